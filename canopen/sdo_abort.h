// Recognising an SDO abort among a node's replies: pure, bytes in.
//
// Abort SDO transfer, server to client (always 8 bytes on the wire):
//
//   byte  0     1          2           3          4..7
//         0x80  index low  index high  sub-index  abort code, little-endian
//
// A node answers any SDO request (download or upload) with this frame when
// it refuses it; the abort code says why (e.g. 06010002h: the object is
// read-only). Bytes past a frame's length count as 0.
#ifndef TARVOLO_CANOPEN_SDO_ABORT_H
#define TARVOLO_CANOPEN_SDO_ABORT_H

#include <cstdint>
#include <optional>

namespace canopen {

constexpr uint8_t kSdoAbortCommand = 0x80;

struct SdoAbort {
    uint16_t index = 0;
    uint8_t sub_index = 0;
    uint32_t code = 0;
};

// The abort a reply carries, or nothing when its command byte is not 80h.
std::optional<SdoAbort> sdo_abort_of(const uint8_t* data, int length);

}  // namespace canopen

#endif
