// The line protocol of Qt's virtual CAN bus, as text in and text out. A bus
// is a TCP server; every client sends and receives one line per message.
//
//   client -> host                        host -> client
//   "connect:can0\n"   (once, first)      "ID#FLAGS#HEX\n"  a frame of another client
//   "can0:ID#FLAGS#HEX\n"  a frame        "disconnect:can0\n"  (the host drops us)
//   "disconnect:can0\n" (last)
//
// A frame line, "ID#FLAGS#HEX":
//
//   | field | text                         | meaning                                    |
//   |-------|------------------------------|--------------------------------------------|
//   | ID    | decimal, 1..10 digits        | identifier, <= 0x7FF (0x1FFFFFFF with X)   |
//   | FLAGS | any of R X F B E L, or empty | remote, extended, FD, bit-rate switch,     |
//   |       |                              | error state, local echo                    |
//   | HEX   | two hex digits per byte      | data; for a remote frame as many zero bytes|
//   |       |                              | as its data length code                    |
//
// Example: "1601##0002" is 0x641 with the bytes 00 02; "1809#R#" the remote frame 0x711.
// Classic frames carry at most 8 bytes, FD frames at most 64.
#ifndef TARVOLO_VIRTUALCAN_LINE_H
#define TARVOLO_VIRTUALCAN_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace virtualcan {

struct Frame {
    uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    bool fd = false;
    bool bit_rate_switch = false;
    bool error_state = false;
    bool local_echo = false;
    uint8_t length = 0;  // data bytes, or the data length code of a remote frame
    uint8_t data[64] = {};
};

// Longest line either side accepts; longer ones are dropped whole.
constexpr size_t kMaxLineLength = 200;

// Reads "ID#FLAGS#HEX" (surrounding blanks and a trailing '\r' allowed).
// False, with `out` unspecified, for anything else.
bool parse_frame(const char* text, size_t size, Frame& out);
// The line of a frame, without its '\n'.
std::string format_frame(const Frame& frame);

// A line a client sent to the host.
struct ClientLine {
    enum Kind { Malformed, Connect, Disconnect, FrameLine } kind = Malformed;
    std::string channel;     // the bus of a connect, disconnect or frame line
    std::string frame_text;  // FrameLine: the "ID#FLAGS#HEX" part, checked by parse_frame
};
ClientLine parse_client_line(const char* text, size_t size);

// Cuts a byte stream into lines. Lines longer than kMaxLineLength are dropped
// (with what follows up to the next '\n'), so memory stays bounded whatever
// a peer sends.
class LineSplitter {
public:
    // Appends bytes; calls `on_line(const char*, size_t)` for each complete line.
    template <typename OnLine>
    void feed(const char* bytes, size_t size, OnLine&& on_line) {
        for (size_t i = 0; i < size; ++i) {
            const char c = bytes[i];
            if (c == '\n') {
                if (!skipping_) on_line(line_.data(), line_.size());
                line_.clear();
                skipping_ = false;
            } else if (!skipping_) {
                if (line_.size() >= kMaxLineLength) {
                    line_.clear();
                    skipping_ = true;
                } else {
                    line_.push_back(c);
                }
            }
        }
    }
    void reset() {
        line_.clear();
        skipping_ = false;
    }

private:
    std::string line_;
    bool skipping_ = false;
};

// Where a bus lives: "can0" is channel can0 of the default host
// 127.0.0.1:35468; "tcp://HOST:PORT/can0" names host and port.
struct Endpoint {
    std::string host = "127.0.0.1";  // IPv4 address, dotted
    uint16_t port = 35468;
    std::string channel = "can0";
    bool loopback() const;
};
// False with `error` set when `interface` is neither form.
bool parse_interface(const std::string& interface, Endpoint& out, std::string& error);

}  // namespace virtualcan

#endif
