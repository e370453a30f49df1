// The main window: start-up with and without an adapter, the launcher's
// buttons and their conditions, the exit sequence, and the sizing rules.
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <csignal>

#include "app/Tarvolo.h"
#include "app/startup.h"
#include "canopen/control_CANopen.h"
#include "console/custom_send.h"
#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "node/Set_node.h"
#include "od/od_window.h"
#include "scope/scope_window.h"
#include "shell/input_fields.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "tests/support/test_support.h"
#include "trace/trace_window.h"
#include "translations/language.h"

using testing_support::bus;
using testing_support::MessageRecorder;
using testing_support::reset_world;

namespace {

// Clicks a button found by object name anywhere under the main window. When the name is missing,
// the test fails with that name as the message.
void click(Tarvolo& w, const char* name) {
    auto* b = w.findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    b->click();
}

// Counts only shown QMainWindow top-levels. It checks that a failed start or a close leaves no
// window open.
int visible_top_level_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w)) ++n;
    return n;
}

// Fakes a connected drive on node 3 by setting link_state directly, with no bus traffic. The Esc
// tests expect the stop frames on 0x643, the custom_cob_id set here. has_canopen 0 is the firmware
// case that the tests answer with the EtherCAT question.
void connect_drive(const QString& protocol, int has_canopen = 1) {
    link_state.protocol = protocol;
    link_state.node_connected = 1;
    link_state.node_id = 3;
    link_state.custom_cob_id = 0x643;
    link_state.canopen_base_id = 0x603;
    link_state.firmware_has_canopen = uint8_t(has_canopen);
}

}  // namespace

class TestApp : public QObject {
    Q_OBJECT
private slots:
    // Each test starts from a fresh world with one simulated drive on node 3.
    void init() { reset_world({3}, false); }
    // Hiding every top-level window keeps a window left open by one test from counting in the next
    // test's checks.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    }

    // A wrong bus setting: below the specified headline, what was wrong with
    // the value, the interfaces that exist and the simulated drives to try;
    // in English (C.UTF-8, en_US.UTF-8) without a Chinese line.
    void adapter_warning_for_a_wrong_setting_data() {
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("says");
        const QString english =
            "Please close other programs that use the CAN adapter, or check that the adapter is "
            "connected.\n";
        const QString chinese = "请先关闭其他上位机程序或检查是否连接好调试器\n";
        QTest::newRow("plugin misspelt, English")
            << "socketcn:can0"
            << "en" << english
            << QStringList{
                   "The bus setting (TARVOLO_BUS or --bus) is wrong: there is no bus type "
                   "'socketcn' (there are: ",
                   "socketcan", "--bus sim"};
        QTest::newRow("no interface, English")
            << "virtualcan"
            << "en" << english
            << QStringList{"'virtualcan' is not sim, sim:IDS or PLUGIN:INTERFACE", "--bus sim"};
        QTest::newRow("plugin misspelt, Chinese")
            << "socketcn:can0"
            << "zh" << chinese << QStringList{"没有名为“socketcn”的总线插件", "--bus sim"};
    }
    // run_tarvolo returns 0 even when the adapter setting is wrong: the program warns and ends
    // normally. Chinese is restored right after the run, before any comparison, so a failing check
    // cannot leave English set for later tests.
    void adapter_warning_for_a_wrong_setting() {
        QFETCH(QString, bus);
        QFETCH(QString, language);
        QFETCH(QString, headline);
        QFETCH(QStringList, says);
        qputenv("TARVOLO_BUS", bus.toUtf8());
        QVERIFY(use_language(language));
        MessageRecorder boxes;
        QCOMPARE(run_tarvolo(*qApp), 0);
        use_language("zh");
        QCOMPARE(boxes.texts(), QStringList{headline});
        const QString details = boxes.messages().first().informative_text;
        for (const QString& text : says) QVERIFY2(details.contains(text), qPrintable(details));
        // Every available interface must appear on its own line, indented by two spaces.
        for (const QString& name : available_can_interfaces())
            QVERIFY2(details.contains("  " + name + "\n"), qPrintable(name));
        // \p{Han} matches any Chinese character, so the English details may contain none.
        if (language == "en")
            QVERIFY2(!details.contains(QRegularExpression("\\p{Han}")), qPrintable(details));
    }

