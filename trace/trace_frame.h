// One frame of the bus trace as the trace keeps it (24 bytes, so that 10^6
// frames fit in 24 MB).
#ifndef TARVOLO_TRACE_TRACE_FRAME_H
#define TARVOLO_TRACE_TRACE_FRAME_H

#include <algorithm>
#include <cstdint>

#include "link/can_frame.h"

struct TraceFrame {
    enum Flag : uint8_t { Transmitted = 1, Remote = 2, Extended = 4 };

    uint64_t time_us = 0;  // microseconds since 1970-01-01 UTC
    uint32_t id = 0;
    uint8_t flags = 0;
    uint8_t length = 0;  // 0..8
    // For a reply of the drive maker's protocol: the code of the request it
    // answers, so that it reads as "ReadPosition = 1234" (0 when unknown).
    uint16_t asked = 0;
    uint8_t data[8] = {};

    bool transmitted() const { return flags & Transmitted; }
    bool remote() const { return flags & Remote; }
    bool extended() const { return flags & Extended; }

    // The record of `frame` (an identifier above 7FFh is an extended one).
    static TraceFrame of(const CanFrame& frame, uint64_t time_us = 0, bool transmitted = false) {
        TraceFrame f;
        f.time_us = time_us;
        f.id = frame.id;
        f.flags =
            static_cast<uint8_t>((transmitted ? Transmitted : 0) | (frame.remote ? Remote : 0) |
                                 (frame.id > 0x7FF ? Extended : 0));
        f.length = std::min<uint8_t>(frame.length, 8);
        std::copy(frame.data.begin(), frame.data.end(), f.data);
        return f;
    }
};
static_assert(sizeof(TraceFrame) == 24, "a trace frame is 24 bytes");

#endif
