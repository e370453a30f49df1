// The longest the event loop stalled: a precise timer ticks every interval,
// and a gap between two ticks beyond the interval is time the loop was held.
#ifndef TARVOLO_BENCH_STALL_PROBE_H
#define TARVOLO_BENCH_STALL_PROBE_H

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

class StallProbe {
public:
    explicit StallProbe(int interval_ms = 10) : interval_ms_(interval_ms) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ms_ = std::max(worst_ms_, now - last_tick_ms_ - interval_ms_);
            last_tick_ms_ = now;
        });
    }
    void start() {
        clock_.start();
        last_tick_ms_ = 0;
        worst_ms_ = 0;
        timer_.start(interval_ms_);
    }
    void stop() { timer_.stop(); }
    qint64 worst_ms() const { return worst_ms_; }

private:
    int interval_ms_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_tick_ms_ = 0;
    qint64 worst_ms_ = 0;
};

#endif
