// The guided set-up of the CANopen window: the frames of each step per mode
// and node, their monitor comments, the unlocking of the steps and what a
// silent node does to them.
#include <QApplication>
#include <QCursor>
#include <QtTest>

#include "shell/window_sizing.h"
#include "tests/canopen/window_fixture.h"

using namespace testing_support;

// Every test starts from fake_node_world(...) and a new CanopenWindow, then calls casuals() before
// pressing any step. The steps, the page buttons and the selector stay locked until casuals()
// runs, as steps_unlock_in_order checks at its start.
class TestCanopenSetup : public QObject {
    Q_OBJECT
private slots:
    void step_frames_data();
    void step_frames();
    void step_comments_data();
    void step_comments();
    void steps_unlock_in_order_data();
    void steps_unlock_in_order();
    void a_silent_node_leaves_step_2_locked();
    void a_pdo_step_that_fails_part_way_stops_there();
    void a_refused_request_asks_before_the_step_goes_on_data();
    void a_refused_request_asks_before_the_step_goes_on();
    void unanswered_guarding_leaves_no_remote_flag();
    void enable_twice_sends_nothing_the_second_time();
    void selecting_a_mode_resets_the_sequence();
    void selected_mode_is_used_before_the_next_poll();
};

// Each row gives the node id, the selector index, the value the fake node reports at 6064h, the
// step button to press, and that step's frames as "id data" hex strings. The node id shows up in
// the ids: node 5 gives SDO requests on 605 and node 64 gives 640 (600h+40h). In NMT frames the
// node id is the last byte, so node 64 gives "0 82 40".
void TestCanopenSetup::step_frames_data() {
    QTest::addColumn<int>("node");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("actual_position");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("stop, node 1") << 1 << 0 << 0 << "Stop_remote_node" << QStringList{"0 02 01"};
    QTest::newRow("reset, node 64")
        << 64 << 0 << 0 << "Reset_communication" << QStringList{"0 82 40"};
    // mode_values[i] is the byte the Operating_mode step writes to 6060h for selector index i. For
    // example, index 3 sends "... 08 00 00 00". Every row also expects the read of 6061h that
    // follows the write.
    const int mode_values[] = {0x01, 0x03, 0x04, 0x08, 0x09, 0x0A, 0x07};
    for (int mode = 0; mode < 7; ++mode)
        QTest::addRow("operating mode %d, node 5", mode)
            << 5 << mode << 0 << "Operating_mode"
            << QStringList{QString("605 2F 60 60 00 %1 00 00 00")
                               .arg(mode_values[mode], 2, 16, QChar('0'))
                               .toUpper(),
                           "605 40 61 60 00 00 00 00 00"};
    // Set_velocity depends on the mode. Profile position writes 6081h, 6083h and 6084h with 500,
    // 1000 and 2000, sent little-endian as F4 01, E8 03 and D0 07. Profile velocity writes 0 to
    // 60FFh in place of 6081h. Cyclic synchronous velocity writes only the two ramps.
    QTest::newRow("profile parameters, profile position")
        << 1 << 0 << 0 << "Set_velocity"
        << QStringList{"601 23 81 60 00 F4 01 00 00", "601 23 83 60 00 E8 03 00 00",
                       "601 23 84 60 00 D0 07 00 00"};
    QTest::newRow("profile parameters, profile velocity")
        << 5 << 1 << 0 << "Set_velocity"
        << QStringList{"605 23 FF 60 00 00 00 00 00", "605 23 83 60 00 E8 03 00 00",
                       "605 23 84 60 00 D0 07 00 00"};
    QTest::newRow("profile parameters, cyclic synchronous velocity")
        << 5 << 4 << 0 << "Set_velocity"
        << QStringList{"605 23 83 60 00 E8 03 00 00", "605 23 84 60 00 D0 07 00 00"};
    QTest::newRow("SYNC producer off")
        << 1 << 0 << 0 << "Disable_Sync" << QStringList{"601 23 05 10 00 80 00 00 00"};
    QTest::newRow("cycle 1000 us")
        << 1 << 0 << 0 << "Set_cycle_period" << QStringList{"601 23 06 10 00 E8 03 00 00"};
    // TPDO_MAP runs in this order. First it writes the COB-ID with bit 31 set ("80" in the last
    // byte), which switches the PDO off. Then it writes the transmission type, writes 0 to the
    // count at 1A00h/00h, writes the entries, and writes the count. Last it writes the COB-ID
    // again without bit 31. The COB-ID is 180h plus the node id: 181, 185, or 1C0 for node 64.
    QTest::newRow("TPDO, profile position, node 1")
        << 1 << 0 << 0 << "TPDO_MAP"
        << QStringList{"601 23 00 18 01 81 01 00 80", "601 2F 00 18 02 01 00 00 00",
                       "601 2F 00 1A 00 00 00 00 00", "601 23 00 1A 01 10 00 41 60",
                       "601 23 00 1A 02 20 00 64 60", "601 2F 00 1A 00 02 00 00 00",
                       "601 23 00 18 01 81 01 00 00"};
    // Profile velocity alone adds an inhibit time at sub-index 03 (300 = 2C 01) and an event time
    // of 0 at sub-index 05, so its list has nine frames.
    QTest::newRow("TPDO, profile velocity, node 5")
        << 5 << 1 << 0 << "TPDO_MAP"
        << QStringList{"605 23 00 18 01 85 01 00 80", "605 2F 00 18 02 01 00 00 00",
                       "605 2B 00 18 03 2C 01 00 00", "605 2B 00 18 05 00 00 00 00",
                       "605 2F 00 1A 00 00 00 00 00", "605 23 00 1A 01 10 00 41 60",
                       "605 23 00 1A 02 20 00 6C 60", "605 2F 00 1A 00 02 00 00 00",
                       "605 23 00 18 01 85 01 00 00"};
    QTest::newRow("TPDO, cyclic synchronous velocity, node 5")
        << 5 << 4 << 0 << "TPDO_MAP"
        << QStringList{"605 23 00 18 01 85 01 00 80", "605 2F 00 18 02 01 00 00 00",
                       "605 2F 00 1A 00 00 00 00 00", "605 23 00 1A 01 10 00 41 60",
                       "605 23 00 1A 02 20 00 6C 60", "605 2F 00 1A 00 02 00 00 00",
                       "605 23 00 18 01 85 01 00 00"};
    QTest::newRow("TPDO, cyclic synchronous torque, node 64")
        << 64 << 5 << 0 << "TPDO_MAP"
        << QStringList{"640 23 00 18 01 C0 01 00 80", "640 2F 00 18 02 01 00 00 00",
                       "640 2F 00 1A 00 00 00 00 00", "640 23 00 1A 01 10 00 41 60",
                       "640 23 00 1A 02 10 00 77 60", "640 23 00 1A 03 10 00 78 60",
                       "640 2F 00 1A 00 03 00 00 00", "640 23 00 18 01 C0 01 00 00"};
    // RPDO_MAP follows the same order on 1400h/1600h. It uses COB-ID 200h plus the node id (201,
    // 205, 240) and transmission type FF.
    QTest::newRow("RPDO, profile position, node 1")
        << 1 << 0 << 0 << "RPDO_MAP"
        << QStringList{"601 23 00 14 01 01 02 00 80", "601 2F 00 14 02 FF 00 00 00",
                       "601 2F 00 16 00 00 00 00 00", "601 23 00 16 01 10 00 40 60",
                       "601 23 00 16 02 20 00 7A 60", "601 2F 00 16 00 02 00 00 00",
                       "601 23 00 14 01 01 02 00 00"};
    QTest::newRow("RPDO, cyclic synchronous torque, node 64")
        << 64 << 5 << 0 << "RPDO_MAP"
        << QStringList{"640 23 00 14 01 40 02 00 80", "640 2F 00 14 02 FF 00 00 00",
                       "640 2F 00 16 00 00 00 00 00", "640 23 00 16 01 10 00 40 60",
                       "640 23 00 16 02 10 00 71 60", "640 2F 00 16 00 02 00 00 00",
                       "640 23 00 14 01 40 02 00 00"};
    // Interpolated position maps two 16-bit sub-indexes of 60C1h, so the count written to
    // 1600h/00h is 3.
    QTest::newRow("RPDO, interpolated position, node 5")
        << 5 << 6 << 0 << "RPDO_MAP"
        << QStringList{"605 23 00 14 01 05 02 00 80", "605 2F 00 14 02 FF 00 00 00",
                       "605 2F 00 16 00 00 00 00 00", "605 23 00 16 01 10 00 40 60",
                       "605 23 00 16 02 10 01 C1 60", "605 23 00 16 03 10 02 C1 60",
                       "605 2F 00 16 00 03 00 00 00", "605 23 00 14 01 05 02 00 00"};
    // After the NMT start frame, Start_remote_node sends a remote request on 700h plus the node id
    // ("701 R"). The step waits on that guarding request.
    QTest::newRow("start and guarding, node 1")
        << 1 << 0 << 0 << "Start_remote_node" << QStringList{"0 01 01", "701 R"};
    QTest::newRow("SYNC, profile position") << 1 << 0 << 0 << "Enable_Sync" << QStringList{"80"};
    // Only the cyclic synchronous position and interpolated position modes follow the SYNC "80"
    // with a read of 6064h. That read gives the position the Enable step starts from.
    QTest::newRow("SYNC and start position, cyclic synchronous position")
        << 1 << 3 << 0 << "Enable_Sync" << QStringList{"80", "601 40 64 60 00 00 00 00 00"};
    QTest::newRow("SYNC and start position, interpolated position")
        << 1 << 6 << 0 << "Enable_Sync" << QStringList{"80", "601 40 64 60 00 00 00 00 00"};
    // Enable sends the control words 0080h, 0006h, 0007h and 000Fh, then a SYNC. In the last
    // control frame the position follows the word. For 1234 (04D2h) that is "D2 04 00 00", and for
    // -2 it is "FE FF FF FF". In profile position the position is 0 even though the node reports
    // 1234.
    QTest::newRow("enable, profile position")
        << 1 << 0 << 1234 << "Enable"
        << QStringList{"201 80 00 00 00 00 00", "201 06 00 00 00 00 00", "201 07 00 00 00 00 00",
                       "201 0F 00 00 00 00 00", "80"};
    QTest::newRow("enable, cyclic synchronous position from 1234")
        << 1 << 3 << 1234 << "Enable"
        << QStringList{"201 80 00 00 00 00 00", "201 06 00 00 00 00 00", "201 07 00 00 00 00 00",
                       "201 0F 00 D2 04 00 00", "80"};
    QTest::newRow("enable, interpolated position from -2, node 64")
        << 64 << 6 << -2 << "Enable"
        << QStringList{"240 80 00 00 00 00 00", "240 06 00 00 00 00 00", "240 07 00 00 00 00 00",
                       "240 0F 00 FE FF FF FF", "80"};
}

