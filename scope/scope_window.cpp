#include "scope/scope_window.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "scope/decimate.h"
#include "shell/dialogs.h"

namespace scope {

namespace {

constexpr int kRedrawMs = 50;         // 20 frames per second
constexpr double kInitialSpanS = 30;  // the running view shows the last 30 s
constexpr double kStepWindowS = 60;   // a step is analysed for at most a minute
constexpr int kClickSlackPx = 4;      // a press and release this close is a click
constexpr int kRecordFlushBytes = 64 * 1024;
// Recorded rows reach the disk at least this often, so a program that dies
// loses at most the last second of a recording.
constexpr double kRecordFlushS = 1.0;

struct ChannelLook {
    const char* label;  // Chinese, a line break, English
    const char* name;   // in the readout
    QColor colour;
};
const std::array<ChannelLook, kChannelCount> kLooks{{
    {"位置\nPosition", "位置 Position", QColor(31, 119, 180)},
    {"速度\nSpeed", "速度 Speed", QColor(44, 160, 44)},
    {"电流\nCurrent", "电流 Current", QColor(214, 39, 40)},
    {"目标\nTarget", "目标 Target", QColor(90, 90, 90)},
}};

// The value of a series at `t`: the last sample at or before it.
std::optional<double> value_at(const SampleSeries& s, double t) {
    size_t i = s.first_at_or_after(t);
    if (i < s.size() && s.time(i) == t) return s.value(i);
    if (i == 0) return std::nullopt;
    return s.value(i - 1);
}

QString format_value(double v) {
    return std::abs(v - std::round(v)) < 1e-9
               ? QString::number(static_cast<long long>(std::round(v)))
               : QString::number(v, 'f', 2);
}

}  // namespace

ScopeWindow::ScopeWindow(ScopeHooks hooks, QWidget* parent)
    : QMainWindow(parent), hooks_(std::move(hooks)) {
    setWindowTitle(QStringLiteral("曲线 Scope"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    clock_.start();
    build_ui();
    for (QAbstractButton* b : hooks_.move_buttons)
        connect(b, &QAbstractButton::pressed, this, [this, b] { on_button_pressed(b); });
    redraw_timer_ = new QTimer(this);
    redraw_timer_->setInterval(kRedrawMs);
    connect(redraw_timer_, &QTimer::timeout, this, &ScopeWindow::redraw);
    redraw_timer_->start();
    fast_timer_ = new QTimer(this);
    fast_timer_->setTimerType(Qt::PreciseTimer);
    connect(fast_timer_, &QTimer::timeout, this, &ScopeWindow::fast_tick);
    sync_timer_ = new QTimer(this);
    sync_timer_->setTimerType(Qt::PreciseTimer);
    sync_timer_->setInterval(1);
    connect(sync_timer_, &QTimer::timeout, this, &ScopeWindow::send_due_syncs);
    resize(1100, 640);
}

ScopeWindow::~ScopeWindow() {
    stop_recording();
}

// ---- layout ----------------------------------------------------------------

void ScopeWindow::build_ui() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    auto* controls = new QHBoxLayout;
    for (int c = 0; c < kChannelCount; ++c) {
        auto* box = new QCheckBox(QString::fromUtf8(kLooks[c].label), central);
        box->setObjectName(QStringLiteral("scope_channel_%1").arg(c));
        box->setChecked(true);
        box->setStyleSheet(QStringLiteral("color:%1").arg(kLooks[c].colour.name()));
        connect(box, &QCheckBox::toggled, this, [this, c](bool on) {
            graphs_[c]->setVisible(on);
            update_reachable_rate();
            dirty_ = true;
        });
        channel_boxes_[c] = box;
        controls->addWidget(box);
    }
    controls->addStretch();
    run_button_ = new QPushButton(QStringLiteral("暂停\nPause"), central);
    connect(run_button_, &QPushButton::clicked, this, [this] { set_running(!running_); });
    autoscale_button_ = new QPushButton(QStringLiteral("自动缩放\nAutoscale"), central);
    autoscale_button_->setCheckable(true);
    autoscale_button_->setChecked(true);
    connect(autoscale_button_, &QPushButton::toggled, this, [this](bool on) {
        if (on) autoscale();
    });
    auto* clear_button = new QPushButton(QStringLiteral("清除\nClear"), central);
    connect(clear_button, &QPushButton::clicked, this, &ScopeWindow::clear);
    auto* csv_button = new QPushButton(QStringLiteral("导出CSV\nExport CSV"), central);
    connect(csv_button, &QPushButton::clicked, this, &ScopeWindow::on_export_csv);
    auto* png_button = new QPushButton(QStringLiteral("导出图片\nSave PNG"), central);
    connect(png_button, &QPushButton::clicked, this, &ScopeWindow::on_export_png);
    record_button_ = new QPushButton(QStringLiteral("记录\nRecord"), central);
    record_button_->setCheckable(true);
    connect(record_button_, &QPushButton::toggled, this, &ScopeWindow::on_record_toggled);
    for (QPushButton* b :
         {run_button_, autoscale_button_, clear_button, csv_button, png_button, record_button_}) {
        b->setObjectName(QString());
        controls->addWidget(b);
    }
    run_button_->setObjectName(QStringLiteral("scope_run"));
    autoscale_button_->setObjectName(QStringLiteral("scope_autoscale"));
    clear_button->setObjectName(QStringLiteral("scope_clear"));
    csv_button->setObjectName(QStringLiteral("scope_export_csv"));
    png_button->setObjectName(QStringLiteral("scope_export_png"));
    record_button_->setObjectName(QStringLiteral("scope_record"));
    column->addLayout(controls);

    auto* sampling = new QHBoxLayout;
    fast_box_ = new QCheckBox(QStringLiteral("快速采样\nFast sampling"), central);
    fast_box_->setObjectName(QStringLiteral("scope_fast"));
    fast_box_->setEnabled(has_fast_source());
    connect(fast_box_, &QCheckBox::toggled, this, &ScopeWindow::set_fast_sampling);
    rate_box_ = new QSpinBox(central);
    rate_box_->setRange(1, 1000);
    rate_box_->setValue(50);
    rate_box_->setSuffix(QStringLiteral(" Hz"));
    rate_box_->setEnabled(static_cast<bool>(hooks_.fast_read));
    connect(rate_box_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        update_reachable_rate();
        if (fast_sampling_) fast_timer_->setInterval(static_cast<int>(1000.0 / rate_box_->value()));
    });
    rate_label_ = new QLabel(central);
    sampling->addWidget(fast_box_);
    sampling->addWidget(rate_box_);
    sampling->addWidget(rate_label_, 1);
    if (hooks_.send_sync) {
        sync_box_ = new QCheckBox(QStringLiteral("发送SYNC\nSend SYNC"), central);
        sync_box_->setObjectName(QStringLiteral("scope_send_sync"));
        sync_rate_box_ = new QSpinBox(central);
        sync_rate_box_->setRange(1, 1000);
        sync_rate_box_->setValue(1000);
        sync_rate_box_->setSuffix(QStringLiteral(" Hz"));
        connect(sync_box_, &QCheckBox::toggled, this,
                [this](bool on) { set_sync_running(on && fast_sampling_); });
        connect(sync_rate_box_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
            if (sync_timer_->isActive()) set_sync_running(true);  // count from the new rate
        });
        sampling->addWidget(sync_box_);
        sampling->addWidget(sync_rate_box_);
    }
    step_button_ = new QPushButton(QStringLiteral("阶跃响应\nStep response"), central);
    step_button_->setObjectName(QStringLiteral("scope_step"));
    step_button_->setCheckable(true);
    connect(step_button_, &QPushButton::toggled, this, &ScopeWindow::arm_step_response);
    band_box_ = new QDoubleSpinBox(central);
    band_box_->setRange(0.1, 20);
    band_box_->setValue(2);
    band_box_->setSuffix(QStringLiteral(" %"));
    band_box_->setToolTip(QStringLiteral("调节带 Settling band"));
    step_label_ = new QLabel(central);
    step_label_->setObjectName(QStringLiteral("scope_step_readout"));
    sampling->addWidget(step_button_);
    sampling->addWidget(band_box_);
    sampling->addWidget(step_label_, 1);
    column->addLayout(sampling);

