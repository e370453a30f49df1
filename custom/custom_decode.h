// Reading of the drive maker's protocol as seen on the bus, for the bus
// trace. Pure functions: identifier and bytes in, text out.
//
// Requests go to 640h + n (n = node ID 1..64), replies come from 5C0h + n.
// All numbers are big-endian.
//
// | frame            | length | bytes                                          |
// |------------------|--------|------------------------------------------------|
// | read or action   | 2      | 0-1: command code                              |
// | read w. selector | 4      | 0-1: command code, 2-3: selector               |
// | write            | 6      | 0-1: command code, 2-5: signed 32-bit value    |
// | acknowledge      | 1      | 0: any (a write was taken)                     |
// | value reply      | 4      | 0-3: signed 32-bit value of the read           |
//
// SDO frames of nodes 65..127 share these identifiers but are always 8 bytes
// long; an 8-byte frame is therefore not read as this protocol.
#ifndef TARVOLO_CUSTOM_CUSTOM_DECODE_H
#define TARVOLO_CUSTOM_CUSTOM_DECODE_H

#include <cstdint>
#include <string>

#include "custom/custom_protocol.h"

namespace custom_decode {

constexpr uint32_t kReplyBase = custom_protocol::kReplyBase;

// The command name of a code ("SetEnable"), nullptr when the code is not one
// the program sends.
const char* command_name(uint16_t code);

// Whether the frame is read as this protocol, and for which node.
bool is_request(uint32_t id, int length);
bool is_reply(uint32_t id, int length);
int node_of(uint32_t id);

// The command code a request carries (0 when it has none).
uint16_t request_code(const uint8_t* data, int length);

struct Reading {
    std::string meaning;
    int node = 0;
};

// `asked` is the code of the request this reply answers (0 when unknown),
// so that a value reply reads as "ReadPosition = 1234".
Reading decode(uint32_t id, const uint8_t* data, int length, uint16_t asked = 0);

}  // namespace custom_decode

#endif
