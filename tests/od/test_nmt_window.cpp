// The NMT and EMCY panel on the simulated bus: node states from heartbeats,
// guarding answers and boot-up messages read off the trace tap, emergency
// messages with their texts, and the NMT commands its buttons put on the bus.
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "link/adapter.h"
#include "link/link_state.h"
#include "od/nmt_window.h"
#include "od/od_window.h"
#include "tests/support/test_support.h"
#include "vci/trace_tap.h"

namespace {

QStringList row_texts(const QTableWidget* table, int row) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c)
        out << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return out;
}

// Every row without the time stamp column (the last for states, the first for EMCY).
QList<QStringList> node_rows(const QTableWidget* table) {
    QList<QStringList> out;
    for (int r = 0; r < table->rowCount(); ++r) out << row_texts(table, r).mid(0, 3);
    return out;
}

void inject(uint32_t id, std::initializer_list<uint8_t> bytes) {
    testing_support::bus().inject(sim::Frame::make(id, bytes));
}

// A frame as the dispatcher hands it out, at a time of the test's choosing (ms).
ReceivedFrame traced(uint64_t at_ms, uint32_t id, std::initializer_list<uint8_t> bytes,
                     bool sent = false) {
    ReceivedFrame f;
    f.time_us = at_ms * 1000;
    f.frame.id = id;
    f.sent = sent;
    f.frame.length = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.frame.data.begin());
    return f;
}

}  // namespace

class NmtWindowTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<od_window> od_;
    nmt_window* panel_ = nullptr;
    std::unique_ptr<testing_support::MessageRecorder> messages_;

    template <typename T>
    T* child(const char* name) {
        T* w = panel_->findChild<T*>(QLatin1String(name));
        if (!w) qFatal("no widget %s", name);
        return w;
    }

