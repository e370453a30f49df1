// The power stage, motor and load of the simulated drive: it follows a
// position, velocity or current set-point within the current limit, with a
// simple load (inertia, viscous and dry friction), and it trips on faults.
#ifndef TARVOLO_SIM_AXIS_H
#define TARVOLO_SIM_AXIS_H

#include <cstdint>

namespace sim {

// Fault numbers of the drive maker's error table (ReadErrorCode).
enum class Fault : int32_t {
    None = 0,
    OverCurrent = 1,
    OverVoltage = 2,
    UnderVoltage = 3,
    FollowingError = 4,
    OverTemperature = 5,
    EncoderFault = 6,
    MotorStalled = 7,
    OverSpeed = 8,
    PositiveLimit = 9,
    NegativeLimit = 10,
    Overload = 11,
};

// The CiA 402 error code (603Fh) that reports a fault.
uint16_t canopen_error_code(Fault fault);

// What the regulator is asked to follow during one step.
struct Setpoint {
    enum class Kind { None, Position, Velocity, Current };
    Kind kind = Kind::None;
    double position = 0;    // cnt (Position)
    double velocity = 0;    // cnt/s: target (Velocity) or feed-forward (Position)
    double current_ma = 0;  // mA (Current)

    static Setpoint none() { return {}; }
    static Setpoint at_position(double p, double v) { return {Kind::Position, p, v, 0}; }
    static Setpoint at_velocity(double v) { return {Kind::Velocity, 0, v, 0}; }
    static Setpoint at_current(double ma) { return {Kind::Current, 0, 0, ma}; }
};

// Motor and load figures; the defaults are those of every simulated drive.
struct AxisParameters {
    double rated_current_ma = 3000;      // continuous current, also 6075h
    double peak_current_ma = 9000;       // current limit of the power stage
    double ma_per_acceleration = 0.004;  // mA per cnt/s² (inertia of motor and load)
    double ma_per_speed = 0.002;         // mA per cnt/s (viscous friction)
    double dry_friction_ma = 60;         // mA while turning (dry friction)
    double rated_torque_mnm = 1270;      // torque at rated current, mN·m (6076h)
    double over_speed = 600000;          // cnt/s: trip level
    double following_window = 20000;     // cnt: largest allowed following error
    double stall_time_s = 0.5;           // s at the current limit without turning
    double overload_s = 2.0;             // s at peak current before the I²t trips
};

class Axis {
public:
    explicit Axis(AxisParameters parameters = {}) : p_(parameters) {}

    const AxisParameters& parameters() const { return p_; }

    // Power stage on or off. Switching on is refused while a fault is present.
    bool set_power(bool on);
    bool powered() const { return powered_; }

    Fault fault() const { return fault_; }
    // Trips `fault`: the power stage goes off and the motor coasts.
    void trip(Fault fault);
    void clear_fault();

    // Holds the load: the motor cannot turn (a blocked mechanism).
    void set_blocked(bool blocked) { blocked_ = blocked; }
    bool blocked() const { return blocked_; }

    // Highest speed the regulator will command in speed and torque control (cnt/s).
    void set_speed_limit(double limit) { speed_limit_ = limit; }
    double speed_limit() const { return speed_limit_; }
    // Largest following error before the drive trips (cnt).
    void set_following_window(double window) { p_.following_window = window; }

    // One step of `dt` seconds following `setpoint` (ignored while unpowered).
    void step(const Setpoint& setpoint, double dt);

    double position() const { return position_; }
    double velocity() const { return velocity_; }
    double current_ma() const { return current_ma_; }
    double following_error() const { return following_error_; }
    // Sets the position counter (the encoder is relative).
    void set_position(double position) { position_ = position; }

private:
    double required_current(double acceleration, double velocity) const;
    double acceleration_for(double current_ma, double velocity) const;
    void follow_position(const Setpoint& s, double dt);
    void follow_velocity(double target, double dt);
    void follow_current(double target_ma, double dt);
    void coast(double dt);
    void watch(const Setpoint& s, double dt);

    AxisParameters p_;
    bool powered_ = false;
    bool blocked_ = false;
    Fault fault_ = Fault::None;
    double speed_limit_ = 200000;
    double position_ = 0;
    double velocity_ = 0;
    double current_ma_ = 0;
    double following_error_ = 0;
    double stalled_s_ = 0;
    double overload_integral_ = 0;
};

}  // namespace sim

#endif
