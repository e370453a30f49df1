/*
 * A window that plots up to four channels in three lanes sharing one time axis, fed by the hooks
 * from one of three sources: poll samples, timed fast reads, or TPDO rows read from a bus stream.
 * Every row passes through add_row_at, which adds the current target, appends to record_ and
 * queues CSV text for an open recording. A 50 ms redraw timer replots only when dirty_ is set,
 * giving each visible channel the min/max reduction of the shown window and, when autoscale is on,
 * fitting the value axes. Around this sit the cursors, the step-response readout, CSV and PNG
 * export, recording, and a 1 ms timer that sends SYNC at the chosen rate.
 */
#include "scope/scope_window.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "scope/axis_labels.h"
#include "scope/decimate.h"
#include "shell/dialogs.h"

namespace scope {

namespace {

constexpr int kRedrawMs = 50;         // 20 frames per second
constexpr double kInitialSpanS = 30;  // the running view shows the last 30 s
constexpr double kStepWindowS = 60;   // a step is analysed for at most a minute
constexpr int kClickSlackPx = 4;      // a press and release this close is a click
// A recording's pending rows go to disk once their text passes 64 KiB, or earlier at
// kRecordFlushS.
constexpr int kRecordFlushBytes = 64 * 1024;
// Recorded rows reach the disk at least this often, so a program that dies
// loses at most the last second of a recording.
constexpr double kRecordFlushS = 1.0;

// Entries are in Channel index order, so kLooks[c] describes channel c.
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
    // With samples at 1.0 s and 2.0 s, t = 1.5 reads the sample at 1.0; any t before the first
    // sample reads nothing.
    size_t i = s.first_at_or_after(t);
    if (i < s.size() && s.time(i) == t) return s.value(i);
    if (i == 0) return std::nullopt;
    return s.value(i - 1);
}

QString format_value(double v) {
    // A value within 1e-9 of a whole number is printed as that integer; otherwise it gets two
    // decimals, so 2.5 gives "2.50".
    return std::abs(v - std::round(v)) < 1e-9
               ? QString::number(static_cast<long long>(std::round(v)))
               : QString::number(v, 'f', 2);
}

}  // namespace

ScopeWindow::ScopeWindow(ScopeHooks hooks, QWidget* parent)
    : QMainWindow(parent), hooks_(std::move(hooks)) {
    setWindowTitle(QStringLiteral("曲线 Scope"));
    // With delete-on-close off, closing only hides the window and the record is kept.
    setAttribute(Qt::WA_DeleteOnClose, false);
    clock_.start();
    // build_ui has to run before the button connections and timers, because on_button_pressed and
    // the timer slots use the widgets it creates.
    build_ui();
    for (QAbstractButton* b : hooks_.move_buttons)
        connect(b, &QAbstractButton::pressed, this, [this, b] { on_button_pressed(b); });
    redraw_timer_ = new QTimer(this);
    redraw_timer_->setInterval(kRedrawMs);
    connect(redraw_timer_, &QTimer::timeout, this, &ScopeWindow::redraw);
    redraw_timer_->start();
    // The fast timer's interval is set only when fast sampling starts; the precise timer type
    // keeps short intervals close to their value.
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
    // Writes the rows still pending and closes the recording file.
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
        // Hiding a channel also changes the reachable rate, since each sample then needs one read
        // fewer.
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
    // Switching autoscale on fits at once; switching it off leaves the ranges as they are.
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
    // The fast option is enabled only when a fast source exists.
    fast_box_->setEnabled(has_fast_source());
    connect(fast_box_, &QCheckBox::toggled, this, &ScopeWindow::set_fast_sampling);
    rate_box_ = new QSpinBox(central);
    rate_box_->setRange(1, 1000);
    rate_box_->setValue(50);
    rate_box_->setSuffix(QStringLiteral(" Hz"));
    rate_box_->setEnabled(static_cast<bool>(hooks_.fast_read));
    connect(rate_box_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        update_reachable_rate();
        // The interval is 1000 / rate ms, truncated: 300 Hz gives 3 ms, so about 333 Hz in
        // practice.
        if (fast_sampling_) fast_timer_->setInterval(static_cast<int>(1000.0 / rate_box_->value()));
    });
    rate_label_ = new QLabel(central);
    sampling->addWidget(fast_box_);
    sampling->addWidget(rate_box_);
    sampling->addWidget(rate_label_, 1);
    // Without send_sync the SYNC controls are never made and sync_box_ stays null, which is why
    // users test it before use.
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
            // Restarting sets the due count back to zero at the new rate.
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
    // Fills the rate label for the starting state.
    update_reachable_rate();
}

