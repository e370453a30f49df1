// The CANopen window against the simulated CiA 301/402 drive: the whole
// set-up, then motion that shows in the status readouts.
#include <QtTest>
#include <chrono>

#include "shell/drive_state_line.h"
#include "shell/remembered.h"
#include "tests/canopen/window_fixture.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Lets the simulated drive run for `duration`, in slices like a live bus.
void let_time_pass(std::chrono::milliseconds duration) {
    // Advances the bus in 100 ms slices until at least `duration` has passed, so durations round
    // up: 250 ms gives three slices (0, 100 and 200 are below 250), or 300 ms. A zero duration
    // advances nothing.
    for (auto done = 0ms; done < duration; done += 100ms) bus().advance(100ms);
}

// Goes through simulated key presses rather than setText, so signals that Qt raises only for user
// edits, such as textEdited, fire as they would for a person typing.
void type(const CanopenWindow& w, const char* field, const QString& text) {
    w.field(field)->clear();
    QTest::keyClicks(w.field(field), text);
}

}  // namespace

// The slots ending in _data fill tables for the slot of the same name, which QtTest then runs once
// per row.
class TestCanopenDrive : public QObject {
    Q_OBJECT
private slots:
    void init();
    void every_mode_completes_the_set_up_data();
    void every_mode_completes_the_set_up();
    void profile_position_move_reaches_the_target();
    void every_profile_position_move_moves();
    void profile_velocity_runs_and_stops();
    void strict_drive_acts_on_every_page_command_data();
    void strict_drive_acts_on_every_page_command();
    void drive_fault_shows_its_text_and_needs_a_new_enable();
    void cyclic_position_follows_and_stop_holds();
    void interpolated_move_stops_where_the_axis_is();
    void state_line_follows_the_drive();
    void enable_loses_its_mark_when_the_drive_leaves_enabled_data();
    void enable_loses_its_mark_when_the_drive_leaves_enabled();
    void watched_drive_stops_when_the_program_falls_silent();
};

// Runs before every test: a fresh world holding only node 1, connected as the node window expects.
// If the drive or its CANopen side is missing, the test stops here.
void TestCanopenDrive::init() {
    reset_world({1});
    connect_node_as_node_window(1);
    QVERIFY(bus().drive(1) && bus().drive(1)->canopen());
}

// Each row pairs the window's mode selection (0 to 6) with the operating-mode value the drive must
// report afterwards. For example, row "mode 3" expects 8. The table and the loop bound both have
// seven entries.
void TestCanopenDrive::every_mode_completes_the_set_up_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("operating_mode");
    const int values[] = {1, 3, 4, 8, 9, 10, 7};
    for (int mode = 0; mode < 7; ++mode) QTest::addRow("mode %d", mode) << mode << values[mode];
}

void TestCanopenDrive::every_mode_completes_the_set_up() {
    QFETCH(int, mode);
    QFETCH(int, operating_mode);
    CanopenWindow w;
    w.window->casuals();
    QCOMPARE(w.window->params_loaded(), 1);
    w.select_mode(mode);
    w.run_all_steps();
    for (const QString& s : setup_steps()) {
        // Modes 2 and 5 are not checked for a mark on Set_velocity; every other step must be
        // green.
        if (s == "Set_velocity" && (mode == 2 || mode == 5)) continue;
        QVERIFY2(w.green(s), qPrintable(s));
    }
    sim::Drive* drive = bus().drive(1);
    QCOMPARE(int(drive->cia402().mode()), operating_mode);
    QCOMPARE(drive->cia402().state(), sim::PowerState::OperationEnabled);
    QCOMPARE(drive->canopen()->nmt_state(), sim::NmtState::Operational);
    // Node 1's PDO identifiers are 0x180+1 and 0x200+1. Mode 6 maps a third receive object and
    // mode 5 a third transmit object; all other modes map two of each.
    QCOMPARE(drive->canopen()->tpdo().cob_id, 0x181u);
    QCOMPARE(drive->canopen()->rpdo().cob_id, 0x201u);
    QCOMPARE(drive->canopen()->rpdo().mapped_count, mode == 6 ? 3u : 2u);
    QCOMPARE(drive->canopen()->tpdo().mapped_count, mode == 5 ? 3u : 2u);

    // One poll tick by hand, so the error text and the enabled flag are read back from the drive
    // before they are compared.
    w.window->tim();
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("未检测到错误"));
    QCOMPARE(w.window->drive_enabled(), 1);
    QVERIFY(w.window->polling());
}

