/*
 * Turns a frame of the drive's own protocol into a line of text and the node it concerns. decode
 * first decides by identifier range and length whether the frame is a request or a reply. It then
 * hands the bytes to request_text or reply_text, which pick the layout by length alone and name
 * the command through command_name, falling back to its hexadecimal code. A reply carries no
 * command code, so its name comes only from the code the caller passes as asked.
 */
#include "custom/custom_decode.h"

#include <cstdio>

#include "custom/custom_protocol.h"

namespace custom_decode {
namespace {

using namespace custom_protocol;

// A code that command_name does not know, such as 1234h, reads as "command 1234h"; four hex digits
// fit the 24-byte buffer with room to spare.
std::string name_or_code(uint16_t code) {
    if (const char* name = command_name(code)) return name;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "command %04Xh", code);
    return buffer;
}

// Joins bytes from..from+3, most significant first, and takes the result as signed, so FF FF FF FE
// gives -2; the caller must have four bytes there.
int32_t be32(const uint8_t* data, int from) {
    return static_cast<int32_t>((uint32_t(data[from]) << 24) | (uint32_t(data[from + 1]) << 16) |
                                (uint32_t(data[from + 2]) << 8) | uint32_t(data[from + 3]));
}

std::string request_text(const uint8_t* data, int length) {
    const uint16_t code = request_code(data, length);
    // The layout is chosen by length only; any other length, such as 0, 1, 3, 5 or 7, is not
    // decoded and is only reported with its length.
    switch (length) {
        case 2:
            return name_or_code(code);
        case 4: {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, " (selector %u)", (data[2] << 8) | data[3]);
            return name_or_code(code) + buffer;
        }
        case 6:
            // For example 01 00 00 00 00 01 reads as "SetEnable := 1".
            return name_or_code(code) + " := " + std::to_string(be32(data, 2));
        default:
            return "request of length " + std::to_string(length);
    }
}

std::string reply_text(const uint8_t* data, int length, uint16_t asked) {
    // A 1-byte frame counts as an acknowledgement whatever its byte holds; with asked 0 no command
    // can be named.
    if (length == 1) return asked ? name_or_code(asked) + " acknowledged" : "acknowledged";
    if (length == 4) {
        const std::string value = std::to_string(be32(data, 0));
        return asked ? name_or_code(asked) + " = " + value : "value " + value;
    }
    return "reply of length " + std::to_string(length);
}

}  // namespace

const char* command_name(uint16_t code) {
    switch (code) {
        case ReadFirmwareVersion:
            return "ReadFirmwareVersion";
        case ReadPosition:
            return "ReadPosition";
        case ReadActualSpeed:
            return "ReadActualSpeed";
        case ReadCurrent:
            return "ReadCurrent";
        case ReadErrorCode:
            return "ReadErrorCode";
        case ReadMotionState:
            return "ReadMotionState";
        case SetControlMode:
            return "SetControlMode";
        case StartMotion:
            return "StartMotion";
        case StopMotion:
            return "StopMotion";
        case SetTargetPosition:
            return "SetTargetPosition";
        case SetRelativeDistance:
            return "SetRelativeDistance";
        case MotionAcceleration:
            return "MotionAcceleration";
        case MotionDeceleration:
            return "MotionDeceleration";
        case MotionSpeed:
            return "MotionSpeed";
        case SetMotionMode:
            return "SetMotionMode";
        case SetEnable:
            return "SetEnable";
        case SetControlSource:
            return "SetControlSource";
        case SetAnalogSource:
            return "SetAnalogSource";
        case SetAnalogValue:
            return "SetAnalogValue";
        case SetMaxSpeedLimit:
            return "SetMaxSpeedLimit";
        default:
            return nullptr;
    }
}

// Accepts identifiers 641h..680h, that is nodes 1..64; 640h itself is excluded, and an 8-byte
// frame is rejected whatever its identifier.
bool is_request(uint32_t id, int length) {
    return id > kRequestBase && id <= kRequestBase + 64 && length != 8;
}
bool is_reply(uint32_t id, int length) {
    return id > kReplyBase && id <= kReplyBase + 64 && length != 8;
}
// Unlike is_request and is_reply this ignores the length; 0 means the identifier is outside both
// ranges.
int node_of(uint32_t id) {
    if (id > kRequestBase && id <= kRequestBase + 64) return static_cast<int>(id - kRequestBase);
    if (id > kReplyBase && id <= kReplyBase + 64) return static_cast<int>(id - kReplyBase);
    return 0;
}

uint16_t request_code(const uint8_t* data, int length) {
    // A frame shorter than 2 bytes carries no complete code and gives 0.
    return length >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
}

Reading decode(uint32_t id, const uint8_t* data, int length, uint16_t asked) {
    if (is_request(id, length)) return {request_text(data, length), node_of(id)};
    if (is_reply(id, length)) return {reply_text(data, length, asked), node_of(id)};
    // A frame that is neither gives an empty meaning and node 0.
    return {};
}

}  // namespace custom_decode
