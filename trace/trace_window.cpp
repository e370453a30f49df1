/*
 * Builds and runs the bus trace window. While recording, a dispatcher listener buffers live frames
 * in arrived_, and a drain timer moves them into the TraceModel; a refresh timer keeps the status
 * line current, and a delay timer applies the filter and search text. Saved logs are read on a
 * worker thread and shown through show_loaded, which stops recording and replaces the trace. A
 * replay takes the shown frames that the replay choice lets through, asks for confirmation, and
 * hands them to TraceReplay, whose sender transmits each one on the open adapter. One window is
 * created on first use and kept in a file-scope pointer.
 */
#include "trace/trace_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "link/link_state.h"
#include "shell/dialogs.h"
#include "shell/documents.h"
#include "shell/emergency_stop.h"
#include "shell/save_file.h"
#include "shell/window_placement.h"
#include "shell/xml_lookup.h"
#include "trace/bus_load.h"
#include "trace/id_stats_model.h"
#include "trace/tap_frames.h"
#include "trace/trace_delegate.h"
#include "trace/trace_files.h"
#include "trace/trace_load.h"
#include "trace/trace_model.h"
#include "trace/trace_replay.h"
#include "trace/trace_store.h"
#include "vci/ECanVci.h"
#include "vci/trace_tap.h"

