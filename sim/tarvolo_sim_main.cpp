// tarvolo-sim: the simulated drives on a real (or virtual) CAN bus: the
// virtual bus through our own client, any other bus through QtSerialBus.
// They answer frames as they arrive; their own clock moves them on in real
// time between frames (heartbeat, event timers, motion).
//
//   tarvolo-sim [--bus PLUGIN:INTERFACE] [--nodes 1,3,17 | 1-32 | 5,5] [--lenient-sync]
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/bus.h"
#include "sim/bus_port.h"
#include "sim/drive_clock.h"
#include "sim/node_list.h"
#include "tarvolo_version.h"

namespace {

// Printed to stderr ahead of the reason when the command line is wrong, and to stdout for --help.
// The two cases end with exit codes 2 and 0.
const char kUsage[] =
    "usage: tarvolo-sim [--bus PLUGIN:INTERFACE] [--nodes ID,ID,...] [--lenient-sync]\n"
    "       tarvolo-sim --help | --version\n"
    "  --bus           virtualcan:canN, virtualcan:tcp://HOST:PORT/canN or another\n"
    "                  QtSerialBus device (default virtualcan:can0)\n"
    "  --nodes         node IDs 1..127 and ranges of the simulated drives (default 1,3,17);\n"
    "                  an ID listed twice puts two drives on it\n"
    "  --lenient-sync  synchronous RPDOs take effect on arrival, not at the next SYNC\n"
    "  --strict        the default (synchronous RPDOs at the next SYNC)\n"
    "  --help          print this help; --version: print the version\n";

// Starts from the defaults, so parse_arguments only overwrites what the command line names. The
// node list starts as sim::Bus::default_nodes().
struct Options {
    QString plugin = "virtualcan";
    QString interface = "can0";
    std::vector<int> nodes = sim::Bus::default_nodes();
    // True makes synchronous RPDOs wait for the next SYNC. It is copied onto each drive only after
    // the drives power up in the connection callback.
    bool strict = true;
    bool help = false;
    bool version = false;
};

// False on a bad command line, with `error` saying why.
bool parse_arguments(const QStringList& args, Options& options, std::string& error) {
    // Index 0 is the program name. The flags are read in order, so the last of --strict and
    // --lenient-sync wins: "--lenient-sync --strict" leaves strict true.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--strict" || a == "--lenient-sync") {
            options.strict = a == "--strict";
            continue;
        }
        // These only set a flag and parsing goes on, so a bad argument after --help still fails
        // the whole command line.
        if (a == "--help" || a == "-h" || a == "--version") {
            (a == "--version" ? options.version : options.help) = true;
            continue;
        }
        // Past this check only --bus and --nodes remain, and both need the next argument as their
        // value.
        if (a != "--bus" && a != "--nodes") {
            error = "unknown argument '" + a.toStdString() + "'";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = a.toStdString() + " needs a value";
            return false;
        }
        // The pre-increment consumes the value, so the loop never reads it as an option.
        const QString value = args[++i];
        if (a == "--bus") {
            const int colon = value.indexOf(':');
            if (colon <= 0 || colon == value.size() - 1) {
                error = "--bus takes PLUGIN:INTERFACE, not '" + value.toStdString() + "'";
                return false;
            }
            options.plugin = value.left(colon);
            options.interface = value.mid(colon + 1);
        } else if (a == "--nodes") {
            std::string why;
            if (!sim::parse_node_list(value.toStdString(), options.nodes, why)) {
                error = "--nodes " + value.toStdString() + ": " + why;
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// SIGINT and SIGTERM end the event loop through a socket pair.
int signal_fds[2];
// Does nothing but write(), which may be called from a signal handler. The byte wakes the
// QSocketNotifier on the other end of the pair, and the event loop quits there, outside signal
// context.
void on_signal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signal_fds[0], &byte, 1);
    (void)ignored;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Options options;
    std::string argument_error;
    // A parse failure prints the usage and then the reason, and exits 2. A failed bus connection
    // exits 1 instead.
    if (!parse_arguments(app.arguments(), options, argument_error)) {
        std::fputs(kUsage, stderr);
        if (!argument_error.empty())
            std::fprintf(stderr, "tarvolo-sim: %s\n", argument_error.c_str());
        return 2;
    }
    // When both flags are given, help wins over version.
    if (options.help || options.version) {
        std::fputs(options.help ? kUsage : "tarvolo-sim " TARVOLO_VERSION "\n", stdout);
        return 0;
    }

    sim::Bus bus;
    // The empty list leaves the bus with no drives, so no boot-up frame can go out before a
    // connection exists. The drives are created in the connection callback.
    bus.reset({});  // the drives power up once the bus is connected
    // With false the bus follows real time, and the drive clock started below moves it on, instead
    // of a test advancing it by hand.
    bus.use_manual_clock(false);
    bool powered_up = false;
    const QString bus_name = options.plugin + ":" + options.interface;
    std::unique_ptr<BusPort> port = BusPort::create(options.plugin, options.interface);
    // Frames from the simulated drives go out through the port. The lambda holds port by
    // reference, so the bus is detached before the port is closed at the end.
    bus.attach([&port](const sim::Frame& f) { port->write(f); });
    QString error;
    const bool opened =
        port->open([&bus](const sim::Frame& f) { bus.transmit(f); },
                   [&](bool connected) {
                       if (connected) {
                           // powered_up makes a reconnect keep the existing drives. A second
                           // "connected" prints "ready" again but neither resets the drives nor
                           // repeats their boot-up frames.
                           if (!powered_up) {
                               // Strict mode is set after the reset because the drives exist only
                               // from the reset on.
                               bus.reset(options.nodes);  // boot-up messages go out
                               for (int id : options.nodes)
                                   if (sim::Drive* d = bus.drive(id))
                                       d->set_strict_sync(options.strict);
                           }
                           powered_up = true;
                           std::printf("tarvolo-sim: drives on %s ready\n", qPrintable(bus_name));
                           std::fflush(stdout);
                       } else if (options.plugin == "virtualcan") {
                           std::fprintf(stderr, "tarvolo-sim: bus connection lost, reconnecting\n");
                       } else {
                           std::fprintf(stderr, "tarvolo-sim: bus connection lost\n");
                           app.exit(1);
                       }
                   },
                   error);
    // Returns before the drive clock, the status timer and the signal handlers are set up.
    if (!opened) {
        std::fprintf(stderr, "tarvolo-sim: cannot connect %s: %s\n", qPrintable(bus_name),
                     qPrintable(error));
        return 1;
    }

    sim::start_drive_clock(bus, &app);
    // Once a second, each listed drive that exists prints a status line. The flush makes the lines
    // appear at once when stdout is a pipe.
    QTimer status;
    QObject::connect(&status, &QTimer::timeout, [&] {
        for (int id : options.nodes)
            if (sim::Drive* d = bus.drive(id)) std::printf("%s\n", d->status_line().c_str());
        std::fflush(stdout);
    });
    status.start(1000);

    // The pair has to exist before the handlers are installed, because on_signal writes to
    // signal_fds[0].
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_fds) != 0) return 1;
    QSocketNotifier notifier(signal_fds[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char byte;
        // Draining the byte stops the notifier from firing again for the same signal.
        const ssize_t ignored = ::read(signal_fds[1], &byte, 1);
        (void)ignored;
        app.quit();
    });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    const int result = app.exec();
    // Detaching first keeps the drives from writing to the port that is closed next.
    bus.detach();
    port->close();
    return result;
}
