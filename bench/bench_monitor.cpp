// Cost of a traffic monitor that keeps every row: time and peak memory to
// place N frames (six strings each), and the time of one more frame at that
// size. Usage: bench_monitor [--frames N] [--million] [--hidden]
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

// The six strings of frame `n`, as the exchange would send them.
QStringList frame_strings(uint32_t n, const QDateTime& now) {
    const uint8_t data[6] = {
        0x00, 0x8A, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    const Direction direction = n % 2 ? Direction::Sent : Direction::Received;
    return monitor_record(n, now, direction, direction == Direction::Sent ? 0x641 : 0x5C1, data, 6,
                          direction == Direction::Sent ? QStringLiteral("速度") : QString());
}

void place_frame(monitor& m, uint32_t n, const QDateTime& now) {
    for (const QString& s : frame_strings(n, now)) m.recedata(s);
}

void run(int frames, bool shown) {
    monitor m;
    if (shown) m.show();
    QApplication::processEvents();
    const QDateTime now = QDateTime::currentDateTime();
    const long rss_before = peak_rss_kib();

    QElapsedTimer timer;
    timer.start();
    for (int n = 1; n <= frames; ++n) {
        place_frame(m, static_cast<uint32_t>(n), now);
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

    std::printf("frames %d (%d strings), window %s\n", frames, frames * 6,
                shown ? "shown" : "hidden");
    std::printf("  place all:        %.3f s (%.2f us per frame)\n", fill_s, fill_s * 1e6 / frames);
    std::printf("  peak RSS:         %ld KiB before, %ld KiB after (+%.1f MiB)\n", rss_before,
                rss_after, (rss_after - rss_before) / 1024.0);
    std::printf("  one more frame:   %.3f ms\n", one_more_ms);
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
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    run(million ? 1000000 : frames, shown);
    return 0;
}
