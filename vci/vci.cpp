// The adapter library's C entry points: one device with one channel, whose
// bus is chosen by TARVOLO_BUS when the device is opened.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "vci/ECanVci.h"
#include "vci/backend.h"
#include "vci/receive_queue.h"
#include "vci/tap.h"

namespace vci {
namespace {

// The single device's state. queue has its own mutex and is used without holding this one, so
// Receive can block in take() while Transmit or CloseDevice runs.
struct Device {
    std::mutex mutex;  // guards backend, opened and started
    std::unique_ptr<Backend> backend;
    bool started = false;
    ReceiveQueue queue;
    std::string open_error;  // why the last OpenDevice failed, guarded by mutex
};

Device& device() {
    static Device d;
    return d;
}

// The library serves one adapter (index 0) with one channel (0).
bool is_our_channel(uint32_t device_index, uint32_t channel) {
    return device_index == 0 && channel == 0;
}

}  // namespace

// The setting goes whole to the library of its backend, which reads it.
std::unique_ptr<Backend> backend_from_library(const char* library, const std::string& setting,
                                              FrameSink& sink, std::string& error) {
    // Looks up tarvolo_make_backend in the named shared library; a null entry yields a null
    // backend, with error left as backend_library_symbol set it.
    const auto entry = reinterpret_cast<BackendEntry>(
        backend_library_symbol(library, "tarvolo_make_backend", error));
    // Takes ownership of the raw pointer that the library released.
    return std::unique_ptr<Backend>(entry ? entry(setting, sink, error) : nullptr);
}

std::unique_ptr<Backend> make_backend(const std::string& bus_setting, FrameSink& sink,
                                      std::string& error) {
    // An unset or empty TARVOLO_BUS means 'socketcan:can0', which goes to the Qt plugin library
    // below.
    const std::string setting = bus_setting.empty() ? "socketcan:can0" : bus_setting;
    if (setting == "sim" || setting.rfind("sim:", 0) == 0)
        return backend_from_library("libTarvoloVciSim.so", setting, sink, error);
    const size_t colon = setting.find(':');
    // Rejects a missing colon, an empty plugin name (':x') and an empty interface ('x:').
    if (colon == std::string::npos || colon == 0 || colon + 1 == setting.size()) {
        error = "TARVOLO_BUS='" + setting + "' is not 'sim', 'sim:IDS' or 'PLUGIN:INTERFACE'";
        return nullptr;
    }
    // Compares exactly the text before the colon, so 'virtualcan:...' is built in-process while
    // 'virtualcanx:...' goes to the plugin library.
    if (setting.compare(0, colon, "virtualcan") == 0)
        return make_virtualcan_backend(setting.substr(colon + 1), sink);
    return backend_from_library("libTarvoloVciQt.so", setting, sink, error);
}

}  // namespace vci

using vci::device;
using vci::is_our_channel;

extern "C" {

uint32_t OpenDevice(uint32_t, uint32_t device_index, uint32_t) {
    if (device_index != 0) return 0;
    vci::Device& d = device();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.backend) return 1;  // already open: keep it as it is
    const char* env = std::getenv("TARVOLO_BUS");
    const std::string setting = env ? env : "";
    std::string error;
    std::unique_ptr<vci::Backend> backend = vci::make_backend(setting, d.queue, error);
    // A backend that is built but fails to open is destroyed here, before it is ever stored.
    if (backend && !backend->open(error)) backend.reset();
    if (!backend) {
        d.open_error = "ECanVci: cannot open the CAN adapter (" + error + ")";
        std::fprintf(stderr, "%s\n", d.open_error.c_str());
        return 0;
    }
    d.open_error.clear();
    // Frames left from an earlier session are discarded, and started is reset, so StartCAN must
    // run again before Transmit or Receive accept calls.
    d.queue.clear();
    d.backend = std::move(backend);
    d.started = false;
    return 1;
}

const char* LastOpenError(void) {
    vci::Device& d = device();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.open_error.c_str();
}

uint32_t CloseDevice(uint32_t, uint32_t device_index) {
    if (device_index != 0) return 0;
    vci::Device& d = device();
    std::unique_ptr<vci::Backend> backend;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.backend) return 1;
        // A failing close leaves the device open and returns 0, so the caller can try again.
        if (!d.backend->close()) return 0;
        // Moved out of the device and destroyed only when the function returns, after the lock is
        // released.
        backend = std::move(d.backend);
        d.started = false;
    }
    // Wakes a Receive sleeping in take(); done outside d.mutex, which take() never holds.
    d.queue.interrupt();
    d.queue.clear();
    return 1;
}

uint32_t InitCAN(uint32_t, uint32_t device_index, uint32_t channel, const VciInitConfig* config) {
    if (!is_our_channel(device_index, channel) || !config) return 0;
    vci::Device& d = device();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.backend && d.backend->init(*config) ? 1 : 0;
}

uint32_t StartCAN(uint32_t, uint32_t device_index, uint32_t channel) {
    if (!is_our_channel(device_index, channel)) return 0;
    vci::Device& d = device();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.backend) return 0;
    if (d.started) return 1;
    // A failed start leaves started false, so a later StartCAN tries again.
    d.started = d.backend->start();
    return d.started ? 1 : 0;
}

uint32_t ClearBuffer(uint32_t, uint32_t device_index, uint32_t channel) {
    if (!is_our_channel(device_index, channel)) return 0;
    // Needs no open device: the queue is cleared in any state.
    device().queue.clear();
    return 1;
}

uint32_t Transmit(uint32_t, uint32_t device_index, uint32_t channel, const VciCanFrame* frames,
                  uint32_t count) {
    if (!is_our_channel(device_index, channel) || !frames) return 0;
    vci::Device& d = device();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.backend || !d.started) return 0;
    uint32_t sent = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const VciCanFrame& f = frames[i];
        // Stops at the first frame with a bad length or when the bus is unplugged; the frames
        // before it stay sent, and the count returned tells how many went out.
        if (f.data_length > 8 || !d.backend->connected()) break;
        // Traced before the backend sees it: the simulated bus answers inside
        // transmit(), and the trace must list the request before its reply.
        vci::tap_frame(VCI_TRACE_TX, f.can_id, f.data_bytes, f.data_length, f.remote_flag != 0,
                       f.extended_flag != 0);
        if (!d.backend->transmit(f)) break;
        ++sent;
    }
    return sent;
}

uint32_t GetReceiveNum(uint32_t, uint32_t device_index, uint32_t channel) {
    if (!is_our_channel(device_index, channel)) return 0;
    return device().queue.size();
}

uint32_t Receive(uint32_t, uint32_t device_index, uint32_t channel, VciCanFrame* frames,
                 uint32_t capacity, int32_t wait_ms) {
    if (!is_our_channel(device_index, channel)) return 0;
    vci::Device& d = device();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // The lock is released before take(), which may block for up to wait_ms; holding it would
        // stall Transmit and CloseDevice for the whole wait.
        if (!d.backend || !d.started || !d.backend->connected()) return 0;
    }
    return d.queue.take(frames, capacity, wait_ms);
}

}  // extern "C"
