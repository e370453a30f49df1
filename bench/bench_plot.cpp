// Redraw cost of the scope's plot: four channels of a 1 kHz record, reduced
// to min/max per pixel column, drawn by each candidate plotting library.
// Prints, per record size up to 10 minutes (600 000 rows, 2.4 million points):
// the reduction alone, the redraw with QCustomPlot, the redraw with Qt Charts
// (when built with it), and as a baseline QCustomPlot drawing the whole
// record without our reduction (its own adaptive sampling only).
//   bench_plot [FRAMES_PER_SIZE]
#include <qcustomplot.h>
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#ifdef TARVOLO_BENCH_QTCHARTS
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#endif

#include "scope/decimate.h"
#include "scope/sample_record.h"

namespace {

// Both plot widgets are sized to this full-width window so the libraries paint the same pixel
// area.
constexpr int kWidth = 1366, kHeight = 600;
constexpr int kColumns = 1200;  // plot area of a full-width scope window
constexpr double kRate = 1000;  // rows per second

// ru_maxrss is a high-water mark, so a later reading minus an earlier one shows only how far the
// peak grew, never memory given back.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A move-like record: position ramps, speed and current oscillate, target steps.
void fill(scope::SampleRecord& record, size_t rows) {
    // Starts at the rows already held, so repeated calls only append the missing tail: a record of
    // 600 rows filled to 6000 gains rows 600 to 5999, the last at t = 5.999 s.
    for (size_t i = record.rows(); i < rows; ++i) {
        const double t = static_cast<double>(i) / kRate;
        scope::SampleRow row;
        row.time_s = t;
        // The i % 7 term adds a jitter of 0 to 6 counts on top of the slow sine.
        row.set(scope::Position, 10000 * std::sin(t * 0.5) + (i % 7));
        row.set(scope::Speed, 5000 * std::cos(t * 0.5) + 100 * std::sin(t * 40));
        // (i * 7919) % 13 gives 0 to 12, so this adds 0 to 240 of scattered noise to the current.
        row.set(scope::Current, 300 * std::sin(t * 3) + 20 * ((i * 7919) % 13));
        // Whole seconds divided by 5 alternate parity, so the target toggles every 5 s: t = 7
        // gives 1, odd, so +10000.
        row.set(scope::Target, (static_cast<int>(t) / 5 % 2) ? 10000 : -10000);
        record.append(row);
    }
}

// Expects a non-empty vector; for an even count it returns the upper of the two middle values,
// e.g. index 2 of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maximum(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// CPU time of this thread: the machine is shared, and wall time would count
// the other programs' turns too. Wall time is printed once per size beside it.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Seconds and nanoseconds become milliseconds: 1 s and 500000 ns give 1000.5 ms.
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Written by each time_frames call, so a caller must read it before timing anything else.
double last_wall_median_ms = 0;

// Runs the frame the given number of times, returning each frame's thread CPU time and leaving the
// median wall time in last_wall_median_ms.
std::vector<double> time_frames(int frames, const std::function<void()>& frame) {
    std::vector<double> ms, wall;
    QElapsedTimer t;
    for (int i = 0; i < frames; ++i) {
        t.start();
        const double start = thread_cpu_ms();
        frame();
        ms.push_back(thread_cpu_ms() - start);
        wall.push_back(t.nsecsElapsed() / 1e6);
    }
    last_wall_median_ms = median(wall);
    return ms;
}

// Each channel is reduced over the record's whole time span into kColumns min/max columns.
std::array<scope::Points, scope::kChannelCount> reduce(const scope::SampleRecord& r) {
    std::array<scope::Points, scope::kChannelCount> out;
    for (int c = 0; c < scope::kChannelCount; ++c)
        out[c] = scope::decimate_min_max(r.series(scope::Channel(c)), r.first_time(), r.last_time(),
                                         kColumns);
    return out;
}

QVector<double> to_qvector(const std::vector<double>& v) {
    return QVector<double>(v.begin(), v.end());
}

// One graph per channel; hues c * 90 give 0, 90, 180 and 270 for four channels.
struct CustomPlotScope {
    QCustomPlot plot;
    CustomPlotScope() {
        plot.resize(kWidth, kHeight);
        for (int c = 0; c < scope::kChannelCount; ++c) {
            QCPGraph* g = plot.addGraph();
            g->setPen(QPen(QColor::fromHsv(c * 90, 255, 200), 1));
        }
        plot.show();
    }
    void draw(const std::array<scope::Points, scope::kChannelCount>& pts, double t0, double t1) {
        for (int c = 0; c < scope::kChannelCount; ++c)
            plot.graph(c)->setData(to_qvector(pts[c].times), to_qvector(pts[c].values), true);
        plot.xAxis->setRange(t0, t1);
        // A fixed ±12000 range holds position (±10006), target (±10000) and speed (about ±5100)
        // without autoscaling work.
        plot.yAxis->setRange(-12000, 12000);
        // The immediate refresh paints now instead of queueing, and grab renders the widget to a
        // pixmap, so the paint falls inside the timed frame.
        plot.replot(QCustomPlot::rpImmediateRefresh);
        plot.grab();
    }
    // Copies every sample of every channel and keeps the y range left by draw.
    void draw_unreduced(const scope::SampleRecord& r) {
        for (int c = 0; c < scope::kChannelCount; ++c) {
            const scope::SampleSeries& s = r.series(scope::Channel(c));
            QVector<double> t(static_cast<int>(s.size())), v(static_cast<int>(s.size()));
            for (size_t i = 0; i < s.size(); ++i) {
                t[int(i)] = s.time(i);
                v[int(i)] = s.value(i);
            }
            plot.graph(c)->setData(t, v, true);
        }
        plot.xAxis->setRange(r.first_time(), r.last_time());
        plot.replot(QCustomPlot::rpImmediateRefresh);
        plot.grab();
    }
};

#ifdef TARVOLO_BENCH_QTCHARTS
// The chart, axes and series are handed to the view and chart, which own them from then on.
struct ChartsScope {
    QtCharts::QChartView view;
    QtCharts::QChart* chart = new QtCharts::QChart;
    QtCharts::QValueAxis* x = new QtCharts::QValueAxis;
    QtCharts::QValueAxis* y = new QtCharts::QValueAxis;
    std::array<QtCharts::QLineSeries*, scope::kChannelCount> series{};
    ChartsScope() {
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        for (auto*& s : series) {
            s = new QtCharts::QLineSeries;
            chart->addSeries(s);
            s->attachAxis(x);
            s->attachAxis(y);
        }
        chart->legend()->hide();
        view.setChart(chart);
        view.resize(kWidth, kHeight);
        view.show();
    }
    void draw(const std::array<scope::Points, scope::kChannelCount>& pts, double t0, double t1) {
        for (int c = 0; c < scope::kChannelCount; ++c) {
            QVector<QPointF> p(static_cast<int>(pts[c].size()));
            for (size_t i = 0; i < pts[c].size(); ++i)
                p[int(i)] = QPointF(pts[c].times[i], pts[c].values[i]);
            // replace swaps all points of a series in one call.
            series[c]->replace(p);
        }
        x->setRange(t0, t1);
        y->setRange(-12000, 12000);
        // Grabbing forces the chart to paint inside the timed frame.
        view.grab();
    }
};
#endif

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Any count below 3, including a non-numeric argument that atoi reads as 0, becomes 3.
    const int frames = argc > 1 ? std::max(3, atoi(argv[1])) : 30;
    const long rss_start = peak_rss_kib();