    build_plot();
    column->addWidget(plot_, 1);
    cursor_label_ = new QLabel(
        QStringLiteral("左键单击: 光标1, 右键单击: 光标2; 拖动平移, 滚轮缩放\n"
                       "Left click: cursor 1, right click: cursor 2; drag to pan, wheel to zoom"),
        central);
    cursor_label_->setObjectName(QStringLiteral("scope_cursor_readout"));
    cursor_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(cursor_label_);
    setCentralWidget(central);
    update_reachable_rate();
}

void ScopeWindow::build_plot() {
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("scope_plot"));
    plot_->setNoAntialiasingOnDrag(true);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot_->xAxis->setLabel(QStringLiteral("时间 Time (s)"));
    plot_->yAxis->setLabel(QStringLiteral("位置 Position (cnt)"));
    plot_->yAxis2->setVisible(true);
    plot_->yAxis2->setLabel(QStringLiteral("速度 Speed (cnt/s)"));
    current_axis_ = plot_->axisRect()->addAxis(QCPAxis::atRight);
    current_axis_->setLabel(QStringLiteral("电流 Current (mA)"));
    for (QCPAxis* a : {plot_->yAxis, plot_->yAxis2, current_axis_}) a->setRange(-1, 1);
    plot_->yAxis->setLabelColor(kLooks[Position].colour);
    plot_->yAxis2->setLabelColor(kLooks[Speed].colour);
    current_axis_->setLabelColor(kLooks[Current].colour);
    for (int c = 0; c < kChannelCount; ++c) {
        graphs_[c] = plot_->addGraph(plot_->xAxis, axis_of(Channel(c)));
        QPen pen(kLooks[c].colour, c == Target ? 1.5 : 1.2);
        if (c == Target) pen.setStyle(Qt::DashLine);
        graphs_[c]->setPen(pen);
        graphs_[c]->setName(QString::fromUtf8(kLooks[c].name));
        graphs_[c]->setAdaptiveSampling(false);  // we reduce ourselves
    }
    // The legend in a row of its own under the plot, so that it hides no samples.
    plot_->legend->setVisible(true);
    plot_->axisRect()->insetLayout()->take(plot_->legend);
    plot_->axisRect()->insetLayout()->simplify();
    plot_->plotLayout()->addElement(1, 0, plot_->legend);
    plot_->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    plot_->legend->setBorderPen(Qt::NoPen);
    plot_->legend->setMargins(QMargins(0, 0, 0, 0));
    plot_->plotLayout()->setRowStretchFactor(1, 0.001);
    for (int i = 0; i < 2; ++i) {
        cursor_lines_[i] = new QCPItemStraightLine(plot_);
        cursor_lines_[i]->setPen(QPen(i == 0 ? QColor(255, 127, 14) : QColor(148, 103, 189), 1));
        cursor_lines_[i]->setVisible(false);
    }
    step_line_ = new QCPItemStraightLine(plot_);
    step_line_->setPen(QPen(Qt::black, 1, Qt::DotLine));
    step_line_->setVisible(false);
    plot_->xAxis->setRange(0, kInitialSpanS);
    plot_->installEventFilter(this);
    // Dragging or zooming the view by hand stops the running view from following.
    connect(plot_, &QCustomPlot::mouseWheel, this, [this] { set_running(false); });
}

