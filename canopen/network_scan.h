// Discovery of the nodes on a CANopen network, as a pure piece: it names the
// requests to send and is fed every received frame with its time; it never
// touches the bus (network_scan_runner.h runs it on the frame dispatcher).
//
// The active part puts an SDO upload of the device type 1000h to every node
// ID of the range on the bus back to back, then collects the answers until one
// SDO reply timeout after the last request went out:
//
//   frame            id           len  byte 0   1    2    3    4..7
//   upload request   600h + node  8    40h      00h  10h  00h  0
//   upload answer    580h + node  8    43h..4Fh 00h  10h  00h  device type (LE)
//   abort answer     580h + node  8    80h      00h  10h  00h  abort code (LE)
//
// The passive part counts a node as present from any frame only a node sends
// under its own ID:
//
//   EMCY 081h..0FFh, TPDO1..4 181h..1FFh / 281h..2FFh / 381h..3FFh / 481h..4FFh,
//   SDO answer 581h..5FFh (8 bytes only: the drive maker's replies share
//   5C1h..5FFh and are shorter), error control 701h..77Fh (boot-up 00h,
//   heartbeat or guarding answer with the NMT state in bits 6..0).
//
// Two drives on one ID give themselves away: two answers to the one upload
// request, or two boot-ups within one SDO timeout of each other.
#ifndef TARVOLO_CANOPEN_NETWORK_SCAN_H
#define TARVOLO_CANOPEN_NETWORK_SCAN_H

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "canopen/canopen_messages.h"

namespace canopen {

using ScanMicros = std::chrono::microseconds;

// What the scan learnt of one node ID.
struct ScannedNode {
    int id = 0;
    bool seen = false;             // any frame of the node (passive or an answer)
    bool answered_sdo = false;     // answered the upload request (a value or an abort)
    bool has_device_type = false;  // the answer carried 1000h's value
    uint32_t device_type = 0;
    uint32_t abort_code = 0;  // the node refused the upload
    int answers = 0;          // answers to the one upload request
    int boot_ups = 0;
    bool has_nmt_state = false;
    uint8_t nmt_state = 0;  // bits 6..0 of the last error-control frame
    ScanMicros last_error_control{-1};
    ScanMicros last_boot_up{-1};
    ScanMicros last_seen{-1};
    bool duplicate = false;  // two drives answer on this ID
    bool present() const { return seen || answered_sdo; }
};

class NetworkScan {
public:
    static constexpr uint16_t kDeviceType = 0x1000;

    // IDs first..last (within 1..127), answers awaited `reply_timeout` after the last request.
    NetworkScan(int first_id, int last_id, std::chrono::milliseconds reply_timeout);

    // The upload requests, one per ID in ascending order, to send back to back.
    std::vector<CanFrame> requests() const;
    // The last request went out at `now`: answers are collected until one timeout later.
    void requests_sent(ScanMicros now);
    // A received frame (never one we sent) at `at`.
    void heard(const CanFrame& frame, ScanMicros at);
    // When collecting ends; meaningless before requests_sent().
    ScanMicros deadline() const { return deadline_; }
    bool finished(ScanMicros now) const { return sent_ && now >= deadline_; }

    // Every ID of 1..127 that was seen or answered, in ascending order.
    std::vector<ScannedNode> present() const;
    const ScannedNode& node(int id) const { return nodes_[size_t(id)]; }
    int first_id() const { return first_; }
    int last_id() const { return last_; }

private:
    void on_sdo_answer(ScannedNode& node, const CanFrame& frame);
    void on_error_control(ScannedNode& node, const CanFrame& frame, ScanMicros at);

    int first_;
    int last_;
    std::chrono::milliseconds timeout_;
    bool sent_ = false;
    ScanMicros deadline_{0};
    std::array<ScannedNode, kLastNodeId + 1> nodes_{};
};

// The node whose own frames use identifier `id` (EMCY, TPDO1..4, SDO answer,
// error control), or 0. An SDO answer counts only at 8 bytes.
int sending_node_of(const CanFrame& frame);

}  // namespace canopen

#endif
