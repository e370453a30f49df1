/*
 * Runs the node window: it scans a user-chosen range of node IDs, connects one drive that
 * answered, and keeps a timer that re-signals the control windows while a drive is connected. Scan
 * closes and reopens the adapter and starts progressBars_thread. That thread's queued func3 and
 * Scan signals step the progress bar and then run scan_node on the GUI thread, which fills
 * found_ids and the list. Connect reads the ID back from the selected row, probes the drive, reads
 * its firmware version and emits connect_ or _connect for the chosen protocol. State shared with
 * the rest of the program lives in link_state, which the handlers read and update.
 */
#include "node/Set_node.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidgetItem>
#include <QTimer>
#include <algorithm>

#include "canopen/control_CANopen.h"
#include "custom/control_CAN.h"
#include "custom/node_scan.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "node/node_exchange.h"
#include "node/progressBars_thread.h"
#include "shell/dialogs.h"
#include "shell/input_fields.h"
#include "shell/remembered.h"
#include "shell/window_placement.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "ui_Set_node.h"

namespace {

constexpr int kLowestNodeId = 1;
constexpr int kHighestNodeId = 64;
// The scan's part of the bar starts at 20 and adds up to 80 more, so the bar reaches 100 once
// every ID in the range has been probed.
constexpr int kWarmUpPercent = 20;
constexpr int kScanPercent = 80;

const DpiSizes kWindowSizes{{437, 800}, {525, 960}, {612, 1120}, {700, 1280}, {350, 640}};

// What the user is told for each adapter error code.
QString adapter_error_text(int code) {
    // Codes outside 1 to 4 give an empty message.
    switch (code) {
        case 1:
            return QCoreApplication::translate("Set_node",
                                               "打开CAN设备失败，CAN通道被占用或未连接设备...\n");
        case 2:
            return QCoreApplication::translate("Set_node", "初始化CAN设备失败\n");
        case 3:
            return QCoreApplication::translate("Set_node", "启动CAN通道失败\n");
        case 4:
            return QCoreApplication::translate("Set_node", "关闭CAN设备失败\n");
        default:
            return QString();
    }
}

// "CAN_ID" + eight spaces + the ID.
QString found_id_row_text(int id) {
    // The second arg fills %3; for example, ID 7 gives "CAN_ID        7". node_id_of_row_text
    // reads the ID back from the row's last two characters.
    return QString("%1 %2 %3").arg(QStringLiteral("CAN_ID"), QStringLiteral("      ")).arg(id);
}

// The node ID in the last two characters of a list row; 0 for an empty row.
int node_id_of_row_text(const QString& text) {
    // Trimming handles one-digit IDs: a row ending in " 7" trims to "7".
    return decimal_value(text.right(2).trimmed());
}

}  // namespace

// Both the timer and the thread are children of the window. show_protocol_names runs before
// remember_choice, so the item data that chosen_protocol reads is already set.
Set_node::Set_node(QWidget* parent) : QMainWindow(parent), ui(new Ui::Set_node) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    scan_progress_thread = new progressBars_thread(this);
    keep_alive_timer = new QTimer(this);
    keep_alive_timer->setObjectName(QStringLiteral("keep_alive"));
    keep_alive_timer->setInterval(kKeepAliveMs);
    ui->progressBar->hide();
    ui->cycle_period->setAlignment(Qt::AlignCenter);
    ui->Firmware->setAlignment(Qt::AlignCenter);
    ui->label->setAlignment(Qt::AlignCenter);
    ui->Firmware->setEnabled(false);

    // While a drive is connected, each tick runs off, which can send the connect signal again to
    // an idle control window.
    connect(keep_alive_timer, &QTimer::timeout, this, &Set_node::off);
    // The warm-up thread emits these two: always queued into the GUI thread.
    connect(this, &Set_node::func3, this, &Set_node::probar, Qt::QueuedConnection);
    connect(this, &Set_node::Scan, this, &Set_node::scan_node, Qt::QueuedConnection);
    connect_control_windows();
    remembered::remember_text(ui->Min, QStringLiteral("node/scan_from"));
    remembered::remember_text(ui->Max, QStringLiteral("node/scan_to"));
    show_protocol_names();
    remembered::remember_choice(ui->comboBox, QStringLiteral("node/protocol"));
    remembered::remember_edits(ui->cycle_period, QStringLiteral("node/cycle"));

    setWindowTitle(tr("设备连接"));
    resize(size_for_dpi(primary_logical_dpi(), kWindowSizes));
    place_window(this, QPoint(400, 100));
}

Set_node::~Set_node() {
    // The destructor waits for the thread to finish, because its run emits signals on this window.
    scan_progress_thread->wait();
    delete ui;
}

