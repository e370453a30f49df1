// The drive's side of the drive maker's own protocol: requests on 0x640 + node
// ID, answers on 0x5C0 + node ID, a register map, and the motion controller
// that position, speed and torque control run on.
//
// Frame forms: 2 bytes (code) read a register or trigger an action; 4 bytes
// (code, 16-bit selector) read with a selector; 6 bytes (code, 32-bit value,
// big-endian) write a register. A read is answered with the value big-endian
// in 4 data bytes; a write and an action are acknowledged with one byte 0x01.
// A request of a length the code does not take, an unknown code, or a value
// the drive refuses gets no answer.
#ifndef TARVOLO_SIM_CUSTOM_SERVER_H
#define TARVOLO_SIM_CUSTOM_SERVER_H

#include <cstdint>
#include <vector>

#include "sim/axis.h"
#include "sim/drive_core.h"
#include "sim/frame.h"
#include "sim/motion_profile.h"

namespace sim {

namespace custom_codes {
constexpr uint16_t ReadFirmwareVersion = 0x0001;  // selector 0x0004
constexpr uint16_t ReadPosition = 0x0002;
constexpr uint16_t ReadActualSpeed = 0x0005;  // selector 0x0001 actual, 0x0000 demanded
constexpr uint16_t ReadCurrent = 0x0008;
constexpr uint16_t ReadErrorCode = 0x001F;
constexpr uint16_t ReadMotionState = 0x0020;
constexpr uint16_t SetControlMode = 0x004E;
constexpr uint16_t StartMotion = 0x0083;
constexpr uint16_t StopMotion = 0x0084;
constexpr uint16_t SetTargetPosition = 0x0086;
constexpr uint16_t SetRelativeDistance = 0x0087;
constexpr uint16_t MotionAcceleration = 0x0088;
constexpr uint16_t MotionDeceleration = 0x0089;
constexpr uint16_t MotionSpeed = 0x008A;
constexpr uint16_t SetMotionMode = 0x008D;
constexpr uint16_t SetEnable = 0x0100;
constexpr uint16_t SetControlSource = 0x0112;
constexpr uint16_t SetAnalogSource = 0x01FD;
constexpr uint16_t SetAnalogValue = 0x01FE;
constexpr uint16_t SetMaxSpeedLimit = 0x0204;
}  // namespace custom_codes

constexpr uint8_t kCustomAcknowledge = 0x01;

// ReadMotionState values.
enum class MotionState : int32_t {
    Idle = 0,
    Positioning = 1,
    Repetitive = 2,
    Continuous = 3,
    Stopping = 4,
    Regulating = 5
};

class CustomServer {
public:
    explicit CustomServer(DriveCore& core);

    uint32_t request_id() const { return 0x640u + static_cast<uint32_t>(core_.node_id); }
    uint32_t reply_id() const { return 0x5C0u + static_cast<uint32_t>(core_.node_id); }

    // A frame on the request identifier; answers go to `replies`.
    void on_request(const Frame& frame, std::vector<Frame>& replies);

    // The set-point for the next step while this protocol commands the axis.
    Setpoint step(double dt);
    // The power stage went off (fault or the other protocol): motion ends.
    void on_power_lost();

    MotionState motion_state() const { return state_; }
    int32_t control_mode() const { return control_mode_; }

private:
    bool handle_read(uint16_t code, std::vector<Frame>& replies);
    bool handle_selector_read(uint16_t code, uint16_t selector, std::vector<Frame>& replies);
    bool handle_write(uint16_t code, int32_t value);
    bool handle_action(uint16_t code);
    void start_motion();
    void stop_motion();
    bool set_control_mode(int32_t mode);
    bool internal_setpoint_used() const { return control_source_ == 0 && analog_source_ == 0; }
    ProfileLimits limits() const;
    Setpoint position_step(double dt);
    Frame value_reply(int32_t value) const;
    Frame acknowledge() const;

    DriveCore& core_;
    TrapezoidGenerator generator_;
    MotionState state_ = MotionState::Idle;
    int32_t control_mode_ = 3;
    int32_t motion_mode_ = 1;
    int32_t target_position_ = 0;
    int32_t relative_distance_ = 0;
    int32_t acceleration_ = 100000;
    int32_t deceleration_ = 100000;
    int32_t speed_ = 10000;
    int32_t control_source_ = 0;
    int32_t analog_source_ = 0;
    int32_t analog_value_ = 0;
    int32_t max_speed_limit_ = 200000;
    // Ends of the present move; a repetitive move swaps them at each end.
    double move_target_ = 0;
    double move_origin_ = 0;
};

}  // namespace sim

#endif
