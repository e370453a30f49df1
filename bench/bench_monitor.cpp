// Cost of a traffic monitor that keeps every row: time and peak memory to
// place N frames (six strings each), and the time of one more frame at that
// size. Frames alternate as exchanges make them: a sent frame with a comment,
// then its reply. The comment is the longest one the windows write (a
// CANopen mapping step); with --unique-comments every sent frame carries a
// different one (the acceleration comment with a different 11-character
// value), so that no comment recurs.
// Usage: bench_monitor [--frames N] [--million] [--hidden] [--unique-comments]
#include <sys/resource.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>

#include "link/monitor_record.h"
#include "monitor/monitor.h"
#include "shell/fonts.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool unique_comments = false;

QString comment_of(uint32_t n) {
    if (!unique_comments)
        return QStringLiteral(
            "1600h-02h映射60C10110h(插补位置低位)\n"
            "1600h-02h maps 60C10110h(插补位置低位)");
    const QString value = QString::number(-2000000000 - static_cast<int>(n % 100000000));
    return "设置加速度为" + value + "cnt/s²\nSet acceleration to " + value + "cnt/s²";
}

// The six strings of frame `n`, as the exchange would send them.
QStringList frame_strings(uint32_t n, const QDateTime& now) {
    const uint8_t data[8] = {
        0x23, 0x81, 0x60, 0x00, 0x00, 0x8A, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    const Direction direction = n % 2 ? Direction::Sent : Direction::Received;
    return monitor_record(n, now, direction, direction == Direction::Sent ? 0x601 : 0x581, data, 8,
                          direction == Direction::Sent ? comment_of(n) : QString());
}

// Returns the UTF-8 size of the texts placed: the least any store could keep.
size_t place_frame(monitor& m, uint32_t n, const QDateTime& now) {
    size_t bytes = 0;
    for (const QString& s : frame_strings(n, now)) {
        bytes += static_cast<size_t>(s.toUtf8().size());
        m.recedata(s);
    }
    return bytes;
}

void run(int frames, bool shown) {
    monitor m;
    if (shown) m.show();
    QApplication::processEvents();
    const QDateTime now = QDateTime::currentDateTime();
    const long rss_before = peak_rss_kib();

    QElapsedTimer timer;
    timer.start();
    size_t text_bytes = 0;
    for (int n = 1; n <= frames; ++n) {
        text_bytes += place_frame(m, static_cast<uint32_t>(n), now);
        // Let queued work run now and then, as the event loop would between exchanges.
        if (n % 1000 == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    const double fill_s = timer.nsecsElapsed() / 1e9;
    const long rss_after = peak_rss_kib();

    timer.restart();
    place_frame(m, static_cast<uint32_t>(frames + 1), now);
    QApplication::processEvents();
    const double one_more_ms = timer.nsecsElapsed() / 1e6;

    std::printf("frames %d (%d strings), window %s, %s comments\n", frames, frames * 6,
                shown ? "shown" : "hidden", unique_comments ? "unique" : "the longest");
    std::printf("  place all:        %.3f s (%.2f us per frame)\n", fill_s, fill_s * 1e6 / frames);
    std::printf("  peak RSS:         %ld KiB before, %ld KiB after (+%.1f MiB)\n", rss_before,
                rss_after, (rss_after - rss_before) / 1024.0);
    std::printf("  one more frame:   %.3f ms\n", one_more_ms);
    std::printf("  texts placed:     %.1f MiB of UTF-8 (baseline: the texts alone)\n",
                text_bytes / 1048576.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100000;
    bool million = false;
    bool shown = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--million"))
            million = true;
        else if (!std::strcmp(argv[i], "--hidden"))
            shown = false;
        else if (!std::strcmp(argv[i], "--unique-comments"))
            unique_comments = true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    run(million ? 1000000 : frames, shown);
    return 0;
}
