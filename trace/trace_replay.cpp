#include "trace/trace_replay.h"

TraceReplay::TraceReplay(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, &TraceReplay::tick);
}

std::vector<uint64_t> TraceReplay::schedule(const std::vector<TraceFrame>& frames) {
    std::vector<uint64_t> due(frames.size());
    uint64_t at = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        // A log may be unsorted or have a clock step: never wait backwards.
        const uint64_t gap = frames[i].time_us > frames[i - 1].time_us
                                 ? frames[i].time_us - frames[i - 1].time_us
                                 : 0;
        at += gap < kMaxGapUs ? gap : kMaxGapUs;
        due[i] = at;
    }
    return due;
}

void TraceReplay::start(std::vector<TraceFrame> frames) {
    stop();
    frames_ = std::move(frames);
    due_us_ = schedule(frames_);
    next_ = 0;
    clock_.start();
    timer_.start();
    tick();
}

void TraceReplay::stop() {
    if (!timer_.isActive()) return;
    timer_.stop();
    emit finished(next_, false);
}

void TraceReplay::tick() {
    const uint64_t now_us = static_cast<uint64_t>(clock_.nsecsElapsed() / 1000);
    for (int n = 0; n < kMaxPerTick && next_ < frames_.size() && due_us_[next_] <= now_us; ++n) {
        if (!sender_ || !sender_(frames_[next_])) {
            timer_.stop();
            emit finished(next_, true);
            return;
        }
        ++next_;
    }
    if (next_ == frames_.size()) {
        timer_.stop();
        emit finished(next_, false);
    }
}
