// The CANopen control window: construction, the parameter read-back that
// unlocks it, the mode pages, the status poll with its lock, show and close.
#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "monitor/monitor.h"
#include "shell/documents.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "shell/xml_lookup.h"
#include "tests/canopen/window_fixture.h"

using namespace testing_support;

namespace {

// Leaves the working directory for a folder without the Document files.
class WorkingDirectoryWithoutDocuments {
public:
    // empty_ is declared first, so the temporary folder exists before previous_ records the
    // current path and the constructor moves into that folder.
    WorkingDirectoryWithoutDocuments() : previous_(QDir::currentPath()) {
        QDir::setCurrent(empty_.path());
    }
    // The destructor body runs before the members are destroyed. The old directory is therefore
    // current again before QTemporaryDir removes the empty folder.
    ~WorkingDirectoryWithoutDocuments() { QDir::setCurrent(previous_); }

private:
    QTemporaryDir empty_;
    QString previous_;
};

// These are the action buttons of all seven mode pages.
// page_buttons_are_inert_before_the_read_back presses each one.
const QStringList kPageButtons = {
    "sure",          "Move_to",      "Stop_4",       "Stop",         "PV_Vel_Sure",  "Start_run",
    "PV_Stop_2",     "PV_Stop",      "pushButton_2", "pushButton_4", "pushButton_3", "sure_3",
    "Move_to_3",     "Stop_6",       "Stop_2",       "Start_run_2",  "PV_Stop_3",    "PV_Stop_4",
    "PV_Vel_Sure_2", "pushButton_5", "CST_STOP",     "CST_DISABLE",  "sure_4",       "Move_to_2",
    "Stop_5",        "Stop_3"};

// These are the input fields of all seven pages. A close or a lock is expected to leave every one
// of them empty.
const QStringList kPageFields = {
    "PP_Acceleration",  "PP_Deceleration", "PP_Velocity",       "Target_position",
    "PV_Acceleration",  "PV_Deceleration", "PV_Velocity",       "CSP_Acceleration",
    "CSP_Deceleration", "CSP_Velocity",    "CSV_Acceleration",  "CSV_Deceleration",
    "CST_torque",       "lineEdit",        "Target_position_2", "CSV_Velocity",
    "IP_Acceleration",  "IP_Deceleration", "IP_Velocity",       "Target_position_3"};

}  // namespace

class TestCanopenWindow : public QObject {
    Q_OBJECT
private slots:
    // Each test starts with the monitor closed and opens it only when it checks comments. cleanup
    // drops any DPI override a size row set.
    void init() { link_state.monitor_open = 0; }
    void cleanup() { set_logical_dpi_override(0); }

    void construction_leaves_the_window_locked();
    void size_follows_the_screen_resolution_data();
    void size_follows_the_screen_resolution();
    void read_back_fills_the_fields_and_unlocks();
    void read_back_stops_at_the_first_unanswered_read_data();
    void read_back_stops_at_the_first_unanswered_read();
    void show_without_a_node_only_describes_the_mode();
    void show_with_a_node_unlocks_and_close_locks();
    void selector_shows_the_page_and_its_description();
    void feeds_its_monitor_and_closes_it();

    void page_buttons_data();
    void page_buttons();
    void page_buttons_are_inert_before_the_read_back();
    void parameter_writes_stop_at_the_first_unanswered();
    void cyclic_position_limit_data();
    void cyclic_position_limit();
    void accepted_cyclic_move_becomes_the_new_reference();
    void page_of_another_mode_only_stops_and_disables();

    void poll_shows_position_speed_and_error();
    void poll_keeps_readouts_a_refused_or_foreign_reply_would_spoil_data();
    void poll_keeps_readouts_a_refused_or_foreign_reply_would_spoil();
    void closing_stops_and_disables_an_enabled_drive_data();
    void closing_stops_and_disables_an_enabled_drive();
    void poll_current_data();
    void poll_current();
    void reported_error_clears_drive_enabled_data();
    void reported_error_clears_drive_enabled();
    void silent_node_locks_the_window();
    void stopped_node_does_not_lock_the_window();
    void lookup_files_found_from_any_folder();
};

// A new window is locked and has sent nothing. It already expects a reply, has not loaded its
// parameters, and draws a red border on each readout.
void TestCanopenWindow::construction_leaves_the_window_locked() {
    fake_node_world(1);
    CanopenWindow w;
    QCOMPARE(w.window->windowTitle(), QStringLiteral("CANopen运动控制"));
    QVERIFY(!(w.window->windowFlags() & Qt::WindowMaximizeButtonHint));
    for (const QString& s : setup_steps()) QVERIFY2(!w.button(s)->isEnabled(), qPrintable(s));
    QVERIFY(!w.selector()->isEnabled());
    QCOMPARE(w.selector()->count(), 7);
    QCOMPARE(w.selector()->itemText(3),
             QStringLiteral("周期同步位置模式/Cyclic Synchronous Position Mode"));
    for (const char* hidden : {"change_mode", "Test_reset", "Open_monitoring"})
        QVERIFY2(w.button(hidden)->isHidden(), hidden);
    QCOMPARE(w.label("position")->text(), QStringLiteral("位置:\nPosition"));
    QCOMPARE(w.label("vel")->text(), QStringLiteral("速度:\nSpeed"));
    QCOMPARE(w.label("electricity")->text(), QStringLiteral("电机电流:\nCurrent"));
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("状态\nStatus"));
    for (const char* readout : {"position", "vel", "electricity"})
        QCOMPARE(w.label(readout)->styleSheet(), QStringLiteral("border:2px solid red;"));
    QCOMPARE(w.window->params_loaded(), 0);
    QCOMPARE(w.window->reply_expected(), 1);
    QVERIFY(!w.window->polling());
    QVERIFY(sent_frames().isEmpty());
}

