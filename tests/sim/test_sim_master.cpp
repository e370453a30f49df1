// A scripted CANopen master in this process drives tarvolo-sim in another one
// over virtualcan, as a user's own master would: boot-up, heartbeat, PDO
// configuration, a string object, the CiA 402 state machine by PDO, a
// profile position move and homing.
#include <QCanBus>
#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>

namespace {

// A port of its own, so that the test does not share the default virtualcan bus.
const QString kInterface = QStringLiteral("tcp://127.0.0.1:35511/can0");

class Master {
public:
    explicit Master(QCanBusDevice* device) : device_(device) {}

    void send(uint32_t id, const QByteArray& hex) {
        device_->writeFrame(QCanBusFrame(id, QByteArray::fromHex(hex)));
    }
    // The first frame (from now on) that `match` accepts, within `ms`.
    std::optional<QCanBusFrame> wait_for(const std::function<bool(const QCanBusFrame&)>& match,
                                         int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            while (device_->framesAvailable()) {
                const QCanBusFrame f = device_->readFrame();
                if (match(f)) return f;
            }
            QTest::qWait(1);
        }
        return std::nullopt;
    }
    void drain() {
        while (device_->framesAvailable()) device_->readFrame();
    }
    // Expedited or segmented SDO upload from node 1; the bytes, or empty on failure.
    QByteArray upload(uint16_t index, uint8_t sub) {
        drain();
        send(0x601, sdo(0x40, index, sub, 0));
        auto init = wait_for(is_sdo_reply);
        if (!init) return {};
        const QByteArray p = init->payload();
        const uint8_t cmd = uint8_t(p[0]);
        if ((cmd & 0xE2) == 0x42) return p.mid(4, (cmd & 1) ? 4 - ((cmd >> 2) & 3) : 4);
        if (cmd != 0x41) return {};
        QByteArray bytes;
        for (uint8_t toggle = 0;; toggle ^= 0x10) {
            send(0x601, QByteArray::number(0x60 | toggle, 16) + "00000000000000");
            auto seg = wait_for(is_sdo_reply);
            if (!seg || (uint8_t(seg->payload()[0]) & 0xF0) != toggle) return {};
            const uint8_t c = uint8_t(seg->payload()[0]);
            bytes += seg->payload().mid(1, 7 - ((c >> 1) & 7));
            if (c & 1) return bytes;
        }
    }
    bool download(uint16_t index, uint8_t sub, int size, uint32_t value) {
        drain();
        const uint8_t cmd = size == 1 ? 0x2F : size == 2 ? 0x2B : 0x23;
        send(0x601, sdo(cmd, index, sub, value));
        auto reply = wait_for(is_sdo_reply);
        return reply && uint8_t(reply->payload()[0]) == 0x60;
    }
    uint32_t read_u32(uint16_t index, uint8_t sub) {
        const QByteArray b = upload(index, sub);
        uint32_t v = 0;
        for (int i = 0; i < b.size() && i < 4; ++i) v |= uint32_t(uint8_t(b[i])) << (8 * i);
        return v;
    }
    // The next statusword TPDO (181h) with (statusword & mask) == bits, within `ms`.
    bool statusword(uint16_t mask, uint16_t bits, int ms = 5000) {
        return wait_for(
                   [=](const QCanBusFrame& f) {
                       if (f.frameId() != 0x181 || f.payload().size() < 2) return false;
                       const uint16_t sw = uint8_t(f.payload()[0]) | (uint8_t(f.payload()[1]) << 8);
                       return (sw & mask) == bits;
                   },
                   ms)
            .has_value();
    }
    bool boot_up() {
        return wait_for([](const QCanBusFrame& f) {
                   return f.frameId() == 0x701 && f.payload() == QByteArray(1, 0);
               })
            .has_value();
    }

    static QByteArray sdo(uint8_t cmd, uint16_t index, uint8_t sub, uint32_t value) {
        QByteArray b(8, 0);
        b[0] = char(cmd);
        b[1] = char(index);
        b[2] = char(index >> 8);
        b[3] = char(sub);
        for (int i = 0; i < 4; ++i) b[4 + i] = char(value >> (8 * i));
        return b.toHex();
    }
    static bool is_sdo_reply(const QCanBusFrame& f) { return f.frameId() == 0x581; }

private:
    QCanBusDevice* device_;
};

}  // namespace

class TestSimMaster : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QCanBusDevice> device_;
    std::unique_ptr<QProcess> sim_;

    // The master's device on the test's own bus, then tarvolo-sim with node 1 and `options`.
    bool start(const QStringList& options) {
        QString error;
        device_.reset(QCanBus::instance()->createDevice("virtualcan", kInterface, &error));
        if (!device_ || !device_->connectDevice()) return false;
        QElapsedTimer clock;
        clock.start();
        while (device_->state() != QCanBusDevice::ConnectedState && clock.elapsed() < 10000)
            QTest::qWait(5);
        if (device_->state() != QCanBusDevice::ConnectedState) return false;
        sim_ = std::make_unique<QProcess>();
        sim_->start(QCoreApplication::applicationDirPath() + "/tarvolo-sim",
                    QStringList{"--bus", "virtualcan:" + kInterface, "--nodes", "1"} + options);
        return sim_->waitForStarted(10000);
    }