// Labels that never repeat on a flat signal; see axis_labels.h.
class DistinctTicker : public QCPAxisTicker {
protected:
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale&, QChar,
                                       int) override {
        // The locale and number format are ignored; tick_labels alone sets the decimals.
        return tick_labels(ticks).toVector();
    }
};

void ScopeWindow::build_plot() {
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("scope_plot"));
    plot_->setNoAntialiasingOnDrag(true);
    // Three lanes ask for more height than the room above a control window on a
    // small screen; squeezed, each lane still shows its trace, and the user can
    // make the window taller.
    plot_->setMinimumHeight(80);
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // One lane per channel, so that each fills its own height whatever the
    // others' ranges: the default axis rect is the position lane.
    lanes_[Position] = plot_->axisRect();
    for (int lane = Speed; lane < kLaneCount; ++lane) {
        lanes_[lane] = new QCPAxisRect(plot_);
        plot_->plotLayout()->addElement(lane, 0, lanes_[lane]);
    }
    auto* margins = new QCPMarginGroup(plot_);
    for (int lane = 0; lane < kLaneCount; ++lane) {
        QCPAxisRect* rect = lanes_[lane];
        // A shared margin group gives all lanes the same left and right margins, so their time
        // axes line up pixel for pixel.
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        QCPAxis* values = rect->axis(QCPAxis::atLeft);
        values->setLabelColor(kLooks[lane].colour);
        values->setTicker(QSharedPointer<QCPAxisTicker>(new DistinctTicker));
        values->setRange(-1, 1);
        QCPAxis* time = rect->axis(QCPAxis::atBottom);
        const bool bottom_lane = lane == kLaneCount - 1;
        // Only the bottom lane shows time tick labels; the lanes above share its times.
        time->setTickLabels(bottom_lane);
        if (bottom_lane) time->setLabel(QStringLiteral("时间 Time (s)"));
        // The lanes share the time axis: a drag or zoom in one moves them all.
        connect(time, QOverload<const QCPRange&>::of(&QCPAxis::rangeChanged), this,
                [this](const QCPRange& range) {
                    for (QCPAxisRect* r : lanes_)
                        if (r) r->axis(QCPAxis::atBottom)->setRange(range);
                });
    }
    for (int c = 0; c < kChannelCount; ++c) {
        QCPAxisRect* lane = lane_of(Channel(c));
        graphs_[c] = plot_->addGraph(lane->axis(QCPAxis::atBottom), lane->axis(QCPAxis::atLeft));
        QPen pen(kLooks[c].colour, c == Target ? 1.5 : 1.2);
        if (c == Target) pen.setStyle(Qt::DashLine);
        graphs_[c]->setPen(pen);
        graphs_[c]->setName(QString::fromUtf8(kLooks[c].name));
        graphs_[c]->setAdaptiveSampling(false);  // we reduce ourselves
    }
    // The legend in a row of its own under the plot, so that it hides no samples.
    plot_->legend->setVisible(true);
    // The legend moves out of the position lane's inset into a layout row below the lanes. The
    // tiny stretch factor keeps that row at its smallest height.
    plot_->axisRect()->insetLayout()->take(plot_->legend);
    plot_->axisRect()->insetLayout()->simplify();
    plot_->plotLayout()->addElement(kLaneCount, 0, plot_->legend);
    plot_->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    plot_->legend->setBorderPen(Qt::NoPen);
    plot_->legend->setMargins(QMargins(0, 0, 0, 0));
    plot_->plotLayout()->setRowStretchFactor(kLaneCount, 0.001);
    for (int lane = 0; lane < kLaneCount; ++lane) {
        // Each lane gets its own two cursor lines and a step line, because an item is clipped to
        // one axis rect; all stay hidden until placed.
        for (int i = 0; i < 2; ++i)
            cursor_lines_[lane][i] = lane_line(
                lanes_[lane], QPen(i == 0 ? QColor(255, 127, 14) : QColor(148, 103, 189), 1));
        step_lines_[lane] = lane_line(lanes_[lane], QPen(Qt::black, 1, Qt::DotLine));
    }
    set_lanes_compact(false);
    // xAxis is the position lane's time axis; the rangeChanged connection carries the range to the
    // other lanes.
    plot_->xAxis->setRange(0, kInitialSpanS);
    // The filter tells clicks, which set cursors, from drags, which pan.
    plot_->installEventFilter(this);
    // Dragging or zooming the view by hand stops the running view from following.
    connect(plot_, &QCustomPlot::mouseWheel, this, [this] { set_running(false); });
}

