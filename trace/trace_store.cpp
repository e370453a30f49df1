/*
 * Stores frames in fixed-size chunks addressed by sequence number. append opens a new chunk when
 * the last one is full, and drops the oldest whole chunk first if the bound would be passed.
 */
#include "trace/trace_store.h"

TraceStore::TraceStore(size_t max_frames)
    : max_frames_(max_frames < kChunkFrames * 2 ? kChunkFrames * 2 : max_frames) {}

void TraceStore::append(const TraceFrame& frame) {
    const uint64_t offset = end_ - chunk_base_;
    if (offset == chunks_.size() * kChunkFrames) {
        if (size() + kChunkFrames > max_frames_ && !chunks_.empty()) {
            // Full: the oldest chunk goes as a whole.
            const uint64_t dropped = chunk_base_ + kChunkFrames - first_;
            discarded_ += dropped;
            chunks_.pop_front();
            chunk_base_ += kChunkFrames;
            first_ = chunk_base_;
        }
        chunks_.emplace_back(new TraceFrame[kChunkFrames]);
    }
    const uint64_t at = end_ - chunk_base_;
    chunks_[at / kChunkFrames][at % kChunkFrames] = frame;
    ++end_;
}

void TraceStore::clear() {
    chunks_.clear();
    chunk_base_ = first_ = end_;
    discarded_ = 0;
}
