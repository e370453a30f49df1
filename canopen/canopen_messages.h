// The CANopen messages the control window sends to one node: identifiers and
// frame layouts, pure functions (bytes in, bytes out, no I/O). The exchange
// that sends them is canopen/channel.h.
//
//   frame         id           len  byte 0       1         2         3    4..7
//   NMT           000h         2    command      node ID
//   SYNC          080h         0
//   guarding      700h + node  0    (remote frame)
//   SDO download  600h + node  8    2F/2B/23h    index lo  index hi  sub  value LE, rest 0
//   SDO upload    600h + node  8    40h          index lo  index hi  sub  0
//   RPDO1         200h + node  6    controlword LE         set-point LE in bytes 2..5
// The download command byte gives the size: 2Fh 1 byte, 2Bh 2 bytes, 23h 4 bytes.
// A reply's value is bytes 4..7, little-endian.
#ifndef TARVOLO_CANOPEN_CANOPEN_MESSAGES_H
#define TARVOLO_CANOPEN_CANOPEN_MESSAGES_H

#include <array>
#include <cstdint>
#include <optional>

#include "link/can_frame.h"

namespace canopen {

// ---- Identifiers, all derived from the SDO request identifier 0x600 + node ID.

constexpr uint32_t kNmtId = 0x000;
constexpr uint32_t kSyncId = 0x080;
constexpr uint32_t kPdoInvalidBit = 0x80000000u;

inline uint32_t sdo_request_id(int base_id) {
    return static_cast<uint32_t>(base_id);
}
// First receive PDO of the node (the controlword frames), 0x200 + node ID.
inline uint32_t rpdo_id(int base_id) {
    return static_cast<uint32_t>(base_id - 0x400);
}
// First transmit PDO of the node, 0x180 + node ID.
inline uint32_t tpdo_id(int base_id) {
    return static_cast<uint32_t>(base_id - 0x480);
}
// A PDO COB-ID with bit 31 set: the PDO is switched off.
inline uint32_t pdo_switched_off(uint32_t cob_id) {
    return cob_id | kPdoInvalidBit;
}
// Node guarding / error control, 0x700 + node ID.
inline uint32_t guarding_id(int base_id) {
    return static_cast<uint32_t>(base_id + 0x100);
}
inline uint8_t nmt_node_byte(int base_id) {
    return static_cast<uint8_t>(base_id & 0xFF);
}

// The SDO responses of the node, 0x580 + node ID.
inline uint32_t sdo_reply_id(int base_id) {
    return static_cast<uint32_t>(base_id - 0x80);
}
// Boot-up and guarding answers of the node, 0x700 + node ID.
inline uint32_t error_control_id(int base_id) {
    return guarding_id(base_id);
}

// ---- Frames.

using ::CanFrame;

enum class NmtCommand : uint8_t { Start = 0x01, Stop = 0x02, ResetCommunication = 0x82 };

// SDO command specifiers of expedited transfers.
constexpr uint8_t kSdoDownload1 = 0x2F;
constexpr uint8_t kSdoDownload2 = 0x2B;
constexpr uint8_t kSdoDownload4 = 0x23;
constexpr uint8_t kSdoUpload = 0x40;

CanFrame NmtFrame(NmtCommand command, int base_id);
CanFrame NmtStart(int base_id);
CanFrame NmtStop(int base_id);
CanFrame NmtResetCommunication(int base_id);
CanFrame SyncFrame();
// Remote frame without data on 0x700 + node ID.
CanFrame GuardingRequest(int base_id);
// Expedited download of `size` (1, 2 or 4; anything else is sent as 4) bytes;
// always 8 bytes long, the value bytes past the size are 0.
CanFrame SdoWrite(int base_id, uint16_t index, uint8_t sub_index, int size, uint32_t value);
CanFrame SdoRead(int base_id, uint16_t index, uint8_t sub_index);
// Controlword and 32-bit set-point on the first receive PDO, 6 bytes.
CanFrame ControlFrame(int base_id, uint16_t controlword, int32_t set_point);

// Whether `frame` is an SDO request to the node of `base_id`.
bool is_sdo_request(const CanFrame& frame, int base_id);

// The identifier on which the node of `base_id` answers `request`, as a
// CANopen master judges replies: SDO requests on 0x580 + node ID, the
// guarding request and the NMT reset (boot-up) on 0x700 + node ID, SYNC
// with the node's first transmit PDO on 0x180 + node ID. Nothing for frames
// that have no answer (NMT start and stop, control frames): any frame counts.
std::optional<uint32_t> expected_reply_id(const CanFrame& request, int base_id);

// The value of a reply: data bytes 4..7 little-endian as a signed number,
// bytes past the frame's length counting as 0.
int32_t reply_value_of(const uint8_t* data, int length);

// A 16-bit object read through bytes 4..7: values above 32767 are negative.
int32_t signed_16_bit(uint32_t value);

}  // namespace canopen

#endif
