#include "sim/cia402.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr uint16_t kFaultReset = 0x0080;
constexpr uint16_t kNewSetpoint = 0x0010;
constexpr uint16_t kChangeImmediately = 0x0020;
constexpr uint16_t kRelative = 0x0040;
constexpr uint16_t kHalt = 0x0100;
constexpr uint16_t kEnableIp = 0x0010;

enum Mode : int8_t {
    ProfilePosition = 1,
    ProfileVelocity = 3,
    ProfileTorque = 4,
    InterpolatedPosition = 7,
    CyclicPosition = 8,
    CyclicVelocity = 9,
    CyclicTorque = 10,
};

uint32_t nonzero(uint32_t v) {
    return v == 0 ? abort_code::ValueRange : 0u;
}
int32_t as_i32(uint32_t raw) {
    return static_cast<int32_t>(raw);
}
uint32_t raw(int32_t v) {
    return static_cast<uint32_t>(v);
}
}  // namespace

Cia402::Cia402(DriveCore& core) : core_(core) {}

bool Cia402::mode_supported(int8_t mode) const {
    switch (mode) {
        case ProfilePosition:
        case ProfileVelocity:
        case ProfileTorque:
        case InterpolatedPosition:
        case CyclicPosition:
        case CyclicVelocity:
        case CyclicTorque:
            return true;
        default:
            return false;
    }
}

void Cia402::add_objects(ObjectDictionary& od) {
    const auto rw = Access::ReadWrite;
    const auto tx = Mappable::Transmit;
    const auto rx = Mappable::Receive;
    auto add_reader = [&od](uint16_t index, uint8_t size, Mappable m,
                            std::function<uint32_t()> read) {
        ObjectEntry e;
        e.index = index;
        e.size = size;
        e.access = Access::ReadOnly;
        e.mappable = m;
        e.read = std::move(read);
        od.add(std::move(e));
    };
    add_reader(0x1001, 1, Mappable::No,
               [this] { return state_ == PowerState::Fault ? 0x01u : 0x00u; });
    add_reader(0x603F, 2, tx, [this] { return uint32_t{error_code_}; });
    ObjectEntry controlword;
    controlword.index = 0x6040;
    controlword.size = 2;
    controlword.access = rw;
    controlword.mappable = rx;
    controlword.read = [this] { return uint32_t{controlword_}; };
    controlword.write = [this](uint32_t v) {
        controlword_ = static_cast<uint16_t>(v);
        controlword_written_ = true;
        return 0u;
    };
    od.add(std::move(controlword));
    add_reader(0x6041, 2, tx, [this] { return uint32_t{statusword()}; });
    od.add_variable(0x605A, 0, 2, rw, Mappable::No, quick_stop_option_, [](uint32_t v) {
        return signed_value(v, 2) < 0 || signed_value(v, 2) > 8 ? abort_code::ValueRange : 0u;
    });
    ObjectEntry modes;
    modes.index = 0x6060;
    modes.size = 1;
    modes.access = rw;
    modes.mappable = rx;
    modes.read = [this] { return mask_to_size(static_cast<uint32_t>(mode_), 1); };
    modes.write = [this](uint32_t v) {
        const int8_t wanted = static_cast<int8_t>(signed_value(v, 1));
        if (!mode_supported(wanted)) return abort_code::ValueRange;
        if (wanted != mode_) {
            mode_ = wanted;
            on_mode_changed();
        }
        return 0u;
    };
    od.add(std::move(modes));
    add_reader(0x6061, 1, tx, [this] { return mask_to_size(static_cast<uint32_t>(mode_), 1); });
    add_reader(0x6062, 4, tx,
               [this] { return raw(static_cast<int32_t>(std::llround(generator_.position()))); });
    add_reader(0x6064, 4, tx,
               [this] { return raw(static_cast<int32_t>(std::llround(core_.axis.position()))); });
    od.add_variable(0x6065, 0, 4, rw, Mappable::No, following_window_, [this](uint32_t v) {
        core_.axis.set_following_window(v);
        return 0u;
    });
    od.add_variable(0x6067, 0, 4, rw, Mappable::No, position_window_);
    add_reader(0x606B, 4, tx,
               [this] { return raw(static_cast<int32_t>(std::llround(generator_.velocity()))); });
    add_reader(0x606C, 4, tx,
               [this] { return raw(static_cast<int32_t>(std::llround(core_.axis.velocity()))); });
    od.add_variable(0x606D, 0, 2, rw, Mappable::No, velocity_window_);
    od.add_variable(0x6071, 0, 2, rw, rx, target_torque_);
    od.add_variable(0x6072, 0, 2, rw, Mappable::No, max_torque_);
    od.add_constant(0x6075, 0, 4, static_cast<uint32_t>(core_.axis.parameters().rated_current_ma));
    od.add_constant(0x6076, 0, 4, static_cast<uint32_t>(core_.axis.parameters().rated_torque_mnm));
    add_reader(0x6077, 2, tx,
               [this] { return mask_to_size(raw(per_mille_of_rated_current()), 2); });
    add_reader(0x6078, 2, tx,
               [this] { return mask_to_size(raw(per_mille_of_rated_current()), 2); });
    od.add_variable(0x607A, 0, 4, rw, rx, target_position_);
    od.add_variable(0x607F, 0, 4, rw, Mappable::No, max_profile_velocity_);
    od.add_variable(0x6081, 0, 4, rw, rx, profile_velocity_);
    od.add_variable(0x6083, 0, 4, rw, rx, profile_acceleration_, nonzero);
    od.add_variable(0x6084, 0, 4, rw, rx, profile_deceleration_, nonzero);
    od.add_variable(0x6085, 0, 4, rw, Mappable::No, quick_stop_deceleration_, nonzero);
    od.add_constant(0x60C1, 0, 1, 2);
    od.add_variable(0x60C1, 1, 2, rw, rx, ip_low_);
    od.add_variable(0x60C1, 2, 2, rw, rx, ip_high_);
    add_reader(0x60F4, 4, tx, [this] {
        return raw(static_cast<int32_t>(std::llround(core_.axis.following_error())));
    });
    od.add_variable(0x60FF, 0, 4, rw, rx, target_velocity_);
    od.add_constant(0x6502, 0, 4, 0x000003CD);  // pp, pv, tq, ip, csp, csv, cst
}

