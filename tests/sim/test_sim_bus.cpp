// The simulated bus's fault injection.
#include <QtTest>

#include "tests/sim/sim_fixture.h"

using sim_test::describe;
using sim_test::Fixture;

// Each slot builds a fresh Fixture, so injected faults never carry over from one test to the next.
class TestSimBus : public QObject {
    Q_OBJECT

private slots:
    void late_replies_arrive_with_the_next_transmit() {
        Fixture f;
        // While late mode is set, node 1's answer is held back rather than delivered, which is why
        // the request itself returns nothing.
        f.bus().set_late(1, true);
        QVERIFY(f.custom(1, {0x00, 0x02}).empty());
        // The next exchange sees the held reply before the answer to its own request.
        QCOMPARE(describe(f.custom(3, {0x00, 0x02})),
                 (QStringList{"5C1 00 00 00 00", "5C3 00 00 00 00"}));
        // This reply is held too: code 008Ah reads as 00 00 27 10, which is 10000.
        QVERIFY(f.custom(1, {0x00, 0x8A}).empty());
        std::vector<sim::Frame> released;
        // A second listener catches what release_held_replies delivers outside any send.
        f.bus().attach([&released](const sim::Frame& fr) { released.push_back(fr); });
        f.bus().release_held_replies();
        QCOMPARE(describe(released), QStringList{"5C1 00 00 27 10"});
    }

    void duplicated_and_extra_frames() {
        Fixture f;
        f.bus().set_duplicate_replies(1, true);
        QCOMPARE(describe(f.custom(1, {0x00, 0x02})),
                 (QStringList{"5C1 00 00 00 00", "5C1 00 00 00 00"}));
        f.bus().set_duplicate_replies(1, false);
        // The extra frame is delivered once, after the answer to the next request.
        f.bus().add_extra_frame(sim::Frame::make(0x183, {0x40, 0x02}));
        QCOMPARE(describe(f.custom(1, {0x00, 0x02})),
                 (QStringList{"5C1 00 00 00 00", "183 40 02"}));
        QCOMPARE(f.custom(1, {0x00, 0x02}).size(), size_t(1));  // once only
    }

    void transmitted_log_is_bounded() {
        Fixture f;
        const size_t limit = sim::Bus::kTransmittedLogLimit;
        // Sends 10 more frames than the limit, each carrying its own counter, so the test can tell
        // which ones survived.
        for (size_t i = 0; i < limit + 10; ++i)
            f.bus().transmit(sim::Frame::make(0x7E0, {uint8_t(i)}));
        const std::vector<sim::Frame> log = f.bus().transmitted();
        QVERIFY(log.size() <= limit);
        // The trimmed log may be shorter than the limit, but it must keep more than half.
        QVERIFY(log.size() > limit / 2);
        QCOMPARE(log.back().data[0], uint8_t(limit + 9));  // the newest frame is kept
    }

    void sdo_abort_on_demand() {
        Fixture f;
        f.bus().abort_next_sdo(1, 0x08000022);
        // Only the next SDO is aborted. The code 08000022h appears little-endian in bytes 4–7.
        QCOMPARE(describe(f.sdo_write(1, 0x6081, 0, 4, 1234)),
                 QStringList{"581 80 81 60 00 22 00 00 08"});
        // The read still sees the drive's default of 10000, so the aborted write left the object
        // unchanged.
        QCOMPARE(f.sdo_value(1, 0x6081, 0), 10000u);  // the aborted write did not happen
        QCOMPARE(describe(f.sdo_write(1, 0x6081, 0, 4, 1234)),
                 QStringList{"581 60 81 60 00 00 00 00 00"});
    }

    void silent_unplugged_and_reset() {
        Fixture f;
        f.bus().set_silent(3, true);
        f.bus().set_late(1, true);
        QVERIFY(f.custom(3, {0x00, 0x02}).empty());
        f.bus().failures().unplugged = true;
        // While unplugged, transmit refuses the frame and returns false.
        QVERIFY(!f.bus().transmit(sim::Frame::make(0x641, {0x00, 0x02})));
        // reset clears silent, late and unplugged alike, so both nodes answer once again.
        f.bus().reset();
        QCOMPARE(f.custom(3, {0x00, 0x02}).size(), size_t(1));
        QCOMPARE(f.custom(1, {0x00, 0x02}).size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestSimBus)
#include "test_sim_bus.moc"
