#include "canopen/nmt_emcy.h"

#include <algorithm>

namespace canopen {

namespace {
constexpr uint32_t kErrorControlBase = 0x700;
constexpr uint32_t kEmergencyBase = 0x080;
constexpr uint32_t kSdoRequestBase = 0x600;
constexpr uint32_t kSdoReplyBase = 0x580;
constexpr uint16_t kHeartbeatProducerTime = 0x1017;
constexpr int kLastNode = 127;

// The node of `id` when it lies in base + 1 .. base + 127.
int node_of(uint32_t id, uint32_t base) {
    if (id <= base || id > base + kLastNode) return 0;
    return int(id - base);
}
}  // namespace

CanFrame NmtCommandFrame(NmtRequest request, int node_id) {
    CanFrame f;
    f.id = kNmtId;
    f.length = 2;
    f.data[0] = uint8_t(request);
    f.data[1] = uint8_t(std::clamp(node_id, 0, kLastNode));
    return f;
}

CanFrame HeartbeatFrame(int node_id, NmtState state) {
    CanFrame f;
    f.id = kErrorControlBase + uint32_t(std::clamp(node_id, 1, kLastNode));
    f.length = 1;
    f.data[0] = uint8_t(state);
    return f;
}

uint32_t ConsumerHeartbeatEntry(int producer, uint16_t timeout_ms) {
    return (uint32_t(std::clamp(producer, 0, kLastNode)) << 16) | timeout_ms;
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
    if (remote || length < 6) return std::nullopt;
    const int written_to = node_of(id, kSdoRequestBase);
    const int read_from = node_of(id, kSdoReplyBase);
    // Expedited (bit 1): a download request 001x xx1xb, an upload reply 010x xx1xb.
    const uint8_t kind = data[0] & 0xE2;
    const int node = kind == 0x22 ? written_to : kind == 0x42 ? read_from : 0;
    const uint16_t index = uint16_t(data[1] | (data[2] << 8));
    if (!node || index != kHeartbeatProducerTime || data[3] != 0) return std::nullopt;
    return HeartbeatTime{node, uint16_t(data[4] | (data[5] << 8))};
}

std::optional<Emergency> read_emergency(uint32_t id, bool remote, const uint8_t* data, int length) {
    const int node = node_of(id, kEmergencyBase);
    if (!node || remote || length < 2) return std::nullopt;
    Emergency e;
    e.node = node;
    e.error_code = uint16_t(data[0] | (data[1] << 8));
    if (length >= 3) e.error_register = data[2];
    e.maker_length = std::clamp(length - 3, 0, 5);
    std::copy(data + 3, data + 3 + e.maker_length, e.maker.begin());
    return e;
}

}  // namespace canopen
