// The CANopen exchange's reply handling with whatever the bus delivers: any
// number of frames, any identifiers and lengths, aborts and PDOs mixed in.
// Only frames on the node's reply identifier count (0x581 for SDO, 0x701 for
// guarding); the value kept is bytes 4..7 of the last one counted,
// little-endian, with the bytes past a guarding answer's length as 0; an SDO
// reply that is not 8 bytes is a protocol error and gives no value; nothing
// counted leaves the old value; the last SDO reply counted decides: command
// byte 80h or a wrong length is a refusal;
// every frame taken is one monitor record; the remote flag is set for the
// guarding request only and is back to 0 after it, answered or not.
#include <QCoreApplication>
#include <optional>

#include "canopen/canopen_messages.h"
#include "canopen/channel.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/garbage_node.h"

namespace {

GarbageNode* open_bus() {
    GarbageNode* node = GarbageNode::on_open_bus();
    link_state.canopen_base_id = 0x601;
    return node;
}

uint32_t little_endian_value(const sim::Frame& f) {
    uint32_t v = 0;
    for (int i = 7; i >= 4; --i) v = v << 8 | (i < f.length ? f.data[static_cast<size_t>(i)] : 0u);
    return v;
}

sim::Frame garbage_frame(FuzzInput& in) {
    sim::Frame f;
    const uint8_t shape = in.byte() % 4;
    f.id = shape == 0 ? in.u32() : (in.byte() % 2 ? 0x700 : 0x580) + (in.byte() % 4);
    f.length = in.byte() % 9;
    for (int b = 0; b < 8; ++b) f.data[static_cast<size_t>(b)] = in.byte();
    if (shape == 1) f.data[0] = 0x80;  // an SDO abort
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GarbageNode* node = open_bus();
    FuzzInput in(data, size);
    node->answers.clear();
    const int count = reply_count(in, size, 70);
    for (int i = 0; i < count; ++i) node->answers.push_back(garbage_frame(in));
    const int taken = count > 64 ? 64 : count;
    const int stale = in.byte() % 3;  // frames from before the request: cleared, never counted
    for (int i = 0; i < stale; ++i) sim::Bus::instance().inject(garbage_frame(in));

    int records = 0;
    canopen::Channel channel([&records](const QString& s) {
        ++records;
        FUZZ_CHECK(s.size() < 64);
    });
    const uint32_t before = link_state.reply_value = in.u32();
    bool answered = false;
    const bool guarding = in.byte() % 4 == 0;
    canopen::SdoReply read;
    if (guarding) {
        answered = channel.request_guarding(QStringLiteral("g"));
        FUZZ_CHECK(node->last_was_remote);
    } else {
        read =
            channel.sdo_read(static_cast<uint16_t>(in.u32()), in.byte(), QStringLiteral("r"), true);
        answered = read.answered;
        FUZZ_CHECK(!node->last_was_remote);
    }
    FUZZ_CHECK(channel.remote_request() == 0);
    FUZZ_CHECK(records == 6 * (1 + taken));
    const uint32_t reply_id = guarding ? 0x701 : 0x581;
    const sim::Frame* last = nullptr;
    const sim::Frame* last_with_value = nullptr;
    for (int i = 0; i < taken; ++i) {
        const sim::Frame& f = node->answers[static_cast<size_t>(i)];
        if (f.id != reply_id) continue;
        last = &f;
        if (guarding || f.length == 8) last_with_value = &f;
    }
    FUZZ_CHECK(answered == (last != nullptr));
    FUZZ_CHECK(link_state.reply_value ==
               (last_with_value ? little_endian_value(*last_with_value) : before));
    if (!guarding && last) {
        const bool whole = last->length == 8;
        FUZZ_CHECK(read.wrong_length == (whole ? std::nullopt : std::optional<int>(last->length)));
        FUZZ_CHECK(read.refused() == (!whole || last->data[0] == 0x80));
        FUZZ_CHECK(read.ok() == !read.refused());
    }

    // The 16-bit correction of the poll: a 16-bit object's bytes read as a signed 16-bit number.
    const uint32_t low = link_state.reply_value & 0xFFFFu;
    FUZZ_CHECK(canopen::signed_16_bit(low) == static_cast<int16_t>(low));
    return 0;
}
