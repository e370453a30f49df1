#include "sim/motion_profile.h"

#include <algorithm>
#include <cmath>

namespace sim {

bool TrapezoidGenerator::step_to(double target, const ProfileLimits& limits, double dt) {
    const double remaining = target - position_;
    if (std::abs(remaining) < 1e-9 && std::abs(velocity_) < 1e-9) {
        position_ = target;
        velocity_ = 0;
        return true;
    }
    const double direction = remaining >= 0 ? 1.0 : -1.0;
    const double toward = velocity_ * direction;  // speed in the direction of the target
    const double speed = std::abs(limits.speed);
    double next;
    if (toward < 0) {
        // Moving away from the target (it changed during the move): brake first.
        next = std::min(0.0, toward + limits.deceleration * dt);
    } else {
        const double braking_curve = std::sqrt(2.0 * limits.deceleration * std::abs(remaining));
        const double cruise = toward > speed ? std::max(speed, toward - limits.deceleration * dt)
                                             : std::min(speed, toward + limits.acceleration * dt);
        next = std::min(cruise, braking_curve);
    }
    const double step = next * dt;
    if (next >= 0 && step >= std::abs(remaining)) {
        position_ = target;
        velocity_ = 0;
        return true;
    }
    velocity_ = next * direction;
    position_ += step * direction;
    return false;
}

bool TrapezoidGenerator::step_velocity(double target_velocity, const ProfileLimits& limits,
                                       double dt) {
    const double difference = target_velocity - velocity_;
    const double before = velocity_;
    // Slowing down (toward standstill) uses the deceleration, speeding up the acceleration.
    const bool slowing = before * difference < 0;
    const double change = (slowing ? limits.deceleration : limits.acceleration) * dt;
    if (std::abs(difference) <= change)
        velocity_ = target_velocity;
    else
        velocity_ += difference > 0 ? change : -change;
    // A reversal passes through standstill; the other direction then uses the acceleration.
    if (slowing && before * velocity_ < 0) velocity_ = 0;
    position_ += velocity_ * dt;
    return velocity_ == target_velocity;
}

}  // namespace sim
