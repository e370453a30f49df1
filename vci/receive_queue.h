// Frames received from the bus, waiting for the program to read them.
#ifndef TARVOLO_VCI_RECEIVE_QUEUE_H
#define TARVOLO_VCI_RECEIVE_QUEUE_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "vci/ECanVci.h"

namespace vci {

// Where a backend hands the frames it receives. An interface, so that a
// backend built as a library of its own needs nothing of the adapter library
// at link time.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void push(uint32_t id, const uint8_t* data, size_t length, bool remote,
                      uint64_t backend_time_us = 0) = 0;
};

class ReceiveQueue : public FrameSink {
public:
    // An adapter buffers a bounded number of frames; later ones are dropped.
    static constexpr size_t kCapacity = 16384;

    // Accepts a frame from a backend; lengths above 8 are clamped to 8. Every
    // frame, also one the full queue refuses, is copied to the trace tap, with
    // the backend's time stamp in µs since the epoch when it has one (else 0).
    void push(uint32_t id, const uint8_t* data, size_t length, bool remote,
              uint64_t backend_time_us = 0) override;
    void clear();
    uint32_t size() const;
    // Copies at most `capacity` frames; waits up to `wait_ms` for the first one.
    uint32_t take(VciCanFrame* out, uint32_t capacity, int32_t wait_ms);
    // Wakes a waiting take() at once (the device is closing).
    void interrupt();

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<VciCanFrame> frames_;
    uint64_t interrupts_ = 0;
};

}  // namespace vci

#endif
