// The scope opened from the custom-protocol window, against the simulated
// drive with a manual clock: samples from the window's poll and from the
// fast mode (which pauses the poll, matches each reply to its read, waits for
// a late one and stops when the drive stays silent), a lane per channel, the
// step response of a move, cursors, CSV and PNG files, recording.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <memory>

#include "custom/control_CAN.h"
#include "custom/scope_reader.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
#include "scope/scope_csv.h"
#include "scope/scope_window.h"
#include "shell/windows.h"
#include "tests/export/small_disk.h"
#include "tests/support/test_support.h"

using testing_support::bus;
using testing_support::MessageRecorder;
using testing_support::reset_world;
using testing_support::sent_frames;

// The simulated drive, except that its reply to the first speed read is
// held back until release(); with `with_next_reply`, it goes out just
// before the drive's next reply instead.
class LateSpeedReplyDrive : public sim::Drive {
public:
    using sim::Drive::Drive;
    bool with_next_reply = false;

    bool holding() const { return !held_.empty(); }
    void release() {
        for (const sim::Frame& f : held_) bus().inject(f);
        held_.clear();
    }
    void on_frame(const sim::Frame& frame, std::vector<sim::Frame>& replies) override {
        std::vector<sim::Frame> own;
        sim::Drive::on_frame(frame, own);
        if (own.empty()) return;
        if (with_next_reply) {
            replies.insert(replies.end(), held_.begin(), held_.end());
            held_.clear();
        }
        const bool speed_read = frame.id == custom_request_id() && frame.length == 4 &&
                                frame.data[1] == custom_protocol::ReadActualSpeed;
        if (speed_read && !held_once_) {
            held_once_ = true;
            held_ = own;
            return;
        }
        replies.insert(replies.end(), own.begin(), own.end());
    }

private:
    std::vector<sim::Frame> held_;
    bool held_once_ = false;
};

// The dispatcher's clock for the fast reads: a wait with nothing to take ends
// at once and moves the clock to its end, frames found waiting cost
// `reply_ms`. A reply the `late` drive holds back arrives `latency_ms` after
// its request, on this clock: inside a wait that reaches that time, or at the
// first look at the adapter after it.
class LateReplyClock : public ManualClockPort {
public:
    double reply_ms = 0.5;
    LateSpeedReplyDrive* late = nullptr;
    double latency_ms = 0;

    int take(ReceivedFrame* out, int capacity, BusMicros until) override {
        if (late && late->holding() && !release_at) release_at = now() + ms(latency_ms);
        release_if_due(now());
        int n = take_waiting(out, capacity);
        if (n == 0) {
            release_if_due(until);
            n = take_waiting(out, capacity);
            if (n > 0) return n;
            jump_to(until);
            return 0;
        }
        advance(ms(reply_ms));
        return n;
    }

private:
    static BusMicros ms(double v) { return BusMicros(std::llround(v * 1000)); }
    void release_if_due(BusMicros until) {
        if (!late || !late->holding() || !release_at || *release_at > until) return;
        jump_to(*release_at);
        late->release();
    }
    std::optional<BusMicros> release_at;
};

class TestScopeWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<control_CAN> window;
    scope::ScopeWindow* scope = nullptr;
    double sim_time_s = 0;
    LateReplyClock* port = nullptr;

    template <typename T>
    T* widget(const QString& name) {
        T* w = window->findChild<T*>(name);
        if (!w) qFatal("no widget %s", qPrintable(name));
        return w;
    }
    QCheckBox* channel_box(scope::Channel c) {
        return scope->findChild<QCheckBox*>(QString("scope_channel_%1").arg(c));
    }
    void run_ms(int ms) {
        bus().advance(std::chrono::milliseconds(ms));
        sim_time_s += ms / 1000.0;
    }
    // The last fast row matches the drive now, channel by channel.
    void verify_last_row_is_the_drives() {
        const scope::SampleRecord& r = scope->record();
        const sim::Drive& drive = *bus().drive(1);
        QCOMPARE(r.series(scope::Position).value(r.series(scope::Position).size() - 1),
                 double(drive.position()));
        QCOMPARE(r.series(scope::Speed).value(r.series(scope::Speed).size() - 1),
                 double(std::lround(drive.velocity())));
        QCOMPARE(r.series(scope::Current).value(r.series(scope::Current).size() - 1),
                 double(std::lround(drive.current_ma())));
    }
    // Drive 1 cruising forward at 10000 cnt/s, about 2000 cnt from where it started.
    void start_cruising() {
        fill_move("0");
        widget<QLineEdit>("speed")->setText("10000");
        widget<QPushButton>("forward_continue")->click();
        run_ms(300);
    }
    // Prepares an absolute move of drive 1 at 10000 cnt/s, 50000 cnt/s² up, 25000 down.
    void fill_move(const QString& target) {
        widget<QLineEdit>("speed")->setText("10000");
        widget<QLineEdit>("acceleration")->setText("50000");
        widget<QLineEdit>("deceleration")->setText("25000");
        widget<QPushButton>("apply")->click();
        widget<QPushButton>("enable")->click();
        widget<QLineEdit>("absolute_position")->setText(target);
    }

