// A bus that the adapter library can open: the simulated bus, the virtual CAN
// bus or a QtSerialBus device.
#ifndef TARVOLO_VCI_BACKEND_H
#define TARVOLO_VCI_BACKEND_H

#include <memory>
#include <string>

#include "vci/ECanVci.h"
#include "vci/receive_queue.h"

namespace vci {

class Backend {
public:
    virtual ~Backend() = default;
    // Opens the device; on failure fills `error` with one line for the user.
    virtual bool open(std::string& error) = 0;
    virtual bool init(const VciInitConfig& config) = 0;
    virtual bool start() = 0;
    virtual bool transmit(const VciCanFrame& frame) = 0;
    // False while the device is gone (receive then fails).
    virtual bool connected() const = 0;
    virtual bool close() = 0;
};

// Chooses the backend from the value of TARVOLO_BUS (empty: socketcan:can0).
// Returns null with `error` set when the value names no known backend.
std::unique_ptr<Backend> make_backend(const std::string& bus_setting, ReceiveQueue& queue,
                                      std::string& error);

// `has_list`: the setting was 'sim:LIST' (an empty LIST is an error), not 'sim'.
std::unique_ptr<Backend> make_sim_backend(bool has_list, const std::string& node_list,
                                          ReceiveQueue& queue, std::string& error);
std::unique_ptr<Backend> make_qt_backend(const std::string& plugin, const std::string& interface,
                                         ReceiveQueue& queue);
// The virtual CAN bus ("can0" or "tcp://HOST:PORT/canN") through our own client.
std::unique_ptr<Backend> make_virtualcan_backend(const std::string& interface, ReceiveQueue& queue);

}  // namespace vci

#endif
