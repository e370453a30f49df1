// Frames between the adapter library and the trace: one read from the tap,
// as the trace keeps it, and one the trace hands back to the adapter to send.
#ifndef TARVOLO_TRACE_TAP_FRAMES_H
#define TARVOLO_TRACE_TAP_FRAMES_H

#include <cstring>

#include "link/dispatcher.h"
#include "trace/trace_frame.h"
#include "vci/ECanVci.h"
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

inline TraceFrame to_trace_frame(const ReceivedFrame& r) {
    TraceFrame f;
    f.time_us = r.time_us;
    f.id = r.frame.id;
    f.length = r.frame.length > 8 ? 8 : r.frame.length;
    f.flags = static_cast<uint8_t>((r.sent ? TraceFrame::Transmitted : 0) |
                                   (r.frame.remote ? TraceFrame::Remote : 0) |
                                   (r.extended ? TraceFrame::Extended : 0));
    std::memcpy(f.data, r.frame.data.data(), 8);
    return f;
}

inline VciCanFrame to_transmit(const TraceFrame& f) {
    VciCanFrame v;
    std::memset(&v, 0, sizeof v);
    v.can_id = f.id;
    v.remote_flag = f.remote() ? 1 : 0;
    v.extended_flag = f.extended() ? 1 : 0;
    v.data_length = f.length;
    std::memcpy(v.data_bytes, f.data, 8);
    return v;
}

#endif