// A signal pair is wired only if its control window exists when this window is built.
void Set_node::connect_control_windows() {
    if (custom_control_window) {
        connect(this, &Set_node::connect_, custom_control_window, &control_CAN::casual);
        connect(this, &Set_node::func2, custom_control_window, &control_CAN::cut);
    }
    if (canopen_control_window) {
        connect(this, &Set_node::_connect, canopen_control_window, &control_CANopen::casuals);
        connect(this, &Set_node::func, canopen_control_window, &control_CANopen::disconnects);
    }
}

void Set_node::on_Scan_clicked() {
    LinkState& s = link_state;
    // Node IDs run from 1 to 64; anything outside is not a drive address.
    if (field_value(ui->Max) > kHighestNodeId || field_value(ui->Min) < kLowestNodeId) {
        dialogs::critical(this, tr("输入范围错误！\n"));
        return;
    }
    // An adapter that is still open is closed first, so reopen_adapter always starts from a closed
    // device.
    if (s.device_open == 1) close_adapter();
    s.protocol = chosen_protocol();
    ui->progressBar->show();
    // scan_node runs later, when the thread emits Scan.
    scan_progress_thread->start();
    reopen_adapter();
    // A drive that is still marked connected is released through the Disconnect handler, which
    // stops the timer and clears the row colour and the fields.
    if (s.node_connected == 1) ui->Disconnect->click();
}

void Set_node::reopen_adapter() {
    LinkState& s = link_state;
    open_adapter();
    // An error code of 0 means the open succeeded. A failure code is reset after its message so
    // the next open starts from 0.
    if (s.error_code == 0) {
        s.device_open = 1;
        return;
    }
    const int code = s.error_code;
    // A failed close (4) leaves the device as it was; 1..3 leave it half open.
    if (code >= 1 && code <= 3) close_adapter();
    dialogs::critical(this, adapter_error_text(code));
    s.error_code = 0;
}

void Set_node::scan_node() {
    found_count = 0;
    ui->listWidget_2->clear();

    // The range was checked at Scan; clamping keeps an edit made during the
    // warm-up from probing identifiers outside the drives' range.
    const int min = std::max(field_value(ui->Min), kLowestNodeId);
    const int max = std::min(field_value(ui->Max), kHighestNodeId);
    // Each probed ID gets an equal share of 80 percent. For example, IDs 1 to 10 give 8 per probe,
    // so after three probes the bar shows 20 + 24 = 44.
    const double step = double(kScanPercent) / double(max - min + 1);
    NodeScan scan(min, max);
    while (scan.probe_next()) {
        ui->progressBar->setValue(kWarmUpPercent + static_cast<int>(scan.probed() * step));
        ui->progressBar->repaint();  // the loop holds the GUI thread
    }
    scan.finish();
    // IDs beyond kMaxFoundIds are dropped, so the writes never go past the end of found_ids.
    for (int id : scan.found())
        if (found_count < kMaxFoundIds) found_ids[found_count++] = id;
    ui->progressBar->hide();
    list_found_ids();
    ui->progressBar->setValue(100);
}

// kept as shipped: an empty row is appended before each text row is
// inserted, so the list ends with one empty row per found ID.
void Set_node::list_found_ids() {
    // insertItem(j) places row j's text above the empty rows added so far, so rows 0 to
    // found_count-1 hold the IDs in the order they were found.
    for (int j = 0; j < found_count; ++j) {
        ui->listWidget_2->addItem(QString());
        ui->listWidget_2->insertItem(j, found_id_row_text(found_ids[j]));
    }
    // The node connected last time is the one Connect takes, if it answered.
    const int last_id = remembered::value(QStringLiteral("node/id")).toInt();
    for (int j = 0; j < found_count; ++j)
        if (found_ids[j] == last_id) ui->listWidget_2->setCurrentRow(j);
}

void Set_node::probar(int num) {
    ui->progressBar->setValue(num);
}

bool Set_node::nothing_to_connect() const {
    return found_count == 0 || ui->listWidget_2->count() == 0;
}

void Set_node::set_row_background(int row, const QColor& color) {
    // A row with no item, such as -1 or one past the end, is left unchanged.
    if (QListWidgetItem* item = ui->listWidget_2->item(row))
        item->setBackground(QBrush(color, Qt::SolidPattern));
}

