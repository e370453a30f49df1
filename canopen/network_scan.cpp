/*
 * Turns received frames into a per-ID record of a CANopen network. requests() builds one
 * device-type upload per ID; requests_sent() fixes the deadline; heard() sorts each frame by
 * sender and kind into the fixed 0..127 table. present() then reads the table back. Only upload
 * and abort answers that arrive after requests_sent() and fall within the ID range are counted;
 * any own frame marks a node as seen, even outside the range.
 */
#include "canopen/network_scan.h"

#include <algorithm>

namespace canopen {
namespace {

// Identifier bases of the frames a node sends under its own ID.
constexpr uint32_t kNodeSentBases[] = {kEmcyBase,        0x180, 0x280, 0x380, 0x480, kSdoReplyBase,
                                       kErrorControlBase};

// The top three bits of byte 0 give the command; for example 43h and 4Fh both give 40h.
constexpr uint8_t kSdoCommandMask = 0xE0;
constexpr uint8_t kSdoUploadAnswer = 0x40;
constexpr uint8_t kSdoAbortAnswer = 0x80;
// Only an expedited answer carries the value in bytes 4..7.
constexpr uint8_t kExpedited = 0x02;

}  // namespace

int sending_node_of(const CanFrame& frame) {
    if (frame.remote) return 0;
    // The first base under which the identifier names a node decides the sender.
    for (uint32_t base : kNodeSentBases) {
        const int node = node_of(frame.id, base);
        if (node == 0) continue;
        // A shorter frame in the SDO answer range counts as no node's frame at all; the loop does
        // not go on to other bases.
        if (base == kSdoReplyBase && frame.length != 8) return 0;
        return node;
    }
    return 0;
}

NetworkScan::NetworkScan(int first_id, int last_id, std::chrono::milliseconds reply_timeout)
    : first_(std::max(first_id, 1)),
      last_(std::min(last_id, kLastNodeId)),
      timeout_(reply_timeout) {
    // Entry 0 is filled too, so node(id) answers for any ID from 0 to kLastNodeId.
    for (int id = 0; id <= kLastNodeId; ++id) nodes_[size_t(id)].id = id;
}

std::vector<CanFrame> NetworkScan::requests() const {
    std::vector<CanFrame> frames;
    for (int id = first_; id <= last_; ++id)
        frames.push_back(SdoRequest(id, kSdoUpload, kDeviceType, 0, 0));
    return frames;
}

void NetworkScan::requests_sent(ScanMicros now) {
    sent_ = true;
    // With now = 2,000,000 µs and a 500 ms timeout, the deadline is 2,500,000 µs.
    deadline_ = now + timeout_;
}

void NetworkScan::heard(const CanFrame& frame, ScanMicros at) {
    const int id = sending_node_of(frame);
    if (id == 0) return;
    ScannedNode& node = nodes_[size_t(id)];
    node.seen = true;
    node.last_seen = at;
    if (node_of(frame.id, kSdoReplyBase) == id)
        on_sdo_answer(node, frame);
    else if (node_of(frame.id, kErrorControlBase) == id)
        on_error_control(node, frame, at);
}

void NetworkScan::on_sdo_answer(ScannedNode& node, const CanFrame& frame) {
    const uint8_t* d = frame.data.data();
    const uint16_t index = uint16_t(d[1] | d[2] << 8);
    // Answers to anything but 1000h sub 0 of our own request are ignored, but the node stays seen.
    if (!sent_ || index != kDeviceType || d[3] != 0 || node.id < first_ || node.id > last_) return;
    const uint8_t command = d[0] & kSdoCommandMask;
    if (command != kSdoUploadAnswer && command != kSdoAbortAnswer) return;
    ++node.answers;
    // A second answer to the one request means two drives share the ID.
    if (node.answers > 1) node.duplicate = true;
    node.answered_sdo = true;
    const uint32_t value =
        uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
    if (command == kSdoAbortAnswer) {
        node.abort_code = value;
    } else if (d[0] & kExpedited) {
        node.has_device_type = true;
        node.device_type = value;
    }
}

void NetworkScan::on_error_control(ScannedNode& node, const CanFrame& frame, ScanMicros at) {
    if (frame.length < 1) return;
    const uint8_t state = frame.data[0] & 0x7F;
    if (state == 0x00) {
        // With a 500 ms timeout, boot-ups at 1.0 s and 1.3 s mark a duplicate; boot-ups at 1.0 s
        // and 1.6 s do not.
        if (node.boot_ups > 0 && at - node.last_boot_up < timeout_) node.duplicate = true;
        ++node.boot_ups;
        node.last_boot_up = at;
    }
    node.has_nmt_state = true;
    node.nmt_state = state;
    node.last_error_control = at;
}

std::vector<ScannedNode> NetworkScan::present() const {
    std::vector<ScannedNode> found;
    // ID 0 is skipped because no node sends under it.
    for (const ScannedNode& node : nodes_)
        if (node.id > 0 && node.present()) found.push_back(node);
    return found;
}

}  // namespace canopen
