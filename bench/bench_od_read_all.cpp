// Read-all of the object-dictionary window against the simulated drive, held
// against its bound: the number of SDO exchanges times the fixed cost of one
// exchange, plus 5 %. The fixed cost is measured in the same run by the same
// transfers run back to back with the blocking SdoClient (no window, no event
// loop). Also reports the longest the event loop waited during the read-all,
// and the paint of the window's final state, which follows the end.
//   bench_od_read_all [RUNS] [EDS]
// Without an EDS argument it loads the first *.eds in Document/ beside the
// program, or else a data sheet of the objects the simulated drive answers.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "canopen/sdo_client.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "od/eds.h"
#include "od/od_window.h"

namespace {

// The objects the simulated drive answers, as (index, sub, type) rows.
QByteArray fallback_sheet() {
    struct Row {
        uint16_t index;
        int subs;  // 0: a VAR
        const char* type;
    };
    const Row rows[] = {
        {0x1000, 0, "0x0007"}, {0x1005, 0, "0x0007"}, {0x1006, 0, "0x0007"}, {0x100C, 0, "0x0006"},
        {0x100D, 0, "0x0005"}, {0x1018, 5, "0x0007"}, {0x1400, 3, "0x0007"}, {0x1600, 5, "0x0007"},
        {0x1800, 6, "0x0007"}, {0x1A00, 5, "0x0007"}, {0x6041, 0, "0x0006"}, {0x605A, 0, "0x0003"},
        {0x6060, 0, "0x0002"}, {0x6061, 0, "0x0002"}, {0x6064, 0, "0x0004"}, {0x6065, 0, "0x0007"},
        {0x6067, 0, "0x0007"}, {0x606C, 0, "0x0004"}, {0x606D, 0, "0x0006"}, {0x6071, 0, "0x0003"},
        {0x6072, 0, "0x0006"}, {0x6075, 0, "0x0007"}, {0x6076, 0, "0x0007"}, {0x6078, 0, "0x0003"},
        {0x607A, 0, "0x0004"}, {0x607F, 0, "0x0007"}, {0x6081, 0, "0x0007"}, {0x6083, 0, "0x0007"},
        {0x6084, 0, "0x0007"}, {0x6085, 0, "0x0007"}, {0x603F, 0, "0x0006"}, {0x60FF, 0, "0x0004"},
        {0x6502, 0, "0x0007"}};
    QByteArray text;
    for (const Row& r : rows) {
        const QByteArray hex = QByteArray::number(r.index, 16).toUpper();
        if (r.subs == 0) {
            text += "[" + hex + "]\nParameterName=Object " + hex + "\nDataType=" + r.type +
                    "\nAccessType=rw\n";
            continue;
        }
        text += "[" + hex + "]\nParameterName=Object " + hex +
                "\nObjectType=0x9\nSubNumber=" + QByteArray::number(r.subs) + "\n";
        for (int s = 0; s < r.subs; ++s)
            text += "[" + hex + "sub" + QByteArray::number(s) + "]\nParameterName=Sub " +
                    QByteArray::number(s) + "\nDataType=" + (s == 0 ? "0x0005" : r.type) +
                    "\nAccessType=rw\n";
    }
    return text;
}

QString find_sheet(const QStringList& args, QTemporaryDir& dir) {
    if (args.size() > 2) return args[2];
    const QDir documents(QCoreApplication::applicationDirPath() + "/../bin/Document");
    const QStringList found = documents.entryList({"*.eds"}, QDir::Files, QDir::Name);
    if (!found.isEmpty()) return documents.filePath(found.first());
    const QString path = dir.path() + "/drive.eds";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(fallback_sheet());
    return path;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("TARVOLO_BUS")) qputenv("TARVOLO_BUS", "sim");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 5;
    QTemporaryDir dir;
    const QString sheet = find_sheet(args, dir);
    const od::ParseResult parsed = od::read_eds_file(sheet);
    if (!parsed.ok()) {
        std::printf("%s: %s\n", qPrintable(sheet), qPrintable(parsed.error->text()));
        return 1;
    }
    open_adapter();
    if (link_state.error_code != 0) {
        std::printf("no bus (TARVOLO_BUS=%s)\n", qgetenv("TARVOLO_BUS").constData());
        return 1;
    }
    link_state.device_open = 1;
    link_state.node_id = 1;
    link_state.canopen_base_id = 0x601;

