// The scan of node IDs: ReadPosition to 640h + n for each n of a range, one
// after the other. Each probe waits for its node's reply up to the scan's wait
// per ID; a reply from any probed node (5C0h + n) counts for that node
// whenever it arrives during the scan, so a drive that answers late is listed
// under its own ID, never under the next one. After the last probe the scan
// listens a little longer for late replies.
#ifndef TARVOLO_CUSTOM_NODE_SCAN_H
#define TARVOLO_CUSTOM_NODE_SCAN_H

#include <set>
#include <vector>

#include "link/dispatcher.h"

class NodeScan {
public:
    // The wait per ID: a drive answers a probe within it.
    static constexpr int kWaitPerIdMs = 6;
    // How long the scan listens after the last probe.
    static constexpr int kLateReplyMs = 50;

    NodeScan(int first_id, int last_id);

    // Probes the next ID and waits for its reply (or the wait per ID); false
    // when every ID has been probed.
    bool probe_next();
    // Listens for late replies, then stops listening.
    void finish();
    // The nodes that answered, in ascending order.
    std::vector<int> found() const { return {found_.begin(), found_.end()}; }
    // IDs probed so far.
    int probed() const { return next_ - first_; }
    int count() const { return last_ - first_ + 1; }

private:
    int first_;
    int last_;
    int next_;
    std::set<int> found_;
    ScopedListener listener_;
};

#endif