namespace {

// Looked up with find_document; when the file is absent, the error-text function returns the
// missing-document message for every code.
const char* const kErrorFile = "CANopen_Error.xml";

// on_save compares these four strings with the filter the dialog reports, so their exact text
// decides between CSV and candump and between all and shown frames.
const QString kCandumpAll = QStringLiteral("candump 日志/log, 全部帧/all frames (*.log)");
const QString kCandumpShown = QStringLiteral("candump 日志/log, 显示的帧/shown frames (*.log)");
const QString kCsvAll = QStringLiteral("CSV, 全部帧/all frames (*.csv)");
const QString kCsvShown = QStringLiteral("CSV, 显示的帧/shown frames (*.csv)");

// The emergency error texts, read once: id (decimal) -> first child's text.
canopen_decode::ErrorText load_error_texts() {
    // Held by a shared pointer so the returned lambda owns the map after this function returns,
    // and copies of the function share one map.
    auto texts = std::make_shared<std::map<uint16_t, std::string>>();
    QFile file(find_document(QString::fromLatin1(kErrorFile)));
    if (!file.exists()) {
        const std::string missing =
            missing_document_text(QString::fromLatin1(kErrorFile)).toStdString();
        return [missing](uint16_t) { return missing; };
    }
    QDomDocument doc;
    // A file that exists but cannot be opened or parsed yields an empty map, so every code then
    // maps to an empty string, unlike the missing-file case.
    if (file.open(QIODevice::ReadOnly) && doc.setContent(&file)) {
        for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
             e = e.nextSiblingElement()) {
            bool ok = false;
            // Ids are read as decimal. An entry whose id is not a number or exceeds 16 bits is
            // skipped, and a repeated id keeps the last text read.
            const uint id = e.attribute("id").toUInt(&ok);
            if (ok && id <= 0xFFFF)
                (*texts)[static_cast<uint16_t>(id)] = e.firstChildElement().text().toStdString();
        }
    }
    return [texts](uint16_t code) {
        const auto it = texts->find(code);
        return it == texts->end() ? std::string() : it->second;
    };
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// The buffer is cleared whether or not the write succeeded, and the result is true only when every
// byte was written; callers stop at the first false.
bool write_chunk(QIODevice& file, std::string& text) {
    const bool ok = file.write(text.data(), qint64(text.size())) == qint64(text.size());
    text.clear();
    return ok;
}

// The bus the program sends on, as the user chose it.
QString bus_name() {
    // An unset or empty TARVOLO_BUS falls back to socketcan:can0; for example, unset with channel
    // 1 gives "socketcan:can0, CAN1".
    const QString bus = QString::fromLocal8Bit(qgetenv("TARVOLO_BUS"));
    return QStringLiteral("%1, CAN%2")
        .arg(bus.isEmpty() ? QStringLiteral("socketcan:can0") : bus)
        .arg(link_state.can_channel);
}

// "181, 201, 701 … (+5)": the identifiers of a replay, at most 24 named.
QString identifier_list(const std::vector<TraceFrame>& frames) {
    // The set both removes duplicate identifiers and sorts them ascending, so the lowest keys are
    // the ones named.
    std::set<uint32_t> keys;
    for (const TraceFrame& f : frames) keys.insert(TraceModel::id_key(f));
    QStringList names;
    for (uint32_t key : keys) {
        // With 30 distinct keys, 24 are named and the list ends with "… (+6)".
        if (names.size() == 24) {
            names << QStringLiteral("… (+%1)").arg(keys.size() - 24);
            break;
        }
        // Bit 31 of the key is treated as the extended flag. Extended identifiers print as 8
        // upper-case hex digits and standard ones as 3, both taken from the low 29 bits; for
        // example, 0x181 gives "181".
        const bool extended = key & 0x80000000u;
        names << QStringLiteral("%1")
                     .arg(key & 0x1FFFFFFFu, extended ? 8 : 3, 16, QChar('0'))
                     .toUpper();
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

TraceWindow::TraceWindow(QWidget* parent)
    : QMainWindow(parent),
      model_(new TraceModel(this)),
      id_stats_(new IdStatsModel(*model_, this)),
      replay_(new TraceReplay(this)) {
    setWindowTitle(tr("总线跟踪"));
    // The error texts are read once here, and the model keeps the returned function for decoding.
    model_->set_error_text(load_error_texts());
    build_widgets();
    resize(1100, 640);

    // The drain timer runs only while recording, being started and stopped by set_recording,
    // whereas the status refresh runs for the whole life of the window.
    drain_timer_.setInterval(kDrainIntervalMs);
    connect(&drain_timer_, &QTimer::timeout, this, &TraceWindow::drain);
    refresh_timer_.setInterval(kRefreshIntervalMs);
    connect(&refresh_timer_, &QTimer::timeout, this, &TraceWindow::refresh_status);
    refresh_timer_.start();
    // Each keystroke restarts this 250 ms single-shot timer, so the filter is applied once typing
    // pauses rather than on every key.
    filter_delay_.setSingleShot(true);
    filter_delay_.setInterval(250);
    connect(&filter_delay_, &QTimer::timeout, this, &TraceWindow::apply_filter);

    // Each replayed frame is converted and sent alone on the device and channel that link_state
    // holds at send time. The result is true only when Transmit reports one frame sent; any other
    // count makes TraceReplay end the session as refused.
    replay_->set_sender([](const TraceFrame& f) {
        VciCanFrame v = to_transmit(f);
        return Transmit(link_state.device_type, link_state.device_index, link_state.can_channel, &v,
                        1) == 1;
    });
    connect(replay_, &TraceReplay::finished, this, &TraceWindow::on_replay_finished);

    // The poll runs only while a background load is in progress; load_in_background starts it and
    // hide_load_progress stops it.
    load_poll_.setInterval(kLoadPollMs);
    connect(&load_poll_, &QTimer::timeout, this, &TraceWindow::show_load_progress);
}

TraceWindow::~TraceWindow() {
    // Setting cancel before the join lets the worker stop at its next piece instead of finishing
    // the whole file first.
    if (loading_) loading_->cancel = true;
    join_loader();
}

void TraceWindow::build_widgets() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* controls = new QHBoxLayout;
    record_button_ = button("record_button", QStringLiteral("记录\nRecord"), central);
    record_button_->setCheckable(true);
    pause_button_ = button("pause_button", QStringLiteral("暂停\nPause"), central);
    pause_button_->setCheckable(true);
    auto* clear_button = button("clear_button", QStringLiteral("清空\nClear"), central);
    auto_scroll_ = new QCheckBox(QStringLiteral("自动滚动\nAuto-scroll"), central);
    auto_scroll_->setObjectName("auto_scroll");
    auto_scroll_->setChecked(true);
    auto* absolute_time = new QCheckBox(QStringLiteral("绝对时间\nAbsolute time"), central);
    absolute_time->setObjectName("absolute_time");
    per_id_ = new QCheckBox(QStringLiteral("按帧ID\nPer ID"), central);
    per_id_->setObjectName("per_id");
    auto* save_button = button("save_button", QStringLiteral("保存\nSave"), central);
    load_button_ = button("load_button", QStringLiteral("载入\nLoad"), central);
    replay_button_ = button("replay_button", QStringLiteral("回放\nReplay"), central);
    stop_button_ = button("stop_button", QStringLiteral("停止回放\nStop replay"), central);
    stop_button_->setEnabled(false);
    step_button_ = button("step_button", QStringLiteral("单步\nStep"), central);
    // The list type is spelt out because it mixes buttons and check boxes; the second row below
    // holds only buttons, so its type is deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{record_button_, pause_button_, clear_button,
                                                      auto_scroll_, absolute_time, per_id_})
        controls->addWidget(w);
    controls->addStretch();
    for (QWidget* w : {save_button, load_button_, replay_button_, step_button_, stop_button_})
        controls->addWidget(w);
    layout->addLayout(controls);

