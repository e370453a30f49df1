// The simulated drive through the drive maker's own protocol.
#include <QtTest>

#include "sim/custom_server.h"
#include "tests/sim/sim_fixture.h"

using namespace sim::custom_codes;
using sim_test::Fixture;

// Registers std::vector<uint8_t> with Qt's meta-type system, so answers_data can add it as a
// column and answers can QFETCH it.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

class TestSimCustom : public QObject {
    Q_OBJECT

private:
    // Enabled in position control with the given profile.
    static void prepare_position(Fixture& f, int speed, int acceleration) {
        // Control mode 3 is the position control named in the helper's comment. Deceleration takes
        // the acceleration value, so both ramps of a move last the same time; the timing
        // arithmetic in the tests relies on that. Enable is written last.
        f.custom_write(1, SetControlMode, 3);
        f.custom_write(1, MotionSpeed, speed);
        f.custom_write(1, MotionAcceleration, acceleration);
        f.custom_write(1, MotionDeceleration, acceleration);
        f.custom_write(1, SetEnable, 1);
    }

private slots:
    // Each row sends raw bytes on identifier 0x640 + node and names the single reply frame
    // expected, as sim_test::describe prints it. Replies come on 0x5C0 + node: node 1 gives 5C1
    // and node 17 (0x11) gives 5D1. Two-byte requests read, four-byte ones read with a selector,
    // and six-byte ones write; a write is acknowledged by the single byte 01.
    void answers_data() {
        QTest::addColumn<int>("node");
        QTest::addColumn<std::vector<uint8_t>>("request");
        QTest::addColumn<QString>("reply");  // empty: no reply at all
        QTest::newRow("position") << 1 << std::vector<uint8_t>{0x00, 0x02} << "5C1 00 00 00 00";
        QTest::newRow("firmware") << 3 << std::vector<uint8_t>{0x00, 0x01, 0x00, 0x04}
                                  << "5C3 00 00 04 CF";
        QTest::newRow("firmware without CANopen")
            << 17 << std::vector<uint8_t>{0x00, 0x01, 0x00, 0x04} << "5D1 00 00 04 CE";
        QTest::newRow("actual speed")
            << 1 << std::vector<uint8_t>{0x00, 0x05, 0x00, 0x01} << "5C1 00 00 00 00";
        // On a fresh fixture, 0x2710 is 10000 and 0x0186A0 is 100000: the speed and acceleration
        // read back before anything is written.
        QTest::newRow("speed read, 2-byte form")
            << 1 << std::vector<uint8_t>{0x00, 0x8A} << "5C1 00 00 27 10";
        QTest::newRow("acceleration read")
            << 1 << std::vector<uint8_t>{0x00, 0x88} << "5C1 00 01 86 A0";
        // The written value FF FF FC 18 is -1000 as a big-endian signed 32-bit number.
        QTest::newRow("write acknowledged")
            << 1 << std::vector<uint8_t>{0x00, 0x8A, 0xFF, 0xFF, 0xFC, 0x18} << "5C1 01";
        QTest::newRow("motion mode acknowledged")
            << 1 << std::vector<uint8_t>{0x00, 0x8D, 0x00, 0x00, 0x00, 0x02} << "5C1 01";
        QTest::newRow("start acknowledged") << 1 << std::vector<uint8_t>{0x00, 0x83} << "5C1 01";
        QTest::newRow("stop acknowledged") << 1 << std::vector<uint8_t>{0x00, 0x84} << "5C1 01";
        QTest::newRow("error code") << 1 << std::vector<uint8_t>{0x00, 0x1F} << "5C1 00 00 00 00";
        // Lengths of 3, 5 and 8 bytes fit none of the 2-, 4- and 6-byte forms and get no reply.
        // The same holds for an unknown code or selector, a write to a read-only register, motion
        // mode 3 (only 0 to 2 are used below) and a frame for node 2.
        QTest::newRow("3 bytes") << 1 << std::vector<uint8_t>{0x00, 0x02, 0x00} << "";
        QTest::newRow("5-byte write")
            << 1 << std::vector<uint8_t>{0x00, 0x8A, 0x00, 0x00, 0x03} << "";
        QTest::newRow("8 bytes") << 1 << std::vector<uint8_t>{0x00, 0x02, 0, 0, 0, 0, 0, 0} << "";
        QTest::newRow("unknown code") << 1 << std::vector<uint8_t>{0x00, 0x77} << "";
        QTest::newRow("unknown selector")
            << 1 << std::vector<uint8_t>{0x00, 0x01, 0x00, 0x09} << "";
        QTest::newRow("read-only register written")
            << 1 << std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00, 0x00, 0x05} << "";
        QTest::newRow("motion mode out of range")
            << 1 << std::vector<uint8_t>{0x00, 0x8D, 0x00, 0x00, 0x00, 0x03} << "";
        QTest::newRow("other node's identifier") << 2 << std::vector<uint8_t>{0x00, 0x02} << "";
    }
    void answers() {
        QFETCH(int, node);
        QFETCH(std::vector<uint8_t>, request);
        QFETCH(QString, reply);
        Fixture f;
        sim::Frame frame;
        frame.id = 0x640u + node;
        // Copies the request into the frame and raises length with each byte, so length ends equal
        // to the request size.
        for (uint8_t b : request) frame.data[frame.length++] = b;
        const QStringList got = sim_test::describe(f.send(frame));
        // An empty reply column means the drive must send no frame at all, not an empty frame.
        QCOMPARE(got, reply.isEmpty() ? QStringList() : QStringList{reply});
    }

    void start_motion_runs_absolute_and_relative_moves() {
        Fixture f;
        prepare_position(f, 10000, 50000);
        f.custom_write(1, SetMotionMode, 1);
        f.custom_write(1, SetRelativeDistance, 0);
        f.custom_write(1, SetTargetPosition, 5000);
        // Start (code 0x83) must be answered by exactly one frame, the acknowledgement.
        QCOMPARE(f.custom(1, {0x00, 0x83}).size(), size_t(1));
        // At 50000 cnt/s² the 10000 cnt/s speed is reached after 0.2 s and 1000 cnt. At 200 ms the
        // drive is therefore still moving and only partway to 5000.
        f.run_ms(200);
        QVERIFY(f.custom_read(1, ReadMotionState) != 0);
        const int32_t midway = f.custom_read(1, ReadPosition);
        QVERIFY2(midway > 0 && midway < 5000, qPrintable(QString::number(midway)));
        QVERIFY(f.custom_read_selector(1, ReadActualSpeed, 1) > 0);
        QVERIFY(f.custom_read(1, ReadCurrent) > 0);
        // 5000 cnt at 10000 cnt/s with 0.2 s ramps: 0.7 s in all.
        f.run_ms(450);
        // At 650 ms the drive is still short of the 0.7 s end; by 710 ms it must be at rest, which
        // leaves 10 ms of margin.
        QVERIFY(f.custom_read(1, ReadMotionState) != 0);
        f.run_ms(60);
        QCOMPARE(f.custom_read(1, ReadMotionState), 0);
        QCOMPARE(f.custom_read(1, ReadPosition), 5000);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), 0);

        // A relative distance of -2000 takes the drive back to 3000. That is a 0.4 s move made of
        // two 0.2 s ramps of 1000 cnt each, well inside the 1050 ms waited.
        f.custom_write(1, SetRelativeDistance, -2000);
        f.custom(1, {0x00, 0x83});
        f.run_ms(50);
        QVERIFY(f.custom_read(1, ReadPosition) < 5000);
        f.run_ms(1000);
        QCOMPARE(f.custom_read(1, ReadMotionState), 0);
        QCOMPARE(f.custom_read(1, ReadPosition), 3000);
    }

    void motion_needs_the_power_stage() {
        Fixture f;
        prepare_position(f, 10000, 50000);
        // Enable is cleared after the profile is set, so the start command finds the power stage
        // off. State and position must stay at 0.
        f.custom_write(1, SetEnable, 0);
        f.custom_write(1, SetRelativeDistance, 1000);
        f.custom(1, {0x00, 0x83});
        f.run_ms(500);
        QCOMPARE(f.custom_read(1, ReadMotionState), 0);
        QCOMPARE(f.custom_read(1, ReadPosition), 0);
    }

    void repetitive_motion_goes_back_and_forth_until_stopped() {
        Fixture f;
        prepare_position(f, 10000, 100000);
        // At 100000 cnt/s² each 1000 cnt leg is two 0.1 s ramps of 500 cnt, about 0.2 s. One
        // second therefore holds enough legs to reach each end at least twice.
        f.custom_write(1, SetMotionMode, 2);
        f.custom_write(1, SetRelativeDistance, 1000);
        f.custom(1, {0x00, 0x83});
        // Sample the position every 10 ms over 1 s: it must reach both ends twice.
        int at_far_end = 0, at_start = 0, highest = -1, lowest = 1;
        // was_start begins true, so the starting position 0 is not counted as an arrival. A
        // counter rises only when the position enters within 10 cnt of an end from outside.
        // highest and lowest start outside the range, so the first sample sets both.
        bool was_far = false, was_start = true;
        for (int i = 0; i < 100; ++i) {
            f.run_ms(10);
            const int32_t p = f.custom_read(1, ReadPosition);
            highest = std::max(highest, p);
            lowest = std::min(lowest, p);
            if (p >= 990 && !was_far) ++at_far_end;
            if (p <= 10 && !was_start) ++at_start;
            was_far = p >= 990;
            was_start = p <= 10;
        }
        QCOMPARE(highest, 1000);
        QCOMPARE(lowest, 0);
        QVERIFY2(at_far_end >= 2 && at_start >= 2,
                 qPrintable(QString("%1 %2").arg(at_far_end).arg(at_start)));
        QVERIFY(f.custom_read(1, ReadMotionState) != 0);
        // Stop (code 0x84) must end the motion within 200 ms, and the position must then stay
        // fixed for 500 ms.
        f.custom(1, {0x00, 0x84});
        f.run_ms(200);
        QCOMPARE(f.custom_read(1, ReadMotionState), 0);
        const int32_t stopped = f.custom_read(1, ReadPosition);
        f.run_ms(500);
        QCOMPARE(f.custom_read(1, ReadPosition), stopped);
    }

    void continuous_motion_follows_the_speed_sign_data() {
        QTest::addColumn<int>("speed");
        QTest::newRow("forward") << 4000;
        QTest::newRow("backward") << -4000;
    }
    // In continuous mode 0 the sign of the profile speed sets the direction. At 100000 cnt/s² the
    // ramp to 4000 cnt/s takes 0.04 s and 80 cnt. After 1 s the position is about 80 + 3840 = 3920
    // cnt in the speed's direction, past the 3000 checked.
    void continuous_motion_follows_the_speed_sign() {
        QFETCH(int, speed);
        Fixture f;
        prepare_position(f, speed, 100000);
        f.custom_write(1, SetMotionMode, 0);
        f.custom(1, {0x00, 0x83});
        f.run_ms(1000);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), speed);
        const int32_t p = f.custom_read(1, ReadPosition);
        // p * speed > 0 holds only when position and speed share a sign.
        QVERIFY2(p * speed > 0 && std::abs(p) > 3000, qPrintable(QString::number(p)));
        QVERIFY(f.custom_read(1, ReadMotionState) != 0);
        f.custom(1, {0x00, 0x84});
        f.run_ms(100);
        QCOMPARE(f.custom_read(1, ReadMotionState), 0);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), 0);
    }

    // In control mode 2 the drive follows SetAnalogValue as a speed set point, clipped to
    // SetMaxSpeedLimit: -3000 is followed exactly, 50000 is held at 20000, and 0 brings the drive
    // to rest.
    void speed_control_follows_the_set_point_within_the_limit() {
        Fixture f;
        f.custom_write(1, SetControlMode, 2);
        f.custom_write(1, SetControlSource, 0);
        f.custom_write(1, SetAnalogSource, 0);
        f.custom_write(1, SetMaxSpeedLimit, 20000);
        f.custom_write(1, SetEnable, 1);
        f.custom_write(1, SetAnalogValue, -3000);
        f.run_ms(500);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), -3000);
        QVERIFY(f.custom_read(1, ReadCurrent) < 0);  // friction against the motion
        f.custom_write(1, SetAnalogValue, 50000);
        f.run_ms(1000);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), 20000);
        f.custom_write(1, SetAnalogValue, 0);
        f.run_ms(1000);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), 0);
    }

    void torque_control_drives_the_load_and_trips_above_the_current_limit() {
        Fixture f;
        // In control mode 1 the analog value sets the current, and 500 reads back as 500 after 100
        // ms. The speed then climbs until SetMaxSpeedLimit holds it at 30000, without an error.
        f.custom_write(1, SetControlMode, 1);
        f.custom_write(1, SetMaxSpeedLimit, 30000);
        f.custom_write(1, SetEnable, 1);
        f.custom_write(1, SetAnalogValue, 500);
        f.run_ms(100);
        QCOMPARE(f.custom_read(1, ReadCurrent), 500);
        QVERIFY(f.custom_read_selector(1, ReadActualSpeed, 1) > 0);
        f.run_ms(3000);
        QCOMPARE(f.custom_read_selector(1, ReadActualSpeed, 1), 30000);  // held at the speed limit
        QCOMPARE(f.custom_read(1, ReadErrorCode), 0);

        f.custom_write(1, SetAnalogValue, 20000);  // far above the 9 A limit
        f.run_ms(10);
        // Error code 1 appears within 10 ms and the current drops to 0. Writing enable 0 clears
        // the error code again.
        QCOMPARE(f.custom_read(1, ReadErrorCode), 1);
        QCOMPARE(f.custom_read(1, ReadCurrent), 0);
        f.custom_write(1, SetEnable, 0);
        QCOMPARE(f.custom_read(1, ReadErrorCode), 0);
    }

    void blocked_load_gives_following_error_until_re_enabled() {
        Fixture f;
        prepare_position(f, 40000, 400000);
        // The blocked load keeps the drive from following its 40000 cnt/s profile. Error 4 is not
        // yet set at 300 ms but is set by 800 ms, and the motion stops. After unblocking, writing
        // enable 1 clears the error code.
        f.drive(1).set_blocked(true);
        f.custom_write(1, SetMotionMode, 1);
        f.custom_write(1, SetRelativeDistance, 100000);
        f.custom(1, {0x00, 0x83});
        f.run_ms(300);
        QCOMPARE(f.custom_read(1, ReadErrorCode), 0);
        f.run_ms(500);
        QCOMPARE(f.custom_read(1, ReadErrorCode), 4);
        QCOMPARE(f.custom_read(1, ReadMotionState), 0);
        f.drive(1).set_blocked(false);
        f.custom_write(1, SetEnable, 1);
        QCOMPARE(f.custom_read(1, ReadErrorCode), 0);
    }

    // Two identical fixtures run the same 3333 cnt move. One advances in a single 450 ms call, the
    // other in 450 bus steps of 1 ms; position and speed must match exactly.
    void result_does_not_depend_on_how_time_is_chunked() {
        Fixture a, b;
        for (Fixture* f : {&a, &b}) {
            prepare_position(*f, 7000, 30000);
            f->custom_write(1, SetMotionMode, 1);
            f->custom_write(1, SetRelativeDistance, 3333);
            f->custom(1, {0x00, 0x83});
        }
        a.run_ms(450);
        for (int i = 0; i < 450; ++i) b.bus().advance(std::chrono::microseconds(1000));
        QCOMPARE(a.custom_read(1, ReadPosition), b.custom_read(1, ReadPosition));
        QCOMPARE(a.custom_read_selector(1, ReadActualSpeed, 1),
                 b.custom_read_selector(1, ReadActualSpeed, 1));
    }

    void a_long_pause_is_capped() {
        Fixture f;
        prepare_position(f, 1000, 100000);
        f.custom_write(1, SetMotionMode, 0);
        f.custom(1, {0x00, 0x83});
        // A single 24 h step, which without a cap would give 86,400,000 cnt at 1000 cnt/s.
        f.bus().advance(std::chrono::hours(24));
        // At most 10 s of motion at 1000 cnt/s.
        QVERIFY(f.custom_read(1, ReadPosition) <= 10000);
    }
};

QTEST_GUILESS_MAIN(TestSimCustom)
#include "test_sim_custom.moc"
