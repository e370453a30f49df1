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

#include <cstdint>

namespace bus_load {

constexpr int kBitRate = 1000000;  // the program always runs the bus at 1000 kbit/s

// Bits the frame occupies on the bus, intermission included.
int frame_bits(uint32_t id, bool extended, bool remote, int length, const uint8_t* data);

}  // namespace bus_load

#endif
