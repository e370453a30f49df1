// SDO transfers queued for a window and run from a zero-interval timer: each
// tick works for at most a few milliseconds (one reply wait at a time), then
// returns to the event loop, so the window stays live during a read-all.
#ifndef TARVOLO_OD_SDO_QUEUE_H
#define TARVOLO_OD_SDO_QUEUE_H

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

#include "canopen/sdo_client.h"

namespace od {

class SdoQueue : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const canopen::SdoResult&)>;
    // The longest a tick keeps the event loop waiting.
    static constexpr int kSliceMs = 10;

    explicit SdoQueue(QObject* parent = nullptr);

    void set_node_id(int node_id) { client_.set_node_id(node_id); }
    int node_id() const { return client_.node_id(); }
    void set_timeout_ms(int ms) { client_.set_timeout_ms(ms); }

    void add(const canopen::SdoTransfer& transfer, Done done);
    // Drops the waiting transfers and aborts the running one; their callbacks are not called.
    void cancel_all();
    bool idle() const { return jobs_.empty() && !client_.busy(); }

signals:
    void drained();

private:
    void tick();

    canopen::SdoClient client_;
    std::deque<std::pair<canopen::SdoTransfer, Done>> jobs_;
    Done running_;
    QTimer timer_;
};

}  // namespace od

#endif
