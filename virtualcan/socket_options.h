// Socket settings every virtual-bus socket gets.
#ifndef TARVOLO_VIRTUALCAN_SOCKET_OPTIONS_H
#define TARVOLO_VIRTUALCAN_SOCKET_OPTIONS_H

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace virtualcan {

// Nagle's algorithm off: a small write after one the peer has not yet
// acknowledged would otherwise wait for its delayed ACK (about 40 ms).
inline void set_low_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace virtualcan

#endif
