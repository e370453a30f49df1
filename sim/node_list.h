// The list of simulated drives as a user writes it: "1,3,17".
#ifndef TARVOLO_SIM_NODE_LIST_H
#define TARVOLO_SIM_NODE_LIST_H

#include <string>
#include <vector>

namespace sim {

// Node IDs a scan can find: the node window probes 1..64.
constexpr int kLowestNodeId = 1;
constexpr int kHighestNodeId = 64;

// Reads decimal node IDs 1..64 separated by commas, each listed once, with
// no blanks or signs. False with a one-line `error` otherwise (an empty list
// included); `nodes` is then empty.
bool parse_node_list(const std::string& text, std::vector<int>& nodes, std::string& error);

}  // namespace sim

#endif
