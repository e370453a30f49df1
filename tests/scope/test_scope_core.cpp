// The scope's record, its display reduction, the step-response figures
// (also from a move recorded on the simulated drive) and its CSV files.
#include <QBuffer>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "custom/custom_protocol.h"
#include "scope/axis_labels.h"
#include "scope/decimate.h"
#include "scope/sample_record.h"
#include "scope/scope_csv.h"
#include "scope/step_response.h"
#include "sim/motion_profile.h"
#include "tests/sim/sim_fixture.h"

using namespace scope;

namespace {

SampleSeries series_of(const std::vector<std::pair<double, double>>& samples) {
    SampleSeries s;
    for (const auto& [t, v] : samples) s.append(t, v);
    return s;
}

// A noisy signal with rare spikes, the kind a reduction must not smooth away.
SampleSeries noisy(size_t n) {
    SampleSeries s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        double v = std::sin(i * 0.001) * 1000 + static_cast<int>(x >> 24) - 128;
        if (i % 9973 == 17) v += (i % 2 ? 50000 : -50000);
        s.append(i * 0.001, v);
    }
    return s;
}

}  // namespace

class TestScopeCore : public QObject {
    Q_OBJECT
private slots:
    // Each pixel column of the reduction keeps exactly the smallest and the
    // largest sample of that column, whatever the window and the column count.
    void reduction_keeps_each_columns_extremes_data() {
        QTest::addColumn<double>("t0");
        QTest::addColumn<double>("t1");
        QTest::addColumn<int>("columns");
        QTest::newRow("whole record, 1200 columns") << 0.0 << 1099.999 << 1200;
        QTest::newRow("whole record, 1 column") << 0.0 << 1099.999 << 1;
        QTest::newRow("middle, odd count") << 33.3333 << 150.0101 << 7;
        QTest::newRow("window past both ends") << -10.0 << 1250.0 << 640;
        QTest::newRow("narrow window") << 100.0 << 100.9 << 300;
        // Samples are stored in chunks of 2^20: sample 1,048,576 is at 1048.576 s.
        QTest::newRow("across a chunk's end") << 1048.0 << 1049.1 << 300;
    }
    void reduction_keeps_each_columns_extremes() {
        QFETCH(double, t0);
        QFETCH(double, t1);
        QFETCH(int, columns);
        const SampleSeries s = noisy(1100000);
        const Points p = decimate_min_max(s, t0, t1, columns);
        QVERIFY(p.size() <= size_t(2 * columns + 2));
        QVERIFY(std::is_sorted(p.times.begin(), p.times.end()));

        const double width = (t1 - t0) / columns;
        auto column_of = [&](double t) {
            return std::min(static_cast<int>(std::floor((t - t0) / width)), columns - 1);
        };
        std::map<int, std::pair<double, double>> expected, got;
        auto widen = [](std::map<int, std::pair<double, double>>& m, int c, double v) {
            auto it = m.find(c);
            if (it == m.end())
                m[c] = {v, v};
            else
                it->second = {std::min(it->second.first, v), std::max(it->second.second, v)};
        };
        for (size_t i = 0; i < s.size(); ++i)
            if (s.time(i) >= t0 && s.time(i) <= t1)
                widen(expected, column_of(s.time(i)), s.value(i));
        for (size_t i = 0; i < p.size(); ++i)
            if (p.times[i] >= t0 && p.times[i] <= t1)
                widen(got, column_of(p.times[i]), p.values[i]);
        QCOMPARE(got, expected);
        // Lines run to the edges: the neighbours outside the window are there.
        if (t0 > 0) QVERIFY(p.times.front() < t0);
        if (t1 < s.time(s.size() - 1)) QVERIFY(p.times.back() > t1);
    }

    // Samples are stored in chunks of 2^20: each reads back as appended on
    // both sides of a chunk's end, and the search by time crosses it.
    void series_reads_back_across_chunks() {
        const size_t n = (size_t(1) << 20) + 10;
        SampleSeries s;
        for (size_t i = 0; i < n; ++i) s.append(double(i), -double(i));
        QCOMPARE(s.size(), n);
        for (size_t i : {size_t(0), n - 12, n - 11, n - 10, n - 1}) {
            QCOMPARE(s.time(i), double(i));
            QCOMPARE(s.value(i), -double(i));
            QCOMPARE(s.first_at_or_after(double(i) - 0.5), i);
        }
        QCOMPARE(s.first_at_or_after(double(n)), n);
        QCOMPARE(s.first_at_or_after(-1.0), size_t(0));
        s.clear();
        QVERIFY(s.empty());
        s.append(1.0, 2.0);
        QCOMPARE(s.value(0), 2.0);
    }

