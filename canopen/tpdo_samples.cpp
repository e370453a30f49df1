/*
 * Turns the first transmit PDO frame into a TpdoSample for a selector index 0..6. The statusword
 * always comes from bytes 0–1, and the mode decides which optional field the rest fills, matching
 * the mapping that tpdo_mapping_writes sets up.
 */
#include "canopen/tpdo_samples.h"

#include "link/bytes.h"

namespace canopen {

std::optional<TpdoSample> decode_tpdo1(int mode_index, const uint8_t* data, int length) {
    // Profile torque maps only 2+2 bytes; every other mode needs 6.
    const int needed = mode_index == 2 ? 4 : 6;
    if (mode_index < 0 || mode_index > 6 || length < needed) return std::nullopt;
    TpdoSample s;
    s.statusword = load_u16_le(data, length, 0);
    const auto wide = static_cast<int32_t>(load_u32_le(data, length, 2));
    switch (mode_index) {
        case 0:
        case 3:
        case 6:
            s.position = wide;
            break;
        case 1:
        case 4:
            s.velocity = wide;
            break;
        case 5:
            s.current_permille = static_cast<int16_t>(load_u16_le(data, length, 4));
            // Mode 5 also decodes the torque at bytes 2–3 after the current at 4–5.
            [[fallthrough]];
        case 2:
            s.torque_permille = static_cast<int16_t>(load_u16_le(data, length, 2));
            break;
    }
    return s;
}

}  // namespace canopen
