#include "node/progressBars_thread.h"

#include "node/Set_node.h"

progressBars_thread::progressBars_thread(Set_node* window) : QThread(window), window_(window) {}

void progressBars_thread::run() {
    for (int i = 0; i <= kLastStep; ++i) {
        emit window_->func3(i / kStepsPerPercent);
        msleep(kStepDelayMs);
    }
    emit window_->Scan();
}