void TestCanopenWindow::size_follows_the_screen_resolution_data() {
    // Each row pairs a logical DPI with the expected window size. 96 and 110 give the same size.
    // From 120 up, the widths follow 870×dpi/96 truncated: 120 gives 1087.5, shown as 1087; 168
    // gives 1522.5, shown as 1522; 192 gives 1740.
    testing_support::add_size_rows({{96, QSize(870, 420)},
                                    {110, QSize(870, 420)},
                                    {120, QSize(1087, 525)},
                                    {144, QSize(1305, 672)},
                                    {168, QSize(1522, 777)},
                                    {192, QSize(1740, 840)}});
}

void TestCanopenWindow::size_follows_the_screen_resolution() {
    QFETCH(int, dpi);
    QFETCH(QSize, size);
    testing_support::ResolutionOverride at(dpi);
    CanopenWindow w;
    QCOMPARE(w.window->size(), size);
}

// casuals() reads 6083h, 6084h and 6081h in that order and copies each value into the matching
// field of every page. The node holds -10 as a uint32_t, and the fields show "-10", so the values
// are read as signed. Fields with no read-back stay empty. The read-back unlocks the selector and
// only the first step, and it sets canopen_polling.
void TestCanopenWindow::read_back_fills_the_fields_and_unlocks() {
    FakeNode* fake = fake_node_world(5);
    fake->set(0x6083, static_cast<uint32_t>(-10));
    link_state.monitor_open = 1;
    CanopenWindow w;
    w.window->casuals();
    QCOMPARE(sent_frames(),
             QStringList({"605 40 83 60 00 00 00 00 00", "605 40 84 60 00 00 00 00 00",
                          "605 40 81 60 00 00 00 00 00"}));
    QCOMPARE(w.feed->size(), 0);  // the read-back stays out of the monitor
    for (const char* f : {"PP_Acceleration", "PV_Acceleration", "CSP_Acceleration",
                          "CSV_Acceleration", "IP_Acceleration"})
        QCOMPARE(w.field(f)->text(), QStringLiteral("-10"));
    for (const char* f : {"PP_Deceleration", "PV_Deceleration", "CSP_Deceleration",
                          "CSV_Deceleration", "IP_Deceleration"})
        QCOMPARE(w.field(f)->text(), QStringLiteral("2000"));
    for (const char* f : {"PP_Velocity", "CSP_Velocity", "IP_Velocity"})
        QCOMPARE(w.field(f)->text(), QStringLiteral("500"));
    for (const char* f : {"PV_Velocity", "CSV_Velocity", "lineEdit", "CST_torque"})
        QVERIFY(w.field(f)->text().isEmpty());
    QVERIFY(w.selector()->isEnabled());
    QVERIFY(w.button("Stop_remote_node")->isEnabled());
    QVERIFY(!w.button("Reset_communication")->isEnabled());
    QCOMPARE(w.window->params_loaded(), 1);
    QCOMPARE(link_state.canopen_polling, 1);
    QVERIFY(w.window->polling());
}

void TestCanopenWindow::read_back_stops_at_the_first_unanswered_read_data() {
    // Each row gives the object left unanswered and the fields filled before it. The read-back
    // stops at that object, so a silent 6084h leaves only PP_Acceleration filled, and the window
    // stays locked.
    QTest::addColumn<int>("unanswered");
    QTest::addColumn<QStringList>("filled");
    QTest::newRow("acceleration") << 0x6083 << QStringList();
    QTest::newRow("deceleration") << 0x6084 << QStringList{"PP_Acceleration"};
    QTest::newRow("velocity") << 0x6081 << QStringList{"PP_Acceleration", "PP_Deceleration"};
}

void TestCanopenWindow::read_back_stops_at_the_first_unanswered_read() {
    QFETCH(int, unanswered);
    QFETCH(QStringList, filled);
    FakeNode* fake = fake_node_world(1);
    fake->unanswered.insert(FakeNode::key(static_cast<uint16_t>(unanswered)));
    CanopenWindow w;
    w.window->casuals();
    for (const char* f : {"PP_Acceleration", "PP_Deceleration", "PP_Velocity"})
        QCOMPARE(!w.field(f)->text().isEmpty(), filled.contains(f));
    QVERIFY(!w.selector()->isEnabled());
    QVERIFY(!w.button("Stop_remote_node")->isEnabled());
    QCOMPARE(w.window->params_loaded(), 0);
    QCOMPARE(link_state.canopen_polling, 0);
    QVERIFY(!w.window->polling());
}

void TestCanopenWindow::show_without_a_node_only_describes_the_mode() {
    // Without a fake node, show() sends nothing and the selector stays locked. The description of
    // the first mode is still shown, and canopen_window_shown is set.
    reset_world({1});
    CanopenWindow w;
    w.window->show();
    QVERIFY(sent_frames().isEmpty());
    QVERIFY(!w.selector()->isEnabled());
    QVERIFY(w.window->findChild<QTextEdit*>("textEdit")
                ->toPlainText()
                .contains("Profile Position Mode"));
    QCOMPARE(link_state.canopen_window_shown, 1);
    w.window->close();
}

