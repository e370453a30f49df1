#include "node/node_exchange.h"

#include "custom/custom_exchange.h"
#include "link/bytes.h"
#include "link/link_state.h"

bool node_exchange(uint32_t id, const custom_protocol::Request& request) {
    const ExchangeResult result = custom_exchange(id, request);
    const CanFrame* reply = result.reply_frame();
    if (!reply) return false;
    link_state.reply_value = load_u32_be(reply->data.data(), reply->length);
    return true;
}

bool probe_node(int node_id) {
    using namespace custom_protocol;
    return node_exchange(request_id(node_id), read_request(ReadPosition));
}

bool read_firmware_version(int node_id) {
    using namespace custom_protocol;
    return node_exchange(request_id(node_id),
                         selector_request(ReadFirmwareVersion, kFirmwareSelector));
}
