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

void TraceReplay::load(std::vector<TraceFrame> frames) {
    stop();
    frames_ = std::move(frames);
    due_us_ = schedule(frames_);
    next_ = 0;
    sent_ = 0;
}

void TraceReplay::start(std::vector<TraceFrame> frames) {
    load(std::move(frames));
    resume();
}

// Log time reached since the clock started, at the chosen speed.
uint64_t TraceReplay::position_us() const {
    return base_us_ +
           static_cast<uint64_t>(static_cast<double>(clock_.nsecsElapsed()) / 1000.0 * speed_);
}

void TraceReplay::resume() {
    if (frames_.empty() || timer_.isActive()) return;
    base_us_ = due_us_[next_];
    clock_.start();
    timer_.start();
    tick();
}

void TraceReplay::set_speed(double speed) {
    if (!(speed > 0)) return;
    if (timer_.isActive()) {
        base_us_ = position_us();
        clock_.start();
    }
    speed_ = speed;
}

// Sends frames_[next_]; at the end a loop starts over, else the session ends.
bool TraceReplay::send_next() {
    if (!sender_ || !sender_(frames_[next_])) {
        end_session(true);
        return false;
    }
    ++sent_;
    if (++next_ < frames_.size()) return true;
    if (!loop_) {
        end_session(false);
        return false;
    }
    next_ = 0;
    if (timer_.isActive()) {
        base_us_ = 0;
        clock_.start();
    }
    return true;
}

bool TraceReplay::step() {
    if (frames_.empty()) return false;
    timer_.stop();
    send_next();
    return true;
}

void TraceReplay::stop() {
    if (frames_.empty()) return;
    end_session(false);
}

void TraceReplay::end_session(bool refused) {
    timer_.stop();
    frames_.clear();
    due_us_.clear();
    next_ = 0;
    emit finished(sent_, refused);
}

void TraceReplay::tick() {
    const uint64_t now_us = position_us();
    // At most one pass of a loop per tick: a log whose frames share one
    // time stamp would otherwise go round for ever inside this call.
    for (int n = 0; n < kMaxPerTick && !frames_.empty() && due_us_[next_] <= now_us; ++n) {
        const bool wrapped_before = next_ + 1 == frames_.size();
        if (!send_next() || (wrapped_before && loop_)) return;
    }
}
