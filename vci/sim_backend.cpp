// The in-process simulated bus: frames go to the simulated drives and their
// answers are in the receive queue before Transmit returns.
#include "sim/bus.h"
#include "sim/node_list.h"
#include "vci/backend.h"

namespace vci {
namespace {

// A backend over the process-wide sim::Bus. Each failure check reads the bus's failures() flags at
// call time, so a flag set later affects the next call.
class SimBackend : public Backend {
public:
    SimBackend(std::vector<int> nodes, FrameSink& sink) : nodes_(std::move(nodes)), sink_(sink) {}
    // Detaching again on destruction covers a backend that is dropped without a successful
    // close().
    ~SimBackend() override { sim::Bus::instance().detach(); }

    bool open(std::string& error) override {
        sim::Bus& bus = sim::Bus::instance();
        if (bus.failures().open || bus.failures().unplugged) {
            error = "simulated adapter: no device";
            return false;
        }
        // Only a given node list resets the bus; with an empty one the bus keeps its current
        // drives.
        if (!nodes_.empty()) bus.reset(nodes_);
        bus.attach(
            [this](const sim::Frame& f) { sink_.push(f.id, f.data.data(), f.length, f.remote); });
        return true;
    }
    bool init(const VciInitConfig&) override { return !sim::Bus::instance().failures().init; }
    bool start() override { return !sim::Bus::instance().failures().start; }
    bool transmit(const VciCanFrame& frame) override {
        sim::Frame f;
        f.id = frame.can_id;
        f.remote = frame.remote_flag != 0;
        // Lengths above 8 are clamped to 8, so at most 8 bytes are ever copied into f.data.
        f.length = frame.data_length > 8 ? 8 : frame.data_length;
        for (int i = 0; i < f.length; ++i) f.data[i] = frame.data_bytes[i];
        return sim::Bus::instance().transmit(f);
    }
    bool connected() const override { return !sim::Bus::instance().failures().unplugged; }
    bool close() override {
        if (sim::Bus::instance().failures().close) return false;
        sim::Bus::instance().detach();
        return true;
    }

private:
    std::vector<int> nodes_;
    FrameSink& sink_;
};

}  // namespace

std::unique_ptr<Backend> make_sim_backend(bool has_list, const std::string& node_list,
                                          FrameSink& sink, std::string& error) {
    std::vector<int> nodes;
    // Without a 'sim:' prefix the node list stays empty, and open() then leaves the bus as it is.
    if (!has_list) return std::make_unique<SimBackend>(std::move(nodes), sink);
    if (!sim::parse_node_list(node_list, nodes, error)) {
        error = "TARVOLO_BUS=sim:" + node_list + ": " + error;
        return nullptr;
    }
    return std::make_unique<SimBackend>(std::move(nodes), sink);
}

}  // namespace vci

// The entry point the adapter library looks up when the simulated bus is asked for.
extern "C" vci::Backend* tarvolo_make_backend(const std::string& setting, vci::FrameSink& sink,
                                              std::string& error) {
    // rfind at position 0 is a prefix test: 'sim:X' gives has_list true and the list 'X'; plain
    // 'sim' gives false and an empty list.
    const bool has_list = setting.rfind("sim:", 0) == 0;
    // release() hands ownership across the C boundary; backend_from_library wraps the pointer in a
    // unique_ptr again.
    return vci::make_sim_backend(has_list, has_list ? setting.substr(4) : std::string(), sink,
                                 error)
        .release();
}
