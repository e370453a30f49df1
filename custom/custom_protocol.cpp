/*
 * Encodes requests. with_code puts the command code big-endian in bytes 0..1 and sets the length,
 * and each public builder adds a selector or a value after it. Unused bytes stay 0 from Request's
 * initialiser.
 */
#include "custom/custom_protocol.h"

#include "link/bytes.h"

namespace custom_protocol {
namespace {

Request with_code(uint16_t code, uint8_t length) {
    Request r;
    r.data[0] = static_cast<uint8_t>(code >> 8);
    r.data[1] = static_cast<uint8_t>(code);
    r.length = length;
    return r;
}

}  // namespace

Request read_request(uint16_t code) {
    return with_code(code, 2);
}

Request selector_request(uint16_t code, uint16_t argument) {
    Request r = with_code(code, 4);
    r.data[2] = static_cast<uint8_t>(argument >> 8);
    r.data[3] = static_cast<uint8_t>(argument);
    return r;
}

Request write_request(uint16_t code, int32_t value) {
    Request r = with_code(code, 6);
    // store_u32_be itself writes into bytes 2..5, so the buffer start is passed here; a value of
    // -1 becomes FF FF FF FF.
    store_u32_be(static_cast<uint32_t>(value), r.data.data());
    return r;
}

int32_t value_of_reply(const uint8_t* data) {
    // Passing length 4 makes all four bytes count; the unsigned result is then taken as signed.
    return reply_as_int(load_u32_be(data, 4));
}

}  // namespace custom_protocol