void TestCanopenDrive::profile_position_move_reaches_the_target() {
    CanopenWindow w;
    w.window->casuals();
    // Motion parameters are typed before run_all_steps so that the set-up sends them with the
    // rest.
    type(w, "PP_Velocity", "20000");
    type(w, "PP_Acceleration", "100000");
    type(w, "PP_Deceleration", "100000");
    w.run_all_steps();
    QCOMPARE(w.window->drive_enabled(), 1);

    type(w, "Target_position", "5000");
    w.click("Move_to");
    let_time_pass(2000ms);
    w.window->tim();
    // Exact position and zero speed show that the move has ended, not that it is still ramping
    // past the target.
    QCOMPARE(w.label("position")->text(), QStringLiteral("5000"));
    QCOMPARE(w.label("vel")->text(), QStringLiteral("0"));
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("未检测到错误"));
}

// The drive takes a new set-point only on a rising edge of bit 4: each press
// of Move must give it one, or only the first move after Enable happens.
void TestCanopenDrive::every_profile_position_move_moves() {
    CanopenWindow w;
    w.window->casuals();
    type(w, "PP_Velocity", "20000");
    w.run_all_steps();
    // The repeated -3000 sends a target equal to the current position, and the move after it must
    // still happen.
    for (const char* target : {"5000", "-3000", "-3000", "1200"}) {
        type(w, "Target_position", target);
        w.click("Move_to");
        let_time_pass(2000ms);
        w.window->tim();
        QCOMPARE(w.label("position")->text(), QString::fromLatin1(target));
    }
    // Pressed again while the drive still runs: taken once the first target is reached.
    type(w, "Target_position", "9000");
    w.click("Move_to");
    let_time_pass(100ms);
    type(w, "Target_position", "0");
    w.click("Move_to");
    let_time_pass(3000ms);
    w.window->tim();
    QCOMPARE(w.label("position")->text(), QStringLiteral("0"));
}

void TestCanopenDrive::profile_velocity_runs_and_stops() {
    CanopenWindow w;
    w.window->casuals();
    // Mode 1 in the data table above gives operating mode 3.
    w.select_mode(1);
    type(w, "PV_Acceleration", "50000");
    type(w, "PV_Deceleration", "50000");
    w.run_all_steps();
    type(w, "PV_Velocity", "-3000");
    w.click("Start_run");
    let_time_pass(1000ms);
    w.window->tim();
    // At 50000 acceleration, -3000 is reached in about 60 ms, so after 1 s the speed must sit
    // within 30 of it. The position must be past -1000, and the current readout must be nonzero
    // while the motor drives.
    QVERIFY2(qAbs(w.label("vel")->text().toInt() + 3000) <= 30, qPrintable(w.label("vel")->text()));
    QVERIFY(w.label("position")->text().toInt() < -1000);
    QVERIFY(w.label("electricity")->text().toInt() != 0);

    w.click("PV_Stop_2");
    let_time_pass(1000ms);
    w.window->tim();
    QVERIFY2(qAbs(w.label("vel")->text().toInt()) <= 30, qPrintable(w.label("vel")->text()));
}

// A drive that holds a synchronous receive PDO until the next SYNC: the page
// buttons send none, so the set-up's receive PDO must act on arrival for the
// enable sequence, every move and the disable to reach the drive.
void TestCanopenDrive::strict_drive_acts_on_every_page_command_data() {
    // Position must match exactly (tolerance 0), while a velocity readout may differ by up to 30.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("disable");
    QTest::addColumn<QString>("readout");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("profile position") << 0 << "Target_position"
                                      << "Move_to"
                                      << "Stop"
                                      << "position" << 0;
    QTest::newRow("profile velocity") << 1 << "PV_Velocity"
                                      << "Start_run"
                                      << "PV_Stop"
                                      << "vel" << 30;
}

void TestCanopenDrive::strict_drive_acts_on_every_page_command() {
    QFETCH(int, mode);
    QFETCH(QString, field);
    QFETCH(QString, move);
    QFETCH(QString, disable);
    QFETCH(QString, readout);
    QFETCH(int, tolerance);
    // Set before the window exists, so the whole set-up, and not just the moves, runs against the
    // strict drive.
    bus().drive(1)->set_strict_sync(true);
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(mode);
    // Profile position fills its velocity and acceleration; profile velocity fills its
    // acceleration and deceleration, all with 50000.
    type(w, mode == 0 ? "PP_Velocity" : "PV_Acceleration", "50000");
    type(w, mode == 0 ? "PP_Acceleration" : "PV_Deceleration", "50000");
    w.run_all_steps();
    QCOMPARE(bus().drive(1)->cia402().state(), sim::PowerState::OperationEnabled);
    // Two targets of opposite sign: the second must also take effect, so each press reaches the
    // drive, not only the first.
    for (const int value : {3000, -2000}) {
        type(w, qPrintable(field), QString::number(value));
        w.click(move);
        let_time_pass(2000ms);
        w.window->tim();
        const QString shown = w.label(readout)->text();
        QVERIFY2(qAbs(shown.toInt() - value) <= tolerance, qPrintable(shown));
    }
    // No time is let pass after the click, so the disable must reach the drive during the click
    // itself.
    w.click(disable);
    QVERIFY(bus().drive(1)->cia402().state() != sim::PowerState::OperationEnabled);
}