private slots:
    void init() {
        testing_support::reset_world();  // drives 1 and 3 speak CANopen, 17 does not
        messages_ = std::make_unique<testing_support::MessageRecorder>();
        od_ = std::make_unique<od_window>();
        od_->findChild<QSpinBox*>("node_id")->setValue(3);
        od_->show();
        od_->findChild<QPushButton*>("nmt_panel")->click();
        panel_ = od_->findChild<nmt_window*>();
        QVERIFY(panel_);
        QVERIFY(panel_->isVisible());
        panel_->set_clock([] { return uint64_t{0}; });  // no state grows old unless a test says
        QCOMPARE(child<QSpinBox>("nmt_node")->value(), 3);
        testing_support::bus().clear_transmitted();
    }
    void cleanup() {
        od_.reset();
        messages_.reset();
    }

    // Heartbeat, a guarding answer (to a request another window sent) and a
    // state change, one row per node in node order; the panel itself sends nothing.
    void states_from_heartbeat_and_guarding() {
        inject(0x711, {0x05});
        inject(0x701, {0x05});
        // As the node window's keep-alive would: a guarding request to node 3.
        QVERIFY(transmit_frame(0x703, nullptr, 0, 1));
        panel_->poll();
        auto* states = child<QTableWidget>("nmt_states");
        QCOMPARE(node_rows(states),
                 (QList<QStringList>{{"1", "运行/Operational", "心跳/Heartbeat"},
                                     {"3", "预运行/Pre-operational", "节点保护/Guarding"},
                                     {"17", "运行/Operational", "心跳/Heartbeat"}}));
        QVERIFY(!states->item(0, 3)->text().isEmpty());

        inject(0x701, {0x04});
        inject(0x711, {0x85});  // a toggle bit marks a guarding answer
        inject(0x702, {0x42});  // not a state CiA 301 knows
        panel_->poll();
        QCOMPARE(node_rows(states),
                 (QList<QStringList>{{"1", "停止/Stopped", "心跳/Heartbeat"},
                                     {"2", "未知/Unknown (42h)", "心跳/Heartbeat"},
                                     {"3", "预运行/Pre-operational", "节点保护/Guarding"},
                                     {"17", "运行/Operational", "节点保护/Guarding"}}));
        QCOMPARE(testing_support::sent_frames(), QStringList({"703 R"}));
    }

    void emergencies_with_their_texts() {
        inject(0x081, {0x10, 0x23, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05});
        inject(0x083, {0x11, 0x23, 0x02, 0, 0, 0, 0, 0});  // unlisted code: its class
        inject(0x0A0, {0x01, 0x0A, 0x01});
        inject(0x081, {0x00, 0x00, 0x00, 0, 0, 0, 0, 0});
        inject(0x080, {});      // SYNC
        inject(0x082, {0x10});  // too short to carry a code
        QVERIFY(transmit_frame(0x085, (const uint8_t*)"\x10\x23\x02", 3, 0));  // sent, not received
        panel_->poll();
        auto* list = child<QTableWidget>("emcy_list");
        QCOMPARE(list->rowCount(), 4);
        QCOMPARE(row_texts(list, 0).mid(1), QStringList({"1", "2310h", "02h", "01 02 03 04 05",
                                                         "持续过流/Continuous over-current"}));
        QCOMPARE(row_texts(list, 1).mid(1),
                 QStringList({"3", "2311h", "02h", "00 00 00 00 00",
                              "输出侧电流故障/Current on device output side (2300h)"}));
        QCOMPARE(row_texts(list, 2).mid(1),
                 QStringList({"32", "0A01h", "01h", "", "未知错误码/Unknown error code"}));
        QCOMPARE(row_texts(list, 3).mid(1), QStringList({"1", "0000h", "00h", "00 00 00 00 00",
                                                         "错误复位/Error reset or no error"}));
        child<QPushButton>("emcy_clear")->click();
        QCOMPARE(list->rowCount(), 0);
    }

    // Each button's frame, to the node of the spin box or to all; stop and
    // resets only once the user says yes. The drives act on them: node 3
    // reset announces its boot-up, and started it answers guarding as operational.
    void commands_put_their_frame_on_the_bus() {
        child<QPushButton>("nmt_start")->click();
        QCOMPARE(testing_support::sent_frames(), QStringList({"0 01 03"}));
        QVERIFY(messages_->messages().isEmpty());
        QVERIFY(transmit_frame(0x703, nullptr, 0, 1));
        panel_->poll();
        QCOMPARE(node_rows(child<QTableWidget>("nmt_states")),
                 (QList<QStringList>{{"3", "运行/Operational", "节点保护/Guarding"}}));

        testing_support::bus().clear_transmitted();
        messages_->answer_next(QMessageBox::No);
        child<QPushButton>("nmt_reset_node")->click();
        QVERIFY(testing_support::sent_frames().isEmpty());
        QCOMPARE(messages_->messages().size(), 1);
        QVERIFY2(messages_->texts()[0].contains("Send \"复位节点/Reset node\" to node 3?"),
                 qPrintable(messages_->texts()[0]));

        child<QPushButton>("nmt_reset_node")->click();  // answered yes
        panel_->poll();
        QCOMPARE(node_rows(child<QTableWidget>("nmt_states")),
                 (QList<QStringList>{{"3", "启动/Boot-up", "启动报文/Boot-up message"}}));

        child<QSpinBox>("nmt_node")->setValue(0);
        for (const char* button : {"nmt_stop", "nmt_preop", "nmt_reset_communication"})
            child<QPushButton>(button)->click();
        QCOMPARE(testing_support::sent_frames(),
                 QStringList({"0 81 03", "0 02 00", "0 80 00", "0 82 00"}));
        QVERIFY(messages_->texts().last().contains("to every node"));
    }

    // Against the simulated drive's own producers rather than injected frames:
    // node 3 started by the panel, its heartbeat switched on by SDO, then a
    // fault under CANopen command sends an emergency and the fault reset clears it.
    void the_drives_own_heartbeat_and_emergencies() {
        child<QPushButton>("nmt_start")->click();
        const uint8_t heartbeat_100ms[] = {0x2B, 0x17, 0x10, 0x00, 100, 0, 0, 0};
        const uint8_t controlword_0[] = {0x2B, 0x40, 0x60, 0x00, 0, 0, 0, 0};
        QVERIFY(transmit_frame(0x603, heartbeat_100ms, 8, 0));
        QVERIFY(transmit_frame(0x603, controlword_0, 8, 0));  // a master takes command
        testing_support::bus().advance(std::chrono::milliseconds(250));
        testing_support::bus().drive(3)->inject_fault(sim::Fault::OverTemperature);
        testing_support::bus().advance(std::chrono::milliseconds(1));
        panel_->poll();
        QCOMPARE(node_rows(child<QTableWidget>("nmt_states")),
                 (QList<QStringList>{{"3", "运行/Operational", "心跳/Heartbeat"}}));
        auto* list = child<QTableWidget>("emcy_list");
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(row_texts(list, 0).mid(1), QStringList({"3", "4210h", "01h", "05 00 00 00 00",
                                                         "驱动器过温/Excess device temperature"}));

        const uint8_t fault_reset[] = {0x2B, 0x40, 0x60, 0x00, 0x80, 0, 0, 0};
        QVERIFY(transmit_frame(0x603, fault_reset, 8, 0));
        testing_support::bus().advance(std::chrono::milliseconds(1));
        panel_->poll();
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(row_texts(list, 1).mid(1, 3), QStringList({"3", "0000h", "00h"}));
    }

    // A state older than three heartbeat periods is lost. The period is the
    // heartbeat time written to the node (1017h) or read back, else the
    // interval two successive heartbeats agree on; a node given a heartbeat
    // time that never sends one is said to be so.
    void an_old_state_shows_as_lost() {
        uint64_t now_ms = 0;
        panel_->set_clock([&now_ms] { return now_ms * 1000; });
        auto* states = child<QTableWidget>("nmt_states");
        auto state_of = [states](int row) { return states->item(row, 1)->text(); };

        panel_->take(traced(0, 0x601, {0x2B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0, 0},
                            true));                                            // 1000 ms
        panel_->take(traced(0, 0x583, {0x4B, 0x17, 0x10, 0x00, 0xF4, 0x01}));  // read: 500 ms
        panel_->take(traced(10, 0x701, {0x05}));
        for (uint64_t t : {0, 200, 400}) panel_->take(traced(t, 0x711, {0x05}));  // observed 200 ms
        panel_->take(traced(0, 0x712, {0x05}));  // one heartbeat: no period known
        now_ms = 2900;
        panel_->show_ages();
        QCOMPARE(state_of(0), QStringLiteral("运行/Operational"));
        QCOMPARE(state_of(1), QStringLiteral("丢失/Lost: 从未收到心跳/no heartbeat ever (500 ms)"));
        QVERIFY2(state_of(2).startsWith(QStringLiteral("丢失/Lost")), qPrintable(state_of(2)));
        QCOMPARE(state_of(3), QStringLiteral("运行/Operational"));

        now_ms = 3011;
        panel_->show_ages();
        QCOMPARE(state_of(0),
                 QStringLiteral("丢失/Lost (超过3个心跳周期/over 3 heartbeat periods of 1000 ms; "
                                "最后/last: 运行/Operational)"));
        QCOMPARE(states->item(0, 1)->background().color(), QColor(230, 40, 40));
        QCOMPARE(state_of(3), QStringLiteral("运行/Operational"));

        panel_->take(traced(3020, 0x701, {0x7F}));  // heard again
        panel_->show_ages();
        QCOMPARE(state_of(0), QStringLiteral("预运行/Pre-operational"));
        QCOMPARE(states->item(0, 1)->background().style(), Qt::NoBrush);
    }

    void a_closed_adapter_sends_nothing() {
        close_adapter();
        link_state.device_open = 0;
        child<QPushButton>("nmt_start")->click();
        QVERIFY(testing_support::sent_frames().isEmpty());
        QCOMPARE(child<QLabel>("nmt_status")->text(),
                 QString("适配器未打开/The adapter is not open"));
    }
};

QTEST_MAIN(NmtWindowTest)
#include "test_nmt_window.moc"