void Set_node::on_Connect_clicked() {
    LinkState& s = link_state;
    if (nothing_to_connect()) return;
    s.protocol = chosen_protocol();
    // If a drive is already connected, Connect only restarts the timer and keeps the current
    // drive.
    if (s.node_connected == 1) {
        keep_alive_timer->start(kKeepAliveMs);
        return;
    }
    int row = ui->listWidget_2->currentRow();
    // With no selection the list reports -1, which falls back to row 0.
    if (row < 0 || row > kMaxFoundIds) row = 0;
    s.node_row = row;
    const QListWidgetItem* item = ui->listWidget_2->item(row);
    const int id = item ? node_id_of_row_text(item->text()) : 0;
    // An empty row gives 0, so Connect stops here without a message.
    if (id < kLowestNodeId || id > kHighestNodeId) return;
    s.node_id = id;
    // These are the per-node identifiers: 0x600 + ID for CANopen and 0x640 + ID for the custom
    // protocol. For example, node 5 gives 0x605 and 0x645. off compares them with the bare bases
    // to tell whether a node is set.
    s.canopen_base_id = 0x600 + id;
    s.custom_cob_id = 0x640 + id;
    // If the drive does not reply, the connect stops and asks the user to scan again.
    const std::optional<uint32_t> position = probe_node(id);
    if (!position) {
        dialogs::critical(this, tr("未找到正确ID号请重新扫描"));
        return;
    }
    set_row_background(row, Qt::green);

    // Without a reply the field shows what the probe gave.
    const std::optional<uint32_t> version = read_firmware_version(id);
    ui->Firmware->setText(QString::number(version.value_or(*position)));
    // A displayed number that ends in 0 gives 0; for example, 1230 gives 0 and 1231 gives 1.
    s.firmware_has_canopen = ui->Firmware->text().endsWith(QLatin1Char('0')) ? 0 : 1;
    // The cycle field is refilled from the saved value, or 1000 if none is saved. setText then
    // fires the textChanged handler, which updates comm_cycle_us.
    ui->cycle_period->setText(
        remembered::value(QStringLiteral("node/cycle"), QStringLiteral("1000")).toString());
    remembered::set_value(QStringLiteral("node/id"), id);

    // Only the control window for the chosen protocol is signalled, and only while it is shown,
    // but node_connected is set in every case.
    if (s.protocol == protocol_custom() && s.custom_window_shown == 1)
        emit connect_();
    else if (s.protocol == protocol_canopen() && s.canopen_window_shown == 1)
        emit _connect();
    s.node_connected = 1;
    keep_alive_timer->start(kKeepAliveMs);
}

void Set_node::on_Disconnect_clicked() {
    LinkState& s = link_state;
    // Disconnect does nothing unless a drive is connected and the list still has rows.
    if (s.node_connected == 0 || nothing_to_connect()) return;
    keep_alive_timer->stop();
    // node_row, saved at Connect, picks the row to turn white again.
    set_row_background(s.node_row, Qt::white);
    ui->Firmware->clear();
    // Both control windows are told, whichever protocol was in use.
    emit func2();
    emit func();
    s.node_connected = 0;
    ui->cycle_period->clear();
    // Resetting to the bare base makes off stop re-signalling the custom-protocol window.
    s.custom_cob_id = 0x640;
}

// On each tick, the connect signal is sent again to a shown, idle control window of the chosen
// protocol whose identifier has a node ID added. The custom protocol is checked first.
void Set_node::off() {
    const LinkState& s = link_state;
    if (s.custom_polling == 0 && s.custom_cob_id > 0x640 && s.protocol == protocol_custom() &&
        s.custom_window_shown == 1) {
        emit connect_();
        return;
    }
    if (s.canopen_polling == 0 && s.canopen_base_id > 0x600 && s.protocol == protocol_canopen() &&
        s.canopen_window_shown == 1)
        emit _connect();
}

// Each item keeps the name the program compares as its data and shows the
// name in the window's language.
void Set_node::show_protocol_names() {
    // itemText is read before any relabelling, so the data keeps the untranslated name. Only the
    // custom protocol's displayed text is replaced.
    for (int i = 0; i < ui->comboBox->count(); ++i) {
        const QString value = ui->comboBox->itemText(i);
        ui->comboBox->setItemData(i, value);
        if (value == protocol_custom()) ui->comboBox->setItemText(i, tr("CAN自定义"));
    }
}

QString Set_node::chosen_protocol() const {
    return ui->comboBox->currentData().toString();
}

void Set_node::on_comboBox_activated(const QString&) {
    link_state.protocol = chosen_protocol();
}

void Set_node::on_cycle_period_textChanged(const QString& arg1) {
    // An empty field, as Disconnect leaves it, gives 0.
    link_state.comm_cycle_us = decimal_value(arg1);
}

void Set_node::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The shown flag is set on show and cleared only on close, not when the window is merely
    // hidden.
    link_state.node_window_shown = 1;
}

void Set_node::closeEvent(QCloseEvent* event) {
    link_state.node_window_shown = 0;
    event->accept();
}

void Set_node::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    log_resize(event);
}
