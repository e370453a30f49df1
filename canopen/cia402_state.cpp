/*
 * Maps a CiA 402 statusword to a PowerState by walking a table of mask and value rows in order and
 * taking the first row whose masked bits equal its value. cia402_state_name and power_state_name
 * give lower-case and capitalised names for the result, and mode_name gives short names for modes
 * of operation.
 */
#include "canopen/cia402_state.h"

namespace canopen {
namespace {

// A statusword matches this row when (statusword & mask) == value.
struct Row {
    uint16_t mask;
    uint16_t value;
    PowerState state;
};

// Checked in order: the wider masks of the fault rows match before the others could.
constexpr Row kRows[] = {
    {0x004F, 0x0000, PowerState::NotReadyToSwitchOn},
    {0x004F, 0x0040, PowerState::SwitchOnDisabled},
    {0x006F, 0x0021, PowerState::ReadyToSwitchOn},
    {0x006F, 0x0023, PowerState::SwitchedOn},
    {0x006F, 0x0027, PowerState::OperationEnabled},
    {0x006F, 0x0007, PowerState::QuickStopActive},
    {0x004F, 0x000F, PowerState::FaultReactionActive},
    {0x004F, 0x0008, PowerState::Fault},
};

}  // namespace

PowerState power_state(uint16_t statusword) {
    // Worked example: 0637h fails the first four rows (with masks 4Fh and 6Fh it gives 07h and
    // 27h), then matches OperationEnabled, because 0637h & 6Fh = 27h.
    for (const Row& row : kRows)
        if ((statusword & row.mask) == row.value) return row.state;
    // A statusword such as 0001h matches no row: 0001h & 4Fh and 0001h & 6Fh both give 01h.
    return PowerState::Unknown;
}

const char* cia402_state_name(uint16_t statusword) {
    switch (power_state(statusword)) {
        case PowerState::NotReadyToSwitchOn:
            return "not ready to switch on";
        case PowerState::SwitchOnDisabled:
            return "switch on disabled";
        case PowerState::ReadyToSwitchOn:
            return "ready to switch on";
        case PowerState::SwitchedOn:
            return "switched on";
        case PowerState::OperationEnabled:
            return "operation enabled";
        case PowerState::QuickStopActive:
            return "quick stop active";
        case PowerState::FaultReactionActive:
            return "fault reaction active";
        case PowerState::Fault:
            return "fault";
        case PowerState::Unknown:
            // Unknown falls out of the switch to the shared "unknown" return.
            break;
    }
    return "unknown";
}

const char* power_state_name(PowerState state) {
    switch (state) {
        case PowerState::NotReadyToSwitchOn:
            return "Not ready to switch on";
        case PowerState::SwitchOnDisabled:
            return "Switch on disabled";
        case PowerState::ReadyToSwitchOn:
            return "Ready to switch on";
        case PowerState::SwitchedOn:
            return "Switched on";
        case PowerState::OperationEnabled:
            return "Operation enabled";
        case PowerState::QuickStopActive:
            return "Quick stop active";
        case PowerState::FaultReactionActive:
            return "Fault reaction active";
        case PowerState::Fault:
            return "Fault";
        case PowerState::Unknown:
            // Unknown falls out of the switch to the shared "Unknown" return.
            break;
    }
    return "Unknown";
}

const char* mode_name(int8_t mode) {
    switch (mode) {
        case 1:
            return "PP";
        case 3:
            return "PV";
        case 4:
            return "PT";
        case 6:
            return "HM";
        case 7:
            return "IP";
        case 8:
            return "CSP";
        case 9:
            return "CSV";
        case 10:
            return "CST";
        default:
            // Values 2 and 5, zero and negative modes return nullptr, so callers must check the
            // result before printing it.
            return nullptr;
    }
}

}  // namespace canopen
