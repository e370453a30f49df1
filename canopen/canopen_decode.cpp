#include "canopen/canopen_decode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace canopen_decode {
namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return std::string(buffer, n < 0 ? 0 : std::min<int>(n, sizeof buffer - 1));
}

uint8_t byte_at(const uint8_t* data, int length, int i) {
    return i < length ? data[i] : 0;
}
uint32_t le32(const uint8_t* data, int length, int from) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | byte_at(data, length, from + i);
    return v;
}
uint16_t le16(const uint8_t* data, int length, int from) {
    return static_cast<uint16_t>(byte_at(data, length, from) |
                                 (byte_at(data, length, from + 1) << 8));
}

const char* nmt_command_name(uint8_t command) {
    switch (command) {
        case 0x01:
            return "start";
        case 0x02:
            return "stop";
        case 0x80:
            return "enter pre-operational";
        case 0x81:
            return "reset node";
        case 0x82:
            return "reset communication";
        default:
            return nullptr;
    }
}

std::string nmt(const uint8_t* data, int length) {
    if (length != 2) return format("NMT (length %d)", length);
    const char* name = nmt_command_name(data[0]);
    const std::string target = data[1] == 0 ? std::string("all nodes") : format("node %u", data[1]);
    if (!name) return format("NMT command 0x%02X, %s", data[0], target.c_str());
    return format("NMT %s, %s", name, target.c_str());
}

std::string emergency(const uint8_t* data, int length, const ErrorText& error_text) {
    const uint16_t code = le16(data, length, 0);
    if (code == 0) return "EMCY error reset / no error";
    std::string text = error_text ? error_text(code) : std::string();
    std::string out = format("EMCY %04Xh", code);
    if (!text.empty()) out += " " + text;
    out += format(", register %02Xh", byte_at(data, length, 2));
    return out;
}

// The value of an expedited transfer: `size` bytes from byte 4 (4 when unknown).
std::string expedited_value(const uint8_t* data, int length, int size) {
    const uint32_t raw = le32(data, length, 4);
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
    const uint32_t v = raw & mask;
    return format("%u (%0*Xh, %d byte%s)", v, 2 * (size >= 4 ? 4 : size), v, size,
                  size == 1 ? "" : "s");
}

int expedited_size(uint8_t command) {
    return (command & 0x01) ? 4 - ((command >> 2) & 0x03) : 4;
}

std::string abort_text(const uint8_t* data, int length, const std::string& where) {
    const uint32_t code = le32(data, length, 4);
    const char* meaning = abort_meaning(code);
    return format("SDO abort %s, code %08Xh%s%s", where.c_str(), code, meaning ? " " : "",
                  meaning ? meaning : "");
}

std::string sdo(bool request, const uint8_t* data, int length) {
    if (length < 1) return request ? "SDO request (empty)" : "SDO response (empty)";
    const uint8_t command = data[0];
    const std::string where = format("%04X:%02X", le16(data, length, 1), byte_at(data, length, 3));
    const int specifier = command >> 5;
    if (specifier == 4) return abort_text(data, length, where);
    const bool expedited = command & 0x02;
    if (request) {
        switch (specifier) {
            case 1:
                if (expedited)
                    return "SDO write " + where + " = " +
                           expedited_value(data, length, expedited_size(command));
                return format("SDO write %s, segmented, %u bytes", where.c_str(),
                              le32(data, length, 4));
            case 2:
                return "SDO read " + where;
            case 0:
                return format("SDO download segment, toggle %d", (command >> 4) & 1);
            case 3:
                return format("SDO upload segment request, toggle %d", (command >> 4) & 1);
            case 5:
                return "SDO block upload " + where;
            case 6:
                return "SDO block download " + where;
            default:
                return format("SDO request, command %02Xh", command);
        }
    }
    switch (specifier) {
        case 3:
            return "SDO write " + where + " done";
        case 2:
            if (expedited)
                return "SDO read " + where + " = " +
                       expedited_value(data, length, expedited_size(command));
            return format("SDO read %s, segmented, %u bytes", where.c_str(), le32(data, length, 4));
        case 0:
            return format("SDO upload segment, toggle %d", (command >> 4) & 1);
        case 1:
            return format("SDO download segment done, toggle %d", (command >> 4) & 1);
        case 5:
            return "SDO block download response " + where;
        case 6:
            return "SDO block upload response " + where;
        default:
            return format("SDO response, command %02Xh", command);
    }
}

