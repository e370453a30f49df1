// The CiA 402 drive state a statusword (6041h) shows. Pure.
//
//   statusword bits  6 5 3 2 1 0   state
//                    0 x 0 0 0 0   not ready to switch on
//                    1 x 0 0 0 0   switch on disabled
//                    0 1 0 0 0 1   ready to switch on
//                    0 1 0 0 1 1   switched on
//                    0 1 0 1 1 1   operation enabled
//                    0 0 0 1 1 1   quick stop active
//                    0 x 1 1 1 1   fault reaction active
//                    0 x 1 0 0 0   fault
#ifndef TARVOLO_CANOPEN_CIA402_STATE_H
#define TARVOLO_CANOPEN_CIA402_STATE_H

#include <cstdint>

namespace canopen {

inline const char* cia402_state_name(uint16_t statusword) {
    switch (statusword & 0x4F) {
        case 0x00:
            return "not ready to switch on";
        case 0x40:
            return "switch on disabled";
        case 0x0F:
            return "fault reaction active";
        case 0x08:
            return "fault";
        default:
            break;
    }
    switch (statusword & 0x6F) {
        case 0x21:
            return "ready to switch on";
        case 0x23:
            return "switched on";
        case 0x27:
            return "operation enabled";
        case 0x07:
            return "quick stop active";
        default:
            return "unknown";
    }
}

}  // namespace canopen

#endif
