// The adapter library's frame path: frames of any length from a backend,
// reads of any capacity. No frame may carry more than 8 data bytes and no
// read may write past the caller's array.
#include <cstring>
#include <memory>

#include "tests/fuzz/fuzz_input.h"
#include "vci/receive_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    vci::ReceiveQueue queue;
    uint32_t expected = 0;
    while (!in.empty()) {
        const uint8_t op = in.byte() % 4;
        if (op <= 1) {
            uint8_t payload[64];
            const size_t length = in.byte() % 65;  // backends may report up to 64 bytes
            for (size_t i = 0; i < length; ++i) payload[i] = in.byte();
            queue.push(in.u32(), payload, length, (op & 1) != 0);
            if (expected < vci::ReceiveQueue::kCapacity) ++expected;
        } else if (op == 2) {
            // Exactly `capacity` frames: AddressSanitizer sees any write past it.
            const uint32_t capacity = in.byte() % 70;
            std::unique_ptr<VciCanFrame[]> frames(new VciCanFrame[capacity ? capacity : 1]);
            const uint32_t got = queue.take(capacity ? frames.get() : nullptr, capacity, 0);
            FUZZ_CHECK(got <= capacity);
            FUZZ_CHECK(got <= expected);
            for (uint32_t i = 0; i < got; ++i) FUZZ_CHECK(frames[i].data_length <= 8);
            expected -= got;
        } else {
            queue.clear();
            expected = 0;
        }
        FUZZ_CHECK(queue.size() == expected);
    }
    return 0;
}
