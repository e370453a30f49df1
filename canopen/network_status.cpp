/*
 * Scans the network, then reads each node that answered the upload with values through sequential
 * SDO uploads. Each read passes the node's answered_twice flag, so any upload that meets a second
 * answer marks the ID as shared. Nodes that were only heard, or that answered with an abort, keep
 * just their scan findings.
 */
#include "canopen/network_status.h"

#include <chrono>

#include "canopen/network_scan_runner.h"
#include "canopen/sdo_client.h"

namespace canopen {
namespace {

uint32_t little_endian(const QByteArray& data) {
    uint32_t v = 0;
    // The first four bytes at most are read, highest first; for example 92h 01h 02h 00h gives
    // 00020192h.
    for (int i = std::min(int(data.size()), 4) - 1; i >= 0; --i) v = v << 8 | uint8_t(data[i]);
    return v;
}

// One upload; empty when the node refused it or did not answer. A second
// answer (passed over by the transfer) marks two drives on the ID.
std::optional<QByteArray> upload(SdoClient& client, uint16_t index, uint8_t sub,
                                 bool& answered_twice) {
    const SdoResult r = client.upload(index, sub);
    // A second answer is noted even when the upload itself failed.
    if (r.passed_over_count > 0) answered_twice = true;
    if (!r.ok()) return std::nullopt;
    return r.data;
}

std::optional<uint32_t> upload_number(SdoClient& client, uint16_t index, uint8_t sub,
                                      bool& answered_twice) {
    const std::optional<QByteArray> data = upload(client, index, sub, answered_twice);
    // An empty reply is treated as no value rather than as 0.
    if (!data || data->isEmpty()) return std::nullopt;
    return little_endian(*data);
}

std::optional<QString> upload_text(SdoClient& client, uint16_t index, bool& answered_twice) {
    const std::optional<QByteArray> data = upload(client, index, 0, answered_twice);
    if (!data) return std::nullopt;
    // An empty but successful reply stays an empty string, not an absent one.
    return QString::fromLatin1(*data).trimmed();
}

}  // namespace

NodeStatus read_node_status(const ScannedNode& node, int sdo_timeout_ms) {
    NodeStatus s;
    s.scan = node;
    // Only a node whose answer carried a value is asked for more.
    if (!node.answered_sdo || node.abort_code != 0) return s;
    SdoClient client(node.id, sdo_timeout_ms);
    bool& twice = s.answered_twice;
    s.device_name = upload_text(client, 0x1008, twice);
    s.vendor_id = upload_number(client, 0x1018, 1, twice);
    s.product_code = upload_number(client, 0x1018, 2, twice);
    s.revision = upload_number(client, 0x1018, 3, twice);
    s.serial_number = upload_number(client, 0x1018, 4, twice);
    s.software_version = upload_text(client, 0x100A, twice);
    if (const auto sw = upload_number(client, 0x6041, 0, twice)) s.statusword = uint16_t(*sw);
    // The mode is a signed byte, so a one-byte reply of FFh reads as -1.
    if (const auto mode = upload_number(client, 0x6061, 0, twice)) s.mode = int8_t(*mode);
    return s;
}

std::vector<NodeStatus> read_network_status(int first_id, int last_id, int sdo_timeout_ms) {
    const NetworkScanResult scan =
        run_network_scan(first_id, last_id, std::chrono::milliseconds(sdo_timeout_ms));
    std::vector<NodeStatus> nodes;
    for (const ScannedNode& node : scan.nodes)
        nodes.push_back(read_node_status(node, sdo_timeout_ms));
    return nodes;
}

}  // namespace canopen
