// The adapter library: receive queue bounds, bus selection, and the
// QtSerialBus backend on the virtual bus.
#include <QCanBus>
#include <QCanBusDevice>
#include <QElapsedTimer>
#include <QtTest>
#include <cstring>
#include <thread>

#include "sim/bus.h"
#include "sim/node_list.h"
#include "vci/ECanVci.h"
#include "vci/backend.h"
#include "vci/receive_queue.h"

namespace {

// The whole frame is zeroed, so the flags and the unused bytes are 0; data_length counts the bytes
// given, e.g. data_frame(0x643, {0x00, 0x02}) has length 2 with bytes 00 02.
VciCanFrame data_frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
    VciCanFrame f;
    std::memset(&f, 0, sizeof f);
    f.can_id = id;
    for (uint8_t b : bytes) f.data_bytes[f.data_length++] = b;
    return f;
}

// TARVOLO_BUS is set before OpenDevice because the open is what picks the bus (see bus_settings);
// the result is true only if open, init and start each return 1, in that order.
bool open_with(const char* bus_setting) {
    qputenv("TARVOLO_BUS", bus_setting);
    if (OpenDevice(3, 0, 0) != 1) return false;
    VciInitConfig config;
    std::memset(&config, 0, sizeof config);
    config.acceptance_mask = 0xFFFFFFFF;
    config.timing0 = 0x00;
    config.timing1 = 0x14;
    return InitCAN(3, 0, 0, &config) == 1 && StartCAN(3, 0, 0) == 1;
}

}  // namespace

class TestVci : public QObject {
    Q_OBJECT
private slots:
    // Closing after every test function means each one opens device 3 from scratch.
    void cleanup() { CloseDevice(3, 0); }

    // Twelve bytes are pushed; only the first eight are kept, so byte 7 holds the value 8 and the
    // length is 8.
    void queue_clamps_lengths_above_8() {
        vci::ReceiveQueue q;
        const uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        q.push(0x123, twelve, sizeof twelve, false);
        // A guard frame after the one taken shows nothing is written past the capacity.
        VciCanFrame out[2];
        // Filled with 0xEE so that out[1] left untouched shows take wrote exactly one frame.
        std::memset(out, 0xEE, sizeof out);
        // A wait of 0 returns at once with what is already queued.
        QCOMPARE(q.take(out, 1, 0), 1u);
        QCOMPARE(int(out[0].data_length), 8);
        QCOMPARE(int(out[0].data_bytes[7]), 8);
        QCOMPARE(int(out[1].data_length), 0xEE);
    }

    // Frames 0x100 to 0x104 come out in push order: taking three gives 0x100, 0x101, 0x102 and
    // leaves two; a null buffer gets nothing.
    void queue_gives_no_more_than_capacity() {
        vci::ReceiveQueue q;
        for (int i = 0; i < 5; ++i) q.push(0x100 + i, nullptr, 0, false);
        VciCanFrame out[3];
        QCOMPARE(q.take(out, 3, 0), 3u);
        QCOMPARE(out[2].can_id, 0x102u);
        QCOMPARE(q.size(), 2u);
        QCOMPARE(q.take(nullptr, 3, 0), 0u);
        q.clear();
        QCOMPARE(q.size(), 0u);
    }

