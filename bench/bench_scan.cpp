// Time of a full node scan (IDs 1 to 64) through the node window's own scan
// loop, with 0, 3 and 64 drives on the simulated bus (real clock). The bound
// it is held against: about 16 ms per absent ID (6 ms pause + 10 ms receive
// wait) and 6 ms per present one.
//   bench_scan [REPEATS]
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "link/adapter.h"
#include "link/link_state.h"
#include "node/Set_node.h"
#include "shell/fonts.h"
#include "sim/bus.h"

namespace {

constexpr int kHighestId = 64;

std::vector<int> first_ids(int count) {
    std::vector<int> ids(static_cast<size_t>(count));
    std::iota(ids.begin(), ids.end(), 1);
    return ids;
}

bool open_bus_with(const std::vector<int>& nodes) {
    if (link_state.device_open) close_adapter();
    sim::Bus::instance().reset(nodes);
    open_adapter();
    if (link_state.error_code != 0) return false;
    link_state.device_open = 1;
    return true;
}

// Found rows are the non-empty rows of the list.
int found_rows(const Set_node& node) {
    const QListWidget* list = node.findChild<QListWidget*>(QStringLiteral("listWidget_2"));
    int found = 0;
    for (int i = 0; list && i < list->count(); ++i)
        if (!list->item(i)->text().isEmpty()) ++found;
    return found;
}

void run_case(const char* label, const std::vector<int>& nodes, int repeats) {
    if (!open_bus_with(nodes)) {
        std::printf("%-16s the simulated adapter did not open\n", label);
        return;
    }
    Set_node node;  // Min 1, Max 64 as the form gives them
    std::vector<double> ms;
    int found = 0;
    QElapsedTimer t;
    for (int r = 0; r < repeats; ++r) {
        t.start();
        node.scan_node();
        ms.push_back(t.nsecsElapsed() / 1e6);
        found = found_rows(node);
    }
    std::sort(ms.begin(), ms.end());
    const int present = static_cast<int>(nodes.size());
    const int absent = kHighestId - present;
    const double bound = absent * 16.0 + present * 6.0;
    const double median = ms[ms.size() / 2];
    std::printf(
        "%-16s found %2d  median %7.1f ms  max %7.1f ms  bound %6.0f ms  (%.1f%% of bound)\n",
        label, found, median, ms.back(), bound, 100.0 * median / bound);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TARVOLO_BUS", "sim");
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::printf("full scan of IDs 1..64 through Set_node::scan_node, %d repeats each\n", repeats);
    run_case("0 drives", {}, repeats);
    run_case("3 drives", sim::Bus::default_nodes(), repeats);
    run_case("64 drives", first_ids(kHighestId), repeats);
    close_adapter();
    return 0;
}
