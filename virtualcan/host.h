// A virtual CAN bus host: a TCP server on a loopback port that passes each
// frame line of a client to every other client on the same channel. Every
// socket it accepts has Nagle's algorithm off, so a frame leaves at once
// whatever was sent before; malformed lines are dropped, never passed on.
// Clients of Qt's own virtualcan plugin work with it unchanged.
#ifndef TARVOLO_VIRTUALCAN_HOST_H
#define TARVOLO_VIRTUALCAN_HOST_H

#include <cstdint>
#include <string>

namespace virtualcan {

enum class HostResult {
    Started,        // this process hosts the port now
    AlreadyHosted,  // this process hosted it already
    PortTaken,      // another process listens on it: connect to that one
    Failed,         // the port could not be opened (`error` says why)
};

// Hosts the bus on `address`:`port` (a loopback address) for the rest of the
// process's life, unless something already listens there.
HostResult host_bus(const std::string& address, uint16_t port, std::string& error);

}  // namespace virtualcan

#endif