// show() runs the read-back and starts polling, which PP_Velocity's 500 confirms. close() must
// undo all of it. It resets the shared link_state counters (frame_number back to 1,
// motion_window_open to 0), relocks and uncolours the steps, and empties every page field.
void TestCanopenWindow::show_with_a_node_unlocks_and_close_locks() {
    fake_node_world(1);
    link_state.motion_window_open = 1;
    link_state.frame_number = 40;
    CanopenWindow w;
    w.window->show();
    QVERIFY(w.window->polling());
    QCOMPARE(w.field("PP_Velocity")->text(), QStringLiteral("500"));
    w.click("Stop_remote_node");
    QVERIFY(w.button("Reset_communication")->isEnabled());

    w.window->close();
    QVERIFY(!w.window->polling());
    QCOMPARE(link_state.canopen_window_shown, 0);
    QCOMPARE(link_state.canopen_polling, 0);
    QCOMPARE(link_state.frame_number, 1u);
    QCOMPARE(link_state.motion_window_open, 0);
    QVERIFY(!w.button("Stop_remote_node")->isEnabled());
    QVERIFY(!w.button("Reset_communication")->isEnabled());
    QVERIFY(w.button("Stop_remote_node")->styleSheet().isEmpty());
    for (const QString& f : kPageFields) QVERIFY2(w.field(f)->text().isEmpty(), qPrintable(f));
}

void TestCanopenWindow::selector_shows_the_page_and_its_description() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    auto* stack = w.window->findChild<QStackedWidget*>("stackedWidget");
    // The pages are not in selector order: index 1 shows page_3 and index 2 shows page_2.
    const QStringList pages = {"page", "page_3", "page_2", "page_4", "page_5", "page_6", "page_7"};
    const QStringList names = {"Profile Position Mode",
                               "Profile Velocity Mode",
                               "Profile Torque Mode",
                               "Cyclic Synchronous Position Mode",
                               "Cyclic Synchronous Velocity Mode",
                               "Cyclic Synchronous Torque Mode",
                               "Interpolated Position Mode"};
    for (int i = 0; i < 7; ++i) {
        w.select_mode(i);
        QCOMPARE(stack->currentWidget()->objectName(), pages[i]);
        QVERIFY2(w.window->findChild<QTextEdit*>("textEdit")->toPlainText().contains(names[i]),
                 qPrintable(names[i]));
    }
}

// A real monitor is installed through the global canopen_monitor, and the global is cleared at the
// end so later tests do not reach a destroyed object. The three records from the two clicks add 18
// cells to cell_count. close() also hides the monitor.
void TestCanopenWindow::feeds_its_monitor_and_closes_it() {
    fake_node_world(1);
    monitor traffic;
    canopen_monitor = &traffic;
    traffic.show();
    link_state.monitor_open = 1;
    CanopenWindow w;
    w.window->show();
    const uint32_t placed = cell_count;
    w.click("Stop_remote_node");     // no answer: one record
    w.click("Reset_communication");  // the boot-up answers: two records
    QCOMPARE(cell_count - placed, 18u);
    w.window->close();
    QVERIFY(!traffic.isVisible());
    canopen_monitor = nullptr;
}