    // What a replay sends and how: by default only the frames this program
    // sent, every shown identifier, at the log's pace, once.
    auto* replay_row = new QHBoxLayout;
    replay_row->addWidget(new QLabel(QStringLiteral("回放 Replay:"), central));
    replay_received_ =
        new QCheckBox(QStringLiteral("也发送接收的帧/also received frames"), central);
    replay_received_->setObjectName("replay_received");
    replay_row->addWidget(replay_received_);
    replay_row->addWidget(new QLabel(QStringLiteral("帧ID/IDs (ID:MASK):"), central));
    replay_ids_ = new QLineEdit(central);
    replay_ids_->setObjectName("replay_ids");
    replay_ids_->setPlaceholderText(QStringLiteral("全部/all"));
    replay_row->addWidget(replay_ids_, 1);
    replay_row->addWidget(new QLabel(QStringLiteral("速度/Speed:"), central));
    replay_speed_ = new QComboBox(central);
    replay_speed_->setObjectName("replay_speed");
    // Each item stores its factor as user data, which the set_speed calls read back; index 2 is
    // 1.0×, the log's own pace.
    for (double speed : {0.1, 0.5, 1.0, 2.0, 10.0})
        replay_speed_->addItem(QStringLiteral("%1×").arg(speed), speed);
    replay_speed_->setCurrentIndex(2);
    replay_row->addWidget(replay_speed_);
    replay_loop_ = new QCheckBox(QStringLiteral("循环/Loop"), central);
    replay_loop_->setObjectName("replay_loop");
    replay_row->addWidget(replay_loop_);
    layout->addLayout(replay_row);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("过滤 Filter (ID:MASK, !ID:MASK):"), central));
    filter_edit_ = new QLineEdit(central);
    filter_edit_->setObjectName("filter_edit");
    filter_edit_->setPlaceholderText(QStringLiteral("580:780 !700:780"));
    filters->addWidget(filter_edit_, 2);
    filters->addWidget(new QLabel(QStringLiteral("搜索 Search:"), central));
    search_edit_ = new QLineEdit(central);
    search_edit_->setObjectName("search_edit");
    search_edit_->setPlaceholderText(QStringLiteral("SDO, 6064, heartbeat …"));
    filters->addWidget(search_edit_, 2);
    layout->addLayout(filters);

    views_ = new QStackedWidget(central);
    frame_table_ = new QTableView(views_);
    frame_table_->setObjectName("frame_table");
    frame_table_->setModel(model_);
    auto* delegate = new TraceDelegate(*model_, frame_table_);
    frame_table_->setItemDelegate(delegate);
    connect(model_, &QAbstractItemModel::modelReset, delegate, &TraceDelegate::forget);
    connect(model_, &QAbstractItemModel::dataChanged, delegate, &TraceDelegate::forget);
    id_table_ = new QTableView(views_);
    id_table_->setObjectName("id_table");
    id_table_->setModel(id_stats_);
    // Both views live in the stack, and the per-ID check box chooses which one is visible.
    for (QTableView* t : {frame_table_, id_table_}) {
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->setVisible(false);
        // Fixed row heights: the view never measures a million rows.
        t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        t->verticalHeader()->setDefaultSectionSize(22);
        t->horizontalHeader()->setStretchLastSection(true);
        views_->addWidget(t);
    }
    const int frame_widths[] = {150, 50, 80, 60, 200, 420};
    for (int c = 0; c < 6; ++c) frame_table_->setColumnWidth(c, frame_widths[c]);
    const int id_widths[] = {80, 90, 90, 200, 380, 60};
    for (int c = 0; c < 6; ++c) id_table_->setColumnWidth(c, id_widths[c]);
    layout->addWidget(views_, 1);
    setCentralWidget(central);

    status_ = new QLabel(this);
    status_->setObjectName("status_label");
    statusBar()->addWidget(status_, 1);
    // The table holds the newest million rows; these move it over older ones.
    earlier_button_ = button("earlier_button", QStringLiteral("◀ 更早/Earlier"), this);
    later_button_ = button("later_button", QStringLiteral("更晚/Later ▶"), this);
    for (QPushButton* b : {earlier_button_, later_button_}) {
        b->setEnabled(false);
        statusBar()->addPermanentWidget(b);
    }
    // A load that takes a while shows how far it is, and can be cancelled.
    load_progress_ = new QProgressBar(this);
    load_progress_->setObjectName("load_progress");
    // The range ends at LoadControl::kDone, so the loader's progress value is shown as it is.
    load_progress_->setRange(0, trace_load::LoadControl::kDone);
    load_progress_->setFormat(QStringLiteral("载入/Loading %p%"));
    load_progress_->setMaximumWidth(220);
    cancel_load_button_ = button("cancel_load_button", QStringLiteral("取消/Cancel"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{load_progress_, cancel_load_button_}) {
        w->setVisible(false);
        statusBar()->addPermanentWidget(w);
    }
    connect(cancel_load_button_, &QPushButton::clicked, this, &TraceWindow::cancel_load);
    connect(earlier_button_, &QPushButton::clicked, this, [this] { page(true); });
    connect(later_button_, &QPushButton::clicked, this, [this] { page(false); });

    connect(record_button_, &QPushButton::toggled, this, &TraceWindow::set_recording);
    // Pausing freezes the model. On release, the table jumps to the newest row if auto-scroll is
    // on.
    connect(pause_button_, &QPushButton::toggled, this, [this](bool on) {
        model_->set_frozen(on);
        if (!on && auto_scroll_->isChecked()) frame_table_->scrollToBottom();
    });
    // Clear also leaves offline mode and resets the per-ID statistics with an end time of 0.
    connect(clear_button, &QPushButton::clicked, this, [this] {
        model_->clear();
        show_offline(QString());
        id_stats_->refresh(0);
        refresh_status();
    });
    connect(absolute_time, &QCheckBox::toggled, model_, &TraceModel::set_absolute_time);
    connect(per_id_, &QCheckBox::toggled, this, [this](bool on) {
        views_->setCurrentWidget(on ? id_table_ : frame_table_);
        refresh_status();
    });
    // Edits only restart the delay timer, whereas Return applies the filter at once.
    connect(filter_edit_, &QLineEdit::textChanged, &filter_delay_, qOverload<>(&QTimer::start));
    connect(search_edit_, &QLineEdit::textChanged, &filter_delay_, qOverload<>(&QTimer::start));
    connect(filter_edit_, &QLineEdit::returnPressed, this, &TraceWindow::apply_filter);
    connect(search_edit_, &QLineEdit::returnPressed, this, &TraceWindow::apply_filter);
    connect(save_button, &QPushButton::clicked, this, &TraceWindow::on_save);
    connect(load_button_, &QPushButton::clicked, this, &TraceWindow::on_load);
    connect(replay_button_, &QPushButton::clicked, this, &TraceWindow::on_replay);
    // Stop goes straight to the replay; the buttons and status then update through the finished
    // signal that ending a session emits.
    connect(stop_button_, &QPushButton::clicked, replay_, &TraceReplay::stop);
    connect(step_button_, &QPushButton::clicked, this, &TraceWindow::on_step);
    // A speed change reaches a running replay at once, and begin_replay_session sets the speed
    // again before each new session.
    connect(replay_speed_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { replay_->set_speed(replay_speed_->currentData().toDouble()); });
    connect(replay_loop_, &QCheckBox::toggled, replay_, &TraceReplay::set_loop);
}

void TraceWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Recording starts with the first opening and then runs until switched off.
    if (!shown_once_) {
        shown_once_ = true;
        // setChecked emits toggled, which calls set_recording(true).
        record_button_->setChecked(true);
    }
}

void TraceWindow::set_recording(bool on) {
    // When called directly, as show_loaded does, syncing the button re-enters this method through
    // toggled, and the nested call does the work. The listener_.active() checks then make this
    // outer call do nothing.
    if (record_button_->isChecked() != on) record_button_->setChecked(on);
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    if (on && !listener_.active()) {
        show_offline(QString());
        // The listener sees every frame. keep only copies each one into arrived_, and the drain
        // timer moves the batch into the model.
        listener_ = ScopedListener::everything([this](const ReceivedFrame& f) { keep(f); });
        // The dispatcher's lost count is cumulative, so only its increase since this start is
        // counted.
        lost_at_start_ = dispatcher.lost();
        drain_timer_.start();
    } else if (!on && listener_.active()) {
        // drain returns early once the listener is inactive, so it must run before reset to keep
        // the frames already buffered.
        drain();
        dropped_ += dispatcher.lost() - lost_at_start_;
        listener_.reset();
        drain_timer_.stop();
    }
}

void TraceWindow::keep(const ReceivedFrame& f) {
    // Frames wait here only until the next drain (at most a few exchanges long).
    if (arrived_.size() >= kMaxArrived) {
        ++dropped_;
        return;
    }
    arrived_.push_back(to_trace_frame(f));
}

