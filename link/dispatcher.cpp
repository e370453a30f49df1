/*
 * Implements the frame dispatcher and its ports. A port takes frames from the adapter's trace tap
 * through its own subscribed reader. take_and_dispatch pulls batches of up to 256 frames, stamps
 * them all with one time, and dispatch hands each frame to the listener entries that want it.
 * Entries removed during a dispatch are only marked with handle 0 and are erased by compact once
 * no dispatch is running, so indices stay valid while listeners run. pump, pump_idle and run_until
 * differ only in whether they wait and whether received frames are kept as waiting.
 */
#include "link/dispatcher.h"

#include <algorithm>
#include <cstring>

#include "vci/trace_tap.h"

namespace {

constexpr int kBatch = 256;

class AdapterPort : public TapPort {
public:
    BusMicros now() const override {
        return std::chrono::duration_cast<BusMicros>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    int take(ReceivedFrame* out, int capacity, BusMicros until) override {
        const int count = take_waiting(out, capacity);
        // Frames already there are returned without waiting. With none there and the deadline
        // passed it returns 0 at once; otherwise it waits once and takes whatever the wait found,
        // giving 0 on timeout.
        if (count > 0 || until <= now()) return count;
        return wait_for_frame(until - now()) ? take_waiting(out, capacity) : 0;
    }
};

ReceivedFrame from_tap(const VciTraceFrame& t) {
    ReceivedFrame r;
    r.frame.id = t.can_id;
    // A data length above 8 is cut to 8 so that the copy stays within the array.
    r.frame.length = std::min<uint8_t>(t.data_length, 8);
    r.frame.remote = t.remote_flag != 0;
    std::memcpy(r.frame.data.data(), t.data_bytes, r.frame.length);
    r.time_us = t.time_us;
    r.sent = t.direction == VCI_TRACE_TX;
    r.extended = t.extended_flag != 0;
    return r;
}

}  // namespace

TapPort::TapPort() : reader_(TraceSubscribe()) {}

TapPort::~TapPort() {
    TraceUnsubscribe(reader_);
}

uint64_t TapPort::lost() const {
    return TraceDropped(reader_);
}

int TapPort::take_waiting(ReceivedFrame* out, int capacity) {
    VciTraceFrame raw[kBatch];
    // The capacity is clamped to 0..256, the size of the local buffer.
    const uint32_t n = TraceRead(reader_, raw, uint32_t(std::clamp(capacity, 0, kBatch)));
    for (uint32_t i = 0; i < n; ++i) out[i] = from_tap(raw[i]);
    return int(n);
}

bool TapPort::wait_for_frame(BusMicros wait) {
    // A negative wait becomes 0, and the count is held within 32 bits.
    const int64_t us = std::clamp<int64_t>(wait.count(), 0, int64_t(UINT32_MAX));
    return TraceWait(reader_, uint32_t(us)) > 0;
}

std::unique_ptr<FramePort> adapter_port() {
    return std::make_unique<AdapterPort>();
}

int ManualClockPort::take(ReceivedFrame* out, int capacity, BusMicros until) {
    const int count = take_waiting(out, capacity);
    // Jumping to the deadline is what lets run_until end on this clock: its next now() check sees
    // the deadline reached.
    if (count == 0) jump_to(until);
    return count;
}

FrameDispatcher::FrameDispatcher() : port_(adapter_port()) {}

FrameDispatcher& FrameDispatcher::instance() {
    static FrameDispatcher dispatcher;
    return dispatcher;
}

void FrameDispatcher::set_port(std::unique_ptr<FramePort> port) {
    port_.reset();  // its tap reader is freed before the next one takes a slot
    // A null port restores the adapter port. Frames kept as waiting came from the old port and are
    // dropped.
    port_ = port ? std::move(port) : adapter_port();
    waiting_.clear();
}

int FrameDispatcher::add(Hears hears, uint32_t id, Listener listener) {
    entries_.push_back(Entry{next_handle_, hears, id, std::move(listener)});
    // Handles start at 1 and only grow, since 0 marks a removed entry.
    return next_handle_++;
}

int FrameDispatcher::listen(uint32_t id, Listener listener) {
    return add(Hears::Id, id, std::move(listener));
}

int FrameDispatcher::listen_all(Listener listener) {
    return add(Hears::Received, 0, std::move(listener));
}

int FrameDispatcher::listen_everything(Listener listener) {
    return add(Hears::Everything, 0, std::move(listener));
}

void FrameDispatcher::unlisten(int handle) {
    for (Entry& e : entries_)
        if (e.handle == handle) {
            e.handle = 0;
            e.listener = nullptr;
            removed_ = true;
        }
    // Inside a dispatch the entry is only marked, because erasing it would shift the entries that
    // the running loop indexes.
    if (dispatching_ == 0) compact();
}

void FrameDispatcher::compact() {
    if (!removed_) return;
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.handle; }),
        entries_.end());
    removed_ = false;
}

void FrameDispatcher::dispatch(const ReceivedFrame& frame) {
    ++dispatching_;
    bool heard = false;
    // Listeners added by a listener hear the next frame, not this one.
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
        const Entry& e = entries_[i];
        if (!e.handle) continue;
        // Everything listeners get every frame. Received and Id listeners get only received
        // frames, and Id listeners only base frames with their identifier.
        bool wants = e.hears == Hears::Everything;
        if (!frame.sent && e.hears == Hears::Received) wants = true;
        if (!frame.sent && e.hears == Hears::Id) wants = !frame.extended && e.id == frame.frame.id;
        if (!wants) continue;
        // Only protocol listeners count as hearing, so a received frame seen just by the trace
        // still adds to unheard.
        if (e.hears != Hears::Everything) heard = true;
        // Copied: the listener may add listeners, which can move the vector.
        Listener listener = e.listener;
        listener(frame);
    }
    --dispatching_;
    if (!heard && !frame.sent) ++unheard_;
    if (dispatching_ == 0) compact();
}

int FrameDispatcher::take_and_dispatch(BusMicros until, bool idle) {
    ReceivedFrame frames[kBatch];
    const int count = port_->take(frames, kBatch, until);
    // The whole batch shares one time, taken after the take returns.
    const BusMicros at = now();
    for (int i = 0; i < count; ++i) {
        frames[i].at = at;
        // Once kWaitingFrames are kept, later frames are not listed, so the oldest stay.
        if (idle && !frames[i].sent && waiting_.size() < kWaitingFrames)
            waiting_.push_back(frames[i]);
        dispatch(frames[i]);
    }
    return count;
}

int FrameDispatcher::pump() {
    waiting_.clear();
    int total = 0;
    // Loops while a batch comes back full, so 300 waiting frames give 256, then 44, and stop.
    // Passing now as the deadline keeps the port from waiting.
    for (int count = kBatch; count == kBatch;) total += count = take_and_dispatch(now(), false);
    return total;
}

int FrameDispatcher::pump_idle() {
    int total = 0;
    for (int count = kBatch; count == kBatch;) total += count = take_and_dispatch(now(), true);
    return total;
}

bool FrameDispatcher::run_until(BusMicros deadline, const std::function<bool()>& done) {
    // The pump lets frames that arrived before the call satisfy done before any wait.
    pump();
    while (!done()) {
        // done is checked before the deadline, so a condition met by the last batch still returns
        // true.
        if (now() >= deadline) return false;
        take_and_dispatch(deadline, false);
    }
    return true;
}
