// Time of one frame exchange on the simulated bus, above the fixed pause
// after the transmit. Prints the median and the 99th percentile.
//   bench_exchange [COUNT]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/adapter.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "sim/bus.h"

namespace {

struct Figures {
    double median_us;
    double p99_us;
};

Figures measure(int count, uint32_t id, int fixed_wait_ms) {
    const uint8_t probe[2] = {0x00, 0x02};
    std::vector<double> overhead;
    overhead.reserve(static_cast<size_t>(count));
    QElapsedTimer t;
    for (int i = 0; i < count; ++i) {
        t.start();
        exchange_frame(id, probe, 2, QString(), 0, nullptr);
        overhead.push_back(t.nsecsElapsed() / 1000.0 - fixed_wait_ms * 1000.0);
    }
    std::sort(overhead.begin(), overhead.end());
    return {overhead[overhead.size() / 2],
            overhead[std::min(overhead.size() - 1, overhead.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, atoi(argv[1])) : 500;
    qputenv("TARVOLO_BUS", "sim");
    sim::Bus::instance().reset({1});
    open_adapter();
    if (link_state.error_code != 0) {
        std::fprintf(stderr, "bench_exchange: the simulated adapter did not open\n");
        return 1;
    }
    link_state.device_open = 1;

    const Figures answered = measure(count, 0x641, 6);
    std::printf(
        "exchange_frame, drive answers   (%d runs): median %.1f us, p99 %.1f us above the 6 ms "
        "pause\n",
        count, answered.median_us, answered.p99_us);
    const Figures silent = measure(std::min(count, 100), 0x642, 6 + 10);
    std::printf(
        "exchange_frame, nobody answers  (%d runs): median %.1f us, p99 %.1f us above 6 ms + 10 ms "
        "receive wait\n",
        std::min(count, 100), silent.median_us, silent.p99_us);
    close_adapter();
    return 0;
}
