/*
 * Gives a frame's meaning text and node, trying the drive maker's decoder before CANopen. It also
 * pairs that protocol's replies with the request last seen for the same node, so the decoder knows
 * what a reply answers.
 */
#include "trace/frame_meaning.h"

#include "custom/custom_decode.h"

namespace frame_meaning {

Meaning of(const TraceFrame& f, const canopen_decode::ErrorText& error_text) {
    if (f.extended()) return {};
    if (!f.remote()) {
        const custom_decode::Reading c = custom_decode::decode(f.id, f.data, f.length, f.asked);
        if (!c.meaning.empty()) return {c.meaning, c.node};
    }
    canopen_decode::Reading r =
        canopen_decode::decode(f.id, f.remote(), f.data, f.remote() ? 0 : f.length, error_text);
    return {std::move(r.meaning), r.node};
}

void ReplyMatcher::mark(TraceFrame& f) {
    if (f.extended() || f.remote()) return;
    if (custom_decode::is_request(f.id, f.length)) {
        last_request_[custom_decode::node_of(f.id)] = custom_decode::request_code(f.data, f.length);
    } else if (custom_decode::is_reply(f.id, f.length)) {
        f.asked = last_request_[custom_decode::node_of(f.id)];
    }
}

void ReplyMatcher::reset() {
    for (uint16_t& code : last_request_) code = 0;
}

}  // namespace frame_meaning
