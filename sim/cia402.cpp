/*
 * Runs the CiA 402 drive profile on top of the drive core: it registers the profile objects in the
 * object dictionary, runs the power state machine from controlword writes, and turns the active
 * mode of operation into one setpoint per step. A controlword write only records the value;
 * apply_controlword() later compares it with the last applied word to find edges (fault reset, new
 * setpoint, homing start) and calls enter(), which switches axis power. step() then dispatches on
 * state_ and mode_ to the per-mode functions, which share generator_, active_target_,
 * buffered_target_ and moving_; on_mode_changed() and start_operation() realign that shared state
 * with the axis. statusword() reports the state plus mode-specific bits read from the same fields,
 * and set_error() passes error changes to on_error only while CANopen commands the drive.
 */
#include "sim/cia402.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
// Controlword bits. kNewSetpoint, kEnableIp and kHomingStart are all bit 4, whose meaning depends
// on the mode of operation.
constexpr uint16_t kFaultReset = 0x0080;
constexpr uint16_t kNewSetpoint = 0x0010;
constexpr uint16_t kChangeImmediately = 0x0020;
constexpr uint16_t kRelative = 0x0040;
constexpr uint16_t kHalt = 0x0100;
constexpr uint16_t kEnableIp = 0x0010;
constexpr uint16_t kHomingStart = 0x0010;

// Values of 6060h; mode_supported() accepts exactly these eight and aborts any other write.
enum Mode : int8_t {
    ProfilePosition = 1,
    ProfileVelocity = 3,
    ProfileTorque = 4,
    HomingMode = 6,
    InterpolatedPosition = 7,
    CyclicPosition = 8,
    CyclicVelocity = 9,
    CyclicTorque = 10,
};

// Check for objects where zero is refused: 0 gives ValueRange, any other value returns 0 and is
// accepted.
uint32_t nonzero(uint32_t v) {
    return v == 0 ? abort_code::ValueRange : 0u;
}
// Reinterprets a raw object value as two's complement, e.g. 0xFFFFFFFF gives -1; raw() is the
// inverse for readers.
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
        case HomingMode:
        case InterpolatedPosition:
        case CyclicPosition:
        case CyclicVelocity:
        case CyclicTorque:
            return true;
        default:
            return false;
    }
}

