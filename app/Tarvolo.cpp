/*
 * The launcher window and the life of every other window. The constructor loads the resources,
 * builds the form and creates each tool window once, without a parent; the destructor deletes
 * them. Those windows are held in names shared with the lambdas registered here, not in members.
 * Every button and event reads and writes the global link_state: showEvent opens the adapter and
 * records the outcome, the buttons act only when its flags allow, and closeEvent closes whatever
 * is open before the adapter. run_tarvolo relies on show() having run showEvent to decide whether
 * the event loop runs at all.
 */
#include "app/Tarvolo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QShortcut>
#include <QUrl>

#include "app/startup.h"
#include "app/termination_signals.h"
#include "canopen/control_CANopen.h"
#include "console/custom_send.h"
#include "custom/control_CAN.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "node/Set_node.h"
#include "od/od_window.h"
#include "shell/dialogs.h"
#include "shell/documents.h"
#include "shell/emergency_stop.h"
#include "shell/fonts.h"
#include "shell/window_placement.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "tarvolo_version.h"
#include "trace/trace_replay.h"
#include "trace/trace_window.h"
#include "ui_Tarvolo.h"

namespace {

const char kToolButtonStyle[] =
    "QToolButton{background-color:white;}QToolButton:hover{background-color:cyan;}"
    "QToolButton:pressed{background-color:red;}";

}  // namespace

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this file-scope function; it
// must run before the :/Resources icons are loaded.
static void load_resources() {
    Q_INIT_RESOURCE(resources);
}

// Resources load before setupUi and set_up_buttons, which use the icons. The tool windows exist
// before the window can be shown or clicked.
Tarvolo::Tarvolo(QWidget* parent) : QMainWindow(parent), ui(new Ui::Tarvolo) {
    load_resources();
    ui->setupUi(this);
    set_up_buttons();
    create_windows();
    setFixedSize(394, 337);
    place_window(this, QPoint(0, 100));
    // The bus trace has no button of its own here: Ctrl+T opens it.
    auto* trace_shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    // A QShortcut defaults to Qt::WindowShortcut, so Ctrl+T works only while the main window is
    // active.
    connect(trace_shortcut, &QShortcut::activated, this, [] { show_trace_window(); });
}

// Children with a parent would go with it; these have none, so each is deleted here.
Tarvolo::~Tarvolo() {
    // The windows were made without a parent; they go with the main window.
    delete node_window;
    delete object_dictionary_window;
    delete canopen_control_window;
    delete custom_control_window;
    delete canopen_monitor;
    delete custom_monitor;
    delete console_window;
    // The trace opener is cleared before the trace window goes, the reverse of the order
    // create_windows sets them up.
    set_bus_trace_opener(nullptr);
    destroy_trace_window();
    // These names are reached directly by the lambdas in create_windows and set_up_emergency_stop,
    // so they are reset rather than left pointing at freed windows.
    node_window = nullptr;
    object_dictionary_window = nullptr;
    canopen_control_window = nullptr;
    custom_control_window = nullptr;
    canopen_monitor = nullptr;
    custom_monitor = nullptr;
    console_window = nullptr;
    delete ui;
}

void Tarvolo::set_up_buttons() {
    // "Tarvolo_Ver1.0.2.0": the title as shipped, its version the project's.
    setWindowTitle(QStringLiteral("Tarvolo_Ver" TARVOLO_VERSION));
    ui->connect_device->setIcon(QIcon(":/Resources/connect.png"));
    // connect_device takes its icon at the button's own size; the other two use a fixed 70×70.
    ui->connect_device->setIconSize(ui->connect_device->size());
    ui->sport->setIcon(QIcon(":/Resources/run.PNG"));
    ui->sport->setIconSize(QSize(70, 70));
    ui->monitoring->setIcon(QIcon(":/Resources/monitor.png"));
    ui->monitoring->setIconSize(QSize(70, 70));
    for (QToolButton* b : {ui->connect_device, ui->sport, ui->monitoring})
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // custom_send gets the shared colours but keeps its own text placement, unlike the three
    // above.
    for (QToolButton* b : {ui->connect_device, ui->sport, ui->monitoring, ui->custom_send})
        b->setStyleSheet(kToolButtonStyle);
}

