// What a traced frame means and which node it belongs to: the drive maker's
// protocol where its identifiers are in use, CANopen everywhere else.
#ifndef TARVOLO_TRACE_FRAME_MEANING_H
#define TARVOLO_TRACE_FRAME_MEANING_H

#include <string>

#include "canopen/canopen_decode.h"
#include "trace/trace_frame.h"

namespace frame_meaning {

struct Meaning {
    std::string text;
    int node = 0;
};

Meaning of(const TraceFrame& frame, const canopen_decode::ErrorText& error_text = nullptr);

// Remembers, per node, the last request of the drive maker's protocol, and
// marks each reply with the code it answers (TraceFrame::asked). Feed it the
// frames in bus order.
class ReplyMatcher {
public:
    void mark(TraceFrame& frame);
    void reset();

private:
    uint16_t last_request_[65] = {};
};

}  // namespace frame_meaning

#endif
