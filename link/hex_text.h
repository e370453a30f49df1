// Hexadecimal numbers in the program's texts, read ("6064", "0x6064",
// "6064h") and written ("06010002h"). Header only and pure, so that the
// decoders, the command line and the windows read and write them alike.
#ifndef TARVOLO_LINK_HEX_TEXT_H
#define TARVOLO_LINK_HEX_TEXT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The value of one hexadecimal digit; -1 for any other character.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to 8 hexadecimal digits and nothing else ("641", "1FFFFFFF").
inline bool parse_hex_digits(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        const int d = hex_digit_value(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// A number as people write hexadecimal: "6064", "0x6064" or "6064h".
inline bool parse_hex_number(std::string_view s, uint32_t& out) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) s.remove_suffix(1);
    return parse_hex_digits(s, out);
}

// "06010002h", "6064h", "0Ah": at least `digits` upper-case hexadecimal
// digits and an h, as CiA 301 writes abort codes and objects.
inline std::string hex_h(uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*Xh", digits, value);
    return buffer;
}

#endif
