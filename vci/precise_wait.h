// Waits that end on their deadline. A sleeping thread is woken late by the
// kernel's timer slack (50 us by default) and its wake-up latency; a wait
// here sets the waiting thread's slack to 1 ns, sleeps until shortly before
// the deadline and spins the rest (at most kSpinWindow).
#ifndef TARVOLO_VCI_PRECISE_WAIT_H
#define TARVOLO_VCI_PRECISE_WAIT_H

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>

namespace vci {

using WaitClock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kSpinWindow{200};

// Timer slack of 1 ns for the calling thread (once per thread).
inline void use_tight_timer_slack() {
    thread_local bool done = false;
    if (done) return;
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    done = true;
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Sleeps until kSpinWindow before `deadline`, then spins until it.
inline void wait_until(WaitClock::time_point deadline) {
    use_tight_timer_slack();
    const WaitClock::time_point wake = deadline - kSpinWindow;
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
    if (since_epoch > 0) {
        timespec at{static_cast<time_t>(since_epoch / 1000000000),
                    static_cast<long>(since_epoch % 1000000000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    while (WaitClock::now() < deadline) spin_pause();
}

inline void wait_for(std::chrono::microseconds duration) {
    wait_until(WaitClock::now() + duration);
}

}  // namespace vci

#endif
