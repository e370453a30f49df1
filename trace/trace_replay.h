// Replays frames onto the bus with their original timing, from a timer in
// the GUI thread (no nested event loop, no second thread on the adapter).
// Bounded: every frame is sent once, a pause longer than kMaxGapUs in the
// log is shortened to kMaxGapUs, and one tick sends at most kMaxPerTick
// frames, so the GUI keeps running. stop() ends it at once.
#ifndef TARVOLO_TRACE_TRACE_REPLAY_H
#define TARVOLO_TRACE_TRACE_REPLAY_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include "trace/trace_frame.h"

class TraceReplay : public QObject {
    Q_OBJECT
public:
    static constexpr uint64_t kMaxGapUs = 1000000;
    static constexpr int kMaxPerTick = 256;

    // Sends one frame; false when the adapter refused it.
    using Sender = std::function<bool(const TraceFrame&)>;

    explicit TraceReplay(QObject* parent = nullptr);
    void set_sender(Sender sender) { sender_ = std::move(sender); }

    // The moment each frame is due, in µs after the start, from its time stamps.
    static std::vector<uint64_t> schedule(const std::vector<TraceFrame>& frames);

    void start(std::vector<TraceFrame> frames);
    void stop();
    bool running() const { return timer_.isActive(); }
    size_t sent() const { return next_; }
    size_t total() const { return frames_.size(); }

signals:
    // refused: the adapter refused a frame and the replay stopped there.
    void finished(size_t sent, bool refused);

private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    Sender sender_;
    std::vector<TraceFrame> frames_;
    std::vector<uint64_t> due_us_;
    size_t next_ = 0;
};

#endif
