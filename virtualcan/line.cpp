/*
 * Turns bus protocol lines into values and back. parse_client_line splits a client line at its
 * first colon and hands the part of a frame line to parse_frame, which needs exactly two '#' and
 * checks the ID, flags and data. The flags are parsed before the ID range and the data are
 * checked, because X, R and F change those limits. format_frame writes flags in the fixed order R
 * X F B E L and data in lowercase hex. parse_interface turns a user's interface string into an
 * Endpoint.
 */
#include "virtualcan/line.h"

#include <arpa/inet.h>

#include <cstring>

namespace virtualcan {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Strips blanks and '\r' at both ends, so a CRLF line, whose '\n' the splitter already removed,
// parses like an LF one.
void trim(const char*& text, size_t& size) {
    while (size > 0 && is_blank(text[0])) ++text, --size;
    while (size > 0 && is_blank(text[size - 1])) --size;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal digits only, at most ten, so the largest value, 9999999999, fits in uint64_t; callers
// check the range. Also used for TCP ports.
bool parse_id(const char* text, size_t size, uint64_t& id) {
    if (size == 0 || size > 10) return false;
    id = 0;
    for (size_t i = 0; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        id = id * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return true;
}

// Flags may come in any order or repeat; an empty field gives a plain classic data frame.
bool parse_flags(const char* text, size_t size, Frame& out) {
    for (size_t i = 0; i < size; ++i) {
        switch (text[i]) {
            case 'R':
                out.remote = true;
                break;
            case 'X':
                out.extended = true;
                break;
            case 'F':
                out.fd = true;
                break;
            case 'B':
                out.bit_rate_switch = true;
                break;
            case 'E':
                out.error_state = true;
                break;
            case 'L':
                out.local_echo = true;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Data lengths an FD frame can have.
bool is_fd_length(size_t n) {
    return n <= 8 || n == 12 || n == 16 || n == 20 || n == 24 || n == 32 || n == 48 || n == 64;
}

// "0002" gives n = 2, bytes 00 02. Classic frames allow 0 to 8 bytes, FD frames also 12 to 64 in
// the listed steps. A remote frame still needs valid hex digits, but its bytes are stored as zero
// and n is kept as its data length code.
bool parse_data(const char* text, size_t size, Frame& out) {
    if (size % 2 != 0) return false;
    const size_t n = size / 2;
    if (n > (out.fd ? 64u : 8u) || (out.fd && !is_fd_length(n))) return false;
    for (size_t i = 0; i < n; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out.data[i] = out.remote ? 0 : static_cast<uint8_t>(high << 4 | low);
    }
    out.length = static_cast<uint8_t>(n);
    return true;
}

// "can" and then one to three digits: "can0" and "can123" pass, "can" and "can1234" do not.
bool is_channel_name(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "can") != 0) return false;
    return name.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

bool parse_frame(const char* text, size_t size, Frame& out) {
    // Reset first so flags of an earlier frame held in `out` cannot carry over.
    out = Frame();
    if (!text) return false;
    trim(text, size);
    const char* end = text + size;
    const char* first = static_cast<const char*>(std::memchr(text, '#', size));
    if (!first) return false;
    const char* second = static_cast<const char*>(std::memchr(first + 1, '#', end - first - 1));
    // "1809#R#" gives the ID "1809", flags "R" and empty data; a third '#' rejects the line.
    if (!second || std::memchr(second + 1, '#', end - second - 1)) return false;
    uint64_t id = 0;
    if (!parse_id(text, first - text, id)) return false;
    if (!parse_flags(first + 1, second - first - 1, out)) return false;
    if (out.remote && out.fd) return false;
    // Checked after the flags: 1601 (0x641) passes without X, 2048 needs X.
    if (id > (out.extended ? 0x1FFFFFFFu : 0x7FFu)) return false;
    out.id = static_cast<uint32_t>(id);
    return parse_data(second + 1, end - second - 1, out);
}

std::string format_frame(const Frame& frame) {
    static const char kHex[] = "0123456789abcdef";
    std::string line = std::to_string(frame.id);
    line += '#';
    if (frame.remote) line += 'R';
    if (frame.extended) line += 'X';
    if (frame.fd) line += 'F';
    if (frame.bit_rate_switch) line += 'B';
    if (frame.error_state) line += 'E';
    if (frame.local_echo) line += 'L';
    line += '#';
    // Clamped to 64 so a bad length never reads past `data`.
    const uint8_t length = frame.length > 64 ? 64 : frame.length;
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t b = frame.remote ? 0 : frame.data[i];
        line += kHex[b >> 4];
        line += kHex[b & 0x0F];
    }
    return line;
}

// "connect:can0" gives Connect on can0; "can0:1601##0002" gives FrameLine on can0 with frame_text
// "1601##0002". Any failure returns a default line, which is Malformed.
ClientLine parse_client_line(const char* text, size_t size) {
    ClientLine line;
    if (!text) return line;
    trim(text, size);
    const char* colon = static_cast<const char*>(std::memchr(text, ':', size));
    if (!colon) return line;
    const std::string head(text, colon - text);
    const char* rest = colon + 1;
    const size_t rest_size = size - (rest - text);
    if (head == "connect" || head == "disconnect") {
        line.channel.assign(rest, rest_size);
        // A fresh line, so the rejected channel text is not returned with it.
        if (!is_channel_name(line.channel)) return ClientLine();
        line.kind = head == "connect" ? ClientLine::Connect : ClientLine::Disconnect;
        return line;
    }
    Frame frame;
    if (!is_channel_name(head) || !parse_frame(rest, rest_size, frame)) return line;
    line.kind = ClientLine::FrameLine;
    line.channel = head;
    // The text after the colon is kept untrimmed, so blanks right after the colon are passed on
    // too.
    line.frame_text.assign(rest, rest_size);
    return line;
}

bool Endpoint::loopback() const {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool parse_interface(const std::string& interface, Endpoint& out, std::string& error) {
    out = Endpoint();
    const std::string scheme = "tcp://";
    std::string channel = interface;
    if (interface.compare(0, scheme.size(), scheme) == 0) {
        const size_t slash = interface.find('/', scheme.size());
        const size_t colon = interface.find(':', scheme.size());
        if (slash == std::string::npos) {
            error = "'" + interface + "' names no channel (tcp://HOST:PORT/canN)";
            return false;
        }
        const size_t host_end = colon < slash ? colon : slash;
        std::string host = interface.substr(scheme.size(), host_end - scheme.size());
        if (host == "localhost" || host.empty()) host = "127.0.0.1";
        in_addr address{};
        if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
            error = "'" + host + "' is not an IPv4 address";
            return false;
        }
        out.host = host;
        if (colon < slash) {
            const std::string port = interface.substr(colon + 1, slash - colon - 1);
            uint64_t value = 0;
            if (!parse_id(port.data(), port.size(), value) || value < 1 || value > 65535) {
                error = "'" + port + "' is not a TCP port";
                return false;
            }
            out.port = static_cast<uint16_t>(value);
        }
        channel = interface.substr(slash + 1);
    }
    if (!is_channel_name(channel)) {
        error = "'" + channel + "' is not a virtual CAN channel (can0, can1, ...)";
        return false;
    }
    out.channel = channel;
    return true;
}

}  // namespace virtualcan
