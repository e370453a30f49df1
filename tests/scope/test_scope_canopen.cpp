// The scope of the CANopen window on the simulated drive: its fast source is
// the node's transmit PDO as it passes the bus trace tap, one sample per
// SYNC, with the move's target; every page's move shows with its target.
#include <QCheckBox>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "canopen/canopen_messages.h"
#include "canopen/setup_sequences.h"
#include "link/adapter.h"
#include "scope/scope_window.h"
#include "tests/canopen/window_fixture.h"

using namespace testing_support;

class TestScopeCanopen : public QObject {
    Q_OBJECT
    std::unique_ptr<CanopenWindow> w;
    scope::ScopeWindow* scope = nullptr;

private slots:
    void init() {
        reset_world({1});
        connect_node_as_node_window(1);
        w = std::make_unique<CanopenWindow>();
        w->window->casuals();
    }
    void cleanup() { w.reset(); }

    // The guided set-up of page `mode`, then the scope in its fast mode.
    void bring_up(int mode) {
        w->select_mode(mode);
        w->run_all_steps();
        QCOMPARE(w->window->drive_enabled(), 1);
        w->click("scope_button");
        scope = w->window->scope_window();
        QVERIFY(scope);
        scope->set_fast_sampling(true);
        QVERIFY(scope->fast_sampling());
    }

    void each_sync_gives_one_sample_of_the_move_with_its_target() {
        bring_up(canopen::kCyclicSyncPosition);
        w->field("Target_position_2")->setText("800");
        w->click("Move_to_3");
        for (int ms = 1; ms <= 300; ++ms) {
            bus().advance(std::chrono::milliseconds(1));
            QVERIFY(transmit_frame(canopen::kSyncId, nullptr, 0, 0));
            if (ms % 10 == 0) scope->fast_tick();
        }
        const scope::SampleSeries& position = scope->record().series(scope::Position);
        QCOMPARE(position.size(), size_t(300));
        QVERIFY2(qAbs(position.value(299) - 800) <= 2,
                 qPrintable(QString::number(position.value(299))));
        QVERIFY(position.value(0) < position.value(299));
        QCOMPARE(scope->record().series(scope::Target).value(299), 800.0);
        // Nothing of the velocity: this mode maps the position only.
        QCOMPARE(scope->record().series(scope::Speed).size(), size_t(0));
    }

    void the_scopes_own_sync_is_answered_sample_for_sample() {
        bring_up(canopen::kCyclicSyncPosition);
        QCheckBox* sync = scope->findChild<QCheckBox*>("scope_send_sync");
        QVERIFY(sync);
        sync->setChecked(true);
        QTest::qWait(300);
        scope->set_fast_sampling(false);  // reads what is left, stops the SYNC
        const long long sent = scope->syncs_sent();
        QVERIFY2(sent > 10, qPrintable(QString::number(sent)));
        QCOMPARE(static_cast<long long>(scope->record().series(scope::Position).size()), sent);
        QTest::qWait(20);
        QCOMPARE(scope->syncs_sent(), sent);
    }

    // Each page's move, with the scope open: samples of the commanded
    // channel from the PDO stream and the poll, heading for the target,
    // which the scope draws against that channel. Torque set-points are
    // per-mille of the rated torque, drawn as current (rated 3000 mA).
    void every_page_move_shows_with_its_target_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("set_point");
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("target");
        using namespace canopen;
        QTest::newRow("PP") << int(kProfilePosition) << "Target_position" << 3000 << "Move_to"
                            << int(scope::Position) << 3000.0;
        QTest::newRow("PV") << int(kProfileVelocity) << "PV_Velocity" << -2000 << "Start_run"
                            << int(scope::Speed) << -2000.0;
        QTest::newRow("PT") << int(kProfileTorque) << "lineEdit" << 200 << "pushButton_2"
                            << int(scope::Current) << 600.0;
        QTest::newRow("CSP") << int(kCyclicSyncPosition) << "Target_position_2" << 800
                             << "Move_to_3" << int(scope::Position) << 800.0;
        QTest::newRow("CSV") << int(kCyclicSyncVelocity) << "CSV_Velocity" << 1500 << "Start_run_2"
                             << int(scope::Speed) << 1500.0;
        QTest::newRow("CST") << int(kCyclicSyncTorque) << "CST_torque" << -300 << "pushButton_5"
                             << int(scope::Current) << -900.0;
        QTest::newRow("IP") << int(kInterpolatedPosition) << "Target_position_3" << 2500
                            << "Move_to_2" << int(scope::Position) << 2500.0;
    }
    void every_page_move_shows_with_its_target() {
        QFETCH(int, mode);
        QFETCH(QString, field);
        QFETCH(int, set_point);
        QFETCH(QString, move);
        QFETCH(int, channel);
        QFETCH(double, target);
        bring_up(mode);
        w->field(field)->setText(QString::number(set_point));
        w->click(move);
        for (int ms = 1; ms <= 400; ++ms) {
            bus().advance(std::chrono::milliseconds(1));
            QVERIFY(transmit_frame(canopen::kSyncId, nullptr, 0, 0));
            if (ms % 10 == 0) scope->fast_tick();
        }
        w->window->tim();  // the poll adds position, speed and current

        QVERIFY(scope->target());
        QCOMPARE(int(scope->target()->measured), channel);
        QCOMPARE(scope->target()->value, target);
        const scope::SampleRecord& r = scope->record();
        const scope::SampleSeries& measured = r.series(scope::Channel(channel));
        QVERIFY2(measured.size() >= 2, qPrintable(QString::number(measured.size())));
        // From rest at 0, it gets at least halfway there (a torque set-point
        // may then be left behind when the speed limit takes over).
        double closest = std::abs(target);
        for (size_t i = 0; i < measured.size(); ++i)
            closest = std::min(closest, std::abs(measured.value(i) - target));
        QVERIFY2(closest < std::abs(target) / 2, qPrintable(QString::number(closest)));
        const scope::SampleSeries& t = r.series(scope::Target);
        QVERIFY(t.size() >= 2);
        QCOMPARE(t.value(t.size() - 1), target);
        // The stream gave more than the poll's one sample a second.
        QVERIFY2(r.rows() > 100, qPrintable(QString::number(r.rows())));
    }
};

QTEST_MAIN(TestScopeCanopen)
#include "test_scope_canopen.moc"