void TraceWindow::drain() {
    if (!listener_.active()) return;
    FrameDispatcher::instance().pump_idle();
    if (arrived_.empty()) return;
    // Following needs four things: auto-scroll on, no pause, the frame view shown, and the table
    // already at its newest rows. Otherwise the row at the top is held in place.
    const bool follow = auto_scroll_->isChecked() && !model_->frozen() && !per_id_->isChecked() &&
                        model_->at_newest();
    // Not following: the row read at the top stays there while old rows go.
    const int top = follow ? -1 : frame_table_->rowAt(0);
    // The sequence number is kept rather than the row, since the append may discard old frames and
    // shift every row index.
    const uint64_t top_seq = top >= 0 ? model_->seq_at_row(top) : 0;
    model_->append(arrived_.data(), arrived_.size());
    arrived_.clear();
    if (follow)
        frame_table_->scrollToBottom();
    else if (top >= 0)
        keep_at_top(top_seq);
}

void TraceWindow::keep_at_top(uint64_t seq) {
    // A negative row means seq has left the table, and then the view is left as it is; scrolling
    // happens only when another row is at the top.
    const int row = model_->row_of_seq(seq);
    if (row >= 0 && frame_table_->rowAt(0) != row)
        frame_table_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtTop);
}

// Moves the table's window by half its size; the rows read before stay in view.
void TraceWindow::page(bool earlier) {
    const int top = frame_table_->rowAt(0);
    const uint64_t top_seq = top >= 0 ? model_->seq_at_row(top) : 0;
    // The step is half of view_rows. Going earlier clamps at 0: with first 300000 and a step of
    // 500000, the table moves to 0. The later position is not clamped here.
    const size_t step = model_->view_rows() / 2;
    const size_t first = model_->view_first();
    model_->show_rows_from(earlier ? (first > step ? first - step : 0) : first + step);
    if (top >= 0) keep_at_top(top_seq);
    // Reaching the newest rows again resumes following when auto-scroll is on.
    if (!earlier && model_->at_newest() && auto_scroll_->isChecked())
        frame_table_->scrollToBottom();
    refresh_status();
}

void TraceWindow::apply_filter() {
    // Stopping the delay means a Return press and a pending timeout do not apply the same text
    // twice.
    filter_delay_.stop();
    trace_filter::Filter filter;
    std::string error;
    // On a parse error the field turns red with the message as tooltip, and the filter already in
    // force stays unchanged.
    if (!trace_filter::parse(filter_edit_->text().toStdString(), filter, error)) {
        filter_edit_->setStyleSheet(QStringLiteral("background: #ffd0d0"));
        filter_edit_->setToolTip(QString::fromStdString(error));
        return;
    }
    filter_edit_->setStyleSheet(QString());
    filter_edit_->setToolTip(QString());
    model_->set_filter(filter, search_edit_->text());
    if (auto_scroll_->isChecked()) frame_table_->scrollToBottom();
    refresh_status();
}

void TraceWindow::refresh_status() {
    const bool live = listener_.active();
    // Live, statistics and bus load end at the present time; offline they end at the newest
    // frame's time stamp.
    const uint64_t end_us = live ? TraceNowUs() : model_->newest_time_us();
    if (per_id_->isChecked()) id_stats_->refresh(end_us);
    // dropped_ accumulates frames refused by keep plus the dispatcher losses of earlier
    // recordings, and the current recording's losses are added on top.
    const uint64_t lost =
        dropped_ + (live ? FrameDispatcher::instance().lost() - lost_at_start_ : 0);
    // The bus load is the live bus's: a file's time stamps are not now.
    const QString load =
        live ? QString::number(model_->bus_load(end_us) * 100, 'f', 1) : QStringLiteral("–");
    QString text;
    if (!offline_file_.isEmpty()) text = QStringLiteral("离线/Offline: %1   ").arg(offline_file_);
    text += QStringLiteral(
                "帧/Frames %1   显示/Shown %2   丢失/Dropped %3   "
                "总线负载/Bus load %4 % (1000 kbit/s)")
                .arg(model_->store().size())
                .arg(model_->shown().size())
                .arg(lost)
                .arg(load);
    if (not_loaded_)
        text += QStringLiteral("   文件最早的 %1 帧未载入/oldest %1 of the file not loaded")
                    .arg(not_loaded_);
    if (model_->store().discarded())
        text += QStringLiteral("   最早的 %1 帧已移出/oldest %1 discarded")
                    .arg(model_->store().discarded());
    if (replay_->active())
        text += QStringLiteral("   回放/Replay %1/%2").arg(replay_->sent()).arg(replay_->total());
    const size_t first = model_->view_first();
    const size_t rows = size_t(model_->rowCount());
    // When the shown frames outnumber the table's rows, the 1-based range in the table is listed;
    // for example, first 0 with 1000000 rows gives "1–1000000".
    if (rows < model_->shown().size())
        text += QStringLiteral("   表中/In table %1–%2").arg(first + 1).arg(first + rows);
    status_->setText(text);
    // These buttons are enabled only where there is something to move to.
    earlier_button_->setEnabled(first > 0);
    later_button_->setEnabled(!model_->at_newest());
}

