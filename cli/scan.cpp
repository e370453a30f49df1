// tarvolo-cli scan: the node window's scan (ReadPosition to 640h + ID, a node
// counts as found when its reply from 5C0h + ID comes during the scan) over a
// range of IDs.
#include <cstdio>

#include "cli/cli.h"
#include "custom/node_scan.h"

namespace cli {

int run_scan(const Args& all) {
    if (!all.empty() && all[0] == "--canopen")
        return run_canopen_scan(Args(all.begin() + 1, all.end()));
    Args args;
    bool json = false;  // one JSON array ([1,3,17]) instead of one ID a line
    for (const std::string& a : all) {
        if (a == "--json")
            json = true;
        else
            args.push_back(a);
    }
    long low = 1, high = 64;
    if (args.size() == 2) {
        if (!parse_int(args[0], 1, 64, low) || !parse_int(args[1], 1, 64, high))
            return bad_arguments("scan: MIN and MAX are node IDs from 1 to 64");
        if (low > high) return bad_arguments("scan: MIN is above MAX");
    } else if (!args.empty()) {
        return bad_arguments("scan takes no arguments or MIN MAX");
    }
    if (!open_bus()) return kFailed;
    NodeScan scan{static_cast<int>(low), static_cast<int>(high)};
    while (scan.probe_next()) {
    }
    scan.finish();
    const std::vector<int> found = scan.found();
    if (json) {
        std::string list;
        for (int id : found) list += (list.empty() ? "" : ",") + std::to_string(id);
        std::printf("[%s]\n", list.c_str());
    } else {
        for (int id : found) std::printf("%d\n", id);
    }
    std::fflush(stdout);
    close_bus();
    if (found.empty())
        return failed("no node answered in " + std::to_string(low) + ".." + std::to_string(high));
    return kOk;
}

}  // namespace cli
