/*
 * Sends a custom-protocol request to one node and returns the reply's first four bytes as a
 * big-endian value, which is also stored in link_state.reply_value. probe_node and
 * read_firmware_version only choose the request, and both address the node through request_id.
 */
#include "node/node_exchange.h"

#include "custom/custom_exchange.h"
#include "link/bytes.h"
#include "link/link_state.h"

std::optional<uint32_t> node_exchange(uint32_t id, const custom_protocol::Request& request) {
    const ExchangeResult result = custom_exchange(id, request);
    const CanFrame* reply = result.reply_frame();
    if (!reply) return std::nullopt;
    link_state.reply_value = load_u32_be(reply->data.data(), reply->length);
    return link_state.reply_value;
}

std::optional<uint32_t> probe_node(int node_id) {
    using namespace custom_protocol;
    return node_exchange(request_id(node_id), read_request(ReadPosition));
}

std::optional<uint32_t> read_firmware_version(int node_id) {
    using namespace custom_protocol;
    return node_exchange(request_id(node_id),
                         selector_request(ReadFirmwareVersion, kFirmwareSelector));
}
