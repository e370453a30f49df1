// Reading of any CANopen frame seen on the bus (CiA 301 predefined connection
// set), for the bus trace. Pure functions: identifier and bytes in, text out.
//
// Identifier ranges (n = node ID 1..127):
//
// | identifier       | service            | data bytes                                        |
// |------------------|--------------------|---------------------------------------------------|
// | 000h             | NMT command        | 0: command (01 start, 02 stop, 80 pre-operational,|
// |                  |                    |    81 reset node, 82 reset communication), 1: node|
// | 080h             | SYNC               | none, or 0: counter                               |
// | 080h + n         | EMCY               | 0-1: error code (LE), 2: error register, 3-7: maker|
// | 100h             | TIME               | 0-3: ms after midnight, 4-5: days since 1984      |
// | 180h/280h/380h/480h + n | TPDO 1..4   | as mapped                                         |
// | 200h/300h/400h/500h + n | RPDO 1..4   | as mapped                                         |
// | 580h + n         | SDO response       | 0: command, 1-2: index (LE), 3: sub-index, 4-7: data|
// | 600h + n         | SDO request        | same layout                                       |
// | 700h + n         | NMT error control  | remote: guarding request; 0: bit 7 toggle,        |
// |                  |                    | bits 6..0 state (00 boot-up, 04 stopped,          |
// |                  |                    | 05 operational, 7F pre-operational)               |
//
// SDO command byte: bits 7..5 the command specifier. Requests: 1 initiate
// download (bit 1 expedited, bit 0 size given, bits 3..2 = 4 - size), 2
// initiate upload, 0 download segment, 3 upload segment, 4 abort. Responses:
// 3 download acknowledged, 2 upload (same size bits as a download request),
// 0 upload segment, 1 download segment acknowledged, 4 abort. An abort carries
// its 32-bit abort code in bytes 4-7 (LE).
#ifndef TARVOLO_CANOPEN_CANOPEN_DECODE_H
#define TARVOLO_CANOPEN_CANOPEN_DECODE_H

#include <cstdint>
#include <functional>
#include <string>

namespace canopen_decode {

// The text of an emergency error code, empty when unknown.
using ErrorText = std::function<std::string(uint16_t code)>;

struct Reading {
    std::string meaning;  // empty when the identifier has no CANopen meaning
    int node = 0;         // node ID the frame belongs to, 0 for broadcast services
};

Reading decode(uint32_t id, bool remote, const uint8_t* data, int length,
               const ErrorText& error_text = nullptr);

// "pre-operational" etc. for the state byte of a heartbeat (bit 7 cleared).
const char* nmt_state_name(uint8_t state);

}  // namespace canopen_decode

#endif
