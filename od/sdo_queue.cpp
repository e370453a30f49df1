#include "od/sdo_queue.h"

#include <QScopedValueRollback>
#include <chrono>

namespace od {

namespace {

// The slices are measured on the dispatcher's clock, the one the transfers wait on.
BusMicros now() {
    return FrameDispatcher::instance().now();
}

}  // namespace

SdoQueue::SdoQueue(QObject* parent) : QObject(parent), client_(1) {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &SdoQueue::tick);
}

SdoQueue::~SdoQueue() {
    cancel_all();
}

void SdoQueue::add(const canopen::SdoTransfer& transfer, Done done) {
    jobs_.emplace_back(transfer, std::move(done));
    if (!timer_.isActive()) timer_.start();
}

void SdoQueue::run_now() {
    if (!in_tick_ && timer_.isActive()) tick();
}

void SdoQueue::cancel_all() {
    jobs_.clear();
    running_ = false;
    running_done_ = nullptr;
    client_.cancel();
}

bool SdoQueue::begin_next() {
    if (jobs_.empty()) return false;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    running_done_ = std::move(job.second);
    client_.begin(job.first);  // may end at once when the adapter refuses the frame
    return true;
}

void SdoQueue::finish_running(BusMicros slice_end) {
    const canopen::SdoResult result = client_.result();
    Done done = std::move(running_done_);
    running_ = false;
    running_done_ = nullptr;
    // Only while the tick goes on: a request left unanswered over a pass of the
    // event loop could meet another window's exchange with the same node there.
    if (now() + std::chrono::microseconds(kAheadMarginUs) < slice_end) begin_next();
    if (result.passed_over_count > 0) emit passed_over(result.passed_over_text());
    if (done) done(result);  // may add jobs or cancel
}

void SdoQueue::tick() {
    const QScopedValueRollback<bool> in_tick(in_tick_, true);
    const BusMicros end = now() + slice_;
    do {
        if (!running_ && !begin_next()) {
            timer_.stop();
            emit drained();
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now());
        if (client_.step(int(std::max<int64_t>(left.count(), 1)))) finish_running(end);
    } while (now() < end);
}

}  // namespace od
