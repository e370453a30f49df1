/*
 * Drains the dispatcher, then attaches a listener that feeds every standard frame to a
 * NetworkScan. It sends the requests back to back and waits out the scan's deadline. The result
 * holds the counts, the times and the present nodes.
 */
#include "canopen/network_scan_runner.h"

#include "link/adapter.h"

namespace canopen {

NetworkScanResult run_network_scan(int first_id, int last_id,
                                   std::chrono::milliseconds reply_timeout) {
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    // Frames that were already waiting are handed out before the listener exists.
    dispatcher.pump();  // what came before the scan answers none of its requests
    NetworkScan scan(first_id, last_id, reply_timeout);
    NetworkScanResult result;
    ScopedListener listener([&](const ReceivedFrame& rf) {
        if (rf.extended) return;
        ++result.frames_heard;
        scan.heard(rf.frame, rf.at);
    });
    result.started = dispatcher.now();
    for (const CanFrame& request : scan.requests()) {
        if (!transmit_frame(request.id, request.data.data(), request.length, 0)) {
            // Sending stops at the first failure, but the answers to the requests already sent are
            // still awaited.
            result.link_failed = true;
            break;
        }
        ++result.requests_sent;
    }
    scan.requests_sent(dispatcher.now());
    // The predicate never ends the wait early, so the run always lasts until the deadline.
    dispatcher.run_until(scan.deadline(), [] { return false; });
    result.ended = dispatcher.now();
    result.nodes = scan.present();
    return result;
}

}  // namespace canopen
