// tarvolo-cli run as a user runs it: a second process, its exit code, what it
// prints, and what it captures from a virtual bus that this test floods.
#include <QCanBus>
#include <QCanBusDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

#include "tarvolo_version.h"

namespace {

// A port of the virtual bus of its own, so that this test needs no lock (one
// port per process: the bus host this process starts serves only the first).
const char* const kBusUrl = "tcp://127.0.0.1:35521/can0";
// A port of its own for the simulator test, so tarvolo-sim and the peers on kBusUrl never share a
// bus.
const char* const kSimulatorBusUrl = "tcp://127.0.0.1:35547/can0";

// What one run of tarvolo-cli left: -1 when it did not finish within the wait, -2 when it did not
// exit normally, else its exit code, with both output streams as text.
struct Run {
    int exit_code = -1;
    QString out, err;
};

// The program runs in an unset locale (its messages in Chinese with the
// English, as they always were) unless `locale` gives LANG.
QProcessEnvironment cli_environment(const QString& bus, const QString& locale = {}) {
    // Starts from this process's environment so paths and libraries carry over, then sets the bus
    // through TARVOLO_BUS.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARVOLO_BUS", bus);
    // Every variable that could pick a language is removed, so the only language hint the program
    // sees is the one `locale` adds.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG", "TARVOLO_LANG"})
        env.remove(variable);
    if (!locale.isEmpty()) env.insert("LANG", locale);
    return env;
}

// bus defaults to "sim", the in-process simulated drives; forms like "sim:2,5,64" choose which
// node IDs answer.
Run run_cli(const QStringList& args, const QByteArray& bus = "sim", const QString& locale = {}) {
    QProcess p;
    p.setProcessEnvironment(cli_environment(bus, locale));
    // The program is looked for beside the test binary.
    p.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli", args);
    Run r;
    // A run that hangs for 30 s is killed and reported with exit_code -1, which no expectation in
    // this file accepts.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash or a signal gives -2, so a test expecting 0, 1 or 2 fails instead of reading a
    // meaningless code.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Blank lines are dropped; where an empty line must keep its place the tests compare the raw
// output, as the refused-object row does.
QStringList lines(const QString& text) {
    return text.split('\n', Qt::SkipEmptyParts);
}

// "(1.000001) can0 641#0002 T" without its time stamp.
QStringList without_time(const QStringList& log) {
    // section(' ', 1) keeps every field from the second on, so "(1.000001) can0 641#0002 T"
    // becomes "can0 641#0002 T".
    QStringList out;
    for (const QString& line : log) out << line.section(' ', 1);
    return out;
}

}  // namespace

// Every test starts tarvolo-cli, sometimes next to tarvolo-sim, as a separate process and checks
// only what a user sees: exit code, both output streams and files written.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // Usage errors: each row gives the arguments and a piece of the message they must produce.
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
        QTest::newRow("sdo neither read nor write") << QStringList{"sdo", "get"} << "read or write";
        QTest::newRow("sdo read missing sub")
            << QStringList{"sdo", "read", "1", "1000"} << "sdo read takes NODE INDEX SUB";
        QTest::newRow("sdo write missing value")
            << QStringList{"sdo", "write", "1", "6060", "0"} << "sdo write takes";
        QTest::newRow("sdo node 0") << QStringList{"sdo", "read", "0", "1000", "0"} << "NODE";
        QTest::newRow("sdo node 128") << QStringList{"sdo", "read", "128", "1000", "0"} << "NODE";
        QTest::newRow("sdo index not hex")
            << QStringList{"sdo", "read", "1", "60G4", "0"} << "INDEX is hexadecimal";
        QTest::newRow("sdo index too big")
            << QStringList{"sdo", "read", "1", "10000", "0"} << "INDEX is hexadecimal";
        QTest::newRow("sdo sub too big") << QStringList{"sdo", "read", "1", "1018", "100"} << "SUB";
        QTest::newRow("sdo unknown type")
            << QStringList{"sdo", "read", "1", "1000", "0", "--type", "u7"} << "unknown type 'u7'";
        QTest::newRow("sdo unknown type lists the types")
            << QStringList{"sdo", "read", "1", "1000", "0", "--type", "u7"}
            << "u8 (UNSIGNED8), u16 (UNSIGNED16)";
        QTest::newRow("sdo write as JSON")
            << QStringList{"sdo", "write", "1", "6060", "0", "1", "--json"} << "--json goes with";
        QTest::newRow("sdo type missing")
            << QStringList{"sdo", "read", "1", "1000", "0", "--type"} << "--type needs a type";
        QTest::newRow("sdo value outside type")
            << QStringList{"sdo", "write", "1", "6060", "0", "300", "--type", "u8"}
            << "300 is outside UNSIGNED8";
        // 0xFFFFFFFFFFFFFFFF+2 overflows 64 bits while being parsed, so the message names the
        // addition before any type range is checked.
        QTest::newRow("sdo value wraps past 64 bits")
            << QStringList{"sdo", "write", "1", "607A", "0", "0xFFFFFFFFFFFFFFFF+2", "--type", "u8"}
            << "adding 2 goes beyond";
        QTest::newRow("sdo untyped value wraps past 64 bits")
            << QStringList{"sdo", "write", "1", "607A", "0", "0xFFFFFFFFFFFFFFFF+2"}
            << "adding 2 goes beyond";
        QTest::newRow("sdo untyped text")
            << QStringList{"sdo", "write", "1", "6060", "0", "fast"} << "'fast' is not one";
        // With several objects the arguments come as INDEX SUB pairs, so a trailing 1018 is an
        // incomplete pair.
        QTest::newRow("sdo read several, a SUB missing")
            << QStringList{"sdo", "read", "1", "1000", "0", "1018"}
            << "sdo read takes NODE INDEX SUB [INDEX SUB ...]";
        QTest::newRow("sdo read --all with objects")
            << QStringList{"sdo", "read", "1", "1000", "0", "--eds", "x.eds", "--all"}
            << "sdo read takes NODE INDEX SUB [INDEX SUB ...]";
        QTest::newRow("sdo read --all without EDS")
            << QStringList{"sdo", "read", "1", "--all"} << "--all needs --eds FILE";
        QTest::newRow("sdo read several, bad SUB")
            << QStringList{"sdo", "read", "1", "1000", "0", "1018", "1G"} << "SUB";
        QTest::newRow("nmt unknown command") << QStringList{"nmt", "halt", "1"} << "none of start";
        QTest::newRow("nmt node 128") << QStringList{"nmt", "stop", "128"} << "NODE";
        QTest::newRow("nmt no node") << QStringList{"nmt", "stop"} << "nmt takes";
        QTest::newRow("scan --canopen node 128")
            << QStringList{"scan", "--canopen", "1", "128"} << "node IDs from 1 to 127";
        QTest::newRow("status backwards") << QStringList{"status", "9", "3"} << "MIN is above MAX";
    }
    // Every bad argument exits with 2, says why on standard error and prints nothing on standard
    // output.
    void bad_arguments_exit_with_2() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const Run r = run_cli(args);
        QCOMPARE(r.exit_code, 2);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // --help exits 0 and names every command and, by full name, every type.
    void help_lists_every_command() {
        const Run r = run_cli({"--help"});
        QCOMPARE(r.exit_code, 0);
        for (const char* command : {"dump", "send", "scan", "sdo", "nmt", "status"})
            QVERIFY(r.out.contains(command));
        // Every type by name, the last ones included: nothing left to guess.
        for (const char* type :
             {"i8 (INTEGER8)", "real64 (REAL64)", "string (VISIBLE_STRING)", "domain (DOMAIN)"})
            QVERIFY2(r.out.contains(type), type);
    }

    // The printed version must be exactly the one built into the test from tarvolo_version.h.
    void version_is_the_projects() {
        const Run r = run_cli({"--version"});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out, QString("tarvolo-cli " TARVOLO_VERSION "\n"));
    }

    // Results for scripts: the IDs as one JSON array, a read as one object
    // whose value is a number for an integer and a string for a text.
    void json_for_scripts() {
        // On sim:2,5,64 only nodes 2, 5 and 64 answer, so the JSON array holds exactly those IDs.
        Run r = run_cli({"scan", "--json"}, "sim:2,5,64");
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out, QString("[2,5,64]\n"));
        r = run_cli({"sdo", "read", "1", "1018", "2", "--json"});
        QCOMPARE(r.exit_code, 0);
        QJsonObject read = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(read.value("node").toInt(), 1);
        QCOMPARE(read.value("index").toString(), QString("1018h"));
        QCOMPARE(read.value("sub").toString(), QString("02h"));
        QCOMPARE(read.value("type").toString(), QString("UNSIGNED32"));
        // 1018h sub 2 reads 1026 = 0x402, whose little-endian bytes "02 04 00 00" are reported
        // beside the number.
        QCOMPARE(read.value("value").toVariant(), QVariant(qint64(1026)));
        QCOMPARE(read.value("bytes").toString(), QString("02 04 00 00"));
        // 1008h is a string, so the JSON value is text instead of a number.
        r = run_cli({"sdo", "read", "1", "1008", "0", "--json"});
        read = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(read.value("type").toString(), QString("VISIBLE_STRING"));
        QCOMPARE(read.value("value").toString(), QString("Tarvolo simulated servo drive"));
    }

    // A drive's state for scripts and people: node 1 boots switch-on disabled;
    // node 17 has no CANopen.
    void status_of_a_drive() {
        // Node 1 of the default simulation answers with its statusword; under mask 4Fh it must
        // read 40h, agreeing with the state name.
        Run r = run_cli({"status", "1", "--json"});
        QCOMPARE(r.exit_code, 0);
        const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(o.value("node").toInt(), 1);
        QCOMPARE(o.value("state").toString(), QString("switch on disabled"));
        QCOMPARE(o.value("statusword").toInt() & 0x4F, 0x40);
        QVERIFY(o.contains("mode") && o.contains("error_register"));
        r = run_cli({"status", "1"});
        QVERIFY2(r.out.startsWith("node 1: switch on disabled (statusword "), qPrintable(r.out));
        // Node 17 answers no SDO, so status fails with exit code 1 and names the object it could
        // not read.
        r = run_cli({"status", "17"});
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("cannot read the statusword 6041h"), qPrintable(r.err));
    }

    // Texts in a terminal follow the language rule: English alone for an
    // English (or C.UTF-8) locale, Chinese with the English for a Chinese one.
    void abort_text_in_the_terminals_language_data() {
        // Each locale is given through LANG alone, every other language variable having been
        // removed by cli_environment.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("chinese");
        const QString english = "abort 06010002h: Attempt to write a read only object";
        QTest::newRow("C.UTF-8") << "C.UTF-8" << english << false;
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << english << false;
        QTest::newRow("zh_CN.UTF-8")
            << "zh_CN.UTF-8"
            << "abort 06010002h: 试图写只读对象/Attempt to write a read only object" << true;
    }
    void abort_text_in_the_terminals_language() {
        QFETCH(QString, locale);
        QFETCH(QString, says);
        QFETCH(bool, chinese);
        // The node refuses the write to 1000h, so the abort text is printed in the locale's
        // language and the exit code is 1.
        const Run r =
            run_cli({"sdo", "write", "1", "1000", "0", "5", "--type", "u32"}, "sim", locale);
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        // \p{Han} matches any Chinese character, so this decides whether the Chinese half was
        // printed at all.
        QCOMPARE(r.err.contains(QRegularExpression("\\p{Han}")), chinese);
    }

    void a_bus_that_cannot_open_fails_with_1() {
        // An unknown backend makes the adapter fail to open, a runtime failure (exit 1) rather
        // than a usage error (exit 2).
        const Run r = run_cli({"--bus", "nosuchplugin:can0", "scan"});
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("cannot open the CAN adapter"), qPrintable(r.err));
    }

    // 1..32 with a second drive on ID 5; drive 17 carries no CANopen.
    void canopen_scan_lists_every_node_at_once() {
        // 32 drives plus a second on 5; node 17 is not listed and node 5 appears once, marked
        // duplicate, so 31 lines remain.
        const Run r = run_cli({"scan", "--canopen"}, "sim:1-32,5");
        QCOMPARE(r.exit_code, 0);
        const QStringList found = lines(r.out);
        QCOMPARE(found.size(), 31);
        // 00020192h is the 1000h value every listed node reports, 131474 in decimal as the SDO
        // rows show.
        QVERIFY(!found.contains("17 00020192h"));
        QCOMPARE(found.filter("duplicate"), QStringList{"5 00020192h duplicate"});
        QCOMPARE(found.first(), QString("1 00020192h"));
        QCOMPARE(found.last(), QString("32 00020192h"));
    }

    void status_describes_every_node() {
        // sim:1,3,3,100 gives four drives but three IDs; the JSON has one entry per ID in
        // ascending order, with 3 flagged as a duplicate.
        Run r = run_cli({"status", "--json"}, "sim:1,3,3,100");
        QCOMPARE(r.exit_code, 0);
        const QJsonArray nodes = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes[0]["node"].toInt(), 1);
        // Serial numbers 1 and 100 at the first and last entries show the entries run by node ID.
        QCOMPARE(nodes[0]["serial_number"].toInt(), 1);
        QCOMPARE(nodes[2]["serial_number"].toInt(), 100);
        QCOMPARE(nodes[0]["cia402_state"].toString(), QString("Switch on disabled"));
        QCOMPARE(nodes[0]["duplicate"].toBool(), false);
        QCOMPARE(nodes[1]["node"].toInt(), 3);
        QCOMPARE(nodes[1]["duplicate"].toBool(), true);
        QVERIFY(!nodes[0]["device_name"].toString().isEmpty());
        QVERIFY(!nodes[0]["software_version"].toString().isEmpty());
        // The plain table has a header line and one line per ID: 1 + 3 = 4.
        r = run_cli({"status"}, "sim:1,3,3,100");
        QCOMPARE(r.exit_code, 0);
        const QStringList table = lines(r.out);
        QCOMPARE(table.size(), 4);
        QVERIFY(table[0].startsWith("node"));
        QVERIFY2(table[2].startsWith("3 ") && table[2].endsWith("DUPLICATE ID"),
                 qPrintable(table[2]));
        QVERIFY2(table[1].contains("Switch on disabled"), qPrintable(table[1]));
    }

    // Two processes over the virtual CAN bus: 32 drives with a second one on ID 5.
    void canopen_scan_of_a_running_simulator() {
        // Without the virtualcan plugin the test is skipped instead of failing.
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        const QByteArray bus = "virtualcan:tcp://127.0.0.1:35613/can0";
        QProcess sim;
        // tarvolo-sim runs the same node set as the in-process scan above, so the same 31 lines
        // are expected across processes.
        sim.start(QCoreApplication::applicationDirPath() + "/tarvolo-sim",
                  {"--bus", bus, "--nodes", "1-32,5"});
        QVERIFY(sim.waitForStarted(10000));
        // The guard stops the simulator on every way out of the test, a failed check included.
        auto stop = qScopeGuard([&sim] {
            sim.terminate();
            sim.waitForFinished(10000);
        });
        QByteArray said;
        // Output is read until the simulator prints "ready", so the CLI does not start before the
        // drives are on the bus.
        QTRY_VERIFY_WITH_TIMEOUT((said += sim.readAllStandardOutput()).contains("ready"), 10000);

        Run r = run_cli({"scan", "--canopen"}, bus);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(lines(r.out).size(), 31);  // 17 carries no CANopen
        QCOMPARE(lines(r.out).filter("duplicate"), QStringList{"5 00020192h duplicate"});
        // status 30 32 covers 30, 31 and 32; the last entry is node 32 with serial 32.
        r = run_cli({"status", "30", "32", "--json"}, bus);
        QCOMPARE(r.exit_code, 0);
        const QJsonArray nodes = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes[2]["serial_number"].toInt(), 32);
    }

    void scan_lists_the_nodes_that_answer() {
        // Without bounds the whole range is scanned, 64 included, one ID per line.
        Run r = run_cli({"scan"}, "sim:2,5,64");
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(lines(r.out), QStringList({"2", "5", "64"}));
        // No node in 3..63 answers, so scan exits 1 with nothing on standard output and the range
        // named in the message.
        r = run_cli({"scan", "3", "63"}, "sim:2,64");
        QCOMPARE(r.exit_code, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("no node answered in 3..63"), qPrintable(r.err));
    }

    // Each frame sent, then what came back, in bus order.
    void send_prints_the_frames_and_their_replies() {
        // Frames go out in argument order and each reply follows the frame it answers: four sent
        // frames and two replies make six lines.
        const Run r =
            run_cli({"send", "643#0002", "123#R", "641#010000000001", "124#R8"}, "sim:1,3");
        QCOMPARE(r.exit_code, 0);
        const QStringList log = lines(r.out);
        QCOMPARE(log.size(), 6);
        // Lines start with a parenthesised time stamp, which without_time strips.
        QVERIFY(log[0].startsWith('('));
        const QStringList frames = without_time(log);
        // A sent frame ends in " T"; a frame received from the bus carries no marker.
        QCOMPARE(frames[0], QString("can0 643#0002 T"));
        QVERIFY2(frames[1].startsWith("can0 5C3#"), qPrintable(frames[1]));
        QCOMPARE(frames[2], QString("can0 123#R T"));
        QCOMPARE(frames[3], QString("can0 641#010000000001 T"));
        QCOMPARE(frames[4], QString("can0 5C1#01"));
        // A remote frame keeps the length it asks for.
        QCOMPARE(frames[5], QString("can0 124#R8 T"));
    }

    // cansend's notation: data bytes parted by dots, a remote frame's length.
    void send_takes_cansend_notation() {
        // Dots between data bytes are accepted on input and dropped on output, and "701#R1" is a
        // remote frame asking one byte.
        const Run r = run_cli({"send", "601#40.18.10.02.00.00.00.00", "701#R1"}, "sim:1");
        QCOMPARE(r.exit_code, 0);
        const QStringList frames = without_time(lines(r.out));
        QVERIFY2(frames.size() >= 3, qPrintable(r.out));  // and node guarding's answer
        QCOMPARE(frames[0], QString("can0 601#4018100200000000 T"));
        // The read of 1018h sub 2 is answered with 43h and the four bytes 02 04 00 00, which is
        // 1026.
        QVERIFY2(frames.contains("can0 581#4318100202040000"), qPrintable(r.out));
        QVERIFY2(frames.contains("can0 701#R1 T"), qPrintable(r.out));
    }

    // One SDO transfer on the in-process simulated drives (1, 3 and 17; 17 has
    // no CANopen): the value typed, a refusal with its code and meaning.
    void sdo_on_the_simulated_bus_data() {
        // Each row runs "tarvolo-cli sdo" with its arguments on the default simulated bus and
        // gives the exit code, the exact standard output and a piece of standard error.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("says");
        // Without a type an integer is shown in decimal and as eight hex digits: 131474 is
        // 0x00020192.
        QTest::newRow("read untyped")
            << QStringList{"read", "1", "1000", "0"} << 0 << "131474 (0x00020192)\n"
            << "";
        QTest::newRow("read untyped text, segmented")
            << QStringList{"read", "1", "1008", "0"} << 0 << "Tarvolo simulated servo drive\n"
            << "";
        // 0x1018 and 04h show that index and sub accept both hex notations.
        QTest::newRow("read typed, sub in hex")
            << QStringList{"read", "3", "0x1018", "04h", "--type", "UNSIGNED32"} << 0 << "3\n"
            << "";
        // -1000 as INTEGER32 is 0xFFFFFC18, sent little-endian as 18 FC FF FF.
        QTest::newRow("write typed")
            << QStringList{"write", "1", "607A", "0", "-1000", "--type", "i32"} << 0
            << "-1000 written (INTEGER32, 18 FC FF FF)\n"
            << "";
        // Untyped: 6060h is read first, so the value goes out as one byte.
        QTest::newRow("write untyped takes the size")
            << QStringList{"write", "1", "6060", "0", "3"} << 0 << "3 written (UNSIGNED8, 03)\n"
            << "";
        QTest::newRow("read string, segmented")
            << QStringList{"read", "1", "1008", "0", "--type", "string"} << 0
            << "Tarvolo simulated servo drive\n"
            << "";
        // The default, cleared locale gives the refusal in both languages.
        QTest::newRow("write read-only")
            << QStringList{"write", "1", "1000", "0", "5", "--type", "u32"} << 1 << ""
            << "node 1 refused 1000h sub 00h: abort 06010002h: "
               "试图写只读对象/Attempt to write a read only object";
        QTest::newRow("read missing object") << QStringList{"read", "1", "5FFF", "0"} << 1 << ""
                                             << "abort 06020000h";
        // The value gets past the client (exit 1, not 2) and the node answers with abort
        // 06090030h.
        QTest::newRow("write beyond range")
            << QStringList{"write", "1", "6060", "0", "-1"} << 1 << ""
            << "abort 06090030h";
        // Objects are read in the order given, repeats included, one line each; 02h and 2 name the
        // same sub.
        QTest::newRow("read several, in the order asked")
            << QStringList{"read", "1", "1018", "2", "1000", "0", "1018", "02h"} << 0
            << "1026 (0x00000402)\n131474 (0x00020192)\n1026 (0x00000402)\n"
            << "";
        // The refused object keeps its line, empty, so that line n answers object n.
        QTest::newRow("read several, one refused")
            << QStringList{"read", "1", "1000", "0", "5FFF", "0", "1018", "2"} << 1
            << "131474 (0x00020192)\n\n1026 (0x00000402)\n"
            << "node 1 refused 5FFFh sub 00h: abort 06020000h";
        // With an EDS the types come from it: the string prints as text and 1018h sub 2 as plain
        // 1026 without the hex form.
        QTest::newRow("read several, typed by the EDS")
            << QStringList{"read", "1", "1008",  "0",
                           "1018", "2", "--eds", "Document/tarvolo-sim.eds"}
            << 0 << "Tarvolo simulated servo drive\n1026\n"
            << "";
        // A missing EDS is a runtime failure naming the file, exit 1.
        QTest::newRow("read several, an EDS that is not there")
            << QStringList{"read", "1", "--eds", "no-such.eds", "--all"} << 1 << ""
            << "--eds no-such.eds";
        // Node 17 never answers, so the client times out with its own abort 05040000h, reported as
        // an aborted transfer and not as a refusal by the node.
        QTest::newRow("node without CANopen")
            << QStringList{"read", "17", "1000", "0"} << 1 << ""
            << "transfer of 1000h sub 00h with node 17 aborted: abort 05040000h";
    }
    // r.out is compared exactly, so blank lines and line order count.
    void sdo_on_the_simulated_bus() {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, says);
        const Run r = run_cli(QStringList{"sdo"} + args);
        QCOMPARE(r.exit_code, exit_code);
        QCOMPARE(r.out, out);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
    }

    // Every readable entry of the drive's own EDS in one call: a line each, in
    // the EDS's order, each naming its object and typed by the EDS.
    void sdo_reads_every_readable_entry_of_an_eds() {
        // --all with an EDS reads every readable entry it lists, one line each, with nothing on
        // standard error.
        const Run r = run_cli({"sdo", "read", "1", "--eds", "Document/tarvolo-sim.eds", "--all"});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.err, QString());
        // The EDS path is relative to the test's working directory.
        QFile eds("Document/tarvolo-sim.eds");
        QVERIFY(eds.open(QIODevice::ReadOnly | QIODevice::Text));
        // [1018sub2] with AccessType=ro: readable unless the access is wo.
        QStringList expected;
        QString object;
        for (const QString& line : QString::fromUtf8(eds.readAll()).split('\n')) {
            // Section headers like [1018sub2] or [1008] give the index and an optional hex sub; a
            // header without a sub counts as sub 00.
            const QRegularExpressionMatch m =
                QRegularExpression("^\\[([0-9A-Fa-f]{4})(?:sub([0-9A-Fa-f]+))?\\]").match(line);
            // Example: [1018sub2] becomes "1018 02", the sub padded to two hex digits and
            // upper-cased like the index.
            if (m.hasMatch())
                object = QString("%1 %2")
                             .arg(m.captured(1).toUpper())
                             .arg(m.captured(2).toUInt(nullptr, 16), 2, 16, QChar('0'))
                             .toUpper();
            // AccessType comes after its header, so each readable entry adds the object named by
            // the latest header; only wo counts as not readable.
            if (line.startsWith("AccessType=") && line.trimmed() != "AccessType=wo")
                expected << object;
        }
        const QStringList got = lines(r.out);
        // More than 100 lines keeps the size comparison from passing when both lists are empty.
        QVERIFY(got.size() > 100);
        QCOMPARE(got.size(), expected.size());
        // Each line starts with its object and a space, in the EDS's order.
        for (int i = 0; i < got.size(); ++i)
            QVERIFY2(got[i].startsWith(expected[i] + ' '), qPrintable(got[i]));
        QVERIFY(got.contains("1008 00 Tarvolo simulated servo drive"));
        QVERIFY(got.contains("1018 02 1026"));
    }

    // A bus is opened with only its own backend: the simulated bus and our
    // virtual bus never load QtSerialBus (nor its plugins' libraries), and the
    // in-process bus is the only one that loads the simulator.
    void only_the_bus_asked_for_is_loaded_data() {
        // Each row names a bus and whether the simulator libraries must be loaded for it.
        QTest::addColumn<QByteArray>("bus");
        QTest::addColumn<bool>("simulator");
        QTest::newRow("sim") << QByteArray("sim") << true;
        QTest::newRow("virtualcan") << QByteArray("virtualcan:tcp://127.0.0.1:35549/can0") << false;
    }
    void only_the_bus_asked_for_is_loaded() {
        QFETCH(QByteArray, bus);
        QFETCH(bool, simulator);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the bus is set; the locale is left as inherited.
        env.insert("TARVOLO_BUS", bus);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                {"dump", "--seconds", "3"});
        QVERIFY(p.waitForStarted());
        // dump says it reads the bus once the bus is open: its libraries are loaded then.
        p.setReadChannel(QProcess::StandardError);
        QByteArray said;
        while (!said.contains("reading the bus") && p.waitForReadyRead(10000)) said += p.readAll();
        QVERIFY2(said.contains("reading the bus"), said.constData());
        QString maps;
        // /proc/PID/maps lists the files mapped into the running process, its libraries included;
        // it is read while dump still runs.
        QFile f(QString("/proc/%1/maps").arg(p.processId()));
        // If the file cannot be read, maps stays empty and the libECanVci check below fails.
        if (f.open(QIODevice::ReadOnly)) maps = QString::fromUtf8(f.readAll());
        // The process is killed once its maps are read instead of waiting out its 3 seconds.
        p.kill();
        p.waitForFinished();
        // libECanVci is loaded for both buses, the simulator libraries only for "sim", and neither
        // the QtSerialBus library nor libTarvoloVciQt for either.
        QVERIFY(maps.contains("libECanVci"));
        QCOMPARE(maps.contains("libTarvoloVciSim"), simulator);
        QCOMPARE(maps.contains("libTarvoloSim"), simulator);
        QVERIFY(!maps.contains("libQt5SerialBus"));
        QVERIFY(!maps.contains("libTarvoloVciQt"));
    }

    // A QtSerialBus bus that cannot be opened says so in our words only: no
    // line from Qt's plugins about libraries the user does not need.
    void a_bus_that_fails_says_only_what_the_user_can_act_on() {
        // socketcan goes through QtSerialBus, and this interface fails to open.
        const Run r = run_cli({"sdo", "read", "1", "1000", "0"}, "socketcan:tvnone0");
        QCOMPARE(r.exit_code, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
        // Every error line must carry one of the two prefixes, so any line printed by a Qt plugin
        // fails the test.
        for (const QString& line : lines(r.err))
            QVERIFY2(line.startsWith("tarvolo-cli: ") || line.startsWith("ECanVci: "),
                     qPrintable(r.err));
    }

    // Node 1 as a peer on a virtual bus that answers as the row says: the
    // transfer ends, and says why, or the repeated replies are passed over.
    void sdo_against_a_hostile_node_data() {
        // node selects how the peer answers; requests is how many SDO requests to 601h it must
        // see, our abort counted.
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("requests");
        QTest::newRow("short reply")
            << "short" << 1 << ""
            << "abort 08000000h: 一般错误/General error (协议错误：应答为 4 字节，SDO 帧为 8 "
               "字节/protocol error: a reply of 4 bytes, an SDO frame has 8)"
            << 2;  // the read, then our abort
        // One initiate, nine empty segments, then the abort: 1 + 9 + 1 = 11 requests.
        QTest::newRow("empty segments for ever")
            << "empty" << 1 << ""
            << "(连续 9 个空段/9 segments in a row without data)" << 11;
        // Three requests (initiate and two segments); the late copies of the first two replies are
        // reported in a note and the read still succeeds.
        QTest::newRow("every reply repeated late")
            << "repeating" << 0 << "Tarvolo X\n"
            << "note: 忽略 2 个不属于本次请求的应答/2 replies ignored that answer no request of "
               "this transfer: 581 41 00 20 00 09 00 00 00, 581 00 54 61 72 76 6F 6C 6F"
            << 3;
    }
    void sdo_against_a_hostile_node() {
        QFETCH(QString, node);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, says);
        QFETCH(int, requests);
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        // The peer plays node 1 on the same virtual bus, living in this process and answering from
        // its event loop.
        std::unique_ptr<QCanBusDevice> peer(
            QCanBus::instance()->createDevice("virtualcan", kBusUrl));
        QVERIFY(peer);
        QVERIFY(peer->connectDevice());
        QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
        // "Tarvolo X" in two segments, size indicated.
        const QList<QByteArray> tarvolo_x = {QByteArray::fromHex("4100200009000000"),
                                             QByteArray::fromHex("00546172766F6C6F"),
                                             QByteArray::fromHex("1B20580000000000")};
        // seen counts requests to 601h, our abort included; previous keeps the last reply so the
        // repeating node can send it again before the new one.
        int seen = 0;
        QByteArray previous;
        connect(peer.get(), &QCanBusDevice::framesReceived, this, [&] {
            while (peer->framesAvailable()) {
                const QCanBusFrame request = peer->readFrame();
                // Frames other than requests to 601h are read and dropped.
                if (request.frameId() != 0x601) continue;
                const uint8_t command = uint8_t(request.payload().at(0));
                // The request's toggle decides which empty segment the empty node returns, so
                // every empty reply is in step.
                const bool toggle = command & 0x10;
                const int step = seen++;
                // The abort is counted in seen but gets no reply.
                if (command == 0x80) continue;  // our abort: nothing to answer
                if (node == "short") {
                    // 43h with only four bytes: a short expedited reply.
                    peer->writeFrame(QCanBusFrame(0x581, QByteArray::fromHex("43002000")));
                } else if (node == "empty") {
                    // 40h opens an upload of unknown size; then each segment request gets an empty
                    // segment with the toggle it asked for.
                    peer->writeFrame(
                        QCanBusFrame(0x581, QByteArray::fromHex(step == 0 ? "4000200000000000"
                                                                : toggle  ? "1E00000000000000"
                                                                          : "0E00000000000000")));
                } else {
                    // Before each new reply the previous one is sent again, so every reply after
                    // the first is preceded by a stale copy.
                    if (!previous.isEmpty()) peer->writeFrame(QCanBusFrame(0x581, previous));
                    // "Tarvolo X" is 9 bytes: the 41h reply announces 09h, the first segment
                    // carries seven and 1Bh (toggle set, five unused, last) the remaining two.
                    previous = tarvolo_x.value(step);
                    peer->writeFrame(QCanBusFrame(0x581, previous));
                }
            }
        });
        QProcess cli;
        // The CLI reaches the peer's bus through cli_environment, so its locale is cleared and
        // both languages are printed.
        cli.setProcessEnvironment(cli_environment(QString("virtualcan:") + kBusUrl));
        cli.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                  {"sdo", "read", "1", "2000", "0", "--type", "string"});
        // The peer answers from this event loop: keep it running while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 20000);
        // Standard error is read after the process ended; the note about ignored replies goes
        // there even when the read succeeds.
        const QString err = cli.readAllStandardError();
        QCOMPARE(cli.exitCode(), exit_code);
        QCOMPARE(QString(cli.readAllStandardOutput()), out);
        QVERIFY2(err.contains(says), qPrintable(err));
        QCOMPARE(seen, requests);
        peer->disconnectDevice();
    }

    // The command frame, then what the bus carried: a reset node announces itself.
    void nmt_sends_its_command() {
        // reset 3 sends 000#8103; the reset node then announces itself with boot-up 703#00, listed
        // after the command.
        Run r = run_cli({"nmt", "reset", "3"}, "sim:1,3");
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(without_time(lines(r.out)), QStringList({"can0 000#8103 T", "can0 703#00"}));
        // Node 0 addresses every node; --wait 0 stops listening after the command, so only the
        // frame sent is printed.
        r = run_cli({"nmt", "preop", "0", "--wait", "0"}, "sim:1,3");
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(without_time(lines(r.out)), QStringList({"can0 000#8000 T"}));
    }

    // Against tarvolo-sim in its own process, whose drives keep what they were
    // told between runs: a write read back, and the NMT state deciding whether
    // the drive answers SDOs at all.
    void sdo_and_nmt_against_a_running_simulator() {
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        const QByteArray bus = QByteArray("virtualcan:") + kSimulatorBusUrl;
        QProcess sim;
        sim.start(QCoreApplication::applicationDirPath() + "/tarvolo-sim",
                  {"--bus", bus, "--nodes", "1"});
        QVERIFY(sim.waitForStarted(10000));
        auto stop = qScopeGuard([&sim] {
            sim.terminate();
            sim.waitForFinished(10000);
        });
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += sim.readAllStandardOutput()).contains("ready"), 10000);

        // 0x12345 is 74565, written as the four little-endian bytes 45 23 01 00.
        Run r = run_cli({"sdo", "write", "1", "6081", "0", "0x12345", "--type", "u32"}, bus);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out, QString("74565 written (UNSIGNED32, 45 23 01 00)\n"));
        r = run_cli({"sdo", "read", "1", "6081", "0", "--type", "u32"}, bus);
        // A new CLI process reads the value back, so the simulator kept it between runs.
        QCOMPARE(r.out, QString("74565\n"));

        // More than four bytes: a segmented download, then a segmented upload.
        r = run_cli({"sdo", "write", "1", "2000", "0", "Z axis, left arm", "--type", "string"},
                    bus);
        QCOMPARE(r.exit_code, 0);
        r = run_cli({"sdo", "read", "1", "2000", "0", "--type", "string"}, bus);
        QCOMPARE(r.out, QString("Z axis, left arm\n"));

        // Stopping node 1 sends 000#0201; a stopped node must no longer answer SDOs.
        r = run_cli({"nmt", "stop", "1"}, bus);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(without_time(lines(r.out)), QStringList({"can0 000#0201 T"}));
        // No answer comes, so the client times out with 05040000h and exits 1.
        r = run_cli({"sdo", "read", "1", "6081", "0"}, bus);
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains("abort 05040000h"), qPrintable(r.err));

        // Starting all nodes (0) lets node 1 answer again, with the value written before the stop.
        r = run_cli({"nmt", "start", "0"}, bus);
        QCOMPARE(r.exit_code, 0);
        r = run_cli({"sdo", "read", "1", "6081", "0"}, bus);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out, QString("74565 (0x00012345)\n"));
    }

    // Frames from another client of a virtual bus, captured by dump: every
    // frame the filter passes, in order, none invented; and Ctrl+C ends a
    // dump cleanly with what it read on disk.
    void dump_captures_a_virtual_bus() {
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        // The peer puts frames on the virtual bus from this process; dump listens on the same URL
        // from its own.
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
        // !7FF drops frames with identifier 7FFh; --count 300 ends the dump after 300 frames.
        dump.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                   {"dump", "--filter", "!7FF", "--log", log_path, "--count", "300"});
        QByteArray said;
        // Frames are sent only once dump says it reads the bus, so none is lost before it listens.
        QTRY_VERIFY2_WITH_TIMEOUT((said += dump.readAllStandardError()).contains("reading the bus"),
                                  said.constData(), 10000);

        QStringList expected;
        // 400 frames: every fourth (i % 4 == 3) has identifier 7FFh and is filtered out, leaving
        // 300, exactly the count; e.g. i = 1 sends 101h with the one byte 01, expected as "can0
        // 101#01".
        for (int i = 0; i < 400; ++i) {
            const bool filtered_out = i % 4 == 3;
            const uint id = filtered_out ? 0x7FF : 0x100 + (i % 64);
            QByteArray payload;
            // Payload lengths cycle 0..8 and byte b is i + b, so frames differ and an empty
            // payload (i % 9 == 0) prints as "ID#".
            for (int b = 0; b < i % 9; ++b) payload.append(char(i + b));
            // Frame 10 is replaced by a remote request to 701h, which must be logged as "701#R".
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
            // A short wait every 50 frames lets this process's event loop hand the frames to the
            // bus.
            if (i % 50 == 49) QTest::qWait(5);
        }
        // The bus lives in this process: keep its event loop running while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(dump.state() == QProcess::NotRunning, 20000);
        QCOMPARE(dump.exitCode(), 0);
        QFile file(log_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList captured = lines(file.readAll());
        // Exactly 300 lines: the count stopped the dump, and no frame was invented.
        QCOMPARE(captured.size(), 300);
        const QStringList got = without_time(captured);
        for (int i = 0; i < 300; ++i) QCOMPARE(got[i], expected[i]);

        // Without a count, SIGINT ends it; every frame read is in the file.
        QProcess endless;
        endless.setProcessEnvironment(env);
        // The same log path is reused; the ten-line check below shows the file starts afresh
        // instead of growing on the earlier 300 lines.
        endless.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                      {"dump", "--log", log_path});
        said.clear();
        QTRY_VERIFY2_WITH_TIMEOUT(
            (said += endless.readAllStandardError()).contains("reading the bus"), said.constData(),
            10000);
        for (int i = 0; i < 10; ++i) peer->writeFrame(QCanBusFrame(0x181, QByteArray(1, char(i))));
        // Waits until the file has grown to at least 300 bytes before sending SIGINT, so the
        // frames have been written.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log_path).size() >= 10 * 30, 10000);
        ::kill(pid_t(endless.processId()), SIGINT);
        QTRY_VERIFY_WITH_TIMEOUT(endless.state() == QProcess::NotRunning, 5000);
        // SIGINT must end dump with a normal exit and code 0, not with death by the signal.
        QCOMPARE(endless.exitStatus(), QProcess::NormalExit);
        QCOMPARE(endless.exitCode(), 0);
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList ten = lines(file.readAll());
        // All ten frames are there, the last being 181h with byte 09.
        QCOMPARE(ten.size(), 10);
        QCOMPARE(ten[9].section(' ', 1), QString("can0 181#09"));
        peer->disconnectDevice();
    }

    // On a full disk, whether the log goes to --log or to standard output,
    // dump stops, says why and exits 1 instead of 0 with a cut log.
    void dump_on_a_full_disk_fails_and_says_so() {
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        // /dev/full fails every write for lack of space, the condition this test needs; without it
        // the test is skipped.
        if (!QFileInfo::exists("/dev/full")) QSKIP("no /dev/full");
        std::unique_ptr<QCanBusDevice> peer(
            QCanBus::instance()->createDevice("virtualcan", kBusUrl));
        QVERIFY(peer && peer->connectDevice());
        QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVOLO_BUS", QString("virtualcan:") + kBusUrl);
        // Both ways of writing the log are tried: standard output redirected to /dev/full, then
        // --log /dev/full.
        for (bool to_stdout : {true, false}) {
            QProcess dump;
            dump.setProcessEnvironment(env);
            QStringList args{"dump", "--count", "100"};
            if (to_stdout)
                dump.setStandardOutputFile("/dev/full");
            else
                args << "--log"
                     << "/dev/full";
            dump.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli", args);
            QByteArray said;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (said += dump.readAllStandardError()).contains("reading the bus"), said.constData(),
                10000);
            // Frames until it gives up (the bus lives in this process).
            for (int i = 0; i < 2000 && dump.state() != QProcess::NotRunning; ++i) {
                // Frames keep coming 2 ms apart until dump exits or 2000 have been sent, so it has
                // data to fail writing.
                peer->writeFrame(QCanBusFrame(0x181, QByteArray(1, char(i))));
                QTest::qWait(2);
            }
            QTRY_VERIFY_WITH_TIMEOUT(dump.state() == QProcess::NotRunning, 10000);
            said += dump.readAllStandardError();
            // Exit code 1 and the system's error text show that the failed write ended the dump
            // instead of a normal exit with a cut log.
            QCOMPARE(dump.exitCode(), 1);
            QVERIFY2(said.contains("No space left on device"), said.constData());
        }
        peer->disconnectDevice();
    }
};

// Creates the application object and runs every private slot in order.
QTEST_MAIN(TestCli)
#include "test_cli.moc"
