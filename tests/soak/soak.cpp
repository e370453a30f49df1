// Soak run: both control windows poll a simulated drive (real clock) through
// their own timers, with the node window's keep-alive running, for a given
// time. Reports the resident memory over the run and every missed poll (a
// gap of more than 1.5 s between two polls of a window, or a window that
// locked). Exit status 1 when a poll was missed.
//   soak [--seconds N]   (default 3600)
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "canopen/control_CANopen.h"
#include "custom/control_CAN.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "node/Set_node.h"
#include "shell/fonts.h"
#include "shell/windows.h"
#include "sim/bus.h"

namespace {

constexpr int kDriveId = 1;
constexpr qint64 kLongestGapMs = 1500;

long resident_kib() {
    long pages_total = 0, pages_resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
        std::fclose(f);
    }
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Sees every frame on the bus and notes when each window's poll starts: the
// custom window's link check (ReadCurrent) and the CANopen window's first
// read (6064h).
class PollWatcher : public sim::Drive {
public:
    explicit PollWatcher(const QElapsedTimer& clock) : sim::Drive(121, 1231), clock_(clock) {}

    struct Track {
        const char* name;
        qint64 last_ms = -1;
        long polls = 0;
        long missed = 0;
        qint64 longest_gap_ms = 0;
        void seen(qint64 now) {
            if (last_ms >= 0) {
                const qint64 gap = now - last_ms;
                longest_gap_ms = std::max(longest_gap_ms, gap);
                if (gap > kLongestGapMs) {
                    ++missed;
                    std::printf("  missed poll: %s, %lld ms without a poll at t=%.1f s\n", name,
                                static_cast<long long>(gap), now / 1000.0);
                }
            }
            last_ms = now;
            ++polls;
        }
    };
    Track custom{"custom window"};
    Track canopen{"CANopen window"};

    void on_frame(const sim::Frame& f, std::vector<sim::Frame>&) override {
        const qint64 now = clock_.elapsed();
        if (f.id == 0x640 + kDriveId && f.length == 2 && f.data[0] == 0x00 && f.data[1] == 0x08)
            custom.seen(now);
        if (f.id == 0x600 + kDriveId && f.data[0] == 0x40 && f.data[1] == 0x64 && f.data[2] == 0x60)
            canopen.seen(now);
    }

private:
    const QElapsedTimer& clock_;
};

struct Windows {
    monitor custom_feed;
    monitor canopen_feed;
    std::unique_ptr<control_CAN> custom;
    std::unique_ptr<control_CANopen> canopen;
    std::unique_ptr<Set_node> node;
    Windows() {
        custom_monitor = &custom_feed;
        canopen_monitor = &canopen_feed;
        custom = std::make_unique<control_CAN>();
        custom_control_window = custom.get();
        canopen = std::make_unique<control_CANopen>();
        canopen_control_window = canopen.get();
        node = std::make_unique<Set_node>();
        node_window = node.get();
    }
};

// Scans, connects the drive with the custom protocol and shows both control
// windows; both start polling.
bool connect_drive(Windows& w) {
    w.custom->show();
    w.node->scan_node();
    QListWidget* list = w.node->findChild<QListWidget*>(QStringLiteral("listWidget_2"));
    if (!list || list->count() == 0) return false;
    list->setCurrentRow(0);
    w.node->findChild<QPushButton*>(QStringLiteral("Connect"))->click();
    w.canopen->show();  // a node is connected: its show event unlocks it
    return link_state.custom_polling == 1 && link_state.canopen_polling == 1;
}

void enter_program_folder() {
    const QString here = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(here + QStringLiteral("/Document"))) QDir::setCurrent(here);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVOLO_BUS", "sim");
    long seconds = 3600;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::max(5L, std::atol(argv[++i]));
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    enter_program_folder();

    QElapsedTimer clock;
    clock.start();
    sim::Bus& bus = sim::Bus::instance();
    bus.reset({kDriveId});
    auto watcher_owner = std::make_unique<PollWatcher>(clock);
    PollWatcher* watcher = watcher_owner.get();
    bus.add_drive(std::move(watcher_owner));
    open_adapter();
    if (link_state.error_code != 0) {
        std::fprintf(stderr, "soak: the simulated adapter did not open\n");
        return 2;
    }
    link_state.device_open = 1;

    Windows windows;
    if (!connect_drive(windows)) {
        std::fprintf(stderr, "soak: the drive did not connect\n");
        return 2;
    }
    std::printf("soak: %ld s, both control windows polling drive %d, keep-alive running\n", seconds,
                kDriveId);

    const long start_kib = resident_kib();
    long settled_kib = 0;  // after the first minute (or tenth of the run), when caches are warm
    qint64 settled_ms = 0;
    long highest_kib = start_kib;
    long locks = 0;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        bus.clear_transmitted();  // the simulator's frame log is not the program's memory
        const long now_kib = resident_kib();
        highest_kib = std::max(highest_kib, now_kib);
        const long elapsed_s = clock.elapsed() / 1000;
        if (!settled_kib && elapsed_s >= std::min(60L, seconds / 10 + 1)) {
            settled_kib = now_kib;
            settled_ms = clock.elapsed();
        }
        if (link_state.custom_polling != 1 || link_state.canopen_polling != 1) {
            ++locks;
            std::printf("  window locked at t=%ld s (custom %d, CANopen %d)\n", elapsed_s,
                        link_state.custom_polling, link_state.canopen_polling);
        }
        if (elapsed_s % 60 == 0)
            std::printf("  t=%4ld s  RSS %ld KiB  polls %ld / %ld\n", elapsed_s, now_kib,
                        watcher->custom.polls, watcher->canopen.polls);
        std::fflush(stdout);
        if (elapsed_s >= seconds) app.quit();
    });
    sampler.start();
    app.exec();

    const long end_kib = resident_kib();
    const long growth_kib = settled_kib ? end_kib - settled_kib : 0;
    const double settled_hours = (clock.elapsed() - settled_ms) / 3.6e6;
    std::printf(
        "RSS: start %ld KiB, settled %ld KiB, end %ld KiB, highest %ld KiB; growth after settling "
        "%+ld KiB "
        "(%+.0f KiB per hour)\n",
        start_kib, settled_kib, end_kib, highest_kib, growth_kib,
        settled_hours > 0 ? growth_kib / settled_hours : 0.0);
    for (const PollWatcher::Track* t : {&watcher->custom, &watcher->canopen})
        std::printf("%-15s polls %ld, missed %ld, longest gap %lld ms\n", t->name, t->polls,
                    t->missed, static_cast<long long>(t->longest_gap_ms));
    std::printf("locked samples: %ld\n", locks);

    windows.canopen->close();
    windows.custom->close();
    close_adapter();
    const bool clean = watcher->custom.missed == 0 && watcher->canopen.missed == 0 && locks == 0;
    return clean ? 0 : 1;
}
