// SDO aborts: the abort codes and their meanings (CiA 301), and the
// recognising of an abort among a node's replies. Pure, bytes in.
//
// Abort SDO transfer, either direction (always 8 bytes on the wire):
//
//   byte  0     1          2           3          4..7
//         0x80  index low  index high  sub-index  abort code, little-endian
//
// A node answers any SDO request (download or upload) with this frame when
// it refuses it; the abort code says why (e.g. 06010002h: the object is
// read-only). Bytes past a frame's length count as 0.
//
// The meanings are English; Document/SDO_Abort.xml translates them
// (canopen/sdo_abort_text.h).
#ifndef TARVOLO_CANOPEN_SDO_ABORT_H
#define TARVOLO_CANOPEN_SDO_ABORT_H

#include <cstdint>
#include <optional>
#include <string>

namespace canopen {

constexpr uint8_t kSdoAbortCommand = 0x80;

// Abort codes the client itself sends.
namespace sdo_abort {
constexpr uint32_t kToggleBit = 0x05030000;
constexpr uint32_t kTimeout = 0x05040000;
constexpr uint32_t kCommandSpecifier = 0x05040001;
constexpr uint32_t kOutOfMemory = 0x05040005;
constexpr uint32_t kLengthMismatch = 0x06070010;
constexpr uint32_t kLengthTooHigh = 0x06070012;
constexpr uint32_t kGeneralError = 0x08000000;
}  // namespace sdo_abort

struct SdoAbortCode {
    uint32_t code;
    const char* meaning;  // English, as the user reads it
};

// Every abort code CiA 301 defines, in ascending order.
extern const SdoAbortCode kSdoAbortCodes[31];

// The meaning of `code`; nullptr when CiA 301 does not define it.
const char* sdo_abort_meaning_of(uint32_t code);

// "06010002h": eight hexadecimal digits and an h, as CiA 301 writes abort codes.
std::string abort_code_text(uint32_t code);

struct SdoAbort {
    uint16_t index = 0;
    uint8_t sub_index = 0;
    uint32_t code = 0;
};

// The abort a reply carries, or nothing when its command byte is not 80h.
std::optional<SdoAbort> sdo_abort_of(const uint8_t* data, int length);

}  // namespace canopen

#endif