bool TraceWindow::save_to(const QString& path, bool csv, bool shown_only, QString* error) const {
    const TraceStore& store = model_->store();
    auto write_all = [&](QIODevice& file) {
        std::string text;
        // Text builds in a 4 MiB buffer that is written out each time it reaches that size, so
        // memory stays bounded for any trace length; write_one returns false only when such a
        // write fails.
        text.reserve(1 << 22);
        if (csv) text.append(trace_files::kCsvHeader).push_back('\n');
        auto write_one = [&](const TraceFrame& f) {
            if (csv) {
                // CSV lines carry the decoded meaning and node, whereas candump lines always name
                // the interface can0.
                const frame_meaning::Meaning m = model_->meaning(f);
                trace_files::append_csv_line(text, f, m.text, m.node);
            } else {
                trace_files::append_candump_line(text, f, "can0");
            }
            return text.size() < (1u << 22) || write_chunk(file, text);
        };
        bool ok = true;
        // Shown-only follows the model's filtered sequence numbers; otherwise every stored frame
        // is written from first_seq to end_seq.
        if (shown_only) {
            for (uint64_t seq : model_->shown())
                if (!(ok = write_one(store.at(seq)))) break;
        } else {
            for (uint64_t seq = store.first_seq(); seq < store.end_seq() && ok; ++seq)
                ok = write_one(store.at(seq));
        }
        // The remainder is written last, and a failure earlier skips it.
        return ok && write_chunk(file, text);
    };
    QString why;
    if (save_file_with(path, write_all, why)) return true;
    if (error) *error = why;
    return false;
}

// Reads the whole file on the calling thread, unlike load_in_background.
bool TraceWindow::load_from(const QString& path, QString* error) {
    trace_load::LoadedTrace loaded =
        trace_load::read_trace_file(path, model_->store().max_frames());
    if (!loaded.frames) {
        if (error) *error = loaded.error;
        return false;
    }
    show_loaded(path, loaded);
    return true;
}

// The whole file read: it replaces the trace, and live recording stops.
void TraceWindow::show_loaded(const QString& path, trace_load::LoadedTrace& loaded) {
    const TraceStore& frames = *loaded.frames;
    // Recording stops first so that no live frame is mixed into the file's frames.
    set_recording(false);
    model_->clear();
    // Frames reach the model in batches of 4096 from a stack buffer, and the shorter last batch is
    // flushed at the final frame; for example, 10000 frames go in as 4096, 4096 and 1808.
    TraceFrame batch[4096];
    size_t n = 0;
    for (uint64_t seq = frames.first_seq(); seq < frames.end_seq(); ++seq) {
        batch[n++] = frames.at(seq);
        if (n == 4096 || seq + 1 == frames.end_seq()) {
            model_->append(batch, n, TraceModel::Source::File);
            n = 0;
        }
    }
    // not_loaded_ is set before show_offline, which keeps it because the file name is not empty.
    not_loaded_ = frames.discarded();
    // The loaded store is freed here, since its frames now live in the model.
    loaded.frames.reset();
    show_offline(QFileInfo(path).fileName());
    if (auto_scroll_->isChecked()) frame_table_->scrollToBottom();
    refresh_status();
}

void TraceWindow::load_in_background(const QString& path) {
    // Only one load runs at a time, and a request made while loading is ignored.
    if (loading_) return;
    join_loader();  // one that was cancelled
    loading_ = std::make_shared<trace_load::LoadControl>();
    load_button_->setEnabled(false);
    load_clock_.start();
    load_poll_.start();
    // The thread holds its own reference to the control, so cancel_load can reset loading_ while
    // the thread still reads cancel and writes progress.
    const std::shared_ptr<trace_load::LoadControl> control = loading_;
    const size_t max_frames = model_->store().max_frames();
    loader_ = std::thread([this, control, path, max_frames] {
        auto loaded = std::make_shared<trace_load::LoadedTrace>(
            trace_load::read_trace_file(path, max_frames, control.get()));
        // The result returns to the GUI thread by a queued call, and the window's state is only
        // touched there.
        QMetaObject::invokeMethod(
            this, [this, control, path, loaded] { end_background_load(control, path, loaded); },
            Qt::QueuedConnection);
    });
}

