// Time of one frame exchange on the in-process simulated bus, where the drive
// has answered before Transmit returns: exchange_frame (the custom protocol)
// and canopen_exchange (an SDO read of the position actual value), from the
// call to its return; and with nobody answering, the time above the reply
// bound. Then the scan of 1..64 with a drive at every ID and with none.
// Prints the median and the 99th percentile. Beside them, in the same run, the
// waits alone: the receive wait against a bare QThread::msleep and a plain
// condition-variable wait of the same length (those in a fresh thread, with
// the default timer slack).
//   bench_exchange [COUNT]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "canopen/channel.h"
#include "custom/custom_exchange.h"
#include "custom/node_scan.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "vci/receive_queue.h"

namespace {

struct Figures {
    double median_us;
    double p99_us;
    int answered;
};

// Runs `exchange` `count` times; the overhead is the time above `fixed_wait_ms`.
Figures measure(int count, double fixed_wait_ms, const std::function<bool()>& exchange) {
    std::vector<double> overhead;
    overhead.reserve(static_cast<size_t>(count));
    int answered = 0;
    QElapsedTimer t;
    for (int i = 0; i < count; ++i) {
        t.start();
        if (exchange()) ++answered;
        overhead.push_back(t.nsecsElapsed() / 1000.0 - fixed_wait_ms * 1000.0);
    }
    std::sort(overhead.begin(), overhead.end());
    return {overhead[overhead.size() / 2],
            overhead[std::min(overhead.size() - 1, overhead.size() * 99 / 100)], answered};
}

void print(const char* what, int runs, const Figures& f, const char* above) {
    std::printf("%-34s (%d runs, %d answered): median %.1f us, p99 %.1f us above %s\n", what, runs,
                f.answered, f.median_us, f.p99_us, above);
}

Figures custom_exchange(int count, uint32_t id, double fixed_wait_ms) {
    const uint8_t probe[2] = {0x00, 0x02};
    return measure(count, fixed_wait_ms,
                   [&] { return exchange_frame(id, probe, 2, QString(), 0, nullptr); });
}

Figures canopen_exchange(int count, int node_id, double fixed_wait_ms) {
    link_state.node_id = node_id;
    link_state.canopen_base_id = 0x600 + node_id;
    canopen::Channel channel;
    return measure(count, fixed_wait_ms, [&] { return channel.sdo_read(0x6064, 0).answered; });
}

// The same measurement in a new thread, which starts with the default timer slack.
Figures in_fresh_thread(const std::function<Figures()>& run) {
    Figures f{};
    std::thread([&] { f = run(); }).join();
    return f;
}

void compare_waits(int count) {
    std::printf("\nThe waits alone (%d runs each), time above the asked length:\n", count);
    print("bare QThread::msleep(6)", count, in_fresh_thread([&] {
              return measure(count, 6, [] {
                  QThread::msleep(6);
                  return true;
              });
          }),
          "6 ms");
    print("plain condition variable, 10 ms", count, in_fresh_thread([&] {
              std::mutex m;
              std::condition_variable cv;
              return measure(count, 10, [&] {
                  std::unique_lock<std::mutex> lock(m);
                  cv.wait_for(lock, std::chrono::milliseconds(10));
                  return true;
              });
          }),
          "10 ms");
    vci::ReceiveQueue queue;
    VciCanFrame frame;
    print("receive wait, 10 ms, nothing arrives", count,
          measure(count, 10, [&] { return queue.take(&frame, 1, 10) == 0; }), "10 ms");
}

double scan_ms(const std::vector<int>& nodes) {
    sim::Bus::instance().reset(nodes);
    open_adapter();
    link_state.device_open = 1;
    QElapsedTimer t;
    t.start();
    NodeScan scan{1, 64};
    while (scan.probe_next()) {
    }
    scan.finish();
    const double ms = t.nsecsElapsed() / 1e6;
    if (scan.found().size() != nodes.size())
        std::fprintf(stderr, "bench_exchange: the scan found %zu of %zu drives\n",
                     scan.found().size(), nodes.size());
    close_adapter();
    return ms;
}

void scan_times() {
    std::vector<int> every;
    for (int id = 1; id <= 64; ++id) every.push_back(id);
    std::printf("\nscan 1..64, a drive at every ID: %.1f ms\n", scan_ms(every));
    std::printf("scan 1..64, no drive: %.1f ms\n", scan_ms({}));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    const int silent_runs = std::min(count, 100);
    qputenv("TARVOLO_BUS", "sim");
    sim::Bus::instance().reset({1});
    open_adapter();
    if (link_state.error_code != 0) {
        std::fprintf(stderr, "bench_exchange: the simulated adapter did not open\n");
        return 1;
    }
    link_state.device_open = 1;

    print("exchange_frame, drive answers", count, custom_exchange(count, 0x641, 0), "0");
    print("exchange_frame, nobody answers", silent_runs,
          custom_exchange(silent_runs, 0x642, kReplyBoundMs), "the reply bound");
    print("canopen_exchange, node answers", count, canopen_exchange(count, 1, 0), "0");
    print("canopen_exchange, nobody answers", silent_runs,
          canopen_exchange(silent_runs, 2, kReplyBoundMs), "the reply bound");
    close_adapter();
    scan_times();
    compare_waits(std::min(count, 500));
    return 0;
}
