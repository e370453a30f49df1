// Byte order helpers of the two protocols.
#ifndef TARVOLO_LINK_BYTES_H
#define TARVOLO_LINK_BYTES_H

#include <cstdint>

// Writes `value` into bytes 2..5 of an 8-byte request, most significant first.
inline void store_u32_be(uint32_t value, uint8_t* buffer) {
    buffer[2] = static_cast<uint8_t>(value >> 24);
    buffer[3] = static_cast<uint8_t>(value >> 16);
    buffer[4] = static_cast<uint8_t>(value >> 8);
    buffer[5] = static_cast<uint8_t>(value);
}

// Writes the `count` (1..4) low bytes of `value`, least significant first, from `start` on.
inline void store_le_bytes(uint32_t value, uint8_t* buffer, int start, int count) {
    if (count > 4) count = 4;
    for (int i = 0; i < count; ++i) buffer[start + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes `first`..`first`+3 of a frame as one number; bytes at or past `length` count as 0.
inline uint32_t load_u32_be(const uint8_t* data, int length, int first = 0) {
    uint32_t v = 0;
    for (int i = first; i < first + 4; ++i) v = (v << 8) | (i < length && i < 8 ? data[i] : 0u);
    return v;
}
inline uint32_t load_u32_le(const uint8_t* data, int length, int first = 4) {
    uint32_t v = 0;
    for (int i = first + 3; i >= first; --i) v = (v << 8) | (i < length && i < 8 ? data[i] : 0u);
    return v;
}
// Bytes `first` and `first`+1, least significant first; bytes at or past `length` count as 0.
inline uint16_t load_u16_le(const uint8_t* data, int length, int first) {
    return static_cast<uint16_t>(load_u32_le(data, length, first) & 0xFFFF);
}

#endif