void TestCanopenWindow::page_buttons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("typed");  // "field=text"
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("comments");

    // In node 1's RPDO frames on 201, the first two bytes are the control word, little-endian, and
    // the next four are the value. zero is control word 002Fh with value 0. Stop buttons and
    // unusable input send it.
    const QString zero = "201 2F 00 00 00 00 00";
    const QString shutdown = "201 06 00 00 00 00 00";
    const QString disable = QStringLiteral("失能\nDisable");
    const QString stop = QStringLiteral("停止\nStop");
    const QString motion = QStringLiteral("运动\nMotion");

    // A new set-point goes out as a rising edge of bit 4: 000Fh first, then 001Fh.
    const QString edge = QStringLiteral("新设定点前沿\nNew set-point edge");
    // 5000 is 1388h, so the value bytes are "88 13 00 00". The set-point goes out as 000Fh and
    // then 001Fh.
    QTest::newRow("profile position move 5000")
        << "Move_to" << QStringList{"Target_position=5000"}
        << QStringList{"201 0F 00 88 13 00 00", "201 1F 00 88 13 00 00"}
        << QStringList{edge, QStringLiteral("移动\nMotion")};
    QTest::newRow("interpolated move -2")
        << "Move_to_2" << QStringList{"Target_position_3=-2"}
        << QStringList{"201 0F 00 FE FF FF FF", "201 1F 00 FE FF FF FF"}
        << QStringList{edge, motion};
    // -300 as 32 bits is FFFFFED4h, so the value bytes are "D4 FE FF FF".
    QTest::newRow("profile velocity run -300")
        << "Start_run" << QStringList{"PV_Velocity=-300"} << QStringList{"201 2F 00 D4 FE FF FF"}
        << QStringList{motion};
    // "12a" is not a whole number, and 2147483648 is one above the int32 maximum. Both send value
    // 0 instead of being refused.
    QTest::newRow("cyclic velocity run, not a number")
        << "Start_run_2" << QStringList{"CSV_Velocity=12a"} << QStringList{zero}
        << QStringList{motion};
    QTest::newRow("profile torque 100")
        << "pushButton_2" << QStringList{"lineEdit=100"} << QStringList{"201 2F 00 64 00 00 00"}
        << QStringList{motion};
    QTest::newRow("cyclic torque above the range")
        << "pushButton_5" << QStringList{"CST_torque=2147483648"} << QStringList{zero}
        << QStringList{motion};
    QTest::newRow("cyclic position move within the limit")
        << "Move_to_3" << QStringList{"Target_position_2=1000"}
        << QStringList{"201 2F 00 E8 03 00 00"} << QStringList{QStringLiteral("运动/nMotion")};
    QTest::newRow("profile position stop")
        << "Stop_4" << QStringList() << QStringList{"601 23 81 60 00 00 00 00 00"}
        << QStringList{stop};
    QTest::newRow("profile velocity stop")
        << "PV_Stop_2" << QStringList() << QStringList{zero} << QStringList{stop};
    QTest::newRow("profile torque stop")
        << "pushButton_4" << QStringList() << QStringList{zero} << QStringList{stop};
    QTest::newRow("cyclic velocity stop")
        << "PV_Stop_3" << QStringList() << QStringList{zero} << QStringList{stop};
    QTest::newRow("cyclic torque stop")
        << "CST_STOP" << QStringList() << QStringList{zero} << QStringList{stop};
    // The hold rows first read 6064h. The fake node reports 777 (309h), and that position is sent
    // back as the target ("09 03 00 00"). The interpolated page sends it as a set-point edge.
    QTest::newRow("cyclic position stop holds the actual position")
        << "Stop_6" << QStringList()
        << QStringList{"601 40 64 60 00 00 00 00 00", "201 2F 00 09 03 00 00"}
        << QStringList{QStringLiteral("获取实际位置\nGet position"), stop};
    QTest::newRow("interpolated stop holds the actual position")
        << "Stop_5" << QStringList()
        << QStringList{"601 40 64 60 00 00 00 00 00", "201 0F 00 09 03 00 00",
                       "201 1F 00 09 03 00 00"}
        << QStringList{QStringLiteral("获取实际位置\nGet position"), edge, stop};
    for (const char* b : {"Stop", "PV_Stop", "Stop_2", "PV_Stop_4", "CST_DISABLE"})
        QTest::addRow("disable %s", b)
            << b << QStringList() << QStringList{shutdown} << QStringList{disable};
    QTest::newRow("interpolated disable") << "Stop_3" << QStringList() << QStringList{shutdown}
                                          << QStringList{QStringLiteral("失能/nDisable")};
    // Only the profile torque page's Disable sends control word 0001h. Every other Disable sends
    // 0006h.
    QTest::newRow("profile torque disable")
        << "pushButton_3" << QStringList() << QStringList{"201 01 00 00 00 00 00"}
        << QStringList{disable};
    // The apply buttons send 0 for text that is not a number. The profile pages echo the text as
    // typed in their comments. The cyclic position page puts the value actually sent in its
    // comments, so "x" appears as 0.
    QTest::newRow("profile position apply, comments as typed")
        << "sure" << QStringList{"PP_Velocity=100", "PP_Acceleration=abc", "PP_Deceleration=300"}
        << QStringList{"601 23 81 60 00 64 00 00 00", "601 23 83 60 00 00 00 00 00",
                       "601 23 84 60 00 2C 01 00 00"}
        << QStringList{QStringLiteral("设置速度为100cnt/s\nSet speed to100cnt/s"),
                       QStringLiteral("设置加速度为abccnt/s²\nSet acceleration to abccnt/s²"),
                       QStringLiteral("设置减速度为300cnt/s²\nSet deceleration to 300cnt/s²")};
    QTest::newRow("profile velocity apply, comments as typed")
        << "PV_Vel_Sure" << QStringList{"PV_Acceleration=x1", "PV_Deceleration=50"}
        << QStringList{"601 23 83 60 00 00 00 00 00", "601 23 84 60 00 32 00 00 00"}
        << QStringList{QStringLiteral("设置加速度为x1cnt/s²\nSet acceleration to x1cnt/s²"),
                       QStringLiteral("设置减速度为50cnt/s²\nSet deceleration to 50cnt/s²")};
    QTest::newRow("cyclic position apply, comments with the value sent")
        << "sure_3" << QStringList{"CSP_Velocity=10", "CSP_Acceleration=x", "CSP_Deceleration=30"}
        << QStringList{"601 23 81 60 00 0A 00 00 00", "601 23 83 60 00 00 00 00 00",
                       "601 23 84 60 00 1E 00 00 00"}
        << QStringList{QStringLiteral("设置速度为10cnt/s\nSet speed to 10cnt/s"),
                       QStringLiteral("设置加速度为0cnt/s²\nSet acceleration to 0cnt/s²"),
                       QStringLiteral("设置减速度为30cnt/s²\nSet deceleration to 30cnt/s²")};
    QTest::newRow("interpolated apply")
        << "sure_4" << QStringList{"IP_Velocity=-1", "IP_Acceleration=2", "IP_Deceleration=3"}
        << QStringList{"601 23 81 60 00 FF FF FF FF", "601 23 83 60 00 02 00 00 00",
                       "601 23 84 60 00 03 00 00 00"}
        << QStringList{QStringLiteral("设置速度为-1cnt/s\nSet speed to -1cnt/s"),
                       QStringLiteral("设置加速度为2cnt/s²\nSet acceleration to 2cnt/s²"),
                       QStringLiteral("设置减速度为3cnt/s²\nSet deceleration to 3cnt/s²")};
    QTest::newRow("cyclic velocity apply")
        << "PV_Vel_Sure_2" << QStringList{"CSV_Acceleration=5", "CSV_Deceleration=6"}
        << QStringList{"601 23 83 60 00 05 00 00 00", "601 23 84 60 00 06 00 00 00"}
        << QStringList{QStringLiteral("设置加速度为5cnt/s²\nSet acceleration to 5cnt/s²"),
                       QStringLiteral("设置减速度为6cnt/s²\nSet deceleration to 6cnt/s²")};
}