void TestCanopenSetup::step_frames() {
    QFETCH(int, node);
    QFETCH(int, mode);
    QFETCH(int, actual_position);
    QFETCH(QString, step);
    QFETCH(QStringList, expected);

    FakeNode* fake = fake_node_world(node);
    // The position is set before the window exists, so the Enable_Sync read in the earlier steps
    // returns it.
    fake->set(0x6064, static_cast<uint32_t>(actual_position));
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(mode);
    w.run_steps_before(step);
    // This check comes first so that a locked button is reported as an unlocking fault, not as a
    // frame mismatch.
    QVERIFY2(w.button(step)->isEnabled(), "the step was not unlocked by the ones before");
    // This drops the read-back frames and the frames of the earlier steps, so only the pressed
    // step's frames are compared.
    bus().clear_transmitted();
    w.click(step);
    QCOMPARE(sent_frames(), expected);
    QVERIFY(w.green(step));
}

// Each row gives the selector index, the step, and the monitor comments expected, one per frame
// sent. An empty string marks a frame sent without a comment.
void TestCanopenSetup::step_comments_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("comments");
    QTest::newRow("operating mode, cyclic synchronous torque")
        << 5 << "Operating_mode"
        << QStringList{"设置为周期同步扭矩模式\nStarting the operating mode",
                       "核对工作模式\nCheck operating mode"};
    QTest::newRow("profile parameters, profile velocity")
        << 1 << "Set_velocity"
        << QStringList{"目标速度置零\nSet target speed to 0",
                       "设置加速度为1000cnt/s²\nSet acceleration to 1000cnt/s²",
                       "设置减速度为2000cnt/s²\nSet deceleration to 2000cnt/s²"};
    QTest::newRow("profile parameters, interpolated position")
        << 6 << "Set_velocity"
        << QStringList{"设置速度为500cnt/s\nSet speed to 500cnt/s",
                       "设置加速度为1000cnt/s²\nSet acceleration to 1000cnt/s²",
                       "设置减速度为2000cnt/s²\nSet deceleration to 2000cnt/s²"};
    QTest::newRow("network steps")
        << 0 << "Set_cycle_period"
        << QStringList{"设置通信周期\nSet communication cycle period(μs)"};
    QTest::newRow("TPDO, cyclic synchronous torque")
        << 5 << "TPDO_MAP"
        << QStringList{
               "关闭TPDO\nDisable TPDO",
               "设置传输类型\nDefines the transmission type",
               "清除原有映射\nDefines the number of valid entries in the mapping record",
               "1A00h-01h映射60410010h(状态字)\n1A00h-01h maps 60410010h(status word)",
               "1A00h-02h映射60770010h(实际扭矩值)\n1A00h-02h maps 60770010h(actual torque)",
               "1A00h-03h映射60780010h(实际电流值)\n1A00h-03h maps 60780010h(actual current)",
               "1A00h-00h 写入映射对象个数：3\n1A00h-00h:the number of valid entries in the "
               "mapping record:3",
               "打开TPDO\nEnable TPDO"};
    QTest::newRow("TPDO, profile velocity")
        << 1 << "TPDO_MAP"
        << QStringList{
               "关闭TPDO\nDisable TPDO",
               "设置传输类型\nDefines the transmission type",
               "设置禁止时间\nDefines the inhibit time",
               "设置周期时间\nDefines the event time",
               "清除原有映射\nDefines the number of valid entries in the mapping record",
               "1A00h-01h映射60410010h(状态字)\n1A00h-01h maps 60410010h(status word)",
               "1A00h-02h映射606C0020h(实际速度)\n1A00h-02h maps 606C0020h(actual speed)",
               "1A00h-00h 写入映射对象个数：2\n1A00h-00h:the number of valid entries in the "
               "mapping record:2",
               "打开TPDO\nEnable TPDO"};
    QTest::newRow("RPDO, interpolated position")
        << 6 << "RPDO_MAP"
        << QStringList{
               "关闭RPDO\nDisable RPDO",
               "设置传输类型\nDefines the transmission type",
               "清除原有映射\nDefines the number of valid entries in the mapping record",
               "1600h-01h映射60400010h(控制字)\n1600h-01h maps 60400010h(control word)",
               "1600h-02h映射60C10110h(插补位置低位)\n1600h-02h maps 60C10110h(插补位置低位)",
               "1600h-03h映射60C10210h(插补位置高位)\n1600h-03h maps 60C10210h(插补位置高位)",
               "1600h-00h写映射对象个数:3\n1600h-00h:the number of valid entries in the "
               "mapping record:3",
               "打开RPDO\nEnable RPDO"};
    QTest::newRow("RPDO, profile velocity")
        << 1 << "RPDO_MAP"
        << QStringList{"关闭RPDO\nDisable RPDO",
                       "设置传输类型\nDefines the transmission type",
                       "清除原有映射\nDefines the number of valid entries in the mapping record",
                       "1600h-01h映射60400010h(控制字)\n1600h-01h maps 60400010h(control word)",
                       "1600h-02h映射60FF0020h(目标速度)\n1600h-02h maps 60FF0020h(target speed)",
                       "1600h-00h写映射对象个数:2\n1600h-00h:the number of valid entries in the "
                       "mapping record:2",
                       "打开RPDO\nEnable RPDO"};
    QTest::newRow("start") << 0 << "Start_remote_node"
                           << QStringList{"打开节点\nStart remote node",
                                          "心跳检测\nHeartbeat command"};
    QTest::newRow("SYNC, cyclic synchronous position")
        << 3 << "Enable_Sync"
        << QStringList{"发送同步帧\nSync command", "获取实际位置\nGet position"};
    // The five entries match Enable's five frames. Only the 000Fh control word carries a comment.
    QTest::newRow("enable") << 0 << "Enable" << QStringList{"", "", "", "使能\nEnable", ""};
}

