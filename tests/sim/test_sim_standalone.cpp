// tarvolo-sim in its own process, reached over the virtualcan bus.
#include <QCanBus>
#include <QCanBusDevice>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

// Each slot starts tarvolo-sim as its own process and checks it only by exit code, output streams
// and CAN frames.
class TestSimStandalone : public QObject {
    Q_OBJECT

private:
    // The simulator is expected beside the test executable.
    static QString program() { return QCoreApplication::applicationDirPath() + "/tarvolo-sim"; }

private slots:
    // Each row is a command line the simulator must reject.
    void bad_arguments_give_usage_and_exit_code_2_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{"--speed", "3"};
        QTest::newRow("node 0") << QStringList{"--nodes", "0"};
        QTest::newRow("node list with a gap") << QStringList{"--nodes", "1,,3"};
        QTest::newRow("node above 127") << QStringList{"--nodes", "1,128"};
        QTest::newRow("backwards range") << QStringList{"--nodes", "32-1"};
        QTest::newRow("bus without interface") << QStringList{"--bus", "virtualcan"};
        QTest::newRow("missing value") << QStringList{"--nodes"};
    }
    void bad_arguments_give_usage_and_exit_code_2() {
        QFETCH(QStringList, arguments);
        QProcess p;
        p.start(program(), arguments);
        // The 10 s bound keeps a simulator that does not exit from hanging the test.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 2);
        // The usage text goes to standard error, not standard output.
        QVERIFY(p.readAllStandardError().startsWith("usage: tarvolo-sim"));
    }

    // A bracket pasted from a usage line is named; --help and --version answer
    // on standard output with 0.
    void help_version_and_the_argument_at_fault() {
        QProcess p;
        // A valid bus is given so that only the bracketed argument is at fault.
        p.start(program(), {"--bus", "virtualcan:can0", "[--strict]"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("tarvolo-sim: unknown argument '[--strict]'"));
        // The same QProcess is reused; the previous run has finished.
        for (const QString option : {"--help", "--version"}) {
            p.start(program(), {option});
            QVERIFY(p.waitForFinished(10000));
            QCOMPARE(p.exitCode(), 0);
            const QByteArray out = p.readAllStandardOutput();
            QVERIFY2(out.startsWith(option == "--help" ? "usage: tarvolo-sim" : "tarvolo-sim 1."),
                     out.constData());
            QVERIFY(p.readAllStandardError().isEmpty());
        }
    }

    void drives_answer_over_virtualcan() {
        // Without the virtualcan plugin there is no bus to reach the simulator over.
        if (!QCanBus::instance()->plugins().contains("virtualcan"))
            QSKIP("the QtSerialBus plugin virtualcan is not installed");
        QProcess sim;
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        sim.start(program(), {"--bus", "virtualcan:can0", "--nodes", "1,17"});
        QVERIFY(sim.waitForStarted(10000));
        // On any failed check below, the guard still ends the simulator and shows its standard
        // error if it exited non-zero.
        auto stop = qScopeGuard([&sim] {
            sim.terminate();
            sim.waitForFinished(10000);
            if (sim.exitCode() != 0)
                qWarning("tarvolo-sim: %s", sim.readAllStandardError().constData());
        });
        QByteArray output;
        // Standard output may arrive in pieces, so reads are accumulated until "ready" appears.
        QTRY_VERIFY_WITH_TIMEOUT((output += sim.readAllStandardOutput()).contains("ready"), 10000);

        QString error;
        std::unique_ptr<QCanBusDevice> device(
            QCanBus::instance()->createDevice("virtualcan", "can0", &error));
        QVERIFY2(device, qPrintable(error));
        QVERIFY(device->connectDevice());
        // The device may connect asynchronously, so the state is polled.
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), QCanBusDevice::ConnectedState, 10000);

        // The frame goes to 640h + node 1, and its reply is expected on 5C1h.
        QVERIFY(device->writeFrame(QCanBusFrame(0x641, QByteArray::fromHex("0002"))));
        QTRY_VERIFY_WITH_TIMEOUT(device->framesAvailable() > 0, 10000);
        const QCanBusFrame reply = device->readFrame();
        QCOMPARE(reply.frameId(), 0x5C1u);
        QCOMPARE(reply.payload(), QByteArray::fromHex("00000000"));

        // Node guarding as a remote frame, answered by the CANopen drive only.
        QCanBusFrame guarding(0x711, QByteArray());
        guarding.setFrameType(QCanBusFrame::RemoteRequestFrame);
        device->writeFrame(guarding);
        QCanBusFrame guard_1(0x701, QByteArray());
        guard_1.setFrameType(QCanBusFrame::RemoteRequestFrame);
        device->writeFrame(guard_1);
        QTRY_VERIFY_WITH_TIMEOUT(device->framesAvailable() > 0, 10000);
        const QCanBusFrame guard_reply = device->readFrame();
        QCOMPARE(guard_reply.frameId(), 0x701u);
        // 7Fh is pre-operational, with the guarding toggle bit clear in the first answer.
        QCOMPARE(guard_reply.payload(), QByteArray::fromHex("7F"));

        device->disconnectDevice();
        sim.terminate();  // SIGTERM: a clean end
        QVERIFY(sim.waitForFinished(10000));
        // A normal exit with code 0 shows the simulator handled SIGTERM itself.
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSimStandalone)
#include "test_sim_standalone.moc"
