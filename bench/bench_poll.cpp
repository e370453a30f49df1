// How long one status poll of each control window holds the GUI thread, on
// the simulated bus with the real clock. Each poll runs once a second, so the
// time of one poll is the GUI thread's blocked time per second. Also: the
// poll that finds the drive gone, and the keep-alive's retry while it stays
// gone (every 2 s).
//   bench_poll [POLLS]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "canopen/control_CANopen.h"
#include "custom/control_CAN.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "shell/fonts.h"
#include "sim/bus.h"

namespace {

struct Figures {
    double median_ms;
    double p99_ms;
    double max_ms;
};

Figures time_calls(int count, const std::function<void()>& call) {
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    QElapsedTimer t;
    for (int i = 0; i < count; ++i) {
        t.start();
        call();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], ms.back()};
}

void print_line(const char* what, int count, const Figures& f, double period_ms) {
    std::printf(
        "%-44s (%3d runs): median %6.2f ms  p99 %6.2f ms  max %6.2f ms  -> %5.1f ms blocked per s "
        "(%.1f%%)\n",
        what, count, f.median_ms, f.p99_ms, f.max_ms, f.median_ms * 1000.0 / period_ms,
        f.median_ms * 100.0 / period_ms);
    std::fflush(stdout);
}

// The lookup files are read from ./Document, as the program does from its own folder.
void enter_program_folder() {
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    if (QFileInfo::exists(bin + QStringLiteral("/Document"))) QDir::setCurrent(bin);
}

void bench_custom_window(int polls) {
    control_CAN window;
    link_state.custom_cob_id = 0x641;
    window.casual();
    if (link_state.custom_polling != 1) {
        std::printf("custom window: the drive did not answer the read-back\n");
        return;
    }
    print_line("control_CAN::thread(), drive answers", polls,
               time_calls(polls, [&] { window.thread(); }), 1000);

    sim::Bus::instance().set_silent(1, true);
    print_line("control_CAN::thread(), drive gone (locks)", 1,
               time_calls(1, [&] { window.thread(); }), 1000);
    print_line("control_CAN::casual(), keep-alive retry", 20,
               time_calls(20, [&] { window.casual(); }), 2000);
    sim::Bus::instance().set_silent(1, false);
    window.cut();
}

void bench_canopen_window(int polls) {
    control_CANopen window;
    link_state.node_id = 1;
    link_state.canopen_base_id = 0x601;
    window.casuals();
    if (link_state.canopen_polling != 1) {
        std::printf("CANopen window: the node did not answer the read-back\n");
        return;
    }
    print_line("control_CANopen::tim(), node answers", polls,
               time_calls(polls, [&] { window.tim(); }), 1000);

    sim::Bus::instance().set_silent(1, true);
    print_line("control_CANopen::tim(), node gone (locks)", 1, time_calls(1, [&] { window.tim(); }),
               1000);
    print_line("control_CANopen::casuals(), keep-alive retry", 20,
               time_calls(20, [&] { window.casuals(); }), 2000);
    sim::Bus::instance().set_silent(1, false);
    window.disconnects();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVOLO_BUS", "sim");
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    enter_program_folder();
    const int polls = argc > 1 ? std::max(10, atoi(argv[1])) : 200;

    sim::Bus::instance().reset({1});
    open_adapter();
    if (link_state.error_code != 0) {
        std::fprintf(stderr, "bench_poll: the simulated adapter did not open\n");
        return 1;
    }
    link_state.device_open = 1;
    std::printf("lookup files: %s\n", QFileInfo::exists(QStringLiteral("./Document/Err.xml"))
                                          ? "./Document found"
                                          : "./Document missing (lookups return empty)");
    bench_custom_window(polls);
    bench_canopen_window(polls);
    close_adapter();
    return 0;
}
