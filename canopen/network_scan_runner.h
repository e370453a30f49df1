// Runs a NetworkScan on the link: every upload request goes out back to back
// through the adapter, then the frame dispatcher hands every received frame to
// the scan until one SDO timeout after the last request. Blocks the calling
// thread for that long (about half a second); no nested event loop.
#ifndef TARVOLO_CANOPEN_NETWORK_SCAN_RUNNER_H
#define TARVOLO_CANOPEN_NETWORK_SCAN_RUNNER_H

#include <chrono>
#include <vector>

#include "canopen/network_scan.h"
#include "link/dispatcher.h"

namespace canopen {

struct NetworkScanResult {
    std::vector<ScannedNode> nodes;  // present nodes, ascending
    int requests_sent = 0;
    int frames_heard = 0;      // received frames during the scan
    bool link_failed = false;  // a request could not be sent
    BusMicros started{0};
    BusMicros ended{0};
};

NetworkScanResult run_network_scan(
    int first_id = 1, int last_id = kLastNodeId,
    std::chrono::milliseconds reply_timeout = std::chrono::milliseconds(500));

}  // namespace canopen

#endif
