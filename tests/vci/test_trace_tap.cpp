// The trace tap: every frame on the bus reaches every reader, in bus order,
// while the exchanges read exactly what they read without it.
#include <QtTest>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "vci/ECanVci.h"
#include "vci/receive_queue.h"
#include "vci/tap.h"
#include "vci/trace_tap.h"

namespace {

bool open_sim() {
    sim::Bus::instance().reset({3});
    qputenv("TARVOLO_BUS", "sim");
    VciInitConfig config;
    std::memset(&config, 0, sizeof config);
    config.acceptance_mask = 0xFFFFFFFF;
    config.timing1 = 0x14;
    return OpenDevice(3, 0, 0) == 1 && InitCAN(3, 0, 0, &config) == 1 && StartCAN(3, 0, 0) == 1;
}

std::vector<VciTraceFrame> read_all(int32_t reader) {
    std::vector<VciTraceFrame> all;
    VciTraceFrame buffer[1000];
    while (uint32_t n = TraceRead(reader, buffer, 1000)) all.insert(all.end(), buffer, buffer + n);
    return all;
}

// A reader that unsubscribes when the test ends, passed or not.
struct Subscription {
    int32_t handle = TraceSubscribe();
    ~Subscription() { TraceUnsubscribe(handle); }
};

}  // namespace