void TestCanopenSetup::step_comments() {
    QFETCH(int, mode);
    QFETCH(QString, step);
    QFETCH(QStringList, comments);
    fake_node_world(1);
    // This is set before construction so the step's frames reach the feed. The feed is cleared
    // just before the click, so the comments from the earlier steps are not compared.
    link_state.monitor_open = 1;
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(mode);
    w.run_steps_before(step);
    w.feed->clear();
    w.click(step);
    QCOMPARE(w.sent_comments(), comments);
}

void TestCanopenSetup::steps_unlock_in_order_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("profile_step_used");
    // profile_step_used is false for indexes 2 and 5 (profile torque and cyclic synchronous
    // torque). For these two modes Set_velocity stays locked and the sequence goes on without it.
    for (int mode = 0; mode < 7; ++mode)
        QTest::addRow("mode %d", mode) << mode << (mode != 2 && mode != 5);
}

void TestCanopenSetup::steps_unlock_in_order() {
    QFETCH(int, mode);
    QFETCH(bool, profile_step_used);
    fake_node_world(1);
    CanopenWindow w;
    // Before casuals() every step and the selector are disabled.
    for (const QString& s : setup_steps()) QVERIFY(!w.button(s)->isEnabled());
    QVERIFY(!w.selector()->isEnabled());
    w.window->casuals();
    w.select_mode(mode);

    const QStringList steps = setup_steps();
    // For each step in turn, all later steps are still disabled, this step is enabled, and
    // pressing it marks it green. This proves the steps unlock strictly one at a time.
    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i] == "Set_velocity" && !profile_step_used) {
            QVERIFY(!w.button(steps[i])->isEnabled());
            continue;
        }
        // Only the step just unlocked (and the ones done) can be pressed.
        for (int j = i + 1; j < steps.size(); ++j)
            QVERIFY2(!w.button(steps[j])->isEnabled(), qPrintable(steps[j]));
        QVERIFY2(w.button(steps[i])->isEnabled(), qPrintable(steps[i]));
        w.click(steps[i]);
        QVERIFY2(w.green(steps[i]), qPrintable(steps[i]));
    }
    // At the end of the full sequence the window counts the drive as enabled and has removed its
    // override cursor.
    QCOMPARE(w.window->drive_enabled(), 1);
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

