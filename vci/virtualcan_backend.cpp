// The virtual CAN bus through our own client of its line protocol: each
// frame leaves in one write with Nagle's algorithm off, the bus is hosted
// here when nobody hosts it, and lines from other clients are parsed
// defensively. Received frames land in the receive queue from the client's thread.
#include <memory>

#include "vci/backend.h"
#include "virtualcan/client.h"

namespace vci {
namespace {

class VirtualCanBackend : public Backend {
public:
    VirtualCanBackend(std::string interface, FrameSink& sink)
        : interface_(std::move(interface)), sink_(sink) {}
    ~VirtualCanBackend() override { close(); }

    bool open(std::string& error) override {
        virtualcan::Endpoint endpoint;
        if (!virtualcan::parse_interface(interface_, endpoint, error)) {
            error = "virtualcan:" + interface_ + ": " + error;
            return false;
        }
        client_ = std::make_unique<virtualcan::Client>(endpoint, [this](const auto& frame) {
            // The adapter speaks classic CAN only.
            if (frame.fd || frame.length > 8) return;
            sink_.push(frame.id, frame.data, frame.length, frame.remote);
        });
        if (!client_->open(error)) {
            error = "virtualcan:" + interface_ + ": " + error;
            client_.reset();
            return false;
        }
        return true;
    }
    // A virtual bus has no bit rate.
    bool init(const VciInitConfig&) override { return client_ != nullptr; }
    bool start() override { return connected(); }
    bool transmit(const VciCanFrame& frame) override {
        if (!client_) return false;
        virtualcan::Frame f;
        f.id = frame.can_id & 0x1FFFFFFFu;
        f.extended = frame.extended_flag != 0 || f.id > 0x7FF;
        f.remote = frame.remote_flag != 0;
        f.length = frame.data_length > 8 ? 8 : frame.data_length;
        for (int i = 0; i < f.length; ++i) f.data[i] = frame.data_bytes[i];
        return client_->send(f);
    }
    bool connected() const override { return client_ && client_->connected(); }
    bool close() override {
        client_.reset();
        return true;
    }

private:
    std::string interface_;
    FrameSink& sink_;
    std::unique_ptr<virtualcan::Client> client_;
};

}  // namespace

std::unique_ptr<Backend> make_virtualcan_backend(const std::string& interface, FrameSink& sink) {
    return std::make_unique<VirtualCanBackend>(interface, sink);
}

}  // namespace vci
