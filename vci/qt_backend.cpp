// A QtSerialBus device run in a thread that the library owns. The caller's
// thread never runs an event loop: frames are handed over through queued
// calls, and received frames land in the receive queue from the device thread.
#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QEventLoop>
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

// Bit rate of an SJA1000 timing register pair, 0 when unknown.
int bit_rate_of(uint8_t timing0, uint8_t timing1) {
    return static_cast<int>(bit_rate_of_timing(timing0, timing1));
}

// Lives in the device thread.
class DeviceWorker : public QObject {
public:
    DeviceWorker(QString plugin, QString interface, ReceiveQueue& queue)
        : plugin_(std::move(plugin)), interface_(std::move(interface)), queue_(queue) {}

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
            device_->disconnectDevice();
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
            queue_.push(f.frameId(), reinterpret_cast<const uint8_t*>(p.constData()),
                        static_cast<size_t>(p.size()),
                        f.frameType() == QCanBusFrame::RemoteRequestFrame, stamp_us);
        }
    }

    QString plugin_, interface_;
    ReceiveQueue& queue_;
    QCanBusDevice* device_ = nullptr;
};

class QtBackend : public Backend {
public:
    QtBackend(const std::string& plugin, const std::string& interface, ReceiveQueue& queue)
        : plugin_(plugin), interface_(interface), queue_(queue) {}
    ~QtBackend() override { close(); }

    bool open(std::string& error) override {
        if (!QCanBus::instance()->plugins().contains(QString::fromStdString(plugin_))) {
            error = "no QtSerialBus plugin named '" + plugin_ + "'";
            return false;
        }
        thread_ = new QThread;
        worker_ = new DeviceWorker(QString::fromStdString(plugin_),
                                   QString::fromStdString(interface_), queue_);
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
    ReceiveQueue& queue_;
    QThread* thread_ = nullptr;
    DeviceWorker* worker_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend(const std::string& plugin, const std::string& interface,
                                         ReceiveQueue& queue) {
    return std::make_unique<QtBackend>(plugin, interface, queue);
}

}  // namespace vci
