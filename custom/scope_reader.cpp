/*
 * Runs one read as an exchange whose reply must be a 4-byte frame from the node's reply
 * identifier. It keeps the count and the summed reply time of answered reads for mean_reply_ms.
 */
#include "custom/scope_reader.h"

#include "link/dispatcher.h"
#include "link/exchange.h"

using namespace custom_protocol;

std::optional<int32_t> ScopeReader::read(uint32_t request_id, const Request& request) {
    const int node_id = node_of_request(request_id);
    ExchangeRequest r;
    r.id = request_id;
    r.data = request.data.data();
    r.length = request.length;
    r.reply_id = reply_id(node_id);
    // Neither a 1-byte acknowledgement nor a frame from another node answers the read.
    r.answers = [node_id](const CanFrame& f) { return is_value_reply(f.id, f.length, node_id); };
    r.replies_in_order = true;
    r.reply_bound_ms = kReplyBoundMs;
    const ExchangeResult result = exchange(r);
    const CanFrame* reply = result.reply_frame();
    if (!reply) return std::nullopt;
    ++answered_;
    // Converts the microseconds from the send until now into ms, so 3400 us adds 3.4.
    reply_ms_total_ +=
        double((FrameDispatcher::instance().now() - result.sent_at).count()) / 1000.0;
    return value_of_reply(reply->data.data());
}
