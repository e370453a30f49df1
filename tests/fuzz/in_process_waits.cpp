// The real-time waits of an exchange, for the fuzz targets that exchange
// with a GarbageNode on the in-process bus. The node answers inside Transmit
// and the bus's clock is manual, so by the time an exchange pauses or waits
// for replies every reply is queued already and none can come later: the
// waits could only end as they would at once. Skipping them keeps every
// result and leaves an input without replies as cheap as one with them.
#include <dlfcn.h>

#include "link/adapter.h"
#include "tests/fuzz/fuzz_input.h"
#include "vci/ECanVci.h"

void pause_ms(int) {}

// Linked into the program itself, this Receive is the one the exchange calls;
// it hands on to the adapter library's with no wait.
extern "C" uint32_t Receive(uint32_t device_type, uint32_t device_index, uint32_t can_channel,
                            VciCanFrame* frames, uint32_t capacity, int32_t) {
    using ReceiveFunction =
        uint32_t (*)(uint32_t, uint32_t, uint32_t, VciCanFrame*, uint32_t, int32_t);
    static const auto library_receive =
        reinterpret_cast<ReceiveFunction>(dlsym(RTLD_NEXT, "Receive"));
    FUZZ_CHECK(library_receive != nullptr);
    return library_receive(device_type, device_index, can_channel, frames, capacity, 0);
}
