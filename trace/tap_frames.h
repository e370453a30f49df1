// A frame read from the adapter library's trace tap, as the trace keeps it.
#ifndef TARVOLO_TRACE_TAP_FRAMES_H
#define TARVOLO_TRACE_TAP_FRAMES_H

#include <cstring>

#include "trace/trace_frame.h"
#include "vci/trace_tap.h"

inline TraceFrame from_tap(const VciTraceFrame& t) {
    TraceFrame f;
    f.time_us = t.time_us;
    f.id = t.can_id;
    f.length = t.data_length > 8 ? 8 : t.data_length;
    f.flags = static_cast<uint8_t>((t.direction == VCI_TRACE_TX ? TraceFrame::Transmitted : 0) |
                                   (t.remote_flag ? TraceFrame::Remote : 0) |
                                   (t.extended_flag ? TraceFrame::Extended : 0));
    std::memcpy(f.data, t.data_bytes, 8);
    return f;
}

#endif
