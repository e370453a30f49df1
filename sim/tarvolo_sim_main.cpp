// tarvolo-sim: the simulated drives on a real (or virtual) CAN bus through
// QtSerialBus. They answer frames as they arrive, on the real-time clock.
//
//   tarvolo-sim [--bus PLUGIN:INTERFACE] [--nodes 1,3,17]
#include <sys/socket.h>
#include <unistd.h>

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/bus.h"

namespace {

const char kUsage[] =
    "usage: tarvolo-sim [--bus PLUGIN:INTERFACE] [--nodes ID,ID,...]\n"
    "  --bus    QtSerialBus device (default virtualcan:can0)\n"
    "  --nodes  node IDs 1..127 of the simulated drives (default 1,3,17)\n";

struct Options {
    QString plugin = "virtualcan";
    QString interface = "can0";
    std::vector<int> nodes = sim::Bus::default_nodes();
};

bool parse_nodes(const QString& text, std::vector<int>& nodes) {
    nodes.clear();
    for (const QString& item : text.split(',')) {
        bool ok = false;
        const int id = item.toInt(&ok);
        if (!ok || id < 1 || id > 127 || item.trimmed() != item) return false;
        nodes.push_back(id);
    }
    return !nodes.empty();
}

bool parse_arguments(const QStringList& args, Options& options) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size()) return false;
        const QString value = args[++i];
        if (a == "--bus") {
            const int colon = value.indexOf(':');
            if (colon <= 0 || colon == value.size() - 1) return false;
            options.plugin = value.left(colon);
            options.interface = value.mid(colon + 1);
        } else if (a == "--nodes") {
            if (!parse_nodes(value, options.nodes)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// SIGINT and SIGTERM end the event loop through a socket pair.
int signal_fds[2];
void on_signal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signal_fds[0], &byte, 1);
    (void)ignored;
}

QCanBusFrame to_qt(const sim::Frame& f) {
    QCanBusFrame frame(f.id, QByteArray(reinterpret_cast<const char*>(f.data.data()), f.length));
    if (f.remote) frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
    return frame;
}

sim::Frame from_qt(const QCanBusFrame& frame) {
    sim::Frame f;
    f.id = frame.frameId();
    f.remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame;
    const QByteArray payload = frame.payload();
    f.length = static_cast<uint8_t>(std::min(payload.size(), 8));
    for (int i = 0; i < f.length; ++i) f.data[i] = static_cast<uint8_t>(payload[i]);
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Options options;
    if (!parse_arguments(app.arguments(), options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    QString error;
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice(options.plugin, options.interface, &error));
    if (!device) {
        std::fprintf(stderr, "tarvolo-sim: cannot create %s:%s: %s\n", qPrintable(options.plugin),
                     qPrintable(options.interface), qPrintable(error));
        return 1;
    }
    if (!device->connectDevice()) {
        std::fprintf(stderr, "tarvolo-sim: cannot connect %s:%s: %s\n", qPrintable(options.plugin),
                     qPrintable(options.interface), qPrintable(device->errorString()));
        return 1;
    }

    sim::Bus bus;
    bus.reset(options.nodes);
    bus.use_manual_clock(false);
    bus.attach([&device](const sim::Frame& f) { device->writeFrame(to_qt(f)); });

    QObject::connect(device.get(), &QCanBusDevice::framesReceived, [&] {
        while (device->framesAvailable()) {
            const QCanBusFrame frame = device->readFrame();
            if (frame.frameType() == QCanBusFrame::DataFrame ||
                frame.frameType() == QCanBusFrame::RemoteRequestFrame)
                bus.transmit(from_qt(frame));
        }
    });
    QObject::connect(device.get(), &QCanBusDevice::errorOccurred, [&](QCanBusDevice::CanBusError) {
        std::fprintf(stderr, "tarvolo-sim: %s\n", qPrintable(device->errorString()));
    });
    QObject::connect(device.get(), &QCanBusDevice::stateChanged,
                     [&](QCanBusDevice::CanBusDeviceState state) {
                         if (state == QCanBusDevice::ConnectedState) {
                             std::printf("tarvolo-sim: drives on %s:%s ready\n",
                                         qPrintable(options.plugin), qPrintable(options.interface));
                             std::fflush(stdout);
                         } else if (state == QCanBusDevice::UnconnectedState) {
                             std::fprintf(stderr, "tarvolo-sim: bus connection lost\n");
                             app.exit(1);
                         }
                     });

    QTimer status;
    QObject::connect(&status, &QTimer::timeout, [&] {
        bus.catch_up();
        for (int id : options.nodes)
            if (sim::Drive* d = bus.drive(id)) std::printf("%s\n", d->status_line().c_str());
        std::fflush(stdout);
    });
    status.start(1000);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_fds) != 0) return 1;
    QSocketNotifier notifier(signal_fds[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char byte;
        const ssize_t ignored = ::read(signal_fds[1], &byte, 1);
        (void)ignored;
        app.quit();
    });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    const int result = app.exec();
    QObject::disconnect(device.get(), nullptr, nullptr, nullptr);
    bus.detach();
    device->disconnectDevice();
    return result;
}