void TestCanopenWindow::page_buttons() {
    QFETCH(QString, button);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, comments);
    FakeNode* fake = fake_node_world(1);
    // 777 is what the hold rows read back from 6064h.
    fake->set(0x6064, 777);
    link_state.monitor_open = 1;
    CanopenWindow w;
    w.window->casuals();
    for (const QString& entry : typed) {
        const QStringList parts = entry.split('=');
        // Each field is cleared of its read-back value before typing, and keyClicks types the text
        // as a user would.
        w.field(parts[0])->clear();
        QTest::keyClicks(w.field(parts[0]), parts[1]);
    }
    bus().clear_transmitted();
    w.feed->clear();
    w.click(button);
    QCOMPARE(sent_frames(), frames);
    QCOMPARE(w.sent_comments(), comments);
}

// Without casuals() no parameters have been loaded. Pressing every page button with every field
// set to "5" must send nothing.
void TestCanopenWindow::page_buttons_are_inert_before_the_read_back() {
    fake_node_world(1);
    CanopenWindow w;
    for (const QString& f : kPageFields) w.field(f)->setText("5");
    for (const QString& b : kPageButtons) w.click(b);
    QVERIFY(sent_frames().isEmpty());
}

void TestCanopenWindow::parameter_writes_stop_at_the_first_unanswered() {
    FakeNode* fake = fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    // The node ignores writes to 6083h. sure sends 6081h, then 6083h, and never sends 6084h. The
    // values sent are the read-back ones still in the fields, 500 and 1000.
    fake->unanswered.insert(FakeNode::key(0x6083));
    bus().clear_transmitted();
    w.click("sure");
    QCOMPARE(sent_frames(),
             QStringList({"601 23 81 60 00 F4 01 00 00", "601 23 83 60 00 E8 03 00 00"}));
}

void TestCanopenWindow::cyclic_position_limit_data() {
    // base is the position_base left by the set-up. A target is accepted when it lies within 1000
    // of base, so 11000 and 9000 pass while 11001 and 8999 do not. In the last row 7FFFFFFFh minus
    // -2^31 is 2^32-1, which wraps to -1 in 32 bits. The row expects a refusal, so the distance
    // must not be taken in 32 bits.
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1000 above") << 10000 << 11000 << true;
    QTest::newRow("1001 above") << 10000 << 11001 << false;
    QTest::newRow("1000 below") << 10000 << 9000 << true;
    QTest::newRow("1001 below") << 10000 << 8999 << false;
    QTest::newRow("far apart, no overflow") << int(0x80000000) << 0x7FFFFFFF << false;
}