private slots:
    void init() {
        if (!QCanBus::instance()->plugins().contains("virtualcan"))
            QSKIP("the QtSerialBus plugin virtualcan is not installed");
    }
    void cleanup() {
        if (sim_) {
            sim_->terminate();
            sim_->waitForFinished(10000);
        }
        sim_.reset();
        if (device_) device_->disconnectDevice();
        device_.reset();
    }

    void master_start_up_move_and_homing() {
        QVERIFY(start({}));
        Master m(device_.get());

        // 1. Boot-up when the drive powers up.
        QVERIFY(m.boot_up());
        // 2. Heartbeat every 50 ms, pre-operational.
        QVERIFY(m.download(0x1017, 0, 2, 50));
        QVERIFY(m.wait_for([](const QCanBusFrame& f) {
            return f.frameId() == 0x701 && f.payload() == QByteArray(1, 0x7F);
        }));
        // 3. PDO configuration and a string object.
        QCOMPARE(m.read_u32(0x1800, 1), 0x181u);
        QCOMPARE(m.read_u32(0x1800, 2), 255u);
        QCOMPARE(m.read_u32(0x1A00, 0), 1u);
        QCOMPARE(m.read_u32(0x1A00, 1), 0x60410010u);
        QCOMPARE(m.read_u32(0x1400, 1), 0x201u);
        QCOMPARE(m.upload(0x1008, 0), QByteArray("Tarvolo simulated servo drive"));
        // 4. Profile position, operational; the statusword TPDO reports each change.
        QVERIFY(m.download(0x6060, 0, 1, 1));
        QVERIFY(m.download(0x6081, 0, 4, 20000));
        QCOMPARE(m.read_u32(0x6041, 0) & 0x6F, 0x40u);
        m.drain();
        m.send(0x000, "0101");
        QVERIFY(m.statusword(0x6F, 0x40));  // the event-driven TPDO goes out on start
        // 5. The state machine by RPDO 1 (controlword).
        m.send(0x201, "0600");
        QVERIFY(m.statusword(0x6F, 0x21));
        m.send(0x201, "0700");
        QVERIFY(m.statusword(0x6F, 0x23));
        m.send(0x201, "0F00");
        QVERIFY(m.statusword(0x6F, 0x27));
        // 6. A move to 5000 cnt: set-point acknowledged, then target reached.
        QVERIFY(m.download(0x607A, 0, 4, 5000));
        m.send(0x201, "1F00");
        QVERIFY(m.statusword(0x1400, 0x1000));
        m.send(0x201, "0F00");
        QVERIFY(m.statusword(0x1400, 0x0400));
        QCOMPARE(m.read_u32(0x6064, 0), 5000u);
        // 7. Homing on the present position with home offset 0.
        QVERIFY(m.download(0x6060, 0, 1, 6));
        QVERIFY(m.download(0x6098, 0, 1, 35));
        m.send(0x201, "1F00");
        QVERIFY(m.statusword(0x3400, 0x1400));
        QCOMPARE(m.read_u32(0x6064, 0), 0u);
    }

    // A synchronous RPDO waits for the SYNC (by default, or with --strict):
    // a master that forgets SYNC sees its controlword ignored. --lenient-sync
    // applies it on arrival.
    void strict_drive_applies_synchronous_rpdo_at_sync_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("before_sync");
        QTest::newRow("--strict") << QStringList{"--strict"} << false;
        QTest::newRow("default") << QStringList{} << false;
        QTest::newRow("--lenient-sync") << QStringList{"--lenient-sync"} << true;
    }
    void strict_drive_applies_synchronous_rpdo_at_sync() {
        QFETCH(QStringList, options);
        QFETCH(bool, before_sync);
        QVERIFY(start(options));
        Master m(device_.get());
        QVERIFY(m.boot_up());
        QVERIFY(m.download(0x1400, 1, 4, 0x80000201));
        QVERIFY(m.download(0x1400, 2, 1, 1));  // synchronous
        QVERIFY(m.download(0x1400, 1, 4, 0x201));
        m.drain();
        m.send(0x000, "0101");
        m.send(0x201, "0600");
        QCOMPARE(m.statusword(0x6F, 0x21, 300), before_sync);
        m.send(0x080, "");
        if (!before_sync) QVERIFY(m.statusword(0x6F, 0x21));
    }
};

QTEST_GUILESS_MAIN(TestSimMaster)
#include "test_sim_master.moc"
