#include "sim/node_list.h"

#include <algorithm>

namespace sim {
namespace {

bool fail(const std::string& why, std::vector<int>& nodes, std::string& error) {
    nodes.clear();
    error = why;
    return false;
}

}  // namespace

bool parse_node_list(const std::string& text, std::vector<int>& nodes, std::string& error) {
    nodes.clear();
    if (text.empty()) return fail("the list names no node ID (write e.g. 1,3,17)", nodes, error);
    size_t start = 0;
    for (;;) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        if (item.empty() || item.size() > 3 ||
            item.find_first_not_of("0123456789") != std::string::npos)
            return fail("'" + item + "' is not a node ID (write e.g. 1,3,17)", nodes, error);
        const int id = std::stoi(item);
        if (id < kLowestNodeId || id > kHighestNodeId)
            return fail("node ID " + item + " is outside 1..64, the IDs a scan can find", nodes,
                        error);
        if (std::find(nodes.begin(), nodes.end(), id) != nodes.end())
            return fail("node ID " + item + " is listed twice", nodes, error);
        nodes.push_back(id);
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

}  // namespace sim
