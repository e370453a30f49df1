// One CAN frame as the program handles it: what is sent, what is received and
// what the protocol encoders build. Header only, so that pure encoders use it
// without the adapter.
#ifndef TARVOLO_LINK_CAN_FRAME_H
#define TARVOLO_LINK_CAN_FRAME_H

#include <array>
#include <cstdint>

struct CanFrame {
    uint32_t id = 0;
    uint8_t length = 0;  // 0..8
    std::array<uint8_t, 8> data{};
    bool remote = false;
};

#endif