QCPItemStraightLine* ScopeWindow::lane_line(QCPAxisRect* lane, const QPen& pen) {
    auto* line = new QCPItemStraightLine(plot_);
    // Clipping to the lane keeps the line out of the other lanes.
    line->setClipAxisRect(lane);
    for (QCPItemPosition* p : {line->point1, line->point2})
        p->setAxes(lane->axis(QCPAxis::atBottom), lane->axis(QCPAxis::atLeft));
    line->setPen(pen);
    line->setVisible(false);
    return line;
}

// A vertical line at `time_s` (a straight line through two points of that time).
void ScopeWindow::place_line(QCPItemStraightLine* line, double time_s) {
    // A straight line is infinite, so any two points with the same time draw it across the lane's
    // full height.
    line->point1->setCoords(time_s, 0);
    line->point2->setCoords(time_s, 1);
    line->setVisible(true);
}

QCPAxisRect* ScopeWindow::lane_of(Channel c) const {
    // Target is drawn in the lane of the channel the last button's target applies to, and in the
    // position lane before any button.
    if (c == Target) return lane_of(target_ ? target_->measured : Position);
    return lanes_[c];
}

QCPAxis* ScopeWindow::axis_of(Channel c) const {
    return lane_of(c)->axis(QCPAxis::atLeft);
}

// ---- samples ---------------------------------------------------------------

double ScopeWindow::now_s() const {
    // With test_clock_ set, times come from it relative to the base taken at clear.
    if (test_clock_) return test_clock_() - clock_base_s_;
    return clock_.nsecsElapsed() / 1e9;
}

void ScopeWindow::add_poll_sample(double position, double speed, double current) {
    // While fast sampling runs, poll samples are dropped so that two sources never interleave.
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
    // Each row carries the current target, so the target trace steps when a button is pressed.
    if (target_) row.set(Target, target_->value);
    record_.append(row);
    if (recording()) {
        // The recording always holds all four columns, matching the header written by
        // start_recording, whatever channels are ticked.
        record_pending_ += (csv_row(row, ChannelSet{true, true, true, true}) + "\n").toUtf8();
        // Pending rows are written once their text passes 64 KiB or a second has passed since the
        // last write, whichever comes first.
        if (record_pending_.size() > kRecordFlushBytes ||
            row.time_s - record_written_s_ >= kRecordFlushS)
            write_pending_rows(row.time_s);
    }
    dirty_ = true;
}

