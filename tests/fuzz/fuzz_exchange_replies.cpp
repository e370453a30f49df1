// The exchange's reply handling with whatever the bus delivers: any number of
// replies, any identifiers, data lengths above 8. The reply fields must stay
// within a frame; the exchange records at most 64 frames besides its replies.
// The reply is the node's last frame from 5C1h (replies are matched by their
// order), read big-endian with the bytes past the frame's length as 0, in the
// control window's exchange and the node window's alike; frames left over
// from before the request never count.
#include <QCoreApplication>
#include <cstring>

#include "custom/custom_exchange.h"
#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
#include "node/node_exchange.h"
#include "sim/bus.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/garbage_node.h"

namespace {

GarbageNode* open_bus() {
    static bool manual = [] {
        FrameDispatcher::instance().set_port(std::make_unique<ManualClockPort>());
        return true;
    }();
    (void)manual;
    return GarbageNode::on_open_bus();
}

constexpr uint32_t kReplyId = 0x5C1;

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
    // Recorded: the first 64 frames, and every reply after them.
    int taken = 0;
    int last_reply = -1;
    for (int i = 0; i < count; ++i) {
        const bool reply = node->answers[size_t(i)].id == kReplyId;
        if (reply) last_reply = i;
        if (reply || i < 64) ++taken;
    }
    forget_owed_replies();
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
    FUZZ_CHECK(ok == (last_reply >= 0));
    FUZZ_CHECK(records == 6 * (1 + taken));
    if (ok) {
        const sim::Frame& reply = node->answers[size_t(last_reply)];
        FUZZ_CHECK(link_state.reply_length == reply.length);
        FUZZ_CHECK(link_state.reply_value == big_endian_value(reply));
    } else {
        FUZZ_CHECK(link_state.reply_length == length_before);
        FUZZ_CHECK(link_state.reply_value == value_before);
    }

    // The node window's variant on the same replies.
    leave_stale_frames();
    const int length_kept = link_state.reply_length;
    const uint32_t value_kept = link_state.reply_value;
    const bool probed = probe_node(1).has_value();
    FUZZ_CHECK(probed == (last_reply >= 0));
    FUZZ_CHECK(link_state.reply_length == length_kept);
    FUZZ_CHECK(link_state.reply_value ==
               (probed ? big_endian_value(node->answers[size_t(last_reply)]) : value_kept));
    return 0;
}