void Tarvolo::create_windows() {
    // Binding order: the control windows wire themselves to the monitors,
    // and the node window to the control windows, in their constructors.
    console_window = new custom_send;
    custom_monitor = new monitor;
    canopen_monitor = new monitor;
    custom_control_window = new control_CAN;
    canopen_control_window = new control_CANopen;
    node_window = new Set_node;
    set_bus_trace_opener(show_trace_window);
    object_dictionary_window = new od_window;
    // The lambda captures nothing: it reads both window names each time the signal fires.
    QObject::connect(canopen_control_window, &control_CANopen::open_object_dictionary, [] {
        show_beside(object_dictionary_window, canopen_control_window,
                    QStringLiteral("object_dictionary"));
    });
    // Runs last because it installs the key on every window created above, and none of them may be
    // null at that point.
    set_up_emergency_stop();
}

void Tarvolo::set_up_emergency_stop() {
    // The trace window is not in this list.
    for (QWidget* window : std::initializer_list<QWidget*>{
             this, node_window, custom_control_window, canopen_control_window, custom_monitor,
             canopen_monitor, console_window, object_dictionary_window})
        emergency_stop::install_key(window);
    emergency_stop::set_action([] {
        // A replay would go on sending after the stop: it ends first.
        if (TraceWindow* trace = existing_trace_window()) trace->replay()->stop();
        // The shown control window is the one that can have set the drive
        // moving: a closed one already stopped it when it closed.
        if (link_state.custom_window_shown == 1)
            custom_control_window->stop_and_disable(control_CAN::SafetyStop::Always);
        // The two checks are independent, so when both control windows are shown, both are
        // stopped.
        if (link_state.canopen_window_shown == 1)
            canopen_control_window->stop_and_disable(control_CANopen::SafetyStop::Always);
    });
}

// The file name is fixed here; find_manual decides where it is looked for.
QString Tarvolo::manual_path() {
    return find_manual(QStringLiteral("Tarvolo用户手册_Ver1.1.pdf"));
}

// error_code 0 means the adapter opened. start_ok is read by run_tarvolo right after show()
// returns, and device_open gates the buttons and closeEvent's close_adapter.
void Tarvolo::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    open_adapter();
    if (link_state.error_code == 0) {
        link_state.start_ok = 1;
        link_state.device_open = 1;
    } else {
        // The specified text first; below it what was wrong, and which buses
        // this machine offers.
        const QString problem =
            bus_setting_problem(qEnvironmentVariable("TARVOLO_BUS"), installed_can_plugins());
        dialogs::warning(
            this, tr("请先关闭其他上位机程序或检查是否连接好调试器\n"),
            adapter_warning_details(problem, QString::fromStdString(adapter_failure_reason()),
                                    available_can_interfaces()));
        // device_open stays 0 here, so closeEvent does not call close_adapter later.
        link_state.start_ok = 0;
    }
}

// Windows close first so that their own close handlers, which stop a moving drive, still have an
// open adapter. The adapter closes last.
void Tarvolo::closeEvent(QCloseEvent* event) {
    LinkState& s = link_state;
    if (s.motion_window_open == 1) {
        if (s.protocol == protocol_custom())
            custom_control_window->close();
        else if (s.protocol == protocol_canopen())
            canopen_control_window->close();
        // The custom window also opens under "CANopen" (EtherCAT firmware):
        // close whichever is still shown so that the program can end.
        if (s.custom_window_shown == 1) custom_control_window->close();
        if (s.canopen_window_shown == 1) canopen_control_window->close();
    }
    if (s.monitor_open == 1) {
        // Null when the protocol is neither custom nor CANopen; nothing is closed then.
        if (QMainWindow* m = monitor_for_protocol()) m->close();
    }
    if (s.node_window_shown == 1) node_window->close();
    if (s.console_shown == 1) console_window->close();
    if (TraceWindow* trace = existing_trace_window()) trace->close();
    // The object dictionary has no shown flag, so it is closed unconditionally.
    object_dictionary_window->close();
    if (s.device_open == 1) close_adapter();
    // The close is always accepted.
    event->accept();
}

