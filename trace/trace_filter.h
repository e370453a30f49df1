// Which frames the trace shows: identifier/mask pairs that include or
// exclude, written as text the way a user types them.
//
//   "641"           exactly 641h (mask 7FFh)
//   "580:780"       every identifier whose bits under the mask equal 580h's (all SDO responses)
//   "!700:780"      exclude those (heartbeats and guarding)
//   "181:7FF,201"   several pairs, separated by commas or blanks
//
// A frame passes when no include pair is given or one of them matches, and
// no exclude pair matches.
#ifndef TARVOLO_TRACE_TRACE_FILTER_H
#define TARVOLO_TRACE_TRACE_FILTER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trace_filter {

struct IdMask {
    uint32_t id = 0;
    uint32_t mask = 0x7FF;
    bool exclude = false;
};

struct Filter {
    std::vector<IdMask> pairs;
    bool passes(uint32_t id) const {
        bool any_include = false, included = false;
        for (const IdMask& p : pairs) {
            const bool match = (id & p.mask) == (p.id & p.mask);
            if (p.exclude) {
                if (match) return false;
            } else {
                any_include = true;
                included = included || match;
            }
        }
        return !any_include || included;
    }
};

// False with `error` set when a pair is not hex ID or hex ID:hex MASK (29 bits at most).
bool parse(std::string_view text, Filter& out, std::string& error);
// One pair, e.g. "!580:780", as the command line takes it.
bool parse_pair(std::string_view text, IdMask& out, std::string& error);

}  // namespace trace_filter

#endif
