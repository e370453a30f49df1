// The node window's own exchange: no monitor feed, success only when a reply
// came, and the value taken from the first reply.
#ifndef TARVOLO_NODE_NODE_EXCHANGE_H
#define TARVOLO_NODE_NODE_EXCHANGE_H

#include <cstdint>

#include "custom/custom_protocol.h"

// Sends `request` to `id` and collects the replies. True when at least one
// frame came back; then reply_value holds bytes 0..3 of the first one
// (big-endian) and reply_length is left as it was.
bool node_exchange(uint32_t id, const custom_protocol::Request& request);

// ReadPosition to the drive: only whether it answers matters.
bool probe_node(int node_id);
// ReadFirmwareVersion; the version is left in reply_value.
bool read_firmware_version(int node_id);

#endif
