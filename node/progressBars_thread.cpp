/*
 * Runs the scan's warm-up off the GUI thread: it emits progress steps through the window's func3,
 * then Scan to start scan_node.
 */
#include "node/progressBars_thread.h"

#include "node/Set_node.h"

progressBars_thread::progressBars_thread(Set_node* window) : QThread(window), window_(window) {}

void progressBars_thread::run() {
    const unsigned long delay_ms = step_delay_ms_;
    for (int i = 0; i <= kLastStep; ++i) {
        emit window_->func3(i / kStepsPerPercent);
        if (delay_ms > 0) msleep(delay_ms);
    }
    emit window_->Scan();
}
