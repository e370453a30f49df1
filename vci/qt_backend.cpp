// A QtSerialBus device run in a thread that the library owns. The caller's
// thread never runs an event loop: frames are handed over through queued
// calls, and received frames land in the receive queue from the device thread.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <atomic>

#include "vci/backend.h"
#include "vci/bit_timing.h"

namespace vci {
namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr int kDefaultBitRate = 1000000;

// QtSerialBus's plugins say on standard error what the user cannot act on:
// the SocketCAN plugin that libsocketcan is missing (the bus takes its bit
// rate from the system anyway; a device that fails still says why through
// its error, which we print), and, while the buses are listed, each plugin
// whose vendor library is not installed. QT_LOGGING_RULES still overrides.
void quiet_plugins(bool listing) {
    QLoggingCategory::setFilterRules(
        listing ? QStringLiteral("qt.canbus*=false")
                : QStringLiteral("qt.canbus.plugins.socketcan.info=false\n"
                                 "qt.canbus.plugins.socketcan.warning=false"));
}

// Bit rate of an SJA1000 timing register pair, 0 when unknown.
int bit_rate_of(uint8_t timing0, uint8_t timing1) {
    return static_cast<int>(bit_rate_of_timing(timing0, timing1));
}

// Lives in the device thread.
class DeviceWorker : public QObject {
public:
    DeviceWorker(QString plugin, QString interface, FrameSink& sink)
        : plugin_(std::move(plugin)), interface_(std::move(interface)), sink_(sink) {}

    bool connect_device(int bit_rate, QString& error) {
        QString create_error;
        device_ = QCanBus::instance()->createDevice(plugin_, interface_, &create_error);
        if (!device_) {
            error = create_error.isEmpty() ? QStringLiteral("no such device") : create_error;
            return false;
        }
        device_->setParent(this);
        // SocketCAN and the virtual bus take their bit rate from the system.
        if (bit_rate > 0 && plugin_ != "socketcan" && plugin_ != "virtualcan")
            device_->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bit_rate));
        QObject::connect(device_, &QCanBusDevice::framesReceived, this, [this] { drain(); });
        QObject::connect(device_, &QCanBusDevice::stateChanged, this,
                         [this](QCanBusDevice::CanBusDeviceState s) {
                             up_ = (s == QCanBusDevice::ConnectedState);
                         });
        if (!device_->connectDevice()) {
            error = device_->errorString();
            return false;
        }
        // This is the library's own thread, so waiting here blocks nobody else.
        if (device_->state() != QCanBusDevice::ConnectedState) {
            QEventLoop loop;
            QTimer::singleShot(kConnectTimeoutMs, &loop, &QEventLoop::quit);
            QObject::connect(
                device_, &QCanBusDevice::stateChanged, &loop,
                [&](QCanBusDevice::CanBusDeviceState s) {
                    if (s == QCanBusDevice::ConnectedState || s == QCanBusDevice::UnconnectedState)
                        loop.quit();
                });
            loop.exec();
        }
        if (device_->state() != QCanBusDevice::ConnectedState) {
            error = device_->errorString().isEmpty() ? QStringLiteral("device did not connect")
                                                     : device_->errorString();
            return false;
        }
        up_ = true;
        return true;
    }

    void set_bit_rate(int bit_rate) {
        if (device_ && plugin_ != "socketcan" && plugin_ != "virtualcan")
            device_->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant(bit_rate));
    }

    void write(const VciCanFrame& f) {
        if (!device_) return;
        const int n = f.data_length > 8 ? 8 : f.data_length;
        QCanBusFrame frame(f.can_id, QByteArray(reinterpret_cast<const char*>(f.data_bytes), n));
        frame.setExtendedFrameFormat(f.extended_flag != 0);
        if (f.remote_flag) frame.setFrameType(QCanBusFrame::RemoteRequestFrame);
        device_->writeFrame(frame);
    }

    void disconnect_device() {
        if (device_) {
            // A device that never connected has nothing to end (and Qt would say so on stderr).
            if (device_->state() != QCanBusDevice::UnconnectedState) device_->disconnectDevice();
            delete device_;
            device_ = nullptr;
        }
        up_ = false;
    }

    std::atomic<bool> up_{false};

