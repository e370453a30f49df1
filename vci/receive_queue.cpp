/*
 * Buffers received CAN frames between backend threads that call push and a reader that calls take,
 * all under one mutex. push turns each frame into a zeroed VciCanFrame and copies it to the trace
 * tap. It then appends the frame unless kCapacity frames are already queued, and wakes any waiter.
 * take may wait for the first frame, ending early when interrupt bumps a counter, and then moves
 * frames out oldest first.
 */
#include "vci/receive_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "vci/precise_wait.h"
#include "vci/tap.h"

namespace vci {

void ReceiveQueue::push(uint32_t id, const uint8_t* data, size_t length, bool remote,
                        uint64_t backend_time_us) {
    tap_frame(VCI_TRACE_RX, id, data, length, remote, false, backend_time_us);
    VciCanFrame f;
    // Zeroing first leaves the data bytes past data_length, and any field not set below, at 0.
    std::memset(&f, 0, sizeof f);
    f.can_id = id;
    f.remote_flag = remote ? 1 : 0;
    f.data_length = static_cast<uint8_t>(std::min<size_t>(length, 8));
    if (data && f.data_length) std::memcpy(f.data_bytes, data, f.data_length);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frames_.size() >= kCapacity) return;
        frames_.push_back(f);
    }
    // Notified after the lock is released, so a woken take() can get the mutex at once.
    arrived_.notify_all();
}

void ReceiveQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

uint32_t ReceiveQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(frames_.size());
}

void ReceiveQueue::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++interrupts_;
    }
    arrived_.notify_all();
}

uint32_t ReceiveQueue::take(VciCanFrame* out, uint32_t capacity, int32_t wait_ms) {
    if (!out || capacity == 0) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (frames_.empty() && wait_ms > 0) {
        use_tight_timer_slack();
        const WaitClock::time_point deadline =
            WaitClock::now() + std::chrono::milliseconds(wait_ms);
        // A snapshot of the counter: any interrupt() after this point makes done true, even while
        // frames_ stays empty.
        const uint64_t interrupts = interrupts_;
        const auto done = [&] { return !frames_.empty() || interrupts_ != interrupts; };
        // Sleep until shortly before the deadline (a frame wakes us at once),
        // then spin the rest so that the wait ends on its deadline.
        arrived_.wait_until(lock, deadline - kSpinWindow, done);
        // The lock is released on each turn so that push() can add the frame that ends the loop.
        while (!done() && WaitClock::now() < deadline) {
            lock.unlock();
            spin_pause();
            lock.lock();
        }
    }
    // Also reached without any wait when wait_ms is 0 or negative; an empty queue then yields 0.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames_.size(), capacity));
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = frames_.front();
        frames_.pop_front();
    }
    return n;
}

}  // namespace vci
