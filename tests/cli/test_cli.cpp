// tarvolo-cli run as a user runs it: a second process, its exit code, what it
// prints, and what it captures from a virtual bus that this test floods.
#include <QCanBus>
#include <QCanBusDevice>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// A port of the virtual bus of its own, so that this test needs no lock.
const char* const kBusUrl = "tcp://127.0.0.1:35521/can0";

struct Run {
    int exit_code = -1;
    QString out, err;
};

Run run_cli(const QStringList& args, const QByteArray& bus = "sim") {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARVOLO_BUS", bus);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli", args);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QStringList lines(const QString& text) {
    return text.split('\n', Qt::SkipEmptyParts);
}

// "(1.000001) can0 641#0002 T" without its time stamp.
QStringList without_time(const QStringList& log) {
    QStringList out;
    for (const QString& line : log) out << line.section(' ', 1);
    return out;
}

}  // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void bad_arguments_exit_with_2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("nothing") << QStringList() << "usage:";
        QTest::newRow("unknown command")
            << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
        QTest::newRow("bus without value") << QStringList{"scan", "--bus"} << "--bus needs a value";
        QTest::newRow("scan below 1") << QStringList{"scan", "0", "64"} << "MIN and MAX";
        QTest::newRow("scan above 64") << QStringList{"scan", "1", "65"} << "MIN and MAX";
        QTest::newRow("scan reversed") << QStringList{"scan", "10", "5"} << "MIN is above MAX";
        QTest::newRow("scan one bound") << QStringList{"scan", "5"} << "MIN MAX";
        QTest::newRow("send nothing") << QStringList{"send"} << "no frame given";
        QTest::newRow("send short id") << QStringList{"send", "64#00"} << "is not a frame";
        QTest::newRow("send odd data") << QStringList{"send", "641#0"} << "is not a frame";
        QTest::newRow("send nine bytes")
            << QStringList{"send", "641#000102030405060708"} << "is not a frame";
        QTest::newRow("send bad wait") << QStringList{"send", "641#00", "--wait", "x"} << "--wait";
        QTest::newRow("dump count 0") << QStringList{"dump", "--count", "0"} << "--count";
        QTest::newRow("dump bad filter") << QStringList{"dump", "--filter", "xyz"} << "ID:MASK";
        QTest::newRow("dump log missing") << QStringList{"dump", "--log"} << "--log needs a value";
        QTest::newRow("dump stray word") << QStringList{"dump", "now"} << "unexpected 'now'";
    }
    void bad_arguments_exit_with_2() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const Run r = run_cli(args);
        QCOMPARE(r.exit_code, 2);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    void help_lists_every_command() {
        const Run r = run_cli({"--help"});
        QCOMPARE(r.exit_code, 0);
        for (const char* command : {"dump", "send", "scan"}) QVERIFY(r.out.contains(command));
    }

    void a_bus_that_cannot_open_fails_with_1() {
        const Run r = run_cli({"--bus", "nosuchplugin:can0", "scan"});
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("cannot open the CAN adapter"), qPrintable(r.err));
    }

    void scan_lists_the_nodes_that_answer() {
        Run r = run_cli({"scan"}, "sim:2,5,64");
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(lines(r.out), QStringList({"2", "5", "64"}));
        r = run_cli({"scan", "3", "63"}, "sim:2,64");
        QCOMPARE(r.exit_code, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("no node answered in 3..63"), qPrintable(r.err));
    }

    // Each frame sent, then what came back, in bus order.
    void send_prints_the_frames_and_their_replies() {
        const Run r = run_cli({"send", "643#0002", "123#R", "641#010000000001"}, "sim:1,3");
        QCOMPARE(r.exit_code, 0);
        const QStringList log = lines(r.out);
        QCOMPARE(log.size(), 5);
        QVERIFY(log[0].startsWith('('));
        const QStringList frames = without_time(log);
        QCOMPARE(frames[0], QString("can0 643#0002 T"));
        QVERIFY2(frames[1].startsWith("can0 5C3#"), qPrintable(frames[1]));
        QCOMPARE(frames[2], QString("can0 123#R T"));
        QCOMPARE(frames[3], QString("can0 641#010000000001 T"));
        QCOMPARE(frames[4], QString("can0 5C1#01"));
    }

    // Frames from another client of a virtual bus, captured by dump: every
    // frame the filter passes, in order, none invented; and Ctrl+C ends a
    // dump cleanly with what it read on disk.
    void dump_captures_a_virtual_bus() {
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        std::unique_ptr<QCanBusDevice> peer(
            QCanBus::instance()->createDevice("virtualcan", kBusUrl));
        QVERIFY(peer);
        QVERIFY(peer->connectDevice());
        QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);

        QTemporaryDir dir;
        const QString log_path = dir.filePath("dump.log");
        QProcess dump;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVOLO_BUS", QString("virtualcan:") + kBusUrl);
        dump.setProcessEnvironment(env);
        dump.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                   {"dump", "--filter", "!7FF", "--log", log_path, "--count", "300"});
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += dump.readAllStandardError()).contains("reading the bus"),
                                  said.constData(), 10000);

        QStringList expected;
        for (int i = 0; i < 400; ++i) {
            const bool filtered_out = i % 4 == 3;
            const uint id = filtered_out ? 0x7FF : 0x100 + (i % 64);
            QByteArray payload;
            for (int b = 0; b < i % 9; ++b) payload.append(char(i + b));
            if (i == 10) {
                QCanBusFrame remote(0x701, QByteArray());
                remote.setFrameType(QCanBusFrame::RemoteRequestFrame);
                peer->writeFrame(remote);
                expected << "can0 701#R";
                continue;
            }
            peer->writeFrame(QCanBusFrame(id, payload));
            if (!filtered_out)
                expected << "can0 " + QString("%1").arg(id, 3, 16, QChar('0')).toUpper() + "#" +
                                QString(payload.toHex().toUpper());
            if (i % 50 == 49) QTest::qWait(5);
        }
        // The bus lives in this process: keep its event loop running while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(dump.state() == QProcess::NotRunning, 20000);
        QCOMPARE(dump.exitCode(), 0);
        QFile file(log_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList captured = lines(file.readAll());
        QCOMPARE(captured.size(), 300);
        const QStringList got = without_time(captured);
        for (int i = 0; i < 300; ++i) QCOMPARE(got[i], expected[i]);

        // Without a count, SIGINT ends it; every frame read is in the file.
        QProcess endless;
        endless.setProcessEnvironment(env);
        endless.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                      {"dump", "--log", log_path});
        said.clear();
        QTRY_VERIFY2_WITH_TIMEOUT(
            (said += endless.readAllStandardError()).contains("reading the bus"), said.constData(),
            10000);
        for (int i = 0; i < 10; ++i) peer->writeFrame(QCanBusFrame(0x181, QByteArray(1, char(i))));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log_path).size() >= 10 * 30, 10000);
        ::kill(pid_t(endless.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(endless.state() == QProcess::NotRunning, 5000);
        QCOMPARE(endless.exitStatus(), QProcess::NormalExit);
        QCOMPARE(endless.exitCode(), 0);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList ten = lines(file.readAll());
        QCOMPARE(ten.size(), 10);
        QCOMPARE(ten[9].section(' ', 1), QString("can0 181#09"));
        peer->disconnectDevice();
    }
};

QTEST_MAIN(TestCli)
#include "test_cli.moc"
