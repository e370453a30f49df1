/*
 * Probes a range of node IDs one at a time and collects the ones that answer. A listener on every
 * received frame credits a reply from 5C0h + n to node n whenever n has already been probed, so
 * crediting does not depend on which probe is currently waiting. probe_next sends ReadPosition to
 * one ID and waits until that node is credited or the wait per ID ends. finish waits out late
 * replies and then removes the listener.
 */
#include "custom/node_scan.h"

#include "custom/custom_protocol.h"
#include "link/adapter.h"

NodeScan::NodeScan(int first_id, int last_id) : first_(first_id), last_(last_id), next_(first_id) {
    listener_ = ScopedListener([this](const ReceivedFrame& rf) {
        const int node = int(rf.frame.id) - int(custom_protocol::kReplyBase);
        // Remote frames are ignored, and next_ bounds the node so that an ID not yet probed is
        // never credited; next_ already counts the node being probed.
        if (!rf.frame.remote && node >= first_ && node < next_) found_.insert(node);
    });
}

bool NodeScan::probe_next() {
    if (next_ > last_) return false;
    const int node = next_++;
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    dispatcher.pump();  // replies of earlier probes are credited before this one goes out
    const custom_protocol::Request probe =
        custom_protocol::read_request(custom_protocol::ReadPosition);
    const BusMicros sent_at = dispatcher.now();
    // A refused transmit still counts the ID as probed, but no wait follows.
    if (!transmit_frame(custom_protocol::request_id(node), probe.data.data(), probe.length, 0))
        return true;
    dispatcher.run_until(sent_at + std::chrono::milliseconds(kWaitPerIdMs),
                         [&] { return found_.count(node) > 0; });
    return true;
}

void NodeScan::finish() {
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    const BusMicros until = dispatcher.now() + std::chrono::milliseconds(kLateReplyMs);
    const int expected = count();
    // The wait ends early only if every ID in the range answered; otherwise it runs the full
    // kLateReplyMs.
    dispatcher.run_until(until, [&] { return int(found_.size()) == expected; });
    listener_.reset();
}
