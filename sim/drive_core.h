// What the protocol servers of one simulated drive share: its identity, its
// axis, and which protocol commands the axis at the moment.
#ifndef TARVOLO_SIM_DRIVE_CORE_H
#define TARVOLO_SIM_DRIVE_CORE_H

#include <cstdint>
#include <functional>

#include "sim/axis.h"

namespace sim {

enum class Commander { Custom, Canopen };

struct DriveCore {
    int node_id = 0;
    uint32_t firmware_version = 0;
    Axis axis;
    // The protocol that last gave a motion or power command drives the axis.
    Commander commander = Commander::Custom;
    // Told when the drive maker's protocol switches the power stage, so that
    // the CiA 402 state follows it.
    std::function<void(bool on)> custom_power_changed;
};

}  // namespace sim

#endif