QCPAxis* ScopeWindow::axis_of(Channel c) const {
    switch (c) {
        case Speed:
            return plot_->yAxis2;
        case Current:
            return current_axis_;
        case Target:
            return axis_of(target_ ? target_->measured : Position);
        case Position:
            break;
    }
    return plot_->yAxis;
}

// ---- samples ---------------------------------------------------------------

double ScopeWindow::now_s() const {
    if (test_clock_) return test_clock_() - clock_base_s_;
    return clock_.nsecsElapsed() / 1e9;
}

void ScopeWindow::add_poll_sample(double position, double speed, double current) {
    if (fast_sampling_) return;  // the fast mode is the source while it runs
    SampleRow row;
    // NaN: that read was not answered.
    if (!std::isnan(position)) row.set(Position, position);
    if (!std::isnan(speed)) row.set(Speed, speed);
    if (!std::isnan(current)) row.set(Current, current);
    add_row(row);
}

void ScopeWindow::add_row(SampleRow row) {
    row.time_s = now_s();
    add_row_at(row);
}

void ScopeWindow::add_row_at(SampleRow row) {
    if (target_) row.set(Target, target_->value);
    record_.append(row);
    if (recording()) {
        record_pending_ += (csv_row(row, ChannelSet{true, true, true, true}) + "\n").toUtf8();
        if (record_pending_.size() > kRecordFlushBytes ||
            row.time_s - record_written_s_ >= kRecordFlushS)
            write_pending_rows(row.time_s);
    }
    dirty_ = true;
}