    void few_samples_are_drawn_as_they_are() {
        const SampleSeries s = series_of({{0, 1}, {1, 5}, {2, -3}, {3, 2}});
        const Points p = decimate_min_max(s, 0.5, 2.5, 100);
        QCOMPARE(p.times, (std::vector<double>{0, 1, 2, 3}));
        QCOMPARE(p.values, (std::vector<double>{1, 5, -3, 2}));
        QCOMPARE(decimate_min_max(SampleSeries(), 0, 1, 10).size(), size_t(0));
        const ValueRange r = value_range(s, 0.5, 2.5);
        QVERIFY(r.valid);
        QCOMPARE(r.low, -3.0);
        QCOMPARE(r.high, 5.0);
        QVERIFY(!value_range(s, 5, 6).valid);
    }

    void record_keeps_rows_per_channel() {
        SampleRecord r;
        SampleRow a;
        a.time_s = 1;
        a.set(Position, 10);
        a.set(Target, 100);
        SampleRow b;
        b.time_s = 0.5;  // older than the last one: kept at the last one's time
        b.set(Position, 11);
        b.set(Speed, 3);
        r.append(a);
        r.append(b);
        r.append(SampleRow{});  // a row with no channel is not a row
        QCOMPARE(r.rows(), size_t(2));
        QCOMPARE(r.series(Position).size(), size_t(2));
        QCOMPARE(r.series(Position).time(1), 1.0);
        QCOMPARE(r.series(Speed).size(), size_t(1));
        QCOMPARE(r.series(Current).size(), size_t(0));
        QCOMPARE(r.series(Target).value(0), 100.0);
        r.clear();
        QVERIFY(r.empty());
        QCOMPARE(r.series(Position).size(), size_t(0));
    }

    void step_figures_data() {
        QTest::addColumn<std::vector<double>>("values");  // one sample every 0.1 s from t = 0
        QTest::addColumn<double>("target");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("risen");
        QTest::addColumn<double>("rise");
        QTest::addColumn<double>("overshoot");
        QTest::addColumn<bool>("settled");
        QTest::addColumn<double>("settling");
        // 10 % (10) is crossed at 0.15 s, 90 % (90) at 0.375 s; peak 120; inside ±2 from 0.8 s.
        QTest::newRow("overshoot and ringing")
            << std::vector<double>{0, 0, 20, 60, 100, 120, 110, 95, 101, 100, 99} << 100.0 << true
            << true << 0.225 << 20.0 << true << 0.8;
        QTest::newRow("downward step")
            << std::vector<double>{500, 500, 400, 200, 100, 100} << 100.0 << true << true << 0.22
            << 0.0 << true << 0.4;  // 10 % at 0.14 s, 90 % at 0.36 s
        QTest::newRow("never reaches 90 %") << std::vector<double>{0, 10, 30, 50, 80, 85} << 100.0
                                            << true << false << 0.0 << 0.0 << false << 0.0;
        QTest::newRow("last sample outside the band")
            << std::vector<double>{0, 100, 100, 100, 97} << 100.0 << true << true << 0.08 << 0.0
            << false << 0.0;
        QTest::newRow("target equals the start")
            << std::vector<double>{7, 7, 8} << 7.0 << false << false << 0.0 << 0.0 << false << 0.0;
    }
    void step_figures() {
        QFETCH(std::vector<double>, values);
        QFETCH(double, target);
        SampleSeries s;
        for (size_t i = 0; i < values.size(); ++i) s.append(i * 0.1, values[i]);
        const StepResponse r = analyse_step(s, 0.05, target);
        QTEST(r.valid, "valid");
        QTEST(r.risen, "risen");
        QTEST(r.settled, "settled");
        QFETCH(double, rise);
        QFETCH(double, overshoot);
        QFETCH(double, settling);
        if (r.risen)
            QVERIFY2(std::abs(r.rise_time_s - rise) < 1e-9,
                     qPrintable(QString::number(r.rise_time_s)));
        QVERIFY2(std::abs(r.overshoot_percent - overshoot) < 1e-9,
                 qPrintable(QString::number(r.overshoot_percent)));
        // Settling is counted from the command at 0.05 s.
        if (r.settled)
            QVERIFY2(std::abs(r.settling_time_s - (settling - 0.05)) < 1e-9,
                     qPrintable(QString::number(r.settling_time_s)));
        // Known to within the sample interval.
        if (r.risen) QCOMPARE(r.rise_resolution_s, 0.1);
        if (r.settled) QCOMPARE(r.settling_resolution_s, 0.1);
    }

