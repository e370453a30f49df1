// Reduces the samples of one channel in a time window to what a plot of
// `columns` pixel columns can show: for each column its smallest and largest
// value, in the order they occurred. Spikes stay visible and the number of
// points drawn does not grow with the record.
#ifndef TARVOLO_SCOPE_DECIMATE_H
#define TARVOLO_SCOPE_DECIMATE_H

#include <vector>

#include "scope/sample_record.h"

namespace scope {

struct Points {
    std::vector<double> times;
    std::vector<double> values;
    size_t size() const { return times.size(); }
};

// The samples in [t0, t1] plus one on each side (so lines run to the edges),
// at most 2 × columns + 2 points. Fewer samples than that are returned as they are.
Points decimate_min_max(const SampleSeries& series, double t0, double t1, int columns);

struct ValueRange {
    bool valid = false;
    double low = 0, high = 0;
};
// Smallest and largest value of the samples in [t0, t1].
ValueRange value_range(const SampleSeries& series, double t0, double t1);

}  // namespace scope

#endif
