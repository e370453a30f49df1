/*
 * Stores samples per channel, each series kept sorted by time so it can be searched with a binary
 * search. Alongside the samples, each series keeps the index of the smallest and largest value of
 * every 64-sample block for the display reduction. SampleRecord spreads each row over the channels
 * it holds and tracks the row count and the first and last times.
 */
#include "scope/sample_record.h"

#include <algorithm>

namespace scope {

void SampleSeries::append(double time_s, double value) {
    // Clamping an older time to the last one keeps times_ sorted for first_at_or_after.
    if (!times_.empty() && time_s < times_.back()) time_s = times_.back();
    const auto index = static_cast<uint32_t>(times_.size());
    times_.push_back(time_s);
    values_.push_back(value);
    // Every kBlock-th sample opens a block whose minimum and maximum start as itself; later
    // samples in the block only move the indices. The uint32_t indices limit a series to 2^32
    // samples.
    if (index % kBlock == 0) {
        block_min_.push_back(index);
        block_max_.push_back(index);
        return;
    }
    if (value < values_[block_min_.back()]) block_min_.back() = index;
    if (value > values_[block_max_.back()]) block_max_.back() = index;
}

void SampleSeries::clear() {
    times_.clear();
    values_.clear();
    block_min_.clear();
    block_max_.clear();
    // shrink_to_fit hands back the block arrays' memory, as ChunkedDoubles::clear does for its
    // chunks.
    block_min_.shrink_to_fit();
    block_max_.shrink_to_fit();
}

// A lower-bound binary search: for times 1, 2, 2, 3, a search for 2 gives 1 and a search for 4
// gives 4.
size_t SampleSeries::first_at_or_after(double time_s) const {
    size_t low = 0, high = times_.size();  // the answer is in [low, high]
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (times_[mid] < time_s)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Counts allocated capacity rather than the samples held.
size_t SampleSeries::memory_bytes() const {
    return times_.memory_bytes() + values_.memory_bytes() +
           (block_min_.capacity() + block_max_.capacity()) * sizeof(uint32_t);
}

void SampleRecord::append(const SampleRow& row) {
    bool any = false;
    for (int c = 0; c < kChannelCount; ++c) {
        if (!row.has[c]) continue;
        series_[c].append(row.time_s, row.value[c]);
        any = true;
    }
    // A row with no channel set is not counted and moves neither time.
    if (!any) return;
    if (rows_ == 0) first_time_ = row.time_s;
    last_time_ = std::max(last_time_, row.time_s);
    ++rows_;
}

void SampleRecord::clear() {
    for (SampleSeries& s : series_) s.clear();
    rows_ = 0;
    first_time_ = last_time_ = 0;
}

size_t SampleRecord::memory_bytes() const {
    size_t total = 0;
    for (const SampleSeries& s : series_) total += s.memory_bytes();
    return total;
}

}  // namespace scope