void Cia402::reset_application() {
    core_.axis.set_power(false);
    const uint16_t keep_error = 0;
    controlword_ = applied_controlword_ = 0;
    controlword_written_ = false;
    mode_ = ProfilePosition;
    error_code_ = keep_error;
    target_position_ = target_velocity_ = target_torque_ = 0;
    profile_velocity_ = 10000;
    profile_acceleration_ = profile_deceleration_ = 100000;
    quick_stop_deceleration_ = 1000000;
    quick_stop_option_ = 2;
    max_profile_velocity_ = 200000;
    max_torque_ = 3000;
    position_window_ = 10;
    velocity_window_ = 20;
    following_window_ = 20000;
    core_.axis.set_following_window(following_window_);
    ip_low_ = ip_high_ = 0;
    if (core_.axis.fault() != Fault::None) {
        state_ = PowerState::Fault;
        error_code_ = canopen_error_code(core_.axis.fault());
    } else {
        state_ = PowerState::SwitchOnDisabled;
    }
    on_mode_changed();
}

void Cia402::on_mode_changed() {
    generator_.reset(core_.axis.position(), core_.axis.velocity());
    active_target_ = std::round(core_.axis.position());
    buffered_target_.reset();
    moving_ = false;
    setpoint_acknowledged_ = false;
}

void Cia402::start_operation() {
    core_.commander = Commander::Canopen;
    if (!core_.axis.set_power(true)) {
        on_fault();
        return;
    }
    state_ = PowerState::OperationEnabled;
    generator_.reset(core_.axis.position());
    active_target_ = std::round(core_.axis.position());
    buffered_target_.reset();
    moving_ = false;
    setpoint_acknowledged_ = false;
}

