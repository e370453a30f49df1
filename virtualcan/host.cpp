/*
 * Runs a single-threaded poll loop that accepts TCP clients, cuts their bytes into lines, and
 * copies each frame line into the outgoing buffer of every other client on the same channel.
 * host_bus opens the listening socket at most once per port per process and gives it to a detached
 * thread that runs Host::run. Each pass reads and flushes clients in list order, then accepts a
 * new connection, then closes and removes clients marked closing. Removal waits for the end of the
 * pass so poll's entries stay aligned with the list.
 */
#include "virtualcan/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "virtualcan/line.h"
#include "virtualcan/socket_options.h"

namespace virtualcan {
namespace {

// A client that stops reading is dropped once this much waits for it.
constexpr size_t kMaxPendingBytes = 1 << 20;
// A connection beyond this count is accepted and closed at once.
constexpr size_t kMaxClients = 64;

// One accepted connection; `closing` only marks it, and the socket is closed when
// drop_closing_clients runs at the end of the pass.
struct Client {
    int fd = -1;
    LineSplitter splitter;
    std::string channel;  // set by its connect line
    std::string out;      // bytes not yet taken by its socket
    bool closing = false;
};

class Host {
public:
    explicit Host(int listen_fd) : listen_fd_(listen_fd) {}

    // Runs for the life of the process.
    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({listen_fd_, POLLIN, 0});
            // Entry i of fds belongs to the (i-1)th client, which the loop below relies on;
            // POLLOUT is asked for only while bytes wait.
            for (const Client& c : clients_)
                fds.push_back(
                    {c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            // Any poll failure but EINTR ends run and with it the host thread.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            auto c = clients_.begin();
            // Starts at 1 because fds[0] is the listening socket; clients accepted in this pass
            // are not in fds yet.
            for (size_t i = 1; i < fds.size(); ++i, ++c) {
                // Hangups and errors go through read_from, whose recv then returns 0 or fails and
                // marks the client closing.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_from(*c);
                if (fds[i].revents & POLLOUT) flush(*c);
            }
            if (fds[0].revents & POLLIN) accept_client();
            drop_closing_clients();
        }
    }

private:
    void accept_client() {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (clients_.size() >= kMaxClients) {
            ::close(fd);
            return;
        }
        set_low_delay(fd);
        Client c;
        c.fd = fd;
        clients_.push_back(std::move(c));
    }

    void read_from(Client& from) {
        char buffer[4096];
        const ssize_t n = ::recv(from.fd, buffer, sizeof buffer, 0);
        // A return of 0 is an orderly close by the peer; EAGAIN and EINTR leave the client as it
        // is.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            from.closing = true;
            return;
        }
        if (n < 0) return;
        from.splitter.feed(buffer, static_cast<size_t>(n),
                           [&](const char* line, size_t size) { handle_line(from, line, size); });
        // Everything this read produced leaves now, one write per client.
        for (Client& c : clients_) flush(c);
    }

    // A client gets frames only after its connect line sets a channel, since frame channels are
    // never empty; a later connect moves it to another channel.
    void handle_line(Client& from, const char* text, size_t size) {
        const ClientLine line = parse_client_line(text, size);
        switch (line.kind) {
            case ClientLine::Connect:
                from.channel = line.channel;
                break;
            case ClientLine::Disconnect:
                from.closing = true;
                break;
            case ClientLine::FrameLine:
                for (Client& to : clients_) {
                    // A frame is not echoed to its sender.
                    if (&to == &from || to.closing || to.channel != line.channel) continue;
                    // The sender's text is passed on as received, not reformatted by format_frame.
                    to.out += line.frame_text;
                    to.out += '\n';
                }
                break;
            case ClientLine::Malformed:
                break;
        }
    }

    // One send per call; what the socket does not take stays in `out` for the next POLLOUT. If
    // more than kMaxPendingBytes remain after the send, the client is dropped.
    void flush(Client& c) {
        if (c.out.empty() || c.closing) return;
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) c.out.erase(0, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) c.closing = true;
        if (c.out.size() > kMaxPendingBytes) c.closing = true;
    }

    void drop_closing_clients() {
        for (auto c = clients_.begin(); c != clients_.end();) {
            if (c->closing) {
                ::close(c->fd);
                c = clients_.erase(c);
            } else {
                ++c;
            }
        }
    }

    int listen_fd_;
    std::list<Client> clients_;  // a list: handle_line holds a reference while others are visited
};

// SO_REUSEADDR lets the port be bound again while an earlier socket on it lingers in TIME_WAIT.
int listen_on(const std::string& address, uint16_t port, int& error_number) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_number = errno;
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd, 16) != 0) {
        error_number = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The mutex lets concurrent callers see each other's hosts. The map is allocated with new and
// never deleted, so it is not destroyed at exit; a port enters it only after listening succeeded,
// so a failed attempt may be retried. EADDRINUSE yields PortTaken and leaves `error` untouched.
HostResult host_bus(const std::string& address, uint16_t port, std::string& error) {
    // The hosts of this process, by port; they live as long as the process,
    // since clients in other processes may depend on them.
    static std::mutex mutex;
    static std::map<uint16_t, bool>* hosted = new std::map<uint16_t, bool>;
    std::lock_guard<std::mutex> lock(mutex);
    if (hosted->count(port)) return HostResult::AlreadyHosted;
    int error_number = 0;
    const int fd = listen_on(address, port, error_number);
    if (fd < 0) {
        if (error_number == EADDRINUSE) return HostResult::PortTaken;
        error = "cannot host the bus on " + address + ":" + std::to_string(port) + ": " +
                std::strerror(error_number);
        return HostResult::Failed;
    }
    (*hosted)[port] = true;
    // The Host lives on the detached thread's stack; the listening socket stays open while the
    // loop runs.
    std::thread([fd] { Host(fd).run(); }).detach();
    return HostResult::Started;
}

}  // namespace virtualcan
