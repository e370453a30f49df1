// The buses this machine offers through QtSerialBus, for the help shown when
// the adapter cannot be opened. Asking loads the QtSerialBus backend library
// and every QtSerialBus plugin, so only a failed start asks.
#ifndef TARVOLO_VCI_BUS_LIST_H
#define TARVOLO_VCI_BUS_LIST_H

#include <string>
#include <vector>

namespace vci {

// PLUGIN:INTERFACE for every interface a plugin finds; empty when none, or
// when the library cannot be loaded.
std::vector<std::string> qt_bus_names();

}  // namespace vci

#endif
