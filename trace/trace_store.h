// The frames of the trace, oldest first, in chunks so that growing never
// copies what is already there. Beyond its bound the oldest chunk goes.
// Frames are addressed by sequence number: the n-th frame ever appended has
// number n, whatever was discarded since.
#ifndef TARVOLO_TRACE_TRACE_STORE_H
#define TARVOLO_TRACE_TRACE_STORE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "trace/trace_frame.h"

class TraceStore {
public:
    static constexpr size_t kChunkFrames = 65536;  // 1.5 MiB

    explicit TraceStore(size_t max_frames);

    void append(const TraceFrame& frame);
    void clear();

    uint64_t first_seq() const { return first_; }
    uint64_t end_seq() const { return end_; }
    size_t size() const { return static_cast<size_t>(end_ - first_); }
    bool empty() const { return end_ == first_; }
    // Frames discarded as the oldest since the last clear().
    uint64_t discarded() const { return discarded_; }
    void forget_discarded() { discarded_ = 0; }
    size_t max_frames() const { return max_frames_; }

    // seq must be in [first_seq(), end_seq()).
    const TraceFrame& at(uint64_t seq) const {
        const uint64_t offset = seq - chunk_base_;
        return chunks_[offset / kChunkFrames][offset % kChunkFrames];
    }

private:
    size_t max_frames_;
    std::deque<std::unique_ptr<TraceFrame[]>> chunks_;
    uint64_t chunk_base_ = 0;  // sequence number of the first slot of chunks_[0]
    uint64_t first_ = 0, end_ = 0;
    uint64_t discarded_ = 0;
};

#endif
