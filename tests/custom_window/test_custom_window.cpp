// The custom-protocol control window driven through its real widgets against
// the simulated bus: the frames each button sends, the state kept between
// clicks, connection and lock, the status poll and the monitor comments.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "shell/drive_state_line.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "tests/custom_window/scripted_drive.h"
#include "tests/support/test_support.h"

using namespace custom_protocol;
using testing_support::bus;
using testing_support::reset_world;
using testing_support::sent_frames;

namespace {

// Every button that the lock disables; together with the mode combo, checking this list tells a
// locked window from an unlocked one.
const QStringList kControlButtons = {
    "apply",           "enable",    "disable",          "backwards", "backwards_continue",
    "move_to",         "forward",   "forward_continue", "stop",      "choose_mode_2",
    "set_parameter_2", "enable_3",  "disenable_2",      "stop_run",  "choose_mode",
    "set_parameter",   "stop_run2", "enable_2",         "disenable"};

// Frames to the connected drive (0x641), written without the identifier.
QStringList to_drive(const QStringList& data) {
    // An empty entry becomes the bare "641", matching how sent_frames writes a frame without data.
    QStringList out;
    for (const QString& d : data) out << (d.isEmpty() ? QString("641") : "641 " + d);
    return out;
}

// Sets the shared link state as the node window does on connect: custom protocol, node 1, request
// identifier 0x641 = 0x640 + 1. casual() and show() read this state; without it the window stays
// locked.
void connect_drive_as_node_window_does() {
    link_state.protocol = protocol_custom();
    link_state.node_id = 1;
    link_state.custom_cob_id = 0x641;
    link_state.node_connected = 1;
}

}  // namespace

// Each slot gets a new window held in unique_ptr. init puts a scripted drive on the bus, and
// cleanup destroys the window before the monitor.
class TestCustomWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<control_CAN> window;
    // The pointer is kept after add_drive takes ownership of the drive, so tests can script its
    // answers.
    ScriptedDrive* drive = nullptr;

    // Stops the run with the missing name rather than returning null, so a renamed widget fails at
    // once with a clear message.
    template <typename T>
    T* widget(const QString& name) {
        T* w = window->findChild<T*>(name);
        if (!w) qFatal("no widget %s", qPrintable(name));
        return w;
    }
    QPushButton* button(const QString& name) { return widget<QPushButton>(name); }
    QLineEdit* field(const QString& name) { return widget<QLineEdit>(name); }
    QLabel* label(const QString& name) { return widget<QLabel>(name); }

    // True only when the combo and every listed button are in the given state; one mismatch makes
    // it false.
    bool all_controls_enabled(bool enabled) {
        if (widget<QComboBox>("comboBox")->isEnabled() != enabled) return false;
        for (const QString& b : kControlButtons)
            if (button(b)->isEnabled() != enabled) return false;
        return true;
    }

    // A fresh window, connected and unlocked by casual(); the bus log cleared.
    void open_connected_window() {
        // casual() sends the three settings reads (00 8A, 00 88, 00 89) and unlocks. The log is
        // then cleared so a test compares only the frames of its own clicks.
        window = std::make_unique<control_CAN>();
        connect_drive_as_node_window_does();
        window->casual();
        QVERIFY(all_controls_enabled(true));
        bus().clear_transmitted();
    }

    // "name=value": a line edit's text, or a radio button checked by "1".
    void fill(const QStringList& settings) {
        // The text before the first '=' names the widget and the rest is the value, so
        // "deceleration= " sets a single blank. A name that is not a radio button must be a line
        // edit, or field() stops the run.
        for (const QString& s : settings) {
            const QString name = s.section('=', 0, 0);
            const QString value = s.section('=', 1);
            if (auto* radio = window->findChild<QRadioButton*>(name))
                radio->setChecked(value == "1");
            else
                field(name)->setText(value);
        }
    }

    // A window connected to a default simulated drive; true once unlocked.
    bool connect_simulated_drive() {
        // Replaces the scripted drive from init with a default simulated drive for node 1, for
        // tests that need real motion, position and current.
        reset_world({1});
        window = std::make_unique<control_CAN>();
        connect_drive_as_node_window_does();
        window->casual();
        return all_controls_enabled(true);
    }

    // Lets simulated time pass in 50 ms steps, polling as the status timer
    // would, until `done` holds or `limit_ms` has passed.
    template <typename Done>
    bool run_drive(int limit_ms, Done done) {
        // Each step advances the simulated clock by 50 ms and then calls thread(), the poll,
        // directly. A limit of 5000 ms allows 100 polls. The result is false if done never held.
        for (int t = 0; t < limit_ms; t += 50) {
            bus().advance(std::chrono::milliseconds(50));
            window->thread();
            if (done()) return true;
        }
        return false;
    }

