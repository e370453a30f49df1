// The CiA 402 drive profile of the simulated drive: the power state machine
// (controlword 6040h, statusword 6041h) and the operating modes 1 profile
// position, 3 profile velocity, 4 profile torque, 6 homing, 7 interpolated
// position, 8/9/10 cyclic synchronous position, velocity and torque.
//
// Homing methods: 35 and 37 take the present position as home; 19 searches
// a home switch on the positive side (active at and above a position the
// tests set, 20000 cnt by default): forward at the switch search speed while
// it is off, then back at the zero search speed to the edge where it goes
// off. The home found becomes position +607Ch (home offset): home position =
// zero position + home offset, so after homing 6064h reads 607Ch there.
//
// Torques (6071h, 6077h, 6072h) are per thousand of the rated torque and
// currents (6078h) per thousand of the rated current (6075h, mA), as the
// profile defines them. When the master's heartbeat or guarding is lost the
// drive acts as the abort connection option code 6007h says: 0 nothing,
// 1 fault, 2 disable voltage, 3 quick stop (the default: a drive whose master
// is gone must not go on moving).
//
// A fault passes through FAULT REACTION ACTIVE (statusword xx1Fh) to FAULT:
// the power stage trips on every fault, so the one reaction is 605Eh = 0
// (drive function disabled, motor free to rotate), done in the drive's next
// 1 ms step.
//
// Interpolation data record 60C1h: sub-index 01h is the set-point
// (INTEGER32), as CiA 402 has it. An RPDO may also map it as 16 bits, its low
// word, with sub-index 02h (UNSIGNED16) as its high word: the commissioning
// program's interpolated-position set-up carries the set-point that way.
#ifndef TARVOLO_SIM_CIA402_H
#define TARVOLO_SIM_CIA402_H

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/drive_core.h"
#include "sim/motion_profile.h"
#include "sim/object_dictionary.h"

namespace sim {

enum class PowerState {
    NotReadyToSwitchOn,
    SwitchOnDisabled,
    ReadyToSwitchOn,
    SwitchedOn,
    OperationEnabled,
    QuickStopActive,
    FaultReactionActive,
    Fault,
};

class Cia402 {
public:
    explicit Cia402(DriveCore& core);

    void add_objects(ObjectDictionary& dictionary);
    // Back to the power-on values (NMT reset node).
    void reset_application();

    // Makes a written controlword take effect; called once the objects of the
    // same SDO or PDO are all written, so that a set-point travels with it.
    void apply_controlword();

    // The set-point for the next step while CANopen commands the axis.
    Setpoint step(double dt);
    // The axis tripped: the state machine goes to FAULT REACTION ACTIVE, and
    // from there to FAULT at the next step of the drive, whoever commands it.
    void on_fault();
    void complete_fault_reaction();
    // The master's heartbeat or guarding was lost: act as 6007h says.
    void on_connection_lost();
    // Told of every error set (code != 0) or cleared (0), with the drive maker's fault number.
    std::function<void(uint16_t code, uint8_t fault)> on_error;
    // Parameters: store them (kept over reset node) or forget what was stored.
    void store_parameters() { stored_ = p_; }
    void restore_defaults() { stored_.reset(); }
    // The simulated home switch is active at and above this position.
    void set_home_switch(double position) { home_switch_ = position; }
    // The drive maker's protocol switched the power stage.
    void follow_custom_power(bool on);

    PowerState state() const { return state_; }
    uint16_t statusword() const;
    int8_t mode() const { return mode_; }
    uint16_t error_code() const { return error_code_; }

private:
    void enter(PowerState next);
    void leave_operation();
    void start_operation();
    void on_mode_changed();
    void accept_new_setpoint(bool relative, bool immediately);
    ProfileLimits profile_limits() const;
    Setpoint quick_stop_step(double dt);
    int quick_stop_option() const;
    Setpoint profile_position_step(double dt);
    Setpoint profile_velocity_step(double target, double dt);
    Setpoint torque_step();
    Setpoint interpolated_step(double dt);
    Setpoint homing_step(double dt);
    void start_homing();
    bool homing_in_progress() const;
    void set_error(uint16_t code, uint8_t fault);
    void add_interpolation_objects(ObjectDictionary& dictionary);
    void set_home(double position_of_home);
    int16_t per_mille_of_rated_current() const;
    bool mode_supported(int8_t mode) const;
    uint16_t mode_specific_bits() const;

    DriveCore& core_;
    TrapezoidGenerator generator_;
    PowerState state_ = PowerState::SwitchOnDisabled;
    uint16_t controlword_ = 0;
    uint16_t applied_controlword_ = 0;
    bool controlword_written_ = false;
    int8_t mode_ = 1;
    uint16_t error_code_ = 0;
    // Parameters that storing (1010h) keeps over a reset node.
    struct Parameters {
        uint32_t profile_velocity = 10000;
        uint32_t profile_acceleration = 100000;
        uint32_t profile_deceleration = 100000;
        uint32_t quick_stop_deceleration = 1000000;
        uint32_t quick_stop_option = 2;
        uint32_t fault_reaction_option = 0;
        uint32_t abort_connection_option = 3;
        uint32_t max_profile_velocity = 200000;
        uint32_t max_torque = 3000;
        uint32_t position_window = 10;
        uint32_t velocity_window = 20;
        uint32_t following_window = 20000;
        uint32_t home_offset = 0;
        uint32_t homing_method = 35;
        uint32_t homing_speed_switch = 5000;
        uint32_t homing_speed_zero = 500;
        uint32_t homing_acceleration = 100000;
    };
    Parameters p_;
    std::optional<Parameters> stored_;
    // Set-point objects (raw bits as the dictionary holds them).
    uint32_t target_position_ = 0;
    uint32_t target_velocity_ = 0;
    uint32_t target_torque_ = 0;
    uint32_t ip_setpoint_ = 0;
    // Homing: where the search is, and how it ended.
    enum class Homing { Idle, SeekSwitch, LeaveSwitch, Attained, Failed };
    Homing homing_ = Homing::Idle;
    double home_switch_ = 20000;
    // Profile position: the target being run to, one buffered set-point, the handshake.
    double active_target_ = 0;
    std::optional<double> buffered_target_;
    bool moving_ = false;
    bool setpoint_acknowledged_ = false;
    bool torque_limited_ = false;
};

}  // namespace sim

#endif