void ScopeWindow::on_button_pressed(QAbstractButton* button) {
    if (!hooks_.target_of) return;
    std::optional<ButtonTarget> t = hooks_.target_of(button);
    // A relative target is made absolute from the last measured value: position 1200 with +500
    // gives 1700. An empty series counts as 0.
    if (t && t->relative) {
        const SampleSeries& s = record_.series(t->measured);
        t->value += s.empty() ? 0 : s.value(s.size() - 1);
        t->relative = false;
    }
    if (t) {
        const bool axis_changed = !target_ || target_->measured != t->measured;
        target_ = t;
        // Axes and legend name change only when the target moves to another channel.
        if (axis_changed) {
            graphs_[Target]->setKeyAxis(lane_of(Target)->axis(QCPAxis::atBottom));
            graphs_[Target]->setValueAxis(axis_of(Target));
            // The legend says which channel the target belongs to.
            graphs_[Target]->setName(
                QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kLooks[Target].name),
                                              QString::fromUtf8(kLooks[t->measured].name)));
        }
    }
    // An armed step takes this press as its command time. Unchecking the button disarms it, so
    // only one press is analysed.
    if (step_armed_ && t) {
        step_command_s_ = now_s();
        step_target_ = t;
        step_armed_ = false;
        step_button_->setChecked(false);
        for (QCPItemStraightLine* line : step_lines_) place_line(line, *step_command_s_);
        update_step_readout();
    }
    dirty_ = true;
}

// ---- fast sampling ---------------------------------------------------------

double ScopeWindow::reachable_rate_hz() const {
    int reads = 0;
    // Each ticked measured channel costs one read per sample, while Target is never read: at 2 ms
    // per read with three channels, 1000 / 6 gives about 167 Hz.
    for (int c = Position; c <= Current; ++c) reads += channel_boxes_[c]->isChecked() ? 1 : 0;
    const double read_ms = hooks_.fast_read_ms ? hooks_.fast_read_ms() : 0;
    if (read_ms <= 0 || reads == 0) return 0;
    // The sampling timer ticks at most once a millisecond, whatever the drive allows.
    return std::min(1000.0 / (read_ms * reads), double(rate_box_->maximum()));
}

void ScopeWindow::update_reachable_rate() {
    // In stream mode the rate is set by the TPDOs on the bus, so only the measured count is shown.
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
    const double read_ms = hooks_.fast_read_ms ? hooks_.fast_read_ms() : 0;
    QString text =
        QStringLiteral("可达 ≤ %1 Hz (每次读取约 %2 ms)\nReachable ≤ %1 Hz (%2 ms per read)")
            .arg(reachable, 0, 'f', 0)
            .arg(read_ms, 0, 'f', read_ms < 1 ? 2 : 1);
    if (fast_sampling_ && measured_rate_hz_ > 0)
        text += QStringLiteral(" · 实际 %1 Hz actual").arg(measured_rate_hz_, 0, 'f', 1);
    if (fast_rows_lost_ > 0) text += QStringLiteral(" · 缺失 %1 lost").arg(fast_rows_lost_);
    rate_label_->setText(text);
}

