// Samples per second that the CANopen window's scope takes from the node's
// transmit PDOs, with the scope sending SYNC at 1000 Hz (1 ms cycle), against
// the simulated drive on the in-process bus with the real clock, in cyclic
// synchronous position (mode 3) and profile velocity (mode 1). Baseline in
// the same run: the SYNC frames the scope sent per second. Also the longest
// the event loop waited (a 10 ms probe timer) while the plot redraws, and the
// peak memory, for long runs.
//   bench_scope_stream [SECONDS] [MODE...]   (modes 3 and 1 when none is given)
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/stall_probe.h"
#include "canopen/control_CANopen.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "scope/scope_window.h"
#include "shell/fonts.h"
#include "sim/bus.h"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const char* const kSteps[] = {
    "Stop_remote_node",  "Reset_communication", "Operating_mode", "Set_velocity",
    "Disable_Sync",      "Set_cycle_period",    "TPDO_MAP",       "RPDO_MAP",
    "Start_remote_node", "Enable_Sync",         "Enable"};

void run(int mode, const char* name, double seconds) {
    control_CANopen window;
    link_state.canopen_base_id = 0x601;
    link_state.comm_cycle_us = 1000;
    window.casuals();
    auto* selector = window.findChild<QComboBox*>("comboBox");
    selector->setCurrentIndex(mode);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    emit selector->activated(selector->currentText());
    QT_WARNING_POP
    for (const char* step : kSteps) {
        auto* b = window.findChild<QPushButton*>(step);
        if (b->isEnabled()) b->click();
    }
    if (!window.drive_enabled()) {
        std::printf("%s: the set-up did not enable the drive\n", name);
        return;
    }
    window.findChild<QPushButton*>("scope_button")->click();
    scope::ScopeWindow* scope = window.scope_window();
    scope->findChild<QCheckBox*>("scope_send_sync")->setChecked(true);
    scope->set_fast_sampling(true);

    const long rss_before = peak_rss_kib();
    QElapsedTimer t;
    t.start();
    StallProbe probe;
    probe.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    scope->set_fast_sampling(false);
    const double s = t.nsecsElapsed() / 1e9;
    const size_t samples = scope->record().rows();
    std::printf(
        "%-34s %6.1f s: %8zu samples = %7.1f samples/s; SYNC sent %8lld = %7.1f /s "
        "(%.1f %% answered by a sample)\n",
        name, s, samples, samples / s, scope->syncs_sent(), scope->syncs_sent() / s,
        scope->syncs_sent() ? 100.0 * samples / scope->syncs_sent() : 0.0);
    std::printf("%-34s worst event-loop stall %lld ms; peak RSS %.1f -> %.1f MiB\n", "",
                (long long)probe.worst_ms(), rss_before / 1024.0, peak_rss_kib() / 1024.0);
    std::fflush(stdout);
    window.disconnects();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVOLO_BUS", "sim");
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 10;
    sim::Bus::instance().reset({1});
    open_adapter();
    if (link_state.error_code != 0) {
        std::fprintf(stderr, "bench_scope_stream: the simulated adapter did not open\n");
        return 1;
    }
    link_state.device_open = 1;
    link_state.protocol = protocol_canopen();
    link_state.node_id = 1;
    link_state.node_connected = 1;
    link_state.firmware_has_canopen = 1;
    std::vector<int> modes;
    for (int i = 2; i < argc; ++i) modes.push_back(std::atoi(argv[i]));
    if (modes.empty()) modes = {3, 1};
    for (int mode : modes) {
        if (mode == 3)
            run(3, "cyclic synchronous position (3)", seconds);
        else if (mode == 1)
            run(1, "profile velocity (1)", seconds);
        else
            std::fprintf(stderr, "bench_scope_stream: mode %d is not measured (3 or 1)\n", mode);
    }
    return 0;
}