    std::vector<std::pair<uint16_t, uint8_t>> readable;
    for (const od::Object& o : parsed.dictionary.objects)
        for (const od::Entry& e : o.entries)
            if (od::readable(e.access)) readable.emplace_back(e.index, e.sub);

    od_window window;
    if (!window.load_eds(sheet)) return 1;
    window.show();

    std::vector<double> per_exchange_us, read_all_ms, ratio, longest_stall_ms;
    std::vector<double> after_end_ms, ratio_with_paint;
    int exchanges = 0, failed = 0;
    for (int run = 0; run < runs; ++run) {
        // The fixed cost: the same transfers, back to back, blocking.
        canopen::SdoClient client(1);
        exchanges = 0;
        failed = 0;
        QElapsedTimer t;
        t.start();
        for (const auto& [index, sub] : readable) {
            const canopen::SdoResult r = client.upload(index, sub);
            exchanges += r.exchanges;
            failed += r.ok() ? 0 : 1;
        }
        const double baseline_ms = t.nsecsElapsed() / 1e6;
        per_exchange_us.push_back(baseline_ms * 1000.0 / std::max(exchanges, 1));

        // The window's read-all, with a probe timer measuring the event loop's longest wait.
        QEventLoop loop;
        bool finished = false;
        const auto connection = QObject::connect(&window, &od_window::batch_finished, [&] {
            finished = true;
            loop.quit();
        });
        QElapsedTimer probe_clock;
        double stall = 0;
        QTimer probe;
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            stall = std::max(stall, probe_clock.nsecsElapsed() / 1e6);
            probe_clock.restart();
        });
        // The click finds the window idle and painted.
        app.processEvents();
        probe_clock.start();
        probe.start();
        t.restart();
        window.read_all();  // may end within its first slice, before the loop runs
        if (!finished) loop.exec();
        QObject::disconnect(connection);
        const double ms = t.nsecsElapsed() / 1e6;
        // The read-all may end inside a long tick, before the probe fires again.
        stall = std::max(stall, probe_clock.nsecsElapsed() / 1e6);
        probe.stop();
        // What the read-all leaves for the event loop once it has ended: the
        // paint of the window's final state.
        t.restart();
        app.processEvents();
        const double after_ms = t.nsecsElapsed() / 1e6;
        read_all_ms.push_back(ms);
        ratio.push_back(ms / baseline_ms);
        ratio_with_paint.push_back((ms + after_ms) / baseline_ms);
        after_end_ms.push_back(after_ms);
        longest_stall_ms.push_back(stall);
    }
    std::printf("data sheet %s: %zu readable entries, %d SDO exchanges per read-all (%d refused)\n",
                qPrintable(QDir(sheet).dirName()), readable.size(), exchanges, failed);
    std::printf("fixed cost of one exchange (blocking client): median %.1f us\n",
                median(per_exchange_us));
    std::printf("bound: %d exchanges x %.1f us x 1.05 = %.2f ms\n", exchanges,
                median(per_exchange_us), exchanges * median(per_exchange_us) * 1.05 / 1000.0);
    std::printf(
        "read-all in the window: median %.2f ms over %d runs, %.1f %% of exchanges x cost\n",
        median(read_all_ms), runs, 100.0 * median(ratio));
    std::printf("paint of the final state after the end: median %.2f ms; with it %.1f %%\n",
                median(after_end_ms), 100.0 * median(ratio_with_paint));
    std::printf("longest event-loop wait during read-all: median %.1f ms, max %.1f ms\n",
                median(longest_stall_ms),
                *std::max_element(longest_stall_ms.begin(), longest_stall_ms.end()));
    return 0;
}
