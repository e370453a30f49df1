// The drive maker's own CAN protocol: request identifiers, command codes and
// frame layouts, and the reading of replies. Pure functions, no I/O.
//
// A request on 0x640 + node ID, big-endian throughout:
//   byte     0        1        2        3        4        5
//   read     code hi  code lo                                      (length 2)
//   select   code hi  code lo  sel hi   sel lo                     (length 4)
//   write    code hi  code lo  value bits 31..24 .. 7..0           (length 6)
// Replies come from 0x5C0 + node ID:
//   byte     0        1        2        3
//   value    bits 31..24 .. 7..0                                   (length 4)
//   ack      any                                                   (length 1)
// A reply carries its value in bytes 0..3 (big-endian, missing bytes 0); a
// reply of length 1 acknowledges a write. A reply does not name the register
// it answers: the drive answers its requests one by one, in order, so only
// the order of replies ties each to its request.
#ifndef TARVOLO_CUSTOM_PROTOCOL_H
#define TARVOLO_CUSTOM_PROTOCOL_H

#include <array>
#include <cstdint>

namespace custom_protocol {

// Requests go to 0x640 + node ID (node IDs 1..64 give 0x641..0x680).
constexpr uint32_t kRequestBase = 0x640;
constexpr uint32_t request_id(int node_id) {
    return kRequestBase + static_cast<uint32_t>(node_id);
}

// Replies come from 0x5C0 + node ID.
constexpr uint32_t kReplyBase = 0x5C0;
constexpr uint32_t reply_id(int node_id) {
    return kReplyBase + static_cast<uint32_t>(node_id);
}
// The node a request identifier addresses (0 for 0x640, no drive).
constexpr int node_of_request(uint32_t request_identifier) {
    return static_cast<int>(request_identifier) - static_cast<int>(kRequestBase);
}

enum Code : uint16_t {
    ReadFirmwareVersion = 0x0001,  // 4-byte form, argument 0x0004
    ReadPosition = 0x0002,         // cnt
    ReadActualSpeed = 0x0005,      // 4-byte form, argument 0x0001; cnt/s
    ReadCurrent = 0x0008,          // mA
    ReadErrorCode = 0x001F,
    ReadMotionState = 0x0020,  // 0 when a new motion may start
    SetControlMode = 0x004E,   // 1 torque, 2 speed, 3 position
    StartMotion = 0x0083,
    StopMotion = 0x0084,
    SetTargetPosition = 0x0086,    // cnt, absolute
    SetRelativeDistance = 0x0087,  // cnt, signed
    MotionAcceleration = 0x0088,   // cnt/s², 6 bytes to write, 2 to read
    MotionDeceleration = 0x0089,   // cnt/s²
    MotionSpeed = 0x008A,          // cnt/s, signed: the sign gives the continuous direction
    SetMotionMode = 0x008D,        // 0 continuous, 1 unidirectional, 2 repetitive
    SetEnable = 0x0100,            // 1 enable, 0 disable
    SetControlSource = 0x0112,     // 0
    SetAnalogSource = 0x01FD,      // 0
    SetAnalogValue = 0x01FE,       // mA in torque control, cnt/s in speed control
    SetMaxSpeedLimit = 0x0204,     // cnt/s
};

constexpr uint16_t kFirmwareSelector = 0x0004;
constexpr uint16_t kActualSpeedSelector = 0x0001;

enum ControlMode : int32_t { TorqueControl = 1, SpeedControl = 2, PositionControl = 3 };
enum MotionMode : int32_t { ContinuousMotion = 0, UnidirectionalMotion = 1, RepetitiveMotion = 2 };

// An encoded request: the data bytes (rest 0) and the data length (2, 4 or 6).
struct Request {
    std::array<uint8_t, 8> data{};
    uint8_t length = 0;
};

// 2 bytes: the code only (a read, or an action).
Request read_request(uint16_t code);
// 4 bytes: the code and a 16-bit selector.
Request selector_request(uint16_t code, uint16_t argument);
// 6 bytes: the code and a signed 32-bit value, big-endian in bytes 2..5.
Request write_request(uint16_t code, int32_t value);

// A read result: the reply value taken as signed.
constexpr int32_t reply_as_int(uint32_t reply_value) {
    return static_cast<int32_t>(reply_value);
}
// Whether a frame is the answer of `node_id` to a read: from its reply
// identifier, four bytes long.
constexpr bool is_value_reply(uint32_t id, int length, int node_id) {
    return id == reply_id(node_id) && length == 4;
}
// The signed value of a value reply (bytes 0..3, big-endian).
int32_t value_of_reply(const uint8_t* data);

// A write is acknowledged by a reply of data length 1.
constexpr bool is_acknowledgement(int reply_length) {
    return reply_length == 1;
}

}  // namespace custom_protocol

#endif