std::string error_control(bool remote, const uint8_t* data, int length) {
    if (remote) return "node guarding request";
    if (length < 1) return "NMT error control (empty)";
    const uint8_t state = data[0] & 0x7F;
    if (data[0] == 0x00) return "boot-up";
    const char* name = nmt_state_name(state);
    const std::string s = name ? name : format("state %02Xh", state);
    if (data[0] & 0x80) return "guarding: " + s + ", toggle 1";
    return "heartbeat: " + s;
}

}  // namespace

const char* nmt_state_name(uint8_t state) {
    switch (state) {
        case 0x00:
            return "boot-up";
        case 0x04:
            return "stopped";
        case 0x05:
            return "operational";
        case 0x7F:
            return "pre-operational";
        default:
            return nullptr;
    }
}

const char* abort_meaning(uint32_t code) {
    struct Row {
        uint32_t code;
        const char* meaning;
    };
    static const Row rows[] = {
        {0x05030000, "toggle bit not alternated"},
        {0x05040000, "SDO protocol timed out"},
        {0x05040001, "command specifier not valid or unknown"},
        {0x05040002, "invalid block size"},
        {0x05040003, "invalid sequence number"},
        {0x05040004, "CRC error"},
        {0x05040005, "out of memory"},
        {0x06010000, "unsupported access to an object"},
        {0x06010001, "attempt to read a write-only object"},
        {0x06010002, "attempt to write a read-only object"},
        {0x06020000, "object does not exist in the object dictionary"},
        {0x06040041, "object cannot be mapped to the PDO"},
        {0x06040042, "number and length of mapped objects would exceed PDO length"},
        {0x06040043, "general parameter incompatibility"},
        {0x06040047, "general internal incompatibility in the device"},
        {0x06060000, "access failed due to a hardware error"},
        {0x06070010, "data type does not match, length of service parameter does not match"},
        {0x06070012, "data type does not match, length of service parameter too high"},
        {0x06070013, "data type does not match, length of service parameter too low"},
        {0x06090011, "sub-index does not exist"},
        {0x06090030, "invalid value for parameter"},
        {0x06090031, "value of parameter written too high"},
        {0x06090032, "value of parameter written too low"},
        {0x06090036, "maximum value is less than minimum value"},
        {0x060A0023, "resource not available: SDO connection"},
        {0x08000000, "general error"},
        {0x08000020, "data cannot be transferred or stored to the application"},
        {0x08000021, "data cannot be transferred or stored because of local control"},
        {0x08000022, "data cannot be transferred or stored because of the present device state"},
        {0x08000023, "object dictionary dynamic generation fails or no object dictionary present"},
        {0x08000024, "no data available"},
    };
    for (const Row& r : rows)
        if (r.code == code) return r.meaning;
    return nullptr;
}

Reading decode(uint32_t id, bool remote, const uint8_t* data, int length,
               const ErrorText& error_text) {
    if (length < 0) length = 0;
    if (length > 8) length = 8;
    const uint32_t function = id & 0x780;
    const int node = static_cast<int>(id & 0x7F);
    if (id > 0x7FF) return {};
    if (id == 0x000) return {nmt(data, length), 0};
    if (id == 0x080) return {length ? format("SYNC, counter %u", data[0]) : "SYNC", 0};
    if (id == 0x100) return {"TIME", 0};
    if (node == 0) return {};
    switch (function) {
        case 0x080:
            return {emergency(data, length, error_text), node};
        case 0x180:
            return {"TPDO1", node};
        case 0x200:
            return {"RPDO1", node};
        case 0x280:
            return {"TPDO2", node};
        case 0x300:
            return {"RPDO2", node};
        case 0x380:
            return {"TPDO3", node};
        case 0x400:
            return {"RPDO3", node};
        case 0x480:
            return {"TPDO4", node};
        case 0x500:
            return {"RPDO4", node};
        case 0x580:
            return {sdo(false, data, length), node};
        case 0x600:
            return {sdo(true, data, length), node};
        case 0x700:
            return {error_control(remote, data, length), node};
        default:
            return {};
    }
}

}  // namespace canopen_decode
