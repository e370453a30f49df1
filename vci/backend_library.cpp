// Loads a backend library on first use, from the folder the adapter library
// itself was loaded from, so that the programs, the tests and an installed
// copy each take the backends built with them.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "vci/backend.h"
#include "vci/bus_list.h"

namespace vci {
namespace {

std::string own_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&backend_library_symbol), &info) || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A library once loaded stays loaded: its threads and objects may outlive any
// one device.
void* load(const std::string& library, std::string& error) {
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    if (void* handle = loaded[library]) return handle;
    const std::string beside = own_folder() + library;
    void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = library + " cannot be loaded (" + (why ? why : "not found") + ")";
        return nullptr;
    }
    loaded[library] = handle;
    return handle;
}

}  // namespace

void* backend_library_symbol(const char* library, const char* symbol, std::string& error) {
    void* handle = load(library, error);
    if (!handle) return nullptr;
    void* entry = dlsym(handle, symbol);
    if (!entry) error = std::string(library) + " has no " + symbol;
    return entry;
}

std::vector<std::string> qt_bus_names() {
    std::string error;
    const auto entry = reinterpret_cast<BusListEntry>(
        backend_library_symbol("libTarvoloVciQt.so", "tarvolo_list_buses", error));
    std::string lines;
    if (entry) entry(lines);
    std::vector<std::string> names;
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1)
        names.push_back(lines.substr(start, end - start));
    return names;
}

}  // namespace vci