void TestCanopenDrive::drive_fault_shows_its_text_and_needs_a_new_enable() {
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    QCOMPARE(w.window->drive_enabled(), 1);
    // The fault shows only after tim() polls the drive; the enabled flag drops at the same poll.
    bus().drive(1)->inject_fault(sim::Fault::OverCurrent);
    w.window->tim();
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("持续过流/Continuous over-current"));
    QCOMPARE(w.window->drive_enabled(), 0);

    // The next Enable sends the whole sequence, fault reset first.
    bus().clear_transmitted();
    w.click("Enable");
    QCOMPARE(sent_frames().value(0), QStringLiteral("201 80 00 00 00 00 00"));
    w.window->tim();
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("未检测到错误"));
    QCOMPARE(bus().drive(1)->cia402().state(), sim::PowerState::OperationEnabled);
}

void TestCanopenDrive::cyclic_position_follows_and_stop_holds() {
    CanopenWindow w;
    w.window->casuals();
    // Mode 3 selects operating mode 8 in the data table above.
    w.select_mode(3);
    w.run_all_steps();
    QCOMPARE(w.window->drive_enabled(), 1);
    type(w, "Target_position_2", "800");
    w.click("Move_to_3");
    let_time_pass(500ms);
    w.window->tim();
    QVERIFY2(qAbs(w.label("position")->text().toInt() - 800) <= 2,
             qPrintable(w.label("position")->text()));

    w.click("Stop_6");
    // Read right after the click, before any time passes. The held position must stay within 2
    // counts for the next 500 ms.
    const int held = w.window->position_base();
    QVERIFY(qAbs(held - 800) <= 2);
    let_time_pass(500ms);
    w.window->tim();
    QVERIFY(qAbs(w.label("position")->text().toInt() - held) <= 2);
}

void TestCanopenDrive::interpolated_move_stops_where_the_axis_is() {
    CanopenWindow w;
    w.window->casuals();
    // Mode 6 selects operating mode 7. At 2000 per second the axis covers about 2000 of the 100000
    // in the second before Stop_5, hence the 500 to 5000 window.
    w.select_mode(6);
    type(w, "IP_Velocity", "2000");
    w.run_all_steps();
    QCOMPARE(w.window->drive_enabled(), 1);
    type(w, "Target_position_3", "100000");
    w.click("Move_to_2");
    let_time_pass(1000ms);
    w.click("Stop_5");
    let_time_pass(2000ms);
    w.window->tim();
    const int stopped_at = w.label("position")->text().toInt();
    QVERIFY2(stopped_at > 500 && stopped_at < 5000, qPrintable(w.label("position")->text()));
    let_time_pass(1000ms);
    w.window->tim();
    // A further second with no change and zero speed shows the axis holds where it stopped rather
    // than resuming.
    QCOMPARE(w.label("position")->text().toInt(), stopped_at);
    QCOMPARE(w.label("vel")->text(), QStringLiteral("0"));
}

// One place names the node and protocol and says what the drive does, in a
// colour: through enable, motion, a fault, an emergency stop and a lost node.
void TestCanopenDrive::state_line_follows_the_drive() {
    CanopenWindow w;
    DriveStateLine* line = w.window->state_line();
    // Before casuals() no node is connected, so the line names only the protocol.
    QCOMPARE(line->text(), QStringLiteral("CANopen · 未连接"));
    w.window->casuals();
    QCOMPARE(line->text(), QStringLiteral("节点 1 · CANopen · 未使能"));
    w.run_all_steps();
    QCOMPARE(line->text(), QStringLiteral("节点 1 · CANopen · 已使能"));
    QVERIFY(line->styleSheet().contains("rgb(120,220,120)"));

    type(w, "PP_Velocity", "2000");
    type(w, "Target_position", "100000");
    w.click("sure");
    w.click("Move_to");
    let_time_pass(500ms);
    w.window->tim();
    QCOMPARE(line->condition(), DriveCondition::Moving);
    QCOMPARE(line->text(), QStringLiteral("节点 1 · CANopen · 运动中"));

    // Esc: said on the line until the user clicks it, whatever the drive does meanwhile.
    w.window->stop_and_disable(control_CANopen::SafetyStop::Always);
    let_time_pass(2000ms);
    w.window->tim();
    QCOMPARE(line->text(),
             QStringLiteral("急停已发送（点击此处确认） · 节点 1 · CANopen · 未使能"));
    QVERIFY(line->styleSheet().contains("rgb(230,40,40)"));
    QTest::mouseClick(line, Qt::LeftButton);
    QCOMPARE(line->text(), QStringLiteral("节点 1 · CANopen · 未使能"));

    bus().drive(1)->inject_fault(sim::Fault::OverCurrent);
    w.window->tim();
    QCOMPARE(line->text(),
             QStringLiteral("节点 1 · CANopen · 故障: 持续过流/Continuous over-current"));
    QVERIFY(line->styleSheet().contains("rgb(230,40,40)"));

    // A silent node turns the line to Lost at the next poll. After the node answers again,
    // casuals() alone brings it back to Disabled.
    bus().set_silent(1, true);
    w.window->tim();
    QCOMPARE(line->text(), QStringLiteral("节点 1 · CANopen · 节点丢失（无应答）"));
    QCOMPARE(line->condition(), DriveCondition::Lost);
    bus().set_silent(1, false);
    w.window->casuals();
    QCOMPARE(line->condition(), DriveCondition::Disabled);
}

