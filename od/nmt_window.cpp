/*
 * Shows each CANopen node's NMT state and the emergency messages seen on the bus, and sends NMT
 * commands the user picks. While the window is shown it holds a listener for every frame, and a
 * 100 ms timer pumps the frame dispatcher, which hands each frame to take(). take() keeps
 * guarding-request times, heartbeat-time settings and the last error-control state per node in
 * maps keyed by node ID, then redraws that node's row with show_node(). show_ages() compares each
 * state's age with the node's heartbeat period on the now_us_ clock to mark lost nodes. Hiding the
 * window polls once more and then drops the listener and stops the timer.
 */
#include "od/nmt_window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
#include "shell/dialogs.h"
#include "shell/emergency_stop.h"
#include "shell/xml_lookup.h"
#include "vci/trace_tap.h"

namespace {

// Name of the document that document_text() searches for emergency code texts.
const QString kErrorFile = QStringLiteral("CANopen_Error.xml");
constexpr int kPollMs = 100;
// A state answer this soon after a guarding request is its guarding answer.
constexpr uint64_t kGuardingAnswerUs = 1000000;
// A node whose state is older than this many heartbeat periods counts as lost.
constexpr uint64_t kLostAfterPeriods = 3;
// Two successive heartbeat intervals within a quarter of each other give the
// period of a node whose heartbeat time was never seen on the bus.
bool intervals_agree(uint64_t a, uint64_t b) {
    // Each interval must be at most 5/4 of the other; for example 1000 and 1200 agree (4000 <=
    // 6000 and 4800 <= 5000), while 1000 and 1300 do not (5200 > 5000). A zero interval never
    // agrees, so the first interval measured cannot set a period on its own.
    return a > 0 && b > 0 && a * 4 <= b * 5 && b * 4 <= a * 5;
}

// Column order must match the header lists passed to make_table() in the constructor.
enum NodeColumn { kNodeColumn, kStateColumn, kSourceColumn, kSeenColumn };
enum EmcyColumn {
    kTimeColumn,
    kEmcyNodeColumn,
    kCodeColumn,
    kRegisterColumn,
    kMakerColumn,
    kMeaningColumn
};

// Uppercase hex padded to `digits`, with a trailing h: hex(0x2311, 4) gives "2311h" and hex(5, 2)
// gives "05h".
QString hex(unsigned value, int digits) {
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0')) +
           QLatin1Char('h');
}

QString state_text(uint8_t state) {
    switch (state) {
        case uint8_t(canopen::NmtState::BootUp):
            return QStringLiteral("启动/Boot-up");
        case uint8_t(canopen::NmtState::Stopped):
            return QStringLiteral("停止/Stopped");
        case uint8_t(canopen::NmtState::Operational):
            return QStringLiteral("运行/Operational");
        case uint8_t(canopen::NmtState::PreOperational):
            return QStringLiteral("预运行/Pre-operational");
    }
    // A state byte outside the four known values is shown with its hex value, so it is not hidden.
    return QStringLiteral("未知/Unknown (%1)").arg(hex(state, 2));
}

// The stamp is read as microseconds since the epoch, cut to milliseconds, and shown as local time
// of day without the date.
QString clock_text(uint64_t time_us) {
    return QDateTime::fromMSecsSinceEpoch(qint64(time_us / 1000))
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The text of an emergency error code. A code the file does not list is read
// by its class (the high byte, e.g. 2300h for 2311h), as CiA 301 groups them.
QString error_text(uint16_t code) {
    if (code == 0) return QStringLiteral("错误复位/Error reset or no error");
    QString text = document_text(kErrorFile, code);
    if (!text.isEmpty()) return text;
    const uint16_t group = code & 0xFF00;
    // When the code already has a zero low byte, its class is itself and is not looked up again,
    // so the text stays empty and the code reads as unknown.
    if (group != code) text = document_text(kErrorFile, group);
    if (!text.isEmpty()) return QStringLiteral("%1 (%2)").arg(text, hex(group, 4));
    return QStringLiteral("未知错误码/Unknown error code");
}

QTableWidget* make_table(const QStringList& headers, QWidget* parent) {
    // The new table is parented to `parent`, which owns it; rows are added later by set_cell()
    // callers.
    auto* t = new QTableWidget(0, headers.size(), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    // Every column as wide as its texts (headers included), the last one takes the rest.
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

void set_cell(QTableWidget* table, int row, int column, const QString& text) {
    // The existing item is reused, so show_node() can set colours on the state cell right after
    // this call and find the item there.
    if (QTableWidgetItem* item = table->item(row, column))
        item->setText(text);
    else
        table->setItem(row, column, new QTableWidgetItem(text));
}

struct CommandButton {
    const char* name;
    const char* text;
    canopen::NmtCommand request;
};

// One table drives both the buttons the constructor builds (object name, label) and the label
// command_text() returns.
const CommandButton kCommandButtons[] = {
    {"nmt_start", "启动/Start", canopen::NmtCommand::Start},
    {"nmt_stop", "停止/Stop", canopen::NmtCommand::Stop},
    {"nmt_preop", "预运行/Pre-operational", canopen::NmtCommand::PreOperational},
    {"nmt_reset_node", "复位节点/Reset node", canopen::NmtCommand::ResetNode},
    {"nmt_reset_communication", "复位通信/Reset communication",
     canopen::NmtCommand::ResetCommunication},
};

QString command_text(canopen::NmtCommand request) {
    for (const CommandButton& b : kCommandButtons)
        if (b.request == request) return QString::fromUtf8(b.text);
    // An empty label for a command that has no button.
    return QString();
}

}  // namespace

nmt_window::nmt_window(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("NMT与紧急报文/NMT and EMCY"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // The state commands on the node's row, the two resets below them: the
    // panel stays narrow enough to open beside the object dictionary.
    auto* commands = new QHBoxLayout;
    auto* resets = new QHBoxLayout;
    commands->addWidget(new QLabel(QStringLiteral("节点/Node (0 = 全部/all)"), central));
    target_ = new QSpinBox(central);
    target_->setObjectName(QStringLiteral("nmt_node"));
    target_->setRange(0, 127);
    commands->addWidget(target_);
    for (const CommandButton& b : kCommandButtons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), central);
        button->setObjectName(QLatin1String(b.name));
        // The request is captured by value, and the spin box is read at click time, so each button
        // addresses the node shown at that moment.
        const canopen::NmtCommand request = b.request;
        connect(button, &QPushButton::clicked, this,
                [this, request] { send_command(request, target_->value()); });
        // Both resets go on the second row, apart from the state commands.
        const bool reset = request == canopen::NmtCommand::ResetNode ||
                           request == canopen::NmtCommand::ResetCommunication;
        (reset ? resets : commands)->addWidget(button);
    }
    commands->addStretch(1);
    resets->addStretch(1);
    layout->addLayout(commands);
    layout->addLayout(resets);

    auto* splitter = new QSplitter(Qt::Vertical, central);
    nodes_ = make_table({QStringLiteral("节点/Node"), QStringLiteral("NMT状态/NMT state"),
                         QStringLiteral("来源/From"), QStringLiteral("最后收到/Last seen")},
                        splitter);
    nodes_->setObjectName(QStringLiteral("nmt_states"));
    emergencies_ =
        make_table({QStringLiteral("时间/Time"), QStringLiteral("节点/Node"),
                    QStringLiteral("错误码/Error code"), QStringLiteral("错误寄存器/Register"),
                    QStringLiteral("厂商数据/Maker bytes"), QStringLiteral("含义/Meaning")},
                   splitter);
    emergencies_->setObjectName(QStringLiteral("emcy_list"));
    splitter->addWidget(nodes_);
    splitter->addWidget(emergencies_);
    layout->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    auto* clear = new QPushButton(QStringLiteral("清除紧急报文/Clear EMCY list"), central);
    clear->setObjectName(QStringLiteral("emcy_clear"));
    // Only the emergency rows are removed; the node states and their rows stay.
    connect(clear, &QPushButton::clicked, this, [this] { emergencies_->setRowCount(0); });
    status_ = new QLabel(central);
    status_->setObjectName(QStringLiteral("nmt_status"));
    bottom->addWidget(clear);
    bottom->addWidget(status_, 1);
    layout->addLayout(bottom);
    setCentralWidget(central);
    resize(1000, 560);

    // The tap's clock by default; set_clock() replaces it so tests can control the age of states.
    now_us_ = [] { return TraceNowUs(); };
    // The timer is only configured here; subscribe() starts it when the window is shown.
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &nmt_window::poll);
    emergency_stop::install_key(this);
}

nmt_window::~nmt_window() {
    // The listener's callback captures this, so it is dropped before the window's members go away.
    unsubscribe();
}

void nmt_window::set_target(int node) {
    target_->setValue(node);
}

void nmt_window::showEvent(QShowEvent* event) {
    // Subscribing on each show restarts frame delivery and the lost-frame count after a hide.
    subscribe();
    QMainWindow::showEvent(event);
}

void nmt_window::hideEvent(QHideEvent* event) {
    // Read what came before closing, then stop the tap copying for us.
    poll();
    unsubscribe();
    QMainWindow::hideEvent(event);
}

void nmt_window::subscribe() {
    // A second show while already subscribed keeps the existing listener and baseline.
    if (listener_.active()) return;
    listener_ = ScopedListener::everything([this](const ReceivedFrame& f) { take(f); });
    // Baseline for the lost-frame count: the status only reports frames lost since this
    // subscription.
    lost_at_start_ = FrameDispatcher::instance().lost();
    timer_.start();
    set_status(QString());
}

void nmt_window::unsubscribe() {
    timer_.stop();
    listener_.reset();
}

void nmt_window::poll() {
    // After unsubscribe(), for example a poll() called after hideEvent(), nothing is pumped.
    if (!listener_.active()) return;
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    dispatcher.pump_idle();
    // Ages are checked after the pump, so frames that just arrived can clear a lost mark first.
    show_ages();
    const uint64_t lost = dispatcher.lost() - lost_at_start_;
    // The status is rewritten only when the count changes, for example from 0 to 5 lost frames.
    if (lost != lost_) {
        lost_ = lost;
        set_status(QStringLiteral("跟踪丢失 %1 帧/%1 frames lost from the trace").arg(lost));
    }
}

void nmt_window::take(const ReceivedFrame& received) {
    // Frames with 29-bit identifiers are ignored.
    if (received.extended) return;
    const CanFrame& f = received.frame;
    const uint64_t time_us = received.time_us;
    const bool remote = f.remote;
    const int length = f.length;
    const uint8_t* data = f.data.data();
    // A guarding request, ours or another master's: the answer it provokes
    // is a guarding answer.
    if (remote && f.id > 0x700 && f.id <= 0x77F) {
        guarded_at_us_[int(f.id - 0x700)] = time_us;
        return;
    }
    // Heartbeat times written by this program or another master, or read back.
    if (const auto h = canopen::read_heartbeat_time(f.id, remote, data, length)) {
        NodeSeen& seen = seen_[h->node];
        seen.configured_period_us = uint64_t(h->ms) * 1000;
        seen.configured_at_us = time_us;
        // A node never heard and with heartbeat time 0 gets no row.
        if (seen.heard || seen.configured_period_us) show_node(h->node);
        return;
    }
    // Everything below describes what nodes report, so frames this program sent are skipped.
    if (received.sent) return;
    if (const auto e = canopen::read_error_control(f.id, remote, data, length)) {
        NodeSeen& seen = seen_[e->node];
        const auto asked = guarded_at_us_.find(e->node);
        // An answer counts as guarding when its toggle bit is set, or when it arrives within one
        // second of the last request to that node.
        const bool guarded = e->toggle || (asked != guarded_at_us_.end() &&
                                           time_us - asked->second < kGuardingAnswerUs);
        const bool boot_up = e->state == uint8_t(canopen::NmtState::BootUp);
        if (boot_up || guarded)
            seen.last_interval_us = 0;  // the next heartbeat starts a new count
        else
            take_heartbeat(seen, time_us);
        seen.heard = true;
        // Cleared for boot-up and guarding answers, so take_heartbeat() will not measure an
        // interval that starts from one of them.
        seen.by_heartbeat = !boot_up && !guarded;
        seen.state = e->state;
        seen.time_us = time_us;
        if (boot_up)
            seen.source = QStringLiteral("启动报文/Boot-up message");
        else if (guarded)
            seen.source = QStringLiteral("节点保护/Guarding");
        else
            seen.source = QStringLiteral("心跳/Heartbeat");
        // Any state from the node ends a lost mark; show_ages() sets it again only when the state
        // ages past the limit.
        seen.lost = false;
        show_node(e->node);
    } else if (const auto m = canopen::read_emergency(f.id, remote, data, length)) {
        add_emergency(*m, time_us);
    }
}

void nmt_window::take_heartbeat(NodeSeen& seen, uint64_t time_us) {
    // Intervals are measured only between two heartbeats with increasing stamps; otherwise the
    // count restarts.
    if (!seen.heard || !seen.by_heartbeat || time_us <= seen.time_us) {
        seen.last_interval_us = 0;
        return;
    }
    const uint64_t interval = time_us - seen.time_us;
    // Heartbeats at 0, 1000 ms and 2050 ms: the first has no predecessor, the second stores
    // 1000000 us, and the third's 1050000 us agrees with it, so the observed period becomes
    // 1050000 us.
    if (intervals_agree(interval, seen.last_interval_us)) seen.observed_period_us = interval;
    seen.last_interval_us = interval;
}

// A node is lost when its state is older than three heartbeat periods, or
// when it has sent none in three periods since its heartbeat time was set.
void nmt_window::show_ages() {
    const uint64_t now = now_us_();
    for (auto& [node, seen] : seen_) {
        const uint64_t period = seen.period_us();
        // A node with no known period is never marked lost.
        if (!period) continue;
        const uint64_t since = seen.heard ? seen.time_us : seen.configured_at_us;
        // With a 100 ms period and a state stamped t, the node is lost once now exceeds t + 300000
        // us. The now > since test keeps a clock behind the stamps from wrapping the subtraction.
        const bool lost = now > since && now - since > kLostAfterPeriods * period;
        // Only rows whose lost flag changed are redrawn.
        if (lost == seen.lost) continue;
        seen.lost = lost;
        show_node(node);
    }
}

void nmt_window::show_node(int node) {
    // Rows in node order; at most 127 of them.
    int row = 0;
    while (row < nodes_->rowCount() && nodes_->item(row, kNodeColumn)->text().toInt() < node) ++row;
    // The row is inserted at its sorted place the first time the node appears; the node column
    // holds the number this search reads.
    if (row == nodes_->rowCount() || nodes_->item(row, kNodeColumn)->text().toInt() != node) {
        nodes_->insertRow(row);
        set_cell(nodes_, row, kNodeColumn, QString::number(node));
    }
    const NodeSeen& seen = seen_[node];
    // Shown in whole milliseconds, for example 1050000 us as "1050".
    const QString period = QString::number(seen.period_us() / 1000);
    QString state = state_text(seen.state);
    if (!seen.heard)
        state =
            seen.lost
                ? QStringLiteral("丢失/Lost: 从未收到心跳/no heartbeat ever (%1 ms)").arg(period)
                : QStringLiteral("未收到/Not heard yet (%1 ms)").arg(period);
    else if (seen.lost)
        state = QStringLiteral(
                    "丢失/Lost (超过3个心跳周期/over 3 heartbeat periods of %1 ms; "
                    "最后/last: %2)")
                    .arg(period, state);
    set_cell(nodes_, row, kStateColumn, state);
    nodes_->item(row, kStateColumn)
        ->setBackground(seen.lost ? QBrush(QColor(230, 40, 40)) : QBrush());
    nodes_->item(row, kStateColumn)->setForeground(seen.lost ? QBrush(Qt::white) : QBrush());
    set_cell(nodes_, row, kSourceColumn, seen.source);
    set_cell(nodes_, row, kSeenColumn, seen.heard ? clock_text(seen.time_us) : QString());
}

void nmt_window::add_emergency(const canopen::Emergency& e, uint64_t time_us) {
    // The oldest row is removed before appending, so the list never exceeds kMaxEmergencies rows.
    if (emergencies_->rowCount() >= kMaxEmergencies) emergencies_->removeRow(0);
    QStringList maker;
    for (int i = 0; i < e.maker_length; ++i)
        maker << QString::number(e.maker[i], 16).toUpper().rightJustified(2, QLatin1Char('0'));
    const int row = emergencies_->rowCount();
    emergencies_->insertRow(row);
    set_cell(emergencies_, row, kTimeColumn, clock_text(time_us));
    set_cell(emergencies_, row, kEmcyNodeColumn, QString::number(e.node));
    set_cell(emergencies_, row, kCodeColumn, hex(e.error_code, 4));
    set_cell(emergencies_, row, kRegisterColumn,
             e.error_register ? hex(*e.error_register, 2) : QStringLiteral("-"));
    set_cell(emergencies_, row, kMakerColumn, maker.join(QLatin1Char(' ')));
    set_cell(emergencies_, row, kMeaningColumn, error_text(e.error_code));
    // Keeps the newest emergency in view.
    emergencies_->scrollToBottom();
}

bool nmt_window::send_command(canopen::NmtCommand request, int node) {
    const QString what = command_text(request);
    const QString who_zh =
        node == 0 ? QStringLiteral("全部节点") : QStringLiteral("节点%1").arg(node);
    const QString who_en =
        node == 0 ? QStringLiteral("every node") : QStringLiteral("node %1").arg(node);
    // Start and Pre-operational are sent without asking.
    const bool disruptive = request == canopen::NmtCommand::Stop ||
                            request == canopen::NmtCommand::ResetNode ||
                            request == canopen::NmtCommand::ResetCommunication;
    // Stopping or resetting a node ends its PDOs and, for a drive, may drop
    // its power stage: the user says yes first.
    if (disruptive &&
        dialogs::question(
            this, QStringLiteral("向%1发送“%2”？\nSend \"%2\" to %3?").arg(who_zh, what, who_en)) !=
            QMessageBox::Yes)
        return false;
    // The adapter check comes after the confirmation, so the user is told about a closed adapter
    // only after answering.
    if (link_state.device_open != 1) {
        set_status(QStringLiteral("适配器未打开/The adapter is not open"));
        return false;
    }
    const canopen::CanFrame f = canopen::NmtFrame(request, node);
    if (!transmit_frame(f.id, f.data.data(), f.length, 0)) {
        set_status(QStringLiteral("发送失败/The adapter refused the frame"));
        return false;
    }
    // The first two data bytes after "000#", each as two hex digits; bytes 01h and 05h give
    // "000#0105".
    const QString frame = QStringLiteral("000#%1%2")
                              .arg(f.data[0], 2, 16, QLatin1Char('0'))
                              .arg(f.data[1], 2, 16, QLatin1Char('0'))
                              .toUpper();
    set_status(QStringLiteral("已发送/Sent %1 → %2/%3 (%4)").arg(what, who_zh, who_en, frame));
    return true;
}

void nmt_window::set_status(const QString& text) {
    status_->setText(text);
}
