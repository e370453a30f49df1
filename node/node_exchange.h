// The node window's own exchange: no monitor feed, and a value only when the
// node's reply came.
#ifndef TARVOLO_NODE_NODE_EXCHANGE_H
#define TARVOLO_NODE_NODE_EXCHANGE_H

#include <cstdint>
#include <optional>

#include "custom/custom_protocol.h"

// Sends `request` to `id` and waits for the node's reply: its bytes 0..3
// (big-endian), also left in reply_value as a record (reply_length is left as
// it was); nothing when no reply came.
std::optional<uint32_t> node_exchange(uint32_t id, const custom_protocol::Request& request);

// ReadPosition to the drive: whether it answers, and the position it gave.
std::optional<uint32_t> probe_node(int node_id);
// ReadFirmwareVersion: the version.
std::optional<uint32_t> read_firmware_version(int node_id);

#endif
