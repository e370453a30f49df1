// The library's side of the trace tap: where backends and Transmit hand
// their frames to it. Readers use the C functions of vci/trace_tap.h.
#ifndef TARVOLO_VCI_TAP_H
#define TARVOLO_VCI_TAP_H

#include <cstddef>
#include <cstdint>

#include "vci/trace_tap.h"

namespace vci {

constexpr int kTraceMaxReaders = 16;
constexpr uint32_t kTraceRingFrames = 1u << 18;  // 262,144 frames, 6 MiB; 35 s at the bus's limit

// Copies one frame into the ring if anybody reads the trace. `backend_time_us`
// is the backend's own time stamp (0 when it has none); it is used only when
// it is on the tap's clock base, within a second of it (SocketCAN's kernel
// stamps are; device-relative stamps are not).
void tap_frame(uint8_t direction, uint32_t id, const uint8_t* data, size_t length, bool remote,
               bool extended, uint64_t backend_time_us = 0);

}  // namespace vci

#endif