class TestTraceTap : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CloseDevice(3, 0); }

    // A request and its answer on the simulated bus: the trace lists the
    // request first, then the reply, while Receive still gets the reply.
    void exchange_is_traced_without_changing_receive() {
        QVERIFY(open_sim());
        Subscription s;
        QVERIFY(s.handle > 0);
        VciCanFrame request;
        std::memset(&request, 0, sizeof request);
        request.can_id = 0x643;
        request.data_length = 2;
        request.data_bytes[1] = 0x02;
        const uint64_t before = TraceNowUs();
        QCOMPARE(Transmit(3, 0, 0, &request, 1), 1u);

        QCOMPARE(GetReceiveNum(3, 0, 0), 1u);
        VciCanFrame replies[64];
        QCOMPARE(Receive(3, 0, 0, replies, 64, 10), 1u);
        QCOMPARE(replies[0].can_id, 0x5C3u);

        const std::vector<VciTraceFrame> traced = read_all(s.handle);
        QCOMPARE(int(traced.size()), 2);
        QCOMPARE(traced[0].can_id, 0x643u);
        QCOMPARE(int(traced[0].direction), int(VCI_TRACE_TX));
        QCOMPARE(int(traced[0].data_length), 2);
        QCOMPARE(int(traced[0].data_bytes[1]), 0x02);
        QCOMPARE(traced[1].can_id, 0x5C3u);
        QCOMPARE(int(traced[1].direction), int(VCI_TRACE_RX));
        QCOMPARE(int(traced[1].data_length), int(replies[0].data_length));
        QVERIFY(std::memcmp(traced[1].data_bytes, replies[0].data_bytes, 8) == 0);
        QVERIFY(traced[0].time_us >= before);
        QVERIFY(traced[1].time_us >= traced[0].time_us);
        QCOMPARE(TraceDropped(s.handle), 0ull);

        // A refused frame (length 9) never reaches the bus, nor the trace.
        request.data_length = 9;
        QCOMPARE(Transmit(3, 0, 0, &request, 1), 0u);
        QVERIFY(read_all(s.handle).empty());
    }

    // Readers are independent: each reads every frame after it subscribed.
    void every_reader_has_its_own_position() {
        vci::ReceiveQueue queue;
        Subscription first;
        queue.push(0x100, nullptr, 0, false);
        Subscription second;
        queue.push(0x101, nullptr, 0, true);
        QCOMPARE(read_all(first.handle).size(), size_t(2));
        const std::vector<VciTraceFrame> late = read_all(second.handle);
        QCOMPARE(late.size(), size_t(1));
        QCOMPARE(late[0].can_id, 0x101u);
        QCOMPARE(int(late[0].remote_flag), 1);
        QCOMPARE(TraceRead(-1, nullptr, 5), 0u);  // no such reader, no buffer: nothing
        QCOMPARE(TraceRead(99, nullptr, 5), 0u);
    }

    // Frames past the receive queue's bound are still traced; a reader that
    // falls behind the ring loses the oldest, is told how many, and goes on
    // with the next frame in order.
    void overflow_is_counted_per_reader() {
        vci::ReceiveQueue queue;
        Subscription slow;
        Subscription keeping_up;
        const uint32_t ring = TraceCapacity();
        const uint32_t total = ring + 1234;
        uint64_t kept_up = 0;
        VciTraceFrame buffer[4096];
        for (uint32_t i = 0; i < total; ++i) {
            const uint8_t bytes[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8),
                                      uint8_t(i)};
            queue.push(0x200, bytes, 4, false);
            if (i % 4096 == 4095) kept_up += TraceRead(keeping_up.handle, buffer, 4096);
        }
        QCOMPARE(queue.size(), uint32_t(vci::ReceiveQueue::kCapacity));
        kept_up += read_all(keeping_up.handle).size();
        QCOMPARE(kept_up, uint64_t(total));
        QCOMPARE(TraceDropped(keeping_up.handle), 0ull);

        QCOMPARE(TraceRead(slow.handle, buffer, 1), 1u);
        QCOMPARE(TraceDropped(slow.handle), uint64_t(1234));
        const uint32_t first = (uint32_t(buffer[0].data_bytes[0]) << 24) |
                               (uint32_t(buffer[0].data_bytes[1]) << 16) |
                               (uint32_t(buffer[0].data_bytes[2]) << 8) | buffer[0].data_bytes[3];
        QCOMPARE(first, 1234u);
        QCOMPARE(read_all(slow.handle).size(), size_t(ring - 1));
    }

    // A backend's own time stamp is kept when it is on the tap's clock,
    // replaced when it counts from somewhere else.
    void backend_time_stamps_are_used_when_on_our_clock() {
        vci::ReceiveQueue queue;
        Subscription s;
        const uint64_t stamp = TraceNowUs() - 2500;
        queue.push(0x181, nullptr, 0, false, stamp);
        queue.push(0x182, nullptr, 0, false, 12345);  // seconds since the device started
        const std::vector<VciTraceFrame> traced = read_all(s.handle);
        QCOMPARE(int(traced.size()), 2);
        QCOMPARE(traced[0].time_us, stamp);
        QVERIFY(traced[1].time_us > stamp);
    }

    // A wait ends the moment a frame comes from another thread (the frame
    // dispatcher waits for replies this way), and at its deadline when none
    // comes; a frame already there ends it at once.
    void a_wait_ends_when_a_frame_arrives() {
        using Clock = std::chrono::steady_clock;
        const Subscription s;
        QVERIFY(s.handle > 0);
        auto t0 = Clock::now();
        QCOMPARE(TraceWait(s.handle, 20000), 0u);
        QVERIFY(Clock::now() - t0 >= std::chrono::milliseconds(20));

        const uint8_t byte = 7;
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            vci::tap_frame(VCI_TRACE_RX, 0x581, &byte, 1, false, false);
        });
        t0 = Clock::now();
        QCOMPARE(TraceWait(s.handle, 10000000), 1u);  // 10 s at most
        const auto waited = Clock::now() - t0;
        sender.join();
        QVERIFY2(waited < std::chrono::seconds(5), "the wait did not wake at the frame");
        QCOMPARE(TraceWait(s.handle, 10000000), 1u);  // unread: no wait at all
        QCOMPARE(read_all(s.handle).size(), size_t(1));
        QCOMPARE(TraceWait(0, 1000), 0u);  // no such reader
    }

    void reader_slots_are_bounded() {
        std::vector<int32_t> handles;
        for (int32_t h = TraceSubscribe(); h != 0; h = TraceSubscribe()) handles.push_back(h);
        QVERIFY(handles.size() >= 2);
        TraceUnsubscribe(handles.back());
        const int32_t again = TraceSubscribe();
        QCOMPARE(again, handles.back());
        for (int32_t h : handles) TraceUnsubscribe(h);
    }
};

QTEST_MAIN(TestTraceTap)
#include "test_trace_tap.moc"