// Every read and write lambda captures this, so the dictionary calls straight back into this
// object and its fields.
void Cia402::add_objects(ObjectDictionary& od) {
    using T = DataType;
    const auto rw = Access::ReadWrite;
    const auto tx = Mappable::Transmit;
    const auto rx = Mappable::Receive;
    const auto no = Mappable::No;
    const auto either = Mappable::Both;  // profile parameters: set by RPDO or read back by TPDO
    od.add_reader(0x603F, 0, T::Unsigned16, "Error code", tx,
                  [this] { return uint32_t{error_code_}; });
    ObjectEntry controlword;
    controlword.index = 0x6040;
    controlword.type = T::Unsigned16;
    controlword.name = "Controlword";
    controlword.access = rw;
    controlword.mappable = rx;
    controlword.read = [this] { return uint32_t{controlword_}; };
    // A write only stores the word and raises a flag; the transitions run in apply_controlword().
    // Two writes before that call leave only the last value, so an edge between them is not seen.
    controlword.write = [this](uint32_t v) {
        controlword_ = static_cast<uint16_t>(v);
        controlword_written_ = true;
        return 0u;
    };
    od.add(std::move(controlword));
    od.add_reader(0x6041, 0, T::Unsigned16, "Statusword", tx,
                  [this] { return uint32_t{statusword()}; });
    od.add_variable(
        0x605A, 0, T::Integer16, "Quick stop option code", rw, no, p_.quick_stop_option,
        [](uint32_t v) {
            // signed_value(v, 2) reads the low 16 bits as signed; only options 0 to 8 are
            // accepted, matching the cases quick_stop_step() and enter() handle.
            return signed_value(v, 2) < 0 || signed_value(v, 2) > 8 ? abort_code::ValueRange : 0u;
        });
    od.add_variable(0x605E, 0, T::Integer16, "Fault reaction option code", rw, no,
                    p_.fault_reaction_option,
                    [](uint32_t v) { return v == 0 ? 0u : abort_code::ValueRange; });
    od.add_variable(
        0x6007, 0, T::Integer16, "Abort connection option code", rw, no, p_.abort_connection_option,
        [](uint32_t v) {
            // Accepts 0 to 3, the options on_connection_lost() knows; 0 makes it do nothing.
            return signed_value(v, 2) < 0 || signed_value(v, 2) > 3 ? abort_code::ValueRange : 0u;
        });
    ObjectEntry modes;
    modes.index = 0x6060;
    modes.type = T::Integer8;
    modes.name = "Modes of operation";
    modes.access = rw;
    modes.mappable = rx;
    modes.read = [this] { return mask_to_size(static_cast<uint32_t>(mode_), 1); };
    // An unsupported mode aborts and leaves mode_ as it was. Writing the mode already active does
    // nothing, so a move in progress goes on; only a real change calls on_mode_changed(), which
    // drops targets and realigns the generator.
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
    od.add_reader(0x6061, 0, T::Integer8, "Modes of operation display", tx,
                  [this] { return mask_to_size(static_cast<uint32_t>(mode_), 1); });
    od.add_reader(0x6062, 0, T::Integer32, "Position demand value", tx, [this] {
        // Demand and actual values are doubles rounded to the nearest integer, halves away from
        // zero: 10.5 reads as 11, -10.5 as -11.
        return raw(static_cast<int32_t>(std::llround(generator_.position())));
    });
    od.add_reader(0x6064, 0, T::Integer32, "Position actual value", tx, [this] {
        return raw(static_cast<int32_t>(std::llround(core_.axis.position())));
    });
    od.add_variable(0x6065, 0, T::Unsigned32, "Following error window", rw, no, p_.following_window,
                    [this](uint32_t v) {
                        // The window is stored in p_ and also handed to the axis.
                        core_.axis.set_following_window(v);
                        return 0u;
                    });
    od.add_variable(0x6067, 0, T::Unsigned32, "Position window", rw, no, p_.position_window);
    od.add_reader(0x606B, 0, T::Integer32, "Velocity demand value", tx, [this] {
        return raw(static_cast<int32_t>(std::llround(generator_.velocity())));
    });
    od.add_reader(0x606C, 0, T::Integer32, "Velocity actual value", tx, [this] {
        return raw(static_cast<int32_t>(std::llround(core_.axis.velocity())));
    });
    od.add_variable(0x606D, 0, T::Unsigned16, "Velocity window", rw, no, p_.velocity_window);
    od.add_variable(0x6071, 0, T::Integer16, "Target torque", rw, rx, target_torque_);
    od.add_variable(0x6072, 0, T::Unsigned16, "Max torque", rw, no, p_.max_torque);
    od.add_constant(0x6075, 0, T::Unsigned32, "Motor rated current",
                    static_cast<uint32_t>(core_.axis.parameters().rated_current_ma));
    od.add_constant(0x6076, 0, T::Unsigned32, "Motor rated torque",
                    static_cast<uint32_t>(core_.axis.parameters().rated_torque_mnm));
    od.add_reader(0x6077, 0, T::Integer16, "Torque actual value", tx,
                  [this] { return mask_to_size(raw(per_mille_of_rated_current()), 2); });
    od.add_reader(0x6078, 0, T::Integer16, "Current actual value", tx,
                  [this] { return mask_to_size(raw(per_mille_of_rated_current()), 2); });
    od.add_variable(0x607A, 0, T::Integer32, "Target position", rw, rx, target_position_);
    od.add_variable(0x607C, 0, T::Integer32, "Home offset", rw, no, p_.home_offset);
    od.add_variable(0x607F, 0, T::Unsigned32, "Max profile velocity", rw, no,
                    p_.max_profile_velocity);
    od.add_variable(0x6081, 0, T::Unsigned32, "Profile velocity", rw, either, p_.profile_velocity);
    od.add_variable(0x6083, 0, T::Unsigned32, "Profile acceleration", rw, either,
                    p_.profile_acceleration, nonzero);
    od.add_variable(0x6084, 0, T::Unsigned32, "Profile deceleration", rw, either,
                    p_.profile_deceleration, nonzero);
    od.add_variable(0x6085, 0, T::Unsigned32, "Quick stop deceleration", rw, no,
                    p_.quick_stop_deceleration, nonzero);
    od.add_variable(
        0x6098, 0, T::Integer8, "Homing method", rw, no, p_.homing_method, [](uint32_t v) {
            const int method = signed_value(v, 1);
            // Only methods 19, 35 and 37 pass; start_homing() treats 35 and 37 as homing on the
            // spot and 19 as a search for the switch.
            return method == 19 || method == 35 || method == 37 ? 0u : abort_code::ValueRange;
        });
    od.add_heading(0x6099, "Homing speeds", ObjectKind::Array);
    od.add_constant(0x6099, 0, T::Unsigned8, "Highest sub-index supported", 2);
    od.add_variable(0x6099, 1, T::Unsigned32, "Speed during search for switch", rw, no,
                    p_.homing_speed_switch, nonzero);
    od.add_variable(0x6099, 2, T::Unsigned32, "Speed during search for zero", rw, no,
                    p_.homing_speed_zero, nonzero);
    od.add_variable(0x609A, 0, T::Unsigned32, "Homing acceleration", rw, no, p_.homing_acceleration,
                    nonzero);
    add_interpolation_objects(od);
    od.add_reader(0x60F4, 0, T::Integer32, "Following error actual value", tx, [this] {
        return raw(static_cast<int32_t>(std::llround(core_.axis.following_error())));
    });
    od.add_variable(0x60FF, 0, T::Integer32, "Target velocity", rw, rx, target_velocity_);
    od.add_constant(0x6502, 0, T::Unsigned32, "Supported drive modes",
                    0x000003ED);  // pp, pv, tq, hm, ip, csp, csv, cst
}