    // The frame is pushed 20 ms later from another thread; take with a 2000 ms wait must return it
    // then, not at the deadline.
    void receive_waits_for_a_late_frame() {
        vci::ReceiveQueue q;
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            q.push(0x581, nullptr, 0, false);
        });
        VciCanFrame out[1];
        QCOMPARE(q.take(out, 1, 2000), 1u);  // returns as soon as it arrives
        // Joined before the second take so that no push can race with it; the 5 ms wait then finds
        // an empty queue and returns 0.
        late.join();
        QCOMPARE(q.take(out, 1, 5), 0u);  // nothing: the wait runs out
    }

    // A sim node list takes IDs 1..127, ranges such as 1-32, and repeated IDs; a sign, an empty
    // item or an unknown plugin makes the open fail, and "virtualcan:vcan0" fails while
    // "virtualcan:can0" opens in virtual_bus_round_trip.
    void bus_settings_data() {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("opens");
        QTest::newRow("sim") << QByteArray("sim") << true;
        QTest::newRow("sim with nodes") << QByteArray("sim:1,5,64") << true;
        QTest::newRow("bad node list") << QByteArray("sim:1,,3") << false;
        QTest::newRow("node out of range") << QByteArray("sim:200") << false;
        QTest::newRow("empty node list") << QByteArray("sim:") << false;
        QTest::newRow("node above 127") << QByteArray("sim:1,128") << false;
        QTest::newRow("a range of drives") << QByteArray("sim:1-32") << true;
        QTest::newRow("node with a sign") << QByteArray("sim:+3") << false;
        QTest::newRow("two drives on one ID") << QByteArray("sim:3,3") << true;
        QTest::newRow("virtual bus, not a channel") << QByteArray("virtualcan:vcan0") << false;
        QTest::newRow("virtual bus, no channel in the url")
            << QByteArray("virtualcan:tcp://127.0.0.1:35508") << false;
        QTest::newRow("nonsense") << QByteArray("nonsense") << false;
        QTest::newRow("unknown plugin") << QByteArray("nosuchplugin:can0") << false;
    }
    void bus_settings() {
        QFETCH(QByteArray, setting);
        QFETCH(bool, opens);
        // The bus is reset for each row, so drives from an earlier row cannot change whether this
        // one opens.
        sim::Bus::instance().reset();
        qputenv("TARVOLO_BUS", setting);
        QCOMPARE(OpenDevice(3, 0, 0) == 1, opens);
    }

    // One reading of a node list for TARVOLO_BUS=sim:LIST and tarvolo-sim --nodes.
    void node_lists_data() {
        // On success the IDs come out in the order written, with ranges expanded: "1-3,9" gives 1
        // 2 3 9.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");  // the IDs, or the words the error must hold
        QTest::newRow("three") << "1,3,17"
                               << "1 3 17";
        QTest::newRow("bounds") << "64,1"
                                << "64 1";
        QTest::newRow("empty") << ""
                               << "names no node ID";
        QTest::newRow("empty item") << "1,,3"
                                    << "'' is not a node ID";
        QTest::newRow("trailing comma") << "1,"
                                        << "'' is not a node ID";
        QTest::newRow("plus sign") << "+3"
                                   << "'+3' is not a node ID";
        QTest::newRow("blank") << "1, 3"
                               << "' 3' is not a node ID";
        QTest::newRow("zero") << "0"
                              << "outside 1..127";
        QTest::newRow("above 127") << "128"
                                   << "outside 1..127";
        // A leading zero is refused even though the value 1 is in range.
        QTest::newRow("long number") << "0001"
                                     << "'0001' is not a node ID";
        QTest::newRow("twice: two drives on one ID") << "3,17,3"
                                                     << "3 17 3";
        QTest::newRow("ranges") << "1-3,9,125-127"
                                << "1 2 3 9 125 126 127";
        QTest::newRow("one-ID range") << "5-5"
                                      << "5";
        QTest::newRow("backwards range") << "5-3"
                                         << "runs backwards";
        QTest::newRow("range end outside") << "1-200"
                                           << "outside 1..127";
        QTest::newRow("open range") << "3-"
                                    << "'' is not a node ID";
        // 1-127 plus 5 gives 128 drives, so the count limit of 127 applies even though every ID is
        // valid.
        QTest::newRow("more than 127 drives") << "1-127,5"
                                              << "more than 127 drives";
    }
    void node_lists() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        std::vector<int> nodes;
        std::string error;
        if (sim::parse_node_list(text.toStdString(), nodes, error)) {
            QStringList ids;
            for (int id : nodes) ids << QString::number(id);
            QCOMPARE(ids.join(' '), result);
        } else {
            // A failed parse must leave the list empty, with no IDs read before the error.
            QVERIFY(nodes.empty());
            QVERIFY2(QString::fromStdString(error).contains(result), error.c_str());
        }
    }

    void sim_node_list_chooses_the_drives() {
        QVERIFY(open_with("sim:5,64"));
        QVERIFY(sim::Bus::instance().drive(5) != nullptr);
        QVERIFY(sim::Bus::instance().drive(64) != nullptr);
        // Node 3 has no drive, so only the listed IDs get one.
        QVERIFY(sim::Bus::instance().drive(3) == nullptr);
    }

    void transmit_refuses_before_start_and_after_close() {
        sim::Bus::instance().reset();
        qputenv("TARVOLO_BUS", "sim");
        const VciCanFrame f = data_frame(0x643, {0x00, 0x02});
        // Transmit is refused until the device is both open and started: first when it is not
        // open, then when it is only open.
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 0u);  // not open
        QCOMPARE(OpenDevice(3, 0, 0), 1u);
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 0u);  // open but not started
        // Here OpenDevice runs a second time on the device that is already open, and it must still
        // return 1 for open_with to go on.
        QVERIFY(open_with("sim"));
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 1u);
        // The simulated drive answers the 0x643 request with exactly one queued reply.
        QCOMPARE(GetReceiveNum(3, 0, 0), 1u);
        VciCanFrame too_long = f;
        too_long.data_length = 9;
        QCOMPARE(Transmit(3, 0, 0, &too_long, 1), 0u);
        QCOMPARE(CloseDevice(3, 0), 1u);
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 0u);
        // Closing also empties the receive queue: the reply that was still waiting is gone.
        QCOMPARE(GetReceiveNum(3, 0, 0), 0u);
    }

    // The simulated drives see the frame's format: an extended 643h is not
    // their drive maker's request and stays unanswered.
    void extended_frames_reach_the_simulated_drives_as_extended() {
        sim::Bus::instance().reset();
        QVERIFY(open_with("sim"));
        VciCanFrame f = data_frame(0x643, {0x00, 0x02});
        f.extended_flag = 1;
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 1u);
        // The extended frame is sent but gets no answer; the same ID as a standard frame gets one.
        QCOMPARE(GetReceiveNum(3, 0, 0), 0u);
        f.extended_flag = 0;
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 1u);
        QCOMPARE(GetReceiveNum(3, 0, 0), 1u);
    }

    void virtual_bus_round_trip() {
        if (!QCanBus::instance()->plugins().contains("virtualcan"))
            QSKIP("the virtualcan plugin is not installed");
        // A peer on the virtual bus that answers 0x643 with 0x5C3.
        std::unique_ptr<QCanBusDevice> peer(
            QCanBus::instance()->createDevice("virtualcan", "can0"));
        QVERIFY(peer);
        QVERIFY(peer->connectDevice());
        QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
        // The peer answers each 0x643 it reads with 0x5C3 and data 00 00 00 7B.
        connect(peer.get(), &QCanBusDevice::framesReceived, this, [&] {
            while (peer->framesAvailable()) {
                const QCanBusFrame f = peer->readFrame();
                if (f.frameId() == 0x643)
                    peer->writeFrame(QCanBusFrame(0x5C3, QByteArray::fromHex("0000007b")));
            }
        });
        QVERIFY(open_with("virtualcan:can0"));
        const VciCanFrame f = data_frame(0x643, {0x00, 0x02});
        QCOMPARE(Transmit(3, 0, 0, &f, 1), 1u);
        // The peer lives in this thread: let it run until the reply is queued.
        QTRY_VERIFY(GetReceiveNum(3, 0, 0) == 1);
        VciCanFrame out[64];
        QCOMPARE(Receive(3, 0, 0, out, 64, 10), 1u);
        QCOMPARE(out[0].can_id, 0x5C3u);
        QCOMPARE(int(out[0].data_bytes[3]), 0x7B);
        // The program's device is closed before the peer disconnects, and it must report success.
        QCOMPARE(CloseDevice(3, 0), 1u);
        peer->disconnectDevice();
    }
};

QTEST_MAIN(TestVci)
#include "test_vci.moc"