void ScopeWindow::on_button_pressed(QAbstractButton* button) {
    if (!hooks_.target_of) return;
    std::optional<ButtonTarget> t = hooks_.target_of(button);
    if (t && t->relative) {
        const SampleSeries& s = record_.series(t->measured);
        t->value += s.empty() ? 0 : s.value(s.size() - 1);
        t->relative = false;
    }
    if (t) {
        const bool axis_changed = !target_ || target_->measured != t->measured;
        target_ = t;
        if (axis_changed) {
            graphs_[Target]->setValueAxis(axis_of(Target));
            // The legend says which channel the target belongs to.
            graphs_[Target]->setName(
                QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kLooks[Target].name),
                                              QString::fromUtf8(kLooks[t->measured].name)));
        }
    }
    if (step_armed_ && t) {
        step_command_s_ = now_s();
        step_target_ = t;
        step_armed_ = false;
        step_button_->setChecked(false);
        step_line_->point1->setCoords(*step_command_s_, 0);
        step_line_->point2->setCoords(*step_command_s_, 1);
        step_line_->setVisible(true);
        update_step_readout();
    }
    dirty_ = true;
}

// ---- fast sampling ---------------------------------------------------------

double ScopeWindow::reachable_rate_hz() const {
    int reads = 0;
    for (int c = Position; c <= Current; ++c) reads += channel_boxes_[c]->isChecked() ? 1 : 0;
    if (hooks_.fast_read_ms <= 0 || reads == 0) return 0;
    return 1000.0 / (hooks_.fast_read_ms * reads);
}

void ScopeWindow::update_reachable_rate() {
    if (hooks_.stream_read && !hooks_.fast_read) {
        QString text =
            QStringLiteral("快速采样: 总线上的TPDO\nFast sampling: the TPDOs on the bus");
        if (fast_sampling_) text += QStringLiteral(" · %1 /s").arg(measured_rate_hz_, 0, 'f', 0);
        rate_label_->setText(text);
        return;
    }
    if (!hooks_.fast_read) {
        rate_label_->setText(QStringLiteral(
            "此协议无快速采样 (每秒一次轮询)\nNo fast sampling here (poll once a second)"));
        return;
    }
    const double reachable = reachable_rate_hz();
    QString text =
        QStringLiteral("可达 ≤ %1 Hz (每次读取约 %2 ms)\nReachable ≤ %1 Hz (%2 ms per read)")
            .arg(reachable, 0, 'f', 0)
            .arg(hooks_.fast_read_ms, 0, 'f', 1);
    if (fast_sampling_ && measured_rate_hz_ > 0)
        text += QStringLiteral(" · 实际 %1 Hz actual").arg(measured_rate_hz_, 0, 'f', 1);
    rate_label_->setText(text);
}

