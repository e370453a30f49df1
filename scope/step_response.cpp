#include "scope/step_response.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace scope {

namespace {

// Progress of sample i from the start value toward the target: 0 at the start, 1 on target.
double progress(const SampleSeries& s, size_t i, double start, double step) {
    return (s.value(i) - start) / step;
}

// The interval between sample i and the one after it (before it for the last).
double interval_at(const SampleSeries& s, size_t i) {
    if (s.size() < 2) return 0;
    if (i + 1 >= s.size()) i = s.size() - 2;
    return s.time(i + 1) - s.time(i);
}

struct Crossing {
    double time_s;
    double interval_s;  // between the samples around it
};

// The first time after `from` at which the progress reaches `level`, linear
// between the two samples around the crossing.
std::optional<Crossing> first_crossing(const SampleSeries& s, size_t from, double start,
                                       double step, double level) {
    for (size_t i = from; i < s.size(); ++i) {
        const double p = progress(s, i, start, step);
        if (p < level) continue;
        if (i == from) return Crossing{s.time(i), interval_at(s, i)};
        const double q = progress(s, i - 1, start, step);
        const double f = (level - q) / (p - q);
        const double gap = s.time(i) - s.time(i - 1);
        return Crossing{s.time(i - 1) + f * gap, gap};
    }
    return std::nullopt;
}

}  // namespace

StepResponse analyse_step(const SampleSeries& series, double command_time_s, double target,
                          double band_fraction) {
    StepResponse r;
    r.target = target;
    if (series.empty()) return r;
    // The start value is the last sample at or before the command (else the first after it).
    size_t first = series.first_at_or_after(command_time_s);
    if (first < series.size() && series.time(first) > command_time_s && first > 0) --first;
    if (first == series.size()) --first;
    r.start_value = series.value(first);
    const double step = target - r.start_value;
    if (step == 0) return r;
    r.valid = true;

    const auto t10 = first_crossing(series, first, r.start_value, step, 0.1);
    const auto t90 = first_crossing(series, first, r.start_value, step, 0.9);
    if (t10 && t90) {
        r.risen = true;
        r.rise_time_s = t90->time_s - t10->time_s;
        r.rise_resolution_s = std::max(t10->interval_s, t90->interval_s);
    }

    double peak = 0;
    size_t last_outside = series.size();
    for (size_t i = first; i < series.size(); ++i) {
        const double p = progress(series, i, r.start_value, step);
        peak = std::max(peak, p);
        if (std::abs(p - 1) > band_fraction) last_outside = i;
    }
    r.overshoot_percent = std::max(0.0, peak - 1) * 100;
    if (last_outside == series.size()) {
        r.settled = true;
        r.settling_time_s = 0;
        r.settling_resolution_s = interval_at(series, first);
    } else if (last_outside + 1 < series.size()) {
        r.settled = true;
        r.settling_time_s = series.time(last_outside + 1) - command_time_s;
        r.settling_resolution_s = interval_at(series, last_outside);
    }
    return r;
}

int decimals_for(double resolution_s) {
    if (!(resolution_s > 0)) return 3;
    const int decimals = static_cast<int>(std::ceil(-std::log10(resolution_s) - 1e-9));
    return std::clamp(decimals, 0, 3);
}

}  // namespace scope
