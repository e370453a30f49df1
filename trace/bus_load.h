// The length of a classic CAN frame on the wire, bit stuffing included, for
// the trace's bus-load estimate.
//
// | field                    | bits (standard) | bits (extended) | stuffed |
// |--------------------------|-----------------|-----------------|---------|
// | start of frame           | 1               | 1               | yes     |
// | identifier, RTR/SRR, IDE | 11 + 1 + 1      | 11+1+1+18+1     | yes     |
// | r0 (r1), DLC             | 1 + 4           | 2 + 4           | yes     |
// | data                     | 8 x length      | 8 x length      | yes     |
// | CRC-15                   | 15              | 15              | yes     |
// | CRC delimiter, ACK, EOF  | 1 + 2 + 7       | 1 + 2 + 7       | no      |
// | intermission             | 3               | 3               | no      |
//
// After five equal bits in the stuffed part the sender inserts one of the
// opposite value, which itself counts toward the next run.
#ifndef TARVOLO_TRACE_BUS_LOAD_H
#define TARVOLO_TRACE_BUS_LOAD_H

#include <array>
#include <cstdint>

namespace bus_load {

constexpr int kBitRate = 1000000;  // the program always runs the bus at 1000 kbit/s

// Bits the frame occupies on the bus, intermission included.
int frame_bits(uint32_t id, bool extended, bool remote, int length, const uint8_t* data);

// The bits of the last second, kept as frames come: one slot per millisecond,
// so that a reading sums 1000 slots whatever the frame rate and however many
// frames share a time stamp. A frame more than a second older than the
// newest one added is passed over.
class Meter {
public:
    void add(uint64_t time_us, int bits);
    // Bits in the second of time that ends at `end_us` (0: at the newest
    // frame added), per bit time of that second: 0.25 is a quarter load.
    double load(uint64_t end_us = 0) const;
    void clear();

private:
    static constexpr uint64_t kNoMs = ~uint64_t(0);
    struct Slot {
        uint64_t ms = kNoMs;
        uint64_t bits = 0;
    };
    std::array<Slot, 1000> slots_{};
    uint64_t newest_us_ = 0;
    bool any_ = false;
};

}  // namespace bus_load

#endif
