/*
 * Connects the standalone simulator to an outside CAN bus. create() returns a port over the
 * virtualcan client for the plugin name "virtualcan", and over a Qt CAN bus device for any other
 * plugin. open() stores the handlers that receive frames and connection state, write() sends a
 * sim::Frame, and close() ends the connection. Both ports convert between sim::Frame and their own
 * frame type, keeping at most 8 data bytes.
 */
#include "sim/bus_port.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QMetaObject>

#include "virtualcan/client.h"

namespace {

// Runs `call` in the main thread.
void in_main_thread(std::function<void()> call) {
    // Queued on the application object, the call runs later from the event loop of the thread that
    // owns that object, whatever thread posted it. A QCoreApplication must therefore exist.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

class VirtualCanPort : public BusPort {
public:
    explicit VirtualCanPort(QString interface) : interface_(std::move(interface)) {}

    bool open(FrameHandler on_frame, StateHandler on_state, QString& error) override {
        virtualcan::Endpoint endpoint;
        std::string why;
        // A malformed interface string fails here with the parser's message, and no client is
        // made.
        if (!virtualcan::parse_interface(interface_.toStdString(), endpoint, why)) {
            error = QString::fromStdString(why);
            return false;
        }
        client_ = std::make_unique<virtualcan::Client>(
            endpoint,
            [on_frame](const virtualcan::Frame& f) {
                if (f.fd || f.length > 8) return;  // the drives speak classic CAN
                sim::Frame frame;
                frame.id = f.id;
                frame.remote = f.remote;
                frame.extended = f.extended;
                frame.length = f.length;
                for (int i = 0; i < f.length; ++i) frame.data[i] = f.data[i];
                // The handler runs in the main thread with its own copy of the frame.
                in_main_thread([on_frame, frame] { on_frame(frame); });
            },
            [on_state](bool up) { in_main_thread([on_state, up] { on_state(up); }); });
        if (!client_->open(why)) {
            error = QString::fromStdString(why);
            return false;
        }
        // The first "up" is reported by this queued call, once the client has opened.
        in_main_thread([on_state] { on_state(true); });
        return true;
    }
    void write(const sim::Frame& frame) override {
        virtualcan::Frame f;
        f.id = frame.id;
        f.extended = frame.extended;
        f.remote = frame.remote;
        // Lengths above 8 are cut to 8 bytes.
        f.length = frame.length > 8 ? 8 : frame.length;
        for (int i = 0; i < f.length; ++i) f.data[i] = frame.data[i];
        client_->send(f);
    }
    // Destroying the client ends the connection.
    void close() override { client_.reset(); }

private:
    QString interface_;
    std::unique_ptr<virtualcan::Client> client_;
};

class QtDevicePort : public BusPort {
public:
    QtDevicePort(QString plugin, QString interface)
        : plugin_(std::move(plugin)), interface_(std::move(interface)) {}

    bool open(FrameHandler on_frame, StateHandler on_state, QString& error) override {
        // For an unknown plugin or interface, createDevice returns null and fills `error`, so
        // device_ holds null.
        device_.reset(QCanBus::instance()->createDevice(plugin_, interface_, &error));
        if (!device_) return false;
        QCanBusDevice* d = device_.get();
        QObject::connect(d, &QCanBusDevice::framesReceived, [d, on_frame] {
            // Each signal drains every waiting frame; error frames and other frame types are
            // dropped.
            while (d->framesAvailable()) {
                const QCanBusFrame frame = d->readFrame();
                if (frame.frameType() == QCanBusFrame::DataFrame ||
                    frame.frameType() == QCanBusFrame::RemoteRequestFrame)
                    on_frame(from_qt(frame));
            }
        });
        QObject::connect(d, &QCanBusDevice::errorOccurred, [d](QCanBusDevice::CanBusError) {
            // Device errors are only printed; the connection state reaches on_state through
            // stateChanged.
            std::fprintf(stderr, "tarvolo-sim: %s\n", qPrintable(d->errorString()));
        });
        QObject::connect(d, &QCanBusDevice::stateChanged,
                         [on_state](QCanBusDevice::CanBusDeviceState state) {
                             // Intermediate states such as connecting and closing are not
                             // reported.
                             if (state == QCanBusDevice::ConnectedState) on_state(true);
                             if (state == QCanBusDevice::UnconnectedState) on_state(false);
                         });
        if (!d->connectDevice()) {
            error = d->errorString();
            return false;
        }
        return true;
    }
    void write(const sim::Frame& f) override {
        QCanBusFrame frame(f.id,
                           QByteArray(reinterpret_cast<const char*>(f.data.data()), f.length));
        // A remote frame is marked by its type, and the extended flag is copied from the sim
        // frame.
        if (f.remote) frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
        frame.setExtendedFrameFormat(f.extended);
        device_->writeFrame(frame);
    }
    void close() override {
        if (!device_) return;
        // Every connection from the device is cut first, so the state change that disconnectDevice
        // causes does not reach on_state. device_ itself is kept.
        QObject::disconnect(device_.get(), nullptr, nullptr, nullptr);
        device_->disconnectDevice();
    }

private:
    static sim::Frame from_qt(const QCanBusFrame& frame) {
        sim::Frame f;
        f.id = frame.frameId();
        f.remote = frame.frameType() == QCanBusFrame::RemoteRequestFrame;
        f.extended = frame.hasExtendedFrameFormat();
        const QByteArray payload = frame.payload();
        // Payloads longer than 8 bytes are cut to 8.
        f.length = static_cast<uint8_t>(std::min(payload.size(), 8));
        for (int i = 0; i < f.length; ++i) f.data[i] = static_cast<uint8_t>(payload[i]);
        return f;
    }

    QString plugin_, interface_;
    std::unique_ptr<QCanBusDevice> device_;
};

}  // namespace

std::unique_ptr<BusPort> BusPort::create(const QString& plugin, const QString& interface) {
    // The plugin name is compared exactly. Every other name goes to Qt's plugins, and an unknown
    // one fails in open().
    if (plugin == "virtualcan") return std::make_unique<VirtualCanPort>(interface);
    return std::make_unique<QtDevicePort>(plugin, interface);
}
