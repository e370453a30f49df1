/*
 * Keeps one process-wide ring of traced CAN frames, shared by up to kTraceMaxReaders readers under
 * one mutex. tap_frame stamps and fills in a frame, and record() stores it over the oldest slot,
 * but only while a reader is subscribed. A single ever-growing head_ numbers the frames. Each
 * reader keeps the sequence number of its next frame, so read() can tell from head_ alone how far
 * it lags and how many frames the ring overwrote. The C functions at the end forward to the single
 * Tap instance.
 */
#include "vci/tap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "vci/precise_wait.h"

namespace vci {
namespace {

// Microseconds since the epoch that never run backwards: the wall clock is
// read once, the steady clock measures from there.
uint64_t now_us() {
    using namespace std::chrono;
    // Both statics are set together on the first call, so every stamp is the wall time of that
    // call plus the steady time since; a later wall-clock jump does not move stamps.
    static const auto steady_start = steady_clock::now();
    static const uint64_t wall_start_us =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return wall_start_us +
           static_cast<uint64_t>(
               duration_cast<microseconds>(steady_clock::now() - steady_start).count());
}

struct Reader {
    bool active = false;
    uint64_t next = 0;  // sequence number of the next frame to read
    uint64_t dropped = 0;
};

// One ring, many readers. Frame number `seq` lives in ring[seq % size]; the
// ring holds the newest kTraceRingFrames frames, sequence [head - size, head).
class Tap {
public:
    void record(const VciTraceFrame& frame) {
        // An early exit without the lock: with no subscriber the frame is not stored at all.
        if (readers_.load(std::memory_order_acquire) == 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!ring_) return;
            // Example: with 262,144 slots, frame 262,144 goes to slot 0 and overwrites frame 0.
            ring_[head_ % kTraceRingFrames] = frame;
            ++head_;
        }
        // waiters_ lets record() skip notify_all while no TraceWait is sleeping.
        if (waiters_.load(std::memory_order_acquire) > 0) arrived_.notify_all();
    }

    uint32_t wait(int32_t handle, uint32_t wait_us) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto waiting = [&]() -> uint64_t {
            const Reader* r = slot(handle);
            return r ? head_ - r->next : 0;
        };
        // Returns at once when frames are already waiting, when no wait was asked for, or when the
        // handle is not subscribed (waiting() then gives 0).
        if (waiting() || wait_us == 0 || !slot(handle)) return clamp_count(waiting());
        use_tight_timer_slack();
        const WaitClock::time_point deadline =
            WaitClock::now() + std::chrono::microseconds(wait_us);
        // Incremented while this thread holds the mutex, so any record() that stores a frame after
        // this point also sees the waiter and notifies.
        waiters_.fetch_add(1, std::memory_order_acq_rel);
        // Sleep until shortly before the deadline (a frame wakes us at once),
        // then spin the rest so that the wait ends on its deadline.
        arrived_.wait_until(lock, deadline - kSpinWindow, [&] { return waiting() > 0; });
        while (!waiting() && WaitClock::now() < deadline) {
            lock.unlock();
            spin_pause();
            lock.lock();
        }
        waiters_.fetch_sub(1, std::memory_order_acq_rel);
        // If the reader unsubscribed during the wait, slot() fails and the result is 0.
        return clamp_count(waiting());
    }