void TestCanopenWindow::cyclic_position_limit() {
    QFETCH(int, base);
    QFETCH(int, target);
    QFETCH(bool, accepted);
    FakeNode* fake = fake_node_world(1);
    fake->set(0x6064, static_cast<uint32_t>(base));
    MessageRecorder boxes;
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(3);
    w.run_steps_before("Enable");
    QCOMPARE(w.window->position_base(), base);
    w.field("Target_position_2")->setText(QString::number(target));
    bus().clear_transmitted();
    w.click("Move_to_3");
    // An accepted target sends one frame and becomes the new base. A refused one sends nothing,
    // keeps the base, and shows one error box with an Ok button and the Question icon.
    if (accepted) {
        QCOMPARE(sent_frames().size(), 1);
        QCOMPARE(w.window->position_base(), target);
        QVERIFY(boxes.messages().isEmpty());
    } else {
        QVERIFY(sent_frames().isEmpty());
        QCOMPARE(w.window->position_base(), base);
        QCOMPARE(boxes.titles(), QStringList{QStringLiteral("错误")});
        QCOMPARE(boxes.texts(), QStringList{QStringLiteral("请输入1000cnt以内的相对运动值")});
        QCOMPARE(boxes.messages().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(boxes.messages().first().icon, QMessageBox::Question);
    }
}

void TestCanopenWindow::accepted_cyclic_move_becomes_the_new_reference() {
    FakeNode* fake = fake_node_world(1);
    fake->set(0x6064, 10000);
    MessageRecorder boxes;
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(3);
    w.run_steps_before("Enable");
    // Starting from base 10000: 11000 is 1000 away and is accepted; 11001 is 1 away and is
    // accepted; 12001 is 1000 away and is accepted; 13002 is 1001 away and is refused with the
    // only box.
    for (const char* target : {"11000", "11001", "12001", "13002"}) {
        w.field("Target_position_2")->setText(target);
        w.click("Move_to_3");
    }
    QCOMPARE(w.window->position_base(), 12001);  // 13002 is 1001 away from 12001
    QCOMPARE(boxes.messages().size(), 1);
    // The last control frame the node received carries 12001, because the refused 13002 was never
    // sent.
    QCOMPARE(fake->control_frames.back().second, 12001);
}

// Set up for profile position, then the selector moved to profile torque: the
// torque page's values would land in the target position through the
// position mapping. Only its Stop and Disable act, as the position page's.
void TestCanopenWindow::page_of_another_mode_only_stops_and_disables() {
    fake_node_world(1);
    link_state.monitor_open = 1;
    MessageRecorder boxes;
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    // The set-up was run for profile position, and only the selector moves to the torque page
    // here.
    w.select_mode(canopen::kProfileTorque);
    w.field("lineEdit")->setText("5000");
    bus().clear_transmitted();
    // Each of these four action buttons is refused with a box of its own, and nothing is sent. The
    // first box's text names both the set-up mode and the shown one.
    for (const char* refused : {"pushButton_2", "Start_run", "sure_3", "Move_to_2"})
        w.click(refused);
    QVERIFY(sent_frames().isEmpty());
    QCOMPARE(boxes.messages().size(), 4);
    QVERIFY2(boxes.texts()[0].contains(QStringLiteral("轮廓位置")) &&
                 boxes.texts()[0].contains(QStringLiteral("轮廓扭矩")),
             qPrintable(boxes.texts()[0]));

    w.click("pushButton_4");  // the torque page's Stop: the position page's 6081h <- 0
    QCOMPARE(sent_frames(), QStringList{"601 23 81 60 00 00 00 00 00"});
    bus().clear_transmitted();
    w.click("pushButton_3");  // its Disable: the position page's shutdown
    QCOMPARE(sent_frames(), QStringList{"201 06 00 00 00 00 00"});
    bus().clear_transmitted();
    // SafetyStop::Always sends the position page's stop and then control word 0001h, even though
    // the torque page is shown.
    w.window->stop_and_disable(control_CANopen::SafetyStop::Always);
    QCOMPARE(sent_frames(), QStringList({"601 23 81 60 00 00 00 00 00", "201 01 00 00 00 00 00"}));

    // Half-way through the torque set-up nothing moves either; once it is
    // through the mapping the torque page acts and the position page no longer.
    w.click("Stop_remote_node");
    w.click("Reset_communication");
    w.click("Operating_mode");
    bus().clear_transmitted();
    w.click("Move_to");
    w.click("pushButton_2");
    QVERIFY(sent_frames().isEmpty());
    w.run_steps_before("Start_remote_node");
    bus().clear_transmitted();
    w.click("pushButton_2");
    w.click("Move_to");
    QCOMPARE(sent_frames(), QStringList{"201 2F 00 88 13 00 00"});
    QCOMPARE(boxes.messages().size(), 7);
}

// A single tim() reads 6064h, 606Ch, 6078h, 6075h and 603Fh in that order. Even with the monitor
// open, none of these reads reaches the feed. The current 6078h = FF38h is -200 per thousand,
// shown as -600 as in poll_current's first row. The status text for 2310h comes from the error
// lookup file.
void TestCanopenWindow::poll_shows_position_speed_and_error() {
    FakeNode* fake = fake_node_world(1);
    fake->set(0x6064, static_cast<uint32_t>(-5));
    fake->set(0x606C, static_cast<uint32_t>(-100));
    fake->set(0x6078, 0xFF38);
    fake->set(0x603F, 0x2310);
    link_state.monitor_open = 1;
    CanopenWindow w;
    w.window->casuals();
    bus().clear_transmitted();
    w.window->tim();
    QCOMPARE(sent_frames(),
             QStringList({"601 40 64 60 00 00 00 00 00", "601 40 6C 60 00 00 00 00 00",
                          "601 40 78 60 00 00 00 00 00", "601 40 75 60 00 00 00 00 00",
                          "601 40 3F 60 00 00 00 00 00"}));
    QCOMPARE(w.feed->size(), 0);
    QCOMPARE(w.label("position")->text(), QStringLiteral("-5"));
    QCOMPARE(w.label("vel")->text(), QStringLiteral("-100"));
    QCOMPARE(w.label("electricity")->text(), QStringLiteral("-600"));
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("持续过流/Continuous over-current"));
}

// Only the node's own SDO response counts: a refused read or a frame of
// another node in the reply window leaves the readout as it was.
void TestCanopenWindow::poll_keeps_readouts_a_refused_or_foreign_reply_would_spoil_data() {
    QTest::addColumn<QString>("spoiler");
    QTest::newRow("refused reads") << "abort";
    QTest::newRow("another node's SDO response after each reply") << "foreign SDO";
    QTest::newRow("own PDO after each reply") << "own PDO";
}

