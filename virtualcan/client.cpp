/*
 * Keeps a TCP connection to a line-based virtual CAN bus, with a background thread that reads
 * frames and reconnects after a loss. open() connects once (first calling host_bus for a loopback
 * endpoint) and starts run(), which polls the socket together with an eventfd that wakes it.
 * send() writes a line directly when it can; otherwise it appends the line to pending_, which the
 * thread flushes when the socket becomes writable. fd_ and pending_ are shared under mutex_.
 * close() stops and joins the thread before sending a goodbye line and closing both descriptors.
 */
#include "virtualcan/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "virtualcan/host.h"
#include "virtualcan/socket_options.h"

namespace virtualcan {
namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kRetryIntervalMs = 100;
// Frames the socket has not taken yet are dropped beyond this.
constexpr size_t kMaxPendingBytes = 64 * 1024;

std::string describe(const Endpoint& e) {
    return e.host + ":" + std::to_string(e.port);
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Connects with a time limit; the socket stays blocking afterwards.
bool connect_within(int fd, const sockaddr_in& where, int timeout_ms) {
    // The socket is non-blocking only during connect, so that poll can bound the wait; its flags
    // are restored afterwards.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeout_ms) == 1) {
            int so_error = 0;
            socklen_t length = sizeof so_error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
            errno = so_error;
            result = so_error == 0 ? 0 : -1;
        } else {
            // Both a poll timeout and a poll error are reported as ETIMEDOUT.
            errno = ETIMEDOUT;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    return result == 0;
}

}  // namespace

Client::Client(Endpoint endpoint, FrameHandler on_frame, StateHandler on_state)
    : endpoint_(std::move(endpoint)),
      on_frame_(std::move(on_frame)),
      on_state_(std::move(on_state)) {}

Client::~Client() {
    close();
}

int Client::connect_once(std::string& error) {
    // Only HostResult::Failed aborts; any other result goes on to connect.
    if (endpoint_.loopback() &&
        host_bus(endpoint_.host, endpoint_.port, error) == HostResult::Failed)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    set_low_delay(fd);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(endpoint_.port);
    ::inet_pton(AF_INET, endpoint_.host.c_str(), &where.sin_addr);
    if (!connect_within(fd, where, kConnectTimeoutMs) ||
        !write_all(fd, "connect:" + endpoint_.channel + "\n")) {
        error = "cannot reach the bus at " + describe(endpoint_) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Client::open(std::string& error) {
    // A second open() while the thread runs starts nothing and reports the current connection
    // state.
    if (thread_.joinable()) return connected_;
    const int fd = connect_once(error);
    if (fd < 0) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
    }
    // Set before the thread starts, so connected() is true as soon as open() returns.
    connected_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

bool Client::send(const Frame& frame) {
    std::string line = endpoint_.channel;
    line += ':';
    line += format_frame(frame);
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return false;
    if (pending_.empty()) {
        // Writes directly only when nothing is queued, so a new line never overtakes bytes already
        // pending.
        const ssize_t n = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(line.size())) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;  // the thread sees the loss
        // A partial write keeps only the unsent tail; e.g. 5 of 20 bytes sent leaves 15 to queue.
        line.erase(0, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (pending_.size() + line.size() > kMaxPendingBytes) {
        return false;
    }
    // The socket is full: the client's thread writes the rest when it drains.
    pending_ += line;
    const uint64_t one = 1;
    // Wakes the thread so that its next poll asks for POLLOUT on the new pending bytes.
    const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
    return true;
}

void Client::run() {
    // Each round reads fd_ and pending_ under the lock, then polls without it.
    while (!stopping_) {
        int fd;
        bool want_write;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd = fd_;
            want_write = !pending_.empty();
        }
        // fd_ is negative after a lost connection: the thread reconnects, retrying every
        // kRetryIntervalMs until it succeeds or close() stops it.
        if (fd < 0) {
            std::string error;
            const int reconnected = connect_once(error);
            if (reconnected < 0) {
                wait_before_retry();
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                fd_ = reconnected;
            }
            // A partial line from the old connection is discarded so it cannot merge with the new
            // stream.
            splitter_.reset();
            connected_ = true;
            if (on_state_) on_state_(true);
            continue;
        }
        pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0},
                         {wake_fd_, POLLIN, 0}};
        // Blocks with no timeout; only socket activity or a write to wake_fd_ ends it. A failed
        // poll, such as one interrupted by a signal, just loops.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            // Reading the eventfd resets its counter so that the next poll blocks again.
            const ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
            (void)ignored;
        }
        // Writing is handled before reading, since read_available may close fd_ and clear
        // pending_.
        if (fds[0].revents & POLLOUT) flush_pending();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_available();
    }
}

void Client::read_available() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // A return of 0 means the peer closed; any error other than EAGAIN or EINTR also counts as a
    // lost connection.
    if (n <= 0) {
        lose_connection();
        return;
    }
    bool dropped = false;
    splitter_.feed(buffer, static_cast<size_t>(n), [&](const char* text, size_t size) {
        // Lines after a disconnect line in the same buffer are ignored.
        if (dropped) return;
        // 11 is the length of 'disconnect:'; any line starting with it ends the connection,
        // whatever channel follows.
        if (size >= 11 && std::strncmp(text, "disconnect:", 11) == 0) {
            dropped = true;  // the host sends us away
            return;
        }
        Frame frame;
        // Lines that parse_frame rejects are skipped without affecting the connection.
        if (parse_frame(text, size, frame) && on_frame_) on_frame_(frame);
    });
    if (dropped) lose_connection();
}

void Client::flush_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0 || pending_.empty()) return;
    const ssize_t n = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial send removes only what went out; an error leaves pending_ as it was for the next
    // POLLOUT.
    if (n > 0) pending_.erase(0, static_cast<size_t>(n));
}

void Client::lose_connection() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // Queued bytes belong to the lost connection and are discarded, not resent after
        // reconnecting.
        pending_.clear();
    }
    connected_ = false;
    // No state callback while stopping, so close() does not report a loss that it caused.
    if (on_state_ && !stopping_) on_state_(false);
}

void Client::wait_before_retry() {
    pollfd p{wake_fd_, POLLIN, 0};
    // Sleeps up to kRetryIntervalMs, ending early when send() or close() writes to wake_fd_.
    if (::poll(&p, 1, kRetryIntervalMs) == 1) {
        uint64_t count;
        const ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
        (void)ignored;
    }
}

void Client::close() {
    // The thread is stopped first so it no longer touches fd_; the goodbye is then written on the
    // same socket.
    if (thread_.joinable()) {
        stopping_ = true;
        const uint64_t one = 1;
        const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
        (void)ignored;
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0) {
            // Say goodbye as Qt's clients do; the host then drops us.
            write_all(fd_, "disconnect:" + endpoint_.channel + "\n");
            ::close(fd_);
        }
        fd_ = -1;
        pending_.clear();
    }
    // wake_fd_ is closed only after the join, since the thread polls it until it exits.
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    connected_ = false;
}

}  // namespace virtualcan