private slots:
    // Every slot starts with no resolution override, no paired monitor and one scripted drive for
    // node 1. Its speed, acceleration and deceleration registers hold 1000, 20000 and 30000, the
    // values casual() reads into the fields.
    void init() {
        set_logical_dpi_override(0);
        custom_monitor = nullptr;
        reset_world({});
        auto scripted = std::make_unique<ScriptedDrive>(1);
        drive = scripted.get();
        drive->registers[MotionSpeed] = 1000;
        drive->registers[MotionAcceleration] = 20000;
        drive->registers[MotionDeceleration] = 30000;
        bus().add_drive(std::move(scripted));
    }

    // The window goes before the monitor, and the resolution override is cleared again so a failed
    // size row cannot leak into the next slot.
    void cleanup() {
        window.reset();
        delete custom_monitor;
        custom_monitor = nullptr;
        set_logical_dpi_override(0);
    }

    // ---- one click each -------------------------------------------------------------

    void button_sends_frames_data() {
        // Expected frames are listed without 641. A write is a code and a big-endian value, so
        // speed 1000 is 00 8A 00 00 03 E8 and deceleration -1 is FF FF FF FF. Text that is not a
        // number or does not fit in 32 bits, such as 12ab or 2147483648, goes out as 0.
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<int>("motion_state");
        QTest::addColumn<bool>("mode_acknowledged");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("apply") << QStringList{"speed=1000", "acceleration=20000", "deceleration=-1"}
                               << 0 << true << "apply"
                               << QStringList{"00 8A 00 00 03 E8", "00 88 00 00 4E 20",
                                              "00 89 FF FF FF FF"};
        QTest::newRow("apply, non-numeric and out of range as 0")
            << QStringList{"speed=12ab", "acceleration=2147483648", "deceleration= "} << 0 << true
            << "apply"
            << QStringList{"00 8A 00 00 00 00", "00 88 00 00 00 00", "00 89 00 00 00 00"};
        QTest::newRow("enable") << QStringList{} << 0 << true << "enable"
                                << QStringList{"01 00 00 00 00 01"};
        QTest::newRow("disable") << QStringList{} << 0 << true << "disable"
                                 << QStringList{"01 00 00 00 00 00"};
        QTest::newRow("stop") << QStringList{} << 0 << true << "stop" << QStringList{"00 84"};
        QTest::newRow("enable torque page")
            << QStringList{} << 0 << true << "enable_2" << QStringList{"01 00 00 00 00 01"};
        QTest::newRow("enable speed page")
            << QStringList{} << 0 << true << "enable_3" << QStringList{"01 00 00 00 00 01"};
        QTest::newRow("disable torque page")
            << QStringList{} << 0 << true << "disenable" << QStringList{"01 00 00 00 00 00"};
        QTest::newRow("disable speed page")
            << QStringList{} << 0 << true << "disenable_2" << QStringList{"01 00 00 00 00 00"};

        // An absolute move reads the motion state (00 20) and goes on only when it is 0. It writes
        // mode 1 (2 with radioButton_2), clears the relative distance, writes the target (5000 =
        // 13 88), reads the state again and starts with 00 83. An empty target sends nothing at
        // all, a moving drive ends it after the first read, and a refused mode ends it after the
        // mode write.
        QTest::newRow("absolute move")
            << QStringList{"absolute_position=5000"} << 0 << true << "move_to"
            << QStringList{
                   "00 20", "00 8D 00 00 00 01", "00 87 00 00 00 00", "00 86 00 00 13 88", "00 20",
                   "00 83"};
        QTest::newRow("absolute move, repetitive, negative target")
            << QStringList{"absolute_position=-1000", "radioButton_2=1"} << 0 << true << "move_to"
            << QStringList{
                   "00 20", "00 8D 00 00 00 02", "00 87 00 00 00 00", "00 86 FF FF FC 18", "00 20",
                   "00 83"};
        QTest::newRow("absolute move, empty target")
            << QStringList{"absolute_position="} << 0 << true << "move_to" << QStringList{};
        QTest::newRow("absolute move while moving") << QStringList{"absolute_position=5000"} << 1
                                                    << true << "move_to" << QStringList{"00 20"};
        QTest::newRow("absolute move, mode refused")
            << QStringList{"absolute_position=5000"} << 0 << false << "move_to"
            << QStringList{"00 20", "00 8D 00 00 00 01"};

        // A relative move has no second state read. Backwards negates the distance, so 300 becomes
        // FF FF FE D4, and the most negative distance saturates to 7F FF FF FF. Unlike the
        // absolute move, a refused mode does not end the sequence.
        QTest::newRow("relative forward")
            << QStringList{"relative_position=300"} << 0 << true << "forward"
            << QStringList{"00 20", "00 8D 00 00 00 01", "00 87 00 00 01 2C", "00 83"};
        QTest::newRow("relative backwards, repetitive")
            << QStringList{"relative_position=300", "radioButton=1"} << 0 << true << "backwards"
            << QStringList{"00 20", "00 8D 00 00 00 02", "00 87 FF FF FE D4", "00 83"};
        QTest::newRow("relative backwards, non-numeric distance")
            << QStringList{"relative_position=abc"} << 0 << true << "backwards"
            << QStringList{"00 20", "00 8D 00 00 00 01", "00 87 00 00 00 00", "00 83"};
        QTest::newRow("relative backwards, most negative distance saturates")
            << QStringList{"relative_position=-2147483648"} << 0 << true << "backwards"
            << QStringList{"00 20", "00 8D 00 00 00 01", "00 87 7F FF FF FF", "00 83"};
        QTest::newRow("relative move, empty distance")
            << QStringList{"relative_position="} << 0 << true << "forward" << QStringList{};
        QTest::newRow("relative move while moving") << QStringList{"relative_position=300"} << 2
                                                    << true << "forward" << QStringList{"00 20"};
        QTest::newRow("relative move goes on when mode refused")
            << QStringList{"relative_position=300"} << 0 << false << "forward"
            << QStringList{"00 20", "00 8D 00 00 00 01", "00 87 00 00 01 2C", "00 83"};

        // A continuous start writes mode 0 and then the speed signed by direction: 500 forward is
        // 00 00 01 F4, backwards FF FF FE 0C. It reads the state again before starting.
        QTest::newRow("continuous forward")
            << QStringList{"speed=500"} << 0 << true << "forward_continue"
            << QStringList{"00 20", "00 8D 00 00 00 00", "00 8A 00 00 01 F4", "00 20", "00 83"};
        QTest::newRow("continuous backwards")
            << QStringList{"speed=500"} << 0 << true << "backwards_continue"
            << QStringList{"00 20", "00 8D 00 00 00 00", "00 8A FF FF FE 0C", "00 20", "00 83"};
        QTest::newRow("continuous while moving")
            << QStringList{"speed=500"} << 1 << true << "forward_continue" << QStringList{"00 20"};
        QTest::newRow("continuous, mode refused")
            << QStringList{"speed=500"} << 0 << false << "forward_continue"
            << QStringList{"00 20", "00 8D 00 00 00 00"};

        // Entering torque or speed control writes the control mode (1 or 2), then zeros to 01 12
        // and 01 FD. The set-point buttons send the fields' initial values, 500 (01 F4) and a
        // limit of 10000 (27 10). A set-point typed with letters, "5OO", goes out as 0. Both stop
        // buttons write set-point 0.
        QTest::newRow("enter torque control")
            << QStringList{} << 0 << true << "choose_mode"
            << QStringList{"00 4E 00 00 00 01", "01 12 00 00 00 00", "01 FD 00 00 00 00"};
        QTest::newRow("enter speed control")
            << QStringList{} << 0 << true << "choose_mode_2"
            << QStringList{"00 4E 00 00 00 02", "01 12 00 00 00 00", "01 FD 00 00 00 00"};
        QTest::newRow("torque set-points, initial values")
            << QStringList{} << 0 << true << "set_parameter"
            << QStringList{"01 FE 00 00 01 F4", "02 04 00 00 27 10"};
        QTest::newRow("speed set-point, initial value")
            << QStringList{} << 0 << true << "set_parameter_2" << QStringList{"01 FE 00 00 27 10"};
        QTest::newRow("speed set-point, negative")
            << QStringList{"analog_value_2=-10000"} << 0 << true << "set_parameter_2"
            << QStringList{"01 FE FF FF D8 F0"};
        QTest::newRow("torque set-point, mistyped is a stop")
            << QStringList{"analog_value=5OO", "max_speed=3000"} << 0 << true << "set_parameter"
            << QStringList{"01 FE 00 00 00 00", "02 04 00 00 0B B8"};
        QTest::newRow("speed page stop")
            << QStringList{} << 0 << true << "stop_run" << QStringList{"01 FE 00 00 00 00"};
        QTest::newRow("torque page stop")
            << QStringList{} << 0 << true << "stop_run2" << QStringList{"01 FE 00 00 00 00"};
    }

    // The motion state and the mode acknowledgement are set after fill and just before the click,
    // so the scripted drive answers that one click with them.
    void button_sends_frames() {
        QFETCH(QStringList, settings);
        QFETCH(int, motion_state);
        QFETCH(bool, mode_acknowledged);
        QFETCH(QString, clicked);
        QFETCH(QStringList, expected);
        open_connected_window();
        fill(settings);
        drive->motion_state = motion_state;
        drive->acknowledge_motion_mode = mode_acknowledged;
        button(clicked)->click();
        QCOMPARE(sent_frames(), to_drive(expected));
    }

    // ---- state kept between clicks -----------------------------------------------------

    void click_series_data() {
        // Only the last click's frames are compared. The earlier clicks set the window's caches:
        // the motion kind, the mode last written for relative and absolute moves, and the last
        // continuous direction.
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QList<int>>("motion_states");  // what the drive reports during each click
        QTest::addColumn<QStringList>("last_click_frames");
        QTest::addColumn<QString>("speed_field_after");

        // A second continuous start in the same direction skips the mode and speed writes. If the
        // drive already moves, it sends only the state read.
        QTest::newRow("continuous forward twice, drive idle")
            << "500" << QStringList{"forward_continue", "forward_continue"} << QList<int>{0, 0}
            << QStringList{"00 20", "00 20", "00 83"} << "500";
        QTest::newRow("continuous forward twice, drive moving")
            << "500" << QStringList{"forward_continue", "forward_continue"} << QList<int>{0, 1}
            << QStringList{"00 20", "00 20"} << "500";
        // Turning the direction rewrites the speed, signed, even when the drive then turns out to
        // be moving. The speed field is rewritten with the new sign, 500 becoming -500.
        QTest::newRow("backwards while moving forward")
            << "500" << QStringList{"forward_continue", "backwards_continue"} << QList<int>{0, 1}
            << QStringList{"00 20", "00 8A FF FF FE 0C", "00 20"} << "-500";
        QTest::newRow("speed sign rewritten for forward")
            << "-500" << QStringList{"forward_continue"} << QList<int>{0}
            << QStringList{"00 20", "00 8D 00 00 00 00", "00 8A 00 00 01 F4", "00 20", "00 83"}
            << "500";
        QTest::newRow("speed sign rewritten for backwards")
            << "500" << QStringList{"forward_continue", "backwards_continue"} << QList<int>{0, 0}
            << QStringList{"00 20", "00 8A FF FF FE 0C", "00 20", "00 83"} << "-500";
        // Switching between move kinds writes the mode again, while repeating the same kind does
        // not: two absolute moves send 00 8D only in the first.
        QTest::newRow("absolute after relative re-sends the mode")
            << "500" << QStringList{"move_to", "forward", "move_to"} << QList<int>{0, 0, 0}
            << QStringList{"00 20",
                           "00 8D 00 00 00 01",
                           "00 87 00 00 00 00",
                           "00 86 00 00 13 88",
                           "00 20",
                           "00 83"}
            << "500";
        QTest::newRow("two absolute moves send the mode once")
            << "500" << QStringList{"move_to", "move_to"} << QList<int>{0, 0}
            << QStringList{"00 20", "00 87 00 00 00 00", "00 86 00 00 13 88", "00 20", "00 83"}
            << "500";
        QTest::newRow("relative after continuous re-sends the mode")
            << "500" << QStringList{"forward", "forward_continue", "forward"} << QList<int>{0, 0, 0}
            << QStringList{"00 20", "00 8D 00 00 00 01", "00 87 00 00 01 2C", "00 83"} << "500";
        QTest::newRow("continuous after relative re-sends mode, not an unchanged direction")
            << "500" << QStringList{"forward_continue", "forward", "forward_continue"}
            << QList<int>{0, 0, 0} << QStringList{"00 20", "00 8D 00 00 00 00", "00 20", "00 83"}
            << "500";
        // Apply writes the typed speed with its own sign; the next continuous
        // start must write the direction it was asked for again.
        QTest::newRow("continuous after apply writes its direction again")
            << "500" << QStringList{"backwards_continue", "apply", "backwards_continue"}
            << QList<int>{0, 0, 0} << QStringList{"00 20", "00 8A FF FF FE 0C", "00 20", "00 83"}
            << "-500";
    }

    // Before an apply the field is set to the unsigned typed speed, so apply writes +500 and the
    // next continuous start must write its direction again. The log is cleared before every click.
    void click_series() {
        QFETCH(QString, speed);
        QFETCH(QStringList, clicks);
        QFETCH(QList<int>, motion_states);
        QFETCH(QStringList, last_click_frames);
        QFETCH(QString, speed_field_after);
        open_connected_window();
        fill({"speed=" + speed, "absolute_position=5000", "relative_position=300"});
        for (int i = 0; i < clicks.size(); ++i) {
            if (clicks[i] == "apply") field("speed")->setText(QString::number(qAbs(speed.toInt())));
            drive->motion_state = motion_states[i];
            bus().clear_transmitted();
            button(clicks[i])->click();
        }
        QCOMPARE(sent_frames(), to_drive(last_click_frames));
        QCOMPARE(field("speed")->text(), speed_field_after);
    }

    // With the motion-state read unanswered, each move sends only that read and nothing after it.
    // The window must not start a move on a value it never received.
    void missing_motion_state_reply_starts_nothing() {
        open_connected_window();
        fill({"speed=500", "absolute_position=5000", "relative_position=300"});
        window->thread();  // leaves reply_value 0 from a read of another register
        drive->unanswered = {ReadMotionState};
        for (const char* b : {"move_to", "forward", "forward_continue"}) {
            bus().clear_transmitted();
            button(b)->click();
            QCOMPARE(sent_frames(), to_drive({"00 20"}));
        }
    }

    // ---- connection, lock, poll ------------------------------------------------------------

    void locked_until_drive_connected() {
        // A new window is locked. Here only the identifier is set to 0x63F, without the connect
        // step, so casual() sends nothing, stays locked and leaves polling off.
        window = std::make_unique<control_CAN>();
        QVERIFY(all_controls_enabled(false));
        link_state.custom_cob_id = 0x63F;
        window->casual();
        QCOMPARE(sent_frames(), QStringList());
        QVERIFY(all_controls_enabled(false));
        QCOMPARE(link_state.custom_polling, 0);
    }

    // casual reads speed, acceleration and deceleration in that order and shows each signed, so a
    // stored -1234 appears as "-1234". Only after all three answer does it unlock and set the
    // polling flag.
    void casual_reads_settings_and_unlocks() {
        drive->registers[MotionSpeed] = -1234;
        window = std::make_unique<control_CAN>();
        connect_drive_as_node_window_does();
        window->casual();
        QCOMPARE(sent_frames(), to_drive({"00 8A", "00 88", "00 89"}));
        QCOMPARE(field("speed")->text(), QString("-1234"));
        QCOMPARE(field("acceleration")->text(), QString("20000"));
        QCOMPARE(field("deceleration")->text(), QString("30000"));
        QVERIFY(all_controls_enabled(true));
        QCOMPARE(link_state.custom_polling, 1);
    }

    // The reads end at the first unanswered one. Speed is already shown, deceleration is never
    // asked for, and the window stays locked with polling off.
    void casual_stops_at_first_missing_reply() {
        drive->unanswered = {MotionAcceleration};
        window = std::make_unique<control_CAN>();
        connect_drive_as_node_window_does();
        window->casual();
        QCOMPARE(sent_frames(), to_drive({"00 8A", "00 88"}));
        QCOMPARE(field("speed")->text(), QString("1000"));
        QVERIFY(all_controls_enabled(false));
        QCOMPARE(link_state.custom_polling, 0);
    }

    // One poll reads the current, the actual speed (selector 1), the position and the error code,
    // in that order. It fills the labels and maps error code 5 to its text. It emits no senddata
    // record even with the monitor open.
    void poll_shows_readouts_silently() {
        drive->registers[ReadCurrent] = 1500;
        drive->registers[ReadActualSpeed] = -2500;
        drive->registers[ReadPosition] = 123456;
        drive->registers[ReadErrorCode] = 5;
        open_connected_window();
        link_state.monitor_open = 1;
        QSignalSpy records(window.get(), &control_CAN::senddata);
        window->thread();
        QCOMPARE(sent_frames(), to_drive({"00 08", "00 05 00 01", "00 02", "00 1F"}));
        QCOMPARE(label("electricity")->text(), QString("1500"));
        QCOMPARE(label("vel_2")->text(), QString("-2500"));
        QCOMPARE(label("position")->text(), QString("123456"));
        QCOMPARE(label("Error")->text(), QString("过温/Over-temperature"));
        QCOMPARE(records.count(), 0);

        // Code 99 has no table entry, so the poll clears the error label instead of leaving code
        // 5's text.
        drive->registers[ReadErrorCode] = 99;  // no entry in the table
        window->thread();
        QCOMPARE(label("Error")->text(), QString());
    }

    // When one read goes unanswered, that label keeps its last value. It must not take the value
    // of the reply to the read before it.
    void poll_keeps_readout_when_one_read_is_unanswered() {
        drive->registers[ReadCurrent] = 1500;
        drive->registers[ReadPosition] = 777;
        open_connected_window();
        window->thread();
        drive->unanswered = {ReadPosition};
        drive->registers[ReadCurrent] = 1600;
        window->thread();
        QCOMPARE(label("electricity")->text(), QString("1600"));
        QCOMPARE(label("position")->text(), QString("777"));  // not the current's 1600
    }

    // The node, the protocol and the drive's state in one line of the status
    // bar: enabled, moving, a fault, an emergency stop until clicked, lost.
    void state_line_follows_the_drive() {
        open_connected_window();
        // The line starts as not enabled, and the enable click changes it at once, without waiting
        // for a poll.
        DriveStateLine* line = window->state_line();
        QCOMPARE(line->text(), QStringLiteral("节点 1 · CAN自定义 · 未使能"));
        button("enable")->click();
        QCOMPARE(line->text(), QStringLiteral("节点 1 · CAN自定义 · 已使能"));
        drive->registers[ReadActualSpeed] = 300;
        window->thread();
        // A nonzero actual speed from the poll makes the condition Moving.
        QCOMPARE(line->condition(), DriveCondition::Moving);
        drive->registers[ReadActualSpeed] = 0;
        drive->registers[ReadErrorCode] = 5;
        window->thread();
        QCOMPARE(line->text(), QStringLiteral("节点 1 · CAN自定义 · 故障: 过温/Over-temperature"));
        drive->registers[ReadErrorCode] = 0;
        // A forced stop_and_disable puts a notice in front of the line. The notice survives the
        // next poll and goes only when the line itself is clicked.
        window->stop_and_disable(control_CAN::SafetyStop::Always);
        window->thread();
        QCOMPARE(line->text(),
                 QStringLiteral("急停已发送（点击此处确认） · 节点 1 · CAN自定义 · 未使能"));
        QTest::mouseClick(line, Qt::LeftButton);
        QCOMPARE(line->text(), QStringLiteral("节点 1 · CAN自定义 · 未使能"));

        // With node 1 silenced, the next poll reports the node lost and turns the line red.
        bus().set_silent(1, true);
        window->thread();
        QCOMPARE(line->text(), QStringLiteral("节点 1 · CAN自定义 · 节点丢失（无应答）"));
        QVERIFY(line->styleSheet().contains("rgb(230,40,40)"));
    }

    // A silent drive ends the poll at its first read. The window locks, clears the readouts and
    // the three settings fields, and resets the motion kind and continuous direction. casual()
    // unlocks it again only once the drive answers.
    void silent_drive_locks_window_and_casual_recovers() {
        drive->registers[ReadPosition] = 42;
        open_connected_window();
        window->thread();
        QCOMPARE(label("position")->text(), QString("42"));
        fill({"absolute_position=5000"});

        bus().set_silent(1, true);
        bus().clear_transmitted();
        window->thread();
        // Only the current read goes out; the rest of the poll is skipped once that read gets no
        // answer.
        QCOMPARE(sent_frames(), to_drive({"00 08"}));  // the link check ends the poll
        QVERIFY(all_controls_enabled(false));
        QCOMPARE(link_state.custom_polling, 0);
        for (const char* name : {"vel_2", "position", "Error", "electricity"})
            QCOMPARE(label(name)->text(), QString());
        for (const char* name : {"speed", "acceleration", "deceleration"})
            QCOMPARE(field(name)->text(), QString());
        QCOMPARE(window->motion_kind(), int(control_CAN::MotionReset));
        QCOMPARE(window->continuous_direction(), int(control_CAN::DirectionReset));

        window->casual();  // keep-alive while the drive is still silent
        QVERIFY(all_controls_enabled(false));

        bus().set_silent(1, false);
        window->casual();
        QVERIFY(all_controls_enabled(true));
        QCOMPARE(link_state.custom_polling, 1);
        QCOMPARE(field("speed")->text(), QString("1000"));
        // The reset caches make the next absolute move send its mode again.
        bus().clear_transmitted();
        button("move_to")->click();
        QVERIFY(sent_frames().contains("641 00 8D 00 00 00 01"));
    }

    // The window's only timer repeats every 1000 ms and is running after casual(); firing it polls
    // once. After cut() it is stopped, fire reports false, and pending events send nothing.
    void status_timer_polls_once_a_second() {
        drive->registers[ReadPosition] = 31;
        open_connected_window();
        QTimer* timer = window->findChild<QTimer*>();  // the status poll's, its only timer
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(timer->interval(), 1000);
        QCOMPARE(label("position")->text(), QString());
        QVERIFY(testing_support::fire(*timer));
        QCOMPARE(label("position")->text(), QString("31"));
        window->cut();
        bus().clear_transmitted();
        QVERIFY(!timer->isActive());
        QVERIFY(!testing_support::fire(*timer));
        QCoreApplication::processEvents();
        QCOMPARE(sent_frames(), QStringList());
    }

    // ---- mode combo, show and close -----------------------------------------------------------

    void mode_combo_selects_page_and_description_data() {
        // Choosing the position page writes mode 3. Choosing the speed or torque page changes the
        // page and the description but sends nothing.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("description_start");
        QTest::newRow("position") << 0 << "page" << QStringList{"00 4E 00 00 00 03"} << "位置控制";
        QTest::newRow("speed") << 1 << "page_2" << QStringList{} << "速度控制";
        QTest::newRow("torque") << 2 << "page_3" << QStringList{} << "力矩控制";
    }

    void mode_combo_selects_page_and_description() {
        QFETCH(int, index);
        QFETCH(QString, page);
        QFETCH(QStringList, expected);
        QFETCH(QString, description_start);
        open_connected_window();
        link_state.monitor_open = 1;
        QSignalSpy records(window.get(), &control_CAN::senddata);
        auto* combo = widget<QComboBox>("comboBox");
        // The combo is first set away from the target so the key press is a real change: Home from
        // 2 reaches 0, Down from 0 reaches 1, and a second Down reaches 2.
        combo->setCurrentIndex(index == 0 ? 2 : 0);
        QTest::keyClick(combo, index == 0 ? Qt::Key_Home : Qt::Key_Down);
        if (index == 2) QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), index);
        QCOMPARE(widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(), page);
        QCOMPARE(sent_frames(), to_drive(expected));
        // Page changes send no senddata records, even with the monitor open.
        QCOMPARE(records.count(), 0);
        QVERIFY(widget<QTextEdit>("textEdit")->toPlainText().startsWith(description_start));
    }

    // Torque control is chosen first, then the combo moves to the speed page without sending a
    // mode, so the speed set-point button writes only 01 FE with its initial 10000.
    void torque_mode_then_speed_page_sends_no_mode() {
        open_connected_window();
        button("choose_mode")->click();
        auto* combo = widget<QComboBox>("comboBox");
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
        bus().clear_transmitted();
        button("set_parameter_2")->click();
        QCOMPARE(sent_frames(), to_drive({"01 FE 00 00 27 10"}));
    }

    // Showing the window for a connected drive runs the same three settings reads as casual(),
    // then selects position mode 3 for the position page shown first.
    void show_with_drive_connected_unlocks_and_sets_position_mode() {
        window = std::make_unique<control_CAN>();
        connect_drive_as_node_window_does();
        window->show();
        QCOMPARE(sent_frames(), to_drive({"00 8A", "00 88", "00 89", "00 4E 00 00 00 03"}));
        QVERIFY(all_controls_enabled(true));
        QCOMPARE(link_state.custom_window_shown, 1);
        QVERIFY(widget<QTextEdit>("textEdit")->toPlainText().startsWith("位置控制"));
    }

    // Closing locks the controls, ends polling, clears the shown and motion-window flags, and
    // hides the paired monitor, clearing its open flag too.
    void close_locks_and_closes_monitor() {
        custom_monitor = new monitor;
        open_connected_window();
        window->show();
        custom_monitor->show();
        link_state.monitor_open = 1;
        link_state.motion_window_open = 1;
        window->close();
        QVERIFY(all_controls_enabled(false));
        QCOMPARE(link_state.custom_polling, 0);
        QCOMPARE(link_state.custom_window_shown, 0);
        QCOMPARE(link_state.motion_window_open, 0);
        QVERIFY(!custom_monitor->isVisible());
        QCOMPARE(link_state.monitor_open, 0);
    }

    // A window that was never connected shows its fixed title, no maximize button, a 10 pt font,
    // red frames on the three readouts and the position page. Its set-point fields hold their
    // initial values and both radio buttons are off. Both mode caches hold 3, a mode no move
    // writes, so the first relative or absolute move sends its mode.
    void frame_and_defaults() {
        window = std::make_unique<control_CAN>();
        QCOMPARE(window->windowTitle(), QString("CAN自定义协议控制"));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->font().family(), QString("黑体"));
        QCOMPARE(window->font().pointSize(), 10);
        for (const char* name : {"vel_2", "electricity", "position"})
            QCOMPARE(label(name)->styleSheet(), QString("border:2px solid red;"));
        QCOMPARE(widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName(),
                 QString("page"));
        QCOMPARE(field("max_speed")->text(), QString("10000"));
        QCOMPARE(field("analog_value")->text(), QString("500"));
        QCOMPARE(field("analog_value_2")->text(), QString("10000"));
        QVERIFY(!widget<QRadioButton>("radioButton")->isChecked());
        QVERIFY(!widget<QRadioButton>("radioButton_2")->isChecked());
        QCOMPARE(window->motion_kind(), 0);
        QCOMPARE(window->relative_mode_cache(), 3);
        QCOMPARE(window->absolute_mode_cache(), 3);
    }

    void size_by_resolution_data() {
        // Up to 110 dpi the size stays 730 by 610. Above that it scales by dpi/96 and truncates:
        // 120 gives 912.5 and 762.5, so 912 by 762; 168 gives 1277 by 1067.
        testing_support::add_size_rows({{96, QSize(730, 610)},
                                        {110, QSize(730, 610)},
                                        {120, QSize(912, 762)},
                                        {144, QSize(1095, 915)},
                                        {168, QSize(1277, 1067)},
                                        {192, QSize(1460, 1220)}});
    }

    void size_by_resolution() {
        QFETCH(int, dpi);
        QFETCH(QSize, size);
        // The override is in force for the rest of the slot, and the window takes its size from it
        // when constructed.
        testing_support::ResolutionOverride at(dpi);
        window = std::make_unique<control_CAN>();
        QCOMPARE(window->size(), size);
    }

    // ---- with the simulated drive ------------------------------------------------------------

    void simulated_moves_reach_their_targets() {
        // On the full simulated drive, the absolute move must reach 5000 within 5 s of simulated
        // time with no error shown. A backwards move of 1500 (FF FF FA 24) then brings the
        // position to 3500.
        QVERIFY2(connect_simulated_drive(),
                 "the simulated drive did not answer the motion settings");
        fill({"speed=20000", "acceleration=200000", "deceleration=200000", "absolute_position=5000",
              "relative_position=1500"});
        button("enable")->click();
        button("apply")->click();
        bus().clear_transmitted();
        button("move_to")->click();
        QVERIFY2(sent_frames().contains("641 00 83"), qPrintable(sent_frames().join('|')));
        QVERIFY(run_drive(5000, [&] { return label("position")->text() == "5000"; }));
        QCOMPARE(bus().drive(1)->position(), 5000);
        QCOMPARE(label("Error")->text(), QString("无错误/No error"));

        bus().clear_transmitted();
        button("backwards")->click();
        QVERIFY(sent_frames().contains("641 00 87 FF FF FA 24"));
        QVERIFY(run_drive(5000, [&] { return label("position")->text() == "3500"; }));
    }

    // An injected encoder fault shows up on the next poll as that fault's text, where the previous
    // poll showed no error.
    void simulated_fault_shows_its_text() {
        QVERIFY2(connect_simulated_drive(),
                 "the simulated drive did not answer the motion settings");
        window->thread();
        QCOMPARE(label("Error")->text(), QString("无错误/No error"));
        bus().drive(1)->inject_fault(sim::Fault::EncoderFault);
        window->thread();
        QCOMPARE(label("Error")->text(), QString("编码器故障/Encoder fault"));
    }

    // Forward continuous with -8000 typed rewrites the field to 8000. The speed must reach 8000,
    // and the position must gain more than 4000 within a second. After stop the speed falls to 0
    // and the position holds for another 500 ms.
    void simulated_continuous_motion_and_stop() {
        QVERIFY2(connect_simulated_drive(),
                 "the simulated drive did not answer the motion settings");
        fill({"speed=-8000", "acceleration=100000", "deceleration=100000"});
        button("enable")->click();
        button("apply")->click();
        button("forward_continue")->click();
        QCOMPARE(field("speed")->text(), QString("8000"));
        QVERIFY(run_drive(3000, [&] { return label("vel_2")->text() == "8000"; }));
        const int moving_from = label("position")->text().toInt();
        QVERIFY(run_drive(1000,
                          [&] { return label("position")->text().toInt() > moving_from + 4000; }));

        button("stop")->click();
        QVERIFY(run_drive(3000, [&] { return label("vel_2")->text() == "0"; }));
        const QString stopped_at = label("position")->text();
        run_drive(500, [] { return false; });
        QCOMPARE(label("position")->text(), stopped_at);
    }

    // Down selects the speed page. The set-point -12000 must become the actual speed and draw
    // nonzero current, and stop_run brings the speed back to 0.
    void simulated_speed_control_follows_set_point() {
        QVERIFY2(connect_simulated_drive(),
                 "the simulated drive did not answer the motion settings");
        auto* combo = widget<QComboBox>("comboBox");
        QTest::keyClick(combo, Qt::Key_Down);
        button("choose_mode_2")->click();
        fill({"analog_value_2=-12000"});
        button("set_parameter_2")->click();
        button("enable_3")->click();
        QVERIFY(run_drive(3000, [&] { return label("vel_2")->text() == "-12000"; }));
        QVERIFY(label("electricity")->text().toInt() != 0);
        button("stop_run")->click();
        QVERIFY(run_drive(3000, [&] { return label("vel_2")->text() == "0"; }));
    }

    // Closing the window must not leave a drive running with nothing left to
    // stop it: a drive this window enabled gets Stop and Disable first.
    void closing_stops_and_disables_the_drive_data() {
        // Stop and Disable are expected only while the drive is still enabled by this window.
        // Closing after no enable, after a disable, or with the adapter unplugged sends nothing.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("stop_frames");
        const QStringList stop{"641 00 84", "641 01 00 00 00 00 00"};
        QTest::newRow("continuous motion") << "move" << stop;
        QTest::newRow("speed control set-point") << "speed" << stop;
        QTest::newRow("never enabled") << "" << QStringList{};
        QTest::newRow("disabled again") << "move,disable" << QStringList{};
        QTest::newRow("adapter lost") << "move,unplug" << QStringList{};
    }
    void closing_stops_and_disables_the_drive() {
        QFETCH(QString, before);
        QFETCH(QStringList, stop_frames);
        QVERIFY2(connect_simulated_drive(),
                 "the simulated drive did not answer the motion settings");
        // The before column holds comma-separated steps; SkipEmptyParts makes an empty text no
        // steps at all, so nothing moves and no wait is needed.
        const QStringList steps = before.split(',', Qt::SkipEmptyParts);
        if (steps.contains("move")) {
            fill({"speed=10000", "acceleration=100000", "deceleration=100000"});
            button("enable")->click();
            button("apply")->click();
            button("forward_continue")->click();
        }
        if (steps.contains("speed")) {
            button("choose_mode_2")->click();
            fill({"analog_value_2=10000"});
            button("set_parameter_2")->click();
            button("enable_3")->click();
        }
        if (!steps.isEmpty())
            QVERIFY(run_drive(3000, [&] { return label("vel_2")->text() == "10000"; }));
        if (steps.contains("disable")) button("disable")->click();
        if (steps.contains("unplug")) bus().failures().unplugged = true;

        // With the monitor open, the close must log both frames with their comments. Two simulated
        // seconds later the drive must stand still and be unpowered.
        link_state.monitor_open = 1;
        QSignalSpy feed(window.get(), &control_CAN::senddata);
        bus().clear_transmitted();
        QVERIFY(window->close());
        QCOMPARE(sent_frames(), stop_frames);
        QCOMPARE(link_state.custom_window_shown, 0);
        if (stop_frames.isEmpty()) return;
        QCOMPARE(testing_support::feed_of(feed).sent_comments(),
                 QStringList({"停止运动\nStop", "失能\nDisable"}));
        bus().advance(std::chrono::milliseconds(2000));
        QCOMPARE(bus().drive(1)->velocity(), 0.0);
        QVERIFY(!bus().drive(1)->axis().powered());
    }

    // ---- monitor feed -----------------------------------------------------------------------

    void comments_of_logged_requests_data() {
        // Comments quote the fields as typed, so "2e3", "-5" and "+70" appear unchanged. The
        // distance "x1" is logged as 0, the value actually sent.
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QStringList>("comments");
        QTest::newRow("apply") << QStringList{"speed=1000", "acceleration=2e3", "deceleration=-5"}
                               << "apply"
                               << QStringList{
                                      "设置速度为1000cnt/s\nSet speed to 1000cnt/s",
                                      "设置加速度为2e3cnt/s²\nSet acceleration to 2e3cnt/s²",
                                      "设置减速度为-5cnt/s²\nSet deceleration to -5cnt/s²"};
        QTest::newRow("enable") << QStringList{} << "enable" << QStringList{"使能\nEnable"};
        QTest::newRow("disable") << QStringList{} << "disenable_2" << QStringList{"失能\nDisable"};
        QTest::newRow("stop") << QStringList{} << "stop" << QStringList{"停止运动\nStop"};
        QTest::newRow("absolute") << QStringList{"absolute_position=+70"} << "move_to"
                                  << QStringList{"设置不带往返运动模式\nUnidirectional motion",
                                                 "相对位置置0\nThe relative position is set to 0",
                                                 "运动至+70cnt\nMove to +70cnt",
                                                 "开始运动\nMotion"};
        QTest::newRow("relative backwards, non-numeric")
            << QStringList{"relative_position=x1", "radioButton=1"} << "backwards"
            << QStringList{"设置带往返运动模式\nRepetitive",
                           "设置运动距离为0cnt\nSet the distance to0cnt",
                           "开始反向运动\nBackwards"};
        QTest::newRow("relative forward")
            << QStringList{"relative_position=300"} << "forward"
            << QStringList{"设置不带往返运动模式\nUnidirectional motion",
                           "设置运动距离为300cnt\nSet the distance to300cnt",
                           "开始正向运动\nForward"};
        QTest::newRow("continuous") << QStringList{"speed=500"} << "forward_continue"
                                    << QStringList{"设置持续运动模式\nSet continuous motion mode",
                                                   "设置速度\nSet speed", "开始正向运动\nForward"};
        QTest::newRow("torque mode")
            << QStringList{} << "choose_mode"
            << QStringList{"设置模式为力矩控制\nMoment control",
                           "设置控制源为不使用\nSet the control source is not used",
                           "设置模拟量为内部使用\nSet the analog quantity for internal use"};
        QTest::newRow("speed mode")
            << QStringList{} << "choose_mode_2"
            << QStringList{"设置模式为速度控制\nSpeed control",
                           "设置控制源为不使用\nSet the control source is not used",
                           "设置模拟量为内部使用\nSet the analog quantity for internal use"};
        QTest::newRow("torque set-points")
            << QStringList{"analog_value=500", "max_speed=1e4"} << "set_parameter"
            << QStringList{"设置目标电流为500mA\nSet target current to500mA",
                           "设置最大速度限制为1e4cnt/s\nSet the maximum speed limit to1e4cnt/s"};
        QTest::newRow("speed set-point")
            << QStringList{"analog_value_2=-20"} << "set_parameter_2"
            << QStringList{"设置目标速度为-20cnt/s\nSet target speed to-20cnt/s"};
        QTest::newRow("set-point stop")
            << QStringList{} << "stop_run2" << QStringList{"停止\nStop"};
    }

    // Each logged request comes back as a sent and a received record, and the count requires six
    // senddata emissions per record: one comment gives 1 × 2 × 6 = 12.
    void comments_of_logged_requests() {
        QFETCH(QStringList, settings);
        QFETCH(QString, clicked);
        QFETCH(QStringList, comments);
        open_connected_window();
        fill(settings);
        link_state.monitor_open = 1;
        QSignalSpy records(window.get(), &control_CAN::senddata);
        button(clicked)->click();
        QCOMPARE(testing_support::feed_of(records).sent_comments(), comments);
        // Every logged request is answered once: one sent and one received record each.
        QCOMPARE(records.count(), comments.size() * 2 * 6);
    }

    // With a monitor paired through custom_monitor, the enable record must reach its table, with
    // the comment in column 5.
    void records_reach_the_paired_monitor() {
        custom_monitor = new monitor;
        open_connected_window();
        link_state.monitor_open = 1;
        auto* table = custom_monitor->findChild<QAbstractItemView*>("tableWidget");
        QVERIFY(table && table->model());
        button("enable")->click();
        const QAbstractItemModel* rows = table->model();
        QStringList comments;
        for (int r = 0; r < rows->rowCount(); ++r) comments << rows->index(r, 5).data().toString();
        QVERIFY2(comments.contains("使能\nEnable"), qPrintable(comments.join('|')));
    }
};

QTEST_MAIN(TestCustomWindow)
#include "test_custom_window.moc"
