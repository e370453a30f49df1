// The CANopen scan of IDs 1..127 with 32 drives on the simulated bus (real
// clock): every upload of 1000h back to back, answers collected within one SDO
// timeout, beside the one-by-one scan (each ID's upload waits for its answer or
// the timeout) in the same run. The bound the scan is held against: 1.2 x (one
// SDO timeout + the wire time of the frames it sends and receives at 1000 kbit/s).
//   bench_network_scan [TIMEOUT_MS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "canopen/network_scan_runner.h"
#include "canopen/sdo_client.h"
#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "trace/bus_load.h"

namespace {

// 32 drives that speak CANopen: 1..33 without 17, whose firmware carries none.
std::vector<int> thirty_two_drives() {
    std::vector<int> ids;
    for (int id = 1; id <= 33; ++id)
        if (id != 17) ids.push_back(id);
    return ids;
}

// Counts the bits of every frame on the bus (sent and received) while it lives.
struct WireTime {
    long long bits = 0;
    int frames = 0;
    ScopedListener listener = ScopedListener::everything([this](const ReceivedFrame& rf) {
        bits += bus_load::frame_bits(rf.frame.id, rf.extended, rf.frame.remote, rf.frame.length,
                                     rf.frame.data.data());
        ++frames;
    });
    double ms() const { return double(bits) * 1000.0 / bus_load::kBitRate; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int timeout_ms = argc > 1 ? std::atoi(argv[1]) : canopen::SdoClient::kDefaultTimeoutMs;
    qputenv("TARVOLO_BUS", "sim");
    sim::Bus::instance().reset(thirty_two_drives());
    open_adapter();
    if (link_state.error_code != 0) {
        std::printf("the simulated adapter did not open\n");
        return 1;
    }
    link_state.device_open = 1;

    QElapsedTimer t;
    int found = 0;
    double parallel_ms = 0, wire_ms = 0;
    int frames = 0;
    {
        WireTime wire;
        t.start();
        const canopen::NetworkScanResult r =
            canopen::run_network_scan(1, 127, std::chrono::milliseconds(timeout_ms));
        parallel_ms = t.nsecsElapsed() / 1e6;
        FrameDispatcher::instance().pump();
        wire_ms = wire.ms();
        frames = wire.frames;
        for (const canopen::ScannedNode& n : r.nodes) found += n.answered_sdo ? 1 : 0;
    }
    const double bound = 1.2 * (timeout_ms + wire_ms);
    std::printf("CANopen scan 1..127, 32 drives, SDO timeout %d ms\n", timeout_ms);
    std::printf(
        "  at once:     %8.1f ms  found %d  frames %d  wire time %.2f ms  bound %.1f ms "
        "(%s)\n",
        parallel_ms, found, frames, wire_ms, bound, parallel_ms <= bound ? "met" : "MISSED");

    int found_one_by_one = 0;
    t.start();
    for (int id = 1; id <= 127; ++id) {
        canopen::SdoClient client(id, timeout_ms);
        if (client.upload(0x1000, 0).ok()) ++found_one_by_one;
    }
    const double one_by_one_ms = t.nsecsElapsed() / 1e6;
    std::printf("  one by one:  %8.1f ms  found %d  (%.1f x the scan at once)\n", one_by_one_ms,
                found_one_by_one, one_by_one_ms / parallel_ms);
    close_adapter();
    return 0;
}
