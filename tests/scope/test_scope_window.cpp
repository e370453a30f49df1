// The scope opened from the custom-protocol window, against the simulated
// drive with a manual clock: samples from the window's poll and from the
// fast mode (which pauses the poll and stops when the drive falls silent),
// the step response of a move, cursors, CSV and PNG files, recording.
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

class TestScopeWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<control_CAN> window;
    scope::ScopeWindow* scope = nullptr;
    double sim_time_s = 0;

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
        // Three reads of about 6.2 ms each: about 53 samples per second at most.
        QCOMPARE(qRound(scope->reachable_rate_hz()), 54);
        scope->set_fast_sampling(true);
        QVERIFY(!status_timer->isActive());
        bus().clear_transmitted();
        window->thread();  // a poll that fires anyway (a restart by casual()) reads nothing
        QCOMPARE(sent_frames(), QStringList());

        scope->fast_tick();
        QCOMPARE(sent_frames(), (QStringList{"641 00 02", "641 00 05 00 01", "641 00 08"}));
        QCOMPARE(scope->record().rows(), size_t(1));

        // Without speed and current, one read per sample.
        channel_box(scope::Speed)->setChecked(false);
        channel_box(scope::Current)->setChecked(false);
        QCOMPARE(qRound(scope->reachable_rate_hz()), 161);
        bus().clear_transmitted();
        scope->fast_tick();
        QCOMPARE(sent_frames(), QStringList{"641 00 02"});

        scope->set_fast_sampling(false);
        QVERIFY(status_timer->isActive());
    }

    void a_silent_drive_ends_fast_sampling_and_the_poll_finds_it() {
        scope->set_fast_sampling(true);
        scope->fast_tick();
        bus().set_silent(1, true);
        scope->fast_tick();
        QVERIFY(!scope->fast_sampling());
        QTimer* status_timer = window->findChild<QTimer*>();
        QVERIFY(status_timer->isActive());
        window->thread();  // the poll's link check locks the window
        QCOMPARE(link_state.custom_polling, 0);
        QVERIFY(!widget<QPushButton>("move_to")->isEnabled());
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