void Cia402::enter(PowerState next) {
    if (next == state_) return;
    if (next == PowerState::OperationEnabled) {
        if (state_ == PowerState::QuickStopActive) {
            state_ = next;  // the drive already holds the axis under power
            return;
        }
        start_operation();
        return;
    }
    if (next == PowerState::QuickStopActive && quick_stop_option() == 0)
        next = PowerState::SwitchOnDisabled;  // option 0: the drive function is switched off
    if (next != PowerState::QuickStopActive) core_.axis.set_power(false);
    state_ = next;
}

void Cia402::apply_controlword() {
    if (!controlword_written_) return;
    controlword_written_ = false;
    const uint16_t cw = controlword_;
    const uint16_t previous = applied_controlword_;
    applied_controlword_ = cw;
    core_.commander = Commander::Canopen;

    if ((cw & kFaultReset) && !(previous & kFaultReset)) {
        if (state_ == PowerState::Fault) {
            core_.axis.clear_fault();
            error_code_ = 0;
            state_ = PowerState::SwitchOnDisabled;
        }
        return;
    }
    if (state_ == PowerState::Fault || state_ == PowerState::FaultReactionActive ||
        (cw & kFaultReset))
        return;

    const bool switch_on = cw & 0x01, enable_voltage = cw & 0x02, no_quick_stop = cw & 0x04,
               enable = cw & 0x08;
    const PowerState s = state_;
    const bool powered_states = s == PowerState::ReadyToSwitchOn || s == PowerState::SwitchedOn ||
                                s == PowerState::OperationEnabled ||
                                s == PowerState::QuickStopActive;
    if (!enable_voltage) {
        if (powered_states) enter(PowerState::SwitchOnDisabled);
    } else if (!no_quick_stop) {
        if (s == PowerState::OperationEnabled)
            enter(PowerState::QuickStopActive);
        else if (s == PowerState::ReadyToSwitchOn || s == PowerState::SwitchedOn)
            enter(PowerState::SwitchOnDisabled);
    } else if (!switch_on) {
        if (s == PowerState::SwitchOnDisabled || s == PowerState::SwitchedOn ||
            s == PowerState::OperationEnabled)
            enter(PowerState::ReadyToSwitchOn);
    } else if (!enable) {
        if (s == PowerState::ReadyToSwitchOn || s == PowerState::OperationEnabled)
            enter(PowerState::SwitchedOn);
    } else {
        // Back from QUICK STOP ACTIVE (transition 16) only where the option keeps the drive there.
        const bool may_resume = s == PowerState::QuickStopActive && quick_stop_option() >= 5;
        if (s == PowerState::ReadyToSwitchOn || s == PowerState::SwitchedOn || may_resume)
            enter(PowerState::OperationEnabled);
    }

    if (state_ != PowerState::OperationEnabled || mode_ != ProfilePosition) return;
    const bool rising = (cw & kNewSetpoint) && !(previous & kNewSetpoint);
    const bool falling = !(cw & kNewSetpoint) && (previous & kNewSetpoint);
    if (rising) accept_new_setpoint(cw & kRelative, cw & kChangeImmediately);
    if (falling) setpoint_acknowledged_ = buffered_target_.has_value();
}

// A relative target counts from the preceding target.
void Cia402::accept_new_setpoint(bool relative, bool immediately) {
    const double target = as_i32(target_position_);
    const double base = buffered_target_ ? *buffered_target_ : active_target_;
    const double next = relative ? base + target : target;
    if (!moving_ || immediately) {
        active_target_ = next;
        buffered_target_.reset();
        moving_ = true;
    } else {
        buffered_target_ = next;
    }
    setpoint_acknowledged_ = true;
}

void Cia402::on_fault() {
    if (core_.axis.fault() == Fault::None) return;
    state_ = PowerState::Fault;
    error_code_ = canopen_error_code(core_.axis.fault());
    moving_ = false;
    buffered_target_.reset();
    setpoint_acknowledged_ = false;
}

