// Delay from Transmit to the frame being seen by another client of the bus,
// for frames that each follow an unanswered one (nobody answers any of them),
// sent at the rhythm of a scan over absent IDs (one every 16 ms). Side by side:
//   - the in-process simulated bus: the drives see the frame inside Transmit,
//     so the figure is the time Transmit takes;
//   - the virtual CAN bus through the adapter library: another process (this
//     program again, with --observe) hosts the bus and stamps each frame's
//     arrival on the same monotonic clock;
//   - for reference, Qt's own virtualcan plugin sending the same frames to
//     the same observer (it hosts the bus with Qt's server).
//   bench_bus_delay [RUNS]   (default 1000)
#include <time.h>

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "link/adapter.h"
#include "link/link_state.h"
#include "sim/bus.h"
#include "vci/ECanVci.h"
#include "vci/precise_wait.h"
#include "virtualcan/client.h"

namespace {

constexpr uint32_t kProbeId = 0x123;  // nobody answers it
constexpr uint32_t kEndId = 0x124;
constexpr int kSpacingMs = 16;
constexpr int kOurPort = 35506;
constexpr int kQtPort = 35507;

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

QString bus_url(int port) {
    return QString("tcp://127.0.0.1:%1/can0").arg(port);
}

struct Figures {
    double median_us = 0, p99_us = 0, max_us = 0;
    size_t seen = 0;
};

Figures figures(std::vector<double> us) {
    Figures f;
    f.seen = us.size();
    if (us.empty()) return f;
    std::sort(us.begin(), us.end());
    f.median_us = us[us.size() / 2];
    f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    f.max_us = us.back();
    return f;
}

void print(const char* what, int runs, const Figures& f) {
    std::printf("%-44s %4zu/%d seen: median %8.1f us, p99 %8.1f us, max %8.1f us\n", what, f.seen,
                runs, f.median_us, f.p99_us, f.max_us);
    std::fflush(stdout);
}

VciCanFrame probe(uint32_t id, uint32_t sequence) {
    VciCanFrame f;
    std::memset(&f, 0, sizeof f);
    f.can_id = id;
    f.data_length = 4;
    std::memcpy(f.data_bytes, &sequence, 4);
    return f;
}

// The observer: hosts the bus, stamps every probe, prints "sequence ns"
// lines when the end frame arrives.
int observe(const QString& url) {
    virtualcan::Endpoint endpoint;
    std::string error;
    if (!virtualcan::parse_interface(url.toStdString(), endpoint, error)) return 2;
    std::mutex mutex;
    std::map<uint32_t, int64_t> arrivals;
    bool ended = false;
    virtualcan::Client client(endpoint, [&](const virtualcan::Frame& f) {
        const int64_t now = monotonic_ns();
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t sequence = 0;
        std::memcpy(&sequence, f.data, 4);
        if (f.id == kProbeId) arrivals.emplace(sequence, now);
        if (f.id == kEndId) ended = true;
    });
    if (!client.open(error)) {
        std::fprintf(stderr, "observer: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended) break;
        }
        vci::wait_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& a : arrivals) std::printf("%u %lld\n", a.first, (long long)a.second);
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}

class Observer {
public:
    explicit Observer(int port) {
        process_.start(QCoreApplication::applicationFilePath(), {"--observe", bus_url(port)});
    }
    bool ready() {
        if (!process_.waitForStarted(10000)) return false;
        while (!output_.contains("ready\n")) {
            if (!process_.waitForReadyRead(10000)) return false;
            output_ += process_.readAllStandardOutput();
        }
        return true;
    }
    // Delays in microseconds, given when each probe was sent.
    std::vector<double> delays(const std::vector<int64_t>& sent) {
        while (!output_.contains("end\n") && process_.waitForReadyRead(10000))
            output_ += process_.readAllStandardOutput();
        process_.waitForFinished(10000);
        output_ += process_.readAllStandardOutput();
        std::vector<double> us;
        for (const QByteArray& line : output_.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2) continue;
            const uint32_t sequence = fields[0].toUInt();
            if (sequence < sent.size())
                us.push_back((fields[1].toLongLong() - sent[sequence]) / 1000.0);
        }
        return us;
    }

private:
    QProcess process_;
    QByteArray output_;
};

Figures in_process(int runs) {
    qputenv("TARVOLO_BUS", "sim:1");
    open_adapter();
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
        const VciCanFrame f = probe(kProbeId, uint32_t(i));
        const int64_t t0 = monotonic_ns();
        Transmit(3, 0, 0, &f, 1);
        us.push_back((monotonic_ns() - t0) / 1000.0);
        vci::wait_for(std::chrono::milliseconds(kSpacingMs));
    }
    close_adapter();
    return figures(us);
}

Figures over_virtualcan(int runs) {
    Observer observer(kOurPort);
    if (!observer.ready()) return {};
    qputenv("TARVOLO_BUS", ("virtualcan:" + bus_url(kOurPort)).toUtf8());
    open_adapter();
    if (link_state.error_code != 0) return {};
    vci::wait_for(std::chrono::milliseconds(200));  // the host has read our connect line
    std::vector<int64_t> sent;
    for (int i = 0; i < runs; ++i) {
        const VciCanFrame f = probe(kProbeId, uint32_t(i));
        sent.push_back(monotonic_ns());
        Transmit(3, 0, 0, &f, 1);
        vci::wait_for(std::chrono::milliseconds(kSpacingMs));
    }
    const VciCanFrame end = probe(kEndId, 0);
    Transmit(3, 0, 0, &end, 1);
    close_adapter();
    return figures(observer.delays(sent));
}

// Qt's plugin writes from its event loop: run it between frames.
void run_events_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

Figures qt_plugin(int runs) {
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice("virtualcan", bus_url(kQtPort)));
    if (!device || !device->connectDevice()) return {};
    QElapsedTimer t;
    t.start();
    while (device->state() != QCanBusDevice::ConnectedState && t.elapsed() < 5000)
        run_events_for(10);
    Observer observer(kQtPort);
    if (!observer.ready()) return {};
    run_events_for(200);
    std::vector<int64_t> sent;
    for (int i = 0; i < runs; ++i) {
        uint32_t sequence = uint32_t(i);
        sent.push_back(monotonic_ns());
        device->writeFrame(
            QCanBusFrame(kProbeId, QByteArray(reinterpret_cast<const char*>(&sequence), 4)));
        run_events_for(kSpacingMs);
    }
    device->writeFrame(QCanBusFrame(kEndId, QByteArray(4, 0)));
    run_events_for(100);
    Figures f = figures(observer.delays(sent));
    device->disconnectDevice();
    return f;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--observe") == 0) return observe(argv[2]);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    std::printf(
        "Transmit to seen by another client, each frame after an unanswered one, every %d ms\n",
        kSpacingMs);
    print("in-process simulated bus (Transmit returns)", runs, in_process(runs));
    print("virtualcan, adapter library -> other process", runs, over_virtualcan(runs));
    print("virtualcan, Qt's plugin -> other process", runs, qt_plugin(runs));
    return 0;
}