    // The precision of a figure follows the sample interval where it was
    // measured: a crossing between two samples 1 s apart is known to a second.
    void step_figures_carry_the_interval_they_were_measured_at() {
        // Fast samples until 0.3 s, then one a second.
        const SampleSeries s =
            series_of({{0, 0}, {0.1, 5}, {0.2, 20}, {0.3, 40}, {1.3, 95}, {2.3, 100}, {3.3, 100}});
        const StepResponse r = analyse_step(s, 0, 100);
        QVERIFY(r.risen && r.settled);
        QCOMPARE(r.rise_resolution_s, 1.0);  // 90 % is crossed between 0.3 and 1.3 s
        QCOMPARE(r.settling_resolution_s, 1.0);
        QCOMPARE(decimals_for(r.rise_resolution_s), 0);
    }

    void decimals_follow_the_resolution_data() {
        QTest::addColumn<double>("resolution");
        QTest::addColumn<int>("decimals");
        QTest::newRow("1 Hz") << 1.0 << 0;
        QTest::newRow("0.2 s") << 0.2 << 1;
        QTest::newRow("10 ms") << 0.01 << 2;
        QTest::newRow("5 ms") << 0.005 << 3;
        QTest::newRow("50 µs, shown to the ms") << 0.00005 << 3;
        QTest::newRow("10 s") << 10.0 << 0;
    }
    void decimals_follow_the_resolution() {
        QFETCH(double, resolution);
        QTEST(decimals_for(resolution), "decimals");
    }

    void tick_labels_never_repeat_data() {
        QTest::addColumn<QVector<double>>("ticks");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("whole steps")
            << QVector<double>{0, 5000, 10000} << QStringList{"0", "5000", "10000"};
        QTest::newRow("a flat signal far from zero")
            << QVector<double>{1234566, 1234566.5, 1234567, 1234567.5}
            << QStringList{"1234566.0", "1234566.5", "1234567.0", "1234567.5"};
        QTest::newRow("small steps")
            << QVector<double>{-0.02, 0, 0.02} << QStringList{"-0.02", "0.00", "0.02"};
        QTest::newRow("zero with a rounding error")
            << QVector<double>{-0.5, -1e-17, 0.5} << QStringList{"-0.5", "0.0", "0.5"};
        QTest::newRow("a step of 0.25")
            << QVector<double>{0, 0.25, 0.5} << QStringList{"0.00", "0.25", "0.50"};
    }
    void tick_labels_never_repeat() {
        QFETCH(QVector<double>, ticks);
        QTEST(tick_labels(ticks), "labels");
    }

