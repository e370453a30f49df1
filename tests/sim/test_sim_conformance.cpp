// The simulated drive where a CiA 301 / CiA 402 master checks it hardest:
// the interpolation data record, the TPDO on entering OPERATIONAL, extended
// frames, RPDOs held until SYNC, fault reaction, heartbeat after a stalled
// host, life guarding, short RPDOs and the sign of the home offset. Each is a
// conversation: the frames sent and the answers expected.
#include <QtTest>

#include "tests/sim/sim_fixture.h"

using sim_test::describe;
using sim_test::Fixture;
using sim_test::le32;

namespace {
bool download_ok(const std::vector<sim::Frame>& replies) {
    return replies.size() == 1 && replies[0].data[0] == 0x60 && replies[0].length == 8;
}

uint32_t abort_of(const std::vector<sim::Frame>& replies) {
    if (replies.size() != 1 || replies[0].data[0] != 0x80) return 0;
    return le32(replies[0], 4);
}

// RPDO 1 of node 1 switched off, mapped to `entries` and switched on again.
void map_rpdo1(Fixture& f, const QList<uint32_t>& entries) {
    QVERIFY(download_ok(f.sdo_write(1, 0x1400, 1, 4, 0x80000201)));
    QVERIFY(download_ok(f.sdo_write(1, 0x1600, 0, 1, 0)));
    for (int i = 0; i < entries.size(); ++i)
        QVERIFY(download_ok(f.sdo_write(1, 0x1600, uint8_t(i + 1), 4, entries[i])));
    QVERIFY(download_ok(f.sdo_write(1, 0x1600, 0, 1, uint32_t(entries.size()))));
    QVERIFY(download_ok(f.sdo_write(1, 0x1400, 1, 4, 0x201)));
}

sim::Frame extended(sim::Frame frame) {
    frame.extended = true;
    return frame;
}
}  // namespace

class TestSimConformance : public QObject {
    Q_OBJECT

private slots:
    // 60C1h sub 01h is the INTEGER32 set-point of CiA 402.
    void interpolation_set_point_is_integer32() {
        Fixture f({1});
        QCOMPARE(describe(f.send(0x601, {0x23, 0xC1, 0x60, 0x01, 0x10, 0x27, 0x00, 0x00})),
                 QStringList{"581 60 C1 60 01 00 00 00 00"});
        QCOMPARE(describe(f.sdo_read(1, 0x60C1, 1)), QStringList{"581 43 C1 60 01 10 27 00 00"});
        QCOMPARE(describe(f.sdo_read(1, 0x60C1, 2)), QStringList{"581 4B C1 60 02 00 00 00 00"});
        QCOMPARE(describe(f.sdo_write(1, 0x60C1, 1, 2, 5)),
                 QStringList{"581 80 C1 60 01 10 00 07 06"});
    }

    void interpolation_record_mapping_data() {
        QTest::addColumn<uint16_t>("mapping");
        QTest::addColumn<uint32_t>("entry");
        QTest::addColumn<uint32_t>("code");
        QTest::newRow("set-point, 32 bits") << uint16_t(0x1600) << 0x60C10120u << 0u;
        QTest::newRow("set-point, low word") << uint16_t(0x1600) << 0x60C10110u << 0u;
        QTest::newRow("high word") << uint16_t(0x1600) << 0x60C10210u << 0u;
        QTest::newRow("high word as 32 bits") << uint16_t(0x1600) << 0x60C10220u << 0x06040041u;
        QTest::newRow("set-point, 8 bits") << uint16_t(0x1600) << 0x60C10108u << 0x06040041u;
        QTest::newRow("set-point in a TPDO") << uint16_t(0x1A00) << 0x60C10120u << 0x06040041u;
    }
    void interpolation_record_mapping() {
        QFETCH(uint16_t, mapping);
        QFETCH(uint32_t, entry);
        QFETCH(uint32_t, code);
        Fixture f({1});
        const bool transmit = mapping == 0x1A00;
        QVERIFY(download_ok(
            f.sdo_write(1, transmit ? 0x1800 : 0x1400, 1, 4, transmit ? 0x80000181 : 0x80000201)));
        QVERIFY(download_ok(f.sdo_write(1, mapping, 0, 1, 0)));
        const auto replies = f.sdo_write(1, mapping, 1, 4, entry);
        QCOMPARE(abort_of(replies), code);
        if (code == 0) QVERIFY(download_ok(replies));
    }

