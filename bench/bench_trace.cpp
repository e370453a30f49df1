// The bus trace: capture rate (in-process and over virtualcan from a second
// process), memory of 10^6 frames, filter, save and load times. Each figure
// has a baseline measured in the same run.
// Usage: bench_trace [--inprocess N] [--virtualcan SECONDS] [--rate FRAMES_PER_S]
//                    [--port P] [--no-bare] [--million] [--grow N]
//                    [--load-blank MIB] [--load-log FRAMES]   (one per run: peak memory)
//        (with no option: --inprocess 1000000 --virtualcan 10 --million)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCanBus>
#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/stall_probe.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "trace/tap_frames.h"
#include "trace/trace_files.h"
#include "trace/trace_model.h"
#include "trace/trace_window.h"
#include "vci/ECanVci.h"
#include "vci/receive_queue.h"
#include "vci/trace_tap.h"

namespace {

long status_kib(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == name) {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

long rss_kib() {
    return status_kib("VmRSS:");
}

// A realistic mix: polls and replies, SDOs, PDOs, heartbeats.
TraceFrame mixed_frame(uint64_t n) {
    static const uint32_t ids[] = {0x641, 0x5C1, 0x601, 0x581, 0x181, 0x201, 0x701, 0x085, 0x080};
    TraceFrame f;
    f.time_us = 1700000000000000ull + n * 135;  // 7407 frames/s
    f.id = ids[n % 9];
    f.length = static_cast<uint8_t>(f.id == 0x080 ? 0 : 8);
    for (int i = 0; i < f.length; ++i) f.data[i] = static_cast<uint8_t>(n >> (i % 4 * 8));
    if (n % 2 == 0) f.flags |= TraceFrame::Transmitted;
    return f;
}

// ---- In-process: frames pushed by a backend thread, drained like the window does.
void bench_inprocess(uint64_t frames) {
    vci::ReceiveQueue queue;
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto push_all = [&] {
        QElapsedTimer t;
        t.start();
        for (uint64_t i = 0; i < frames; ++i) {
            queue.push(0x181 + (i & 0x3F), data, 8, false);
            if ((i & 4095) == 4095) queue.clear();  // as ClearBuffer does
        }
        return t.nsecsElapsed() / 1e9;
    };
    const double baseline_s = push_all();  // nobody reads the trace: the tap copies nothing

    TraceModel model(nullptr, frames + TraceStore::kChunkFrames);
    const int32_t reader = TraceSubscribe();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        const double s = push_all();
        std::printf("  producer alone:        %.3f s\n", s);
        done = true;
    });
    QElapsedTimer t;
    t.start();
    static VciTraceFrame raw[8192];
    static TraceFrame converted[8192];
    uint64_t taken = 0;
    for (;;) {
        const bool finished = done;
        const uint32_t n = TraceRead(reader, raw, 8192);
        for (uint32_t i = 0; i < n; ++i) converted[i] = from_tap(raw[i]);
        model.append(converted, n);
        taken += n;
        if (n == 0) {
            if (finished) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    producer.join();
    const double traced_s = t.nsecsElapsed() / 1e9;
    std::printf("in-process capture, %llu frames\n", (unsigned long long)frames);
    std::printf("  baseline (no reader):  %.3f s, %.0f frames/s\n", baseline_s,
                frames / baseline_s);
    std::printf("  traced into the model: %.3f s, %.0f frames/s, %llu in the trace, %llu dropped\n",
                traced_s, frames / traced_s, (unsigned long long)taken,
                (unsigned long long)TraceDropped(reader));
    TraceUnsubscribe(reader);
}

// ---- Over virtualcan: a second process floods, this one traces with the window's timer.
int flood(const QString& url, int seconds, int rate) {
    std::unique_ptr<QCanBusDevice> device(QCanBus::instance()->createDevice("virtualcan", url));
    if (!device || !device->connectDevice()) return 1;
    QElapsedTimer wait;
    wait.start();
    while (device->state() != QCanBusDevice::ConnectedState && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(500);  // the tracer subscribes
    QElapsedTimer clock;
    clock.start();
    uint64_t sent = 0;
    const uint64_t total = uint64_t(seconds) * rate;
    while (sent < total) {
        const uint64_t due =
            std::min<uint64_t>(total, clock.nsecsElapsed() / 1000 * rate / 1000000);
        for (; sent < due; ++sent) {
            QByteArray payload(8, 0);
            for (int i = 0; i < 8; ++i) payload[i] = char(sent >> (i % 4 * 8));
            device->writeFrame(QCanBusFrame(0x100 + (sent % 0x600), payload));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
    while (device->framesToWrite() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(300);
    std::printf("%llu\n", (unsigned long long)sent);
    std::fflush(stdout);
    return 0;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `with_bare`: a bare Qt client in this process counts the frames too (and
// hosts the bus); without it the adapter library hosts the bus, as
// `tarvolo-cli dump` does alone, and the process's processor time is the
// trace window's own (compare `tarvolo-cli dump --seconds S` on the same flood).
void bench_virtualcan(int seconds, int rate, int port, bool with_bare) {
    const QString url = QString("tcp://127.0.0.1:%1/can0").arg(port);
    // Baseline: a bare Qt client counting frames. It also hosts the bus.
    std::unique_ptr<QCanBusDevice> bare;
    uint64_t bare_count = 0;
    if (with_bare) {
        bare.reset(QCanBus::instance()->createDevice("virtualcan", url));
        bare->connectDevice();
        while (bare->state() != QCanBusDevice::ConnectedState) QCoreApplication::processEvents();
        QObject::connect(bare.get(), &QCanBusDevice::framesReceived, [&] {
            while (bare->framesAvailable()) {
                bare->readFrame();
                ++bare_count;
            }
        });
    }

    qputenv("TARVOLO_BUS", ("virtualcan:" + url).toUtf8());
    open_adapter();
    if (link_state.error_code) {
        std::printf("virtualcan: cannot open the adapter\n");
        return;
    }
    link_state.device_open = 1;
    TraceWindow window;
    // The first show loads fonts and lays the window out once; that is not
    // capture work, so it is timed apart and the stall probe starts after it.
    QElapsedTimer first_show;
    first_show.start();
    window.show();  // starts recording, drains every 20 ms in this (GUI) thread
    QCoreApplication::processEvents();
    const qint64 first_show_ms = first_show.elapsed();

    StallProbe probe;
    probe.start();

    QProcess sender;
    sender.start(QCoreApplication::applicationFilePath(),
                 {"--flood", url, QString::number(seconds), QString::number(rate)});
    QElapsedTimer run;
    run.start();
    const double cpu_before = cpu_seconds();
    // Waits in the event loop (a loop of processEvents would spin and count).
    QEventLoop until_sent;
    QObject::connect(&sender, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     &until_sent, &QEventLoop::quit);
    if (sender.state() != QProcess::NotRunning) until_sent.exec();
    const double cpu_used = cpu_seconds() - cpu_before;
    const double run_seconds = run.nsecsElapsed() / 1e9;
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    window.drain();
    const uint64_t sent = sender.readAllStandardOutput().trimmed().toULongLong();
    const size_t traced = window.model()->store().size();
    std::printf("virtualcan capture, %d s at %d frames/s from a second process\n", seconds, rate);
    std::printf("  sent:                       %llu frames\n", (unsigned long long)sent);
    if (with_bare)
        std::printf("  baseline, bare Qt client:   %llu frames\n", (unsigned long long)bare_count);
    std::printf(
        "  trace window:               %zu frames (%.0f frames/s), %llu dropped, %llu discarded\n",
        traced, traced / (run.nsecsElapsed() / 1e9), (unsigned long long)window.dropped(),
        (unsigned long long)window.model()->store().discarded());
    std::printf("  worst event-loop stall:     %lld ms (after the window's first show, %lld ms)\n",
                (long long)probe.worst_ms(), (long long)first_show_ms);
    std::printf("  processor time:             %.2f s in %.1f s, %.1f %% of a core%s\n", cpu_used,
                run_seconds, 100 * cpu_used / run_seconds,
                with_bare ? " (the bare client's included)" : "");
    close_adapter();
}

// ---- 10^6 frames: memory, filter, save, load.
void bench_million() {
    const size_t n = 1000000;
    std::vector<TraceFrame> frames(n);
    for (size_t i = 0; i < n; ++i) frames[i] = mixed_frame(i);

    const long rss0 = rss_kib();
    TraceWindow window;
    window.show();
    window.findChild<QObject*>("record_button")->setProperty("checked", false);
    QCoreApplication::processEvents();
    const long rss1 = rss_kib();
    QElapsedTimer t;
    t.start();
    window.model()->append(frames.data(), n);
    QCoreApplication::processEvents();
    const double append_s = t.nsecsElapsed() / 1e9;
    const long rss2 = rss_kib();
    std::printf("10^6 frames in the trace window (shown)\n");
    std::printf("  append:        %.3f s\n", append_s);
    std::printf(
        "  RSS:           %.1f MiB with the window, %.1f MiB with 10^6 frames (+%.1f MiB);"
        " the frames alone are %.1f MiB\n",
        rss1 / 1024.0, rss2 / 1024.0, (rss2 - rss1) / 1024.0, n * sizeof(TraceFrame) / 1048576.0);

    struct Case {
        const char* text;
        const char* search;
    } cases[] = {{"580:780", ""}, {"!700:780 !5C0:7C0", ""}, {"", ""}, {"", "sdo read"}};
    for (const Case& c : cases) {
        trace_filter::Filter filter;
        std::string error;
        trace_filter::parse(c.text, filter, error);
        // Baseline: the bare predicate over a plain vector.
        t.restart();
        const auto bare = std::count_if(frames.begin(), frames.end(),
                                        [&](const TraceFrame& f) { return filter.passes(f.id); });
        const double bare_ms = t.nsecsElapsed() / 1e6;
        t.restart();
        window.model()->set_filter(filter, c.search);
        QCoreApplication::processEvents();
        const double ms = t.nsecsElapsed() / 1e6;
        std::printf(
            "  filter '%s' search '%s': %.1f ms, %zu rows (bare ID predicate %.1f ms, %ld rows)\n",
            c.text, c.search, ms, window.model()->shown().size(), bare_ms, long(bare));
    }

    QTemporaryDir dir;
    for (bool csv : {false, true}) {
        const QString path = dir.filePath(csv ? "m.csv" : "m.log");
        t.restart();
        window.save_to(path, csv, false, nullptr);
        const double save_s = t.nsecsElapsed() / 1e9;
        QFile f(path);
        const qint64 bytes = f.size();
        // Baseline: writing and reading the same number of bytes with no formatting.
        const QByteArray blob(int(bytes), 'x');
        t.restart();
        {
            QFile raw(dir.filePath("raw"));
            raw.open(QIODevice::WriteOnly);
            raw.write(blob);
        }
        const double raw_write_s = t.nsecsElapsed() / 1e9;
        t.restart();
        QString error;
        const bool ok = window.load_from(path, &error);
        QCoreApplication::processEvents();
        const double load_s = t.nsecsElapsed() / 1e9;
        t.restart();
        {
            QFile raw(dir.filePath("raw"));
            raw.open(QIODevice::ReadOnly);
            raw.readAll();
        }
        const double raw_read_s = t.nsecsElapsed() / 1e9;
        std::printf(
            "  %s: save %.3f s, load %.3f s (%s, %zu frames), %.1f MB; raw write %.3f s, raw read "
            "%.3f s\n",
            csv ? "CSV    " : "candump", save_s, load_s, ok ? "ok" : qPrintable(error),
            window.model()->store().size(), bytes / 1e6, raw_write_s, raw_read_s);
    }
    std::printf("  RSS at the end: %.1f MiB\n", rss_kib() / 1024.0);
    (void)rss0;
}

// ---- Growth: N frames appended in the live drain's batches (8000 frames/s
// drained every 20 ms), each batch followed by what the drain does (scroll to
// the newest row) and one turn of the event loop. Baseline: the same batches
// into a model no view shows.
void bench_grow(uint64_t total) {
    const size_t batch = 160;
    std::vector<TraceFrame> frames(batch);
    auto run = [&](TraceModel& model, QTableView* view, uint64_t& worst_at) {
        std::vector<double> steps;
        steps.reserve(total / batch + 1);
        QElapsedTimer t;
        double worst = -1;
        for (uint64_t done = 0; done < total; done += batch) {
            for (size_t i = 0; i < batch; ++i) frames[i] = mixed_frame(done + i);
            t.restart();
            model.append(frames.data(), batch);
            if (view) view->scrollToBottom();
            QCoreApplication::processEvents();
            steps.push_back(t.nsecsElapsed() / 1e6);
            if (steps.back() > worst) {
                worst = steps.back();
                worst_at = done;
            }
        }
        return steps;
    };
    auto report = [](const char* name, std::vector<double> steps, uint64_t worst_at) {
        double sum = 0;
        for (double s : steps) sum += s;
        std::sort(steps.begin(), steps.end());
        std::printf(
            "  %-26s median %.2f ms, p99 %.2f ms, worst %.1f ms (at %llu rows), total %.1f s\n",
            name, steps[steps.size() / 2], steps[steps.size() * 99 / 100], steps.back(),
            (unsigned long long)worst_at, sum / 1000);
    };
    std::printf("growth to %llu frames in batches of %zu\n", (unsigned long long)total, batch);
    {
        TraceModel bare;
        uint64_t at = 0;
        const auto steps = run(bare, nullptr, at);
        report("baseline, model alone:", steps, at);
    }
    TraceWindow window;
    window.show();
    window.findChild<QObject*>("record_button")->setProperty("checked", false);
    QCoreApplication::processEvents();
    uint64_t at = 0;
    const auto steps = run(*window.model(), window.findChild<QTableView*>("frame_table"), at);
    report("trace window (shown):", steps, at);
}

}  // namespace

// ---- Loading a file in the trace window, in a process of its own so that the
// peak resident size is the load's: a hostile file of MIB MiB of blank lines,
// or a candump log of FRAMES frames of the mixed traffic.
void bench_load(long blank_mib, uint64_t log_frames) {
    QTemporaryDir dir;
    const QString path = dir.filePath("load.log");
    {
        std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
        if (blank_mib) {
            const std::string blank(1 << 20, '\n');
            for (long i = 0; i < blank_mib; ++i) std::fwrite(blank.data(), 1, blank.size(), f);
        } else {
            std::string text;
            for (uint64_t i = 0; i < log_frames; ++i) {
                trace_files::append_candump_line(text, mixed_frame(i), "can0");
                if (text.size() > (1u << 22)) {
                    std::fwrite(text.data(), 1, text.size(), f);
                    text.clear();
                }
            }
            std::fwrite(text.data(), 1, text.size(), f);
        }
        std::fclose(f);
    }
    TraceWindow window;
    window.show();
    QCoreApplication::processEvents();
    const long rss0 = rss_kib(), peak0 = status_kib("VmHWM:");
    QElapsedTimer t;
    t.start();
    QString error;
    const bool ok = window.load_from(path, &error);
    QCoreApplication::processEvents();
    const double load_s = t.nsecsElapsed() / 1e9;
    std::printf(
        "load %s: %.1f MB, %.3f s, %s (%zu frames); RSS %.1f -> %.1f MiB, peak %.1f MiB "
        "(peak before the load %.1f MiB)\n",
        blank_mib ? "blank lines" : "candump log", QFileInfo(path).size() / 1e6, load_s,
        ok ? "loaded" : qPrintable("refused: " + error), window.model()->store().size(),
        rss0 / 1024.0, rss_kib() / 1024.0, status_kib("VmHWM:") / 1024.0, peak0 / 1024.0);
}

int main(int argc, char** argv) {
    if (argc >= 5 && !std::strcmp(argv[1], "--flood")) {
        QCoreApplication app(argc, argv);
        return flood(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    uint64_t inprocess = 0;
    int vc_seconds = 0, rate = 8000, port = 35525;
    bool million = false, any = false, with_bare = true;
    uint64_t grow = 0, load_log = 0;
    long load_blank = 0;
    for (int i = 1; i < argc; ++i) {
        any = true;
        if (!std::strcmp(argv[i], "--inprocess") && i + 1 < argc)
            inprocess = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--virtualcan") && i + 1 < argc)
            vc_seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc)
            rate = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-bare"))
            with_bare = false;
        else if (!std::strcmp(argv[i], "--million"))
            million = true;
        else if (!std::strcmp(argv[i], "--grow") && i + 1 < argc)
            grow = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--load-blank") && i + 1 < argc)
            load_blank = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--load-log") && i + 1 < argc)
            load_log = std::strtoull(argv[++i], nullptr, 10);
    }
    if (!any) {
        inprocess = 1000000;
        vc_seconds = 10;
        million = true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (inprocess) bench_inprocess(inprocess);
    if (vc_seconds) bench_virtualcan(vc_seconds, rate, port, with_bare);
    if (million) bench_million();
    if (grow) bench_grow(grow);
    if (load_blank || load_log) bench_load(load_blank, load_log);
    return 0;
}
