// A bus that the adapter library can open: the simulated bus, the virtual CAN
// bus or a QtSerialBus device.
//
// The simulated bus and the QtSerialBus devices live in libraries of their
// own (libTarvoloVciSim.so, libTarvoloVciQt.so), loaded beside the adapter
// library only when their bus is opened: a program on one bus never loads
// the simulator, nor QtSerialBus with its plugins and their libraries.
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
// Returns null with `error` set when the value names no known backend, or
// when the library of its backend cannot be loaded.
std::unique_ptr<Backend> make_backend(const std::string& bus_setting, FrameSink& sink,
                                      std::string& error);

// `has_list`: the setting was 'sim:LIST' (an empty LIST is an error), not 'sim'.
std::unique_ptr<Backend> make_sim_backend(bool has_list, const std::string& node_list,
                                          FrameSink& sink, std::string& error);
std::unique_ptr<Backend> make_qt_backend(const std::string& plugin, const std::string& interface,
                                         FrameSink& sink);
// The virtual CAN bus ("can0" or "tcp://HOST:PORT/canN") through our own client.
std::unique_ptr<Backend> make_virtualcan_backend(const std::string& interface, FrameSink& sink);

// The entry point of a backend library: the backend for the whole bus setting
// ("sim", "sim:1,3", "socketcan:can0"), or null with `error` set.
using BackendEntry = Backend* (*)(const std::string& setting, FrameSink& sink, std::string& error);
// The entry point of the QtSerialBus library that lists the buses its
// plugins find on this machine, as PLUGIN:INTERFACE.
using BusListEntry = void (*)(std::string& names_by_line);

// The function `symbol` of the backend library `library` (file name), loaded
// from the adapter library's own folder (else as the run-time linker finds
// it) and kept loaded; null with `error` set when it cannot be loaded.
void* backend_library_symbol(const char* library, const char* symbol, std::string& error);

}  // namespace vci

#endif
