#include "link/adapter.h"
#include "vci/precise_wait.h"

// The pause ends on time: an exchange's receive window starts when it should.
void pause_ms(int ms) {
    if (ms > 0) vci::wait_for(std::chrono::milliseconds(ms));
}
