#include "node/node_exchange.h"

#include "link/bytes.h"
#include "link/exchange.h"
#include "link/link_state.h"

bool node_exchange(uint32_t id, const custom_protocol::Request& request) {
    ExchangeRequest frame;
    frame.id = id;
    frame.data = request.data.data();
    frame.length = request.length;
    if (!send_request(frame)) return false;
    ReceiveBatch batch;
    if (!receive_frames(batch) || batch.count == 0) return false;
    link_state.reply_value = load_u32_be(batch.data[0], batch.lengths[0]);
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