// The node is silenced after the read-back, so only the steps feel it. Stop_remote_node turns
// green without any answer. Reset_communication needs an answer, so it stays uncoloured and
// Operating_mode stays locked.
void TestCanopenSetup::a_silent_node_leaves_step_2_locked() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    bus().set_silent(1, true);
    w.click("Stop_remote_node");
    QVERIFY(w.green("Stop_remote_node"));
    QVERIFY(w.button("Reset_communication")->isEnabled());
    w.click("Reset_communication");
    QVERIFY(!w.green("Reset_communication"));
    QVERIFY(!w.button("Operating_mode")->isEnabled());
    // Pressed again once the node answers, the step goes through.
    bus().set_silent(1, false);
    w.click("Reset_communication");
    QVERIFY(w.green("Reset_communication"));
    QVERIFY(w.button("Operating_mode")->isEnabled());
}

void TestCanopenSetup::a_pdo_step_that_fails_part_way_stops_there() {
    FakeNode* fake = fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_steps_before("TPDO_MAP");
    // The node ignores the write to 1800h/02h, which is the step's second frame, so the step sends
    // nothing after it.
    fake->unanswered.insert(FakeNode::key(0x1800, 2));
    QList<bool> busy_cursor;
    // The observer runs for each frame the fake node receives and records whether the wait cursor
    // is showing. Both frames are expected to go out under it.
    fake->observer = [&busy_cursor](const sim::Frame&) {
        const QCursor* cursor = QApplication::overrideCursor();
        busy_cursor << (cursor && cursor->shape() == Qt::WaitCursor);
    };
    bus().clear_transmitted();
    w.click("TPDO_MAP");
    QCOMPARE(busy_cursor, QList<bool>({true, true}));
    QCOMPARE(sent_frames(),
             QStringList({"601 23 00 18 01 81 01 00 80", "601 2F 00 18 02 01 00 00 00"}));
    QVERIFY(!w.green("TPDO_MAP"));
    QVERIFY(!w.button("RPDO_MAP")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The first frame wrote the COB-ID with bit 31 set. The last frame, which clears that bit, was
    // never sent, so the node still holds the switched-off value.
    QCOMPARE(fake->get(0x1800, 1), 0x80000181u);  // the TPDO stays switched off

    // Repeating the step writes the whole list again.
    fake->observer = nullptr;
    fake->unanswered.clear();
    bus().clear_transmitted();
    w.click("TPDO_MAP");
    // Seven is the whole profile-position TPDO list, so the retry starts again from the first
    // frame.
    QCOMPARE(sent_frames().size(), 7);
    QVERIFY(w.green("TPDO_MAP"));
    QCOMPARE(fake->get(0x1800, 1), 0x181u);
}

// A node that refuses an SDO request answers it all the same: the step is
// marked only when the user chooses to go on, after seeing the object, the
// abort code and its meaning.
void TestCanopenSetup::a_refused_request_asks_before_the_step_goes_on_data() {
    // frames_after_no and frames_after_yes count the frames the step sends. If the Operating_mode
    // write is refused, No stops after 1 frame and Yes goes on to the 6061h check, making 2. If
    // 1A00h/01h, the fourth TPDO frame, is refused, the counts are 4 and 7. When the refused frame
    // is the step's last, both counts are equal.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sub_index");
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("frames_after_no");
    QTest::addColumn<int>("frames_after_yes");
    QTest::newRow("operating mode write")
        << 0 << "Operating_mode" << 0x6060 << 0 << "6060h/00h" << 1 << 2;
    QTest::newRow("operating mode check read")
        << 0 << "Operating_mode" << 0x6061 << 0 << "6061h/00h" << 2 << 2;
    QTest::newRow("optional cycle period")
        << 0 << "Set_cycle_period" << 0x1006 << 0 << "1006h/00h" << 1 << 1;
    QTest::newRow("TPDO mapping entry") << 0 << "TPDO_MAP" << 0x1A00 << 1 << "1A00h/01h" << 4 << 7;
    QTest::newRow("position read of step 10")
        << 3 << "Enable_Sync" << 0x6064 << 0 << "6064h/00h" << 2 << 2;
}

void TestCanopenSetup::a_refused_request_asks_before_the_step_goes_on() {
    QFETCH(int, mode);
    QFETCH(QString, step);
    QFETCH(int, index);
    QFETCH(int, sub_index);
    QFETCH(QString, object);
    QFETCH(int, frames_after_no);
    QFETCH(int, frames_after_yes);
    // next is the step after the one pressed. It may unlock only when the answer is Yes.
    const QString next = setup_steps().value(setup_steps().indexOf(step) + 1);
    // Each answer gets a fresh world and window, because the first pass leaves the step in a
    // different state.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        FakeNode* fake = fake_node_world(1);
        // The node reports 1234, so position_base would change if a refused 6064h read were taken
        // as a position.
        fake->set(0x6064, 1234);
        CanopenWindow w;
        link_state.monitor_open = 1;
        w.window->casuals();
        w.select_mode(mode);
        w.run_steps_before(step);
        const int32_t base_before = w.window->position_base();
        // The abort is armed only after the earlier steps have run, so those steps go through
        // normally.
        fake->aborted.insert(FakeNode::key(uint16_t(index), uint8_t(sub_index)));
        MessageRecorder boxes;
        boxes.answer_next(answer);
        bus().clear_transmitted();
        w.feed->clear();
        w.click(step);

        // Exactly one box is expected: a warning with Yes and No. It names the object, the abort
        // code 06020000h, and the code's meaning in both languages.
        QCOMPARE(boxes.titles(), QStringList{"警告"});
        const dialogs::MessageRequest& box = boxes.messages().first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        for (const QString& part : {object, QString("06020000h"), QString("对象字典中不存在该对象"),
                                    QString("Object does not exist in the object dictionary")})
            QVERIFY2(box.text.contains(part), qPrintable(box.text));
        // The reply row of the refused request names the abort.
        const QStringList comments = feed_of(*w.feed).strings;
        QVERIFY2(comments.contains(QStringLiteral("SDO中止 06020000h 对象字典中不存在该对象\n"
                                                  "SDO abort 06020000h Object does not exist in "
                                                  "the object dictionary")),
                 qPrintable(comments.join('|')));

        const bool yes = answer == QMessageBox::Yes;
        QCOMPARE(sent_frames().size(), yes ? frames_after_yes : frames_after_no);
        QCOMPARE(w.green(step), yes);
        QCOMPARE(w.button(next)->isEnabled(), yes);
        // For the 6064h row this shows the abort reply's data is never used as a position. For the
        // other rows the base is untouched anyway.
        QCOMPARE(w.window->position_base(), base_before);  // never the abort code
    }
}