void TestCanopenWindow::poll_keeps_readouts_a_refused_or_foreign_reply_would_spoil() {
    QFETCH(QString, spoiler);
    FakeNode* fake = fake_node_world(1);
    fake->set(0x6064, 5000);
    fake->set(0x606C, 300);
    fake->set(0x6078, 100);
    CanopenWindow w;
    w.window->casuals();
    // The first poll sets the readouts the second poll must either refresh or keep.
    w.window->tim();
    QCOMPARE(w.label("electricity")->text(), QStringLiteral("300"));
    // The position and speed change before the second poll. Only a reply the window accepts can
    // show 5100 and 301.
    fake->set(0x6064, 5100);
    fake->set(0x606C, 301);
    const uint32_t objects[] = {0x6064, 0x606C, 0x6078, 0x6075, 0x603F};
    if (spoiler == "abort")
        for (uint32_t o : objects) fake->aborted.insert(FakeNode::key(uint16_t(o)));
    // Bytes 4..7 of -512273702, a current no drive ever had.
    const uint32_t spoiler_id = spoiler == "foreign SDO" ? 0x582 : 0x181;
    if (spoiler != "abort")
        fake->extra_after_sdo = {
            sim::Frame::make(spoiler_id, {0x43, 0x78, 0x60, 0x00, 0xDA, 0x1C, 0x76, 0xE1})};
    w.window->tim();
    QVERIFY(w.window->polling());  // the node answered: not lost
    const bool fresh = spoiler != "abort";
    // With the spoiler frames the replies are still taken, so the readouts move to 5100 and 301.
    // The current stays 300 because 6078h did not change and the extra frame's value is ignored.
    // With aborts every readout keeps its old value.
    QCOMPARE(w.label("position")->text(), QString(fresh ? "5100" : "5000"));
    QCOMPARE(w.label("vel")->text(), QString(fresh ? "301" : "300"));
    QCOMPARE(w.label("electricity")->text(), QStringLiteral("300"));
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("未检测到错误"));
}

// Closing the window with the drive enabled sends the shown page's Stop,
// then Disable voltage; nothing when the drive was never enabled or
// disabled again.
void TestCanopenWindow::closing_stops_and_disables_an_enabled_drive_data() {
    // before lists, comma-separated, what happens before the close: "enable" runs the full set-up,
    // and "PV_Stop" then presses that page's Disable.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("profile velocity")
        << 1 << "enable" << QStringList{"201 2F 00 00 00 00 00", "201 01 00 00 00 00 00"};
    QTest::newRow("profile position")
        << 0 << "enable" << QStringList{"601 23 81 60 00 00 00 00 00", "201 01 00 00 00 00 00"};
    QTest::newRow("never enabled") << 1 << "" << QStringList{};
    QTest::newRow("disabled again") << 1 << "enable,PV_Stop" << QStringList{};
}

void TestCanopenWindow::closing_stops_and_disables_an_enabled_drive() {
    QFETCH(int, mode);
    QFETCH(QString, before);
    QFETCH(QStringList, expected);
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(mode);
    const QStringList steps = before.split(',', Qt::SkipEmptyParts);
    if (steps.contains("enable")) w.run_all_steps();
    if (steps.contains("PV_Stop")) w.click("PV_Stop");
    // The monitor is opened only after the set-up, so the comments compared are the ones from the
    // close.
    link_state.monitor_open = 1;
    bus().clear_transmitted();
    MessageRecorder boxes;
    // close() must accept without asking. Afterwards power_enabled() is false in every row.
    QVERIFY(w.window->close());
    QCOMPARE(sent_frames(), expected);
    QVERIFY(boxes.messages().isEmpty());
    QVERIFY(!w.window->power_enabled());
    if (expected.isEmpty()) return;
    QCOMPARE(w.sent_comments(), QStringList({"停止\nStop", "失能\nDisable"}));
}

void TestCanopenWindow::poll_current_data() {
    // Each row gives the per-thousand current at 6078h, the rated current at 6075h, and what is
    // shown: per_thousand read as int16 times rated over 1000, truncated toward zero. FF38h is
    // -200, and -200×3000/1000 = -600. FFFFh is -1, and -1×999/1000 = -0.999, shown as 0.
    // 7FFFh×7FFFh = 1073676289, so 1073676 is shown. 40000 is above the int16 range but still
    // gives 500×40000/1000 = 20000.
    QTest::addColumn<uint>("per_thousand");
    QTest::addColumn<bool>("per_thousand_answered");
    QTest::addColumn<uint>("rated");
    QTest::addColumn<bool>("rated_answered");
    QTest::addColumn<QString>("shown");
    QTest::newRow("-200 per thousand of 3000 mA") << 0xFF38u << true << 3000u << true << "-600";
    QTest::newRow("200 per thousand of 3000 mA") << 200u << true << 3000u << true << "600";
    QTest::newRow("truncated toward zero") << 0xFFFFu << true << 999u << true << "0";
    QTest::newRow("largest values") << 0x7FFFu << true << 0x7FFFu << true << "1073676";
    QTest::newRow("drive rated above 32767 mA") << 500u << true << 40000u << true << "20000";
    QTest::newRow("rated current unanswered") << 0xFF38u << true << 3000u << false << "0";
    QTest::newRow("actual current unanswered") << 0xFF38u << false << 3000u << true << "0";
}

