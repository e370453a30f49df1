/*
 * Serves the drive maker's protocol: on_request sorts a frame by its length into a register read,
 * a selector read, an action or a register write, and answers with a big-endian value or a
 * one-byte acknowledge. Writes and actions change the registers, the axis power and which protocol
 * commands the axis. While this protocol commands, step turns control mode 1, 2 or 3 into a
 * current, velocity or position set-point. In position mode the trapezoid generator runs in a
 * state that start_motion picks from motion_mode_; stop_motion and on_power_lost end that motion.
 */
#include "sim/custom_server.h"

#include <algorithm>
#include <cmath>

namespace sim {

using namespace custom_codes;

namespace {
constexpr uint16_t kFirmwareSelector = 0x0004;
constexpr uint16_t kActualSpeedSelector = 0x0001;
constexpr uint16_t kDemandSpeedSelector = 0x0000;
// std::llround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int32_t rounded(double x) {
    return static_cast<int32_t>(std::llround(x));
}
}  // namespace

CustomServer::CustomServer(DriveCore& core) : core_(core) {
    core_.axis.set_speed_limit(max_speed_limit_);
}

Frame CustomServer::value_reply(int32_t value) const {
    // A negative value goes out as its two's complement bits, so -1 is sent as FF FF FF FF.
    const uint32_t v = static_cast<uint32_t>(value);
    return Frame::make(reply_id(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

Frame CustomServer::acknowledge() const {
    return Frame::make(reply_id(), {kCustomAcknowledge});
}

void CustomServer::on_request(const Frame& frame, std::vector<Frame>& replies) {
    // The code is the first two bytes, high byte first: 00 83 gives 0x0083.
    const uint16_t code = static_cast<uint16_t>((frame.data[0] << 8) | frame.data[1]);
    switch (frame.length) {
        case 2:
            // A 2-byte frame is tried as an action first and read only if it is not one; an
            // unknown code leaves replies unchanged, so it gets no answer.
            if (handle_action(code))
                replies.push_back(acknowledge());
            else
                handle_read(code, replies);
            break;
        case 4:
            handle_selector_read(code, static_cast<uint16_t>((frame.data[2] << 8) | frame.data[3]),
                                 replies);
            break;
        case 6: {
            // Four bytes form the value, high byte first: 00 00 01 F4 gives 500, and FF FF FF FF
            // gives -1 after the cast.
            const uint32_t raw = (uint32_t(frame.data[2]) << 24) | (uint32_t(frame.data[3]) << 16) |
                                 (uint32_t(frame.data[4]) << 8) | uint32_t(frame.data[5]);
            // A refused or unknown write returns false and is not answered.
            if (handle_write(code, static_cast<int32_t>(raw))) replies.push_back(acknowledge());
            break;
        }
        default:
            break;
    }
}

// The write codes double as read codes and return the register last written; SetEnable instead
// reads whether the axis is powered.
bool CustomServer::handle_read(uint16_t code, std::vector<Frame>& replies) {
    int32_t value = 0;
    switch (code) {
        case ReadPosition:
            value = rounded(core_.axis.position());
            break;
        case ReadCurrent:
            value = rounded(core_.axis.current_ma());
            break;
        case ReadErrorCode:
            value = static_cast<int32_t>(core_.axis.fault());
            break;
        case ReadMotionState:
            // The state is sent as its MotionState number, e.g. 4 while stopping.
            value = static_cast<int32_t>(state_);
            break;
        case SetControlMode:
            value = control_mode_;
            break;
        case SetTargetPosition:
            value = target_position_;
            break;
        case SetRelativeDistance:
            value = relative_distance_;
            break;
        case MotionAcceleration:
            value = acceleration_;
            break;
        case MotionDeceleration:
            value = deceleration_;
            break;
        case MotionSpeed:
            value = speed_;
            break;
        case SetMotionMode:
            value = motion_mode_;
            break;
        case SetEnable:
            value = core_.axis.powered() ? 1 : 0;
            break;
        case SetControlSource:
            value = control_source_;
            break;
        case SetAnalogSource:
            value = analog_source_;
            break;
        case SetAnalogValue:
            value = analog_value_;
            break;
        case SetMaxSpeedLimit:
            value = max_speed_limit_;
            break;
        default:
            return false;
    }
    replies.push_back(value_reply(value));
    return true;
}

// Each code answers only its listed selectors; any other pair returns false and gets no reply.
bool CustomServer::handle_selector_read(uint16_t code, uint16_t selector,
                                        std::vector<Frame>& replies) {
    if (code == ReadFirmwareVersion && selector == kFirmwareSelector) {
        replies.push_back(value_reply(static_cast<int32_t>(core_.firmware_version)));
        return true;
    }
    if (code == ReadActualSpeed && selector == kActualSpeedSelector) {
        replies.push_back(value_reply(rounded(core_.axis.velocity())));
        return true;
    }
    if (code == ReadActualSpeed && selector == kDemandSpeedSelector) {
        // The demanded speed is the generator's velocity, not the axis's measured velocity.
        replies.push_back(value_reply(rounded(generator_.velocity())));
        return true;
    }
    return false;
}

// Only StartMotion and StopMotion are actions; both are acknowledged even when start_motion
// returns without starting anything.
bool CustomServer::handle_action(uint16_t code) {
    if (code == StartMotion) {
        start_motion();
        return true;
    }
    if (code == StopMotion) {
        stop_motion();
        return true;
    }
    return false;
}

bool CustomServer::handle_write(uint16_t code, int32_t value) {
    switch (code) {
        case SetControlMode:
            return set_control_mode(value);
        case SetTargetPosition:
            target_position_ = value;
            return true;
        case SetRelativeDistance:
            relative_distance_ = value;
            return true;
        case MotionAcceleration:
            // Zero or negative ramps are refused and leave the old value.
            if (value <= 0) return false;
            acceleration_ = value;
            return true;
        case MotionDeceleration:
            if (value <= 0) return false;
            deceleration_ = value;
            return true;
        case MotionSpeed:
            // Any sign is taken: limits() uses the magnitude, and continuous motion takes its
            // direction from the sign.
            speed_ = value;
            return true;
        case SetMotionMode:
            if (value < 0 || value > 2) return false;
            motion_mode_ = value;
            return true;
        case SetEnable: {
            // Only 0 and 1 are taken. Either value also makes this protocol the commander, drops
            // any motion and restarts the generator at the axis's present position.
            if (value != 0 && value != 1) return false;
            // Either edge clears a latched fault, as the drive's reset does.
            core_.axis.clear_fault();
            core_.commander = Commander::Custom;
            core_.axis.set_power(value == 1);
            state_ = MotionState::Idle;
            generator_.reset(core_.axis.position());
            // The other protocol is told of the power change, so its power state can follow.
            if (core_.custom_power_changed) core_.custom_power_changed(value == 1);
            return true;
        }
        case SetControlSource:
            control_source_ = value;
            return true;
        case SetAnalogSource:
            analog_source_ = value;
            return true;
        case SetAnalogValue:
            analog_value_ = value;
            // Writing a set-point also takes command of the axis for this protocol.
            core_.commander = Commander::Custom;
            return true;
        case SetMaxSpeedLimit:
            if (value <= 0) return false;
            max_speed_limit_ = value;
            // The limit goes to the axis at once, and it also caps limits().speed and the mode 2
            // target.
            core_.axis.set_speed_limit(value);
            return true;
        default:
            return false;
    }
}

bool CustomServer::set_control_mode(int32_t mode) {
    // Only modes 1 to 3 are taken. The generator is seeded with the axis's present position and
    // velocity, so a moving axis ramps from its present speed.
    if (mode < 1 || mode > 3) return false;
    control_mode_ = mode;
    // A new control mode starts from standstill of its set-point.
    analog_value_ = 0;
    state_ = MotionState::Idle;
    generator_.reset(core_.axis.position(), core_.axis.velocity());
    core_.commander = Commander::Custom;
    return true;
}

ProfileLimits CustomServer::limits() const {
    ProfileLimits l;
    // The speed magnitude is capped by the limit: speed_ -30000 gives 30000, and speed_ 300000
    // with the limit at 200000 gives 200000.
    l.speed = std::min<double>(std::abs(static_cast<double>(speed_)), max_speed_limit_);
    l.acceleration = acceleration_;
    l.deceleration = deceleration_;
    return l;
}

void CustomServer::start_motion() {
    // Starts are ignored unless the axis is powered and in position mode (3).
    if (!core_.axis.powered() || control_mode_ != 3) return;
    core_.commander = Commander::Custom;
    // From Idle the generator is moved to the axis; during motion it keeps its position and
    // velocity, so a new start blends into the present move.
    if (state_ == MotionState::Idle) generator_.reset(core_.axis.position());
    const ProfileLimits l = limits();
    if (!l.usable()) return;
    const double base = std::round(generator_.position());
    switch (motion_mode_) {
        case 0:
            state_ = MotionState::Continuous;
            break;
        case 1:
            // A non-zero relative distance wins over the absolute target: base 1000 and distance
            // 500 give 1500. A move is also entered when the target equals base but the generator
            // is still moving.
            move_target_ = relative_distance_ != 0 ? base + relative_distance_ : target_position_;
            if (move_target_ != base || generator_.velocity() != 0)
                state_ = MotionState::Positioning;
            break;
        case 2:
            move_origin_ = base;
            move_target_ = relative_distance_ != 0 ? base + relative_distance_ : target_position_;
            // A repetitive move needs two different ends; otherwise the state is left as it was.
            if (move_target_ != move_origin_) state_ = MotionState::Repetitive;
            break;
    }
}

void CustomServer::stop_motion() {
    // In modes 1 and 2 the analog value is what drives the axis, so it is cleared.
    if (state_ != MotionState::Idle) state_ = MotionState::Stopping;
    if (control_mode_ != 3) analog_value_ = 0;
}

void CustomServer::on_power_lost() {
    state_ = MotionState::Idle;
    generator_.reset(core_.axis.position());
}

Setpoint CustomServer::step(double dt) {
    // Without power, motion is dropped and no set-point is given.
    if (!core_.axis.powered()) {
        on_power_lost();
        return Setpoint::none();
    }
    // The analog value is used only when both source registers are 0; otherwise the internal
    // set-point is 0.
    const int32_t internal = internal_setpoint_used() ? analog_value_ : 0;
    switch (control_mode_) {
        case 1:
            state_ = internal != 0 ? MotionState::Regulating : MotionState::Idle;
            // The generator follows the axis here, so a switch to mode 2 or 3 starts from the
            // actual motion.
            generator_.reset(core_.axis.position(), core_.axis.velocity());
            return Setpoint::at_current(internal);
        case 2: {
            // The target is clamped to the speed limit: 250000 with the limit at 200000 gives
            // 200000.
            const double target = std::clamp<double>(internal, -max_speed_limit_, max_speed_limit_);
            generator_.step_velocity(target, limits(), dt);
            state_ = generator_.velocity() != 0 || target != 0 ? MotionState::Regulating
                                                               : MotionState::Idle;
            return Setpoint::at_velocity(generator_.velocity());
        }
        default:
            return position_step(dt);
    }
}

Setpoint CustomServer::position_step(double dt) {
    const ProfileLimits l = limits();
    switch (state_) {
        case MotionState::Positioning:
            // Once step_to returns true, the move ends in Idle.
            if (generator_.step_to(move_target_, l, dt)) state_ = MotionState::Idle;
            break;
        case MotionState::Repetitive:
            // The ends swap at each end: going from 0 to 1000, on reaching 1000 the target becomes
            // 0 and the origin 1000.
            if (generator_.step_to(move_target_, l, dt)) std::swap(move_target_, move_origin_);
            break;
        case MotionState::Continuous:
            generator_.step_velocity(speed_ >= 0 ? l.speed : -l.speed, l, dt);
            break;
        case MotionState::Stopping:
            if (generator_.step_velocity(0, l, dt)) state_ = MotionState::Idle;
            break;
        // Idle still returns the generator's position, so the axis is held where it stopped.
        default:
            break;
    }
    return Setpoint::at_position(generator_.position(), generator_.velocity());
}

}  // namespace sim
