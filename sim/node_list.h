// The list of simulated drives as a user writes it: "1,3,17", "1-32", "5,5".
#ifndef TARVOLO_SIM_NODE_LIST_H
#define TARVOLO_SIM_NODE_LIST_H

#include <string>
#include <vector>

namespace sim {

// Node IDs a CANopen network can hold.
constexpr int kLowestNodeId = 1;
constexpr int kHighestNodeId = 127;
// Most drives one bus carries.
constexpr int kMostDrives = 127;

// Reads decimal node IDs 1..127 and ranges "first-last" separated by commas,
// with no blanks or signs, in the order written. An ID listed twice puts two
// drives on that ID (a duplicate-ID network). False with a one-line `error`
// otherwise (an empty list, a backwards range or more than kMostDrives drives
// included); `nodes` is then empty.
bool parse_node_list(const std::string& text, std::vector<int>& nodes, std::string& error);

}  // namespace sim

#endif
