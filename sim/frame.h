// One CAN frame as the simulated bus carries it.
#ifndef TARVOLO_SIM_FRAME_H
#define TARVOLO_SIM_FRAME_H

#include <array>
#include <cstdint>
#include <initializer_list>

namespace sim {

struct Frame {
    uint32_t id = 0;
    uint8_t length = 0;  // 0..8
    std::array<uint8_t, 8> data{};
    bool remote = false;
    bool extended = false;  // 29-bit identifier; CANopen and the maker's protocol use 11-bit ones

    static Frame make(uint32_t id, std::initializer_list<uint8_t> bytes, bool remote = false) {
        Frame f;
        f.id = id;
        f.remote = remote;
        for (uint8_t b : bytes) {
            if (f.length == 8) break;
            f.data[f.length++] = b;
        }
        return f;
    }
    bool operator==(const Frame& o) const {
        if (id != o.id || length != o.length || remote != o.remote || extended != o.extended)
            return false;
        for (int i = 0; i < length && i < 8; ++i)
            if (data[i] != o.data[i]) return false;
        return true;
    }
};

}  // namespace sim

#endif
