// Time of one frame exchange on the simulated bus, above the fixed pauses of
// the exchange: exchange_frame (6 ms) and canopen_exchange (5 ms, an SDO read
// of the position actual value). Prints the median and the 99th percentile.
//   bench_exchange [COUNT]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "canopen/channel.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "sim/bus.h"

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

Figures canopen_exchange(int count, int base_id, double fixed_wait_ms) {
    link_state.canopen_base_id = base_id;
    canopen::Channel channel;
    return measure(count, fixed_wait_ms, [&] { return channel.sdo_read(0x6064, 0); });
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

    print("exchange_frame, drive answers", count, custom_exchange(count, 0x641, 6),
          "the 6 ms pause");
    print("exchange_frame, nobody answers", silent_runs,
          custom_exchange(silent_runs, 0x642, 6 + 10), "6 ms + 10 ms receive wait");
    print("canopen_exchange, node answers", count, canopen_exchange(count, 0x601, 5),
          "the 5 ms pause");
    print("canopen_exchange, nobody answers", silent_runs,
          canopen_exchange(silent_runs, 0x602, 5 + 10), "5 ms + 10 ms receive wait");
    close_adapter();
    return 0;
}