void Cia402::follow_custom_power(bool on) {
    error_code_ = 0;
    state_ = on ? PowerState::OperationEnabled : PowerState::SwitchOnDisabled;
    on_mode_changed();
}

ProfileLimits Cia402::profile_limits() const {
    ProfileLimits l;
    l.speed = std::min(profile_velocity_, max_profile_velocity_);
    l.acceleration = profile_acceleration_;
    l.deceleration = profile_deceleration_;
    return l;
}

Setpoint Cia402::step(double dt) {
    if (state_ == PowerState::QuickStopActive) return quick_stop_step(dt);
    if (state_ != PowerState::OperationEnabled) {
        generator_.reset(core_.axis.position(), core_.axis.velocity());
        return Setpoint::none();
    }
    const bool halt = controlword_ & kHalt;
    switch (mode_) {
        case ProfilePosition:
            return profile_position_step(dt);
        case ProfileVelocity:
            return profile_velocity_step(halt ? 0 : as_i32(target_velocity_), dt);
        case CyclicVelocity:
            return profile_velocity_step(as_i32(target_velocity_), dt);
        case ProfileTorque:
        case CyclicTorque:
            return torque_step();
        case CyclicPosition:
            generator_.reset(as_i32(target_position_));
            return Setpoint::at_position(as_i32(target_position_), 0);
        case InterpolatedPosition:
            return interpolated_step(dt);
        default:
            return Setpoint::none();
    }
}

// The quick stop option code 605Ah decides how the drive stops and where it
// ends: options 1-4 in SWITCH ON DISABLED once standing, 5-8 stay in QUICK
// STOP ACTIVE holding the axis (option 0 switches off at once, see enter()).
// 1/5 brake with the profile deceleration, 2/6 with the quick stop
// deceleration, 3/7 and 4/8 at the current limit.
Setpoint Cia402::quick_stop_step(double dt) {
    const int option = quick_stop_option();
    bool stopped = false;
    Setpoint setpoint;
    if (option == 3 || option == 4 || option == 7 || option == 8) {
        stopped = core_.axis.velocity() == 0;
        generator_.reset(core_.axis.position(), core_.axis.velocity());
        setpoint =
            stopped ? Setpoint::at_position(generator_.position(), 0) : Setpoint::at_velocity(0);
    } else {
        ProfileLimits l = profile_limits();
        if (option != 1 && option != 5) l.deceleration = quick_stop_deceleration_;
        stopped = generator_.step_velocity(0, l, dt);
        setpoint = Setpoint::at_position(generator_.position(), generator_.velocity());
    }
    if (stopped && option <= 4) {
        enter(PowerState::SwitchOnDisabled);
        return Setpoint::none();
    }
    return setpoint;
}

int Cia402::quick_stop_option() const {
    return signed_value(quick_stop_option_, 2);
}

Setpoint Cia402::profile_position_step(double dt) {
    const ProfileLimits l = profile_limits();
    if (controlword_ & kHalt) {
        generator_.step_velocity(0, l, dt);
    } else if (moving_ && l.usable() && generator_.step_to(active_target_, l, dt)) {
        moving_ = false;
        if (buffered_target_) {
            active_target_ = *buffered_target_;
            buffered_target_.reset();
            moving_ = true;
            setpoint_acknowledged_ = (controlword_ & kNewSetpoint) != 0;
        }
    }
    return Setpoint::at_position(generator_.position(), generator_.velocity());
}

Setpoint Cia402::profile_velocity_step(double target, double dt) {
    ProfileLimits l = profile_limits();
    l.speed = max_profile_velocity_;
    target = std::clamp<double>(target, -static_cast<double>(max_profile_velocity_),
                                max_profile_velocity_);
    generator_.step_velocity(target, l, dt);
    return Setpoint::at_velocity(generator_.velocity());
}

