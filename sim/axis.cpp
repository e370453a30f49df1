/*
 * Simulates one drive axis step by step: step() picks a regulator from the set-point kind, and the
 * regulator updates position, velocity and current through the load model of required_current and
 * acceleration_for. watch() then checks the protections and calls trip() on a fault. trip()
 * latches the first fault and cuts the power, so step() only lets the axis coast from then on. To
 * run again, clear_fault() must come before set_power(true), because set_power refuses while a
 * fault is latched.
 */
#include "sim/axis.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
// Zero maps to zero, so the dry friction term vanishes at standstill in the load model.
double sign(double x) {
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}
// Gain of the position loop while the current limit keeps it from following exactly (1/s).
constexpr double kPositionGain = 50.0;
}  // namespace

// Maps each fault to its error code. A value outside the enumerators falls through the switch to
// 0x6320. Some faults share a code, so the code alone does not tell them apart.
uint16_t canopen_error_code(Fault fault) {
    switch (fault) {
        case Fault::None:
            return 0;
        case Fault::OverCurrent:
            return 0x2310;
        case Fault::OverVoltage:
            return 0x3210;
        case Fault::UnderVoltage:
            return 0x3220;
        case Fault::FollowingError:
            return 0x8611;
        case Fault::OverTemperature:
            return 0x4210;
        case Fault::EncoderFault:
            return 0x7305;
        case Fault::MotorStalled:
            return 0x8400;
        case Fault::OverSpeed:
            return 0x8400;
        case Fault::PositiveLimit:
            return 0x8612;
        case Fault::NegativeLimit:
            return 0x8612;
        case Fault::Overload:
            return 0x2310;
    }
    return 0x6320;
}

// Switching off is always accepted, but switching on fails while a fault is latched. Powering on
// clears the following error and the stall timer, so a fresh start does not trip on old values.
bool Axis::set_power(bool on) {
    if (on && fault_ != Fault::None) return false;
    powered_ = on;
    if (on) {
        following_error_ = 0;
        stalled_s_ = 0;
    }
    return true;
}

// Only the first fault is kept until clear_fault(), but later trips still cut the power and the
// current. Velocity is left as it is, so the following steps coast the load down.
void Axis::trip(Fault fault) {
    if (fault == Fault::None) return;
    if (fault_ == Fault::None) fault_ = fault;
    powered_ = false;
    current_ma_ = 0;
}

// Resets the fault and the protection integrators but leaves the power stage off, so
// set_power(true) must follow.
void Axis::clear_fault() {
    fault_ = Fault::None;
    overload_integral_ = 0;
    stalled_s_ = 0;
    following_error_ = 0;
}

// The load model adds inertia, viscous friction and dry friction. With the defaults, accelerating
// at 1e6 cnt/s² while moving at 10000 cnt/s needs 4000 + 20 + 60 = 4080 mA.
double Axis::required_current(double acceleration, double velocity) const {
    return p_.ma_per_acceleration * acceleration + p_.ma_per_speed * velocity +
           p_.dry_friction_ma * sign(velocity);
}

// Inverse of required_current for a given current. With the defaults, zero current at 10000 cnt/s
// leaves 80 mA of friction, giving -80 / 0.004 = -20000 cnt/s².
double Axis::acceleration_for(double current_ma, double velocity) const {
    const double friction = p_.ma_per_speed * velocity + p_.dry_friction_ma * sign(velocity);
    return (current_ma - friction) / p_.ma_per_acceleration;
}

// An unpowered axis or an empty set-point coasts and skips the protections, because watch runs
// only after a regulator step.
void Axis::step(const Setpoint& s, double dt) {
    if (!powered_ || s.kind == Setpoint::Kind::None) {
        coast(dt);
        return;
    }
    switch (s.kind) {
        case Setpoint::Kind::Position:
            follow_position(s, dt);
            break;
        case Setpoint::Kind::Velocity:
            follow_velocity(s.velocity, dt);
            break;
        case Setpoint::Kind::Current:
            follow_current(s.current_ma, dt);
            break;
        case Setpoint::Kind::None:
            break;
    }
    watch(s, dt);
}

// Dead-beat while the current limit allows it; otherwise a saturated position loop.
void Axis::follow_position(const Setpoint& s, double dt) {
    // A blocked load does not move. The drive pushes at peak current towards the target, and the
    // following error grows until watch trips on it.
    if (blocked_) {
        following_error_ = s.position - position_;
        velocity_ = 0;
        current_ma_ = p_.peak_current_ma * sign(following_error_);
        return;
    }
    // Dead-beat attempt: the velocity and acceleration that would reach the target in exactly one
    // step. With dt = 0.001 s from rest, a 1 cnt move needs 4000 + 2 + 60 = 4062 mA and is taken
    // at once. A 10 cnt move needs 40080 mA and falls through to the saturated loop.
    const double exact_velocity = (s.position - position_) / dt;
    const double exact_acceleration = (exact_velocity - velocity_) / dt;
    const double exact_current = required_current(exact_acceleration, exact_velocity);
    if (std::abs(exact_current) <= p_.peak_current_ma) {
        velocity_ = exact_velocity;
        position_ = s.position;
        current_ma_ = exact_current;
        following_error_ = 0;
        return;
    }
    // Saturated loop: the wanted velocity is the feed-forward plus the gain times the error, and
    // the resulting current is clamped to the peak. Velocity is integrated before position.
    const double wanted = s.velocity + kPositionGain * (s.position - position_);
    const double wanted_current = required_current((wanted - velocity_) / dt, velocity_);
    const double current = std::clamp(wanted_current, -p_.peak_current_ma, p_.peak_current_ma);
    velocity_ += acceleration_for(current, velocity_) * dt;
    position_ += velocity_ * dt;
    current_ma_ = current;
    following_error_ = s.position - position_;
}

