// The drive's electronic data sheet (CiA 306): an INI text written from the
// object dictionary itself, so that it always describes what the drive
// answers. Values that depend on the node ID (COB-IDs) are written as
// "$NODEID+0x…", found by comparing the dictionaries of two node IDs.
#ifndef TARVOLO_SIM_EDS_H
#define TARVOLO_SIM_EDS_H

#include <string>

#include "sim/object_dictionary.h"

namespace sim {

// `at_node_1` and `at_node_2` are the dictionaries of the same drive at node IDs 1 and 2.
std::string write_eds(const ObjectDictionary& at_node_1, const ObjectDictionary& at_node_2);

// The EDS of the simulated drive with its default firmware.
std::string simulated_drive_eds();

}  // namespace sim

#endif
