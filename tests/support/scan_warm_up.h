// The node window's scan warm-up in tests: without its pauses, and finished
// by waiting for its thread instead of for the clock.
#ifndef TARVOLO_TESTS_SCAN_WARM_UP_H
#define TARVOLO_TESTS_SCAN_WARM_UP_H

#include <QCoreApplication>
#include <QEvent>

#include "node/Set_node.h"
#include "node/progressBars_thread.h"

namespace testing_support {

inline progressBars_thread& warm_up_of(Set_node& node) {
    auto* thread = node.findChild<progressBars_thread*>();
    if (!thread) qFatal("the node window has no warm-up thread");
    return *thread;
}

inline void make_warm_up_instant(Set_node& node) {
    warm_up_of(node).set_step_delay_ms(0);
}

// Waits for a started warm-up to end and delivers what it emitted (progress
// values, then the scan itself) as the event loop would; nothing when none
// was started.
inline void finish_warm_up(Set_node& node) {
    warm_up_of(node).wait();
    QCoreApplication::sendPostedEvents(&node, QEvent::MetaCall);
}

}  // namespace testing_support

#endif