// When the guarding request goes unanswered, the start step is not marked, Enable_Sync stays
// locked and remote_request stays 0. The sent frames are not cleared between the two clicks, so
// Stop_remote_node's frame appears after the start's two frames.
void TestCanopenSetup::unanswered_guarding_leaves_no_remote_flag() {
    FakeNode* fake = fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_steps_before("Start_remote_node");
    fake->answer_guarding = false;
    bus().clear_transmitted();
    w.click("Start_remote_node");
    QVERIFY(!w.green("Start_remote_node"));
    QVERIFY(!w.button("Enable_Sync")->isEnabled());
    QCOMPARE(w.window->remote_request(), 0);
    w.click("Stop_remote_node");
    QCOMPARE(sent_frames(), QStringList({"0 01 01", "701 R", "0 02 01"}));
}

void TestCanopenSetup::enable_twice_sends_nothing_the_second_time() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    QCOMPARE(w.window->drive_enabled(), 1);
    // The style sheet is cleared so that green() can pass only if the second Enable sets it again,
    // without sending anything.
    w.button("Enable")->setStyleSheet(QString());
    bus().clear_transmitted();
    w.click("Enable");
    QVERIFY(sent_frames().isEmpty());
    QVERIFY(w.green("Enable"));

    // After a disable the whole enable sequence goes out again.
    w.click("Stop");
    // Stop is a disable button and clears drive_enabled. Because of that, the next Enable sends
    // all five frames again.
    QCOMPARE(w.window->drive_enabled(), 0);
    bus().clear_transmitted();
    w.click("Enable");
    QCOMPARE(sent_frames().size(), 5);
    QCOMPARE(w.window->drive_enabled(), 1);
}

