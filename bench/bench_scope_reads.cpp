// The scope's fast reads of the drive maker's protocol on the bus TARVOLO_BUS
// names (the in-process simulated bus by default; virtualcan with
// tarvolo-sim on it): node 1 is set cruising at 10000 cnt/s, then ROWS rows
// of position, speed and current are read back to back, one every 5 ms.
// Prints the reply time (median, 99th percentile, largest), the reads left
// unanswered, and the rows whose values do not fit a cruising drive (speed
// not 10000, position not growing): a reply taken for another read. With
// "exchange", each read is a plain exchange_frame (6 ms window) instead, for
// comparison.
//   bench_scope_reads [ROWS] [exchange]
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "custom/custom_exchange.h"
#include "custom/custom_protocol.h"
#include "custom/scope_reader.h"
#include "link/adapter.h"
#include "link/link_state.h"

using namespace custom_protocol;

namespace {

void write(uint16_t code, int32_t value) {
    const Request r = write_request(code, value);
    exchange_frame(request_id(1), r.data.data(), r.length, QString(), 0, {});
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const bool plain_exchange = argc > 2 && std::string(argv[2]) == "exchange";
    open_adapter();
    if (link_state.error_code != 0) {
        std::printf("adapter: %s\n", adapter_failure_reason().c_str());
        return 1;
    }
    write(SetEnable, 1);
    write(SetControlMode, PositionControl);
    write(SetMotionMode, ContinuousMotion);
    write(MotionAcceleration, 100000);
    write(MotionSpeed, 10000);
    const Request start = read_request(StartMotion);
    exchange_frame(request_id(1), start.data.data(), start.length, QString(), 0, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // up to speed

    ScopeReader reader;
    const std::array<Request, 3> requests{read_request(ReadPosition),
                                          selector_request(ReadActualSpeed, kActualSpeedSelector),
                                          read_request(ReadCurrent)};
    std::vector<double> reply_ms;
    int unanswered = 0, unfit = 0;
    std::optional<int32_t> last_position;
    using clock = std::chrono::steady_clock;
    for (int row = 0; row < rows; ++row) {
        std::array<std::optional<int32_t>, 3> values;
        for (size_t c = 0; c < requests.size(); ++c) {
            const auto t0 = clock::now();
            if (!plain_exchange)
                values[c] = reader.read(request_id(1), requests[c]);
            else if (exchange_frame(request_id(1), requests[c].data.data(), requests[c].length,
                                    QString(), 0, {}))
                values[c] = last_reply();
            if (!values[c]) {
                ++unanswered;
                break;
            }
            reply_ms.push_back(
                std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        }
        if (values[1] && std::abs(*values[1] - 10000) > 50) ++unfit;
        if (values[0] && last_position && *values[0] <= *last_position) ++unfit;
        if (values[0]) last_position = values[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    write(SetEnable, 0);
    std::printf(
        "%d rows: reply median %.2f ms, p99 %.2f ms, largest %.2f ms; %d reads unanswered; "
        "%d rows unfit\n",
        rows, percentile(reply_ms, 0.5), percentile(reply_ms, 0.99), percentile(reply_ms, 1.0),
        unanswered, unfit);
    return 0;
}
