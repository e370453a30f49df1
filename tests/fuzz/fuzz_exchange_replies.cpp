// The exchange's reply handling with whatever the bus delivers: any number of
// replies, any identifiers, data lengths above 8. The reply fields must stay
// within a frame and the batch within 64 frames.
#include <QCoreApplication>
#include <cstring>

#include "link/adapter.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// A node that answers every request with the frames of the fuzz input.
class GarbageNode : public sim::Drive {
public:
    GarbageNode() : sim::Drive(1, 1231) {}
    std::vector<sim::Frame> answers;
    void on_frame(const sim::Frame&, std::vector<sim::Frame>& out) override {
        out.insert(out.end(), answers.begin(), answers.end());
    }
};

GarbageNode* open_bus() {
    static GarbageNode* node = [] {
        qputenv("TARVOLO_BUS", "sim");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GarbageNode* node = open_bus();
    FuzzInput in(data, size);
    node->answers.clear();
    const int count = in.byte() % 80;  // more than one receive batch can take
    for (int i = 0; i < count; ++i) {
        sim::Frame f;
        f.id = in.u32();
        f.length = in.byte() % 16;  // a backend bug could report more than 8
        if (f.length > 8) f.length = 8;  // the bus frame itself holds 8
        for (int b = 0; b < 8; ++b) f.data[b] = in.byte();
        node->answers.push_back(f);
    }
    // Frames already waiting from somebody else, left over from earlier.
    const int extra = in.byte() % 4;
    for (int i = 0; i < extra; ++i) sim::Bus::instance().inject(sim::Frame::make(in.u32() & 0x7FF, {in.byte()}));

    int records = 0;
    const uint8_t request[2] = {0x00, 0x02};
    const bool ok = exchange_frame(0x641, request, 2, QStringLiteral("x"), 1, [&](const QString& s) {
        ++records;
        FUZZ_CHECK(s.size() < 64);
    });
    FUZZ_CHECK(ok == (count > 0));
    FUZZ_CHECK(link_state.reply_length >= 0 && link_state.reply_length <= 8);
    FUZZ_CHECK(records == 6 * (1 + (count > 64 ? 64 : count)));
    return 0;
}

// The fixed pauses only wait for a real bus; the simulated drive has answered already.
void pause_ms(int) {}