void TraceWindow::end_background_load(const std::shared_ptr<trace_load::LoadControl>& control,
                                      const QString& path,
                                      const std::shared_ptr<trace_load::LoadedTrace>& loaded) {
    // Cancel has ended this load already; a later load has a control of its own.
    if (control->cancel || control != loading_) return;
    loading_.reset();
    // The joined thread is the one that posted this call and has nothing left to do after posting.
    join_loader();
    hide_load_progress();
    if (loaded->frames)
        show_loaded(path, *loaded);
    else
        dialogs::critical(this,
                          QStringLiteral("载入失败/Load failed:\n%1\n%2").arg(path, loaded->error));
}

void TraceWindow::cancel_load() {
    if (!loading_) return;
    loading_->cancel = true;  // the thread stops at its next piece; its result is dropped
    loading_.reset();
    hide_load_progress();
}

// Polled while a load runs: a short load never shows the bar.
void TraceWindow::show_load_progress() {
    // The bar appears only once kLoadProgressAfterMs have passed, and from then on it follows
    // loading_->progress at each poll.
    if (!loading_ || load_clock_.elapsed() < kLoadProgressAfterMs) return;
    load_progress_->setValue(loading_->progress);
    load_progress_->setVisible(true);
    cancel_load_button_->setVisible(true);
}

void TraceWindow::hide_load_progress() {
    load_poll_.stop();
    load_progress_->setVisible(false);
    cancel_load_button_->setVisible(false);
    // This also re-enables Load, which load_in_background disabled.
    load_button_->setEnabled(true);
}

// The title and status name the file shown; empty: the trace shows the bus.
void TraceWindow::show_offline(const QString& file_name) {
    offline_file_ = file_name;
    // The not-loaded count only describes a file, so returning to the bus view clears it.
    if (file_name.isEmpty()) not_loaded_ = 0;
    setWindowTitle(file_name.isEmpty()
                       ? tr("总线跟踪")
                       : tr("总线跟踪") + QStringLiteral(" — %1 (离线/offline)").arg(file_name));
    refresh_status();
}

void TraceWindow::on_save() {
    dialogs::SaveFileRequest request;
    request.parent = this;
    request.caption = QStringLiteral("保存跟踪/Save trace");
    request.start_path = QStringLiteral("./Tarvolo_trace.log");
    request.filters = QStringList{kCandumpAll, kCandumpShown, kCsvAll, kCsvShown}.join(";;");
    request.selected_filter = kCandumpAll;
    QString chosen;
    const QString path = dialogs::save_file_name(request, &chosen);
    if (path.isEmpty()) return;
    // When the dialog reports no filter, the extension decides: a .csv path saves as CSV, and
    // anything else as candump.
    const bool csv = chosen == kCsvAll || chosen == kCsvShown ||
                     (chosen.isEmpty() && path.endsWith(".csv", Qt::CaseInsensitive));
    const bool shown_only = chosen == kCandumpShown || chosen == kCsvShown;
    QString error;
    if (!save_to(path, csv, shown_only, &error))
        dialogs::critical(this, QStringLiteral("保存失败/Save failed:\n%1\n%2").arg(path, error));
}

void TraceWindow::on_load() {
    dialogs::SaveFileRequest request;
    request.parent = this;
    request.caption = QStringLiteral("载入跟踪/Load trace");
    request.start_path = QStringLiteral(".");
    request.filters =
        QStringLiteral("candump 日志/log (*.log);;CSV (*.csv);;所有文件/all files (*)");
    const QString path = dialogs::open_file_name(request);
    if (!path.isEmpty()) load_in_background(path);
}

