#include "canopen/channel.h"

#include "link/link_state.h"

namespace canopen {

namespace {
constexpr int kCanopenWaitMs = 5;
}  // namespace

bool Channel::send(const CanFrame& frame, const QString& comment, bool log) {
    ExchangeRequest request;
    request.id = frame.id;
    request.data = frame.data.data();
    request.length = frame.length;
    request.remote = frame.remote ? 1 : 0;
    request.wait_ms = kCanopenWaitMs;
    in_flight_ = &frame;
    const bool answered = exchange_with_records(
        request, comment, log ? 1 : 0, sink_, [](const uint8_t* reply, int n) {
            link_state.reply_value = static_cast<uint32_t>(reply_value_of(reply, n));
        });
    in_flight_ = nullptr;
    return answered;
}

bool Channel::send_nmt(NmtCommand command, const QString& comment) {
    return send(NmtFrame(command, link_state.canopen_base_id), comment, true);
}

bool Channel::send_sync(const QString& comment) {
    return send(SyncFrame(), comment, true);
}

bool Channel::request_guarding(const QString& comment) {
    return send(GuardingRequest(link_state.canopen_base_id), comment, true);
}

bool Channel::sdo_write(uint16_t index, uint8_t sub_index, int size, uint32_t value,
                        const QString& comment) {
    return send(SdoWrite(link_state.canopen_base_id, index, sub_index, size, value), comment, true);
}

bool Channel::sdo_read(uint16_t index, uint8_t sub_index, const QString& comment, bool log) {
    return send(SdoRead(link_state.canopen_base_id, index, sub_index), comment, log);
}

bool Channel::send_control(uint16_t controlword, int32_t set_point, const QString& comment) {
    return send(ControlFrame(link_state.canopen_base_id, controlword, set_point), comment, true);
}

}  // namespace canopen