void Axis::follow_velocity(double target, double dt) {
    // The target is clamped first, so both the blocked case and the friction term use the limited
    // speed.
    target = std::clamp(target, -speed_limit_, speed_limit_);
    if (blocked_) {
        velocity_ = 0;
        current_ma_ = target == 0 ? 0 : p_.peak_current_ma * sign(target);
        return;
    }
    // Friction is taken at the target speed. When the needed current is within the limit, clamp
    // returns it unchanged and the equality holds, so the target speed is reached in one step.
    const double wanted_current = required_current((target - velocity_) / dt, target);
    const double current = std::clamp(wanted_current, -p_.peak_current_ma, p_.peak_current_ma);
    if (current == wanted_current)
        velocity_ = target;
    else
        velocity_ += acceleration_for(current, velocity_) * dt;
    position_ += velocity_ * dt;
    current_ma_ = current;
}

void Axis::follow_current(double target_ma, double dt) {
    // A current demand beyond the limit trips instead of being clamped. watch then does nothing,
    // because the power is already off.
    if (std::abs(target_ma) > p_.peak_current_ma) {
        trip(Fault::OverCurrent);
        return;
    }
    current_ma_ = target_ma;
    if (blocked_) {
        velocity_ = 0;
        return;
    }
    double next = velocity_ + acceleration_for(target_ma, velocity_) * dt;
    // Dry friction holds a load that the current cannot break loose.
    if (velocity_ == 0 && std::abs(target_ma) <= p_.dry_friction_ma) next = 0;
    // A weak current opposing the motion stops the load at zero, rather than letting it swing into
    // the opposite direction.
    if (velocity_ != 0 && next * velocity_ < 0 && std::abs(target_ma) <= p_.dry_friction_ma)
        next = 0;
    // The speed limit of torque control: the regulator lowers the current to hold it.
    if (std::abs(next) > speed_limit_) {
        next = speed_limit_ * sign(next);
        // The current is recomputed as what reaching the capped speed in this step needs, so the
        // reported current falls below the target.
        current_ma_ = required_current((next - velocity_) / dt, next);
    }
    velocity_ = next;
    position_ += velocity_ * dt;
}

// With no drive current, friction alone slows the load.
void Axis::coast(double dt) {
    current_ma_ = 0;
    following_error_ = 0;
    if (blocked_ || velocity_ == 0) {
        velocity_ = 0;
        return;
    }
    const double next = velocity_ + acceleration_for(0, velocity_) * dt;
    // Once a step would reach or pass zero, the load stops there; otherwise dry friction would
    // push it back the other way.
    velocity_ = next * velocity_ <= 0 ? 0 : next;
    position_ += velocity_ * dt;
}

// Protective functions: following error, stall, over-speed, I²t.
void Axis::watch(const Setpoint& s, double dt) {
    // Each check that trips returns at once, so at most one fault is raised per step, with the
    // following error checked first.
    if (!powered_) return;
    if (std::abs(following_error_) > p_.following_window) {
        trip(Fault::FollowingError);
        return;
    }
    // The current sits at the limit within a 1e-6 mA margin while the speed is below 1 cnt/s.
    const bool pushing =
        std::abs(current_ma_) >= p_.peak_current_ma - 1e-6 && std::abs(velocity_) < 1.0;
    const bool wants_motion = s.kind == Setpoint::Kind::Velocity ? s.velocity != 0 : pushing;
    // The stall timer grows only while the load is blocked and motion is wanted outside position
    // mode; in position mode the following error catches a blocked load. Any other step resets the
    // timer to zero.
    stalled_s_ =
        (blocked_ && wants_motion && s.kind != Setpoint::Kind::Position) ? stalled_s_ + dt : 0;
    if (stalled_s_ >= p_.stall_time_s) {
        trip(Fault::MotorStalled);
        return;
    }
    if (std::abs(velocity_) > p_.over_speed) {
        trip(Fault::OverSpeed);
        return;
    }
    const double rated2 = p_.rated_current_ma * p_.rated_current_ma;
    // I²t check: the excess of the squared current over the rated squared current is integrated,
    // never below zero. With the defaults the threshold is (81e6 - 9e6) mA² times 2 s. At peak
    // current the integral grows by 72e6 per second and trips just after 2 s; at 6000 mA it trips
    // after about 5.3 s.
    overload_integral_ =
        std::max(0.0, overload_integral_ + (current_ma_ * current_ma_ - rated2) * dt);
    if (overload_integral_ > (p_.peak_current_ma * p_.peak_current_ma - rated2) * p_.overload_s)
        trip(Fault::Overload);
}

}  // namespace sim
