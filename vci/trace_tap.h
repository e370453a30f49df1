// The bus trace tap: our own extension of the adapter library, beside its
// eight C functions and independent of them. Every frame that a backend
// receives from the bus and every frame that Transmit hands to the bus is
// copied, with a time stamp and its direction, into one bounded ring. Any
// number of readers (up to kTraceMaxReaders) subscribe; each has its own read
// position and its own count of frames that the ring overwrote before it read
// them. Receive, GetReceiveNum and ClearBuffer are not affected: the tap only
// copies.
#ifndef TARVOLO_VCI_TRACE_TAP_H
#define TARVOLO_VCI_TRACE_TAP_H

#include <stdint.h>

#include "vci/ECanVci.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { VCI_TRACE_RX = 0, VCI_TRACE_TX = 1 };

// One traced frame (24 bytes).
typedef struct VciTraceFrame {
    uint64_t time_us;       // microseconds since 1970-01-01 UTC, monotonic within a run
    uint32_t can_id;        // 11-bit (or 29-bit when extended_flag is 1) identifier
    uint8_t direction;      // VCI_TRACE_RX or VCI_TRACE_TX
    uint8_t remote_flag;    // 1 for a remote frame
    uint8_t extended_flag;  // 1 for a 29-bit identifier
    uint8_t data_length;    // 0..8
    uint8_t data_bytes[8];  // bytes past data_length are 0
} VciTraceFrame;

// Starts a reader at the current end of the ring: it sees frames from now on.
// Returns the reader's handle (> 0), or 0 when every reader slot is taken.
VCI_EXPORT int32_t TraceSubscribe(void);
// Frees the reader's slot; the ring stays allocated for the next reader.
VCI_EXPORT void TraceUnsubscribe(int32_t reader);
// Copies at most `capacity` frames that the reader has not read yet, oldest
// first, and returns their number. Never waits.
VCI_EXPORT uint32_t TraceRead(int32_t reader, VciTraceFrame* frames, uint32_t capacity);
// Waits until the reader has a frame to read or `wait_us` microseconds have
// passed; returns how many frames it has to read (0 when the wait ran out or
// there is no such reader). The wait ends on its deadline, not later.
VCI_EXPORT uint32_t TraceWait(int32_t reader, uint32_t wait_us);
// Frames this reader lost because the ring overwrote them before it read them.
VCI_EXPORT uint64_t TraceDropped(int32_t reader);
// Frames the ring holds (its bound).
VCI_EXPORT uint32_t TraceCapacity(void);
// The tap's clock, in the unit and base of VciTraceFrame.time_us.
VCI_EXPORT uint64_t TraceNowUs(void);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(VciTraceFrame) == 24, "VciTraceFrame is 24 bytes");
#endif

#endif
