/*
 * Turns the filter text a user types into identifier/mask pairs. parse cuts the text at commas,
 * blanks and semicolons and hands each piece to parse_pair, which takes an optional leading "!"
 * and then ID or ID:MASK through hex_number. The first bad piece ends the whole parse with its
 * message, and `out` is written only when every piece was read.
 */
#include "trace/trace_filter.h"

#include "link/hex_text.h"

namespace trace_filter {
namespace {

// An identifier or mask: "580", "0x580" or "580h", 29 bits at most.
bool hex_number(std::string_view s, uint32_t& out) {
    uint32_t v = 0;
    // Anything above 0x1FFFFFFF is refused (29 bits at most), and `out` is left untouched then.
    if (!parse_hex_number(s, v) || v > 0x1FFFFFFF) return false;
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
    // A lone ID above 7FFh must be extended, so it is matched on all 29 bits; a lone "641" keeps
    // the default mask 7FFh.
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
        // Reached only when separators run to the end of the text; an empty text gives no pairs, a
        // filter that passes every frame.
        if (i == start) break;
        IdMask pair;
        if (!parse_pair(text.substr(start, i - start), pair, error)) return false;
        filter.pairs.push_back(pair);
    }
    out = filter;
    return true;
}

}  // namespace trace_filter
