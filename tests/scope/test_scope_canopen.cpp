// The scope of the CANopen window on the simulated drive in cyclic
// synchronous position mode: its fast source is the node's transmit PDO as
// it passes the bus trace tap, one sample per SYNC, with the move's target.
#include <QCheckBox>
#include <QtTest>
#include <chrono>

#include "canopen/canopen_messages.h"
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
        w->select_mode(3);
        w->run_all_steps();
        QCOMPARE(w->window->drive_enabled(), 1);
        w->click("scope_button");
        scope = w->window->scope_window();
        QVERIFY(scope);
        scope->set_fast_sampling(true);
        QVERIFY(scope->fast_sampling());
    }
    void cleanup() { w.reset(); }

    void each_sync_gives_one_sample_of_the_move_with_its_target() {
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
};

QTEST_MAIN(TestScopeCanopen)
#include "test_scope_canopen.moc"
