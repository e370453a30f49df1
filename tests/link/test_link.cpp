// The CAN link: adapter operations, the frame exchange and its monitor feed,
// against the simulated bus.
#include <QtTest>
#include <cstddef>
#include <cstring>

#include "custom/custom_exchange.h"
#include "link/adapter.h"
#include "link/bytes.h"
#include "link/dispatcher.h"
#include "link/exchange.h"
#include "link/hex_text.h"
#include "link/link_state.h"
#include "tests/support/test_support.h"
#include "vci/ECanVci.h"

using testing_support::bus;
using testing_support::RecordFeed;
using testing_support::reset_world;

namespace {

// Request data for the exchanges in this file. The tests expect node 3's simulated drive to answer
// it on 643h with a four-byte reply from 5C3h.
const uint8_t kProbe[2] = {0x00, 0x02};

}  // namespace

// Each slot runs after init, so each test starts with a fresh simulated bus and a fresh
// link_state. The tests then change only what they check.
class TestLink : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // A new simulated world with a single drive at node 3. monitor_open is set because
        // exchange_frame emits no record unless the monitor is open (see
        // no_record_unless_monitoring).
        reset_world({3});
        link_state.monitor_open = 1;
    }

    // Checks the frame record's byte layout by offset. The identifier is little-endian at bytes
    // 0..1, so 641h gives 41h then 06h. The remote flag is at byte 10, the length at byte 12 and
    // the data at bytes 13..20. bit_timing_for fills the register pair for a listed rate, such as
    // 1000 kbps giving 00h/14h, and returns false for an unlisted rate such as 300.
    void record_layout_by_offset() {
        VciCanFrame f;
        std::memset(&f, 0, sizeof f);
        auto* raw = reinterpret_cast<uint8_t*>(&f);
        f.can_id = 0x641;
        f.remote_flag = 1;
        f.data_length = 8;
        f.data_bytes[0] = 0xAA;
        f.data_bytes[7] = 0xBB;
        QCOMPARE(raw[0], uint8_t(0x41));  // little-endian identifier
        QCOMPARE(raw[1], uint8_t(0x06));
        QCOMPARE(raw[10], uint8_t(1));
        QCOMPARE(raw[12], uint8_t(8));
        QCOMPARE(raw[13], uint8_t(0xAA));
        QCOMPARE(raw[20], uint8_t(0xBB));
        QCOMPARE(sizeof(VciInitConfig), size_t(16));
        BitTiming t{};
        QVERIFY(bit_timing_for(1000, t));
        QCOMPARE(int(t.timing0), 0x00);
        QCOMPARE(int(t.timing1), 0x14);
        QVERIFY(bit_timing_for(125, t));
        QCOMPARE(int(t.timing0), 0x03);
        QVERIFY(!bit_timing_for(300, t));
    }

    // The program writes a rate's register pair and the QtSerialBus backend
    // reads the rate back from it: every pair must name exactly one rate.
    void bit_timing_reads_back_as_its_rate() {
        // Every table entry must read back as its kbps times 1000. A pair not in the table reads
        // as 0.
        for (const BitTiming& t : kBitTimings)
            QCOMPARE(bit_rate_of_timing(t.timing0, t.timing1), t.kbps * 1000);
        QCOMPARE(bit_rate_of_timing(0x12, 0x34), 0u);
    }

    // store_u32_be puts the value into bytes 2..5, most significant first. store_le_bytes(v, buf,
    // 4, 3) writes three bytes from offset 4, least significant first, so 12h is dropped.
    // load_u16_le(buf, length, offset) reads two bytes little-endian and counts any byte at or
    // past the length as zero: with length 6 and offset 5 only byte 5 (56h) counts, giving 0056h.
    void byte_stores() {
        uint8_t buf[8] = {};
        store_u32_be(0xFFFFFC18u, buf);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buf), 8).toHex(),
                 QByteArray("0000fffffc180000"));
        uint8_t le[8] = {};
        store_le_bytes(0x12345678u, le, 4, 3);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(le), 8).toHex(),
                 QByteArray("0000000078563400"));
        store_le_bytes(0xFFu, le, 0, 0);  // count below 1 writes nothing
        QCOMPARE(le[0], uint8_t(0));
        QCOMPARE(load_u16_le(le, 8, 4), uint16_t(0x5678));
        QCOMPARE(load_u16_le(le, 6, 5), uint16_t(0x0056));  // byte 6 is past the length
    }

    // parse_hex_number accepts bare digits, a 0x/0X prefix, an h/H suffix, or both at once. It
    // rejects empty text, a prefix or suffix alone, more than eight digits, spaces, a sign and
    // non-hex letters. hex_h pads to the width in uppercase and adds h, but never cuts a wider
    // value: 12345h stays five digits.
    void hex_texts() {
        struct Case {
            const char* text;
            bool ok;
            uint32_t value;
        };
        const Case cases[] = {
            {"6064", true, 0x6064}, {"0x6064", true, 0x6064}, {"6064h", true, 0x6064},
            {"0X1fH", true, 0x1F},  {"FFFFFFFF", true, ~0u},  {"", false, 0},
            {"0x", false, 0},       {"h", false, 0},          {"123456789", false, 0},
            {"60 64", false, 0},    {"-1", false, 0},         {"64G", false, 0}};
        for (const Case& c : cases) {
            uint32_t v = 0;
            QVERIFY2(parse_hex_number(c.text, v) == c.ok, c.text);
            if (c.ok) QCOMPARE(v, c.value);
        }
        uint32_t v = 0;
        QVERIFY(!parse_hex_digits("0x10", v));  // digits only: no prefix, no suffix
        QCOMPARE(hex_h(0x06010002, 8), std::string("06010002h"));
        QCOMPARE(hex_h(0x0A, 2), std::string("0Ah"));
        QCOMPARE(hex_h(0x12345, 4), std::string("12345h"));
    }

    // Each frame yields six strings: number, timestamp, status, identifier, data text and comment.
    // The sent frame takes number 17 and the reply 18, so frame_number ends at 19. The reply's
    // comment is empty and its four bytes set reply_length.
    void exchange_records_sent_and_received_frames() {
        RecordFeed feed;
        link_state.frame_number = 17;
        QVERIFY(exchange_frame(0x643, kProbe, 2, QStringLiteral("读位置"), 1, feed.sink()));
        QCOMPARE(feed.strings.size(), 12);
        QCOMPARE(feed.strings[0], QString("17"));
        QVERIFY(QDateTime::fromString(feed.strings[1], "yyyy.MM.dd hh:mm:ss.zzz").isValid());
        QCOMPARE(feed.strings[2], QString("发送成功\nSend"));
        QCOMPARE(feed.strings[3], QString("643"));
        QCOMPARE(feed.strings[4], QString("00 02 "));
        QCOMPARE(feed.strings[5], QString("读位置"));
        QCOMPARE(feed.strings[6], QString("18"));
        QCOMPARE(feed.strings[8], QString("接收\nReceive"));
        QCOMPARE(feed.strings[9], QString("5C3"));
        QCOMPARE(feed.strings[11], QString());
        QCOMPARE(link_state.frame_number, 19u);
        QCOMPARE(link_state.reply_length, 4);
        QCOMPARE(testing_support::sent_frames(), QStringList{"643 00 02"});
    }

    void request_of_length_zero_has_empty_data_text() {
        RecordFeed feed;
        // With no drive answering, only the sent frame's six strings appear. A zero-length request
        // has empty data text and is listed as the bare identifier.
        QVERIFY(!exchange_frame(0x7FF, nullptr, 0, QString(), 1, feed.sink()));  // nobody answers
        QCOMPARE(feed.strings.size(), 6);
        QCOMPARE(feed.strings[3], QString("7FF"));
        QCOMPARE(feed.strings[4], QString());
        QCOMPARE(testing_support::sent_frames(), QStringList{"7FF"});
    }

    // Rows give the replies a drive sends and the expected reply_value, reply_length and record
    // count. reply_value is the last reply's bytes 0..3, most significant first, with missing
    // bytes zero: 01 gives 01000000h and 00 8A gives 008A0000h. Records are one for the request
    // plus one per reply.
    void reply_values_come_from_the_last_reply_data() {
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("records");
        QTest::newRow("acknowledgement of length 1")
            << QList<QByteArray>{QByteArray::fromHex("01")} << 0x01000000u << 1 << 2;
        QTest::newRow("two replies, the second counts")
            << QList<QByteArray>{QByteArray::fromHex("11223344"), QByteArray::fromHex("008a")}
            << 0x008A0000u << 2 << 3;
        QTest::newRow("eight bytes, bytes 0..3")
            << QList<QByteArray>{QByteArray::fromHex("0102030405060708")} << 0x01020304u << 8 << 2;
    }
    void reply_values_come_from_the_last_reply() {
        QFETCH(QList<QByteArray>, replies);
        QFETCH(uint, value);
        QFETCH(int, length);
        QFETCH(int, records);
        // The world is reset again inside the test so that node 3's drive does not also answer.
        // The queued replies are then the only traffic.
        reset_world({});  // no drive: only the frames queued here answer
        link_state.monitor_open = 1;
        // The exchange clears the buffer before sending, so the replies are
        // injected from inside the transmit, as a drive would answer.
        struct Replier : sim::Drive {
            QList<QByteArray> replies;
            Replier() : sim::Drive(9, 1231) {}
            // Answers any frame with every queued reply, all on identifier 5C9h, copying only
            // r.size() bytes.
            void on_frame(const sim::Frame&, std::vector<sim::Frame>& out) override {
                for (const QByteArray& r : replies) {
                    sim::Frame f;
                    f.id = 0x5C9;
                    f.length = uint8_t(r.size());
                    std::memcpy(f.data.data(), r.constData(), size_t(r.size()));
                    out.push_back(f);
                }
            }
        };
        auto drive = std::make_unique<Replier>();
        drive->replies = replies;
        bus().add_drive(std::move(drive));
        RecordFeed feed;
        QVERIFY(exchange_frame(0x649, kProbe, 2, "c", 1, feed.sink()));
        QCOMPARE(link_state.reply_value, value);
        QCOMPARE(link_state.reply_length, length);
        QCOMPARE(feed.strings.size(), records * 6);
    }

    // The first exchange gives reply_value a real value. After drive 3 goes silent, a failed
    // exchange must leave both reply_value and the forced reply_length of 4 as they were.
    void no_reply_keeps_the_earlier_reply() {
        QVERIFY(exchange_frame(0x643, kProbe, 2, "", 0, nullptr));
        const uint32_t before = link_state.reply_value;
        link_state.reply_length = 4;
        bus().set_silent(3, true);
        QVERIFY(!exchange_frame(0x643, kProbe, 2, "", 0, nullptr));
        QCOMPARE(link_state.reply_value, before);
        QCOMPARE(link_state.reply_length, 4);
    }

    // Each row turns off exactly one of the three conditions a record needs: monitoring enabled,
    // monitor window open, and the exchange's log argument.
    void no_record_unless_monitoring_data() {
        QTest::addColumn<int>("enabled");
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("log");
        QTest::newRow("monitoring off") << 0 << 1 << 1;
        QTest::newRow("monitor closed") << 1 << 0 << 1;
        QTest::newRow("log 0") << 1 << 1 << 0;
    }
    void no_record_unless_monitoring() {
        QFETCH(int, enabled);
        QFETCH(int, open);
        QFETCH(int, log);
        link_state.monitor_enabled = enabled;
        link_state.monitor_open = open;
        RecordFeed feed;
        QVERIFY(exchange_frame(0x643, kProbe, 2, "x", log, feed.sink()));
        QVERIFY(feed.strings.isEmpty());
        // frame_number stays 1 because numbers advance only with records. The reply is still
        // stored.
        QCOMPARE(link_state.frame_number, 1u);
        QCOMPARE(link_state.reply_length, 4);  // the reply is still taken
    }

    void transmit_failure_sends_no_record() {
        // An unplugged adapter fails the transmit. Nothing reaches the bus, no record is made, and
        // reply_value keeps 77.
        bus().failures().unplugged = true;
        RecordFeed feed;
        link_state.reply_value = 77;
        QVERIFY(!exchange_frame(0x643, kProbe, 2, "x", 1, feed.sink()));
        QVERIFY(feed.strings.isEmpty());
        QCOMPARE(link_state.reply_value, 77u);
        QVERIFY(bus().transmitted().empty());
    }

    // format_frame_id writes uppercase hex without leading zeros. format_frame_data writes each
    // byte as two uppercase digits and a space, so empty data gives empty text.
    void frames_formatting_data() {
        QTest::addColumn<uint>("id");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("id_text");
        QTest::addColumn<QString>("data_text");
        QTest::newRow("641") << 0x641u << QByteArray::fromHex("008a") << "641"
                             << "00 8A ";
        QTest::newRow("no leading zeros") << 0x0Fu << QByteArray() << "F"
                                          << "";
        QTest::newRow("eight bytes") << 0x7FFu << QByteArray::fromHex("00ff10abcdef0901") << "7FF"
                                     << "00 FF 10 AB CD EF 09 01 ";
    }
    void frames_formatting() {
        QFETCH(uint, id);
        QFETCH(QByteArray, data);
        QFETCH(QString, id_text);
        QFETCH(QString, data_text);
        QCOMPARE(format_frame_id(id), id_text);
        QCOMPARE(format_frame_data(reinterpret_cast<const uint8_t*>(data.constData()), data.size()),
                 data_text);
    }

    // Each row fails one adapter step. open_adapter stores that step's code: 1 for open, 2 for
    // init, 3 for start.
    void adapter_error_codes_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("code");
        QTest::newRow("open fails") << 1 << 1;
        QTest::newRow("init fails") << 2 << 2;
        QTest::newRow("start fails") << 3 << 3;
    }
    void adapter_error_codes() {
        QFETCH(int, which);
        QFETCH(int, code);
        // The false argument leaves the adapter closed, so open_adapter is run from the start
        // here. Failures are cleared before close_adapter so the close itself succeeds.
        reset_world({3}, false);
        sim::Failures& f = bus().failures();
        f.open = which == 1;
        f.init = which == 2;
        f.start = which == 3;
        open_adapter();
        QCOMPARE(link_state.error_code, code);
        QCOMPARE(link_state.device_open, 0);  // open_adapter never sets it
        f = sim::Failures{};
        close_adapter();
    }

    void close_failure_is_code_4() {
        // A failed close stores code 4 and leaves device_open at 1. Only the second, successful
        // close sets it to 0.
        bus().failures().close = true;
        close_adapter();
        QCOMPARE(link_state.error_code, 4);
        QCOMPARE(link_state.device_open, 1);
        bus().failures().close = false;
        close_adapter();
        QCOMPARE(link_state.device_open, 0);
        QVERIFY(!transmit_frame(0x643, kProbe, 2, 0));  // closed adapter refuses frames
    }

    // Every frame reaches its listeners, however many wait: one listener for
    // all, one for a single identifier; one added while a frame is handed out
    // hears the next frame; a frame nobody listens for is counted.
    void dispatcher_hands_every_frame_to_its_listeners() {
        // Seventy frames from 100h to 145h are queued before any listener exists. The listener for
        // everything adds a late listener while handling 105h, so the late one hears 106h..145h,
        // which is 70 - 6 = 64 frames.
        FrameDispatcher& dispatcher = FrameDispatcher::instance();
        for (int i = 0; i < 70; ++i) bus().inject(sim::Frame::make(0x100 + i, {uint8_t(i)}));
        QList<uint32_t> all, one, added;
        ScopedListener late;
        ScopedListener everything([&](const ReceivedFrame& rf) {
            all << rf.frame.id;
            if (rf.frame.id == 0x105)
                late = ScopedListener([&](const ReceivedFrame& next) { added << next.frame.id; });
        });
        ScopedListener single(0x145, [&](const ReceivedFrame& rf) {
            one << rf.frame.id;
            QCOMPARE(rf.frame.data[0], uint8_t(0x45));
            QCOMPARE(rf.frame.data[1], uint8_t(0));  // past the length: zero
        });
        QCOMPARE(dispatcher.pump(), 70);
        QCOMPARE(all.size(), 70);
        QCOMPARE(all.last(), 0x100u + 69);
        QCOMPARE(one, QList<uint32_t>{0x145});
        QCOMPARE(added.size(), 64);  // from 106h on
        QCOMPARE(added.first(), 0x106u);

        // Once all three listeners are gone, a frame with no listener must raise the unheard count
        // by exactly one.
        everything.reset();
        single.reset();
        late.reset();
        const uint64_t unheard = dispatcher.unheard();
        bus().inject(sim::Frame::make(0x200, {1}));
        QCOMPARE(dispatcher.pump(), 1);
        QCOMPARE(dispatcher.unheard(), unheard + 1);
    }

    // A wait ends when what it waits for has come, else at its deadline (on the
    // tests' clock, which then jumps there).
    void dispatcher_waits_end_at_the_frame_or_the_deadline() {
        FrameDispatcher& dispatcher = FrameDispatcher::instance();
        const BusMicros start = dispatcher.now();
        bool came = false;
        ScopedListener listener(0x5C3, [&](const ReceivedFrame&) { came = true; });
        // The predicate never becomes true, so run_until returns false after the clock has moved
        // exactly to the deadline.
        QVERIFY(!dispatcher.run_until(start + std::chrono::milliseconds(50), [&] { return came; }));
        QCOMPARE(dispatcher.now(), start + std::chrono::milliseconds(50));
        QVERIFY(exchange_frame(0x643, kProbe, 2, QString(), 0, nullptr));
        QVERIFY(came);
        QCOMPARE(dispatcher.now(), start + std::chrono::milliseconds(50));  // no wait at all
    }

    // Frames this process sends reach only the listeners of everything (the
    // trace), never an exchange waiting on the same identifier.
    void sent_frames_reach_only_those_who_hear_everything() {
        FrameDispatcher& dispatcher = FrameDispatcher::instance();
        QStringList everything, received, on_581;
        // Gives lowercase hex of the identifier plus " sent" for this process's own frames and "
        // ext" for extended frames.
        const auto describe = [](const ReceivedFrame& rf) {
            return QString("%1%2%3")
                .arg(rf.frame.id, 0, 16)
                .arg(rf.sent ? " sent" : "")
                .arg(rf.extended ? " ext" : "");
        };
        // Only a listener made with everything() gets the transmitted 581h. The plain all-frames
        // listener and the 581h listener see just the injected reply.
        ScopedListener all_frames = ScopedListener::everything(
            [&](const ReceivedFrame& rf) { everything << describe(rf); });
        ScopedListener all_received([&](const ReceivedFrame& rf) { received << describe(rf); });
        ScopedListener one(0x581, [&](const ReceivedFrame& rf) { on_581 << describe(rf); });
        QVERIFY(transmit_frame(0x581, kProbe, 2, 0));
        bus().inject(sim::Frame::make(0x581, {0x4B}));
        dispatcher.pump();
        QCOMPARE(everything, (QStringList{"581 sent", "581"}));
        QCOMPARE(received, QStringList{"581"});
        QCOMPARE(on_581, QStringList{"581"});
    }

    // Frames an idle pump (the trace's timer) hands out stay listed as waiting
    // until the next request, as in an adapter's buffer: the console's
    // exchange lists them; any other request's pump ends their wait.
    void frames_of_an_idle_pump_wait_for_the_console() {
        FrameDispatcher& dispatcher = FrameDispatcher::instance();
        bus().inject(sim::Frame::make(0x181, {1}));
        bus().inject(sim::Frame::make(0x182, {2}));
        // pump_idle hands out both frames and also keeps them in waiting().
        QCOMPARE(dispatcher.pump_idle(), 2);
        QCOMPARE(int(dispatcher.waiting().size()), 2);
        const uint8_t data[1] = {0};
        ExchangeRequest console;
        console.id = 0x123;
        console.data = data;
        console.length = 1;
        console.wait_ms = 5;
        // With include_waiting the console's exchange returns the frames kept by the idle pump, in
        // arrival order, before anything it receives itself.
        console.include_waiting = true;
        ExchangeResult r = exchange(console);
        QCOMPARE(int(r.received.size()), 2);
        QCOMPARE(r.received[0].id, 0x181u);
        QCOMPARE(r.received[1].id, 0x182u);

        bus().inject(sim::Frame::make(0x183, {3}));
        dispatcher.pump_idle();
        dispatcher.pump();  // another request goes out first
        r = exchange(console);
        // The plain pump in between ended the wait of 183h, and nothing answers 123h, so the
        // console gets nothing.
        QVERIFY(r.received.empty());
    }

    void remote_flag_reaches_the_bus() {
        // A remote frame without data is listed with an R after its identifier.
        QVERIFY(transmit_frame(0x701, nullptr, 0, 1));
        QCOMPARE(testing_support::sent_frames(), QStringList{"701 R"});
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestLink)
#include "test_link.moc"