// Three ways out of Operation Enabled: the page's Stop button, the emergency stop, and an injected
// fault that is seen at a poll.
void TestCanopenDrive::enable_loses_its_mark_when_the_drive_leaves_enabled_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("page disable") << "Stop";
    QTest::newRow("emergency stop") << "Esc";
    QTest::newRow("fault") << "fault";
}

// The set-up steps before Enable keep their marks: the drive keeps its mode
// and mapping, and Enable alone brings it back.
void TestCanopenDrive::enable_loses_its_mark_when_the_drive_leaves_enabled() {
    QFETCH(QString, how);
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    QVERIFY(w.green("Enable"));
    if (how == "Esc") {
        w.window->stop_and_disable(control_CANopen::SafetyStop::Always);
    } else if (how == "fault") {
        bus().drive(1)->inject_fault(sim::Fault::OverCurrent);
        w.window->tim();
    } else {
        w.click(how);
    }
    QVERIFY(!w.green("Enable"));
    // Every entry of setup_steps() except the last must keep its mark.
    for (const QString& s : setup_steps().mid(0, setup_steps().size() - 1))
        QVERIFY2(w.green(s), qPrintable(s));
    w.click("Enable");
    QVERIFY(w.green("Enable"));
    QCOMPARE(bus().drive(1)->cia402().state(), sim::PowerState::OperationEnabled);
}

QTEST_MAIN(TestCanopenDrive)
#include "test_canopen_drive.moc"

// With the watch switched on, Enable starts the program's heartbeat and has
// the drive watch it; a program that falls silent (killed, bus lost) leaves a
// drive that stops itself.
void TestCanopenDrive::watched_drive_stops_when_the_program_falls_silent() {
    // A settings file in a temporary directory keeps the switched-on watch out of the real file.
    // The guard points remembered back at QString() whenever the test returns, including early
    // returns from a failed check.
    QTemporaryDir dir;
    remembered::use_file(dir.filePath("tarvolo.ini"));
    const auto forget = qScopeGuard([] { remembered::use_file(QString()); });
    canopen::DriveWatch::switch_on(true);
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(1);
    type(w, "PV_Acceleration", "50000");
    type(w, "PV_Deceleration", "50000");
    bus().clear_transmitted();
    w.run_all_steps();
    const QStringList sent = sent_frames();
    // Node 127's heartbeat is 0x700+0x7F, with state byte 05. The next frame is an expedited
    // 4-byte write (23) to index 1016h (bytes 16 10), sub-index 01, with value 0x007F01F4
    // little-endian.
    QVERIFY2(sent.contains("77F 05"), qPrintable(sent.join('|')));
    QCOMPARE(sent.mid(sent.indexOf("77F 05") + 1, 1),
             QStringList{"601 23 16 10 01 F4 01 7F 00"});  // 1016h:01 = node 127, 500 ms
    QVERIFY(w.window->drive_watch().producing());

    type(w, "PV_Velocity", "3000");
    w.click("Start_run");
    // Each of the 20 slices beats once before the bus advances 100 ms, so the drive always sees a
    // fresh heartbeat.
    for (int i = 0; i < 20; ++i) {  // two seconds with the program alive
        w.window->drive_watch().beat();
        bus().advance(100ms);
    }
    QCOMPARE(bus().drive(1)->cia402().state(), sim::PowerState::OperationEnabled);
    QVERIFY(qAbs(bus().drive(1)->velocity() - 3000) <= 30);

    // With no beats for 1 s, longer than the 500 ms allowed, the drive reports lost communication,
    // leaves Operation Enabled and stops.
    let_time_pass(1000ms);  // no heartbeat: the program is gone
    QVERIFY(bus().drive(1)->canopen()->communication_lost());
    QCOMPARE(bus().drive(1)->cia402().state(), sim::PowerState::SwitchOnDisabled);
    QCOMPARE(bus().drive(1)->velocity(), 0.0);
}
