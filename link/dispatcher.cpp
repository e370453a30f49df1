#include "link/dispatcher.h"

#include <algorithm>

#include "link/adapter.h"

namespace {

constexpr int kBatch = kReceiveBatchSize;

class AdapterPort : public FramePort {
public:
    BusMicros now() const override {
        return std::chrono::duration_cast<BusMicros>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    int take(CanFrame* out, int capacity, BusMicros until) override {
        const BusMicros left = until - now();
        // Whole milliseconds, rounded up: the adapter's wait wakes on a frame anyway.
        const int wait_ms = left.count() > 0 ? int((left.count() + 999) / 1000) : 0;
        return take_frames(out, capacity, wait_ms);
    }
};

}  // namespace

std::unique_ptr<FramePort> adapter_port() {
    return std::make_unique<AdapterPort>();
}

int ManualClockPort::take(CanFrame* out, int capacity, BusMicros until) {
    const int count = take_frames(out, capacity, 0);
    if (count == 0 && until > now_) now_ = until;
    return count;
}

FrameDispatcher::FrameDispatcher() : port_(adapter_port()) {}

FrameDispatcher& FrameDispatcher::instance() {
    static FrameDispatcher dispatcher;
    return dispatcher;
}

void FrameDispatcher::set_port(std::unique_ptr<FramePort> port) {
    port_ = port ? std::move(port) : adapter_port();
}

int FrameDispatcher::listen(uint32_t id, Listener listener) {
    entries_.push_back(Entry{next_handle_, false, id, std::move(listener)});
    return next_handle_++;
}

int FrameDispatcher::listen_all(Listener listener) {
    entries_.push_back(Entry{next_handle_, true, 0, std::move(listener)});
    return next_handle_++;
}

void FrameDispatcher::unlisten(int handle) {
    for (Entry& e : entries_)
        if (e.handle == handle) {
            e.handle = 0;
            e.listener = nullptr;
            removed_ = true;
        }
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
        // Copied: the listener may add listeners, which can move the vector.
        if (!entries_[i].handle || !(entries_[i].all || entries_[i].id == frame.frame.id)) continue;
        Listener listener = entries_[i].listener;
        heard = true;
        listener(frame);
    }
    --dispatching_;
    if (!heard) ++unheard_;
    if (dispatching_ == 0) compact();
}

int FrameDispatcher::pump() {
    CanFrame frames[kBatch];
    int total = 0;
    for (;;) {
        const BusMicros at = now();
        const int count = port_->take(frames, kBatch, at);
        for (int i = 0; i < count; ++i) dispatch(ReceivedFrame{frames[i], at});
        total += count;
        if (count < kBatch) return total;
    }
}

bool FrameDispatcher::run_until(BusMicros deadline, const std::function<bool()>& done) {
    CanFrame frames[kBatch];
    pump();
    while (!done()) {
        if (now() >= deadline) return false;
        const int count = port_->take(frames, kBatch, deadline);
        const BusMicros at = now();
        for (int i = 0; i < count; ++i) dispatch(ReceivedFrame{frames[i], at});
    }
    return true;
}
