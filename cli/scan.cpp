// tarvolo-cli scan: the node window's probe (ReadPosition to 640h + ID, a
// node counts as found when any frame comes back) over a range of IDs.
#include <cstdio>

#include "cli/cli.h"
#include "custom/custom_protocol.h"
#include "link/exchange.h"

namespace cli {

int run_scan(const Args& args) {
    long low = 1, high = 64;
    if (args.size() == 2) {
        if (!parse_int(args[0], 1, 64, low) || !parse_int(args[1], 1, 64, high))
            return bad_arguments("scan: MIN and MAX are node IDs from 1 to 64");
        if (low > high) return bad_arguments("scan: MIN is above MAX");
    } else if (!args.empty()) {
        return bad_arguments("scan takes no arguments or MIN MAX");
    }
    if (!open_bus()) return kFailed;
    const custom_protocol::Request probe =
        custom_protocol::read_request(custom_protocol::ReadPosition);
    std::vector<long> found;
    for (long id = low; id <= high; ++id) {
        ExchangeRequest request;
        request.id = custom_protocol::request_id(static_cast<int>(id));
        request.data = probe.data.data();
        request.length = probe.length;
        ReceiveBatch batch;
        if (send_request(request) && receive_frames(batch) && batch.count > 0) {
            found.push_back(id);
            std::printf("%ld\n", id);
            std::fflush(stdout);
        }
    }
    close_bus();
    if (found.empty())
        return failed("no node answered in " + std::to_string(low) + ".." + std::to_string(high));
    return kOk;
}

}  // namespace cli