void ScopeWindow::set_fast_sampling(bool on) {
    // A repeated or impossible request puts the checkbox back to the actual state.
    if (on == fast_sampling_ || (on && !has_fast_source())) {
        fast_box_->setChecked(fast_sampling_);
        return;
    }
    if (!hooks_.fast_read) {  // the stream
        // Opening the stream can fail, for example when no trace reader is free; sampling then
        // stays off.
        if (on && !hooks_.stream_open(true)) {
            fast_box_->setChecked(false);
            rate_label_->setText(QStringLiteral(
                "无法读取总线 (跟踪读者已满)\nCannot read the bus (no trace reader free)"));
            return;
        }
        fast_sampling_ = on;
        fast_box_->setChecked(on);
        if (on) {
            // The offset maps stream times onto the window's clock; read_stream subtracts it from
            // each row.
            stream_zero_s_ = hooks_.stream_clock_s() - now_s();
            fast_reads_ = 0;
            fast_rate_clock_.start();
            // The stream's buffered rows are collected every 10 ms.
            fast_timer_->start(10);
        } else {
            fast_timer_->stop();
            // The rows still buffered are read before the stream is closed.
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
        // The window's own poll is paused so it does not compete with the fast reads.
        if (hooks_.pause_poll) hooks_.pause_poll(true);
        fast_timer_->setInterval(static_cast<int>(1000.0 / rate_box_->value()));
        fast_reads_ = 0;
        fast_misses_in_a_row_ = 0;
        fast_rows_lost_ = 0;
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
    const bool complete = hooks_.fast_read(wanted, row);
    // A partial row is still recorded, so the channels that did answer are kept.
    if (std::find(row.has.begin(), row.has.end(), true) != row.has.end()) add_row(row);
    if (!complete) {
        ++fast_rows_lost_;
        // Only consecutive incomplete reads count towards stopping; any complete read sets the
        // count back to zero.
        if (++fast_misses_in_a_row_ >= kFastMissesToStop) {
            set_fast_sampling(false);  // the window's poll checks the link again
            rate_label_->setText(QStringLiteral("驱动器连续%1次无应答, 快速采样已停止\nNo reply %1 "
                                                "times in a row: fast sampling "
                                                "stopped")
                                     .arg(kFastMissesToStop));
            return;
        }
        update_reachable_rate();
    } else {
        fast_misses_in_a_row_ = 0;
    }
    if (complete) ++fast_reads_;
    // The measured rate is taken about once a second: 480 complete reads in 1004 ms give 478.1 Hz.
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
        // Stream rows keep their own bus times, shifted onto the window's clock, rather than being
        // stamped on arrival.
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
    // Starting again resets the clock and the count, so the schedule begins at zero.
    sync_timer_->stop();
    if (!on || !hooks_.send_sync) return;
    sync_clock_.start();
    sync_due_base_ = 0;
    sync_timer_->start();
}

void ScopeWindow::send_due_syncs() {
    // due counts the SYNCs owed since the start, including one at time zero: at 1000 Hz after 2.5
    // ms, due is 3.
    const long long due =
        static_cast<long long>(sync_clock_.nsecsElapsed() / 1e9 * sync_rate_box_->value()) + 1;
    // After a long stall, only the last 100 owed SYNCs are sent and the older ones are skipped.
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
    // The position lane's range stands for all lanes, since they are kept equal.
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
    // While paused, the whole record comes into view, spanning at least 1 ms so that a single row
    // still has a width.
    if (!record_.empty() && !running_)
        set_view(record_.first_time(), std::max(record_.last_time(), record_.first_time() + 1e-3));
    autoscale_values();
    redraw();
}

void ScopeWindow::autoscale_values() {
    for (QCPAxisRect* lane : lanes_) {
        QCPAxis* axis = lane->axis(QCPAxis::atLeft);
        ValueRange range;
        for (int c = 0; c < kChannelCount; ++c) {
            // A lane takes every ticked channel drawn on its axis, including Target when it lives
            // there.
            if (!channel_boxes_[c]->isChecked() || axis_of(Channel(c)) != axis) continue;
            const ValueRange r = value_range(record_.series(Channel(c)), view_start(), view_end());
            if (!r.valid) continue;
            range.low = range.valid ? std::min(range.low, r.low) : r.low;
            range.high = range.valid ? std::max(range.high, r.high) : r.high;
            range.valid = true;
        }
        if (!range.valid) continue;
        // The margin is 5 % of the span and at least 1, so a flat 1200 is shown from 1199 to 1201.
        const double margin = std::max((range.high - range.low) * 0.05, 1.0);
        axis->setRange(range.low - margin, range.high + margin);
    }
    dirty_ = true;
}

// Lanes too short for their labels and tick labels show only their traces
// (the legend names the colours; the cursors read the values), so that a
// short window stays readable; taller, the labels come back.
void ScopeWindow::fit_lanes_to_height() {
    // kCompactBelowPx sets the height below which labels are dropped.
    const bool compact = plot_->height() < kCompactBelowPx;
    if (compact != compact_lanes_) set_lanes_compact(compact);
}

void ScopeWindow::set_lanes_compact(bool compact) {
    compact_lanes_ = compact;
    static const std::array<const char*, kLaneCount> labels{
        "位置 Position\n(cnt)", "速度 Speed\n(cnt/s)", "电流 Current\n(mA)"};
    for (int lane = 0; lane < kLaneCount; ++lane) {
        QCPAxis* values = lanes_[lane]->axis(QCPAxis::atLeft);
        values->setLabel(compact ? QString() : QString::fromUtf8(labels[lane]));
        values->setTickLabels(!compact);
        QCPAxis* time = lanes_[lane]->axis(QCPAxis::atBottom);
        if (lane == kLaneCount - 1)
            time->setLabel(compact ? QString() : QStringLiteral("时间 Time (s)"));
    }
    dirty_ = true;
}

void ScopeWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_lanes_to_height();
}

void ScopeWindow::redraw() {
    // The step readout is refreshed on every tick, even when nothing is redrawn, so it follows
    // samples as they arrive.
    if (step_command_s_) update_step_readout();
    if (!dirty_ || !isVisible()) return;
    dirty_ = false;
    if (running_) {
        const double span = view_end() - view_start();
        // The running view keeps its span and ends at the last sample, but never before span: with
        // a 30 s span, last 12 s shows 0 to 30 and last 45 s shows 15 to 45.
        const double end = std::max(record_.last_time(), span);
        plot_->xAxis->setRange(end - span, end);
    }
    // All lanes have the same width through the margin group, so the position lane's width gives
    // the pixel columns for every lane.
    const int columns = std::max(1, plot_->axisRect()->width());
    for (int c = 0; c < kChannelCount; ++c) {
        if (!channel_boxes_[c]->isChecked()) continue;
        const Points p =
            decimate_min_max(record_.series(Channel(c)), view_start(), view_end(), columns);
        // The reduction returns points in time order, which is why the data is passed as already
        // sorted.
        graphs_[c]->setData(QVector<double>(p.times.begin(), p.times.end()),
                            QVector<double>(p.values.begin(), p.values.end()), true);
    }
    if (autoscale_button_->isChecked()) {
        autoscale_values();
        // autoscale_values sets dirty_ again, but that change is drawn in this redraw.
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
    for (QCPItemStraightLine* line : step_lines_) line->setVisible(false);
    step_label_->clear();
    cursors_ = {};
    // The clock restarts so that new samples begin at time 0 again, and the view moves back to 0
    // with its span kept.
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
        for (auto& lines : cursor_lines_) {
            // Lines are hidden first, so a cursor that is not set stays hidden in every lane.
            lines[i]->setVisible(false);
            if (cursors_[i]) place_line(lines[i], *cursors_[i]);
        }
    }
}

QString ScopeWindow::cursor_readout() const {
    QStringList parts;
    for (int i = 0; i < 2; ++i)
        if (cursors_[i])
            parts
                << QStringLiteral("光标%1 Cursor %1: %2 s").arg(i + 1).arg(*cursors_[i], 0, 'f', 3);
    // Δt is cursor 2 minus cursor 1 in ms: 1.200 s and 1.350 s give 150.0 ms.
    if (cursors_[0] && cursors_[1])
        parts << QStringLiteral("Δt %1 ms").arg((*cursors_[1] - *cursors_[0]) * 1000, 0, 'f', 1);
    QStringList values;
    for (int c = 0; c < kChannelCount; ++c) {
        if (!channel_boxes_[c]->isChecked()) continue;
        const SampleSeries& s = record_.series(Channel(c));
        std::array<std::optional<double>, 2> v;
        for (int i = 0; i < 2; ++i)
            if (cursors_[i]) v[i] = value_at(s, *cursors_[i]);
        // A channel with no sample at or before either cursor is left out.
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
            // A press and release within 4 px, measured as a Manhattan distance, count as a click
            // at the time under the pointer; a longer left drag has panned, so the view stops
            // following.
            if ((e->pos() - press_pos_).manhattanLength() <= kClickSlackPx) {
                const double t = plot_->xAxis->pixelToCoord(e->pos().x());
                if (e->button() == Qt::LeftButton) set_cursor(0, t);
                if (e->button() == Qt::RightButton) set_cursor(1, t);
            } else if (e->button() == Qt::LeftButton) {
                set_running(false);  // the view was dragged by hand
            }
        }
    }
    // The event is passed on, so QCustomPlot still pans and zooms.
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
    // After kStepWindowS the readout is no longer refreshed and keeps its last result.
    if (now_s() - *step_command_s_ > kStepWindowS) return;
    const SampleSeries& s = record_.series(step_target_->measured);
    // The band is given in percent and passed as a fraction: 2 % becomes 0.02.
    step_ = analyse_step(s, *step_command_s_, step_target_->value, band_box_->value() / 100.0);
    if (!step_.valid) {
        step_label_->setText(QStringLiteral("目标与起始值相同\nTarget equals the start value"));
        return;
    }
    // Each time to the precision its samples allow, with that precision.
    auto seconds = [](bool ok, double s, double resolution) {
        if (!ok) return QStringLiteral("–");
        const int decimals = decimals_for(resolution);
        QString text = QStringLiteral("%1 s").arg(s, 0, 'f', decimals);
        // A resolution of 0 leaves out the ± part.
        if (resolution > 0) text += QStringLiteral(" (±%1 s)").arg(resolution, 0, 'f', decimals);
        return text;
    };
    step_label_->setText(
        QStringLiteral("上升 %1   超调 %2 %   调节 %3\nRise %1   Overshoot %2 %   Settling %3")
            .arg(seconds(step_.risen, step_.rise_time_s, step_.rise_resolution_s))
            .arg(step_.overshoot_percent, 0, 'f', 1)
            .arg(seconds(step_.settled, step_.settling_time_s, step_.settling_resolution_s)));
}

