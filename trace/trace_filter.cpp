#include "trace/trace_filter.h"

namespace trace_filter {
namespace {

bool hex_number(std::string_view s, uint32_t& out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (v > 0x1FFFFFFF) return false;
    out = v;
    return true;
}

}  // namespace

bool parse_pair(std::string_view text, IdMask& out, std::string& error) {
    IdMask pair;
    std::string_view s = text;
    if (!s.empty() && s[0] == '!') {
        pair.exclude = true;
        s.remove_prefix(1);
    }
    const size_t colon = s.find(':');
    const bool ok =
        colon == std::string_view::npos
            ? hex_number(s, pair.id)
            : hex_number(s.substr(0, colon), pair.id) && hex_number(s.substr(colon + 1), pair.mask);
    if (!ok) {
        error = "'" + std::string(text) + "' is not ID or ID:MASK in hex (e.g. 580:780, !700:780)";
        return false;
    }
    if (colon == std::string_view::npos && pair.id > 0x7FF) pair.mask = 0x1FFFFFFF;
    out = pair;
    return true;
}

bool parse(std::string_view text, Filter& out, std::string& error) {
    Filter filter;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == ';')) ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != ';') ++i;
        if (i == start) break;
        IdMask pair;
        if (!parse_pair(text.substr(start, i - start), pair, error)) return false;
        filter.pairs.push_back(pair);
    }
    out = filter;
    return true;
}

}  // namespace trace_filter
