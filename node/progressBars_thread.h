// The scan warm-up: drives the first fifth of the node window's progress bar
// and then asks the window to scan. It only emits the window's signals (the
// window receives them queued) and never touches a widget.
#ifndef TARVOLO_NODE_PROGRESSBARS_THREAD_H
#define TARVOLO_NODE_PROGRESSBARS_THREAD_H

#include <QThread>

class Set_node;

class progressBars_thread : public QThread {
    Q_OBJECT
public:
    static constexpr int kLastStep = 300;
    static constexpr int kStepsPerPercent = 15;  // 300 / 15 = 20: the warm-up's share of the bar
    static constexpr unsigned long kStepDelayMs = 1;

    // `window` is the node window whose func3/Scan signals the thread emits.
    explicit progressBars_thread(Set_node* window);

protected:
    void run() override;

private:
    Set_node* window_;
};

#endif
