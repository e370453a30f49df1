// The scope's record: up to four channels of (time, value) samples, each in
// time order. Samples arrive as rows (one time, a value for each channel the
// source read); a row may leave channels out.
#ifndef TARVOLO_SCOPE_SAMPLE_RECORD_H
#define TARVOLO_SCOPE_SAMPLE_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace scope {

enum Channel : int { Position = 0, Speed = 1, Current = 2, Target = 3 };
constexpr int kChannelCount = 4;

// One reading of the drive at one moment; `has[c]` says whether channel c was read.
struct SampleRow {
    double time_s = 0;
    std::array<double, kChannelCount> value{};
    std::array<bool, kChannelCount> has{};

    void set(Channel c, double v) {
        value[c] = v;
        has[c] = true;
    }
};

// Doubles in chunks of 1 Mi (8 MB, large enough for the kernel's huge pages,
// which the display reduction's scattered reads need): growing never copies
// what is already stored, and a new chunk's pages are touched only as it
// fills. A vector grew by doubling, and at half a million samples the
// channels' doublings together (80 MB copied into fresh pages) stalled a
// 10-minute live run for 56 ms.
class ChunkedDoubles {
public:
    static constexpr size_t kShift = 20;
    static constexpr size_t kChunk = size_t(1) << kShift;

    void push_back(double v) {
        if (size_ == chunks_.size() * kChunk) chunks_.emplace_back(new double[kChunk]);
        chunks_[size_ >> kShift][size_ & (kChunk - 1)] = v;
        ++size_;
    }
    double operator[](size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
    double back() const { return (*this)[size_ - 1]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        chunks_.clear();
        chunks_.shrink_to_fit();
        size_ = 0;
    }
    size_t memory_bytes() const { return chunks_.size() * kChunk * sizeof(double); }

private:
    std::vector<std::unique_ptr<double[]>> chunks_;
    size_t size_ = 0;
};

// The samples of one channel, in time order.
class SampleSeries {
public:
    // A sample older than the last one is stored at the last one's time, so
    // the series stays sorted and searchable.
    void append(double time_s, double value);
    void clear();

    size_t size() const { return times_.size(); }
    bool empty() const { return times_.empty(); }
    double time(size_t i) const { return times_[i]; }
    double value(size_t i) const { return values_[i]; }
    // Index of the first sample at or after `time_s` (size() when none).
    size_t first_at_or_after(double time_s) const;
    size_t memory_bytes() const;

    // Samples are grouped in blocks of kBlock; each block knows the index of
    // its smallest and largest value, so a display reduction over a long
    // stretch looks at blocks instead of samples.
    static constexpr size_t kBlock = 64;
    size_t block_min(size_t block) const { return block_min_[block]; }
    size_t block_max(size_t block) const { return block_max_[block]; }

private:
    ChunkedDoubles times_;
    ChunkedDoubles values_;
    std::vector<uint32_t> block_min_;
    std::vector<uint32_t> block_max_;
};

class SampleRecord {
public:
    void append(const SampleRow& row);
    void clear();

    const SampleSeries& series(Channel c) const { return series_[c]; }
    size_t rows() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    // Time of the first and the last row (0 when empty).
    double first_time() const { return first_time_; }
    double last_time() const { return last_time_; }
    size_t memory_bytes() const;

private:
    std::array<SampleSeries, kChannelCount> series_;
    size_t rows_ = 0;
    double first_time_ = 0;
    double last_time_ = 0;
};

}  // namespace scope

#endif
