#include "sim/drive.h"

namespace sim {

Drive::Drive(int node_id, uint32_t firmware_version)
    : node_id_(node_id), firmware_version_(firmware_version) {}

void Drive::on_frame(const Frame& frame, std::vector<Frame>& replies) {
    if (!frame.remote && frame.id == custom_request_id()) on_custom_request(frame, replies);
}

void Drive::advance(std::chrono::microseconds) {}

Frame Drive::value_reply(int32_t value) const {
    const uint32_t v = static_cast<uint32_t>(value);
    return Frame::make(custom_reply_id(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void Drive::on_custom_request(const Frame& frame, std::vector<Frame>& replies) {
    const int code = (frame.data[0] << 8) | frame.data[1];
    if (frame.length == 2 && code == 0x0002) {
        replies.push_back(value_reply(position_));
    } else if (frame.length == 4 && code == 0x0001 && frame.data[2] == 0 && frame.data[3] == 4) {
        replies.push_back(value_reply(static_cast<int32_t>(firmware_version_)));
    }
}

}  // namespace sim