// The interpolation set-point has two views of ip_setpoint_: sub 1 is the whole 32 bits, sub 2
// only the high word.
void Cia402::add_interpolation_objects(ObjectDictionary& od) {
    od.add_heading(0x60C1, "Interpolation data record", ObjectKind::Record);
    od.add_constant(0x60C1, 0, DataType::Unsigned8, "Highest sub-index supported", 2);
    ObjectEntry setpoint;
    setpoint.index = 0x60C1;
    setpoint.sub = 1;
    setpoint.type = DataType::Integer32;
    setpoint.name = "1st set-point";
    setpoint.access = Access::ReadWrite;
    setpoint.mappable = Mappable::Receive;
    setpoint.low_word_mappable = true;
    setpoint.read = [this] { return ip_setpoint_; };
    setpoint.write = [this](uint32_t v) {
        ip_setpoint_ = v;
        return 0u;
    };
    od.add(std::move(setpoint));
    ObjectEntry high;
    high.index = 0x60C1;
    high.sub = 2;
    high.type = DataType::Unsigned16;
    high.name = "1st set-point, high word";
    high.access = Access::ReadWrite;
    high.mappable = Mappable::Receive;
    high.read = [this] { return ip_setpoint_ >> 16; };
    high.write = [this](uint32_t v) {
        // Keeps the low word and replaces the high one: 0x00011234 with 0x0002 written becomes
        // 0x00021234; bits of v above 16 fall off the shift.
        ip_setpoint_ = (ip_setpoint_ & 0xFFFFu) | (v << 16);
        return 0u;
    };
    od.add(std::move(high));
}

// Power goes off before anything else. Stored parameters win over defaults, and the following
// window is pushed to the axis again. A fault still latched in the axis puts the machine straight
// into FAULT, with error_code_ set directly so on_error is not called. on_mode_changed() then
// realigns the generator with the axis.
void Cia402::reset_application() {
    core_.axis.set_power(false);
    const uint16_t keep_error = 0;
    controlword_ = applied_controlword_ = 0;
    controlword_written_ = false;
    mode_ = ProfilePosition;
    error_code_ = keep_error;
    target_position_ = target_velocity_ = target_torque_ = 0;
    p_ = stored_ ? *stored_ : Parameters{};
    homing_ = Homing::Idle;
    core_.axis.set_following_window(p_.following_window);
    ip_setpoint_ = 0;
    if (core_.axis.fault() != Fault::None) {
        state_ = PowerState::Fault;
        error_code_ = canopen_error_code(core_.axis.fault());
    } else {
        state_ = PowerState::SwitchOnDisabled;
    }
    on_mode_changed();
}

// The generator starts from the actual position and velocity. Methods 35 and 37 take the present
// position as home at once; otherwise the phase depends on which side of home_switch_ the demand
// stands: at or past it the drive must first leave the switch.
void Cia402::start_homing() {
    generator_.reset(core_.axis.position(), core_.axis.velocity());
    const int method = signed_value(p_.homing_method, 1);
    if (method == 35 || method == 37) {
        set_home(core_.axis.position());
        homing_ = Homing::Attained;
        return;
    }
    homing_ = generator_.position() >= home_switch_ ? Homing::LeaveSwitch : Homing::SeekSwitch;
}

