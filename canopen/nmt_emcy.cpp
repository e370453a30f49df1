/*
 * Builds the program's heartbeat frame and its consumer heartbeat entry. It also parses
 * error-control, EMCY and heartbeat-time SDO frames from raw identifier, flag and byte arguments.
 * Each reader checks the identifier range, the remote flag and the length before it touches the
 * data.
 */
#include "canopen/nmt_emcy.h"

#include <algorithm>

#include "link/bytes.h"

namespace canopen {

namespace {
constexpr uint16_t kHeartbeatProducerTime = 0x1017;
}  // namespace

CanFrame HeartbeatFrame(int node_id, NmtState state) {
    CanFrame f;
    // An out-of-range ID is clamped into 1..kLastNodeId.
    f.id = error_control_id(std::clamp(node_id, 1, kLastNodeId));
    f.length = 1;
    f.data[0] = uint8_t(state);
    return f;
}

uint32_t ConsumerHeartbeatEntry(int producer, uint16_t timeout_ms) {
    // The producer goes in bits 16..23 and the timeout in bits 0..15; producer 127 with 500 ms
    // gives 007F01F4h.
    return (uint32_t(std::clamp(producer, 0, kLastNodeId)) << 16) | timeout_ms;
}

std::optional<ErrorControl> read_error_control(uint32_t id, bool remote, const uint8_t* data,
                                               int length) {
    const int node = node_of(id, kErrorControlBase);
    if (!node || remote || length < 1) return std::nullopt;
    ErrorControl e;
    e.node = node;
    e.state = data[0] & 0x7F;
    e.toggle = (data[0] & 0x80) != 0;
    return e;
}

std::optional<HeartbeatTime> read_heartbeat_time(uint32_t id, bool remote, const uint8_t* data,
                                                 int length) {
    // Bytes up to 5 are read, so at least 6 are needed.
    if (remote || length < 6) return std::nullopt;
    const int written_to = node_of(id, kSdoRequestBase);
    const int read_from = node_of(id, kSdoReplyBase);
    // Expedited (bit 1): a download request 001x xx1xb, an upload reply 010x xx1xb.
    const uint8_t kind = data[0] & 0xE2;
    // The node of a write comes from the request range and the node of a read from the reply
    // range.
    const int node = kind == 0x22 ? written_to : kind == 0x42 ? read_from : 0;
    const uint16_t index = load_u16_le(data, length, 1);
    if (!node || index != kHeartbeatProducerTime || data[3] != 0) return std::nullopt;
    return HeartbeatTime{node, load_u16_le(data, length, 4)};
}

std::optional<Emergency> read_emergency(uint32_t id, bool remote, const uint8_t* data, int length) {
    const int node = node_of(id, kEmcyBase);
    if (!node || remote || length < 2) return std::nullopt;
    Emergency e;
    e.node = node;
    e.error_code = load_u16_le(data, length, 0);
    if (length >= 3) e.error_register = data[2];
    // A 2-byte frame gives 0 maker bytes and an 8-byte frame gives 5; longer frames are capped at
    // 5.
    e.maker_length = std::clamp(length - 3, 0, 5);
    std::copy(data + 3, data + 3 + e.maker_length, e.maker.begin());
    return e;
}

}  // namespace canopen