    scope::SampleRecord record;
    QElapsedTimer fill_timer;
    fill_timer.start();
    // The full record is filled once only to measure append cost and memory, then cleared so the
    // size loop below regrows it from empty.
    fill(record, 600000);
    const double fill_ms = fill_timer.nsecsElapsed() / 1e6;
    const long rss_filled = peak_rss_kib();
    std::printf(
        "record: 600000 rows x 4 channels appended in %.0f ms (%.2f us per row); "
        "record holds %.1f MiB, peak RSS +%.1f MiB\n",
        fill_ms, fill_ms * 1000 / 600000, record.memory_bytes() / 1048576.0,
        (rss_filled - rss_start) / 1024.0);
    record.clear();

    CustomPlotScope qcp;
#ifdef TARVOLO_BENCH_QTCHARTS
    ChartsScope charts;
#endif
    std::printf("\n%-10s %-22s %-22s %-22s\n", "rows", "reduce CPU ms (med/max)", "QCustomPlot ms",
                "Qt Charts ms");
    // Sizes rise, so each fill appends only the difference; 600000 rows at 1000 rows per second
    // cover 600 s.
    for (size_t rows : {600, 6000, 60000, 300000, 600000}) {
        fill(record, rows);
        const double t0 = record.first_time(), t1 = record.last_time();
        std::array<scope::Points, scope::kChannelCount> pts;
        // The reduction alone, kept apart so the redraw figures can be read as drawing cost plus
        // this.
        const auto reduce_ms = time_frames(frames, [&] { pts = reduce(record); });
        // Each redraw frame repeats the reduction, as a live scope would.
        const auto qcp_ms = time_frames(frames, [&] { qcp.draw(reduce(record), t0, t1); });
        // Taken at once, because the next time_frames call overwrites it.
        const double qcp_wall = last_wall_median_ms;
#ifdef TARVOLO_BENCH_QTCHARTS
        const auto charts_ms = time_frames(frames, [&] { charts.draw(reduce(record), t0, t1); });
        char charts_text[64];
        std::snprintf(charts_text, sizeof charts_text, "%.2f / %.2f", median(charts_ms),
                      maximum(charts_ms));
#else
        const char* charts_text = "(not built)";
#endif
        std::printf(
            "%-10zu %6.2f / %-13.2f %6.2f / %-13.2f %-22s (QCustomPlot wall median %.1f ms)\n",
            rows, median(reduce_ms), maximum(reduce_ms), median(qcp_ms), maximum(qcp_ms),
            charts_text, qcp_wall);
    }
    // A sliding 10 s window at the end of the full record (the running view).
    {
        // On the full record t1 is 599.999 s, so the window spans 589.999 to 599.999 s: 10000 of
        // the 600000 rows per channel.
        const double t1 = record.last_time(), t0 = t1 - 10;
        auto window = [&] {
            std::array<scope::Points, scope::kChannelCount> out;
            for (int c = 0; c < scope::kChannelCount; ++c)
                out[c] =
                    scope::decimate_min_max(record.series(scope::Channel(c)), t0, t1, kColumns);
            return out;
        };
        const auto qcp_ms = time_frames(frames, [&] { qcp.draw(window(), t0, t1); });
        std::printf("last 10 s of 600000 rows: QCustomPlot %.2f / %.2f ms", median(qcp_ms),
                    maximum(qcp_ms));
#ifdef TARVOLO_BENCH_QTCHARTS
        const auto charts_ms = time_frames(frames, [&] { charts.draw(window(), t0, t1); });
        std::printf(", Qt Charts %.2f / %.2f ms", median(charts_ms), maximum(charts_ms));
#endif
        std::printf("\n");
    }
    // Only three frames, as each copies all 2.4 million points before drawing them.
    const auto raw_ms = time_frames(3, [&] { qcp.draw_unreduced(record); });
    std::printf("baseline: QCustomPlot with the whole record, no reduction: %.1f / %.1f ms\n",
                median(raw_ms), maximum(raw_ms));
    return 0;
}
