// The CANopen messages the program sends to a node: identifiers (by node ID)
// and frame layouts, pure functions (bytes in, bytes out, no I/O). The
// exchange that sends them is canopen/channel.h (the control window),
// canopen/sdo_client.h (SDO transfers of any size) or the NMT panel.
//
//   frame         id           len  byte 0       1         2         3    4..7
//   NMT           000h         2    command      node ID (0: every node)
//   SYNC          080h         0
//   guarding      700h + node  0    (remote frame)
//   SDO download  600h + node  8    2F/2B/27/23h index lo  index hi  sub  value LE, rest 0
//   SDO upload    600h + node  8    40h          index lo  index hi  sub  0
//   SDO abort     600h + node  8    80h          index lo  index hi  sub  abort code LE
//   RPDO1         200h + node  6    controlword LE         set-point LE in bytes 2..5
// NMT commands: 01h start, 02h stop, 80h enter pre-operational, 81h reset
// node, 82h reset communication.
// The download command byte gives the size: 2Fh 1 byte, 2Bh 2 bytes, 27h 3
// bytes, 23h 4 bytes.
// A reply's value is bytes 4..7, little-endian.
#ifndef TARVOLO_CANOPEN_CANOPEN_MESSAGES_H
#define TARVOLO_CANOPEN_CANOPEN_MESSAGES_H

#include <array>
#include <cstdint>
#include <optional>

#include "link/can_frame.h"

namespace canopen {

// ---- Identifiers of the predefined connection set, by node ID (1..127).

constexpr uint32_t kNmtId = 0x000;
constexpr uint32_t kSyncId = 0x080;
constexpr uint32_t kEmcyBase = 0x080;
constexpr uint32_t kTpdo1Base = 0x180;
constexpr uint32_t kRpdo1Base = 0x200;
constexpr uint32_t kSdoReplyBase = 0x580;
constexpr uint32_t kSdoRequestBase = 0x600;
constexpr uint32_t kErrorControlBase = 0x700;
constexpr int kLastNodeId = 127;
constexpr uint32_t kPdoInvalidBit = 0x80000000u;

// SDO requests to the node, 0x600 + node ID.
constexpr uint32_t sdo_request_id(int node_id) {
    return kSdoRequestBase + static_cast<uint32_t>(node_id);
}
// The SDO responses of the node, 0x580 + node ID.
constexpr uint32_t sdo_reply_id(int node_id) {
    return kSdoReplyBase + static_cast<uint32_t>(node_id);
}
// First receive PDO of the node (the controlword frames), 0x200 + node ID.
constexpr uint32_t rpdo_id(int node_id) {
    return kRpdo1Base + static_cast<uint32_t>(node_id);
}
// First transmit PDO of the node, 0x180 + node ID.
constexpr uint32_t tpdo_id(int node_id) {
    return kTpdo1Base + static_cast<uint32_t>(node_id);
}
// Emergencies of the node, 0x080 + node ID.
constexpr uint32_t emcy_id(int node_id) {
    return kEmcyBase + static_cast<uint32_t>(node_id);
}
// Error control of the node (guarding, heartbeat, boot-up), 0x700 + node ID.
constexpr uint32_t error_control_id(int node_id) {
    return kErrorControlBase + static_cast<uint32_t>(node_id);
}
// The node whose identifier `id` is in the service at `base` (base + 1 ..
// base + 127); 0 when `id` is none of them.
constexpr int node_of(uint32_t id, uint32_t base) {
    return id > base && id <= base + kLastNodeId ? static_cast<int>(id - base) : 0;
}
// A PDO COB-ID with bit 31 set: the PDO is switched off.
constexpr uint32_t pdo_switched_off(uint32_t cob_id) {
    return cob_id | kPdoInvalidBit;
}

// ---- Frames.

using ::CanFrame;

// The NMT commands: byte 0 of a frame on 000h.
enum class NmtCommand : uint8_t {
    Start = 0x01,
    Stop = 0x02,
    PreOperational = 0x80,
    ResetNode = 0x81,
    ResetCommunication = 0x82,
};

// SDO command bytes: an expedited download of 4 bytes (a shorter one sets
// bits 3..2 to 4 - size), an upload.
constexpr uint8_t kSdoDownload4 = 0x23;
constexpr uint8_t kSdoUpload = 0x40;

// The command to node `node_id` (1..127), or to every node with 0.
CanFrame NmtFrame(NmtCommand command, int node_id);
CanFrame SyncFrame();
// Remote frame without data on 0x700 + node ID.
CanFrame GuardingRequest(int node_id);
// An SDO request that names an object: `command`, index and sub-index, and
// `value` in bytes 4..7 (LE); 8 bytes long. Every request the client sends
// but a segment has this layout.
CanFrame SdoRequest(int node_id, uint8_t command, uint16_t index, uint8_t sub_index,
                    uint32_t value);
// The command byte of an expedited download of `size` (1..4) bytes, size indicated.
uint8_t expedited_download_command(int size);
// Expedited download of `size` (1, 2 or 4; anything else is sent as 4) bytes;
// always 8 bytes long, the value bytes past the size are 0.
CanFrame SdoWrite(int node_id, uint16_t index, uint8_t sub_index, int size, uint32_t value);
CanFrame SdoRead(int node_id, uint16_t index, uint8_t sub_index);
// The client's abort of the transfer of `index`/`sub_index` with `code`.
CanFrame SdoAbortFrame(int node_id, uint16_t index, uint8_t sub_index, uint32_t code);
// Controlword and 32-bit set-point on the first receive PDO, 6 bytes.
CanFrame ControlFrame(int node_id, uint16_t controlword, int32_t set_point);

// Whether `frame` is an SDO request to node `node_id`.
bool is_sdo_request(const CanFrame& frame, int node_id);

// The identifier on which node `node_id` answers `request`, as a
// CANopen master judges replies: SDO requests on 0x580 + node ID, the
// guarding request and the NMT reset (boot-up) on 0x700 + node ID, SYNC
// with the node's first transmit PDO on 0x180 + node ID. Nothing for frames
// that have no answer (NMT start and stop, control frames): any frame counts.
std::optional<uint32_t> expected_reply_id(const CanFrame& request, int node_id);

// The value of a reply: data bytes 4..7 little-endian as a signed number,
// bytes past the frame's length counting as 0.
int32_t reply_value_of(const uint8_t* data, int length);

// A 16-bit object read through bytes 4..7: values above 32767 are negative.
int32_t signed_16_bit(uint32_t value);

}  // namespace canopen

#endif