void ScopeWindow::set_fast_sampling(bool on) {
    if (on == fast_sampling_ || (on && !has_fast_source())) {
        fast_box_->setChecked(fast_sampling_);
        return;
    }
    if (!hooks_.fast_read) {  // the stream
        if (on && !hooks_.stream_open(true)) {
            fast_box_->setChecked(false);
            rate_label_->setText(QStringLiteral(
                "无法读取总线 (跟踪读者已满)\nCannot read the bus (no trace reader free)"));
            return;
        }
        fast_sampling_ = on;
        fast_box_->setChecked(on);
        if (on) {
            stream_zero_s_ = hooks_.stream_clock_s() - now_s();
            fast_reads_ = 0;
            fast_rate_clock_.start();
            fast_timer_->start(10);
        } else {
            fast_timer_->stop();
            read_stream();
            hooks_.stream_open(false);
            measured_rate_hz_ = 0;
        }
        set_sync_running(on && sync_box_ && sync_box_->isChecked());
        update_reachable_rate();
        return;
    }
    fast_sampling_ = on;
    fast_box_->setChecked(on);
    if (on) {
        if (hooks_.pause_poll) hooks_.pause_poll(true);
        fast_timer_->setInterval(static_cast<int>(1000.0 / rate_box_->value()));
        fast_reads_ = 0;
        fast_rate_clock_.start();
        fast_timer_->start();
    } else {
        fast_timer_->stop();
        measured_rate_hz_ = 0;
        if (hooks_.pause_poll) hooks_.pause_poll(false);
    }
    update_reachable_rate();
}

// One fast reading. It runs as a timer slot in the GUI thread, so it never
// starts inside a button's exchange; a slow exchange only delays the next one.
void ScopeWindow::fast_tick() {
    if (!hooks_.fast_read) {
        read_stream();
        return;
    }
    ChannelSet wanted{};
    for (int c = Position; c <= Current; ++c) wanted[c] = channel_boxes_[c]->isChecked();
    SampleRow row;
    if (!hooks_.fast_read(wanted, row)) {
        set_fast_sampling(false);  // the window's poll checks the link again
        rate_label_->setText(
            QStringLiteral("驱动器无应答, 快速采样已停止\nNo reply: fast sampling stopped"));
        return;
    }
    add_row(row);
    ++fast_reads_;
    if (fast_rate_clock_.elapsed() >= 1000) {
        measured_rate_hz_ = fast_reads_ * 1000.0 / fast_rate_clock_.elapsed();
        fast_reads_ = 0;
        fast_rate_clock_.restart();
        update_reachable_rate();
    }
}

void ScopeWindow::read_stream() {
    std::vector<SampleRow> rows;
    hooks_.stream_read(rows);
    for (SampleRow& row : rows) {
        row.time_s -= stream_zero_s_;
        add_row_at(row);
    }
    fast_reads_ += static_cast<int>(rows.size());
    if (fast_rate_clock_.elapsed() >= 1000) {
        measured_rate_hz_ = fast_reads_ * 1000.0 / fast_rate_clock_.elapsed();
        fast_reads_ = 0;
        fast_rate_clock_.restart();
        update_reachable_rate();
    }
}

// SYNC at the chosen rate: each tick sends what is due since the start, so a
// late timer (a busy GUI thread) catches up instead of lowering the rate;
// at most 100 at once.
void ScopeWindow::set_sync_running(bool on) {
    sync_timer_->stop();
    if (!on || !hooks_.send_sync) return;
    sync_clock_.start();
    sync_due_base_ = 0;
    sync_timer_->start();
}

void ScopeWindow::send_due_syncs() {
    const long long due =
        static_cast<long long>(sync_clock_.nsecsElapsed() / 1e9 * sync_rate_box_->value()) + 1;
    sync_due_base_ = std::max(sync_due_base_, due - 100);
    for (; sync_due_base_ < due; ++sync_due_base_) {
        hooks_.send_sync();
        ++syncs_sent_;
    }
}

// ---- view ------------------------------------------------------------------

ChannelSet ScopeWindow::shown_channels() const {
    ChannelSet shown{};
    for (int c = 0; c < kChannelCount; ++c) shown[c] = channel_boxes_[c]->isChecked();
    return shown;
}

