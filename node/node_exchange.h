// The node window's own exchange: no monitor feed, success only when a reply
// came from the node, and the value taken from it.
#ifndef TARVOLO_NODE_NODE_EXCHANGE_H
#define TARVOLO_NODE_NODE_EXCHANGE_H

#include <cstdint>

#include "custom/custom_protocol.h"

// Sends `request` to `id` and waits for the node's reply. True when it came;
// then reply_value holds its bytes 0..3 (big-endian) and reply_length is left
// as it was.
bool node_exchange(uint32_t id, const custom_protocol::Request& request);

// ReadPosition to the drive: only whether it answers matters.
bool probe_node(int node_id);
// ReadFirmwareVersion; the version is left in reply_value.
bool read_firmware_version(int node_id);

#endif
