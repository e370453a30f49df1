/*
 * Parses the comma-separated node list item by item and appends each ID or range in the order
 * written. Any bad item empties the list and sets a one-line error.
 */
#include "sim/node_list.h"

#include <algorithm>

namespace sim {
namespace {

bool fail(const std::string& why, std::vector<int>& nodes, std::string& error) {
    nodes.clear();
    error = why;
    return false;
}

// One decimal node ID of at most three digits in 1..127, or 0 with `why` set.
int read_node_id(const std::string& item, std::string& why) {
    // Allowing at most three digits keeps std::stoi in range. "007" reads as 7, while an empty
    // item from "1,,2" or a trailing comma is refused.
    if (item.empty() || item.size() > 3 ||
        item.find_first_not_of("0123456789") != std::string::npos) {
        why = "'" + item + "' is not a node ID (write e.g. 1,3,17 or 1-32)";
        return 0;
    }
    const int id = std::stoi(item);
    if (id < kLowestNodeId || id > kHighestNodeId) {
        why = "node ID " + item + " is outside 1..127";
        return 0;
    }
    return id;
}

}  // namespace

bool parse_node_list(const std::string& text, std::vector<int>& nodes, std::string& error) {
    nodes.clear();
    if (text.empty()) return fail("the list names no node ID (write e.g. 1,3,17)", nodes, error);
    size_t start = 0;
    for (;;) {
        // With no further comma, the item runs to the end of the text.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        std::string why;
        // Without a dash, substr takes the whole item, and last equals first.
        const int first = read_node_id(item.substr(0, dash), why);
        const int last =
            dash == std::string::npos ? first : read_node_id(item.substr(dash + 1), why);
        if (first == 0 || last == 0) return fail(why, nodes, error);
        if (last < first) return fail("range " + item + " runs backwards", nodes, error);
        // The count is checked before appending, so "1-127,5" fails at 5 because it would make 128
        // drives.
        if (nodes.size() + size_t(last - first + 1) > size_t(kMostDrives))
            return fail("more than 127 drives", nodes, error);
        for (int id = first; id <= last; ++id) nodes.push_back(id);
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

}  // namespace sim
