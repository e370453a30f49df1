// The NMT and EMCY panel (NMT与紧急报文 / NMT and EMCY), opened from the
// object-dictionary window: each node's NMT state as its heartbeats,
// guarding answers and boot-up messages show it, NMT commands to one node or
// to all, and the emergency messages received, with their texts.
//
// It only reads the bus trace tap (every 100 ms, while shown) and sends only
// the commands the user asks for: no request of its own gets between a
// control window and the replies it waits for.
#ifndef TARVOLO_OD_NMT_WINDOW_H
#define TARVOLO_OD_NMT_WINDOW_H

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>

#include "canopen/nmt_emcy.h"
#include "link/dispatcher.h"

class QLabel;
class QSpinBox;
class QTableWidget;

class nmt_window : public QMainWindow {
    Q_OBJECT
public:
    // Rows of the emergency list kept; older ones go first.
    static constexpr int kMaxEmergencies = 10000;

    explicit nmt_window(QWidget* parent = nullptr);
    ~nmt_window() override;

    // The node the command buttons address (0: every node).
    void set_target(int node);
    // Hands out what the adapter holds now (an idle pump of the frame
    // dispatcher, which calls take() for each frame); the timer calls it while
    // the panel is shown.
    void poll();
    // Takes one frame, received or sent, as the dispatcher hands it out.
    void take(const ReceivedFrame& frame);
    // The clock the age of a state is measured with, in the unit of the tap's
    // time stamps; the tap's own clock unless a test sets another.
    void set_clock(std::function<uint64_t()> now_us) { now_us_ = std::move(now_us); }
    // Marks the states older than three heartbeat periods as lost (poll() calls it).
    void show_ages();
    // Sends `request` to `node` (0: every node) after the user confirmed the
    // commands that stop a node or reset it. False when not sent.
    bool send_command(canopen::NmtCommand request, int node);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct NodeSeen {
        bool heard = false;         // a state came; otherwise only its heartbeat time is known
        bool by_heartbeat = false;  // the last state came in a heartbeat
        uint8_t state = 0;
        QString source;
        uint64_t time_us = 0;
        // The heartbeat time written to or read from the node (1017h), and
        // when; else the interval two successive heartbeats agreed on.
        uint64_t configured_period_us = 0;
        uint64_t configured_at_us = 0;
        uint64_t observed_period_us = 0;
        uint64_t last_interval_us = 0;
        bool lost = false;
        uint64_t period_us() const {
            return configured_period_us ? configured_period_us : observed_period_us;
        }
    };

    void subscribe();
    void unsubscribe();
    void take_heartbeat(NodeSeen& seen, uint64_t time_us);
    void show_node(int node);
    void add_emergency(const canopen::Emergency& emergency, uint64_t time_us);
    void set_status(const QString& text);

    QTableWidget* nodes_ = nullptr;
    QTableWidget* emergencies_ = nullptr;
    QSpinBox* target_ = nullptr;
    QLabel* status_ = nullptr;
    std::map<int, NodeSeen> seen_;
    // When a guarding request (remote frame on 700h + node) last went by.
    std::map<int, uint64_t> guarded_at_us_;
    QTimer timer_;
    std::function<uint64_t()> now_us_;
    ScopedListener listener_;
    uint64_t lost_at_start_ = 0;
    uint64_t lost_ = 0;
};

#endif