    // The same RPDO bytes (controlword, 32-bit set-point) move the axis with
    // the CiA 402 mapping and with the commissioning program's two words.
    void interpolated_move_data() {
        QTest::addColumn<QList<uint32_t>>("mapping");
        QTest::newRow("one INTEGER32") << QList<uint32_t>{0x60400010, 0x60C10120};
        QTest::newRow("low and high word") << QList<uint32_t>{0x60400010, 0x60C10110, 0x60C10210};
    }
    void interpolated_move() {
        QFETCH(QList<uint32_t>, mapping);
        Fixture f({1});
        QVERIFY(download_ok(f.sdo_write(1, 0x6060, 0, 1, 7)));
        map_rpdo1(f, mapping);
        f.send(0x000, {0x01, 0x01});
        f.control(1, 0x0006, 0);
        f.control(1, 0x000F, 0);
        f.control(1, 0x001F, -70000);
        QCOMPARE(int32_t(f.sdo_value(1, 0x60C1, 1)), -70000);
        QCOMPARE(f.sdo_value(1, 0x60C1, 2), 0xFFFEu);
        f.run_ms(10000);
        QCOMPARE(int32_t(f.sdo_value(1, 0x6064, 0)), -70000);
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x1400, 0x1400u);  // ip active, target reached
    }

    // Each event-driven TPDO goes out once when the node enters OPERATIONAL.
    void event_driven_tpdos_on_entering_operational() {
        Fixture f({1});
        QCOMPARE(describe(f.send(0x000, {0x01, 0x01})), QStringList{"181 40 02"});
        QVERIFY(f.send(0x000, {0x01, 0x01}).empty());  // operational already
        QVERIFY(f.send(0x000, {0x80, 0x01}).empty());
        QVERIFY(download_ok(f.sdo_write(1, 0x1801, 1, 4, 0x281)));  // TPDO 2: 6041h, 6061h
        QCOMPARE(describe(f.send(0x000, {0x01, 0x00})), (QStringList{"181 40 02", "281 40 02 01"}));
        // A synchronous TPDO (the commissioning program's set-up) waits for the SYNC.
        f.send(0x000, {0x80, 0x00});
        QVERIFY(download_ok(f.sdo_write(1, 0x1801, 1, 4, 0x80000281)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x80000181)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 2, 1, 1)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x181)));
        QVERIFY(f.send(0x000, {0x01, 0x01}).empty());
        QCOMPARE(describe(f.send(0x080, {})), QStringList{"181 40 02"});
    }

    // A 29-bit identifier is another message, even with the number of a
    // CANopen or drive maker's identifier; the same frame in 11 bits is answered.
    void extended_frames_are_ignored_data() {
        QTest::addColumn<uint32_t>("id");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("remote");
        QTest::newRow("SDO upload") << 0x601u << QByteArray::fromHex("4041600000000000") << false;
        QTest::newRow("NMT reset communication") << 0x000u << QByteArray::fromHex("8201") << false;
        QTest::newRow("guarding request") << 0x701u << QByteArray() << true;
        QTest::newRow("RPDO 1") << 0x201u << QByteArray::fromHex("0600") << false;
        QTest::newRow("drive maker's read") << 0x641u << QByteArray::fromHex("0002") << false;
    }
    void extended_frames_are_ignored() {
        QFETCH(uint32_t, id);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, remote);
        Fixture f({1});
        QCOMPARE(describe(f.send(0x000, {0x01, 0x01})), QStringList{"181 40 02"});
        sim::Frame frame;
        frame.id = id;
        frame.remote = remote;
        for (char b : bytes) frame.data[frame.length++] = uint8_t(b);
        QCOMPARE(describe(f.send(extended(frame))), QStringList{});
        QCOMPARE(f.drive(1).canopen()->nmt_state(), sim::NmtState::Operational);
        QCOMPARE(f.sdo_value(1, 0x6041, 0), 0x0240u);
        QVERIFY(!f.send(frame).empty());
    }

    // Synchronous RPDOs (types 0-240) act at the next SYNC unless the drive is
    // made lenient; asynchronous ones act on arrival.
    void rpdo_timing_data() {
        QTest::addColumn<bool>("lenient");
        QTest::addColumn<uint32_t>("type");
        QTest::addColumn<uint32_t>("before_sync");  // statusword & 6Fh
        QTest::newRow("synchronous, default") << false << 1u << 0x40u;
        QTest::newRow("synchronous, every 10th SYNC") << false << 10u << 0x40u;
        QTest::newRow("asynchronous, default") << false << 255u << 0x21u;
        QTest::newRow("synchronous, lenient") << true << 1u << 0x21u;
    }
    void rpdo_timing() {
        QFETCH(bool, lenient);
        QFETCH(uint32_t, type);
        QFETCH(uint32_t, before_sync);
        Fixture f({1});
        if (lenient) f.drive(1).set_strict_sync(false);
        QVERIFY(download_ok(f.sdo_write(1, 0x1400, 1, 4, 0x80000201)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1400, 2, 1, type)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1400, 1, 4, 0x201)));
        f.send(0x000, {0x01, 0x01});
        f.send(0x201, {0x06, 0x00});
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, before_sync);
        f.send(0x080, {});
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, 0x21u);
    }

    // A fault passes through FAULT REACTION ACTIVE (xx1Fh) to FAULT (xx18h).
    void fault_reaction_active_before_fault() {
        Fixture f({1});
        QCOMPARE(f.sdo_value(1, 0x605E, 0), 0u);
        QCOMPARE(abort_of(f.sdo_write(1, 0x605E, 0, 2, 2)), 0x06090030u);
        QVERIFY(download_ok(f.sdo_write(1, 0x6081, 0, 4, 50000)));
        QVERIFY(download_ok(f.sdo_write(1, 0x6083, 0, 4, 500000)));
        QVERIFY(download_ok(f.sdo_write(1, 0x607A, 0, 4, 1000000)));
        QCOMPARE(describe(f.send(0x000, {0x01, 0x01})), QStringList{"181 40 02"});
        QCOMPARE(describe(f.send(0x201, {0x06, 0x00})), QStringList{"181 31 02"});
        QCOMPARE(describe(f.send(0x201, {0x0F, 0x00})), QStringList{"181 37 06"});
        f.drive(1).set_blocked(true);
        QCOMPARE(describe(f.send(0x201, {0x1F, 0x00})), QStringList{"181 37 12"});
        // 1 ms at a time until the blocked axis trips on its following error.
        QStringList from_the_fault;
        for (int ms = 0; ms < 2000 && from_the_fault.isEmpty(); ++ms)
            for (const sim::Frame& frame : f.run_and_collect(1))
                if (frame.id == 0x81 || !from_the_fault.isEmpty())
                    from_the_fault << describe(frame);
        QCOMPARE(from_the_fault, (QStringList{"81 11 86 01 04 00 00 00 00", "181 1F 02"}));
        QCOMPARE(f.sdo_value(1, 0x6041, 0), 0x021Fu);
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 0x01u);
        QVERIFY(f.send(0x201, {0x80, 0x00}).empty());  // no fault reset before FAULT
        QCOMPARE(describe(f.run_and_collect(1)), QStringList{"181 18 02"});
        QCOMPARE(describe(f.send(0x201, {0x00, 0x00})), QStringList{});
        QCOMPARE(describe(f.send(0x201, {0x80, 0x00})),
                 (QStringList{"81 00 00 00 00 00 00 00 00", "181 40 02"}));
    }

    // The host stalls: the drive sends one late heartbeat, then keeps its
    // period from there. Short catch-ups keep the phase.
    void heartbeat_after_a_stalled_host_data() {
        QTest::addColumn<int>("stall_ms");
        QTest::addColumn<QList<int>>("heartbeats_ms");
        QTest::newRow("450 ms") << 450 << QList<int>{100, 200, 700, 800, 900};
        QTest::newRow("1 s") << 1000 << QList<int>{100, 200, 1250, 1350, 1450};
        QTest::newRow("30 ms, none due") << 30 << QList<int>{100, 200, 300, 400, 500};
    }
    void heartbeat_after_a_stalled_host() {
        QFETCH(int, stall_ms);
        QFETCH(QList<int>, heartbeats_ms);
        using namespace std::chrono;
        steady_clock::time_point now{};
        sim::Bus bus;
        bus.set_real_clock([&now] { return now; });
        bus.reset({1});
        bus.use_manual_clock(false);
        QList<int> seen;
        bus.attach([&](const sim::Frame& frame) {
            if (frame.id == 0x701 && frame.length == 1 && frame.data[0] == 0x7F)
                seen << int(duration_cast<milliseconds>(now.time_since_epoch()).count());
        });
        bus.transmit(sim::Frame::make(0x601, {0x2B, 0x17, 0x10, 0x00, 100, 0, 0, 0}));
        const auto run = [&](int ms) {
            for (int i = 0; i < ms; ++i) {
                now += milliseconds(1);
                bus.catch_up();
            }
        };
        run(250);
        now += milliseconds(stall_ms);
        bus.catch_up();
        run(250);
        QCOMPARE(seen, heartbeats_ms);
    }

    // Life guarding: guard time 100 ms x life time factor 3. A missing
    // guarding request is EMCY 8130h and the reaction of 1029h; the next
    // request clears it.
    void life_guarding_data() {
        QTest::addColumn<int>("error_behaviour");
        QTest::addColumn<QStringList>("answer_after_loss");
        QTest::newRow("pre-operational")
            << 0 << QStringList{"701 FF", "81 00 00 00 00 00 00 00 00"};
        QTest::newRow("no change") << 1 << QStringList{"701 85", "81 00 00 00 00 00 00 00 00"};
        QTest::newRow("stopped, no EMCY") << 2 << QStringList{"701 84"};
    }
    void life_guarding() {
        QFETCH(int, error_behaviour);
        QFETCH(QStringList, answer_after_loss);
        Fixture f({1});
        QVERIFY(download_ok(f.sdo_write(1, 0x1029, 1, 1, uint32_t(error_behaviour))));
        QVERIFY(download_ok(f.sdo_write(1, 0x100C, 0, 2, 100)));
        QVERIFY(download_ok(f.sdo_write(1, 0x100D, 0, 1, 3)));
        QCOMPARE(describe(f.send(0x000, {0x01, 0x01})), QStringList{"181 40 02"});
        QVERIFY(f.run_and_collect(2000).empty());  // watched from the first request on
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 05"});
        QVERIFY(f.run_and_collect(300).empty());  // the life time itself is no loss
        QCOMPARE(describe(f.run_and_collect(1)), QStringList{"81 30 81 11 00 00 00 00 00"});
        QCOMPARE(describe(f.send(0x701, {}, true)), answer_after_loss);
        QVERIFY(f.run_and_collect(250).empty());
    }

    // An RPDO shorter than its mapping is not processed: EMCY 8210h once,
    // cleared by the next RPDO of full length; extra bytes are ignored.
    void short_rpdo_is_an_emergency() {
        Fixture f({1});
        QCOMPARE(describe(f.send(0x000, {0x01, 0x01})), QStringList{"181 40 02"});
        QCOMPARE(describe(f.send(0x201, {0x06})), QStringList{"81 10 82 11 00 00 00 00 00"});
        QVERIFY(f.send(0x201, {0x06}).empty());
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 0x11u);
        QCOMPARE(f.sdo_value(1, 0x1003, 1), 0x8210u);
        QCOMPARE(f.sdo_value(1, 0x6041, 0), 0x0240u);
        QCOMPARE(describe(f.send(0x201, {0x06, 0x00})),
                 (QStringList{"81 00 00 00 00 00 00 00 00", "181 31 02"}));
        QCOMPARE(describe(f.send(0x201, {0x07, 0x00, 0xAA})), QStringList{"181 33 02"});
        f.send(0x000, {0x80, 0x01});
        QVERIFY(f.send(0x201, {0x06}).empty());  // pre-operational: no PDO at all
    }

    // Home position = zero position + home offset: at the home found 6064h
    // reads +607Ch.
    void home_offset_sign_data() {
        QTest::addColumn<uint32_t>("offset");
        QTest::addColumn<QString>("position_at_home");
        QTest::newRow("+100") << 100u << "581 43 64 60 00 64 00 00 00";
        QTest::newRow("-250") << uint32_t(-250) << "581 43 64 60 00 06 FF FF FF";
    }
    void home_offset_sign() {
        QFETCH(uint32_t, offset);
        QFETCH(QString, position_at_home);
        Fixture f({1});
        f.drive(1).axis().set_position(5000);
        QVERIFY(download_ok(f.sdo_write(1, 0x6060, 0, 1, 6)));
        QVERIFY(download_ok(f.sdo_write(1, 0x6098, 0, 1, 35)));
        QVERIFY(download_ok(f.sdo_write(1, 0x607C, 0, 4, offset)));
        f.send(0x000, {0x01, 0x01});
        f.send(0x201, {0x06, 0x00});
        f.send(0x201, {0x0F, 0x00});
        f.send(0x201, {0x1F, 0x00});
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x3400, 0x1400u);
        QCOMPARE(describe(f.sdo_read(1, 0x6064, 0)), QStringList{position_at_home});
    }
};

QTEST_GUILESS_MAIN(TestSimConformance)
#include "test_sim_conformance.moc"