Setpoint Cia402::torque_step() {
    double per_mille = signed_value(target_torque_, 2);
    if (mode_ == ProfileTorque && (controlword_ & kHalt)) per_mille = 0;
    const double limit = max_torque_;
    torque_limited_ = std::abs(per_mille) > limit;
    per_mille = std::clamp(per_mille, -limit, limit);
    generator_.reset(core_.axis.position(), core_.axis.velocity());
    return Setpoint::at_current(per_mille * core_.axis.parameters().rated_current_ma / 1000.0);
}

Setpoint Cia402::interpolated_step(double dt) {
    if (controlword_ & kEnableIp) {
        const double target = static_cast<int32_t>((ip_high_ << 16) | (ip_low_ & 0xFFFF));
        active_target_ = target;
        const ProfileLimits l = profile_limits();
        moving_ = l.usable() && !generator_.step_to(target, l, dt);
    }
    return Setpoint::at_position(generator_.position(), generator_.velocity());
}

int16_t Cia402::per_mille_of_rated_current() const {
    const double pm = core_.axis.current_ma() * 1000.0 / core_.axis.parameters().rated_current_ma;
    return static_cast<int16_t>(std::clamp<long long>(std::llround(pm), -32768, 32767));
}

uint16_t Cia402::mode_specific_bits() const {
    const double position = core_.axis.position();
    const double velocity = core_.axis.velocity();
    const bool following_error = std::abs(core_.axis.following_error()) > following_window_;
    uint16_t bits = 0;
    switch (mode_) {
        case ProfilePosition:
            if (controlword_ & kHalt
                    ? velocity == 0
                    : (!moving_ && std::abs(position - active_target_) <= position_window_))
                bits |= 1u << 10;
            if (setpoint_acknowledged_) bits |= 1u << 12;
            if (following_error) bits |= 1u << 13;
            break;
        case ProfileVelocity: {
            const double target = (controlword_ & kHalt) ? 0 : as_i32(target_velocity_);
            if (std::abs(velocity - target) <= velocity_window_) bits |= 1u << 10;
            if (std::abs(velocity) <= velocity_window_) bits |= 1u << 12;  // speed is zero
            break;
        }
        case ProfileTorque:
        case CyclicTorque:
            if (!torque_limited_) bits |= 1u << 10;
            if (mode_ == CyclicTorque) bits |= 1u << 12;  // target torque followed
            break;
        case CyclicPosition:
            bits |= 1u << 12;  // target position followed
            if (following_error) bits |= 1u << 13;
            break;
        case CyclicVelocity:
            bits |= 1u << 12;
            break;  // target velocity followed
        case InterpolatedPosition:
            if (!moving_ && std::abs(position - active_target_) <= position_window_)
                bits |= 1u << 10;
            if (controlword_ & kEnableIp) bits |= 1u << 12;  // ip mode active
            break;
        default:
            break;
    }
    if (torque_limited_ && (mode_ == ProfileTorque || mode_ == CyclicTorque)) bits |= 1u << 11;
    return bits;
}

uint16_t Cia402::statusword() const {
    uint16_t word = 0;
    switch (state_) {
        case PowerState::NotReadyToSwitchOn:
            word = 0x0000;
            break;
        case PowerState::SwitchOnDisabled:
            word = 0x0040;
            break;
        case PowerState::ReadyToSwitchOn:
            word = 0x0031;
            break;
        case PowerState::SwitchedOn:
            word = 0x0033;
            break;
        case PowerState::OperationEnabled:
            word = 0x0037 | mode_specific_bits();
            break;
        case PowerState::QuickStopActive:
            word = 0x0017 | (core_.axis.velocity() == 0 ? 0x0400 : 0);
            break;
        case PowerState::FaultReactionActive:
            word = 0x001F;
            break;
        case PowerState::Fault:
            word = 0x0018;
            break;
    }
    return static_cast<uint16_t>(word | 0x0200);  // bit 9: remote, the controlword is obeyed
}

}  // namespace sim
