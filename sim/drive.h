// A simulated servo drive on the bus. It sees every frame on the bus and
// answers the ones addressed to it.
#ifndef TARVOLO_SIM_DRIVE_H
#define TARVOLO_SIM_DRIVE_H

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/frame.h"

namespace sim {

class Drive {
public:
    Drive(int node_id, uint32_t firmware_version);
    virtual ~Drive() = default;

    int node_id() const { return node_id_; }
    uint32_t firmware_version() const { return firmware_version_; }
    // Firmware versions ending in the digit 0 carry no CANopen.
    bool speaks_canopen() const { return firmware_version_ % 10 != 0; }

    // A frame seen on the bus; answers go to `replies`.
    virtual void on_frame(const Frame& frame, std::vector<Frame>& replies);
    // Moves the drive's own time on by `dt`.
    virtual void advance(std::chrono::microseconds dt);

    // Identifier of the drive's answers in its own protocol.
    uint32_t custom_reply_id() const { return 0x5C0u + static_cast<uint32_t>(node_id_); }
    uint32_t custom_request_id() const { return 0x640u + static_cast<uint32_t>(node_id_); }

    int32_t position() const { return position_; }

protected:
    void on_custom_request(const Frame& frame, std::vector<Frame>& replies);
    Frame value_reply(int32_t value) const;

    int node_id_;
    uint32_t firmware_version_;
    int32_t position_ = 0;
};

}  // namespace sim

#endif