// ---- files -----------------------------------------------------------------

bool ScopeWindow::view_shows_whole_record() const {
    return record_.empty() ||
           (view_start() <= record_.first_time() && view_end() >= record_.last_time());
}

bool ScopeWindow::export_csv(const QString& path, QString* error, bool whole_record) {
    // Without whole_record the file covers only the shown time.
    const double t0 = whole_record ? record_.first_time() : view_start();
    const double t1 = whole_record ? record_.last_time() : view_end();
    QString reason;
    const bool saved = save_file_with(
        path,
        [this, t0, t1](QIODevice& file) {
            // The error pointer is null here; save_file_with supplies the reason instead.
            return write_csv(file, record_, shown_channels(), t0, t1, nullptr);
        },
        reason);
    if (!saved && error) *error = reason;
    return saved;
}

QStringList ScopeWindow::picture_caption() const {
    QStringList lines;
    QString heading = hooks_.source ? hooks_.source() : QString();
    if (!heading.isEmpty()) heading += QStringLiteral("   ");
    heading += QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    heading += QStringLiteral("   显示 Shown: %1 – %2 s")
                   .arg(view_start(), 0, 'f', 3)
                   .arg(view_end(), 0, 'f', 3);
    lines << heading;
    // The step readout and cursor values are added to the caption, so the saved picture carries
    // them.
    if (step_command_s_ && !step_label_->text().isEmpty()) lines << step_label_->text().split('\n');
    if (cursors_[0] || cursors_[1]) {
        for (const QString& line : cursor_readout().split('\n'))
            if (!line.trimmed().isEmpty()) lines << line;
    }
    return lines;
}

