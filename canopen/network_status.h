// The state of every node of a CANopen network, as the overview and
// `tarvolo-cli status` show it: the scan of 1..127 (network_scan_runner.h),
// then, for each node that answered, SDO uploads of its device name 1008h,
// identity 1018h (vendor, product, revision, serial number), software version
// 100Ah, statusword 6041h and mode 6061h, one after the other. An object the
// node refuses or does not have stays empty. Blocks the calling thread.
#ifndef TARVOLO_CANOPEN_NETWORK_STATUS_H
#define TARVOLO_CANOPEN_NETWORK_STATUS_H

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "canopen/network_scan.h"

namespace canopen {

struct NodeStatus {
    ScannedNode scan;
    std::optional<QString> device_name;       // 1008h
    std::optional<uint32_t> vendor_id;        // 1018h sub 1
    std::optional<uint32_t> product_code;     // 1018h sub 2
    std::optional<uint32_t> revision;         // 1018h sub 3
    std::optional<uint32_t> serial_number;    // 1018h sub 4
    std::optional<QString> software_version;  // 100Ah
    std::optional<uint16_t> statusword;       // 6041h
    std::optional<int8_t> mode;               // 6061h
    // An object read came back twice: two drives answer on this ID.
    bool answered_twice = false;
    bool duplicate() const { return scan.duplicate || answered_twice; }
};

// The status of one node that answered the scan.
NodeStatus read_node_status(const ScannedNode& node, int sdo_timeout_ms);
// The scan of first..last, then the status of every node that answered it;
// nodes only seen passively are listed with the scan's findings alone.
std::vector<NodeStatus> read_network_status(int first_id = 1, int last_id = kLastNodeId,
                                            int sdo_timeout_ms = 500);

}  // namespace canopen

#endif
