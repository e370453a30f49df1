/*
 * Turns one CAN frame into a line of CANopen text and the node it belongs to. `decode` clamps the
 * length, handles the fixed broadcast identifiers (NMT, SYNC, TIME) by exact match, then sorts the
 * rest by function code (`id & 0x780`) and hands them to a helper per service: NMT, EMCY, SDO or
 * error control. Each helper builds its text with `format` and never reads past `length`. Unknown
 * identifiers, extended identifiers and node 0 outside the broadcast services give an empty
 * `Reading`.
 */
#include "canopen/canopen_decode.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "canopen/canopen_messages.h"
#include "canopen/nmt_emcy.h"
#include "canopen/sdo_abort.h"
#include "link/bytes.h"

namespace canopen_decode {
namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 255 characters is cut to 255, since `vsnprintf` returns the untruncated
// length. A negative return (encoding error) gives an empty string.
std::string format(const char* pattern, ...) {
    char buffer[256];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return std::string(buffer, n < 0 ? 0 : std::min<int>(n, sizeof buffer - 1));
}

// Bytes past the frame's length read as 0, so a short frame still formats without reading out of
// bounds.
uint8_t byte_at(const uint8_t* data, int length, int i) {
    return i < length ? data[i] : 0;
}

const char* nmt_command_name(uint8_t command) {
    using canopen::NmtCommand;
    switch (NmtCommand(command)) {
        case NmtCommand::Start:
            return "start";
        case NmtCommand::Stop:
            return "stop";
        case NmtCommand::PreOperational:
            return "enter pre-operational";
        case NmtCommand::ResetNode:
            return "reset node";
        case NmtCommand::ResetCommunication:
            return "reset communication";
    }
    // Reached for command bytes outside the enumerated ones; `nmt` then prints the raw byte
    // instead.
    return nullptr;
}

std::string nmt(const uint8_t* data, int length) {
    // An NMT command is exactly two bytes, command and target, so any other length is reported
    // rather than guessed at.
    if (length != 2) return format("NMT (length %d)", length);
    const char* name = nmt_command_name(data[0]);
    const std::string target = data[1] == 0 ? std::string("all nodes") : format("node %u", data[1]);
    if (!name) return format("NMT command 0x%02X, %s", data[0], target.c_str());
    return format("NMT %s, %s", name, target.c_str());
}

std::string emergency(uint32_t id, bool remote, const uint8_t* data, int length,
                      const ErrorText& error_text) {
    const std::optional<canopen::Emergency> e = canopen::read_emergency(id, remote, data, length);
    // A remote frame is named as such; otherwise a frame that `read_emergency` rejects is reported
    // by its length.
    if (!e) return remote ? "EMCY (remote frame)" : format("EMCY (length %d)", length);
    if (e->error_code == 0) return "EMCY error reset / no error";
    std::string text = error_text ? error_text(e->error_code) : std::string();
    std::string out = format("EMCY %04Xh", e->error_code);
    if (!text.empty()) out += " " + text;
    out += format(", register %02Xh", e->error_register.value_or(0));
    return out;
}

// The value of an expedited transfer: `size` bytes from byte 4 (4 when unknown).
std::string expedited_value(const uint8_t* data, int length, int size) {
    const uint32_t raw = load_u32_le(data, length, 4);
    // `size` is 1..4 as `expedited_size` returns it. For example, size 2 gives mask 0xFFFF, so raw
    // 0x12345678 prints "22136 (5678h, 2 bytes)", with the hex padded to 2 × size digits.
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
    const uint32_t v = raw & mask;
    return format("%u (%0*Xh, %d byte%s)", v, 2 * (size >= 4 ? 4 : size), v, size,
                  size == 1 ? "" : "s");
}

int expedited_size(uint8_t command) {
    // Bit 0 says the size is given, and bits 3..2 hold 4 minus it. Command 2Bh has bit 0 set and
    // bits 3..2 = 2, so the size is 2. Without bit 0 the full four bytes are shown.
    return (command & 0x01) ? 4 - ((command >> 2) & 0x03) : 4;
}

// The table's meaning as the middle of a sentence: "Object does not exist"
// reads "object does not exist", an abbreviation ("SDO", "CRC") stays.
std::string in_sentence(const char* meaning) {
    std::string text(meaning);
    // Only a leading capital followed by a lowercase letter is lowered, so "SDO ..." keeps its
    // case and a one-letter meaning is left alone.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        !std::isupper(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string abort_text(const uint8_t* data, int length, const std::string& where) {
    const uint32_t code = load_u32_le(data, length, 4);
    // `meaning` is null for codes the table lacks; the text then ends at the formatted code.
    const char* meaning = canopen::sdo_abort_meaning_of(code);
    return "SDO abort " + where + ", code " + canopen::abort_code_text(code) +
           (meaning ? " " + in_sentence(meaning) : std::string());
}

std::string sdo(bool request, const uint8_t* data, int length) {
    if (length < 1) return request ? "SDO request (empty)" : "SDO response (empty)";
    const uint8_t command = data[0];
    // Bytes 1-2 and 3 only mean index and sub-index in initiate and abort frames; the segment
    // cases below do not use `where`.
    const std::string where =
        format("%04X:%02X", load_u16_le(data, length, 1), byte_at(data, length, 3));
    const int specifier = command >> 5;
    // Abort has specifier 4 in both directions, so it is tested before the expedited bit, which it
    // does not use.
    if (specifier == 4) return abort_text(data, length, where);
    const bool expedited = command & 0x02;
    if (request) {
        switch (specifier) {
            case 1:
                if (expedited)
                    return "SDO write " + where + " = " +
                           expedited_value(data, length, expedited_size(command));
                return format("SDO write %s, segmented, %u bytes", where.c_str(),
                              load_u32_le(data, length, 4));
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
            return format("SDO read %s, segmented, %u bytes", where.c_str(),
                          load_u32_le(data, length, 4));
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

std::string error_control(uint32_t id, bool remote, const uint8_t* data, int length) {
    // A remote frame on 700h + n carries no data, so it is named before `read_error_control` is
    // asked.
    if (remote) return "node guarding request";
    const std::optional<canopen::ErrorControl> e =
        canopen::read_error_control(id, remote, data, length);
    if (!e) return "NMT error control (empty)";
    // State 00 with the toggle clear is boot-up. With the toggle set the frame is a guarding
    // reply; otherwise it is a heartbeat.
    if (e->state == 0x00 && !e->toggle) return "boot-up";
    const char* name = nmt_state_name(e->state);
    const std::string s = name ? name : format("state %02Xh", e->state);
    if (e->toggle) return "guarding: " + s + ", toggle 1";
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
            // Any other state gives null, and `error_control` then prints the raw byte.
            return nullptr;
    }
}

Reading decode(uint32_t id, bool remote, const uint8_t* data, int length,
               const ErrorText& error_text) {
    // Clamping to 0..8 keeps every helper within a classic frame's eight data bytes, whatever
    // length the caller passes.
    if (length < 0) length = 0;
    if (length > 8) length = 8;
    const uint32_t function = id & 0x780;
    const int node = static_cast<int>(id & 0x7F);
    // Identifiers above 7FFh (29-bit) are outside the predefined set and get no meaning.
    if (id > 0x7FF) return {};
    if (id == canopen::kNmtId) return {nmt(data, length), 0};
    if (id == canopen::kSyncId) return {length ? format("SYNC, counter %u", data[0]) : "SYNC", 0};
    if (id == 0x100) return {"TIME", 0};
    // NMT, SYNC and TIME are matched exactly above, so 080h is SYNC while 085h falls through to
    // EMCY for node 5. Any other identifier with node bits 0, such as 180h, has no meaning.
    if (node == 0) return {};
    // For example, 5C1h splits into function 580h and node 41h (65), giving an SDO response of
    // node 65.
    switch (function) {
        case canopen::kEmcyBase:
            return {emergency(id, remote, data, length, error_text), node};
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
        case canopen::kSdoReplyBase:
            return {sdo(false, data, length), node};
        case canopen::kSdoRequestBase:
            return {sdo(true, data, length), node};
        case canopen::kErrorControlBase:
            return {error_control(id, remote, data, length), node};
        default:
            return {};
    }
}

}  // namespace canopen_decode