QImage ScopeWindow::picture() const {
    const QPixmap chart = plot_->toPixmap(0, 0, 1.0);
    const QStringList caption = picture_caption();
    QFont font = this->font();
    const QFontMetrics metrics(font);
    const int margin = 6;
    // The caption area is one line spacing per caption line plus a margin above and below; the
    // chart is drawn under it.
    const int caption_height = caption.size() * metrics.lineSpacing() + 2 * margin;
    QImage image(chart.width(), chart.height() + caption_height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < caption.size(); ++i)
        painter.drawText(margin, margin + metrics.ascent() + i * metrics.lineSpacing(), caption[i]);
    painter.drawPixmap(0, caption_height, chart);
    return image;
}

bool ScopeWindow::export_png(const QString& path, QString* error) {
    // The picture is made in memory first, so that only a whole one replaces
    // an earlier file.
    QByteArray png;
    QBuffer buffer(&png);
    QString reason = QStringLiteral("PNG encoding failed");
    // Each step runs only if the one before succeeded. The reason stays as the encoding failure
    // unless save_file replaces it.
    const bool saved = buffer.open(QIODevice::WriteOnly) && picture().save(&buffer, "PNG") &&
                       save_file(path, png, reason);
    if (!saved && error) *error = reason;
    return saved;
}