// The home found becomes the home offset: the position counter moves with it.
void Cia402::set_home(double here) {
    // Example: home offset 100 found at 40 gives shift 60, so the axis position 40 becomes 100;
    // the generator moves by the same shift so demand and actual stay apart by the same amount.
    const double shift = signed_value(p_.home_offset, 4) - here;
    core_.axis.set_position(core_.axis.position() + shift);
    generator_.reset(generator_.position() + shift, 0);
}

bool Cia402::homing_in_progress() const {
    return homing_ == Homing::SeekSwitch || homing_ == Homing::LeaveSwitch;
}

// Both speeds share one limit, the larger of the two, so neither is cut; homing acceleration
// serves for both ramps. The switch counts as on wherever the demand position is at or above
// home_switch_: SeekSwitch drives forward until it is reached, LeaveSwitch drives back at the
// zero-search speed until it goes off. Halt or a finished homing ramps to standstill.
Setpoint Cia402::homing_step(double dt) {
    ProfileLimits l;
    l.acceleration = l.deceleration = p_.homing_acceleration;
    l.speed = std::max(p_.homing_speed_switch, p_.homing_speed_zero);
    if ((controlword_ & kHalt) || !homing_in_progress()) {
        generator_.step_velocity(0, l, dt);
    } else if (homing_ == Homing::SeekSwitch) {
        if (generator_.position() >= home_switch_)
            homing_ = Homing::LeaveSwitch;
        else
            generator_.step_velocity(p_.homing_speed_switch, l, dt);
    } else if (generator_.position() < home_switch_) {
        set_home(generator_.position());  // the edge where the switch goes off
        homing_ = Homing::Attained;
    } else {
        generator_.step_velocity(-static_cast<double>(p_.homing_speed_zero), l, dt);
    }
    return Setpoint::at_position(generator_.position(), generator_.velocity());
}

// The active target becomes the rounded actual position, so the position-window check in
// mode_specific_bits() compares against where the axis stands rather than an old target.
void Cia402::on_mode_changed() {
    homing_ = Homing::Idle;
    generator_.reset(core_.axis.position(), core_.axis.velocity());
    active_target_ = std::round(core_.axis.position());
    buffered_target_.reset();
    moving_ = false;
    setpoint_acknowledged_ = false;
}

void Cia402::start_operation() {
    // The commander is set before powering, so a failed power-up reaches on_fault() and
    // set_error() reports it through on_error.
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

// Leaving QUICK STOP ACTIVE for OPERATION ENABLED keeps power and the generator as they are; every
// other way into OPERATION ENABLED goes through start_operation(). Any target other than QUICK
// STOP ACTIVE switches the power off, READY TO SWITCH ON and SWITCHED ON included.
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

// Only a write since the last call is handled. A rising fault reset leaves FAULT for SWITCH ON
// DISABLED and clears the error, and that word causes nothing else; while bit 7 stays set no other
// transition happens. The rest is decided by priority: voltage (bit 1), quick stop (bit 2, active
// low), switch on (bit 0), enable (bit 3). Example from SWITCH ON DISABLED: 0x0006 leads to READY
// TO SWITCH ON, 0x0007 to SWITCHED ON, 0x000F to OPERATION ENABLED.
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
            state_ = PowerState::SwitchOnDisabled;
            set_error(0, 0);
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

    // In homing mode a rising bit 4 starts homing and a falling one stops a search in progress as
    // Idle, not Failed.
    if (state_ == PowerState::OperationEnabled && mode_ == HomingMode) {
        if ((cw & kHomingStart) && !(previous & kHomingStart)) start_homing();
        if (!(cw & kHomingStart) && (previous & kHomingStart) && homing_in_progress())
            homing_ = Homing::Idle;  // interrupted
        return;
    }
    // In profile position a rising bit 4 takes the new target; on the falling edge bit 12 stays
    // set only while a target waits in the buffer.
    if (state_ != PowerState::OperationEnabled || mode_ != ProfilePosition) return;
    const bool rising = (cw & kNewSetpoint) && !(previous & kNewSetpoint);
    const bool falling = !(cw & kNewSetpoint) && (previous & kNewSetpoint);
    if (rising) accept_new_setpoint(cw & kRelative, cw & kChangeImmediately);
    if (falling) setpoint_acknowledged_ = buffered_target_.has_value();
}

