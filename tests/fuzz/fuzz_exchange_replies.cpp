// The exchange's reply handling with whatever the bus delivers: any number of
// replies, any identifiers, data lengths above 8. The reply fields must stay
// within a frame and the batch within 64 frames. The value kept is that of the
// last frame taken (the control window's exchange) or of the first (the node
// window's), read big-endian with the bytes past the frame's length as 0;
// frames left over from before the request never count.
#include <QCoreApplication>
#include <cstring>

#include "link/adapter.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "node/node_exchange.h"
#include "sim/bus.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/garbage_node.h"

namespace {

GarbageNode* open_bus() {
    return GarbageNode::on_open_bus();
}

// Bytes 0..3 most significant first, the bytes past the frame's length as 0.
uint32_t big_endian_value(const sim::Frame& f) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (i < f.length ? f.data[static_cast<size_t>(i)] : 0u);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GarbageNode* node = open_bus();
    FuzzInput in(data, size);
    node->answers.clear();
    const int count = reply_count(in, size, 80);
    for (int i = 0; i < count; ++i) {
        sim::Frame f;
        f.id = in.u32();
        f.length = in.byte() % 16;       // a backend bug could report more than 8
        if (f.length > 8) f.length = 8;  // the bus frame itself holds 8
        for (int b = 0; b < 8; ++b) f.data[b] = in.byte();
        node->answers.push_back(f);
    }
    const int taken = count > 64 ? 64 : count;
    // Frames already waiting from somebody else, left over from earlier.
    const auto leave_stale_frames = [&in] {
        const int extra = in.byte() % 4;
        for (int i = 0; i < extra; ++i)
            sim::Bus::instance().inject(sim::Frame::make(in.u32() & 0x7FF, {in.byte()}));
    };
    leave_stale_frames();

    const uint32_t value_before = link_state.reply_value = in.u32();
    const int length_before = link_state.reply_length = in.byte() % 9;
    int records = 0;
    const uint8_t request[2] = {0x00, 0x02};
    const bool ok =
        exchange_frame(0x641, request, 2, QStringLiteral("x"), 1, [&](const QString& s) {
            ++records;
            FUZZ_CHECK(s.size() < 64);
        });
    FUZZ_CHECK(ok == (count > 0));
    FUZZ_CHECK(records == 6 * (1 + taken));
    if (taken > 0) {
        const sim::Frame& last = node->answers[static_cast<size_t>(taken - 1)];
        FUZZ_CHECK(link_state.reply_length == last.length);
        FUZZ_CHECK(link_state.reply_value == big_endian_value(last));
    } else {
        FUZZ_CHECK(link_state.reply_length == length_before);
        FUZZ_CHECK(link_state.reply_value == value_before);
    }

    // The node window's variant on the same replies.
    leave_stale_frames();
    const int length_kept = link_state.reply_length;
    const uint32_t value_kept = link_state.reply_value;
    const bool probed = probe_node(1);
    FUZZ_CHECK(probed == (count > 0));
    FUZZ_CHECK(link_state.reply_length == length_kept);
    FUZZ_CHECK(link_state.reply_value ==
               (probed ? big_endian_value(node->answers.front()) : value_kept));
    return 0;
}