    // An unparsable TARVOLO_BUS gives exactly one warning box. start_ok stays 0 and no window
    // stays visible. node_window being null shows the secondary windows were destroyed together
    // with the main window.
    void start_without_adapter_warns_and_ends_with_0() {
        qputenv("TARVOLO_BUS", "nonsense");
        MessageRecorder boxes;
        QCOMPARE(run_tarvolo(*qApp), 0);
        QCOMPARE(boxes.titles(), QStringList{"警告"});
        QCOMPARE(boxes.texts(), QStringList{"请先关闭其他上位机程序或检查是否连接好调试器\n"});
        QCOMPARE(boxes.messages().first().icon, QMessageBox::Warning);
        // Below the fixed text: the adapter library's reason and the buses to choose from.
        const QString details = boxes.messages().first().informative_text;
        QVERIFY2(details.contains("TARVOLO_BUS='nonsense' is not 'sim', 'sim:IDS' or "
                                  "'PLUGIN:INTERFACE'"),
                 qPrintable(details));
        for (const QString& name : available_can_interfaces())
            QVERIFY2(details.contains("  " + name + "\n"), qPrintable(name));
        QVERIFY(details.contains("--bus"));
        QCOMPARE(int(link_state.start_ok), 0);
        QCOMPARE(visible_top_level_windows(), 0);
        QVERIFY(node_window == nullptr);  // every window went with the main window
    }

    // Steps 1 to 3 are open, init and start. The test expects link_state.error_code to equal the
    // number of the step that failed.
    void start_failure_at_each_step_data() {
        QTest::addColumn<int>("step");
        QTest::newRow("open") << 1;
        QTest::newRow("init") << 2;
        QTest::newRow("start") << 3;
    }
    void start_failure_at_each_step() {
        QFETCH(int, step);
        // Only one failure flag is set per row. All flags are cleared at the end, so later tests
        // open the adapter normally.
        bus().failures().open = step == 1;
        bus().failures().init = step == 2;
        bus().failures().start = step == 3;
        MessageRecorder boxes;
        Tarvolo w;
        w.show();
        QCOMPARE(boxes.messages().size(), 1);
        QCOMPARE(link_state.error_code, step);  // kept for the node window
        QCOMPARE(link_state.device_open, 0);
        bus().failures() = sim::Failures{};
    }

    // The window lives in its own block, so it is destroyed before the failure flags are cleared.
    // The box raised during show() must name the InitCAN step.
    void start_failure_reason_names_the_failed_step() {
        bus().failures().init = true;
        MessageRecorder boxes;
        {
            Tarvolo w;
            w.show();
        }
        bus().failures() = sim::Failures{};
        QCOMPARE(boxes.messages().size(), 1);
        QVERIFY(boxes.messages().first().informative_text.contains("InitCAN failed"));
    }