    // A move of the simulated drive, read back once per millisecond through
    // the drive maker's protocol, gives the figures of its trapezoidal
    // profile: 5000 cnt at 10000 cnt/s, accelerating at 50000 cnt/s² and
    // braking at 25000 cnt/s² (0.2 s up, 0.2 s cruise, 0.4 s down).
    void step_figures_of_a_recorded_trapezoidal_move() {
        using namespace custom_protocol;
        sim_test::Fixture f;
        f.custom_write(1, SetControlMode, 3);
        f.custom_write(1, MotionSpeed, 10000);
        f.custom_write(1, MotionAcceleration, 50000);
        f.custom_write(1, MotionDeceleration, 25000);
        f.custom_write(1, SetEnable, 1);
        f.custom_write(1, SetMotionMode, 1);
        f.custom_write(1, SetRelativeDistance, 0);
        f.custom_write(1, SetTargetPosition, 5000);

        SampleSeries position;
        position.append(0, f.custom_read(1, ReadPosition));
        QCOMPARE(f.custom(1, {0x00, 0x83}).size(), size_t(1));  // StartMotion at t = 0
        for (int ms = 1; ms <= 1000; ++ms) {
            f.run_ms(1);
            position.append(ms / 1000.0, f.custom_read(1, ReadPosition));
        }
        const StepResponse r = analyse_step(position, 0, 5000);
        QVERIFY(r.valid && r.risen && r.settled);
        // 10 % (500 cnt) at √(2·500/50000) s; 90 % when 500 cnt of braking
        // remain, √(2·500/25000) s before the end at 0.8 s; inside ±2 % when
        // 100 cnt remain, √(2·100/25000) s before the end.
        const double t10 = std::sqrt(2 * 500.0 / 50000), t90 = 0.8 - std::sqrt(2 * 500.0 / 25000);
        const double settle = 0.8 - std::sqrt(2 * 100.0 / 25000);
        const double tolerance = 0.002;  // two sampling periods
        QVERIFY2(std::abs(r.rise_time_s - (t90 - t10)) < tolerance,
                 qPrintable(QString::number(r.rise_time_s)));
        QVERIFY2(std::abs(r.settling_time_s - settle) < tolerance,
                 qPrintable(QString::number(r.settling_time_s)));
        QVERIFY2(r.overshoot_percent < 0.01, qPrintable(QString::number(r.overshoot_percent)));
        QCOMPARE(position.value(position.size() - 1), 5000.0);

        // The same figures from the drive's own set-point generator, stepped
        // at the drive's 1 ms: what came over the bus is that profile.
        sim::TrapezoidGenerator generator;
        const sim::ProfileLimits limits{10000, 50000, 25000};
        SampleSeries profile;
        profile.append(0, generator.position());
        for (int ms = 1; ms <= 1000; ++ms) {
            generator.step_to(5000, limits, 0.001);
            profile.append(ms / 1000.0, generator.position());
        }
        const StepResponse expected = analyse_step(profile, 0, 5000);
        QVERIFY(expected.risen && expected.settled);
        const double one_sample = 0.001;
        QVERIFY2(std::abs(r.rise_time_s - expected.rise_time_s) <= one_sample,
                 qPrintable(QString("%1 %2").arg(r.rise_time_s).arg(expected.rise_time_s)));
        QVERIFY2(std::abs(r.settling_time_s - expected.settling_time_s) <= one_sample,
                 qPrintable(QString("%1 %2").arg(r.settling_time_s).arg(expected.settling_time_s)));
        QCOMPARE(r.overshoot_percent, expected.overshoot_percent);
    }

    void csv_reads_back_what_it_wrote() {
        SampleRecord record;
        for (int i = 0; i < 5; ++i) {
            SampleRow row;
            row.time_s = i * 0.001;
            row.set(Position, 1000 + i);
            if (i % 2 == 0) row.set(Speed, -250.5 * i);
            row.set(Current, 300);
            if (i == 3) row.set(Target, 2000);
            record.append(row);
        }
        const ChannelSet shown{true, true, false, true};
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QString error;
        // Only the rows from 1 ms to 3 ms, and not the current.
        QVERIFY(write_csv(buffer, record, shown, 0.001, 0.003, &error));
        const QStringList lines = QString::fromUtf8(buffer.data()).split('\n');
        QCOMPARE(lines.mid(0, 5),
                 (QStringList{"time_s,position_cnt,speed_cnt_per_s,target", "0.001000,1001,,",
                              "0.002000,1002,-501,", "0.003000,1003,,2000", ""}));
        buffer.seek(0);
        std::vector<SampleRow> rows;
        ChannelSet channels{};
        QVERIFY2(read_csv(buffer, rows, channels, &error), qPrintable(error));
        QCOMPARE(channels, shown);
        QCOMPARE(rows.size(), size_t(3));
        QCOMPARE(rows[1].time_s, 0.002);
        QVERIFY(rows[1].has[Speed] && !rows[1].has[Target] && !rows[1].has[Current]);
        QCOMPARE(rows[1].value[Speed], -501.0);
        QCOMPARE(rows[2].value[Target], 2000.0);
    }

    void csv_refuses_what_it_does_not_understand_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("no header")
            << QByteArray("0.1,2\n") << "line 1: the header does not start with time_s";
        QTest::newRow("unknown column")
            << QByteArray("time_s,torque\n") << "line 1: unknown column torque";
        QTest::newRow("short row")
            << QByteArray("time_s,position_cnt\n0.1,5\n0.2\n") << "line 3: wrong number of cells";
        QTest::newRow("text value")
            << QByteArray("time_s,position_cnt\n0.1,five\n") << "line 2: value is not a number";
    }
    void csv_refuses_what_it_does_not_understand() {
        QFETCH(QByteArray, text);
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        std::vector<SampleRow> rows;
        ChannelSet channels{};
        QString error;
        QVERIFY(!read_csv(buffer, rows, channels, &error));
        QTEST(error, "error");
    }
};

QTEST_GUILESS_MAIN(TestScopeCore)
#include "test_scope_core.moc"
