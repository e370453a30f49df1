// The entry point of tarvolo-cli: global options, then the subcommand table.
#include <QCoreApplication>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "od/eds.h"
#include "tarvolo_version.h"
#include "translations/locale_language.h"

namespace cli {
namespace {

// main compares the first word against these names in order, so each name must be unique; usage
// and summary feed print_usage only, and the continuation lines of a summary carry their own
// six-space indent.
const Subcommand kSubcommands[] = {
    {"dump", "[--filter ID:MASK]... [--log FILE] [--count N] [--seconds S]",
     "print (or write to FILE) every frame on the bus as a candump log, until Ctrl+C", run_dump},
    {"send", "ID#DATA... [--wait MS]",
     "send frames (candump or cansend notation: 641#0002, 641#00.02, 701#R1) and\n"
     "      print the replies",
     run_send},
    {"scan", "[MIN MAX] [--json] | --canopen [MIN MAX]",
     "probe node IDs MIN..MAX (default 1..64) as the node window does; --json: [1,3,17];\n"
     "      --canopen: read 1000h of every ID MIN..MAX (default 1..127) at once, one line per\n"
     "      node found",
     run_scan},
    {"sdo",
     "read NODE INDEX SUB [INDEX SUB]... [--type T] [--eds FILE] [--json]\n"
     "      | read NODE --eds FILE --all | write NODE INDEX SUB VALUE [--type T]",
     "read objects of node NODE by SDO, one value per line in the order asked (--all: every\n"
     "      readable entry of the EDS, each line \"INDEX SUB VALUE\"; the EDS gives the types),\n"
     "      or write one (INDEX, SUB hexadecimal; T: one of the types below; without T or an\n"
     "      EDS a read shows 1, 2 or 4 bytes as a number and printable text as a string, a\n"
     "      write takes the object's size); --json: a read of one object as a JSON object",
     run_sdo},
    {"status", "NODE [--json] | [MIN MAX] [--json]",
     "a CiA 402 drive's state by SDO: statusword 6041h and its state, mode 6061h, error\n"
     "      register 1001h; --json: one JSON object (node, statusword, state, mode,\n"
     "      error_register). Without NODE (or with MIN MAX, default 1..127): the CANopen\n"
     "      network as a table (or JSON): per node its name, identity, software version,\n"
     "      NMT state and CiA 402 state",
     run_status},
    {"nmt", "start|stop|preop|reset NODE [--wait MS]",
     "send an NMT command to NODE (0: every node) and print the bus during MS (100)", run_nmt},
};

// The --type names, wrapped to the terminal's 80 columns.
void print_types(std::FILE* to) {
    // Lines are kept under 80 columns: once adding " name," would pass 79 characters, the current
    // line is printed and a two-space indented one begins.
    std::string line = "\ntypes (--type, or the code: 0x0007):";
    for (const QString& name : od::type_names()) {
        const std::string word = " " + name.toStdString();
        if (line.size() + word.size() + 1 > 79) {
            std::fprintf(to, "%s\n", line.c_str());
            line = "  ";
        }
        line += word + ",";
    }
    // Swaps the trailing comma of the last name for the final newline.
    line.back() = '\n';
    std::fputs(line.c_str(), to);
}

void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: tarvolo-cli [--bus BUS] COMMAND [ARGUMENTS]\n"
                 "       tarvolo-cli --help | --version\n\ncommands:\n");
    for (const Subcommand& c : kSubcommands)
        std::fprintf(to, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
    print_types(to);
    std::fprintf(to,
                 "\nThe bus is --bus, else TARVOLO_BUS (sim, sim:1,3,17, socketcan:can0,\n"
                 "virtualcan:can0, ...), else socketcan:can0. Exit codes: 0 done, 1 failed,\n"
                 "2 bad arguments.\n");
}

}  // namespace

// Also points at --help; failed() leaves that hint out because the arguments were fine.
int bad_arguments(const std::string& message) {
    std::fprintf(stderr, "tarvolo-cli: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'tarvolo-cli --help'.\n");
    return kBadArguments;
}

