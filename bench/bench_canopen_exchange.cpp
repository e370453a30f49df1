// Time of one CANopen exchange (an SDO read of the position actual value) on
// the simulated bus, above the fixed 5 ms pause after the transmit. Prints
// the median and the 99th percentile.
//   bench_canopen_exchange [COUNT]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "canopen/canopen_messages.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "sim/bus.h"

namespace {

struct Figures {
    double median_us;
    double p99_us;
    int answered;
};

Figures measure(int count, int base_id, double fixed_wait_ms) {
    // The base ID is set before the Channel is made and before any read, so every read in this
    // call goes to the ID the caller picked.
    link_state.canopen_base_id = base_id;
    canopen::Channel channel;
    std::vector<double> overhead;
    // Each sample is the wall time of one read in microseconds minus fixed_wait_ms; sorting puts
    // the median at size/2 and the 99th percentile at size*99/100, capped at the last index (500
    // runs: indices 250 and 495).
    overhead.reserve(static_cast<size_t>(count));
    int answered = 0;
    QElapsedTimer t;
    for (int i = 0; i < count; ++i) {
        t.start();
        if (channel.sdo_read(0x6064, 0)) ++answered;
        overhead.push_back(t.nsecsElapsed() / 1000.0 - fixed_wait_ms * 1000.0);
    }
    std::sort(overhead.begin(), overhead.end());
    return {overhead[overhead.size() / 2],
            overhead[std::min(overhead.size() - 1, overhead.size() * 99 / 100)], answered};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Counts below 10 are raised to 10 so the percentile indices fall on distinct samples; with no
    // argument 500 runs are made.
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    qputenv("TARVOLO_BUS", "sim");
    // Only node 1 is on the simulated bus, so base ID 0x601 gets answers and 0x602 gets none.
    sim::Bus::instance().reset({1});
    open_adapter();
    if (link_state.error_code != 0) {
        std::fprintf(stderr, "bench_canopen_exchange: the simulated adapter did not open\n");
        return 1;
    }
    link_state.device_open = 1;

    const Figures answered = measure(count, 0x601, 5);
    std::printf(
        "canopen_exchange, node answers  (%d runs, %d answered): median %.1f us, p99 %.1f us "
        "above the 5 ms pause\n",
        count, answered.answered, answered.median_us, answered.p99_us);
    // Every silent run sits through the receive wait, so at most 100 of them are made.
    const int silent_runs = std::min(count, 100);
    // For the silent case the 10 ms receive wait is taken off as well as the 5 ms pause.
    const Figures silent = measure(silent_runs, 0x602, 5 + 10);
    std::printf(
        "canopen_exchange, nobody answers (%d runs): median %.1f us, p99 %.1f us above 5 ms + "
        "10 ms receive wait\n",
        silent_runs, silent.median_us, silent.p99_us);
    close_adapter();
    return 0;
}
