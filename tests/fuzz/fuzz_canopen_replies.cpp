// The CANopen exchange's reply handling with whatever the bus delivers: any
// number of frames, any identifiers and lengths, aborts and PDOs mixed in.
// Only the first frame on the node's reply identifier that answers the request
// counts (0x581 for SDO: the same index and sub-index, or a frame that is not
// 8 bytes, which is a protocol error and gives no value; 0x701 for guarding);
// the value kept is its bytes 4..7, little-endian, with the bytes past a
// guarding answer's length as 0; nothing counted leaves the old value; command
// byte 80h or a wrong length is a refusal; every frame taken (the first 64,
// and any answer after them) is one monitor record; the remote flag is set for
// the guarding request only and is back to 0 after it, answered or not.
#include <QCoreApplication>
#include <optional>

#include "canopen/canopen_messages.h"
#include "canopen/channel.h"
#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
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
    GarbageNode* node = GarbageNode::on_open_bus();
    link_state.node_id = 1;
    link_state.canopen_base_id = 0x601;
    return node;
}

uint32_t little_endian_value(const sim::Frame& f) {
    uint32_t v = 0;
    for (int i = 7; i >= 4; --i) v = v << 8 | (i < f.length ? f.data[static_cast<size_t>(i)] : 0u);
    return v;
}

// `index` and `sub` are the request's: some frames answer it.
sim::Frame garbage_frame(FuzzInput& in, uint16_t index, uint8_t sub) {
    sim::Frame f;
    const uint8_t shape = in.byte() % 4;
    f.id = shape == 0 ? in.u32() : (in.byte() % 2 ? 0x700 : 0x580) + (in.byte() % 4);
    f.length = in.byte() % 9;
    for (int b = 0; b < 8; ++b) f.data[static_cast<size_t>(b)] = in.byte();
    if (shape == 1) f.data[0] = 0x80;   // an SDO abort
    if (shape >= 1 && in.byte() % 2) {  // about the object asked for
        f.data[1] = uint8_t(index & 0xFF);
        f.data[2] = uint8_t(index >> 8);
        f.data[3] = sub;
    }
    return f;
}

bool answers(const sim::Frame& f, bool guarding, uint16_t index, uint8_t sub) {
    if (f.id != (guarding ? 0x701u : 0x581u) || f.remote) return false;
    if (guarding || f.length != 8) return true;
    return f.data[1] == (index & 0xFF) && f.data[2] == (index >> 8) && f.data[3] == sub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GarbageNode* node = open_bus();
    FuzzInput in(data, size);
    node->answers.clear();
    const uint16_t index = static_cast<uint16_t>(in.u32());
    const uint8_t sub = in.byte();
    const bool guarding = in.byte() % 4 == 0;
    const int count = reply_count(in, size, 70);
    for (int i = 0; i < count; ++i) node->answers.push_back(garbage_frame(in, index, sub));
    const int stale = in.byte() % 3;  // frames from before the request: never counted
    for (int i = 0; i < stale; ++i) sim::Bus::instance().inject(garbage_frame(in, index, sub));

    int records = 0;
    canopen::Channel channel([&records](const QString& s) {
        ++records;
        FUZZ_CHECK(s.size() < 64);
    });
    const uint32_t before = link_state.reply_value = in.u32();
    bool answered = false;
    canopen::SdoReply read;
    if (guarding) {
        answered = channel.request_guarding(QStringLiteral("g"));
        FUZZ_CHECK(node->last_was_remote);
    } else {
        read = channel.sdo_read(index, sub, QStringLiteral("r"), true);
        answered = read.answered;
        FUZZ_CHECK(!node->last_was_remote);
    }
    FUZZ_CHECK(channel.remote_request() == 0);
    const sim::Frame* reply = nullptr;
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        const sim::Frame& f = node->answers[static_cast<size_t>(i)];
        const bool answer = answers(f, guarding, index, sub);
        if (answer || i < 64) ++taken;
        if (answer && !reply) reply = &f;
    }
    FUZZ_CHECK(records == 6 * (1 + taken));
    FUZZ_CHECK(answered == (reply != nullptr));
    const bool has_value = reply && (guarding || reply->length == 8);
    FUZZ_CHECK(link_state.reply_value == (has_value ? little_endian_value(*reply) : before));
    if (!guarding && reply) {
        const bool whole = reply->length == 8;
        FUZZ_CHECK(read.wrong_length == (whole ? std::nullopt : std::optional<int>(reply->length)));
        FUZZ_CHECK(read.refused() == (!whole || reply->data[0] == 0x80));
        FUZZ_CHECK(read.ok() == !read.refused());
    }

    // The 16-bit correction of the poll: a 16-bit object's bytes read as a signed 16-bit number.
    const uint32_t low = link_state.reply_value & 0xFFFFu;
    FUZZ_CHECK(canopen::signed_16_bit(low) == static_cast<int16_t>(low));
    return 0;
}
