// A simulated servo drive on the bus. It sees every frame on the bus and
// answers the ones addressed to it: the drive maker's own protocol always,
// CANopen (CiA 301 + CiA 402) when its firmware carries it. Its axis moves
// in fixed steps of 1 ms of simulated time.
#ifndef TARVOLO_SIM_DRIVE_H
#define TARVOLO_SIM_DRIVE_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/axis.h"
#include "sim/canopen_server.h"
#include "sim/cia402.h"
#include "sim/custom_server.h"
#include "sim/drive_core.h"
#include "sim/frame.h"

namespace sim {

class Drive {
public:
    Drive(int node_id, uint32_t firmware_version);
    virtual ~Drive();

    int node_id() const { return core_.node_id; }
    uint32_t firmware_version() const { return core_.firmware_version; }
    // Firmware versions ending in the digit 0 carry no CANopen.
    bool speaks_canopen() const { return core_.firmware_version % 10 != 0; }

    // A frame seen on the bus; answers go to `replies`.
    virtual void on_frame(const Frame& frame, std::vector<Frame>& replies);
    // Frames the drive sent on its own since the last call (boot-up, ...).
    std::vector<Frame> take_spontaneous();
    // Moves the drive's own time on by `dt` (in 1 ms steps; at most 10 s at once).
    // `late`: the time is already past (the host stalled); see CanopenServer::tick.
    virtual void advance(std::chrono::microseconds dt, bool late = false);

    // Identifier of the drive's answers in its own protocol.
    uint32_t custom_reply_id() const { return custom_.reply_id(); }
    uint32_t custom_request_id() const { return custom_.request_id(); }

    int32_t position() const;
    double velocity() const { return core_.axis.velocity(); }
    double current_ma() const { return core_.axis.current_ma(); }

    Axis& axis() { return core_.axis; }
    CustomServer& custom() { return custom_; }
    Cia402& cia402() { return cia402_; }
    // Null when the firmware carries no CANopen.
    CanopenServer* canopen() { return canopen_.get(); }

    // Strict CiA 301 (the default): synchronous RPDOs take effect at the next
    // SYNC; not strict: on arrival.
    void set_strict_sync(bool strict) {
        if (canopen_) canopen_->set_strict_sync(strict);
    }

    // Test switches: a fault as the drive's protections would report it, its
    // reaction already over (the drive stands in FAULT; a fault the axis runs
    // into passes FAULT REACTION ACTIVE first), and a blocked load.
    void inject_fault(Fault fault);
    void set_blocked(bool blocked) { core_.axis.set_blocked(blocked); }

    // One line for a status display: position, speed, current, power state, error.
    std::string status_line() const;

    static constexpr std::chrono::microseconds kStep{1000};
    static constexpr std::chrono::microseconds kLongestCatchUp{10000000};

private:
    void step(double dt, bool late);
    void after_fault();

    DriveCore core_;
    CustomServer custom_;
    Cia402 cia402_;
    std::unique_ptr<CanopenServer> canopen_;
    std::chrono::microseconds pending_{0};
};

}  // namespace sim

#endif
