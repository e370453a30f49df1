/*
 * Builds and runs exchanges of the drive's own protocol on top of the shared exchange code. Each
 * request's reply identifier is derived from its request identifier, and replies_in_order is set
 * so that replies are paired with requests by their order. exchange_frame_reply runs the recorded
 * exchange and, from its per-frame callback, captures the reply's value and length and copies them
 * into link_state.
 */
#include "custom/custom_exchange.h"

#include "link/bytes.h"
#include "link/link_state.h"

ExchangeRequest custom_exchange_request(uint32_t id, const uint8_t* data, uint8_t length) {
    ExchangeRequest request;
    request.id = id;
    request.data = data;
    request.length = length;
    // Request 645h gives node 5 and so reply identifier 5C5h; 640h gives node 0 and 5C0h.
    request.reply_id = custom_protocol::reply_id(custom_protocol::node_of_request(id));
    request.replies_in_order = true;
    return request;
}

ExchangeResult custom_exchange(uint32_t id, const custom_protocol::Request& request) {
    return exchange(custom_exchange_request(id, request.data.data(), request.length));
}

std::optional<CustomReply> exchange_frame_reply(uint32_t id, const uint8_t* data, uint8_t length,
                                                const QString& comment, int log,
                                                const RecordSink& sink) {
    std::optional<CustomReply> reply;
    exchange_with_records(custom_exchange_request(id, data, length), comment, log, sink,
                          [&reply](const CanFrame& frame, bool is_reply) {
                              if (is_reply) {
                                  const uint32_t value =
                                      load_u32_be(frame.data.data(), frame.length);
                                  reply = CustomReply{static_cast<int32_t>(value), frame.length};
                                  link_state.reply_length = frame.length;
                                  link_state.reply_value = value;
                              }
                              // No text is supplied for any frame's record.
                              return QString();
                          });
    return reply;
}

bool exchange_frame(uint32_t id, const uint8_t* data, uint8_t length, const QString& comment,
                    int log, const RecordSink& sink) {
    // True whenever a reply was captured, whether an acknowledgement or a value.
    return exchange_frame_reply(id, data, length, comment, log, sink).has_value();
}