double ScopeWindow::view_start() const {
    return plot_->xAxis->range().lower;
}
double ScopeWindow::view_end() const {
    return plot_->xAxis->range().upper;
}
void ScopeWindow::set_view(double t0, double t1) {
    plot_->xAxis->setRange(t0, t1);
    dirty_ = true;
}

void ScopeWindow::set_running(bool running) {
    running_ = running;
    run_button_->setText(running ? QStringLiteral("暂停\nPause") : QStringLiteral("运行\nRun"));
    dirty_ = true;
}

// While paused, the whole record comes into view; then the value axes fit what is shown.
void ScopeWindow::autoscale() {
    if (!record_.empty() && !running_)
        set_view(record_.first_time(), std::max(record_.last_time(), record_.first_time() + 1e-3));
    autoscale_values();
    redraw();
}

void ScopeWindow::autoscale_values() {
    for (QCPAxis* axis : {plot_->yAxis, plot_->yAxis2, current_axis_}) {
        ValueRange range;
        for (int c = 0; c < kChannelCount; ++c) {
            if (!channel_boxes_[c]->isChecked() || axis_of(Channel(c)) != axis) continue;
            const ValueRange r = value_range(record_.series(Channel(c)), view_start(), view_end());
            if (!r.valid) continue;
            range.low = range.valid ? std::min(range.low, r.low) : r.low;
            range.high = range.valid ? std::max(range.high, r.high) : r.high;
            range.valid = true;
        }
        if (!range.valid) continue;
        const double margin = std::max((range.high - range.low) * 0.05, 1.0);
        axis->setRange(range.low - margin, range.high + margin);
    }
    dirty_ = true;
}

void ScopeWindow::redraw() {
    if (step_command_s_) update_step_readout();
    if (!dirty_ || !isVisible()) return;
    dirty_ = false;
    if (running_) {
        const double span = view_end() - view_start();
        const double end = std::max(record_.last_time(), span);
        plot_->xAxis->setRange(end - span, end);
    }
    const int columns = std::max(1, plot_->axisRect()->width());
    for (int c = 0; c < kChannelCount; ++c) {
        if (!channel_boxes_[c]->isChecked()) continue;
        const Points p =
            decimate_min_max(record_.series(Channel(c)), view_start(), view_end(), columns);
        graphs_[c]->setData(QVector<double>(p.times.begin(), p.times.end()),
                            QVector<double>(p.values.begin(), p.values.end()), true);
    }
    if (autoscale_button_->isChecked()) {
        autoscale_values();
        dirty_ = false;
    }
    update_cursor_lines();
    plot_->replot(QCustomPlot::rpQueuedRefresh);
}

void ScopeWindow::clear() {
    record_.clear();
    target_.reset();
    graphs_[Target]->setName(QString::fromUtf8(kLooks[Target].name));
    step_command_s_.reset();
    step_ = StepResponse();
    step_line_->setVisible(false);
    step_label_->clear();
    cursors_ = {};
    clock_.restart();
    if (test_clock_) clock_base_s_ = test_clock_();
    plot_->xAxis->setRange(0, view_end() - view_start());
    for (QCPGraph* g : graphs_) g->data()->clear();
    dirty_ = true;
    redraw();
}

// ---- cursors ---------------------------------------------------------------

void ScopeWindow::set_cursor(int which, double time_s) {
    cursors_[which] = time_s;
    update_cursor_lines();
    cursor_label_->setText(cursor_readout());
    plot_->replot(QCustomPlot::rpQueuedRefresh);
}

void ScopeWindow::update_cursor_lines() {
    for (int i = 0; i < 2; ++i) {
        cursor_lines_[i]->setVisible(cursors_[i].has_value());
        if (!cursors_[i]) continue;
        cursor_lines_[i]->point1->setCoords(*cursors_[i], 0);
        cursor_lines_[i]->point2->setCoords(*cursors_[i], 1);
    }
}

