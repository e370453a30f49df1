/*
 * Drive ties both protocol servers to one DriveCore. The custom server is always present; the
 * CANopen server and its CiA 402 objects exist only when speaks_canopen() holds. The constructor's
 * callbacks link CANopen events (reset node, store, restore, lost master, emergencies) to the
 * profile. advance cuts elapsed time into fixed steps. In each step, whichever protocol
 * core_.commander names supplies the set-point; the axis is stepped, and a newly tripped fault is
 * passed to both protocols.
 */
#include "sim/drive.h"

#include <cmath>
#include <sstream>

namespace sim {

Drive::Drive(int node_id, uint32_t firmware_version) : custom_(core_), cia402_(core_) {
    core_.node_id = node_id;
    core_.firmware_version = firmware_version;
    // Power switched by the custom protocol is passed on, so the CiA 402 state machine can follow
    // it.
    core_.custom_power_changed = [this](bool on) { cia402_.follow_custom_power(on); };
    if (speaks_canopen()) {
        canopen_ = std::make_unique<CanopenServer>(node_id, firmware_version);
        cia402_.add_objects(canopen_->dictionary());
        // A reset node restores the profile's power-on values and also ends any custom motion.
        canopen_->on_reset_application = [this] {
            cia402_.reset_application();
            custom_.on_power_lost();
        };
        canopen_->on_store_parameters = [this] { cia402_.store_parameters(); };
        canopen_->on_restore_defaults = [this] { cia402_.restore_defaults(); };
        // The node counts as in error during FAULT REACTION ACTIVE as well as FAULT.
        canopen_->in_error = [this] {
            return cia402_.state() == PowerState::Fault ||
                   cia402_.state() == PowerState::FaultReactionActive;
        };
        canopen_->on_communication_lost = [this] { cia402_.on_connection_lost(); };
        cia402_.on_error = [this](uint16_t code, uint8_t fault) {
            canopen_->emergency(code, fault);
        };
    }
}

Drive::~Drive() = default;

int32_t Drive::position() const {
    return static_cast<int32_t>(std::llround(core_.axis.position()));
}

// Both protocols use base (11-bit) identifiers only: an extended frame with
// the same number is another message and is left alone.
void Drive::on_frame(const Frame& frame, std::vector<Frame>& replies) {
    if (frame.extended) return;
    if (!frame.remote && frame.id == custom_.request_id()) custom_.on_request(frame, replies);
    if (!canopen_) return;
    // The controlword is applied only after all objects of the frame are written, so a set-point
    // in the same frame takes effect with it.
    if (canopen_->on_frame(frame, replies)) cia402_.apply_controlword();
    canopen_->after_change();
}

std::vector<Frame> Drive::take_spontaneous() {
    return canopen_ ? canopen_->take_spontaneous() : std::vector<Frame>{};
}

void Drive::advance(std::chrono::microseconds dt, bool late) {
    pending_ += dt;
    // Time beyond kLongestCatchUp is dropped, so a long pause is not replayed step by step. Any
    // remainder shorter than kStep is kept for the next call.
    if (pending_ > kLongestCatchUp) pending_ = kLongestCatchUp;
    const double step_s = std::chrono::duration<double>(kStep).count();
    while (pending_ >= kStep) {
        step(step_s, late);
        pending_ -= kStep;
    }
}

void Drive::step(double dt, bool late) {
    // A reaction begun in the previous step is completed first, so FAULT is in place before the
    // profile computes this step.
    if (canopen_) cia402_.complete_fault_reaction();
    Setpoint setpoint;
    if (core_.commander == Commander::Custom) {
        setpoint = custom_.step(dt);
    } else {
        // CANopen commands here, so leftover custom motion is ended and does not resume when
        // command returns.
        if (custom_.motion_state() != MotionState::Idle) custom_.on_power_lost();
        setpoint = cia402_.step(dt);
    }
    const Fault before = core_.axis.fault();
    core_.axis.step(setpoint, dt);
    // Only the change from no fault to a fault calls after_fault, so a latched fault is not
    // reported again each step.
    if (before == Fault::None && core_.axis.fault() != Fault::None) after_fault();
    if (canopen_) canopen_->tick(kStep, late);
}

void Drive::inject_fault(Fault fault) {
    core_.axis.trip(fault);
    after_fault();
    // An injected fault reaches FAULT at once rather than at the next step.
    if (canopen_) cia402_.complete_fault_reaction();
}

void Drive::after_fault() {
    custom_.on_power_lost();
    if (canopen_) cia402_.on_fault();
}

std::string Drive::status_line() const {
    // Indexed by the PowerState value, so the order of these eight names must follow the enum.
    static const char* const names[] = {
        "not ready",         "switch on disabled", "ready to switch on", "switched on",
        "operation enabled", "quick stop",         "fault reaction",     "fault"};
    std::ostringstream out;
    out << "node " << core_.node_id << ": pos " << position() << " cnt, speed "
        << std::llround(core_.axis.velocity()) << " cnt/s, current "
        << std::llround(core_.axis.current_ma()) << " mA, "
        << (core_.axis.powered() ? "enabled" : "disabled");
    if (canopen_)
        out << ", NMT "
            << (canopen_->nmt_state() == NmtState::Operational ? "operational"
                : canopen_->nmt_state() == NmtState::Stopped   ? "stopped"
                                                               : "pre-operational")
            << ", " << names[static_cast<int>(cia402_.state())];
    if (core_.axis.fault() != Fault::None)
        out << ", error " << static_cast<int>(core_.axis.fault());
    return out.str();
}

}  // namespace sim
