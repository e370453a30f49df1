// The first transmit PDO as the set-up maps it (1A00h), read back into
// values, per operating mode (mode index 0..6); little-endian, signed:
//
//   byte               0  1         2  3  4  5
//   modes 0, 3, 6      statusword   position actual value 6064h (32 bits)
//   modes 1, 4         statusword   velocity actual value 606Ch (32 bits)
//   mode 2             statusword   torque actual 6077h (16) | —
//   mode 5             statusword   torque actual 6077h (16) | current actual 6078h (16, ‰ of
//   rated)
#ifndef TARVOLO_CANOPEN_TPDO_SAMPLES_H
#define TARVOLO_CANOPEN_TPDO_SAMPLES_H

#include <cstdint>
#include <optional>

namespace canopen {

struct TpdoSample {
    uint16_t statusword = 0;
    std::optional<int32_t> position;
    std::optional<int32_t> velocity;
    std::optional<int16_t> torque_permille;
    std::optional<int16_t> current_permille;
};

// Nothing when the frame is shorter than the mode's mapping or the mode is unknown.
std::optional<TpdoSample> decode_tpdo1(int mode_index, const uint8_t* data, int length);

}  // namespace canopen

#endif
