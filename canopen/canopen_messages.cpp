#include "canopen/canopen_messages.h"

#include "link/bytes.h"

namespace canopen {

namespace {

CanFrame frame_on(uint32_t id, uint8_t length) {
    CanFrame f;
    f.id = id;
    f.length = length;
    return f;
}

uint8_t download_specifier(int size) {
    switch (size) {
        case 1:
            return kSdoDownload1;
        case 2:
            return kSdoDownload2;
        default:
            return kSdoDownload4;
    }
}

void put_object(CanFrame& f, uint8_t command, uint16_t index, uint8_t sub_index) {
    f.data[0] = command;
    f.data[1] = static_cast<uint8_t>(index & 0xFF);
    f.data[2] = static_cast<uint8_t>(index >> 8);
    f.data[3] = sub_index;
}

}  // namespace

CanFrame NmtFrame(NmtCommand command, int base_id) {
    CanFrame f = frame_on(kNmtId, 2);
    f.data[0] = static_cast<uint8_t>(command);
    f.data[1] = nmt_node_byte(base_id);
    return f;
}

CanFrame NmtStart(int base_id) {
    return NmtFrame(NmtCommand::Start, base_id);
}
CanFrame NmtStop(int base_id) {
    return NmtFrame(NmtCommand::Stop, base_id);
}
CanFrame NmtResetCommunication(int base_id) {
    return NmtFrame(NmtCommand::ResetCommunication, base_id);
}

CanFrame SyncFrame() {
    return frame_on(kSyncId, 0);
}

CanFrame GuardingRequest(int base_id) {
    CanFrame f = frame_on(guarding_id(base_id), 0);
    f.remote = true;
    return f;
}

CanFrame SdoWrite(int base_id, uint16_t index, uint8_t sub_index, int size, uint32_t value) {
    const int bytes = (size == 1 || size == 2) ? size : 4;
    CanFrame f = frame_on(sdo_request_id(base_id), 8);
    put_object(f, download_specifier(bytes), index, sub_index);
    store_le_bytes(value, f.data.data(), 4, bytes);
    return f;
}

CanFrame SdoRead(int base_id, uint16_t index, uint8_t sub_index) {
    CanFrame f = frame_on(sdo_request_id(base_id), 8);
    put_object(f, kSdoUpload, index, sub_index);
    return f;
}

CanFrame ControlFrame(int base_id, uint16_t controlword, int32_t set_point) {
    CanFrame f = frame_on(rpdo_id(base_id), 6);
    store_le_bytes(controlword, f.data.data(), 0, 2);
    store_le_bytes(static_cast<uint32_t>(set_point), f.data.data(), 2, 4);
    return f;
}

bool is_sdo_request(const CanFrame& frame, int base_id) {
    return !frame.remote && frame.id == sdo_request_id(base_id);
}

std::optional<uint32_t> expected_reply_id(const CanFrame& request, int base_id) {
    if (is_sdo_request(request, base_id)) return sdo_reply_id(base_id);
    if (request.remote && request.id == guarding_id(base_id)) return error_control_id(base_id);
    if (request.id == kSyncId && !request.remote) return tpdo_id(base_id);
    const bool reset = request.data[0] == static_cast<uint8_t>(NmtCommand::ResetCommunication);
    if (request.id == kNmtId && request.length == 2 && reset) return error_control_id(base_id);
    return std::nullopt;
}

int32_t reply_value_of(const uint8_t* data, int length) {
    return static_cast<int32_t>(load_u32_le(data, length, 4));
}

int32_t signed_16_bit(uint32_t value) {
    // Only the bytes of a 16-bit object should be set; anything larger is
    // taken as sent, shifted down by 65536 like the negative half-range.
    const int64_t v = value;
    return static_cast<int32_t>(v > 32767 ? v - 65536 : v);
}

}  // namespace canopen
