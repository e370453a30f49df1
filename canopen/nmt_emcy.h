// Network management and emergencies (CiA 301): the error-control answers
// (heartbeat, guarding, boot-up) and the emergency messages a node sends, the
// program's own heartbeat. Pure functions, bytes in and out. The NMT command
// frame is canopen_messages.h's NmtFrame.
//
//   frame           id           len  byte 0                   1        2          3..7
//   error control   700h + node  1    bit 7 toggle (guarding),
//                                     bits 6..0 state
//   guarding ask    700h + node  0    (remote frame)
//   heartbeat       700h + node  1    state (the program's own: 77Fh, 05h)
//   EMCY            080h + node  8    error code (LE, 2 bytes)  -       register   maker bytes
//   1017h written   600h + node  8    22/23/27/2B/2Fh  17h 10h  00h   4..5 time, ms (LE)
//   1017h read      580h + node  8    42/43/47/4B/4Fh  17h 10h  00h   4..5 time, ms (LE)
//
// States: 00h boot-up, 04h stopped, 05h operational,
// 7Fh pre-operational. A heartbeat never sets the toggle bit, a guarding
// answer alternates it, so the state is bits 6..0 either way. An EMCY with
// error code 0000h says the node's errors are reset.
#ifndef TARVOLO_CANOPEN_NMT_EMCY_H
#define TARVOLO_CANOPEN_NMT_EMCY_H

#include <array>
#include <cstdint>
#include <optional>

#include "canopen/canopen_messages.h"

namespace canopen {

enum class NmtState : uint8_t {
    BootUp = 0x00,
    Stopped = 0x04,
    Operational = 0x05,
    PreOperational = 0x7F,
};

// The program's own heartbeat, which a drive it enabled can watch: the drive
// stops when it ends (the program died, the bus host went away, a cable
// came loose). The program is node 127, the top of the range, so as not to
// take a drive's ID; it sends every 100 ms and a drive gives up after 500 ms.
constexpr int kMasterNodeId = 127;
constexpr int kMasterHeartbeatMs = 100;
constexpr int kMasterHeartbeatTimeoutMs = 500;
CanFrame HeartbeatFrame(int node_id, NmtState state);
// A sub-index value of the consumer heartbeat time 1016h: watch `producer`,
// give up after `timeout_ms` (0 switches the entry off).
uint32_t ConsumerHeartbeatEntry(int producer, uint16_t timeout_ms);
constexpr uint16_t kConsumerHeartbeatTime = 0x1016;

struct ErrorControl {
    int node = 0;
    uint8_t state = 0;  // bits 6..0 of byte 0; not always one of NmtState
    bool toggle = false;
};

// A heartbeat, guarding answer or boot-up message; nothing for any other
// frame (a remote guarding request included).
std::optional<ErrorControl> read_error_control(uint32_t id, bool remote, const uint8_t* data,
                                               int length);

struct Emergency {
    int node = 0;
    uint16_t error_code = 0;
    std::optional<uint8_t> error_register;  // absent in a frame shorter than 3 bytes
    std::array<uint8_t, 5> maker{};         // bytes 3..7
    int maker_length = 0;                   // how many of them the frame carried
};

// The heartbeat producer time (1017h) that an expedited SDO write to a
// node, or the node's expedited reply to a read, carries: how often the node
// sends its heartbeat (0: not at all).
struct HeartbeatTime {
    int node = 0;
    uint16_t ms = 0;
};
std::optional<HeartbeatTime> read_heartbeat_time(uint32_t id, bool remote, const uint8_t* data,
                                                 int length);

// An emergency message from 081h..0FFh with at least its error code; nothing
// for any other frame (SYNC on 080h included).
std::optional<Emergency> read_emergency(uint32_t id, bool remote, const uint8_t* data, int length);

}  // namespace canopen

#endif
