/*
 * Reduces one channel's samples in a time window to a minimum and a maximum per pixel column, plus
 * the nearest sample outside each edge. It walks the sorted series column by column. A whole
 * 64-sample block that lies inside one column is covered by its stored minimum and maximum indices
 * instead of sample by sample, which keeps long views cheap. value_range, by contrast, scans every
 * sample in the window one by one.
 */
#include "scope/decimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scope {

namespace {

void push(Points& p, const SampleSeries& s, size_t i) {
    p.times.push_back(s.time(i));
    p.values.push_back(s.value(i));
}

}  // namespace

Points decimate_min_max(const SampleSeries& series, double t0, double t1, int columns) {
    Points out;
    if (series.empty() || t1 < t0 || columns < 1) return out;
    // One sample before the window and one after it.
    size_t begin = series.first_at_or_after(t0);
    // Stepping back one index takes in the last sample before t0, so the line reaches the left
    // edge.
    if (begin > 0) --begin;
    // Using the next double above t1 makes the search stop at the first sample strictly after t1.
    // The +1 takes that sample in, clamped to the series' size.
    const double after_t1 = std::nextafter(t1, std::numeric_limits<double>::infinity());
    const size_t end = std::min(series.first_at_or_after(after_t1) + 1, series.size());
    const size_t count = end - begin;
    // With 100 columns, up to 202 samples are returned as they are, since the reduction could not
    // make them fewer.
    if (count <= static_cast<size_t>(2 * columns + 2)) {
        out.times.reserve(count);
        out.values.reserve(count);
        for (size_t i = begin; i < end; ++i) push(out, series, i);
        return out;
    }
    out.times.reserve(2 * columns + 2);
    out.values.reserve(2 * columns + 2);
    const double width = (t1 - t0) / columns;
    // Every sample's column is computed the same way, so rounding never
    // splits a column in two; a sample exactly on t1 belongs to the last one.
    auto column_of = [&](size_t i) {
        return std::min(std::floor((series.time(i) - t0) / width), columns - 1.0);
    };
    size_t i = begin;
    if (series.time(i) < t0) push(out, series, i++);
    while (i < end && series.time(i) <= t1) {
        const double column = column_of(i);
        auto in_column = [&](size_t k) { return series.time(k) <= t1 && column_of(k) == column; };
        size_t lo = i, hi = i;
        auto take = [&](size_t low, size_t high) {
            if (series.value(low) < series.value(lo)) lo = low;
            if (series.value(high) > series.value(hi)) hi = high;
        };
        for (++i; i < end && in_column(i);) {
            const size_t block_end = i + SampleSeries::kBlock;
            // The block is taken whole only when i opens it, it ends within `end` and its last
            // sample is still in this column. Because the times are sorted, that means every
            // sample in it is in the column.
            if (i % SampleSeries::kBlock == 0 && block_end <= end && in_column(block_end - 1)) {
                const size_t b = i / SampleSeries::kBlock;
                take(series.block_min(b), series.block_max(b));
                i = block_end;
            } else {
                take(i, i);
                ++i;
            }
        }
        // The minimum and maximum go out in index order so the line runs as the signal did; when
        // one sample is both, it goes out once.
        push(out, series, std::min(lo, hi));
        if (lo != hi) push(out, series, std::max(lo, hi));
    }
    // The first sample after t1, if it exists, lets the line run to the right edge.
    if (i < end) push(out, series, i);
    return out;
}

ValueRange value_range(const SampleSeries& series, double t0, double t1) {
    ValueRange r;
    // Scans every sample in [t0, t1]; the result stays invalid when the window holds no sample.
    for (size_t i = series.first_at_or_after(t0); i < series.size() && series.time(i) <= t1; ++i) {
        const double v = series.value(i);
        if (!r.valid) {
            r.valid = true;
            r.low = r.high = v;
        } else {
            r.low = std::min(r.low, v);
            r.high = std::max(r.high, v);
        }
    }
    return r;
}

}  // namespace scope