int failed(const std::string& message) {
    std::fprintf(stderr, "tarvolo-cli: %s\n", message.c_str());
    return kFailed;
}

bool terminal_in_english() {
    return terminal_language() == QLatin1String("en");
}

// Splits at the first slash: "中文/English" gives "English" for an English terminal; a text without
// a slash is always returned whole.
QString in_terminal_language(const QString& both) {
    const int slash = both.indexOf('/');
    return terminal_in_english() && slash >= 0 ? both.mid(slash + 1) : both;
}

bool parse_int(const std::string& text, long low, long high, long& out) {
    // More than 12 characters is refused before strtol, which keeps every accepted text well
    // inside the range of long.
    if (text.empty() || text.size() > 12) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end must reach the terminator, so "12x" and "" fail, while strtol still accepts a leading
    // sign or spaces.
    if (*end != '\0' || v < low || v > high) return false;
    out = v;
    return true;
}

bool open_bus() {
    open_adapter();
    if (link_state.error_code != 0) {
        // link_state.error_code 1, 2 or 3 names the step that failed; any other non-zero code
        // reads "use".
        static const char* const steps[] = {"", "open", "initialise", "start"};
        const int code = link_state.error_code;
        close_adapter();
        failed(std::string("cannot ") + (code >= 1 && code <= 3 ? steps[code] : "use") +
               " the CAN adapter on bus '" +
               (std::getenv("TARVOLO_BUS") ? std::getenv("TARVOLO_BUS") : "socketcan:can0") + "'");
        return false;
    }
    // close_bus() closes the adapter only once this is set.
    link_state.device_open = 1;
    return true;
}

void close_bus() {
    if (link_state.device_open) close_adapter();
}

// "socketcan:vcan1" gives "vcan1"; "sim:1,3,17", a missing colon, a name over 15 characters (the
// kernel interface name limit) or one with other characters gives "can0".
std::string interface_name() {
    const char* env = std::getenv("TARVOLO_BUS");
    const std::string bus = env ? env : "socketcan:can0";
    const size_t colon = bus.find(':');
    if (colon == std::string::npos) return "can0";
    const std::string name = bus.substr(colon + 1);
    if (name.empty() || name.size() > 15 || bus.compare(0, colon, "sim") == 0) return "can0";
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return "can0";
    return name;
}

}  // namespace cli

int main(int argc, char** argv) {
    // QtSerialBus finds its plugins through the application object; no event
    // loop runs in this thread (the adapter library runs its own).
    QCoreApplication app(argc, argv);
    cli::Args words(argv + 1, argv + argc);
    // Global options are taken from any position, even after the command: "status --bus sim 3"
    // sets TARVOLO_BUS to sim and passes {"3"} to run_status; --help or --version exits as soon as
    // the loop reaches it.
    for (size_t i = 0; i < words.size();) {
        if (words[i] == "--bus") {
            if (i + 1 >= words.size()) return cli::bad_arguments("--bus needs a value");
            // Overwrites any TARVOLO_BUS from the environment, so --bus wins.
            setenv("TARVOLO_BUS", words[i + 1].c_str(), 1);
            words.erase(words.begin() + i, words.begin() + i + 2);
        } else if (words[i] == "-h" || words[i] == "--help") {
            cli::print_usage(stdout);
            return cli::kOk;
        } else if (words[i] == "--version") {
            std::printf("tarvolo-cli %s\n", TARVOLO_VERSION);
            return cli::kOk;
        } else {
            ++i;
        }
    }
    if (words.empty()) {
        cli::print_usage(stderr);
        return cli::kBadArguments;
    }
    // The subcommand receives only the words after its name, with the global options already
    // removed.
    for (const cli::Subcommand& c : cli::kSubcommands)
        if (words[0] == c.name) return c.run(cli::Args(words.begin() + 1, words.end()));
    return cli::bad_arguments("unknown command '" + words[0] + "'");
}
