// Step-response figures of one channel against a target, measured from the
// moment the step was commanded:
//   rise time      from the first crossing of 10 % to the first of 90 % of the
//                  way from the start value to the target (linear between samples);
//   overshoot      how far the value went past the target, in % of the step;
//   settling time  from the command until the value enters the band
//                  target ± band × |step| for good (the last sample must be inside).
// A figure is known only to within the sample interval at the crossings it
// comes from: each figure carries that interval, and is printed to it.
#ifndef TARVOLO_SCOPE_STEP_RESPONSE_H
#define TARVOLO_SCOPE_STEP_RESPONSE_H

#include "scope/sample_record.h"

namespace scope {

struct StepResponse {
    bool valid = false;  // false: no sample, or the target equals the start value
    double start_value = 0;
    double target = 0;
    bool risen = false;  // the value reached 90 %
    double rise_time_s = 0;
    double overshoot_percent = 0;
    double rise_resolution_s = 0;  // the longest sample interval at the 10 % and 90 % crossings
    bool settled = false;
    double settling_time_s = 0;
    double settling_resolution_s = 0;  // the sample interval at the entry into the band
};

StepResponse analyse_step(const SampleSeries& series, double command_time_s, double target,
                          double band_fraction = 0.02);

// Decimals that show a figure known to within `resolution_s` (0 for a
// second or coarser, at most 3).
int decimals_for(double resolution_s);

}  // namespace scope

#endif