// A relative target counts from the preceding target.
void Cia402::accept_new_setpoint(bool relative, bool immediately) {
    // Example: active target 1000, no buffer, relative 200 gives 1200; with 1500 buffered it gives
    // 1700. A standing axis or change immediately replaces the active target and drops the buffer;
    // otherwise the new target fills the single buffer slot, replacing any target already there.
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

// Errors are announced (EMCY) only while a CANopen master commands the drive:
// under the drive maker's protocol the drive reports them through that
// protocol's own error read and keeps its conversations free of extra frames.
void Cia402::set_error(uint16_t code, uint8_t fault) {
    // A repeated code is dropped, so one fault code raises on_error once. error_code_ follows even
    // when another commander drives the axis.
    if (code == error_code_) return;
    error_code_ = code;
    if (on_error && core_.commander == Commander::Canopen) on_error(code, fault);
}

// Transition 13: the fault reaction starts; step() ends it (transition 14).
void Cia402::on_fault() {
    // Nothing happens while the axis has no fault. A search in progress ends as Failed, which sets
    // statusword bit 13 in homing mode.
    if (core_.axis.fault() == Fault::None) return;
    state_ = PowerState::FaultReactionActive;
    if (homing_in_progress()) homing_ = Homing::Failed;
    set_error(canopen_error_code(core_.axis.fault()), static_cast<uint8_t>(core_.axis.fault()));
    moving_ = false;
    buffered_target_.reset();
    setpoint_acknowledged_ = false;
}

void Cia402::on_connection_lost() {
    if (core_.commander != Commander::Canopen) return;
    // Options: 1 as a fault, 2 disable voltage, 3 quick stop (through enter(), so quick stop
    // option 0 switches off instead), 0 or anything else no action. Option 1 writes error_code_
    // directly, so on_error is not called again.
    switch (signed_value(p_.abort_connection_option, 2)) {
        case 1:  // fault: power off, 603Fh names the lost heartbeat or guarding
            core_.axis.set_power(false);
            state_ = PowerState::FaultReactionActive;
            if (homing_in_progress()) homing_ = Homing::Failed;
            moving_ = false;
            buffered_target_.reset();
            setpoint_acknowledged_ = false;
            error_code_ = 0x8130;  // the communication's own EMCY already says it
            break;
        case 2:
            if (state_ != PowerState::Fault && state_ != PowerState::SwitchOnDisabled &&
                state_ != PowerState::NotReadyToSwitchOn)
                enter(PowerState::SwitchOnDisabled);
            break;
        case 3:
            if (state_ == PowerState::OperationEnabled) enter(PowerState::QuickStopActive);
            break;
        default:
            break;
    }
}

// Mirrors power switched under another commander: state_ is set directly, without enter(), so axis
// power is not touched here. The error is cleared, but on_error hears of it only while CANopen
// commands.
void Cia402::follow_custom_power(bool on) {
    set_error(0, 0);
    state_ = on ? PowerState::OperationEnabled : PowerState::SwitchOnDisabled;
    on_mode_changed();
}

ProfileLimits Cia402::profile_limits() const {
    ProfileLimits l;
    // The speed is the lower of 6081h and 607Fh: 5000 and 3000 give 3000.
    l.speed = std::min(p_.profile_velocity, p_.max_profile_velocity);
    l.acceleration = p_.profile_acceleration;
    l.deceleration = p_.profile_deceleration;
    return l;
}

// 605Eh = 0: the drive function is disabled (the power stage is off already)
// and the motor turns freely; that ends the reaction.
void Cia402::complete_fault_reaction() {
    // Only a running fault reaction is ended; any other state is left as it is.
    if (state_ != PowerState::FaultReactionActive) return;
    core_.axis.set_power(false);
    state_ = PowerState::Fault;
}

Setpoint Cia402::step(double dt) {
    // Outside OPERATION ENABLED and QUICK STOP ACTIVE the generator tracks the axis each step, so
    // a later enable starts the profile from where the axis actually is. Halt applies in profile
    // velocity but not in cyclic velocity; cyclic position passes the target straight through and
    // pins the generator to it.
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
        case HomingMode:
            return homing_step(dt);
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
    // Options 3, 4, 7 and 8 command zero velocity and count as stopped only when the actual
    // velocity is exactly 0, then hold the position. Other options ramp the generator to zero with
    // the profile deceleration (1 and 5) or the quick stop deceleration. Stopped with an option of
    // 4 or below ends in SWITCH ON DISABLED with power off; higher options keep holding.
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
        if (option != 1 && option != 5) l.deceleration = p_.quick_stop_deceleration;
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
    // 605Ah is stored raw; its low 16 bits are read as signed.
    return signed_value(p_.quick_stop_option, 2);
}

Setpoint Cia402::profile_position_step(double dt) {
    // Halt ramps to zero but leaves moving_ set, so clearing halt resumes the move to
    // active_target_. With unusable limits the target is not approached and moving_ stays set. On
    // arrival a buffered target starts at once, and bit 12 then follows whether bit 4 is still
    // held.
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
    // Here the ramp may reach 607Fh rather than the profile velocity, and the target is clamped to
    // plus or minus 607Fh: with 3000, a target of -5000 runs at -3000.
    ProfileLimits l = profile_limits();
    l.speed = p_.max_profile_velocity;
    target = std::clamp<double>(target, -static_cast<double>(p_.max_profile_velocity),
                                p_.max_profile_velocity);
    generator_.step_velocity(target, l, dt);
    return Setpoint::at_velocity(generator_.velocity());
}

Setpoint Cia402::torque_step() {
    // The target per mille is applied to rated current: 500 per mille with 2000 mA rated asks for
    // 1000 mA. It is clamped to plus or minus 6072h, and torque_limited_ records the clamp for
    // statusword bits 10 and 11. Halt zeroes the torque only in profile torque.
    double per_mille = signed_value(target_torque_, 2);
    if (mode_ == ProfileTorque && (controlword_ & kHalt)) per_mille = 0;
    const double limit = p_.max_torque;
    torque_limited_ = std::abs(per_mille) > limit;
    per_mille = std::clamp(per_mille, -limit, limit);
    generator_.reset(core_.axis.position(), core_.axis.velocity());
    return Setpoint::at_current(per_mille * core_.axis.parameters().rated_current_ma / 1000.0);
}

Setpoint Cia402::interpolated_step(double dt) {
    // Only while bit 4 enables interpolation does the generator move toward the set-point;
    // otherwise it keeps its last position and velocity.
    if (controlword_ & kEnableIp) {
        const double target = as_i32(ip_setpoint_);
        active_target_ = target;
        const ProfileLimits l = profile_limits();
        moving_ = l.usable() && !generator_.step_to(target, l, dt);
    }
    return Setpoint::at_position(generator_.position(), generator_.velocity());
}

int16_t Cia402::per_mille_of_rated_current() const {
    // Example: 1500 mA with 2000 mA rated gives 750. The result is clamped to the 16-bit range
    // before the cast so a large current cannot wrap.
    const double pm = core_.axis.current_ma() * 1000.0 / core_.axis.parameters().rated_current_ma;
    return static_cast<int16_t>(std::clamp<long long>(std::llround(pm), -32768, 32767));
}

// Bit 10 means target reached, 11 internal limit, 12 and 13 depend on the mode. In profile
// position with halt set, target reached means standing still; otherwise it needs no move pending
// and the axis within 6067h of the active target.
uint16_t Cia402::mode_specific_bits() const {
    const double position = core_.axis.position();
    const double velocity = core_.axis.velocity();
    const bool following_error = std::abs(core_.axis.following_error()) > p_.following_window;
    uint16_t bits = 0;
    switch (mode_) {
        case ProfilePosition:
            if (controlword_ & kHalt
                    ? velocity == 0
                    : (!moving_ && std::abs(position - active_target_) <= p_.position_window))
                bits |= 1u << 10;
            if (setpoint_acknowledged_) bits |= 1u << 12;
            if (following_error) bits |= 1u << 13;
            break;
        case ProfileVelocity: {
            const double target = (controlword_ & kHalt) ? 0 : as_i32(target_velocity_);
            if (std::abs(velocity - target) <= p_.velocity_window) bits |= 1u << 10;
            if (std::abs(velocity) <= p_.velocity_window) bits |= 1u << 12;  // speed is zero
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
        case HomingMode:
            if (!homing_in_progress() && velocity == 0) bits |= 1u << 10;
            if (homing_ == Homing::Attained) bits |= 1u << 12;
            if (homing_ == Homing::Failed) bits |= 1u << 13;
            break;
        case InterpolatedPosition:
            if (!moving_ && std::abs(position - active_target_) <= p_.position_window)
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
    // The low bits encode the power state; mode-specific bits are added only in OPERATION ENABLED,
    // and in QUICK STOP ACTIVE bit 10 is set once the axis stands.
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
