/*
 * Works out what the guided set-up writes to a drive for each operating mode, given a selector
 * index. The constant mode table turns an index into its 6060h value and comment. The two mapping
 * builders return ordered SDO write lists that reconfigure the first transmit and receive PDO,
 * choosing their second and third entries by mode. The remaining helpers build 4-byte parameter
 * writes, split a set-point controlword into its edge pair, bound cyclic position targets and turn
 * 6078h/6075h replies into milliamps.
 */
#include "canopen/setup_sequences.h"

#include "canopen/canopen_messages.h"
#include "link/setting_comment.h"

namespace canopen {

namespace {

// One selector position: the signed byte written to 6060h and the bilingual comment shown with
// that write.
struct ModeRow {
    int8_t value;
    const char* comment;
};

// Indexed by ModeIndex, so the row order must follow the enum in setup_sequences.h, not the 6060h
// values; for example, row 6 (interpolated position) carries 7.
const ModeRow kModeRows[kModeCount] = {
    {1, "设置为轮廓位置模式\nStarting the operating mode"},
    {3, "设置为轮廓速度模式\nStarting the operating mode"},
    {4, "设置为轮廓扭矩模式\nStarting the operating mode"},
    {8, "设置为周期同步位置模式\nStarting the operating mode"},
    {9, "设置为周期同步速度模式\nStarting the operating mode"},
    {10, "设置为周期同步扭矩模式\nStarting the operating mode"},
    {7, "设置为位置插补模式\nStarting the operating mode"},
};

const ModeRow& mode_row(int mode_index) {
    // An out-of-range index falls back to row 0 instead of reading past the table, so -1 or 7
    // yields value 1 and the profile position comment.
    if (mode_index < 0 || mode_index >= kModeCount) return kModeRows[0];
    return kModeRows[mode_index];
}

// Both checks take selector indices, not 6060h values: index 4 is cyclic synchronous velocity,
// whose 6060h value is 9.
bool is_velocity_mode(int m) {
    return m == kProfileVelocity || m == kCyclicSyncVelocity;
}
bool is_torque_mode(int m) {
    return m == kProfileTorque || m == kCyclicSyncTorque;
}

const char kClearMapping[] =
    "清除原有映射\nDefines the number of valid entries in the mapping record";
const char kTransmissionType[] = "设置传输类型\nDefines the transmission type";

// The transmit PDO goes out after every SYNC, so the scope samples the drive
// at the SYNC rate. The receive PDO is asynchronous: the drive applies each
// control frame when it arrives, since the page buttons send no SYNC.
constexpr uint32_t kTpdoSynchronous = 1;
// 255 selects event-driven (manufacturer or profile specific) transmission in the communication
// profile.
constexpr uint32_t kRpdoAsynchronous = 255;

// The object that the transmit PDO reports beside the statusword.
SdoWriteStep tpdo_second_entry(int mode_index) {
    using object::kTpdoMapping;
    // Each mapping value packs the object index in the top 16 bits, the sub-index in the next 8
    // and the length in bits in the low 8; 0x606C0020 is 606Ch sub 0, 32 bits.
    if (is_velocity_mode(mode_index))
        return {kTpdoMapping, 0x02, 4, 0x606C0020,
                QStringLiteral(
                    "1A00h-02h映射606C0020h(实际速度)\n1A00h-02h maps 606C0020h(actual speed)")};
    if (is_torque_mode(mode_index))
        return {kTpdoMapping, 0x02, 4, 0x60770010,
                QStringLiteral(
                    "1A00h-02h映射60770010h(实际扭矩值)\n1A00h-02h maps 60770010h(actual torque)")};
    return {kTpdoMapping, 0x02, 4, 0x60640020,
            QStringLiteral(
                "1A00h-02h映射60640020h(实际位置)\n1A00h-02h maps 60640020h(actual position)")};
}

// The set-point object that the receive PDO carries after the controlword.
SdoWriteStep rpdo_second_entry(int mode_index) {
    using object::kRpdoMapping;
    if (is_velocity_mode(mode_index))
        return {kRpdoMapping, 0x02, 4, 0x60FF0020,
                QStringLiteral(
                    "1600h-02h映射60FF0020h(目标速度)\n1600h-02h maps 60FF0020h(target speed)")};
    if (is_torque_mode(mode_index))
        return {kRpdoMapping, 0x02, 4, 0x60710010,
                QStringLiteral(
                    "1600h-02h映射60710010h(目标扭矩值)\n1600h-02h maps 60710010h(target torque)")};
    if (mode_index == kInterpolatedPosition)
        return {
            // 60C1h sub 1, 16 bits; interpolated position adds sub 2 as a third entry in
            // rpdo_mapping_writes.
            kRpdoMapping, 0x02, 4, 0x60C10110,
            QStringLiteral(
                "1600h-02h映射60C10110h(插补位置低位)\n1600h-02h maps 60C10110h(插补位置低位)")};
    return {kRpdoMapping, 0x02, 4, 0x607A0020,
            QStringLiteral(
                "1600h-02h映射607A0020h(目标位置)\n1600h-02h maps 607A0020h(target position)")};
}

}  // namespace

// Shares mode_row's fallback, so an unknown index still yields a writable value.
int8_t operating_mode_value(int mode_index) {
    return mode_row(mode_index).value;
}

QString operating_mode_comment(int mode_index) {
    return QString::fromUtf8(mode_row(mode_index).comment);
}

std::vector<uint16_t> set_point_controlwords(uint16_t controlword) {
    // 0x000F goes alone; 0x001F becomes {0x000F, 0x001F}, so bit 4 rises even if the previous
    // frame already had it set.
    if (!(controlword & controlword::kNewSetPointBit)) return {controlword};
    return {static_cast<uint16_t>(controlword & ~controlword::kNewSetPointBit), controlword};
}

bool mode_uses_position_base(int mode_index) {
    return mode_index == kCyclicSyncPosition || mode_index == kInterpolatedPosition;
}

bool mode_skips_profile_parameters(int mode_index) {
    return is_torque_mode(mode_index);
}

// A mapping may only be rewritten while the PDO is switched off and its entry count is 0, so the
// list disables the PDO, clears the count, writes the entries, sets the count and only then
// re-enables the PDO with its plain COB-ID. Each write relies on the one before it having
// succeeded.
std::vector<SdoWriteStep> tpdo_mapping_writes(int mode_index, int node_id) {
    using object::kTpdoCommunication;
    using object::kTpdoMapping;
    const uint32_t cob_id = tpdo_id(node_id);
    // Only cyclic synchronous torque reports current as well, giving 2+2+2 bytes after the
    // statusword.
    const bool three_entries = mode_index == kCyclicSyncTorque;
    std::vector<SdoWriteStep> writes;
    writes.push_back({kTpdoCommunication, 0x01, 4, pdo_switched_off(cob_id),
                      QStringLiteral("关闭TPDO\nDisable TPDO")});
    writes.push_back(
        {kTpdoCommunication, 0x02, 1, kTpdoSynchronous, QString::fromUtf8(kTransmissionType)});
    // Only profile velocity sets an inhibit time and event time; the other modes keep the drive's
    // own values.
    if (mode_index == kProfileVelocity) {
        writes.push_back({kTpdoCommunication, 0x03, 2, 300,
                          QStringLiteral("设置禁止时间\nDefines the inhibit time")});
        writes.push_back({kTpdoCommunication, 0x05, 2, 0,
                          QStringLiteral("设置周期时间\nDefines the event time")});
    }
    writes.push_back({kTpdoMapping, 0x00, 1, 0, QString::fromUtf8(kClearMapping)});
    writes.push_back(
        {kTpdoMapping, 0x01, 4, 0x60410010,
         QStringLiteral("1A00h-01h映射60410010h(状态字)\n1A00h-01h maps 60410010h(status word)")});
    writes.push_back(tpdo_second_entry(mode_index));
    if (three_entries)
        writes.push_back(
            {kTpdoMapping, 0x03, 4, 0x60780010,
             QStringLiteral(
                 "1A00h-03h映射60780010h(实际电流值)\n1A00h-03h maps 60780010h(actual current)")});
    // Setting the count last is what makes the new entries valid; had it been written before them,
    // the drive would take the old or empty entries.
    writes.push_back(
        {kTpdoMapping, 0x00, 1, three_entries ? 3u : 2u,
         three_entries
             ? QStringLiteral("1A00h-00h 写入映射对象个数：3\n1A00h-00h:the number of valid "
                              "entries in the mapping record:3")
             : QStringLiteral("1A00h-00h 写入映射对象个数：2\n1A00h-00h:the number of valid "
                              "entries in the mapping record:2")});
    writes.push_back(
        {kTpdoCommunication, 0x01, 4, cob_id, QStringLiteral("打开TPDO\nEnable TPDO")});
    return writes;
}

// Same disable, clear, map, count, enable order as the transmit list, for 1600h/1400h.
std::vector<SdoWriteStep> rpdo_mapping_writes(int mode_index, int node_id) {
    using object::kRpdoCommunication;
    using object::kRpdoMapping;
    const uint32_t cob_id = rpdo_id(node_id);
    // Only interpolated position needs a third entry, because its set-point is split over two
    // 16-bit sub-indices.
    const bool three_entries = mode_index == kInterpolatedPosition;
    std::vector<SdoWriteStep> writes;
    writes.push_back({kRpdoCommunication, 0x01, 4, pdo_switched_off(cob_id),
                      QStringLiteral("关闭RPDO\nDisable RPDO")});
    writes.push_back(
        {kRpdoCommunication, 0x02, 1, kRpdoAsynchronous, QString::fromUtf8(kTransmissionType)});
    writes.push_back({kRpdoMapping, 0x00, 1, 0, QString::fromUtf8(kClearMapping)});
    writes.push_back(
        {kRpdoMapping, 0x01, 4, 0x60400010,
         QStringLiteral("1600h-01h映射60400010h(控制字)\n1600h-01h maps 60400010h(control word)")});
    writes.push_back(rpdo_second_entry(mode_index));
    if (three_entries)
        writes.push_back({kRpdoMapping, 0x03, 4, 0x60C10210,
                          QStringLiteral("1600h-03h映射60C10210h(插补位置高位)\n1600h-03h maps "
                                         "60C10210h(插补位置高位)")});
    writes.push_back(
        {kRpdoMapping, 0x00, 1, three_entries ? 3u : 2u,
         three_entries
             ? QStringLiteral("1600h-00h写映射对象个数:3\n1600h-00h:the number of valid entries "
                              "in the mapping record:3")
             : QStringLiteral("1600h-00h写映射对象个数:2\n1600h-00h:the number of valid entries "
                              "in the mapping record:2")});
    writes.push_back(
        {kRpdoCommunication, 0x01, 4, cob_id, QStringLiteral("打开RPDO\nEnable RPDO")});
    return writes;
}

SdoWriteStep parameter_write(uint16_t index, int32_t value, const QString& comment) {
    // A negative value is reinterpreted as its two's complement, so -1 goes on the wire as
    // 0xFFFFFFFF.
    return {index, 0x00, 4, static_cast<uint32_t>(value), comment};
}

SdoWriteStep speed_write(int32_t value) {
    return parameter_write(object::kProfileVelocity, value, speed_comment(QString::number(value)));
}

SdoWriteStep acceleration_write(int32_t value) {
    return parameter_write(object::kProfileAcceleration, value,
                           acceleration_comment(QString::number(value)));
}

SdoWriteStep deceleration_write(int32_t value) {
    return parameter_write(object::kProfileDeceleration, value,
                           deceleration_comment(QString::number(value)));
}

bool cyclic_target_within_limit(int32_t base, int32_t target) {
    // Computed in 64 bits so extreme inputs cannot overflow: base 0 with target 1000 passes,
    // target 1001 fails, and INT32_MIN against INT32_MAX simply fails.
    const int64_t distance = static_cast<int64_t>(base) - target;
    return distance >= -kCyclicPositionLimit && distance <= kCyclicPositionLimit;
}

int32_t motor_current_ma(uint32_t rated_current_reply, uint32_t per_thousand_reply) {
    // 6078h is a signed 16-bit per-mille value; 6075h is an unsigned 32-bit
    // current, so a drive rated at 32768 mA or more must not turn negative.
    const int64_t rated = rated_current_reply;
    // The reply is reduced to a signed 16-bit value before multiplying.
    const int64_t per_thousand = signed_16_bit(per_thousand_reply);
    // Wider arithmetic keeps odd replies from overflowing; C++ division truncates toward zero.
    return static_cast<int32_t>(rated * per_thousand / 1000);
}

}  // namespace canopen
