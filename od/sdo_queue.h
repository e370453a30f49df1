// SDO transfers queued for a window and run from a zero-interval timer: each
// tick works for at most kSliceMs (one reply wait at a time), then returns to
// the event loop, so the window stays live during a read-all.
// When a transfer ends within a tick, the next one's request goes on the bus
// before the ended one's callback runs: the window's work on a result (tree,
// report, progress) takes place while the node answers instead of adding to
// every exchange. The requests and their order are the same as one transfer
// after the other.
#ifndef TARVOLO_OD_SDO_QUEUE_H
#define TARVOLO_OD_SDO_QUEUE_H

#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>

#include "canopen/sdo_client.h"
#include "link/dispatcher.h"

namespace od {

class SdoQueue : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const canopen::SdoResult&)>;
    // The longest a tick keeps the event loop waiting. Each return to the event
    // loop repaints what changed (about a millisecond for the window's tree and
    // bars): at 40 ms that is 2.5 % of a long batch, and input still waits less
    // than the 50 ms the bus trace allows itself.
    static constexpr int kSliceMs = 40;
    // The next transfer is begun ahead of a callback only with this much of the
    // tick left: far more than a callback takes, so its reply is waited for in the tick.
    static constexpr int kAheadMarginUs = 500;

    explicit SdoQueue(QObject* parent = nullptr);
    // Aborts a running transfer on the bus.
    ~SdoQueue() override;

    void set_node_id(int node_id) { client_.set_node_id(node_id); }
    int node_id() const { return client_.node_id(); }
    void set_timeout_ms(int ms) { client_.set_timeout_ms(ms); }
    void set_limits(const canopen::SdoLimits& limits) { client_.set_limits(limits); }
    // How long a tick works (kSliceMs unless set); a tick waits for one reply at least.
    void set_slice(std::chrono::milliseconds slice) { slice_ = slice; }

    // Queues a transfer, run from the event loop. Callbacks run in the order of
    // the transfers; a callback may add transfers (they go to the back) or cancel all.
    void add(const canopen::SdoTransfer& transfer, Done done);
    // Runs a tick now rather than on the event loop's next pass: the click that
    // queued a batch is painted together with the batch's first slice instead
    // of once before it. Does nothing inside a tick (from a callback).
    void run_now();
    // Drops the waiting transfers and aborts the running one; their callbacks are not called.
    void cancel_all();
    bool idle() const { return jobs_.empty() && !running_; }

signals:
    void drained();
    // A transfer passed over frames of the node that answered none of its
    // requests (SdoResult::passed_over_text()), sent before its callback runs.
    void passed_over(const QString& text);

private:
    void tick();
    // Starts the first waiting transfer; false when none waits.
    bool begin_next();
    // Hands the ended transfer's result to its callback, the next transfer already
    // begun if the tick ending at `slice_end` (the dispatcher's time) goes on.
    void finish_running(BusMicros slice_end);

    canopen::SdoClient client_;
    std::deque<std::pair<canopen::SdoTransfer, Done>> jobs_;
    bool running_ = false;  // a transfer was begun and its callback is still due
    bool in_tick_ = false;
    std::chrono::milliseconds slice_{kSliceMs};
    Done running_done_;
    QTimer timer_;
};

}  // namespace od

#endif