void TestCanopenSetup::selecting_a_mode_resets_the_sequence() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.run_all_steps();
    bus().clear_transmitted();
    // Selecting the same index still resets the sequence. It sends no frames, clears every step's
    // colour, enables only Stop_remote_node, sets reply_expected back to 0 and keeps polling.
    w.select_mode(0);  // the same mode again
    QVERIFY(sent_frames().isEmpty());
    for (const QString& s : setup_steps()) {
        QVERIFY2(w.button(s)->styleSheet().isEmpty(), qPrintable(s));
        QCOMPARE(w.button(s)->isEnabled(), s == "Stop_remote_node");
    }
    QCOMPARE(w.window->reply_expected(), 0);
    QVERIFY(w.window->polling());
}

// Selector index 2 maps to mode byte 04h (mode_values[2] in the setup data). Operating_mode must
// therefore leave 4 in the fake node's 6060h. The tim() poll that follows must not move mode_index
// away from the page shown.
void TestCanopenSetup::selected_mode_is_used_before_the_next_poll() {
    fake_node_world(1);
    CanopenWindow w;
    w.window->casuals();
    w.select_mode(2);
    QCOMPARE(w.window->mode_index(), 2);
    w.run_steps_before("Set_velocity");
    // A null drive gives 0 here, so the comparison fails instead of dereferencing a null pointer.
    QCOMPARE(bus().drive(1) ? static_cast<FakeNode*>(bus().drive(1))->get(0x6060) : 0u, 4u);
    w.window->tim();  // the poll keeps following the page shown
    QCOMPARE(w.window->mode_index(), 2);
}

QTEST_MAIN(TestCanopenSetup)
#include "test_canopen_setup.moc"
