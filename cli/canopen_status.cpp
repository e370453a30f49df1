// tarvolo-cli scan --canopen and status: the CANopen network at once. The scan
// puts the upload of 1000h to every ID of the range on the bus back to back
// and collects the answers within one SDO timeout; status adds each node's
// name, identity, software version, NMT state (when a heartbeat or boot-up
// came during the scan) and CiA 402 state, as a table or as JSON.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "canopen/canopen_decode.h"
#include "canopen/cia402_state.h"
#include "canopen/network_scan_runner.h"
#include "canopen/network_status.h"
#include "cli/cli.h"
#include "link/hex_text.h"

namespace cli {
namespace {

bool read_range(const Args& args, long& low, long& high, std::string& error) {
    if (args.empty()) return true;
    if (args.size() != 2) {
        error = "takes no range or MIN MAX";
        return false;
    }
    if (!parse_int(args[0], 1, 127, low) || !parse_int(args[1], 1, 127, high)) {
        error = "MIN and MAX are node IDs from 1 to 127";
        return false;
    }
    if (low > high) {
        error = "MIN is above MAX";
        return false;
    }
    return true;
}

QString hex32(uint32_t v) {
    return QString::fromStdString(hex_h(v, 8));
}

// "-" means neither a heartbeat nor a boot-up arrived during the scan; "?" means a state code the
// decoder has no name for.
const char* nmt_state_name(const canopen::ScannedNode& n) {
    if (!n.has_nmt_state) return "-";
    const char* name = canopen_decode::nmt_state_name(n.nmt_state);
    return name ? name : "?";
}

QString text_or_dash(const std::optional<QString>& v) {
    return v ? *v : QString("-");
}

QString number_or_dash(const std::optional<uint32_t>& v) {
    return v ? hex32(*v) : QString("-");
}

// Without a statusword reply the CiA 402 column shows "-".
QString power_state_text(const canopen::NodeStatus& s) {
    if (!s.statusword) return "-";
    return canopen::power_state_name(canopen::power_state(*s.statusword));
}

// A mode value the name table does not know is printed as its number rather than dropped.
QString mode_text(const canopen::NodeStatus& s) {
    if (!s.mode) return "-";
    const char* name = canopen::mode_name(*s.mode);
    return name ? QString(name) : QString::number(*s.mode);
}

// Fields that were never read become JSON null through the default QJsonValue, so every object has
// the same keys.
QJsonObject to_json(const canopen::NodeStatus& s) {
    QJsonObject o;
    o["node"] = s.scan.id;
    o["duplicate"] = s.duplicate();
    o["nmt_state"] = nmt_state_name(s.scan);
    auto put = [&o](const char* key, const QJsonValue& v) { o[key] = v; };
    put("device_type",
        s.scan.has_device_type ? QJsonValue(hex32(s.scan.device_type)) : QJsonValue());
    put("device_name", s.device_name ? QJsonValue(*s.device_name) : QJsonValue());
    put("vendor_id", s.vendor_id ? QJsonValue(hex32(*s.vendor_id)) : QJsonValue());
    put("product_code", s.product_code ? QJsonValue(hex32(*s.product_code)) : QJsonValue());
    put("revision", s.revision ? QJsonValue(hex32(*s.revision)) : QJsonValue());
    // Converted to double so the serial is emitted as a plain JSON number rather than going
    // through hex32.
    put("serial_number", s.serial_number ? QJsonValue(double(*s.serial_number)) : QJsonValue());
    put("software_version", s.software_version ? QJsonValue(*s.software_version) : QJsonValue());
    put("statusword", s.statusword ? QJsonValue(int(*s.statusword)) : QJsonValue());
    put("cia402_state", s.statusword ? QJsonValue(power_state_text(s)) : QJsonValue());
    put("mode", s.mode ? QJsonValue(mode_text(s)) : QJsonValue());
    return o;
}

// The header and the rows share one format string, so a column width changed in one must be
// changed in the other; the last column stays empty unless two nodes answered with the same ID.
void print_table(const std::vector<canopen::NodeStatus>& nodes) {
    std::printf("%-4s %-30s %-9s %-9s %-9s %-10s %-10s %-15s %-22s %-4s %s\n", "node",
                "device name", "vendor", "product", "revision", "serial", "software", "NMT",
                "CiA 402", "mode", "");
    for (const canopen::NodeStatus& s : nodes) {
        std::printf(
            "%-4d %-30s %-9s %-9s %-9s %-10s %-10s %-15s %-22s %-4s %s\n", s.scan.id,
            qPrintable(text_or_dash(s.device_name)), qPrintable(number_or_dash(s.vendor_id)),
            qPrintable(number_or_dash(s.product_code)), qPrintable(number_or_dash(s.revision)),
            s.serial_number ? std::to_string(*s.serial_number).c_str() : "-",
            qPrintable(text_or_dash(s.software_version)), nmt_state_name(s.scan),
            qPrintable(power_state_text(s)), qPrintable(mode_text(s)),
            s.duplicate() ? "DUPLICATE ID" : "");
    }
}

}  // namespace

int run_canopen_scan(const Args& args) {
    long low = 1, high = 127;
    std::string error;
    if (!read_range(args, low, high, error)) return bad_arguments("scan --canopen " + error);
    if (!open_bus()) return kFailed;
    // The bus is closed before anything is printed, so output never overlaps with bus traffic.
    const canopen::NetworkScanResult r = canopen::run_network_scan(int(low), int(high));
    close_bus();
    // A refused request fails the command even if some nodes were already collected.
    if (r.link_failed) return failed("the adapter refused a request of the scan");
    for (const canopen::ScannedNode& n : r.nodes) {
        // A node with a 1000h reply shows the device type, one that answered with an SDO abort
        // shows the abort code, and one seen only through other traffic shows "seen".
        std::printf("%d %s%s\n", n.id,
                    n.has_device_type ? qPrintable(hex32(n.device_type))
                    : n.answered_sdo  ? qPrintable("abort " + hex32(n.abort_code))
                                      : "seen",
                    n.duplicate ? " duplicate" : "");
    }
    std::fflush(stdout);
    // An empty range still prints nothing and exits 1 rather than 0.
    if (r.nodes.empty())
        return failed("no CANopen node answered in " + std::to_string(low) + ".." +
                      std::to_string(high));
    return kOk;
}

int run_network_status(const Args& args) {
    Args rest = args;
    bool json = false;
    // "--json" is accepted anywhere among the words and removed, so "3 --json 9" reads as the
    // range 3..9.
    for (auto it = rest.begin(); it != rest.end();) {
        if (*it == "--json") {
            json = true;
            it = rest.erase(it);
        } else {
            ++it;
        }
    }
    long low = 1, high = 127;
    std::string error;
    if (!read_range(rest, low, high, error)) return bad_arguments("status " + error);
    if (!open_bus()) return kFailed;
    const std::vector<canopen::NodeStatus> nodes =
        canopen::read_network_status(int(low), int(high));
    close_bus();
    if (json) {
        QJsonArray array;
        for (const canopen::NodeStatus& s : nodes) array.append(to_json(s));
        std::printf("%s", QJsonDocument(array).toJson(QJsonDocument::Indented).constData());
    } else {
        print_table(nodes);
    }
    std::fflush(stdout);
    // The empty table or "[]" is printed first; the exit code then reports that no node answered.
    if (nodes.empty())
        return failed("no CANopen node answered in " + std::to_string(low) + ".." +
                      std::to_string(high));
    return kOk;
}

}  // namespace cli