private:
    void drain() {
        while (device_ && device_->framesAvailable()) {
            const QCanBusFrame f = device_->readFrame();
            if (!f.isValid() || f.frameType() == QCanBusFrame::ErrorFrame) continue;
            const QByteArray p = f.payload();
            const QCanBusFrame::TimeStamp t = f.timeStamp();
            const uint64_t stamp_us = static_cast<uint64_t>(t.seconds()) * 1000000u +
                                      static_cast<uint64_t>(t.microSeconds());
            sink_.push(f.frameId(), reinterpret_cast<const uint8_t*>(p.constData()),
                       static_cast<size_t>(p.size()),
                       f.frameType() == QCanBusFrame::RemoteRequestFrame, stamp_us);
        }
    }

    QString plugin_, interface_;
    FrameSink& sink_;
    QCanBusDevice* device_ = nullptr;
};

class QtBackend : public Backend {
public:
    QtBackend(const std::string& plugin, const std::string& interface, FrameSink& sink)
        : plugin_(plugin), interface_(interface), sink_(sink) {}
    ~QtBackend() override { close(); }

    bool open(std::string& error) override {
        quiet_plugins(false);
        if (!QCanBus::instance()->plugins().contains(QString::fromStdString(plugin_))) {
            error = "no QtSerialBus plugin named '" + plugin_ + "'";
            return false;
        }
        thread_ = new QThread;
        worker_ = new DeviceWorker(QString::fromStdString(plugin_),
                                   QString::fromStdString(interface_), sink_);
        worker_->moveToThread(thread_);
        QObject::connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_->start();
        // Connect now so that a missing device is reported by OpenDevice; the
        // program always runs the bus at 1000 kbit/s.
        bool ok = false;
        QString why;
        DeviceWorker* w = worker_;
        QMetaObject::invokeMethod(
            w, [&] { ok = w->connect_device(kDefaultBitRate, why); }, Qt::BlockingQueuedConnection);
        if (!ok) {
            error = plugin_ + ":" + interface_ + ": " + why.toStdString();
            close();
        }
        return ok;
    }
    bool init(const VciInitConfig& config) override {
        const int rate = bit_rate_of(config.timing0, config.timing1);
        if (!worker_ || rate == 0) return false;
        if (rate != kDefaultBitRate) {
            DeviceWorker* w = worker_;
            QMetaObject::invokeMethod(
                w, [w, rate] { w->set_bit_rate(rate); }, Qt::BlockingQueuedConnection);
        }
        return true;
    }
    bool start() override { return connected(); }
    bool transmit(const VciCanFrame& frame) override {
        if (!worker_ || !worker_->up_) return false;
        DeviceWorker* w = worker_;
        QMetaObject::invokeMethod(
            w, [w, frame] { w->write(frame); }, Qt::QueuedConnection);
        return true;
    }
    bool connected() const override { return worker_ && worker_->up_; }
    bool close() override {
        if (!thread_) return true;
        DeviceWorker* w = worker_;
        QMetaObject::invokeMethod(
            w, [w] { w->disconnect_device(); }, Qt::BlockingQueuedConnection);
        worker_ = nullptr;
        thread_->quit();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
        return true;
    }

private:
    std::string plugin_, interface_;
    FrameSink& sink_;
    QThread* thread_ = nullptr;
    DeviceWorker* worker_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend(const std::string& plugin, const std::string& interface,
                                         FrameSink& sink) {
    return std::make_unique<QtBackend>(plugin, interface, sink);
}

}  // namespace vci

// The entry points the adapter library looks up when a QtSerialBus bus is asked for.
extern "C" vci::Backend* tarvolo_make_backend(const std::string& setting, vci::FrameSink& sink,
                                              std::string&) {
    const size_t colon = setting.find(':');
    return vci::make_qt_backend(setting.substr(0, colon), setting.substr(colon + 1), sink)
        .release();
}

extern "C" void tarvolo_list_buses(std::string& names_by_line) {
    vci::quiet_plugins(true);
    QCanBus* bus = QCanBus::instance();
    for (const QString& plugin : bus->plugins()) {
        QString error;
        for (const QCanBusDeviceInfo& info : bus->availableDevices(plugin, &error))
            names_by_line += (plugin + ':' + info.name() + '\n').toStdString();
    }
    vci::quiet_plugins(false);
}