// Asks before anything goes on the bus: how many frames, which identifiers,
// which bus. Only the shown frames the replay choice lets through are sent.
bool TraceWindow::begin_replay_session() {
    // Nothing is collected or asked unless link_state reports the adapter open.
    if (link_state.device_open != 1) {
        dialogs::warning(this,
                         QStringLiteral("CAN设备未打开，无法回放\nThe CAN adapter is not open"));
        return false;
    }
    TraceReplay::Choice choice;
    choice.received = replay_received_->isChecked();
    std::string filter_error;
    // An ID field that does not parse stops here, before any frame is collected.
    if (!trace_filter::parse(replay_ids_->text().toStdString(), choice.ids, filter_error)) {
        dialogs::warning(this, QStringLiteral("回放帧ID无效/Replay IDs not valid:\n%1")
                                   .arg(QString::fromStdString(filter_error)));
        return false;
    }
    std::vector<TraceFrame> frames;
    // Frames are copied in shown order, so a replay follows the current filter and search.
    // TraceReplay::chosen keeps transmitted frames, plus received ones only when asked, and only
    // those whose identifiers pass the ID field.
    for (uint64_t seq : model_->shown()) {
        const TraceFrame& f = model_->store().at(seq);
        if (TraceReplay::chosen(f, choice)) frames.push_back(f);
    }
    if (frames.empty()) {
        // When received frames were left out, the message points to the option that includes them.
        dialogs::information(
            this,
            choice.received
                ? QStringLiteral("没有可回放的帧\nNo frames to replay")
                : QStringLiteral("没有本程序发送的帧可回放（接收的帧需勾选“也发送接收的帧”）\n"
                                 "No frames sent by this program to replay (received "
                                 "frames only with \"also received frames\")"));
        return false;
    }
    dialogs::MessageRequest ask;
    ask.parent = this;
    ask.icon = QMessageBox::Question;
    ask.title = QStringLiteral("回放/Replay");
    ask.text = QStringLiteral("把 %1 帧发送到总线 %2？\nSend %1 frames onto the bus %2?")
                   .arg(frames.size())
                   .arg(bus_name());
    ask.informative_text =
        QStringLiteral("帧ID/Identifiers: %1\n%2\n速度/Speed %3%4")
            .arg(identifier_list(frames),
                 choice.received ? QStringLiteral("含接收的帧/received frames included")
                                 : QStringLiteral("仅本程序发送的帧/only frames this program sent"),
                 replay_speed_->currentText(),
                 replay_loop_->isChecked() ? QStringLiteral(", 循环/loop") : QString());
    ask.buttons = QMessageBox::Yes | QMessageBox::No;
    // No is the default button, so Enter alone never starts sending.
    ask.default_button = QMessageBox::No;
    if (dialogs::message(ask) != QMessageBox::Yes) return false;
    // Speed and loop are set before load, which only ends any previous session and computes the
    // schedule without sending.
    replay_->set_speed(replay_speed_->currentData().toDouble());
    replay_->set_loop(replay_loop_->isChecked());
    replay_->load(std::move(frames));
    return true;
}

void TraceWindow::on_replay() {
    // A paused session, such as one after step, resumes where it stopped, and a new session is
    // built only when none is loaded.
    if (replay_->running()) return;
    if (!replay_->active() && !begin_replay_session()) return;
    replay_->resume();
    update_replay_buttons();
}

void TraceWindow::on_step() {
    // Step pauses a running replay and sends one frame; with no session loaded, it first asks
    // exactly as a replay would.
    if (!replay_->active() && !begin_replay_session()) return;
    replay_->step();
    update_replay_buttons();
    // finished is emitted only when the session ends, so an ordinary step refreshes the status
    // here.
    refresh_status();
}

void TraceWindow::update_replay_buttons() {
    // Replay is disabled only while running, and Stop is enabled while a session is loaded,
    // whether running or paused.
    replay_button_->setEnabled(!replay_->running());
    stop_button_->setEnabled(replay_->active());
}

void TraceWindow::on_replay_finished(size_t sent, bool refused) {
    update_replay_buttons();
    refresh_status();
    // sent counts the frames accepted, so the refused frame is number sent + 1; for example, a
    // refusal after 41 sent reports frame 42.
    if (refused)
        dialogs::warning(this, QStringLiteral("回放中断：适配器拒绝发送第 %1 帧\n"
                                              "Replay stopped: the adapter refused frame %1")
                                   .arg(sent + 1));
}

namespace {
TraceWindow* the_trace_window = nullptr;
}

TraceWindow* trace_window() {
    if (!the_trace_window) {
        // The window is created with no parent and deleted by destroy_trace_window; the
        // emergency-stop key is installed once, at creation.
        the_trace_window = new TraceWindow;
        emergency_stop::install_key(the_trace_window);
    }
    return the_trace_window;
}

TraceWindow* existing_trace_window() {
    // Returns null when the window was never created or has been destroyed, and never creates one.
    return the_trace_window;
}

void destroy_trace_window() {
    // Deleting a null pointer does nothing, and resetting the pointer lets trace_window create a
    // fresh window later.
    delete the_trace_window;
    the_trace_window = nullptr;
}

void show_trace_window() {
    // Opened by a key or button of the window the user works in.
    show_beside(trace_window(), QApplication::activeWindow(), QStringLiteral("trace"));
}
