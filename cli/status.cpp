// tarvolo-cli status NODE [--json]: a CiA 402 drive's state at a glance, read
// by SDO: the statusword 6041h and its state, the mode shown in 6061h and
// the error register 1001h.
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "canopen/cia402_state.h"
#include "canopen/sdo_client.h"
#include "cli/cli.h"
#include "link/bytes.h"

namespace cli {

namespace {

// Holds the three values the reads fill in; they are set only when read_status returns true.
struct Status {
    uint16_t statusword = 0;
    int8_t mode = 0;
    uint8_t error_register = 0;
};

// The three reads; false after saying which one failed and why.
bool read_status(int node, Status& s) {
    canopen::SdoClient client(node);
    // The objects are read in this order, each at subindex 0. A reply must be exactly `size` bytes
    // long, and data[0..2] below is decoded by position.
    const struct {
        uint16_t index;
        int size;
        const char* name;
    } reads[] = {{0x6041, 2, "statusword 6041h"},
                 {0x6061, 1, "modes of operation display 6061h"},
                 {0x1001, 1, "error register 1001h"}};
    QByteArray data[3];
    for (int i = 0; i < 3; ++i) {
        const canopen::SdoResult r = client.upload(reads[i].index, 0);
        // A successful read of the wrong length also counts as a failure, so the decoding below
        // only indexes bytes that exist. For example, a 4-byte reply for 6041h is refused rather
        // than cut down to two bytes.
        if (!r.ok() || r.data.size() != reads[i].size) {
            failed(std::string("node ") + std::to_string(node) + ": cannot read the " +
                   reads[i].name +
                   (r.ok() ? ": it is not " + std::to_string(reads[i].size) + " bytes long"
                           : ": " + in_terminal_language(r.describe()).toStdString()));
            // The first failing read ends the loop, and the objects after it are not read.
            return false;
        }
        data[i] = r.data;
    }
    // The statusword comes from the two bytes in CANopen's little-endian order.
    s.statusword = load_u16_le(reinterpret_cast<const uint8_t*>(data[0].constData()), 2, 0);
    // 6061h is a signed byte, so a reply of FFh shows as mode -1.
    s.mode = static_cast<int8_t>(data[1][0]);
    s.error_register = static_cast<uint8_t>(data[2][0]);
    return true;
}

}  // namespace

// Accepts exactly NODE or NODE --json, in that order. "--json 5" is refused because args[0] must
// parse as the node.
int run_drive_status(const Args& args) {
    long node = 0;
    const bool json = args.size() == 2 && args[1] == "--json";
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !json) ||
        !parse_int(args[0], 1, 127, node))
        return bad_arguments("status takes NODE (1 to 127) and perhaps --json");
    if (!open_bus()) return kFailed;
    Status s;
    const bool read = read_status(int(node), s);
    // The bus is closed before printing, even after a failed read. read_status has already
    // reported that failure through failed(), so only the exit code is returned.
    close_bus();
    if (!read) return kFailed;
    const char* state = canopen::cia402_state_name(s.statusword);
    if (json) {
        QJsonObject o;
        o[QStringLiteral("node")] = int(node);
        o[QStringLiteral("statusword")] = s.statusword;
        o[QStringLiteral("state")] = QString::fromLatin1(state);
        o[QStringLiteral("mode")] = s.mode;
        o[QStringLiteral("error_register")] = s.error_register;
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    } else {
        // For example: "node 3: Operation enabled (statusword 0237h), mode 1, error register 00h".
        std::printf("node %ld: %s (statusword %04Xh), mode %d, error register %02Xh\n", node, state,
                    s.statusword, s.mode, s.error_register);
    }
    std::fflush(stdout);
    return kOk;
}

// status NODE: one drive; status, or status MIN MAX: the network.
int run_status(const Args& args) {
    // Counts the words that do not start with "--". One such word picks a single drive ("status 5
    // --json"); none or two go to the network ("status 1 10").
    int positional = 0;
    for (const std::string& a : args)
        if (a.rfind("--", 0) != 0) ++positional;
    return positional == 1 ? run_drive_status(args) : run_network_status(args);
}

}  // namespace cli