void TestCanopenWindow::poll_current() {
    QFETCH(uint, per_thousand);
    QFETCH(bool, per_thousand_answered);
    QFETCH(uint, rated);
    QFETCH(bool, rated_answered);
    QFETCH(QString, shown);
    FakeNode* fake = fake_node_world(1);
    fake->set(0x6078, per_thousand);
    fake->set(0x6075, rated);
    // If either read goes unanswered, "0" is shown. Polling stays on in both cases.
    if (!per_thousand_answered) fake->unanswered.insert(FakeNode::key(0x6078));
    if (!rated_answered) fake->unanswered.insert(FakeNode::key(0x6075));
    CanopenWindow w;
    w.window->casuals();
    w.window->tim();
    QCOMPARE(w.label("electricity")->text(), shown);
    QVERIFY(w.window->polling());  // the current reads never lock the window
}

void TestCanopenWindow::reported_error_clears_drive_enabled_data() {
    // Code 0 keeps the drive enabled. Any other code clears drive_enabled, even 1234h, whose empty
    // status shows it has no lookup entry.
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("enabled_after");
    QTest::newRow("no error") << 0u << QStringLiteral("未检测到错误") << 1;
    QTest::newRow("following error")
        << 0x8611u << QStringLiteral("位置跟随误差过大/Following error") << 0;
    QTest::newRow("code without an entry") << 0x1234u << QString() << 0;
}

void TestCanopenWindow::reported_error_clears_drive_enabled() {
    QFETCH(uint, code);
    QFETCH(QString, status);
    QFETCH(int, enabled_after);
    FakeNode* fake = fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    QCOMPARE(w.window->drive_enabled(), 1);
    fake->set(0x603F, code);
    w.window->tim();
    QCOMPARE(w.label("Error_2")->text(), status);
    QCOMPARE(w.window->drive_enabled(), enabled_after);
    QVERIFY(w.window->polling());
}

void TestCanopenWindow::silent_node_locks_the_window() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    w.window->tim();
    QCOMPARE(w.label("position")->text(), QStringLiteral("0"));
    bus().set_silent(1, true);
    bus().clear_transmitted();
    // All five reads go out although the window locks at the first unanswered one. The lock stops
    // polling, clears drive_enabled and reply_expected, and relocks and uncolours the steps. It
    // also empties the readouts and every page field.
    w.window->tim();
    // Locked at the first unanswered read; the rest of the poll still runs once.
    QCOMPARE(sent_frames().size(), 5);
    QVERIFY(!w.window->polling());
    QCOMPARE(link_state.canopen_polling, 0);
    QCOMPARE(w.window->drive_enabled(), 0);
    QCOMPARE(w.window->reply_expected(), 0);
    QVERIFY(!w.selector()->isEnabled());
    for (const QString& s : setup_steps()) {
        QVERIFY2(!w.button(s)->isEnabled(), qPrintable(s));
        QVERIFY2(w.button(s)->styleSheet().isEmpty(), qPrintable(s));
    }
    QVERIFY(w.label("position")->text().isEmpty());
    QVERIFY(w.label("vel")->text().isEmpty());
    for (const QString& f : kPageFields) QVERIFY2(w.field(f)->text().isEmpty(), qPrintable(f));

    // The page buttons still send, with the emptied fields.
    bus().set_silent(1, false);
    bus().clear_transmitted();
    w.click("Move_to");
    // Move_to still sends afterwards, and the emptied Target_position goes out as 0.
    QCOMPARE(sent_frames(), QStringList({"201 0F 00 00 00 00 00", "201 1F 00 00 00 00 00"}));
}

void TestCanopenWindow::stopped_node_does_not_lock_the_window() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.window->tim();
    // After Stop_remote_node, reply_expected is 0. A silent node then does not lock the window,
    // and the last readouts and field values stay.
    w.click("Stop_remote_node");
    QCOMPARE(w.window->reply_expected(), 0);
    bus().set_silent(1, true);
    w.window->tim();
    QVERIFY(w.window->polling());
    QVERIFY(w.selector()->isEnabled());
    QVERIFY(w.button("Reset_communication")->isEnabled());
    QCOMPARE(w.label("position")->text(), QStringLiteral("0"));  // the last value stays
    QCOMPARE(w.field("PP_Velocity")->text(), QStringLiteral("500"));
}

// Started from another folder, the window still finds its lookup files
// beside the program and shows a fault's text; when no folder holds the
// file, the status says which file is missing (and the fault still counts).
void TestCanopenWindow::lookup_files_found_from_any_folder() {
    FakeNode* fake = fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    fake->set(0x603F, 0x8611);
    // The working directory moves only after the set-up, so the lookup that must find
    // CANopen_Error.xml beside the program is the one inside this tim().
    WorkingDirectoryWithoutDocuments elsewhere;
    w.window->tim();
    QCOMPARE(w.label("Error_2")->text(), QStringLiteral("位置跟随误差过大/Following error"));
    QCOMPARE(w.window->drive_enabled(), 0);

    const QTemporaryDir no_documents;
    // The only document folder is an empty one. The folders are reset right after tim(), before
    // any comparison, so a failing check cannot leave later tests without their lookup files.
    use_document_folders({no_documents.path()});
    w.window->tim();
    use_document_folders({});
    QCOMPARE(w.label("Error_2")->text(), missing_document_text("CANopen_Error.xml"));
    QVERIFY(w.label("Error_2")->text().contains("CANopen_Error.xml"));
    // Even when the file is missing, the fault code still clears drive_enabled and polling goes
    // on.
    QCOMPARE(w.window->drive_enabled(), 0);
    QVERIFY(w.window->polling());
}

QTEST_MAIN(TestCanopenWindow)
#include "test_canopen_window.moc"
