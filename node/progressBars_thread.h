// The scan warm-up: drives the first fifth of the node window's progress bar
// and then asks the window to scan. It only emits the window's signals (the
// window receives them queued) and never touches a widget.
#ifndef TARVOLO_NODE_PROGRESSBARS_THREAD_H
#define TARVOLO_NODE_PROGRESSBARS_THREAD_H

#include <QThread>
#include <atomic>

class Set_node;

class progressBars_thread : public QThread {
    Q_OBJECT
public:
    static constexpr int kLastStep = 300;
    static constexpr int kStepsPerPercent = 15;  // 300 / 15 = 20: the warm-up's share of the bar
    static constexpr unsigned long kStepDelayMs = 1;

    // `window` is the node window whose func3/Scan signals the thread emits.
    explicit progressBars_thread(Set_node* window);

    // The pause after each step: kStepDelayMs, so that the user sees the bar
    // fill; tests set 0, and the warm-up then takes no time. Takes effect at
    // the next start.
    void set_step_delay_ms(unsigned long ms) { step_delay_ms_ = ms; }

protected:
    void run() override;

private:
    Set_node* window_;
    std::atomic<unsigned long> step_delay_ms_{kStepDelayMs};
};

#endif