bool ScopeWindow::start_recording(const QString& path, QString* error) {
    // Any earlier recording is finished first.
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
    // The flush timer counts from the start of the recording.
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
    // finish runs even when the last rows failed, so the file is still closed and kept; the
    // failure is reported either way.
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
    // The file is kept as far as it was written: the message names its path, or the rename error
    // when finish failed.
    const bool kept = record_file_.finish(rename_error);
    const QString text =
        QCoreApplication::translate("scope", "记录已停止：%1\n之前记录的数据保存在 %2")
            .arg(reason, kept ? record_file_.target() : rename_error);
    {
        // Blocking the signal keeps on_record_toggled from running and finishing the file a second
        // time.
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
    bool whole_record = false;
    // The user is asked only when the view does not show the whole record; otherwise the shown
    // time is the whole record anyway.
    if (!view_shows_whole_record()) {
        // The view is zoomed or panned: the file holds what the user chooses, not what happens to
        // be shown.
        dialogs::MessageRequest ask;
        ask.parent = this;
        ask.icon = QMessageBox::Question;
        ask.title = QStringLiteral("导出CSV Export CSV");
        ask.text = QStringLiteral(
                       "只导出显示的时间段 %1 – %2 s 吗? 选\"否\"导出全部记录 %3 – %4 s。\n"
                       "Export only the shown time, %1 – %2 s? No exports the whole record, "
                       "%3 – %4 s.")
                       .arg(view_start(), 0, 'f', 3)
                       .arg(view_end(), 0, 'f', 3)
                       .arg(record_.first_time(), 0, 'f', 3)
                       .arg(record_.last_time(), 0, 'f', 3);
        ask.informative_text =
            QStringLiteral("只导出勾选的通道。 Only the ticked channels are exported.");
        ask.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        ask.default_button = QMessageBox::Yes;
        const QMessageBox::StandardButton answer = dialogs::message(ask);
        if (answer == QMessageBox::Cancel) return;
        // Yes exports the shown time, No the whole record, and Cancel writes nothing.
        whole_record = answer == QMessageBox::No;
    }
    QString error;
    if (!export_csv(path, &error, whole_record))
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
    // An empty path means the dialog was cancelled: no warning is shown and the button unchecks.
    if (path.isEmpty() || !start_recording(path, &error)) {
        if (!error.isEmpty())
            dialogs::warning(this, QStringLiteral("记录失败 Recording failed: ") + error);
        QSignalBlocker block(record_button_);
        record_button_->setChecked(false);
    }
}

void ScopeWindow::warn_if_recording_lost() {
    QString error;
    // A failure to write the last rows or to close the file is shown as a warning.
    if (!stop_recording(&error))
        dialogs::warning(this, QStringLiteral("记录失败 Recording failed: ") + error);
}

void ScopeWindow::closeEvent(QCloseEvent* event) {
    // Sampling and SYNC stop and the recording is finished before the window closes; the button is
    // then unchecked with its signal blocked, so the recording is not finished twice.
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
