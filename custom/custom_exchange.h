// The exchange of the drive maker's protocol: a request to 640h + node and its
// reply from 5C0h + node. The reply names no register, so replies are matched
// to requests by their order (ExchangeRequest::replies_in_order).
#ifndef TARVOLO_CUSTOM_CUSTOM_EXCHANGE_H
#define TARVOLO_CUSTOM_CUSTOM_EXCHANGE_H

#include <QString>
#include <cstdint>
#include <optional>

#include "custom/custom_protocol.h"
#include "link/exchange.h"

// The exchange request of `length` bytes at `data` to the request identifier `id`.
ExchangeRequest custom_exchange_request(uint32_t id, const uint8_t* data, uint8_t length);

// Sends the request without monitor records; the result holds the reply.
ExchangeResult custom_exchange(uint32_t id, const custom_protocol::Request& request);

// A reply of the drive maker's protocol.
struct CustomReply {
    int32_t value = 0;  // bytes 0..3, big-endian, the missing bytes 0
    int length = 0;     // 1 acknowledges a write
};

// The control window's exchange: sends to `id`, waits for the node's reply,
// records the sent frame and every received one, and returns the reply (also
// kept, as a record, in reply_value and reply_length); nothing when none came.
std::optional<CustomReply> exchange_frame_reply(uint32_t id, const uint8_t* data, uint8_t length,
                                                const QString& comment, int log,
                                                const RecordSink& sink);
// exchange_frame_reply(), true when the reply came.
bool exchange_frame(uint32_t id, const uint8_t* data, uint8_t length, const QString& comment,
                    int log, const RecordSink& sink);

#endif
