#include "custom/scope_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "link/dispatcher.h"

using namespace custom_protocol;

namespace {

// The last value reply of the node among `frames` (nothing when there is none).
std::optional<int32_t> last_value_reply(const CanFrame* frames, int count, int node_id) {
    std::optional<int32_t> value;
    for (int i = 0; i < count; ++i)
        if (is_value_reply(frames[i].id, frames[i].length, node_id))
            value = value_of_reply(frames[i].data.data());
    return value;
}

double bus_ms() {
    return double(FrameDispatcher::instance().now().count()) / 1000.0;
}

// Waits up to `wait_ms` for the first frame through the dispatcher, then
// takes every frame waiting (at most `capacity`); other listeners hear them too.
int take_through_dispatcher(CanFrame* out, int capacity, int wait_ms) {
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    int count = 0;
    ScopedListener listener([&](const ReceivedFrame& rf) {
        if (count < capacity) out[count++] = rf.frame;
    });
    dispatcher.run_until(dispatcher.now() + std::chrono::milliseconds(wait_ms),
                         [&] { return count > 0; });
    return count;
}

}  // namespace

ScopeReader::Port ScopeReader::link_port() {
    Port p;
    // What came before the request answers nothing of it: it goes to its listeners.
    p.clear = [] { FrameDispatcher::instance().pump(); };
    p.send = [](uint32_t id, const Request& r) {
        return transmit_frame(id, r.data.data(), r.length, 0);
    };
    p.take = take_through_dispatcher;
    p.now_ms = bus_ms;
    return p;
}

void ScopeReader::drop_owed_reply(uint32_t request_id) {
    if (!owed_) return;
    const int node_id = node_of_request(request_id);
    const double deadline = port_.now_ms() + kReplyBoundMs;
    CanFrame frames[kReceiveBatchSize];
    for (double left = kReplyBoundMs; left > 0; left = deadline - port_.now_ms()) {
        const int n = port_.take(frames, kReceiveBatchSize, static_cast<int>(std::ceil(left)));
        if (last_value_reply(frames, n, node_id)) break;
    }
    owed_ = false;  // answered now, or lost
}

std::optional<int32_t> ScopeReader::read(uint32_t request_id, const Request& request) {
    const int node_id = node_of_request(request_id);
    drop_owed_reply(request_id);
    port_.clear();
    const double sent_at = port_.now_ms();
    if (!port_.send(request_id, request)) return std::nullopt;
    const double deadline = sent_at + kReplyBoundMs;
    CanFrame frames[kReceiveBatchSize];
    for (double left = kReplyBoundMs; left > 0; left = deadline - port_.now_ms()) {
        const int n = port_.take(frames, kReceiveBatchSize, static_cast<int>(std::ceil(left)));
        if (const auto value = last_value_reply(frames, n, node_id)) {
            ++answered_;
            reply_ms_total_ += port_.now_ms() - sent_at;
            return value;
        }
    }
    owed_ = true;
    return std::nullopt;
}
