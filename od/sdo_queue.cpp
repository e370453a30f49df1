#include "od/sdo_queue.h"

#include <chrono>

namespace od {

SdoQueue::SdoQueue(QObject* parent) : QObject(parent), client_(1) {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &SdoQueue::tick);
}

void SdoQueue::add(const canopen::SdoTransfer& transfer, Done done) {
    jobs_.emplace_back(transfer, std::move(done));
    if (!timer_.isActive()) timer_.start();
}

void SdoQueue::cancel_all() {
    jobs_.clear();
    running_ = nullptr;
    client_.cancel();
}

void SdoQueue::tick() {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(kSliceMs);
    while (clock::now() < end) {
        if (!client_.busy()) {
            if (jobs_.empty()) {
                timer_.stop();
                emit drained();
                return;
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = std::move(job.second);
            client_.begin(job.first);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now());
        if (!client_.step(int(std::max<int64_t>(left.count(), 1)))) continue;
        Done done = std::move(running_);
        running_ = nullptr;
        if (done) done(client_.result());  // may add jobs or cancel
    }
}

}  // namespace od