    // Both "--opt value" and "--opt=value" are accepted. Values are kept even when an error is
    // reported: "fr" stays in language and "yes" in watch_drives. "--bus=" gives an empty bus and
    // an error.
    void command_line_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("watch_drives");
        QTest::addColumn<bool>("error");
        QTest::newRow("none") << QStringList{} << ""
                              << ""
                              << "" << false;
        QTest::newRow("bus and lang")
            << QStringList{"--bus", "sim:1,5", "--lang", "en"} << "sim:1,5"
            << "en"
            << "" << false;
        QTest::newRow("with =") << QStringList{"--bus=virtualcan:can0", "--lang=zh"}
                                << "virtualcan:can0"
                                << "zh"
                                << "" << false;
        QTest::newRow("bus without value") << QStringList{"--bus"} << ""
                                           << ""
                                           << "" << true;
        QTest::newRow("empty value") << QStringList{"--bus="} << ""
                                     << ""
                                     << "" << true;
        QTest::newRow("unknown language") << QStringList{"--lang", "fr"} << ""
                                          << "fr"
                                          << "" << true;
        QTest::newRow("unknown argument") << QStringList{"--verbose"} << ""
                                          << ""
                                          << "" << true;
        QTest::newRow("watch drives on") << QStringList{"--watch-drives", "on"} << ""
                                         << ""
                                         << "on" << false;
        QTest::newRow("watch drives off") << QStringList{"--watch-drives=off"} << ""
                                          << ""
                                          << "off" << false;
        QTest::newRow("watch drives, neither") << QStringList{"--watch-drives", "yes"} << ""
                                               << ""
                                               << "yes" << true;
    }
    void command_line() {
        QFETCH(QStringList, arguments);
        // The program name is prepended because read_command_line takes a full argument list, as
        // app.arguments() gives it.
        arguments.prepend("tarvolo");
        // QTEST compares each field with the data column of the same name.
        const CommandLine line = read_command_line(arguments);
        QTEST(line.bus, "bus");
        QTEST(line.language, "language");
        QTEST(line.watch_drives, "watch_drives");
        QTEST(!line.error.isEmpty(), "error");
    }

    // With a working adapter, start-up shows no box and a fixed-size launcher of 394×337 at
    // (0,100). Every secondary window is created at once, but the node window stays hidden until
    // asked for.
    void start_with_adapter_builds_the_launcher() {
        MessageRecorder boxes;
        Tarvolo w;
        w.show();
        QVERIFY(boxes.messages().isEmpty());
        QCOMPARE(link_state.device_open, 1);
        QCOMPARE(int(link_state.start_ok), 1);
        QCOMPARE(w.windowTitle(), QString("Tarvolo_Ver1.0.2.0"));
        QCOMPARE(w.size(), QSize(394, 337));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(w.pos(), QPoint(0, 100));
        QVERIFY(console_window && custom_monitor && canopen_monitor && custom_control_window &&
                canopen_control_window && node_window);
        QVERIFY(!node_window->isVisible());
        auto* sport = w.findChild<QToolButton*>("sport");
        QCOMPARE(sport->iconSize(), QSize(70, 70));
        QVERIFY(!sport->icon().isNull());
        QCOMPARE(sport->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(sport->text(), QString("运动\nMotion"));
        // Only the motion button is checked for an icon. custom_send is expected to have none.
        QVERIFY(w.findChild<QToolButton*>("custom_send")->icon().isNull());
        QVERIFY(!QPixmap(":/Resources/monitor.png").isNull());
    }

    // answer 0 means no question is expected. The opens column names the control window that must
    // end up visible.
    void motion_button_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("connected");
        QTest::addColumn<int>("has_canopen");
        QTest::addColumn<int>("answer");     // to the EtherCAT question
        QTest::addColumn<QString>("opens");  // "custom", "canopen" or ""
        QTest::addColumn<QStringList>("texts");
        const QString ethercat =
            "此固件版本号为EtherCAT,不支持CANopen通讯，是否切换至CAN自定义协议进行测试";
        QTest::newRow("no drive connected") << "CAN自定义" << 0 << 1 << 0 << "" << QStringList{};
        QTest::newRow("custom protocol") << "CAN自定义" << 1 << 1 << 0 << "custom" << QStringList{};
        QTest::newRow("CANopen") << "CANopen" << 1 << 1 << 0 << "canopen" << QStringList{};
        QTest::newRow("no protocol yet") << "" << 1 << 1 << 0 << "" << QStringList{};
        QTest::newRow("EtherCAT firmware, No")
            << "CANopen" << 1 << 0 << int(QMessageBox::No) << "" << QStringList{ethercat};
        QTest::newRow("EtherCAT firmware, Yes")
            << "CANopen" << 1 << 0 << int(QMessageBox::Yes) << "custom" << QStringList{ethercat};
    }
    // The answer is queued before the click because the question is asked during the click. For
    // EtherCAT firmware, Yes opens the custom window while link_state.protocol stays "CANopen".
    void motion_button() {
        QFETCH(QString, protocol);
        QFETCH(int, connected);
        QFETCH(int, has_canopen);
        QFETCH(int, answer);
        QFETCH(QString, opens);
        QFETCH(QStringList, texts);
        MessageRecorder boxes;
        Tarvolo w;
        w.show();
        connect_drive(protocol, has_canopen);
        link_state.node_connected = connected;
        if (answer) boxes.answer_next(QMessageBox::StandardButton(answer));
        click(w, "sport");
        QCOMPARE(boxes.texts(), texts);
        QCOMPARE(custom_control_window->isVisible(), opens == "custom");
        QCOMPARE(canopen_control_window->isVisible(), opens == "canopen");
        QCOMPARE(link_state.motion_window_open, opens.isEmpty() ? 0 : 1);
        QCOMPARE(link_state.protocol, protocol);  // the answer never changes the protocol
        if (opens == "custom") QCOMPARE(custom_control_window->pos(), QPoint(0, 250));
    }

    // The test fakes an open custom window through the flag alone. A different protocol then gets
    // the "close the current motion window" hint and opens nothing. The same protocol gets no box
    // and still opens nothing.
    void one_motion_window_at_a_time() {
        MessageRecorder boxes;
        Tarvolo w;
        w.show();
        connect_drive("CAN自定义");
        link_state.custom_window_shown = 1;  // the custom window is open
        link_state.protocol = "CANopen";     // and the protocol was switched meanwhile
        click(w, "sport");
        QCOMPARE(boxes.texts(), QStringList{"请先关闭当前运动控制界面"});
        QCOMPARE(boxes.titles(), QStringList{"提示"});
        QVERIFY(!canopen_control_window->isVisible());
        boxes.clear();
        link_state.protocol = "CAN自定义";  // same protocol: nothing at all
        click(w, "sport");
        QVERIFY(boxes.messages().isEmpty());
        QVERIFY(!custom_control_window->isVisible());
    }

    // CANopen on firmware without CANopen falls back to the custom monitor. A closed adapter or an
    // empty protocol opens none.
    void monitor_button_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("has_canopen");
        QTest::addColumn<int>("device_open");
        QTest::addColumn<QString>("opens");
        QTest::newRow("custom") << "CAN自定义" << 1 << 1 << "custom";
        QTest::newRow("CANopen") << "CANopen" << 1 << 1 << "canopen";
        QTest::newRow("CANopen on EtherCAT firmware") << "CANopen" << 0 << 1 << "custom";
        QTest::newRow("adapter closed") << "CAN自定义" << 1 << 0 << "";
        QTest::newRow("no protocol") << "" << 1 << 1 << "";
    }
    void monitor_button() {
        QFETCH(QString, protocol);
        QFETCH(int, has_canopen);
        QFETCH(int, device_open);
        QFETCH(QString, opens);
        Tarvolo w;
        w.show();
        connect_drive(protocol, has_canopen);
        link_state.device_open = device_open;
        click(w, "monitoring");
        QCOMPARE(custom_monitor->isVisible(), opens == "custom");
        QCOMPARE(canopen_monitor->isVisible(), opens == "canopen");
        QCOMPARE(link_state.monitor_open, opens.isEmpty() ? 0 : 1);
        if (opens == "custom") QCOMPARE(custom_monitor->pos(), QPoint(730, 250));
        if (opens == "canopen") QCOMPARE(canopen_monitor->pos(), QPoint(800, 250));
        // Restores the adapter flag that the "adapter closed" row cleared.
        link_state.device_open = 1;
    }

    // A second click moves an already open monitor back to its home position, (730,250).
    void monitor_is_moved_back_when_clicked_again() {
        Tarvolo w;
        w.show();
        connect_drive("CAN自定义");
        click(w, "monitoring");
        custom_monitor->move(10, 10);
        click(w, "monitoring");
        QCOMPARE(custom_monitor->pos(), QPoint(730, 250));
    }

    // custom_send does nothing while the adapter is closed. Once it is open, the console shows at
    // (200,200).
    void custom_button_needs_the_adapter() {
        Tarvolo w;
        w.show();
        link_state.device_open = 0;
        click(w, "custom_send");
        QVERIFY(!console_window->isVisible());
        link_state.device_open = 1;
        click(w, "custom_send");
        QVERIFY(console_window->isVisible());
        QCOMPARE(console_window->pos(), QPoint(200, 200));
    }

    void connect_button_shows_the_node_window() {
        Tarvolo w;
        w.show();
        click(w, "connect_device");
        QVERIFY(node_window->isVisible());
    }

    // The object dictionary window opened from the CANopen control window must close together with
    // the main window.
    void canopen_window_opens_the_object_dictionary() {
        Tarvolo w;
        w.show();
        QPushButton* button = canopen_control_window->findChild<QPushButton*>("Object_dictionary");
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("对象字典/Object dictionary"));
        canopen_control_window->show();
        QVERIFY(button->isVisible());
        button->click();
        QVERIFY(object_dictionary_window->isVisible());
        QCOMPARE(object_dictionary_window->windowTitle(),
                 QStringLiteral("对象字典/Object dictionary"));
        w.close();
        QVERIFY(!object_dictionary_window->isVisible());
    }

    void help_opens_the_manual_only_if_it_exists() {
        QList<QUrl> opened;
        // Replaces the URL handler so no real viewer starts. The outcome depends on whether the
        // manual exists on the test machine. The handler is reset to nullptr afterwards.
        dialogs::set_open_url_handler([&](const QUrl& u) {
            opened << u;
            return true;
        });
        Tarvolo w;
        w.show();
        click(w, "Help");
        if (QFileInfo::exists(Tarvolo::manual_path())) {
            QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(Tarvolo::manual_path())});
        } else {
            QVERIFY(opened.isEmpty());
        }
        dialogs::set_open_url_handler(nullptr);
    }

    // Closing hides the monitor and console and clears monitor_open and device_open. No drive was
    // set moving, so no stop frame may be sent.
    void closing_closes_the_other_windows_and_the_adapter() {
        Tarvolo w;
        w.show();
        connect_drive("CAN自定义");
        click(w, "monitoring");
        click(w, "custom_send");
        QVERIFY(custom_monitor->isVisible());
        w.close();
        QVERIFY(!custom_monitor->isVisible());
        QVERIFY(!console_window->isVisible());
        QCOMPARE(link_state.monitor_open, 0);
        QCOMPARE(link_state.device_open, 0);
        QVERIFY(bus().transmitted().empty());
    }

    // The custom window opened by answering Yes to the EtherCAT question must close with the main
    // window too.
    void closing_closes_the_custom_window_opened_for_ethercat_firmware() {
        MessageRecorder boxes;
        Tarvolo w;
        w.show();
        connect_drive("CANopen", 0);
        boxes.answer_next(QMessageBox::Yes);
        click(w, "sport");
        QVERIFY(custom_control_window->isVisible());
        w.close();
        QVERIFY(!custom_control_window->isVisible());
        QCOMPARE(visible_top_level_windows(), 0);
    }

    // Esc in any window, whichever widget has the focus, stops and disables
    // the drive that the shown control window set moving.
    void escape_stops_the_drive_from_any_window_data() {
        QTest::addColumn<QString>("window");
        for (const char* name : {"main", "node", "control", "monitor", "console", "trace", "scope"})
            QTest::newRow(name) << name;
    }
    // The drive is first set moving at 10000 and must pass 9000 after one simulated second. Esc is
    // then sent to a widget inside the chosen window. Exactly two frames to 0x643 must follow, and
    // two simulated seconds later the drive must be stopped and unpowered.
    void escape_stops_the_drive_from_any_window() {
        QFETCH(QString, window);
        reset_world({3}, false);
        Tarvolo w;
        w.show();
        connect_drive("CAN自定义");
        for (const char* b : {"connect_device", "sport", "monitoring", "custom_send"}) click(w, b);
        auto field = [](const char* name) {
            return custom_control_window->findChild<QLineEdit*>(name);
        };
        field("speed")->setText("10000");
        field("acceleration")->setText("100000");
        field("deceleration")->setText("100000");
        for (const char* b : {"enable", "apply", "forward_continue"})
            custom_control_window->findChild<QPushButton*>(b)->click();
        // advance() moves the simulated time by hand, so the drive's motion does not depend on
        // wall-clock time.
        bus().advance(std::chrono::milliseconds(1000));
        QVERIFY(bus().drive(3)->velocity() > 9000);

        // The windows opened on demand get the key when they are first made.
        if (window == "trace") show_trace_window();
        if (window == "scope")
            custom_control_window->findChild<QPushButton*>("scope_button")->click();
        // The row name picks the window, and the console is the last branch.
        QWidget* target = window == "main"      ? static_cast<QWidget*>(&w)
                          : window == "node"    ? static_cast<QWidget*>(node_window)
                          : window == "control" ? static_cast<QWidget*>(custom_control_window)
                          : window == "monitor" ? static_cast<QWidget*>(custom_monitor)
                          : window == "trace"   ? static_cast<QWidget*>(existing_trace_window())
                          : window == "scope"
                              ? static_cast<QWidget*>(custom_control_window->scope_window())
                              : static_cast<QWidget*>(console_window);
        target->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(target));
        // A widget deep inside the window has the focus, not the window itself.
        QWidget* focus = target->findChildren<QAbstractButton*>().value(0, nullptr);
        if (auto* edit = target->findChild<QLineEdit*>()) focus = edit;
        QVERIFY(focus);
        focus->setFocus();
        // Clearing the sent frames leaves only those caused by Esc for the comparison.
        bus().clear_transmitted();
        QTest::keyClick(focus, Qt::Key_Escape);
        QCOMPARE(testing_support::sent_frames(),
                 QStringList({"643 00 84", "643 01 00 00 00 00 00"}));
        bus().advance(std::chrono::milliseconds(2000));
        QCOMPARE(bus().drive(3)->velocity(), 0.0);
        QVERIFY(!bus().drive(3)->axis().powered());
        w.close();
    }

    // The tooltips exist without the launcher being shown. Each listed stop or disable button on
    // both control windows must mention Esc.
    void stop_buttons_tell_of_the_emergency_stop() {
        Tarvolo w;
        for (const char* name :
             {"stop", "disable", "stop_run", "stop_run2", "disenable", "disenable_2"})
            QVERIFY2(
                custom_control_window->findChild<QPushButton*>(name)->toolTip().contains("Esc"),
                name);
        for (const char* name :
             {"Stop_4", "Stop", "PV_Stop_2", "PV_Stop", "pushButton_4", "pushButton_3", "Stop_6",
              "Stop_2", "PV_Stop_3", "PV_Stop_4", "CST_STOP", "CST_DISABLE", "Stop_5", "Stop_3"})
            QVERIFY2(
                canopen_control_window->findChild<QPushButton*>(name)->toolTip().contains("Esc"),
                name);
    }

    // SIGTERM ends the program as closing the main window does: the drive
    // left moving is stopped and disabled first.
    void termination_signal_stops_the_drive_and_ends() {
        reset_world({3}, false);
        double speed_before = 0;
        // The zero-delay shot runs once run_tarvolo's event loop has started, so the main window
        // already exists among the top-level widgets. raise(SIGTERM) is sent from inside that
        // loop.
        QTimer::singleShot(0, [&speed_before] {
            Tarvolo* w = nullptr;
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* main = qobject_cast<Tarvolo*>(t)) w = main;
            if (!w) {  // nothing to stop: end the loop rather than wait forever
                qApp->quit();
                return;
            }
            connect_drive("CAN自定义");
            click(*w, "sport");
            custom_control_window->findChild<QLineEdit*>("speed")->setText("10000");
            for (const char* b : {"enable", "forward_continue"})
                custom_control_window->findChild<QPushButton*>(b)->click();
            bus().advance(std::chrono::milliseconds(1000));
            speed_before = bus().drive(3)->velocity();
            bus().clear_transmitted();
            raise(SIGTERM);
        });
        // run_tarvolo must return 0 after the signal, having sent the same two stop frames as Esc
        // and closed the adapter.
        QCOMPARE(run_tarvolo(*qApp), 0);
        QVERIFY(speed_before > 0);
        QCOMPARE(testing_support::sent_frames(),
                 QStringList({"643 00 84", "643 01 00 00 00 00 00"}));
        QCOMPARE(link_state.device_open, 0);  // the adapter closed as on a normal exit
        bus().advance(std::chrono::milliseconds(2000));
        QCOMPARE(bus().drive(3)->velocity(), 0.0);
        QVERIFY(!bus().drive(3)->axis().powered());
    }

    // The full int range is accepted. Overflow, an empty string, letters, a hex prefix and a
    // decimal point all give 0.
    void decimal_fields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("positive") << "5000" << 5000;
        QTest::newRow("negative") << "-300" << -300;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // Written as -2147483647 - 1 because 2147483648 on its own does not fit in int, so the
        // literal would take a wider type.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
        QTest::newRow("above the range") << "2147483648" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("not a number") << "12a" << 0;
        QTest::newRow("hexadecimal") << "0x10" << 0;
        QTest::newRow("decimal point") << "1.5" << 0;
    }

    void decimal_fields() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(decimal_value(text), value);
    }

    // DPI 96 and 110 get the fifth size in the list, 350×640, while 120, 144, 168 and 192 get the
    // first four in order. The expected heights equal 553 times 1, 1, 1.25, 1.6, 1.85 and 2 with
    // the fraction dropped: 553 × 1.6 = 884.8 gives 884.
    void sizes_by_resolution_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("monitor_height");
        QTest::newRow("96") << 96 << QSize(350, 640) << 553;
        QTest::newRow("110") << 110 << QSize(350, 640) << 553;
        QTest::newRow("120") << 120 << QSize(437, 800) << 691;
        QTest::newRow("144") << 144 << QSize(525, 960) << 884;
        QTest::newRow("168") << 168 << QSize(612, 1120) << 1023;
        QTest::newRow("192") << 192 << QSize(700, 1280) << 1106;
    }
    void sizes_by_resolution() {
        QFETCH(int, dpi);
        QFETCH(QSize, size);
        QFETCH(int, monitor_height);
        // The fifth entry is the size used for 96 and 110 DPI. The first four follow the higher
        // resolutions in rising order.
        const DpiSizes node_sizes{{437, 800}, {525, 960}, {612, 1120}, {700, 1280}, {350, 640}};
        QCOMPARE(size_for_dpi(dpi, node_sizes), size);
        QCOMPARE(scaled_height_for_dpi(dpi, 553), monitor_height);
    }
};

// QTEST_MAIN creates the QApplication that qApp, run_tarvolo and every widget in these tests use.
QTEST_MAIN(TestApp)
#include "test_app.moc"
