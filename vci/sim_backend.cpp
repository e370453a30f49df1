// The in-process simulated bus: frames go to the simulated drives and their
// answers are in the receive queue before Transmit returns.
#include <sstream>

#include "sim/bus.h"
#include "vci/backend.h"

namespace vci {
namespace {

class SimBackend : public Backend {
public:
    SimBackend(std::vector<int> nodes, ReceiveQueue& queue)
        : nodes_(std::move(nodes)), queue_(queue) {}
    ~SimBackend() override { sim::Bus::instance().detach(); }

    bool open(std::string& error) override {
        sim::Bus& bus = sim::Bus::instance();
        if (bus.failures().open || bus.failures().unplugged) {
            error = "simulated adapter: no device";
            return false;
        }
        if (!nodes_.empty()) bus.reset(nodes_);
        bus.attach(
            [this](const sim::Frame& f) { queue_.push(f.id, f.data.data(), f.length, f.remote); });
        return true;
    }
    bool init(const VciInitConfig&) override { return !sim::Bus::instance().failures().init; }
    bool start() override { return !sim::Bus::instance().failures().start; }
    bool transmit(const VciCanFrame& frame) override {
        sim::Frame f;
        f.id = frame.can_id;
        f.remote = frame.remote_flag != 0;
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
    ReceiveQueue& queue_;
};

// "1,3,17" -> {1, 3, 17}; false on anything else.
bool parse_nodes(const std::string& text, std::vector<int>& nodes) {
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty() || item.size() > 3 ||
            item.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int id = std::stoi(item);
        if (id < 1 || id > 127) return false;
        nodes.push_back(id);
    }
    return !nodes.empty();
}

}  // namespace

std::unique_ptr<Backend> make_sim_backend(const std::string& node_list, ReceiveQueue& queue,
                                          std::string& error) {
    std::vector<int> nodes;
    if (!node_list.empty() && !parse_nodes(node_list, nodes)) {
        error = "TARVOLO_BUS=sim:" + node_list + ": node IDs must be 1..127, separated by commas";
        return nullptr;
    }
    return std::make_unique<SimBackend>(std::move(nodes), queue);
}

}  // namespace vci
