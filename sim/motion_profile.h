// Set-point generators of the simulated drive: a trapezoidal point-to-point
// profile and a velocity ramp. They step in fixed time steps so that the
// result does not depend on how the caller chunks time.
#ifndef TARVOLO_SIM_MOTION_PROFILE_H
#define TARVOLO_SIM_MOTION_PROFILE_H

namespace sim {

struct ProfileLimits {
    double speed = 0;         // cnt/s, magnitude used
    double acceleration = 0;  // cnt/s²
    double deceleration = 0;  // cnt/s²
    bool usable() const { return speed > 0 && acceleration > 0 && deceleration > 0; }
};

class TrapezoidGenerator {
public:
    void reset(double position, double velocity = 0) {
        position_ = position;
        velocity_ = velocity;
    }
    double position() const { return position_; }
    double velocity() const { return velocity_; }

    // One step toward `target`: accelerate up to the speed, cruise, and brake
    // so as to stop on the target. Returns true once standing on the target.
    bool step_to(double target, const ProfileLimits& limits, double dt);
    // One step of a ramp toward `target_velocity` (acceleration when the speed
    // grows, deceleration when it shrinks). Returns true once it is reached.
    bool step_velocity(double target_velocity, const ProfileLimits& limits, double dt);

private:
    double position_ = 0;
    double velocity_ = 0;
};

}  // namespace sim

#endif