    int32_t subscribe() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handles are the slot index plus one, so 0 can mean that no slot is free.
        for (int i = 0; i < kTraceMaxReaders; ++i) {
            if (slots_[i].active) continue;
            // Left uninitialised: the pages are touched only as frames fill them.
            if (!ring_) ring_.reset(new VciTraceFrame[kTraceRingFrames]);
            // Starting at head_ means the new reader sees only frames recorded from now on, with
            // nothing dropped.
            slots_[i] = Reader{true, head_, 0};
            readers_.fetch_add(1, std::memory_order_release);
            return i + 1;
        }
        return 0;
    }

    void unsubscribe(int32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        Reader* r = slot(handle);
        if (!r) return;
        r->active = false;
        readers_.fetch_sub(1, std::memory_order_release);
    }

    uint32_t read(int32_t handle, VciTraceFrame* out, uint32_t capacity) {
        if (!out || capacity == 0) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        Reader* r = slot(handle);
        if (!r) return 0;
        const uint64_t size = kTraceRingFrames;
        // Example with size 262,144: head 300,000 and next 10,000 add 27,856 to dropped and move
        // next to 37,856.
        if (head_ - r->next > size) {  // overwritten before this reader came
            r->dropped += head_ - size - r->next;
            r->next = head_ - size;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(head_ - r->next, capacity));
        for (uint32_t copied = 0; copied < n;) {
            const uint64_t at = (r->next + copied) % size;
            // The range may wrap past the end of the ring, so the copy takes at most two runs;
            // e.g. at = 262,140 with 10 frames copies 4 frames, then 6 from slot 0.
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(n - copied, size - at));
            std::memcpy(out + copied, &ring_[at], run * sizeof(VciTraceFrame));
            copied += run;
        }
        r->next += n;
        return n;
    }

    uint64_t dropped(int32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        Reader* r = slot(handle);
        return r ? r->dropped : 0;
    }

private:
    // The backlog that waiting() counts is not capped at the ring size, so it is clamped to fit
    // the return type.
    static uint32_t clamp_count(uint64_t n) { return uint32_t(std::min<uint64_t>(n, UINT32_MAX)); }
    Reader* slot(int32_t handle) {
        if (handle < 1 || handle > kTraceMaxReaders || !slots_[handle - 1].active) return nullptr;
        return &slots_[handle - 1];
    }

    std::atomic<int> readers_{0};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::atomic<int> waiters_{0};
    std::unique_ptr<VciTraceFrame[]> ring_;
    uint64_t head_ = 0;
    Reader slots_[kTraceMaxReaders];
};

Tap& tap() {
    static Tap t;
    return t;
}

constexpr uint64_t kBackendStampTolerance = 1000000;  // 1 s

}  // namespace

void tap_frame(uint8_t direction, uint32_t id, const uint8_t* data, size_t length, bool remote,
               bool extended, uint64_t backend_time_us) {
    VciTraceFrame f;
    std::memset(&f, 0, sizeof f);
    const uint64_t ours = now_us();
    // The absolute difference is taken by ordering the operands, since both are unsigned.
    const uint64_t apart = backend_time_us > ours ? backend_time_us - ours : ours - backend_time_us;
    // Example: a backend stamp 2,000 µs away from ours is kept; one 5 s away is replaced by ours,
    // and so is a stamp of 0.
    f.time_us = (backend_time_us != 0 && apart < kBackendStampTolerance) ? backend_time_us : ours;
    f.can_id = id;
    f.direction = direction;
    f.remote_flag = remote ? 1 : 0;
    f.extended_flag = extended ? 1 : 0;
    f.data_length = static_cast<uint8_t>(std::min<size_t>(length, 8));
    // Remote frames get no data bytes, so theirs stay zero even when data_length is set.
    if (data && f.data_length && !remote) std::memcpy(f.data_bytes, data, f.data_length);
    tap().record(f);
}

}  // namespace vci

extern "C" {

int32_t TraceSubscribe(void) {
    return vci::tap().subscribe();
}
void TraceUnsubscribe(int32_t reader) {
    vci::tap().unsubscribe(reader);
}
uint32_t TraceRead(int32_t reader, VciTraceFrame* frames, uint32_t capacity) {
    return vci::tap().read(reader, frames, capacity);
}
uint32_t TraceWait(int32_t reader, uint32_t wait_us) {
    return vci::tap().wait(reader, wait_us);
}
uint64_t TraceDropped(int32_t reader) {
    return vci::tap().dropped(reader);
}
uint32_t TraceCapacity(void) {
    return vci::kTraceRingFrames;
}
uint64_t TraceNowUs(void) {
    // Lets readers compare frame stamps with the present time on the same base.
    return vci::now_us();
}

}  // extern "C"