void Tarvolo::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    log_resize(event);
}

void Tarvolo::on_connect_device_clicked() {
    node_window->show();
    node_window->activateWindow();
}

// The checks run in order. With protocol CANopen and the custom window already shown, the user is
// told to close it. A shown window of the matching protocol, or no connected node, makes the click
// do nothing. CANopen on firmware without it offers the custom window instead.
void Tarvolo::on_sport_clicked() {
    const LinkState& s = link_state;
    const bool custom = s.protocol == protocol_custom();
    const bool canopen = s.protocol == protocol_canopen();
    if ((s.custom_window_shown == 1 && canopen) || (s.canopen_window_shown == 1 && custom)) {
        dialogs::information(this, tr("请先关闭当前运动控制界面"));
        return;
    }
    if (s.custom_window_shown == 1 || s.canopen_window_shown == 1) return;
    if (s.node_connected == 0) return;
    if (s.firmware_has_canopen == 0 && canopen) {
        const auto answer = dialogs::question(
            this, tr("此固件版本号为EtherCAT,不支持CANopen通讯，是否切换至CAN自定义协议进行测试"));
        // The custom window opens while the protocol stays CANopen. That is why closeEvent also
        // checks the shown flags, and why monitor_for_protocol gives the custom monitor for that
        // case.
        if (answer == QMessageBox::Yes) open_motion_window(custom_control_window);
        return;
    }
    if (s.device_open == 0) return;
    if (custom)
        open_motion_window(custom_control_window);
    else if (canopen)
        open_motion_window(canopen_control_window);
}

// closeEvent reads motion_window_open to decide whether control windows need closing.
void Tarvolo::open_motion_window(QMainWindow* window) {
    place_window(window, QPoint(0, 250));
    window->show();
    window->activateWindow();
    link_state.motion_window_open = 1;
}

// For example, protocol CANopen with firmware_has_canopen 0 gives custom_monitor, which matches
// the custom window the firmware question opens.
QMainWindow* Tarvolo::monitor_for_protocol() const {
    const LinkState& s = link_state;
    if (s.protocol == protocol_custom()) return custom_monitor;
    if (s.protocol == protocol_canopen())
        return s.firmware_has_canopen == 1 ? canopen_monitor : custom_monitor;
    return nullptr;
}

void Tarvolo::on_monitoring_clicked() {
    if (link_state.device_open != 1 || link_state.node_connected != 1) return;
    QMainWindow* m = monitor_for_protocol();
    if (!m) return;
    place_window(m, m == custom_monitor ? QPoint(730, 250) : QPoint(800, 250));
    m->show();
    m->activateWindow();
    m->raise();
    // closeEvent reads monitor_open and closes the monitor chosen again by protocol.
    link_state.monitor_open = 1;
}

void Tarvolo::on_custom_send_clicked() {
    // Unlike the monitor, the console needs only an open adapter, not a connected node.
    if (link_state.device_open != 1) return;
    place_window(console_window, QPoint(200, 200));
    console_window->show();
    console_window->activateWindow();
    console_window->raise();
}

void Tarvolo::on_Help_clicked() {
    const QString path = manual_path();
    // A missing manual makes Help do nothing, with no message.
    if (!QFileInfo::exists(path)) return;
    dialogs::open_url(QUrl::fromLocalFile(path));
}

// The font substitution is installed before any widget is built. show() delivers showEvent, and
// with it open_adapter, before it returns. If start_ok is 0, the program ends after the warning
// and termination signals are never hooked.
int run_tarvolo(QApplication& app) {
    install_cjk_font_substitution();
    Tarvolo w;
    w.show();
    if (link_state.start_ok == 0) return 0;
    close_on_termination_signals(&w);
    return app.exec();
}
