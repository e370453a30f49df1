#include "custom/custom_exchange.h"

#include "link/bytes.h"
#include "link/link_state.h"

ExchangeRequest custom_exchange_request(uint32_t id, const uint8_t* data, uint8_t length) {
    ExchangeRequest request;
    request.id = id;
    request.data = data;
    request.length = length;
    request.reply_id = custom_protocol::reply_id(custom_protocol::node_of_request(id));
    request.replies_in_order = true;
    return request;
}

ExchangeResult custom_exchange(uint32_t id, const custom_protocol::Request& request) {
    return exchange(custom_exchange_request(id, request.data.data(), request.length));
}

bool exchange_frame(uint32_t id, const uint8_t* data, uint8_t length, const QString& comment,
                    int log, const RecordSink& sink) {
    const ExchangeResult result = exchange_with_records(
        custom_exchange_request(id, data, length), comment, log, sink,
        [](const CanFrame& frame, bool is_reply) {
            if (is_reply) {
                link_state.reply_length = frame.length;
                link_state.reply_value = load_u32_be(frame.data.data(), frame.length);
            }
            return QString();
        });
    return result.answered();
}
