// A simulated node that answers every frame with whatever the fuzz input
// chose, on the in-process bus behind an opened adapter.
#ifndef TARVOLO_FUZZ_GARBAGE_NODE_H
#define TARVOLO_FUZZ_GARBAGE_NODE_H

#include <memory>
#include <vector>

#include "link/adapter.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "tests/fuzz/fuzz_input.h"

class GarbageNode : public sim::Drive {
public:
    GarbageNode() : sim::Drive(1, 1231) {}
    std::vector<sim::Frame> answers;
    bool last_was_remote = false;  // whether the last request came as a remote frame
    void on_frame(const sim::Frame& frame, std::vector<sim::Frame>& out) override {
        last_was_remote = frame.remote;
        out.insert(out.end(), answers.begin(), answers.end());
    }

    // The one node of the process, on a bus opened once with monitoring on.
    static GarbageNode* on_open_bus() {
        static GarbageNode* node = [] {
            qputenv("TARVOLO_BUS", "sim");
            // Every monitor record reads the local time, and without TZ set
            // the C library looks up /etc/localtime again for each: the same
            // zone, named once.
            if (qEnvironmentVariableIsEmpty("TZ")) qputenv("TZ", ":/etc/localtime");
            sim::Bus::instance().reset({});
            auto n = std::make_unique<GarbageNode>();
            GarbageNode* raw = n.get();
            sim::Bus::instance().add_drive(std::move(n));
            sim::Bus::instance().use_manual_clock(true);
            open_adapter();
            link_state.device_open = 1;
            link_state.monitor_open = 1;
            return raw;
        }();
        return node;
    }
};

// How many replies the node sends: mostly a few, one input in 8 more than
// one receive batch takes (up to `most`); none at all for inputs of fewer
// than 4 bytes.
inline int reply_count(FuzzInput& in, size_t size, int most) {
    if (size < 4) return 0;
    if (in.byte() % 8 == 7) return 56 + in.byte() % (most - 55);
    return 1 + in.byte() % 8;
}

#endif
