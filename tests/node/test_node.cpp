/*
 * Tests the node window (Set_node) against a simulated bus carrying drives at nodes 3 and 17. The
 * tests cover scanning an identifier range, range and adapter errors, connecting a listed row,
 * firmware and CANopen detection, the protocol and cycle fields, the keep-alive notices and the
 * signal wiring to the control windows. A MessageRecorder takes every message box so none blocks a
 * test. The scan's warm-up is made instant, and finish_warm_up ends it, which runs the probing.
 * Results are read from widgets found by object name and from the shared link_state.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "canopen/control_CANopen.h"
#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "node/Set_node.h"
#include "node/progressBars_thread.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "tests/support/scan_warm_up.h"
#include "tests/support/test_support.h"

using testing_support::bus;
using testing_support::finish_warm_up;
using testing_support::fire;
using testing_support::MessageRecorder;
using testing_support::reset_world;
using testing_support::sent_frames;

namespace {

// Text of the box shown when Min or Max is out of range or not a number.
const QString kRangeError = QStringLiteral("输入范围错误！\n");
// Text of the box shown when the selected drive does not answer the connect probe.
const QString kNoDrive = QStringLiteral("未找到正确ID号请重新扫描");

// A list row as the window shows it: CAN_ID, eight spaces, then the decimal id.
QString id_row(int id) {
    return QStringLiteral("CAN_ID        ") + QString::number(id);
}

// Expected probe frames: identifier 640h plus the id in uppercase hex, then data 00 02. For
// example, ids 1..2 give "641 00 02" and "642 00 02".
QStringList probes(int first, int last) {
    QStringList out;
    for (int id = first; id <= last; ++id)
        out << QString::number(0x640 + id, 16).toUpper() + QStringLiteral(" 00 02");
    return out;
}

// Exposes the receiver count of a signal, to see the constructor's wiring.
class WiredNode : public Set_node {
public:
    using QObject::receivers;
};

}  // namespace

namespace {}  // namespace

// Each slot gets a fresh world with drives 3 and 17, a fresh recorder and a fresh node window.
class TestNode : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void scan_lists_found_ids_and_probes_only();
    void scan_range_errors_keep_the_list_data();
    void scan_range_errors_keep_the_list();
    void scan_with_min_above_max_probes_nothing();
    void scan_bar_runs_from_20_to_100();
    void adapter_failures_at_scan_data();
    void adapter_failures_at_scan();
    void connect_cases_data();
    void connect_cases();
    void firmware_version_decides_canopen_data();
    void firmware_version_decides_canopen();
    void connected_notice_goes_to_the_shown_window_data();
    void connected_notice_goes_to_the_shown_window();
    void connect_while_connected_only_restarts_the_timer();
    void scan_while_connected_disconnects_first();
    void keep_alive_data();
    void keep_alive();
    void keep_alive_timer_repeats_the_notice();
    void protocol_and_cycle_fields();
    void close_and_reopen_keep_the_connection();
    void size_by_resolution_data();
    void size_by_resolution();
    void wired_to_the_control_windows();

private:
    // Finds a named child and aborts the whole run with qFatal if it is missing. A renamed widget
    // then fails loudly instead of dereferencing null.
    template <typename T>
    T* child(const char* name) const {
        T* w = node_->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no child %s", name);
        return w;
    }
    QStringList list_rows() const;
    void scan(int min, int max);
    void scan_text(const QString& min, const QString& max);
    void connect_row(int row);

    std::unique_ptr<MessageRecorder> boxes_;  // no real box may block a test
    // cleanup resets node_ before boxes_, so the recorder outlives the window.
    std::unique_ptr<Set_node> node_;
};

void TestNode::init() {
    reset_world({3, 17});
    set_logical_dpi_override(0);
    boxes_.reset(new MessageRecorder);
    node_.reset(new Set_node);
    testing_support::make_warm_up_instant(*node_);
}

void TestNode::cleanup() {
    node_.reset();
    boxes_.reset();
}

QStringList TestNode::list_rows() const {
    QStringList rows;
    const QListWidget* list = child<QListWidget>("listWidget_2");
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
}

// Only starts the scan. The warm-up is left running, so range errors can be checked before any
// probing.
void TestNode::scan_text(const QString& min, const QString& max) {
    child<QLineEdit>("Min")->setText(min);
    child<QLineEdit>("Max")->setText(max);
    child<QPushButton>("Scan")->click();
}

// Scan and let the warm-up end, which runs scan_node.
void TestNode::scan(int min, int max) {
    scan_text(QString::number(min), QString::number(max));
    QVERIFY(child<QProgressBar>("progressBar")->isVisibleTo(node_.get()));
    finish_warm_up(*node_);
    QVERIFY(child<QProgressBar>("progressBar")->isHidden());
}

void TestNode::connect_row(int row) {
    // Row -1 clears the selection. The connect then uses the first row, as connect_cases shows.
    child<QListWidget>("listWidget_2")->setCurrentRow(row);
    child<QPushButton>("Connect")->click();
}

void TestNode::scan_lists_found_ids_and_probes_only() {
    // Probing all 64 ids finds 3 and 17. The list shows both plus two empty rows, the bar ends at
    // 100, the adapter stays open and the protocol is the custom one.
    scan(1, 64);
    QCOMPARE(list_rows(), QStringList({id_row(3), id_row(17), QString(), QString()}));
    QCOMPARE(id_row(3), QStringLiteral("CAN_ID") + QString(8, ' ') + "3");
    QCOMPARE(sent_frames(), probes(1, 64));
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
    QCOMPARE(link_state.device_open, 1);
    QCOMPARE(link_state.protocol, protocol_custom());
}

void TestNode::scan_range_errors_keep_the_list_data() {
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    // Max above 64, Min below 1 (including the smallest int) and non-numeric text are all range
    // errors.
    QTest::newRow("Max 65") << "1"
                            << "65";
    QTest::newRow("Min 0") << "0"
                           << "64";
    QTest::newRow("Min negative") << "-2147483648"
                                  << "64";
    QTest::newRow("Min not a number") << "x"
                                      << "10";
}

void TestNode::scan_range_errors_keep_the_list() {
    QFETCH(QString, min);
    QFETCH(QString, max);
    // A first good scan fills the list, so the test can show that a rejected scan keeps it.
    // Nothing is sent, the bar stays hidden and the adapter stays open.
    scan(3, 3);
    bus().clear_transmitted();
    MessageRecorder& boxes = *boxes_;
    boxes.clear();

    scan_text(min, max);
    QCOMPARE(boxes.texts(), QStringList{kRangeError});
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("错误")});
    finish_warm_up(*node_);  // a warm-up, if one had started, would be over
    QCOMPARE(list_rows(), QStringList({id_row(3), QString()}));
    QVERIFY(sent_frames().isEmpty());
    QVERIFY(child<QProgressBar>("progressBar")->isHidden());
    QCOMPARE(link_state.device_open, 1);
}

void TestNode::scan_with_min_above_max_probes_nothing() {
    scan(3, 3);
    bus().clear_transmitted();
    MessageRecorder& boxes = *boxes_;
    boxes.clear();
    // Min above Max clears the list but probes no id and raises no box.
    scan(20, 10);
    QVERIFY(list_rows().isEmpty());
    QVERIFY(sent_frames().isEmpty());
    QVERIFY(boxes.messages().isEmpty());
}

void TestNode::scan_bar_runs_from_20_to_100() {
    QSignalSpy values(child<QProgressBar>("progressBar"), &QProgressBar::valueChanged);
    scan(10, 20);
    QList<int> seen;
    for (const QList<QVariant>& v : values) seen << v.at(0).toInt();
    const int warm_up_end = seen.indexOf(20);
    QVERIFY2(warm_up_end > 0, "the warm-up reaches 20");
    // Values never go down. The warm-up ends at 20, and each of the eleven probes for 10..20 adds
    // k*80/11: for k = 4, 320/11 truncates to 29, giving 49.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // 20 + k * 80 / 11, truncated, for the eleven probes.
    QCOMPARE(seen.mid(warm_up_end + 1), QList<int>({27, 34, 41, 49, 56, 63, 70, 78, 85, 92, 100}));
    QCOMPARE(list_rows(), QStringList({id_row(17), QString()}));
}

void TestNode::adapter_failures_at_scan_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("device_open");
    QTest::addColumn<QStringList>("rows");
    const QStringList none;
    const QStringList found{id_row(3), QString()};
    // Each row fails one adapter step and expects its box text. Open, init and start failures
    // leave the adapter closed with nothing found.
    QTest::newRow("open") << "open"
                          << QStringLiteral("打开CAN设备失败，CAN通道被占用或未连接设备...\n") << 0
                          << none;
    QTest::newRow("init") << "init" << QStringLiteral("初始化CAN设备失败\n") << 0 << none;
    QTest::newRow("start") << "start" << QStringLiteral("启动CAN通道失败\n") << 0 << none;
    // A failed close leaves the adapter open: the scan still finds the drive.
    QTest::newRow("close") << "close" << QStringLiteral("关闭CAN设备失败\n") << 1 << found;
}

void TestNode::adapter_failures_at_scan() {
    QFETCH(QString, failure);
    QFETCH(QString, text);
    QFETCH(int, device_open);
    QFETCH(QStringList, rows);
    sim::Failures& f = bus().failures();
    f.open = failure == "open";
    f.init = failure == "init";
    f.start = failure == "start";
    f.close = failure == "close";
    MessageRecorder& boxes = *boxes_;
    boxes.clear();

    scan(3, 3);
    QCOMPARE(boxes.texts(), QStringList{text});
    QCOMPARE(boxes.titles(), QStringList{QStringLiteral("错误")});
    // error_code is back at 0 once the box has been shown.
    QCOMPARE(link_state.error_code, 0);
    QCOMPARE(link_state.device_open, device_open);
    QCOMPARE(list_rows(), rows);
    f = sim::Failures{};
}

void TestNode::connect_cases_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("connected");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("frames");
    // Connecting sends the probe and then 00 01 00 04 to 640h plus the node. Row 1 is drive 17, so
    // frames go to 651h.
    QTest::newRow("no selection: first row")
        << -1 << false << 1 << QStringList() << QStringList({"643 00 02", "643 00 01 00 04"});
    QTest::newRow("second row") << 1 << false << 1 << QStringList()
                                << QStringList({"651 00 02", "651 00 01 00 04"});
    // An empty row sends nothing and connects nothing.
    QTest::newRow("empty row") << 2 << false << 0 << QStringList() << QStringList();
    QTest::newRow("silent drive") << 0 << true << 0 << QStringList{kNoDrive}
                                  << QStringList({"643 00 02"});
}

void TestNode::connect_cases() {
    QFETCH(int, row);
    QFETCH(bool, silent);
    QFETCH(int, connected);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, frames);
    scan(1, 20);
    bus().clear_transmitted();
    bus().set_silent(3, silent);
    MessageRecorder& boxes = *boxes_;
    boxes.clear();

    connect_row(row);
    QCOMPARE(boxes.texts(), messages);
    QCOMPARE(sent_frames(), frames);
    QCOMPARE(link_state.node_connected, connected);
    const QListWidgetItem* item = child<QListWidget>("listWidget_2")->item(std::max(row, 0));
    // A connected row turns green, and other rows keep their colour.
    QCOMPARE(item->background().color() == QColor(Qt::green), connected == 1);
    if (silent) {
        // Even a failed connect to a silent drive 3 sets the identifiers for node 3: custom 643h
        // and CANopen 603h.
        QCOMPARE(link_state.custom_cob_id, 0x643);
        QCOMPARE(link_state.canopen_base_id, 0x603);
    }
}

void TestNode::firmware_version_decides_canopen_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("node");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("has_canopen");
    // The firmware text comes from the drive. The test expects 1231 to give CANopen support and
    // 1230 not.
    QTest::newRow("drive 3, 1231") << 0 << 3 << "1231" << 1;
    QTest::newRow("drive 17, 1230") << 1 << 17 << "1230" << 0;
}

void TestNode::firmware_version_decides_canopen() {
    QFETCH(int, row);
    QFETCH(int, node);
    QFETCH(QString, firmware);
    QFETCH(int, has_canopen);
    scan(1, 20);
    connect_row(row);
    QCOMPARE(child<QLineEdit>("Firmware")->text(), firmware);
    QCOMPARE(int(link_state.firmware_has_canopen), has_canopen);
    QCOMPARE(link_state.node_id, node);
    QCOMPARE(link_state.node_row, row);
    // The custom identifier is 640h plus the node and the CANopen base is 600h plus the node. The
    // cycle field shows 1000 after a connect.
    QCOMPARE(link_state.custom_cob_id, 0x640 + node);
    QCOMPARE(link_state.canopen_base_id, 0x600 + node);
    QCOMPARE(child<QLineEdit>("cycle_period")->text(), QStringLiteral("1000"));
    QCOMPARE(link_state.comm_cycle_us, 1000);
}

void TestNode::connected_notice_goes_to_the_shown_window_data() {
    QTest::addColumn<int>("protocol_index");
    QTest::addColumn<int>("custom_shown");
    QTest::addColumn<int>("canopen_shown");
    QTest::addColumn<int>("custom_notices");
    QTest::addColumn<int>("canopen_notices");
    // A notice is emitted only when the window of the chosen protocol is shown: connect_ for
    // custom, _connect for CANopen. A shown window of the other protocol gets nothing.
    QTest::newRow("custom, custom window shown") << 0 << 1 << 0 << 1 << 0;
    QTest::newRow("custom, only CANopen window shown") << 0 << 0 << 1 << 0 << 0;
    QTest::newRow("CANopen, CANopen window shown") << 1 << 0 << 1 << 0 << 1;
    QTest::newRow("no window shown") << 0 << 0 << 0 << 0 << 0;
}

void TestNode::connected_notice_goes_to_the_shown_window() {
    QFETCH(int, protocol_index);
    QFETCH(int, custom_shown);
    QFETCH(int, canopen_shown);
    QFETCH(int, custom_notices);
    QFETCH(int, canopen_notices);
    scan(3, 3);
    child<QComboBox>("comboBox")->setCurrentIndex(protocol_index);
    link_state.custom_window_shown = custom_shown;
    link_state.canopen_window_shown = canopen_shown;
    QSignalSpy custom(node_.get(), &Set_node::connect_);
    QSignalSpy canopen(node_.get(), &Set_node::_connect);

    connect_row(0);
    QCOMPARE(custom.count(), custom_notices);
    QCOMPARE(canopen.count(), canopen_notices);
    // The protocol in link_state follows the combo box's current text.
    QCOMPARE(link_state.protocol, child<QComboBox>("comboBox")->currentText());
}

void TestNode::connect_while_connected_only_restarts_the_timer() {
    scan(1, 20);
    connect_row(0);
    bus().clear_transmitted();
    // Switching to CANopen after connecting shows that a second connect takes the protocol but
    // sends no frame, keeps node 3 and emits no custom notice.
    child<QComboBox>("comboBox")->setCurrentIndex(1);
    QSignalSpy custom(node_.get(), &Set_node::connect_);

    connect_row(1);
    QVERIFY(sent_frames().isEmpty());
    QCOMPARE(link_state.node_id, 3);
    QCOMPARE(link_state.protocol, protocol_canopen());
    QCOMPARE(custom.count(), 0);
}

void TestNode::scan_while_connected_disconnects_first() {
    scan(1, 20);
    connect_row(1);
    QStringList notices;
    connect(node_.get(), &Set_node::func2, this, [&] { notices << "func2"; });
    connect(node_.get(), &Set_node::func, this, [&] { notices << "func"; });
    int rows_when_disconnected = -1;
    // The lambda records the list size at the moment func is emitted, to show the disconnect comes
    // before the list is rebuilt.
    connect(node_.get(), &Set_node::func, this,
            [&] { rows_when_disconnected = child<QListWidget>("listWidget_2")->count(); });

    scan(1, 20);
    // Scanning while connected disconnects first, emitting func2 then func.
    QCOMPARE(notices, QStringList({"func2", "func"}));
    QCOMPARE(rows_when_disconnected, 4);  // before the new scan cleared the list
    QCOMPARE(link_state.node_connected, 0);
    // After the disconnect the custom identifier is 640h, with no node added, while the CANopen
    // base keeps node 17's 611h. Cycle and firmware are cleared.
    QCOMPARE(link_state.custom_cob_id, 0x640);
    QCOMPARE(link_state.canopen_base_id, 0x611);
    QCOMPARE(link_state.node_id, 17);
    QCOMPARE(link_state.comm_cycle_us, 0);
    QVERIFY(child<QLineEdit>("Firmware")->text().isEmpty());
    QVERIFY(child<QLineEdit>("cycle_period")->text().isEmpty());
}

void TestNode::keep_alive_data() {
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("custom_polling");
    QTest::addColumn<int>("custom_shown");
    QTest::addColumn<int>("canopen_polling");
    QTest::addColumn<int>("canopen_shown");
    QTest::addColumn<int>("custom_notices");
    QTest::addColumn<int>("canopen_notices");
    const QString custom = protocol_custom();
    const QString canopen = protocol_canopen();
    // A notice goes out only if the protocol matches a shown window and that window is not
    // polling. Otherwise off() stays silent.
    QTest::newRow("custom window shown, not polling") << custom << 0 << 1 << 0 << 0 << 1 << 0;
    QTest::newRow("custom window polling") << custom << 1 << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("custom window hidden") << custom << 0 << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("CANopen window shown") << canopen << 0 << 0 << 0 << 1 << 0 << 1;
    QTest::newRow("CANopen window polling") << canopen << 0 << 0 << 1 << 1 << 0 << 0;
    QTest::newRow("protocol CANopen, custom window shown") << canopen << 0 << 1 << 0 << 0 << 0 << 0;
}

void TestNode::keep_alive() {
    QFETCH(QString, protocol);
    QFETCH(int, custom_polling);
    QFETCH(int, custom_shown);
    QFETCH(int, canopen_polling);
    QFETCH(int, canopen_shown);
    QFETCH(int, custom_notices);
    QFETCH(int, canopen_notices);
    scan(3, 3);
    connect_row(0);
    link_state.protocol = protocol;
    link_state.custom_polling = custom_polling;
    link_state.custom_window_shown = custom_shown;
    link_state.canopen_polling = canopen_polling;
    link_state.canopen_window_shown = canopen_shown;
    QSignalSpy custom(node_.get(), &Set_node::connect_);
    QSignalSpy canopen(node_.get(), &Set_node::_connect);

    // off() is the keep-alive step and is called directly, without waiting for the timer.
    node_->off();
    QCOMPARE(custom.count(), custom_notices);
    QCOMPARE(canopen.count(), canopen_notices);

    // After a disconnect the identifiers say no drive: no notice.
    child<QPushButton>("Disconnect")->click();
    node_->off();
    QCOMPARE(custom.count(), custom_notices);
}

void TestNode::keep_alive_timer_repeats_the_notice() {
    scan(3, 3);
    connect_row(0);
    // The window flag is set after the connect, so only the timer's later ticks can send the
    // notice.
    link_state.custom_window_shown = 1;  // the control window opened after the connect
    QSignalSpy custom(node_.get(), &Set_node::connect_);
    QTimer* timer = node_->findChild<QTimer*>(QStringLiteral("keep_alive"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    // The timer repeats every 2000 ms, and each tick emits connect_ once.
    QCOMPARE(timer->interval(), 2000);
    QCOMPARE(custom.count(), 0);
    QVERIFY(fire(*timer));
    QCOMPARE(custom.count(), 1);
    QVERIFY(fire(*timer));
    QCOMPARE(custom.count(), 2);

    child<QPushButton>("Disconnect")->click();
    QVERIFY(!timer->isActive());
    // After Disconnect the timer is stopped, firing it does nothing and no notice follows.
    QVERIFY(!fire(*timer));
    QCOMPARE(custom.count(), 2);
}

void TestNode::protocol_and_cycle_fields() {
    QComboBox* combo = child<QComboBox>("comboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), protocol_custom());
    QCOMPARE(combo->itemText(1), protocol_canopen());
    QCOMPARE(combo->currentIndex(), 0);
    node_->show();
    // A real key press is used so the combo's user-change signal updates link_state.
    QTest::keyClick(combo, Qt::Key_Down);  // the user picks the next item
    QCOMPARE(link_state.protocol, protocol_canopen());

    QLineEdit* cycle = child<QLineEdit>("cycle_period");
    // An integer sets the cycle in link_state. Text that is not an integer, such as 2.5, sets it
    // to 0.
    QTest::keyClicks(cycle, "2500");
    QCOMPARE(link_state.comm_cycle_us, 2500);
    cycle->clear();
    QTest::keyClicks(cycle, "2.5");
    QCOMPARE(link_state.comm_cycle_us, 0);
    node_->close();
}

void TestNode::close_and_reopen_keep_the_connection() {
    scan(1, 20);
    connect_row(1);
    node_->show();
    // node_window_shown follows show and close.
    QCOMPARE(int(link_state.node_window_shown), 1);
    node_->close();
    QCOMPARE(int(link_state.node_window_shown), 0);
    // Closing the window does not disconnect: reopening shows the same rows, the green row and the
    // firmware.
    QCOMPARE(link_state.node_connected, 1);
    node_->show();
    QCOMPARE(list_rows(), QStringList({id_row(3), id_row(17), QString(), QString()}));
    QCOMPARE(child<QListWidget>("listWidget_2")->item(1)->background().color(), QColor(Qt::green));
    QCOMPARE(child<QLineEdit>("Firmware")->text(), QStringLiteral("1230"));
    node_->close();

    // Disconnect turns the row white again.
    child<QPushButton>("Disconnect")->click();
    QCOMPARE(child<QListWidget>("listWidget_2")->item(1)->background().color(), QColor(Qt::white));
}

void TestNode::size_by_resolution_data() {
    // Up to 110 DPI the size stays 350x640. From 120 it scales by dpi/96 with truncation, for
    // example 350*120/96 = 437.5, giving 437.
    testing_support::add_size_rows({{96, QSize(350, 640)},
                                    {110, QSize(350, 640)},
                                    {120, QSize(437, 800)},
                                    {144, QSize(525, 960)},
                                    {168, QSize(612, 1120)},
                                    {192, QSize(700, 1280)}});
}

void TestNode::size_by_resolution() {
    QFETCH(int, dpi);
    QFETCH(QSize, size);
    testing_support::ResolutionOverride at(dpi);
    Set_node window;
    QCOMPARE(window.size(), size);
    QCOMPARE(window.windowTitle(), QStringLiteral("设备连接"));
    QCOMPARE(window.pos(), QPoint(400, 100));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // The window also sits at 400,100, has no maximize button and its firmware field is read-only.
    QVERIFY(!window.findChild<QLineEdit*>("Firmware")->isEnabled());
}

void TestNode::wired_to_the_control_windows() {
    // The binding order of the main window: monitors, control windows, node window.
    monitor custom_feed, canopen_feed;
    // Sets the global pointers in the main window's order before building the node window, so its
    // constructor finds the monitors and control windows to connect to.
    custom_monitor = &custom_feed;
    canopen_monitor = &canopen_feed;
    control_CAN custom_window;
    control_CANopen canopen_window;
    custom_control_window = &custom_window;
    canopen_control_window = &canopen_window;
    {
        WiredNode wired;
        // Each of the four signals must have exactly one receiver, so nothing is connected twice
        // or left unwired.
        QCOMPARE(wired.receivers(SIGNAL(connect_())), 1);
        QCOMPARE(wired.receivers(SIGNAL(func2())), 1);
        QCOMPARE(wired.receivers(SIGNAL(_connect())), 1);
        QCOMPARE(wired.receivers(SIGNAL(func())), 1);
    }
    // The pointed-to windows are locals of this test, so the globals are cleared before they go
    // out of scope.
    custom_control_window = nullptr;
    canopen_control_window = nullptr;
    custom_monitor = nullptr;
    canopen_monitor = nullptr;
}

// QTEST_MAIN creates the application and runs every private slot.
QTEST_MAIN(TestNode)
#include "test_node.moc"
