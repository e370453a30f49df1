// tarvolo-cli: the adapter library and the link layer from the command line.
// Each subcommand is one entry of the table in cli_main.cpp: a name, a usage
// line and a function that takes the words after the name.
#ifndef TARVOLO_CLI_CLI_H
#define TARVOLO_CLI_CLI_H

#include <QString>
#include <string>
#include <vector>

struct TraceFrame;

namespace cli {

enum ExitCode { kOk = 0, kFailed = 1, kBadArguments = 2 };

using Args = std::vector<std::string>;

struct Subcommand {
    const char* name;
    const char* usage;    // the arguments after the name
    const char* summary;  // one line for the help text
    int (*run)(const Args& args);
};

// Prints "tarvolo-cli: <message>" on standard error and returns kBadArguments.
int bad_arguments(const std::string& message);
// Prints "tarvolo-cli: <message>" on standard error and returns kFailed.
int failed(const std::string& message);

// Opens and starts the adapter on the bus of TARVOLO_BUS; false after
// printing why (the library writes its own line too).
bool open_bus();
void close_bus();
// The interface name the candump lines carry: the bus setting's interface
// when it is a plain name ("can0"), else "can0".
std::string interface_name();

// Whether texts for the terminal are English: TARVOLO_LANG, else the locale
// (LANG=C.UTF-8 and en_US.UTF-8 are English, zh_CN.UTF-8 and an unset locale Chinese).
bool terminal_in_english();
// A text the program keeps in both languages ("中文/English"): its English
// part in English, the whole in Chinese (as the windows show it).
QString in_terminal_language(const QString& both);

// A decimal integer in [low, high], or false.
bool parse_int(const std::string& text, long low, long high, long& out);

// Opens the bus, transmits `frames`, waits `wait_ms` and prints every frame
// the bus carried meanwhile (the sent ones and the replies) as candump lines.
int transmit_and_print(const std::vector<TraceFrame>& frames, long wait_ms);

int run_dump(const Args& args);
int run_send(const Args& args);
int run_scan(const Args& args);
int run_sdo(const Args& args);
int run_nmt(const Args& args);
// scan --canopen (run_scan hands it the words after the option), and status
// without a single node: the CANopen network.
int run_canopen_scan(const Args& args);
int run_network_status(const Args& args);
int run_status(const Args& args);

}  // namespace cli

#endif
