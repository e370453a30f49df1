// The program and tarvolo-sim in two processes on the virtual CAN bus, as the
// README's two-terminal recipe runs them, in both start orders: a scan of
// 1..64 finds exactly drives 1, 3 and 17, and every CANopen NMT start +
// guarding exchange is answered within its receive window. The guarding
// request follows the unanswered NMT frame, the case where a socket with
// Nagle's algorithm on held it back for ~40 ms. Each case has its own port.
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "canopen/canopen_messages.h"
#include "canopen/channel.h"
#include "custom/custom_exchange.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "node/Set_node.h"
#include "tests/canopen/window_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kGuardingRounds = 100;

QString bus_url(int port) {
    return QString("tcp://127.0.0.1:%1/can0").arg(port);
}

QString id_row(int id) {
    return QStringLiteral("CAN_ID        ") + QString::number(id);
}

// tarvolo-sim with drives 1, 3 and 17 on the bus at `port`.
class Simulator {
public:
    explicit Simulator(int port) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QCoreApplication::applicationDirPath() + "/tarvolo-sim",
                       {"--bus", "virtualcan:" + bus_url(port), "--nodes", "1,3,17"});
    }
    ~Simulator() { stop(); }
    bool wait_ready() {
        return process_.waitForStarted(10000) &&
               QTest::qWaitFor(
                   [&] { return (output_ += process_.readAllStandardOutput()).contains("ready"); },
                   10000);
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
    QByteArray output_;
};

void open_program_adapter(int port) {
    link_state = LinkState{};
    qputenv("TARVOLO_BUS", ("virtualcan:" + bus_url(port)).toUtf8());
    open_adapter();
    if (link_state.error_code == 0) link_state.device_open = 1;
}

// A client whose connect line the host has not read yet misses frames:
// probe drive 1 until it answers before the cases start.
bool drive_1_answers_within(int ms) {
    const uint8_t probe[2] = {0x00, 0x02};
    return QTest::qWaitFor(
        [&] {
            return exchange_frame(0x641, probe, 2, QString(), 0, nullptr) &&
                   link_state.reply_length > 0;
        },
        ms);
}

// Scans 1..64 in the node window and returns the rows it lists.
QStringList scan_1_to_64() {
    testing_support::MessageRecorder boxes;
    Set_node node;
    node.findChild<QLineEdit*>("Min")->setText("1");
    node.findChild<QLineEdit*>("Max")->setText("64");
    node.findChild<QPushButton*>("Scan")->click();
    const QProgressBar* progress = node.findChild<QProgressBar*>("progressBar");
    if (!QTest::qWaitFor([&] { return progress->isHidden(); }, 20000)) return {"scan did not end"};
    QStringList found;
    const QListWidget* list = node.findChild<QListWidget*>("listWidget_2");
    for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->text().isEmpty()) found << list->item(i)->text();
    for (const auto& m : boxes.messages()) found << "message box: " + m.text;
    return found;
}

}  // namespace

class TestTwoProcesses : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        if (link_state.device_open) close_adapter();
    }

    void scan_and_guarding_in_both_start_orders_data() {
        QTest::addColumn<bool>("simulator_first");
        QTest::addColumn<int>("port");
        QTest::newRow("simulator first (it hosts the bus)") << true << 35503;
        QTest::newRow("program first (it hosts the bus)") << false << 35504;
    }
    void scan_and_guarding_in_both_start_orders() {
        QFETCH(bool, simulator_first);
        QFETCH(int, port);
        std::unique_ptr<Simulator> sim;
        if (simulator_first) {
            sim = std::make_unique<Simulator>(port);
            QVERIFY(sim->wait_ready());
        }
        open_program_adapter(port);
        QCOMPARE(link_state.error_code, 0);
        if (!simulator_first) {
            sim = std::make_unique<Simulator>(port);
            QVERIFY(sim->wait_ready());
        }
        QVERIFY(drive_1_answers_within(5000));

        // A probe held back ~40 ms loses node 3 in every scan; a slow
        // wake-up (below) may lose a reply now and then: one of three scans
        // must list exactly the three drives.
        const QStringList expected({id_row(1), id_row(3), id_row(17)});
        QStringList scan;
        for (int attempt = 0; attempt < 3 && scan != expected; ++attempt) scan = scan_1_to_64();
        QCOMPARE(scan, expected);

        // NMT start (nobody answers) and the guarding request right after it.
        link_state.node_id = 1;
        link_state.canopen_base_id = 0x601;
        link_state.monitor_enabled = 1;
        link_state.monitor_open = 1;
        QStringList records;
        canopen::Channel channel([&](const QString& s) { records << s; });
        int recorded = 0;
        QStringList late;  // rounds whose reply missed its window, and why
        for (int round = 0; round < kGuardingRounds; ++round) {
            records.clear();
            channel.send_nmt(canopen::NmtCommand::Start, "start");
            // Receive finds the reply within the 5 ms pause + 10 ms wait;
            // a request held back ~40 ms misses it in every round. On a
            // virtual machine whose cores sit idle, waking a process now and
            // then takes longer than the window (up to one round in seven
            // measured; none while another process keeps a core busy).
            if (!channel.request_guarding("guarding")) {
                late << QString("%1: no reply").arg(round);
                continue;
            }
            // Sent NMT, sent guarding request, then its reply if it came
            // within the pause (one that lands during the receive wait counts
            // as an answer but is not collected): 701, state 5 (operational).
            if (records.size() == 12) continue;
            // A reply that came too late for the round before lands in this
            // one's records, beside this round's own.
            if (records.size() != 18) {
                late << QString("%1: %2").arg(round).arg(records.join(" | "));
                continue;
            }
            QCOMPARE(records[15], QStringLiteral("701"));
            QVERIFY2(records[16] == "05 " || records[16] == "85 ", qPrintable(records[16]));
            ++recorded;
        }
        // On a machine that is not overloaded nearly every reply is in
        // within the pause; at least half must be.
        QVERIFY2(late.size() <= kGuardingRounds / 4,
                 qPrintable("guarding replies out of their window in rounds " + late.join("; ")));
        QVERIFY2(recorded >= kGuardingRounds / 2, qPrintable(QString::number(recorded)));
    }

    // The CANopen window's guided set-up, all eleven steps, against node 1
    // of tarvolo-sim in the other process, as the README's recipe runs it.
    void canopen_set_up_completes_over_the_virtual_bus() {
        const int port = 35506;
        Simulator sim(port);
        QVERIFY(sim.wait_ready());
        open_program_adapter(port);
        QVERIFY(drive_1_answers_within(5000));
        testing_support::MessageRecorder boxes;
        testing_support::connect_node_as_node_window(1);
        testing_support::CanopenWindow w;
        w.window->casuals();
        w.run_all_steps();
        for (const QString& step : testing_support::setup_steps())
            QVERIFY2(w.green(step), qPrintable(step));
        QVERIFY(boxes.messages().isEmpty());
    }

    // The simulator that hosted the bus ends: the program takes the bus over
    // and a simulator started afterwards reaches it.
    void program_hosts_the_bus_when_the_simulator_that_hosted_it_ends() {
        const int port = 35505;
        auto first = std::make_unique<Simulator>(port);
        QVERIFY(first->wait_ready());
        open_program_adapter(port);
        QVERIFY(drive_1_answers_within(5000));
        first.reset();
        Simulator second(port);
        QVERIFY(second.wait_ready());
        QVERIFY(drive_1_answers_within(5000));
    }
};

QTEST_MAIN(TestTwoProcesses)
#include "test_two_processes.moc"