QString ScopeWindow::cursor_readout() const {
    QStringList parts;
    for (int i = 0; i < 2; ++i)
        if (cursors_[i])
            parts
                << QStringLiteral("光标%1 Cursor %1: %2 s").arg(i + 1).arg(*cursors_[i], 0, 'f', 3);
    if (cursors_[0] && cursors_[1])
        parts << QStringLiteral("Δt %1 ms").arg((*cursors_[1] - *cursors_[0]) * 1000, 0, 'f', 1);
    QStringList values;
    for (int c = 0; c < kChannelCount; ++c) {
        if (!channel_boxes_[c]->isChecked()) continue;
        const SampleSeries& s = record_.series(Channel(c));
        std::array<std::optional<double>, 2> v;
        for (int i = 0; i < 2; ++i)
            if (cursors_[i]) v[i] = value_at(s, *cursors_[i]);
        if (!v[0] && !v[1]) continue;
        QString text = QString::fromUtf8(kLooks[c].name) + ": ";
        text += v[0] ? format_value(*v[0]) : QStringLiteral("–");
        if (cursors_[1]) text += " → " + (v[1] ? format_value(*v[1]) : QStringLiteral("–"));
        if (v[0] && v[1]) text += QStringLiteral(" (Δ %1)").arg(format_value(*v[1] - *v[0]));
        values << text;
    }
    return parts.join(QStringLiteral("   ")) + "\n" + values.join(QStringLiteral("   "));
}

