// What the guided set-up and the mode pages write into the node, per
// operating mode: the mode table, the PDO mapping lists and the comments of
// the parameter writes. No windows here.
#ifndef TARVOLO_CANOPEN_SETUP_SEQUENCES_H
#define TARVOLO_CANOPEN_SETUP_SEQUENCES_H

#include <QString>
#include <cstdint>
#include <vector>

namespace canopen {

// Indices of the mode selector and the mode stack.
enum ModeIndex {
    kProfilePosition = 0,
    kProfileVelocity = 1,
    kProfileTorque = 2,
    kCyclicSyncPosition = 3,
    kCyclicSyncVelocity = 4,
    kCyclicSyncTorque = 5,
    kInterpolatedPosition = 6,
    kModeCount = 7
};

// Objects of the drive profile and the communication profile.
namespace object {
constexpr uint16_t kSyncCobId = 0x1005;
constexpr uint16_t kCyclePeriod = 0x1006;
constexpr uint16_t kRpdoCommunication = 0x1400;
constexpr uint16_t kRpdoMapping = 0x1600;
constexpr uint16_t kTpdoCommunication = 0x1800;
constexpr uint16_t kTpdoMapping = 0x1A00;
constexpr uint16_t kErrorCode = 0x603F;
constexpr uint16_t kModesOfOperation = 0x6060;
constexpr uint16_t kModesOfOperationDisplay = 0x6061;
constexpr uint16_t kPositionActual = 0x6064;
constexpr uint16_t kVelocityActual = 0x606C;
constexpr uint16_t kMotorRatedCurrent = 0x6075;
constexpr uint16_t kCurrentActual = 0x6078;
constexpr uint16_t kProfileVelocity = 0x6081;
constexpr uint16_t kProfileAcceleration = 0x6083;
constexpr uint16_t kProfileDeceleration = 0x6084;
constexpr uint16_t kTargetVelocity = 0x60FF;
}  // namespace object

// Controlwords the window sends.
namespace controlword {
constexpr uint16_t kDisableVoltage = 0x0001;  // the profile torque page's disable
constexpr uint16_t kShutdown = 0x0006;
constexpr uint16_t kSwitchOn = 0x0007;
constexpr uint16_t kEnableOperation = 0x000F;
constexpr uint16_t kNewSetPoint = 0x001F;    // enable operation + new set-point
constexpr uint16_t kOperationBit5 = 0x002F;  // enable operation + bit 5
constexpr uint16_t kFaultReset = 0x0080;
constexpr uint16_t kNewSetPointBit = 0x0010;  // taken by the drive on its rising edge
}  // namespace controlword

// The controlwords that carry one set-point to the drive. A drive takes a
// new set-point (profile position, homing start, interpolation enable) only
// on the rising edge of bit 4, so a controlword with bit 4 set is preceded by
// the same word with bit 4 clear; without that, a second press of the same
// button would change nothing. Other controlwords go alone.
std::vector<uint16_t> set_point_controlwords(uint16_t controlword);

// The value written to 6060h for a selector index, and the comment of that write.
int8_t operating_mode_value(int mode_index);
QString operating_mode_comment(int mode_index);
// Whether the mode sets its start position from the drive (step 10 and the enable).
bool mode_uses_position_base(int mode_index);
// Torque modes skip the profile parameters: step 3 unlocks step 5 directly.
bool mode_skips_profile_parameters(int mode_index);

// One SDO download of a list that stops at the first unanswered write.
struct SdoWriteStep {
    uint16_t index;
    uint8_t sub_index;
    int size;
    uint32_t value;
    QString comment;
};

std::vector<SdoWriteStep> tpdo_mapping_writes(int mode_index, int node_id);
std::vector<SdoWriteStep> rpdo_mapping_writes(int mode_index, int node_id);

// 4-byte parameter writes.
SdoWriteStep parameter_write(uint16_t index, int32_t value, const QString& comment);
SdoWriteStep speed_write(int32_t value);
SdoWriteStep acceleration_write(int32_t value);
SdoWriteStep deceleration_write(int32_t value);

// The cyclic synchronous position move accepts targets at most this far from the reference.
constexpr int64_t kCyclicPositionLimit = 1000;
bool cyclic_target_within_limit(int32_t base, int32_t target);

// The motor current in mA from 6078h (per thousand of rated current) and
// 6075h (rated current, mA, unsigned 32-bit).
int32_t motor_current_ma(uint32_t rated_current_reply, uint32_t per_thousand_reply);

}  // namespace canopen

#endif
