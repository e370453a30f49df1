// A client of a virtual CAN bus (the line protocol of line.h). It hosts the
// bus itself when nobody does, writes each frame at once in one write with
// Nagle's algorithm off, reads in a thread of its own, and reconnects (hosting
// the bus if need be) when the host goes away.
#ifndef TARVOLO_VIRTUALCAN_CLIENT_H
#define TARVOLO_VIRTUALCAN_CLIENT_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "virtualcan/line.h"

namespace virtualcan {

class Client {
public:
    // Called in the client's thread for every well-formed frame of another client.
    using FrameHandler = std::function<void(const Frame&)>;
    // Called in the client's thread when the connection is lost (false) or back (true).
    using StateHandler = std::function<void(bool connected)>;

    Client(Endpoint endpoint, FrameHandler on_frame, StateHandler on_state = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects, hosting the bus first when it is on this machine and nobody
    // hosts it. False with `error` set when the bus cannot be reached.
    bool open(std::string& error);
    // Hands one frame to the bus; false while not connected or when the
    // socket has not taken the frames before it.
    bool send(const Frame& frame);
    bool connected() const { return connected_; }
    void close();

    const Endpoint& endpoint() const { return endpoint_; }

private:
    int connect_once(std::string& error);
    void run();
    void read_available();
    void flush_pending();
    void lose_connection();
    void wait_before_retry();

    const Endpoint endpoint_;
    FrameHandler on_frame_;
    StateHandler on_state_;
    std::mutex mutex_;  // guards fd_ and pending_ (send runs in the caller's thread)
    int fd_ = -1;
    std::string pending_;  // bytes of frames the socket has not taken yet
    int wake_fd_ = -1;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    LineSplitter splitter_;
    std::thread thread_;
};

}  // namespace virtualcan

#endif
