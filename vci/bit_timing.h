// The bit rates the adapter offers and their SJA1000 bus timing register
// pairs (BTR0, BTR1), as the program writes them into VciInitConfig and a
// backend reads them back.
#ifndef TARVOLO_VCI_BIT_TIMING_H
#define TARVOLO_VCI_BIT_TIMING_H

#include <cstdint>

struct BitTiming {
    uint32_t kbps;
    uint8_t timing0;
    uint8_t timing1;
};

inline constexpr BitTiming kBitTimings[] = {
    {5, 0xBF, 0xFF},   {10, 0x31, 0x1C},  {20, 0x18, 0x1C},  {40, 0x87, 0xFF},  {50, 0x09, 0x1C},
    {80, 0x83, 0xFF},  {100, 0x04, 0x1C}, {125, 0x03, 0x1C}, {200, 0x81, 0xFA}, {250, 0x01, 0x1C},
    {400, 0x80, 0xFA}, {500, 0x00, 0x1C}, {666, 0x80, 0xB6}, {800, 0x00, 0x16}, {1000, 0x00, 0x14},
};

// The register pair of a bit rate in kbit/s; false when the rate is not in the table.
inline bool bit_timing_for(uint32_t kbps, BitTiming& out) {
    for (const BitTiming& t : kBitTimings) {
        if (t.kbps == kbps) {
            out = t;
            return true;
        }
    }
    return false;
}

// The bit rate in bit/s of a register pair, 0 when the pair is not in the table.
inline uint32_t bit_rate_of_timing(uint8_t timing0, uint8_t timing1) {
    for (const BitTiming& t : kBitTimings)
        if (t.timing0 == timing0 && t.timing1 == timing1) return t.kbps * 1000;
    return 0;
}

#endif
