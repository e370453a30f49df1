// Replays frames onto the bus with their original timing, from a timer in
// the GUI thread (no nested event loop, no second thread on the adapter).
// Bounded: a pause longer than kMaxGapUs in the log is shortened to
// kMaxGapUs, and one tick sends at most kMaxPerTick frames, so the GUI keeps
// running. A replay is a session: load() takes the frames and sends nothing;
// resume() runs them on the clock at the chosen speed (around again and
// again when looping); step() sends just the next one, pausing a run;
// stop() ends the session at once.
#ifndef TARVOLO_TRACE_TRACE_REPLAY_H
#define TARVOLO_TRACE_TRACE_REPLAY_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

#include "trace/trace_filter.h"
#include "trace/trace_frame.h"

class TraceReplay : public QObject {
    Q_OBJECT
public:
    static constexpr uint64_t kMaxGapUs = 1000000;
    static constexpr int kMaxPerTick = 256;

    // Sends one frame; false when the adapter refused it.
    using Sender = std::function<bool(const TraceFrame&)>;

    // Which frames of a log go back on the bus: those this program sent,
    // received ones only when asked; and only identifiers `ids` passes.
    struct Choice {
        bool received = false;
        trace_filter::Filter ids;
    };
    static bool chosen(const TraceFrame& frame, const Choice& choice) {
        return (choice.received || frame.transmitted()) && choice.ids.passes(frame.id);
    }

    explicit TraceReplay(QObject* parent = nullptr);
    void set_sender(Sender sender) { sender_ = std::move(sender); }

    // The moment each frame is due, in µs after the start, from its time stamps.
    static std::vector<uint64_t> schedule(const std::vector<TraceFrame>& frames);

    void load(std::vector<TraceFrame> frames);
    void resume();
    // load() then resume().
    void start(std::vector<TraceFrame> frames);
    // Sends the next frame now; false when no session is loaded.
    bool step();
    void stop();

    // 1.0: the log's own pace; 2.0 twice as fast. Takes effect at once.
    void set_speed(double speed);
    void set_loop(bool loop) { loop_ = loop; }

    bool running() const { return timer_.isActive(); }
    bool active() const { return !frames_.empty(); }
    size_t sent() const { return sent_; }
    size_t total() const { return frames_.size(); }
    const std::vector<TraceFrame>& frames() const { return frames_; }

signals:
    // The session ended after `sent` frames; refused: the adapter refused a
    // frame and the replay stopped there.
    void finished(size_t sent, bool refused);

private:
    void tick();
    bool send_next();
    void end_session(bool refused);
    uint64_t position_us() const;

    QTimer timer_;
    QElapsedTimer clock_;
    Sender sender_;
    std::vector<TraceFrame> frames_;
    std::vector<uint64_t> due_us_;
    size_t next_ = 0;
    size_t sent_ = 0;
    double speed_ = 1.0;
    bool loop_ = false;
    uint64_t base_us_ = 0;  // log time at which the clock was started
};

#endif