private slots:
    void init() {
        custom_monitor = nullptr;
        reset_world({1});
        sim_time_s = 0;
        window = std::make_unique<control_CAN>();
        link_state.protocol = protocol_custom();
        link_state.node_id = 1;
        link_state.custom_cob_id = 0x641;
        link_state.node_connected = 1;
        window->show();  // the show event unlocks the window and selects position control
        QVERIFY(link_state.custom_polling == 1);
        widget<QPushButton>("scope_button")->click();
        scope = window->scope_window();
        QVERIFY(scope && scope->isVisible());
        scope->set_clock([this] { return sim_time_s; });
        scope->clear();
        auto clock = std::make_unique<LateReplyClock>();
        port = clock.get();
        FrameDispatcher::instance().set_port(std::move(clock));
        custom_scope_reader() = ScopeReader();
    }
    void cleanup() { window.reset(); }

    void the_windows_poll_feeds_the_scope() {
        fill_move("3000");
        widget<QPushButton>("move_to")->click();
        run_ms(300);
        window->thread();
        run_ms(700);
        window->thread();
        const scope::SampleRecord& r = scope->record();
        QCOMPARE(r.rows(), size_t(2));
        const scope::SampleSeries& position = r.series(scope::Position);
        QCOMPARE(position.time(1), 1.0);
        QCOMPARE(QString::number(position.value(1)), widget<QLabel>("position")->text());
        QCOMPARE(QString::number(r.series(scope::Speed).value(1)), widget<QLabel>("vel_2")->text());
        QCOMPARE(QString::number(r.series(scope::Current).value(1)),
                 widget<QLabel>("electricity")->text());
        QVERIFY(position.value(0) > 0 && position.value(0) < 3000);  // caught mid-move
        // The target of the pressed button goes along with every sample.
        QCOMPARE(r.series(scope::Target).value(1), 3000.0);
    }

    void fast_sampling_pauses_the_poll_and_reads_only_the_chosen_channels() {
        QTimer* status_timer = window->findChild<QTimer*>();
        QVERIFY(status_timer && status_timer->isActive());
        // Before a read is answered: about 2 ms per read, three reads per sample.
        QCOMPARE(qRound(scope->reachable_rate_hz()), 167);
        scope->set_fast_sampling(true);
        QVERIFY(!status_timer->isActive());
        bus().clear_transmitted();
        window->thread();  // a poll that fires anyway (a restart by casual()) reads nothing
        QCOMPARE(sent_frames(), QStringList());

        scope->fast_tick();
        QCOMPARE(sent_frames(), (QStringList{"641 00 02", "641 00 05 00 01", "641 00 08"}));
        QCOMPARE(scope->record().rows(), size_t(1));
        // Then what the reads took: 0.5 ms each.
        QCOMPARE(qRound(scope->reachable_rate_hz()), 667);

        // Without speed and current, one read per sample, at most one a
        // millisecond (the timer's step).
        channel_box(scope::Speed)->setChecked(false);
        channel_box(scope::Current)->setChecked(false);
        QCOMPARE(qRound(scope->reachable_rate_hz()), 1000);
        bus().clear_transmitted();
        scope->fast_tick();
        QCOMPARE(sent_frames(), QStringList{"641 00 02"});

        scope->set_fast_sampling(false);
        QVERIFY(status_timer->isActive());
    }

    // A drive silent for a moment leaves rows out; one silent for several
    // reads in a row ends the fast mode, and the poll finds it.
    void a_silent_drive_ends_fast_sampling_only_when_it_stays_silent() {
        start_cruising();
        scope->set_fast_sampling(true);
        scope->fast_tick();
        bus().set_silent(1, true);
        for (int i = 1; i < scope::ScopeWindow::kFastMissesToStop; ++i) scope->fast_tick();
        QVERIFY(scope->fast_sampling());
        QCOMPARE(scope->fast_rows_lost(), scope::ScopeWindow::kFastMissesToStop - 1);
        QCOMPARE(scope->record().rows(), size_t(1));

        bus().set_silent(1, false);
        run_ms(10);
        scope->fast_tick();
        QCOMPARE(scope->record().rows(), size_t(2));
        verify_last_row_is_the_drives();

        bus().set_silent(1, true);
        for (int i = 0; i < scope::ScopeWindow::kFastMissesToStop; ++i) scope->fast_tick();
        QVERIFY(!scope->fast_sampling());
        QTimer* status_timer = window->findChild<QTimer*>();
        QVERIFY(status_timer->isActive());
        window->thread();  // the poll's link check locks the window
        QCOMPARE(link_state.custom_polling, 0);
        QVERIFY(!widget<QPushButton>("move_to")->isEnabled());
    }

    // The reply to one speed read comes late: within the reads' bound (it is
    // waited for), after it (the next read listens for it first and drops
    // it), or only with the drive's next reply (the last reply of a batch is
    // the answer). Sampling goes on, and every sample is the value of its own
    // channel (a cruising drive: position about 2000, speed 10000).
    void a_late_reply_is_never_taken_for_another_read_data() {
        QTest::addColumn<double>("latency_ms");  // 0: with the next reply
        QTest::addColumn<int>("rows_lost");
        QTest::newRow("8 ms late, within the bound") << 8.0 << 0;
        QTest::newRow("30 ms late, after the bound") << 30.0 << 1;
        QTest::newRow("with the next reply") << 0.0 << 1;
    }
    void a_late_reply_is_never_taken_for_another_read() {
        QFETCH(double, latency_ms);
        QFETCH(int, rows_lost);
        bus().remove_drive(1);
        auto late = std::make_unique<LateSpeedReplyDrive>(1, sim::Bus::default_firmware(1));
        LateSpeedReplyDrive* drive = late.get();
        drive->with_next_reply = latency_ms == 0;
        port->late = latency_ms > 0 ? drive : nullptr;
        port->latency_ms = latency_ms;
        bus().add_drive(std::move(late));
        start_cruising();
        scope->set_fast_sampling(true);
        const int ticks = 10;
        for (int tick = 0; tick < ticks; ++tick) {
            const size_t rows = scope->record().series(scope::Current).size();
            scope->fast_tick();
            if (scope->record().series(scope::Current).size() > rows)
                verify_last_row_is_the_drives();
            run_ms(10);
        }
        QVERIFY(!drive->holding());  // the late reply did arrive
        QVERIFY(scope->fast_sampling());
        QCOMPARE(scope->fast_rows_lost(), rows_lost);
        const scope::SampleSeries& speed = scope->record().series(scope::Speed);
        QCOMPARE(int(speed.size()), ticks - rows_lost);
        for (size_t i = 0; i < speed.size(); ++i) QCOMPARE(speed.value(i), 10000.0);
        const scope::SampleSeries& position = scope->record().series(scope::Position);
        QCOMPARE(int(position.size()), ticks);
        for (size_t i = 1; i < position.size(); ++i)
            QVERIFY(position.value(i) > position.value(i - 1));
    }

    void step_response_of_a_move_from_the_pressed_button() {
        fill_move("5000");
        scope->set_fast_sampling(true);
        for (int i = 0; i < 20; ++i) {
            run_ms(5);
            scope->fast_tick();
        }
        scope->arm_step_response(true);
        const double pressed_at = sim_time_s;
        widget<QPushButton>("move_to")->click();
        QVERIFY(scope->step_captured());
        for (int i = 0; i < 240; ++i) {  // 1.2 s at 200 samples per second
            run_ms(5);
            scope->fast_tick();
        }
        scope->redraw();
        const scope::StepResponse& s = scope->step_response();
        QVERIFY(s.valid && s.risen && s.settled);
        QCOMPARE(s.start_value, 0.0);
        QCOMPARE(s.target, 5000.0);
        // The profile: 10 % at √0.02 s, 90 % at 0.6 s, inside ±2 % from
        // 0.8 − √0.008 s after the command; sampled every 5 ms.
        const double rise = 0.6 - std::sqrt(0.02), settle = 0.8 - std::sqrt(0.008);
        QVERIFY2(std::abs(s.rise_time_s - rise) < 0.01, qPrintable(QString::number(s.rise_time_s)));
        QVERIFY2(std::abs(s.settling_time_s - settle) < 0.01,
                 qPrintable(QString::number(s.settling_time_s)));
        QVERIFY(s.overshoot_percent < 0.01);
        const QString shown = scope->findChild<QLabel*>("scope_step_readout")->text();
        QVERIFY2(shown.contains(QString("Rise %1 s").arg(s.rise_time_s, 0, 'f', 3)) &&
                     shown.contains(QString("Settling %1 s").arg(s.settling_time_s, 0, 'f', 3)),
                 qPrintable(shown));
        // The target joins the samples from the press on.
        QCOMPARE(scope->record().series(scope::Target).time(0), pressed_at + 0.005);
    }

    // From the window's poll, once a second, the figures are known to a
    // second: printed so, with that precision, not to the millisecond.
    void step_figures_from_slow_samples_are_printed_to_their_precision() {
        fill_move("20000");
        window->thread();
        scope->arm_step_response(true);
        widget<QPushButton>("move_to")->click();
        for (int i = 0; i < 5; ++i) {
            run_ms(1000);
            window->thread();
        }
        scope->redraw();
        const scope::StepResponse& s = scope->step_response();
        QVERIFY(s.risen && s.settled);
        QCOMPARE(s.rise_resolution_s, 1.0);
        QCOMPARE(s.settling_resolution_s, 1.0);
        const QString shown = scope->findChild<QLabel*>("scope_step_readout")->text();
        QVERIFY2(
            shown.contains(QString("Rise %1 s (±1 s)").arg(s.rise_time_s, 0, 'f', 0)) &&
                shown.contains(QString("Settling %1 s (±1 s)").arg(s.settling_time_s, 0, 'f', 0)),
            qPrintable(shown));
    }

    // Each channel has a lane of its own: the lanes do not overlap, each
    // value axis fits its own channel, and the target joins the lane of the
    // channel it is compared with.
    void each_channel_is_drawn_in_a_lane_of_its_own() {
        start_cruising();
        scope->set_fast_sampling(true);
        for (int i = 0; i < 20; ++i) {
            run_ms(10);
            scope->fast_tick();
        }
        scope->redraw();
        scope->plot()->replot();
        std::array<QRect, 3> lanes;
        for (int c = scope::Position; c <= scope::Current; ++c) {
            QCPAxis* axis = scope->value_axis(scope::Channel(c));
            lanes[c] = axis->axisRect()->rect();
            const scope::SampleSeries& series = scope->record().series(scope::Channel(c));
            for (size_t i = 0; i < series.size(); ++i)
                QVERIFY(axis->range().contains(series.value(i)));
        }
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                QVERIFY2(!lanes[a].intersects(lanes[b]),
                         qPrintable(QString("%1 %2").arg(a).arg(b)));
        QCPGraph* target = nullptr;
        for (int i = 0; i < scope->plot()->graphCount(); ++i)
            if (scope->plot()->graph(i)->name().startsWith(QString::fromUtf8("目标")))
                target = scope->plot()->graph(i);
        QVERIFY(target);
        QCOMPARE(target->valueAxis(), scope->value_axis(scope::Speed));
        QCOMPARE(target->keyAxis()->axisRect(), scope->value_axis(scope::Speed)->axisRect());
    }

    // A flat signal far from zero: every lane's tick labels read differently.
    void a_flat_signal_gets_distinct_tick_labels() {
        scope->resize(1100, 640);
        for (int i = 0; i < 5; ++i) {
            run_ms(100);
            scope::SampleRow row;
            row.set(scope::Position, 1234567);
            row.set(scope::Speed, 0);
            row.set(scope::Current, 312);
            scope->add_row(row);
        }
        scope->redraw();
        scope->plot()->replot();
        for (int c = scope::Position; c <= scope::Current; ++c) {
            const QVector<QString> labels =
                scope->value_axis(scope::Channel(c))->tickVectorLabels();
            QVERIFY(labels.size() >= 2);
            QStringList distinct = labels.toList();
            distinct.removeDuplicates();
            QVERIFY2(distinct.size() == labels.size(), qPrintable(labels.toList().join(" | ")));
        }
    }

    // A window too short for three labelled lanes (the room above a control
    // window on a small screen) shows only the traces; taller, the labels return.
    void short_lanes_show_only_their_traces() {
        QCPAxis* position = scope->value_axis(scope::Position);
        scope->resize(1100, 250);
        QVERIFY(!position->tickLabels());
        QVERIFY(position->label().isEmpty());
        scope->resize(1100, 640);
        QVERIFY(position->tickLabels());
        QVERIFY(position->label().contains("Position"));
    }

    void cursors_read_values_and_their_difference() {
        scope->set_fast_sampling(true);
        fill_move("2000");
        widget<QPushButton>("move_to")->click();
        for (int i = 0; i < 100; ++i) {
            run_ms(10);
            scope->fast_tick();
        }
        // Between two samples: a cursor reads the sample before it.
        scope->set_cursor(0, 0.205);
        scope->set_cursor(1, 0.455);
        const QString readout = scope->cursor_readout();
        QVERIFY2(readout.contains("Δt 250.0 ms"), qPrintable(readout));
        const scope::SampleSeries& p = scope->record().series(scope::Position);
        const double at1 = p.value(p.first_at_or_after(0.205) - 1);
        const double at2 = p.value(p.first_at_or_after(0.455) - 1);
        QVERIFY2(readout.contains(
                     QString("位置 Position: %1 → %2 (Δ %3)").arg(at1).arg(at2).arg(at2 - at1)),
                 qPrintable(readout));
    }

    // Each move button of the three control modes, with the scope sampling
    // fast: the commanded channel heads for the target the scope draws
    // against it. `mode` is the button that enters the control mode (empty:
    // position control, entered when the window shows).
    void every_move_shows_with_its_target_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("channel");
        QTest::addColumn<double>("target");
        QTest::newRow("absolute") << ""
                                  << "absolute_position"
                                  << "3000"
                                  << "move_to" << int(scope::Position) << 3000.0;
        QTest::newRow("forward") << ""
                                 << "relative_position"
                                 << "1200"
                                 << "forward" << int(scope::Position) << 1200.0;
        QTest::newRow("backwards") << ""
                                   << "relative_position"
                                   << "1200"
                                   << "backwards" << int(scope::Position) << -1200.0;
        QTest::newRow("forward continuous") << ""
                                            << "speed"
                                            << "10000"
                                            << "forward_continue" << int(scope::Speed) << 10000.0;
        QTest::newRow("backwards continuous")
            << ""
            << "speed"
            << "10000"
            << "backwards_continue" << int(scope::Speed) << -10000.0;
        QTest::newRow("speed control") << "choose_mode_2"
                                       << "analog_value_2"
                                       << "4000"
                                       << "set_parameter_2" << int(scope::Speed) << 4000.0;
        QTest::newRow("torque control") << "choose_mode"
                                        << "analog_value"
                                        << "800"
                                        << "set_parameter" << int(scope::Current) << 800.0;
    }
    void every_move_shows_with_its_target() {
        QFETCH(QString, mode);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, move);
        QFETCH(int, channel);
        QFETCH(double, target);
        fill_move("0");
        if (!mode.isEmpty()) {
            widget<QPushButton>(mode)->click();
            widget<QLineEdit>("max_speed")->setText("10000");
        }
        widget<QLineEdit>(field)->setText(value);
        scope->set_fast_sampling(true);
        widget<QPushButton>(move)->click();
        for (int i = 0; i < 100; ++i) {
            run_ms(5);
            scope->fast_tick();
        }
        QVERIFY(scope->target());
        QCOMPARE(int(scope->target()->measured), channel);
        QCOMPARE(scope->target()->value, target);
        const scope::SampleSeries& measured = scope->record().series(scope::Channel(channel));
        QCOMPARE(measured.size(), size_t(100));
        // From rest at 0, it gets at least halfway there (a torque set-point
        // may then be left behind when the speed limit takes over).
        double closest = std::abs(target);
        for (size_t i = 0; i < measured.size(); ++i)
            closest = std::min(closest, std::abs(measured.value(i) - target));
        QVERIFY2(closest < std::abs(target) / 2, qPrintable(QString::number(closest)));
        const scope::SampleSeries& t = scope->record().series(scope::Target);
        QCOMPARE(t.size(), size_t(100));
        QCOMPARE(t.value(99), target);
    }

    void exports_and_recording_read_back() {
        QTemporaryDir dir;
        QVERIFY(scope->start_recording(dir.filePath("record.csv"), nullptr));
        scope->set_fast_sampling(true);
        fill_move("1000");
        widget<QPushButton>("move_to")->click();
        for (int i = 0; i < 50; ++i) {
            run_ms(10);
            scope->fast_tick();
        }
        scope->stop_recording();
        scope->set_running(false);
        scope->set_view(0.095, 0.305);
        channel_box(scope::Current)->setChecked(false);
        QString error;
        QVERIFY2(scope->export_csv(dir.filePath("shown.csv"), &error), qPrintable(error));
        QVERIFY(scope->export_png(dir.filePath("shown.png")));

        std::vector<scope::SampleRow> rows;
        scope::ChannelSet channels{};
        QFile shown(dir.filePath("shown.csv"));
        QVERIFY(shown.open(QIODevice::ReadOnly));
        QVERIFY2(scope::read_csv(shown, rows, channels, &error), qPrintable(error));
        QCOMPARE(channels, (scope::ChannelSet{true, true, false, true}));
        QCOMPARE(rows.size(), size_t(21));  // 0.10 s to 0.30 s every 10 ms
        const scope::SampleSeries& p = scope->record().series(scope::Position);
        const size_t first = p.first_at_or_after(0.095);
        for (size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].value[scope::Position], p.value(first + i));
            QCOMPARE(rows[i].value[scope::Target], 1000.0);
        }

        QFile recorded(dir.filePath("record.csv"));
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QVERIFY2(scope::read_csv(recorded, rows, channels, &error), qPrintable(error));
        QCOMPARE(rows.size(), scope->record().rows());
        QCOMPARE(rows.back().value[scope::Position], p.value(p.size() - 1));

        const QImage picture(dir.filePath("shown.png"));
        QVERIFY(!picture.isNull() && picture.width() > 300);
    }

    // The picture names the drive and the time, and carries the step
    // figures and the cursors, in a caption above the plot.
    void the_picture_carries_its_figures_cursors_node_and_time() {
        fill_move("1000");
        scope->set_fast_sampling(true);
        scope->arm_step_response(true);
        widget<QPushButton>("move_to")->click();
        for (int i = 0; i < 100; ++i) {
            run_ms(10);
            scope->fast_tick();
        }
        scope->redraw();
        scope->set_cursor(0, 0.2);
        scope->set_cursor(1, 0.5);
        const QStringList caption = scope->picture_caption();
        const QString text = caption.join('\n');
        QVERIFY2(text.contains("Node 1") &&
                     text.contains(QDate::currentDate().toString(Qt::ISODate)) &&
                     text.contains("Rise ") && text.contains("Overshoot") &&
                     text.contains("Δt 300.0 ms") && text.contains("位置 Position:"),
                 qPrintable(text));

        QTemporaryDir dir;
        QVERIFY(scope->export_png(dir.filePath("scope.png")));
        const QImage picture(dir.filePath("scope.png"));
        const QImage plot = scope->plot()->toPixmap(0, 0, 1.0).toImage();
        QCOMPARE(picture.width(), plot.width());
        const int caption_height = picture.height() - plot.height();
        QVERIFY(caption_height >= caption.size() * 10);
        // The caption is written: dark pixels above the plot.
        int dark = 0;
        for (int y = 0; y < caption_height; ++y)
            for (int x = 0; x < picture.width(); ++x) dark += qGray(picture.pixel(x, y)) < 128;
        QVERIFY(dark > 100);
    }

    // With the view zoomed, Export CSV asks: the shown time (Yes) or the
    // whole record (No); with the whole record in view it does not ask.
    void exporting_a_zoomed_view_asks_what_to_export_data() {
        QTest::addColumn<double>("view_start");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("rows");
        QTest::newRow("zoomed, the shown time") << 0.195 << int(QMessageBox::Yes) << 1 << 11;
        QTest::newRow("zoomed, the whole record") << 0.195 << int(QMessageBox::No) << 1 << 31;
        QTest::newRow("zoomed, cancelled") << 0.195 << int(QMessageBox::Cancel) << 1 << -1;
        QTest::newRow("all in view") << 0.0 << int(QMessageBox::Yes) << 0 << 31;
    }
    void exporting_a_zoomed_view_asks_what_to_export() {
        QFETCH(double, view_start);
        QFETCH(int, answer);
        QFETCH(int, questions);
        QFETCH(int, rows);
        scope->set_fast_sampling(true);
        for (int i = 0; i <= 30; ++i) {  // 0 to 0.3 s
            scope->fast_tick();
            run_ms(10);
        }
        scope->set_running(false);
        scope->set_view(view_start, 0.305);
        QTemporaryDir dir;
        const QString path = dir.filePath("scope.csv");
        dialogs::set_save_file_handler(
            [&path](const dialogs::SaveFileRequest&, QString*) { return path; });
        testing_support::MessageRecorder boxes;
        boxes.answer_next(QMessageBox::StandardButton(answer));
        scope->findChild<QPushButton*>("scope_export_csv")->click();
        dialogs::set_save_file_handler(nullptr);
        QCOMPARE(boxes.messages().size(), questions);
        if (questions)
            QVERIFY2(boxes.texts()[0].contains("0.195 – 0.305 s") &&
                         boxes.texts()[0].contains("0.000 – 0.300 s"),
                     qPrintable(boxes.texts()[0]));
        QFile file(path);
        if (rows < 0) {
            QVERIFY(!file.exists());
            return;
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        std::vector<scope::SampleRow> read;
        scope::ChannelSet channels{};
        QString error;
        QVERIFY2(scope::read_csv(file, read, channels, &error), qPrintable(error));
        QCOMPARE(int(read.size()), rows);
    }

    // The disk fills while recording and exporting: the exports fail with
    // the reason and leave the earlier files whole; the recording stops at
    // once, says so, and its file ends after the last whole row written.
    void a_full_disk_is_said_and_loses_no_earlier_file() {
        QTemporaryDir dir;
        const QString csv = dir.filePath("shown.csv");
        const QString png = dir.filePath("shown.png");
        const QString record = dir.filePath("record.csv");
        auto bytes_of = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        auto sample_for_ms = [this](int ms) {
            for (int i = 0; i < ms / 10; ++i) {
                run_ms(10);
                scope->fast_tick();
            }
        };
        MessageRecorder boxes;
        scope->set_fast_sampling(true);
        sample_for_ms(200);
        QString error;
        QVERIFY2(scope->export_csv(csv, &error), qPrintable(error));
        QVERIFY2(scope->export_png(png, &error), qPrintable(error));
        const QByteArray earlier_csv = bytes_of(csv);
        const QByteArray earlier_png = bytes_of(png);
        const size_t rows_before = scope->record().series(scope::Position).size();
        QVERIFY(scope->start_recording(record, &error));
        sample_for_ms(1500);  // one block of rows reaches the disk
        {
            const small_disk::Full full(dir.path(), 100);  // part of the next block
            sample_for_ms(1500);
            QVERIFY(!scope->recording());
            QVERIFY(!scope->export_csv(csv, &error));
            QVERIFY2(error.contains("space", Qt::CaseInsensitive), qPrintable(error));
            QVERIFY(!scope->export_png(png, &error));
            QVERIFY2(error.contains("space", Qt::CaseInsensitive), qPrintable(error));
        }
        QVERIFY(!scope->findChild<QPushButton*>("scope_record")->isChecked());
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(
            boxes.texts().first().contains("记录已停止") && boxes.texts().first().contains(record),
            qPrintable(boxes.texts().first()));
        QCOMPARE(bytes_of(csv), earlier_csv);
        QCOMPARE(bytes_of(png), earlier_png);

        std::vector<scope::SampleRow> rows;
        scope::ChannelSet channels{};
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QVERIFY2(scope::read_csv(recorded, rows, channels, &error), qPrintable(error));
        QVERIFY(recorded.size() > 0 && bytes_of(record).endsWith('\n'));
        // The rows up to the last block before the disk filled, in order.
        const scope::SampleSeries& p = scope->record().series(scope::Position);
        QVERIFY2(rows.size() >= 50 && rows_before + rows.size() < p.size(),
                 qPrintable(QString::number(rows.size())));
        QCOMPARE(rows.back().value[scope::Position], p.value(rows_before + rows.size() - 1));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"record.csv", "shown.csv", "shown.png"}));
    }
};

QTEST_MAIN(TestScopeWindow)
#include "test_scope_window.moc"
