// The CiA 402 power state a drive reports in its statusword 6041h, and the
// names of its modes of operation (6061h). Pure.
//
//   statusword bits     6 SOD  5 QS  3 F  2 OE  1 SO  0 RTSO   state
//   x0xx 0000                  -     0    0     0     0        Not ready to switch on
//   x1xx 0000           1      -     0    0     0     0        Switch on disabled
//   x01x 0001           0      1     0    0     0     1        Ready to switch on
//   x01x 0011           0      1     0    0     1     1        Switched on
//   x01x 0111           0      1     0    1     1     1        Operation enabled
//   x00x 0111           0      0     0    1     1     1        Quick stop active
//   x0xx 1111           0      -     1    1     1     1        Fault reaction active
//   x0xx 1000           0      -     1    0     0     0        Fault
#ifndef TARVOLO_CANOPEN_CIA402_STATE_H
#define TARVOLO_CANOPEN_CIA402_STATE_H

#include <cstdint>

namespace canopen {

enum class PowerState {
    Unknown,  // a statusword matching no row of the table
    NotReadyToSwitchOn,
    SwitchOnDisabled,
    ReadyToSwitchOn,
    SwitchedOn,
    OperationEnabled,
    QuickStopActive,
    FaultReactionActive,
    Fault,
};

PowerState power_state(uint16_t statusword);
// The state's name as tarvolo-cli's drive status prints it, in lower case
// ("operation enabled"); "unknown" for a statusword matching no row.
const char* cia402_state_name(uint16_t statusword);
// The state's English name ("Operation enabled"); "Unknown" for Unknown.
const char* power_state_name(PowerState state);
// Whether the drive's power stage is on and would move on a set-point.
constexpr bool is_enabled(PowerState s) {
    return s == PowerState::OperationEnabled;
}

// The short name of a mode of operation (6061h: 1 "PP", 3 "PV", 6 "HM", 8 "CSP" ...),
// or nullptr for a value without one.
const char* mode_name(int8_t mode);

}  // namespace canopen

#endif