bool ScopeWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot_) {
        if (event->type() == QEvent::MouseButtonPress) {
            press_pos_ = static_cast<QMouseEvent*>(event)->pos();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            if ((e->pos() - press_pos_).manhattanLength() <= kClickSlackPx) {
                const double t = plot_->xAxis->pixelToCoord(e->pos().x());
                if (e->button() == Qt::LeftButton) set_cursor(0, t);
                if (e->button() == Qt::RightButton) set_cursor(1, t);
            } else if (e->button() == Qt::LeftButton) {
                set_running(false);  // the view was dragged by hand
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- step response ---------------------------------------------------------

void ScopeWindow::arm_step_response(bool armed) {
    step_armed_ = armed;
    step_button_->setChecked(armed);
    if (armed)
        step_label_->setText(QStringLiteral("已就绪: 请按运动按钮\nArmed: press a move button"));
}

void ScopeWindow::update_step_readout() {
    if (!step_command_s_ || !step_target_) return;
    if (now_s() - *step_command_s_ > kStepWindowS) return;
    const SampleSeries& s = record_.series(step_target_->measured);
    step_ = analyse_step(s, *step_command_s_, step_target_->value, band_box_->value() / 100.0);
    if (!step_.valid) {
        step_label_->setText(QStringLiteral("目标与起始值相同\nTarget equals the start value"));
        return;
    }
    auto seconds = [](bool ok, double s) {
        return ok ? QStringLiteral("%1 s").arg(s, 0, 'f', 3) : QStringLiteral("–");
    };
    step_label_->setText(
        QStringLiteral("上升 %1   超调 %2 %   调节 %3\nRise %1   Overshoot %2 %   Settling %3")
            .arg(seconds(step_.risen, step_.rise_time_s))
            .arg(step_.overshoot_percent, 0, 'f', 1)
            .arg(seconds(step_.settled, step_.settling_time_s)));
}

// ---- files -----------------------------------------------------------------

bool ScopeWindow::export_csv(const QString& path, QString* error) {
    QString reason;
    const bool saved = save_file_with(
        path,
        [this](QIODevice& file) {
            return write_csv(file, record_, shown_channels(), view_start(), view_end(), nullptr);
        },
        reason);
    if (!saved && error) *error = reason;
    return saved;
}

bool ScopeWindow::export_png(const QString& path, QString* error) {
    // The picture is made in memory first, so that only a whole one replaces
    // an earlier file.
    QByteArray png;
    QBuffer buffer(&png);
    QString reason = QStringLiteral("PNG encoding failed");
    const bool saved = buffer.open(QIODevice::WriteOnly) &&
                       plot_->toPixmap().save(&buffer, "PNG") && save_file(path, png, reason);
    if (!saved && error) *error = reason;
    return saved;
}

bool ScopeWindow::start_recording(const QString& path, QString* error) {
    stop_recording();
    QString reason;
    const bool started =
        record_file_.open(path, reason) &&
        record_file_.append((csv_header(ChannelSet{true, true, true, true}) + "\n").toUtf8());
    if (!started) {
        if (reason.isEmpty()) reason = record_file_.error();
        record_file_.abandon();  // no empty file left behind
        if (error) *error = reason;
        return false;
    }
    record_written_s_ = now_s();
    return true;
}

bool ScopeWindow::stop_recording(QString* error) {
    if (!recording()) return true;
    QString reason;
    const bool last_rows_written =
        record_pending_.isEmpty() || record_file_.append(record_pending_);
    record_pending_.clear();
    if (!last_rows_written) reason = record_file_.error();
    if (!record_file_.finish(reason) || !last_rows_written) {
        if (error) *error = reason;
        return false;
    }
    return true;
}

void ScopeWindow::write_pending_rows(double until_s) {
    const bool written = record_file_.append(record_pending_);
    record_pending_.clear();
    if (written) {
        record_written_s_ = until_s;
        return;
    }
    // The disk refused the rows: stop at once and keep the file as far as it
    // was written, rather than dropping rows the file would never hold.
    const QString reason = record_file_.error();
    QString rename_error;
    const bool kept = record_file_.finish(rename_error);
    const QString text =
        QCoreApplication::translate("scope", "记录已停止：%1\n之前记录的数据保存在 %2")
            .arg(reason, kept ? record_file_.target() : rename_error);
    {
        QSignalBlocker block(record_button_);
        record_button_->setChecked(false);
    }
    // Said after the poll or sample that found it, never inside its exchange.
    QTimer::singleShot(0, this, [this, text] { dialogs::warning(this, text); });
}

void ScopeWindow::on_export_csv() {
    const QString path = dialogs::save_file_name({this, QStringLiteral("导出CSV Export CSV"),
                                                  QStringLiteral("scope.csv"),
                                                  QStringLiteral("CSV (*.csv)"), QString()});
    if (path.isEmpty()) return;
    QString error;
    if (!export_csv(path, &error))
        dialogs::warning(this, QStringLiteral("导出失败 Export failed: ") + error);
}

void ScopeWindow::on_export_png() {
    const QString path = dialogs::save_file_name({this, QStringLiteral("导出图片 Save PNG"),
                                                  QStringLiteral("scope.png"),
                                                  QStringLiteral("PNG (*.png)"), QString()});
    if (path.isEmpty()) return;
    QString error;
    if (!export_png(path, &error))
        dialogs::warning(this, QStringLiteral("导出失败 Export failed: ") + error);
}

void ScopeWindow::on_record_toggled(bool on) {
    if (!on) {
        warn_if_recording_lost();
        return;
    }
    const QString path = dialogs::save_file_name({this, QStringLiteral("记录到CSV Record to CSV"),
                                                  QStringLiteral("scope-record.csv"),
                                                  QStringLiteral("CSV (*.csv)"), QString()});
    QString error;
    if (path.isEmpty() || !start_recording(path, &error)) {
        if (!error.isEmpty())
            dialogs::warning(this, QStringLiteral("记录失败 Recording failed: ") + error);
        QSignalBlocker block(record_button_);
        record_button_->setChecked(false);
    }
}

void ScopeWindow::warn_if_recording_lost() {
    QString error;
    if (!stop_recording(&error))
        dialogs::warning(this, QStringLiteral("记录失败 Recording failed: ") + error);
}

void ScopeWindow::closeEvent(QCloseEvent* event) {
    set_fast_sampling(false);
    set_sync_running(false);
    warn_if_recording_lost();
    {
        QSignalBlocker block(record_button_);
        record_button_->setChecked(false);
    }
    QMainWindow::closeEvent(event);
}

}  // namespace scope
