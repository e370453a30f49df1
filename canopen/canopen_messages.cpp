/*
 * Builds the CAN frames for NMT, SYNC, node guarding, SDO transfers and the first receive PDO from
 * a node ID, and works out which identifier a node answers a sent frame on. Every SDO frame goes
 * through SdoRequest, which lays out the command byte, the little-endian index, the sub-index and
 * a 4-byte value. SdoWrite, SdoRead and SdoAbortFrame only pick the command and the value. The
 * functions keep no state, and frame_on sets only the identifier and length, leaving the data
 * bytes and the remote flag as a default CanFrame has them.
 */
#include "canopen/canopen_messages.h"

#include <algorithm>

#include "canopen/sdo_abort.h"
#include "link/bytes.h"

namespace canopen {

namespace {

CanFrame frame_on(uint32_t id, uint8_t length) {
    CanFrame f;
    f.id = id;
    f.length = length;
    return f;
}

}  // namespace

CanFrame NmtFrame(NmtCommand command, int node_id) {
    CanFrame f = frame_on(kNmtId, 2);
    f.data[0] = static_cast<uint8_t>(command);
    // Node IDs outside 0..127 are clamped rather than rejected: 200 becomes 127, and -1 becomes 0,
    // which addresses every node.
    f.data[1] = static_cast<uint8_t>(std::clamp(node_id, 0, kLastNodeId));
    return f;
}

CanFrame SyncFrame() {
    return frame_on(kSyncId, 0);
}

CanFrame GuardingRequest(int node_id) {
    CanFrame f = frame_on(error_control_id(node_id), 0);
    f.remote = true;
    return f;
}

CanFrame SdoRequest(int node_id, uint8_t command, uint16_t index, uint8_t sub_index,
                    uint32_t value) {
    CanFrame f = frame_on(sdo_request_id(node_id), 8);
    f.data[0] = command;
    store_le_bytes(index, f.data.data(), 1, 2);
    f.data[3] = sub_index;
    store_le_bytes(value, f.data.data(), 4, 4);
    return f;
}

uint8_t expedited_download_command(int size) {
    // Worked example: size 2 gives (4 - 2) << 2 = 08h, and 23h | 08h = 2Bh. Size 1 gives 0Ch, so
    // 2Fh. Sizes outside 1..4 are clamped first, so 0 is sent as 2Fh.
    return static_cast<uint8_t>(kSdoDownload4 | ((4 - std::clamp(size, 1, 4)) << 2));
}

CanFrame SdoWrite(int node_id, uint16_t index, uint8_t sub_index, int size, uint32_t value) {
    // A size of 3 or any other unsupported size becomes 4. Masking is skipped for 4 bytes because
    // 1u << 32 would shift past the width of the type.
    const int bytes = (size == 1 || size == 2) ? size : 4;
    // With 2 bytes the mask is (1 << 16) - 1 = FFFFh, so a value of 12345h is sent as 2345h.
    const uint32_t kept = bytes == 4 ? value : value & ((1u << (8 * bytes)) - 1);
    return SdoRequest(node_id, expedited_download_command(bytes), index, sub_index, kept);
}

CanFrame SdoRead(int node_id, uint16_t index, uint8_t sub_index) {
    return SdoRequest(node_id, kSdoUpload, index, sub_index, 0);
}

CanFrame SdoAbortFrame(int node_id, uint16_t index, uint8_t sub_index, uint32_t code) {
    return SdoRequest(node_id, kSdoAbortCommand, index, sub_index, code);
}

CanFrame ControlFrame(int node_id, uint16_t controlword, int32_t set_point) {
    CanFrame f = frame_on(rpdo_id(node_id), 6);
    store_le_bytes(controlword, f.data.data(), 0, 2);
    store_le_bytes(static_cast<uint32_t>(set_point), f.data.data(), 2, 4);
    return f;
}

bool is_sdo_request(const CanFrame& frame, int node_id) {
    return !frame.remote && frame.id == sdo_request_id(node_id);
}

std::optional<uint32_t> expected_reply_id(const CanFrame& request, int node_id) {
    if (is_sdo_request(request, node_id)) return sdo_reply_id(node_id);
    if (request.remote && request.id == error_control_id(node_id)) return error_control_id(node_id);
    // A SYNC is answered on the node's first transmit PDO, not on its own identifier.
    if (request.id == kSyncId && !request.remote) return tpdo_id(node_id);
    // Reads byte 0 of any frame, but the result only counts together with the NMT identifier and a
    // length of 2.
    const bool reset = request.data[0] == static_cast<uint8_t>(NmtCommand::ResetCommunication);
    if (request.id == kNmtId && request.length == 2 && reset) return error_control_id(node_id);
    return std::nullopt;
}

int32_t reply_value_of(const uint8_t* data, int length) {
    // The cast reinterprets the four bytes, so FFFFFFFFh becomes -1.
    return static_cast<int32_t>(load_u32_le(data, length, 4));
}

int32_t signed_16_bit(uint32_t value) {
    // Only the bytes of a 16-bit object should be set; anything larger is
    // taken as sent, shifted down by 65536 like the negative half-range.
    const int64_t v = value;
    // Worked example: FFFFh gives 65535 - 65536 = -1, 8000h gives -32768, and 7FFFh stays 32767.
    return static_cast<int32_t>(v > 32767 ? v - 65536 : v);
}

}  // namespace canopen
