// SDO transfers as conversations with a scripted node: every request is
// checked when it is sent, then the node's reply decides what comes next.
#include <QtTest>
#include <memory>

#include "canopen/sdo_abort_text.h"
#include "canopen/sdo_client.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
#include "tests/canopen/scripted_node.h"
#include "tests/support/test_support.h"

using namespace canopen;
using testing_support::ScriptedNode;
using testing_support::ScriptStep;

// Registers the script type with Qt's meta-type system, which addColumn and QFETCH need before a
// script can be a column of the data-driven tests below.
Q_DECLARE_METATYPE(std::vector<ScriptStep>)

namespace {

// "Tarvolo-si" (10 bytes) in two segments; a string object as drives send it.
const QString kUpload1008 = "601 40 08 10 00 00 00 00 00";
// The node's answer to kUpload1008: command 41h starts a segmented upload with the size given,
// here 0Ah = 10 bytes, little-endian in the last four bytes.
const QString kSize10 = "581 41 08 10 00 0A 00 00 00";
// Upload segment request with the toggle bit clear (60h); the next request must set it (70h), and
// the two alternate for as long as segments follow.
const QString kSegment0 = "601 60 00 00 00 00 00 00 00";
const QString kSegment1 = "601 70 00 00 00 00 00 00 00";
// First upload segment: command 00h means toggle clear, no unused bytes and more to come, so all
// seven data bytes count.
const QString kFirst7 = "581 00 54 61 72 76 6F 6C 6F";

// Starts every case from a fresh simulated bus holding only a scripted node with ID 1; ownership
// of the node passes to the bus, and the raw pointer is returned so the test can read what the
// node saw.
ScriptedNode* install(std::vector<ScriptStep> script) {
    testing_support::reset_world({});
    auto node = std::make_unique<ScriptedNode>(1, std::move(script));
    ScriptedNode* raw = node.get();
    testing_support::bus().add_drive(std::move(node));
    return raw;
}

// Formats bytes as spaced upper-case hex, the notation the scripts and data columns use, e.g.
// {0x10, 0x27} gives "10 27".
QString hex(const QByteArray& b) {
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// A node that answers every upload segment with an empty one and never ends.
std::vector<ScriptStep> endless_empty_segments(int segments) {
    // The initiate reply 40h gives no size, so the client has no byte count to find the end by and
    // can only judge the empty segments.
    std::vector<ScriptStep> script{{kUpload1008, {"581 40 08 10 00 00 00 00 00"}}};
    // Empty segments alternate 0Eh and 1Eh: the toggle follows the request's, and seven unused
    // bytes with the last-segment bit clear means no data and more to come.
    for (int i = 0; i < segments; ++i)
        script.push_back({i % 2 ? kSegment1 : kSegment0,
                          {i % 2 ? "581 1E 00 00 00 00 00 00 00" : "581 0E 00 00 00 00 00 00 00"}});
    // After the last scripted segment the client must send this abort, code 08000000h with its
    // bytes little-endian; with nine segments this is the ending the hostile row expects.
    script.push_back({"601 80 08 10 00 00 00 00 08", {}});
    return script;
}

// Pairs the scripted node with the result so a test can check both what the node heard and what
// the client reported.
struct Conversation {
    ScriptedNode* node;
    SdoResult result;
};

// Runs one whole transfer of sub-index 0 against a node built from `script`; `download` is only
// used when `upload` is false.
Conversation converse(bool upload, int index, const QByteArray& download,
                      const std::vector<ScriptStep>& script) {
    ScriptedNode* node = install(script);
    // The client addresses node 1, the ID install gave the scripted node.
    SdoClient client(1, 30);
    const SdoResult r =
        upload ? client.upload(uint16_t(index), 0) : client.download(uint16_t(index), 0, download);
    return {node, r};
}

}  // namespace

// Each test either runs SdoClient against a node on the simulated bus or drives an SdoTransfer by
// hand, so the protocol rules can be checked frame by frame.
class TestSdo : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the direction, the object, the bytes to download, the script, the expected
    // outcome and abort code, and for a successful upload the data as hex.
    void conversations_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("download");
        QTest::addColumn<std::vector<ScriptStep>>("script");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<uint>("abort");
        QTest::addColumn<QString>("data");
        using O = SdoResult::Outcome;

        // 4Bh is an expedited reply with the size set and two unused bytes, so only "10 27" is
        // kept and AA BB are dropped.
        QTest::newRow("expedited upload, size indicated")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 4B 64 60 00 10 27 AA BB"}}}
            << int(O::Done) << 0u << "10 27";
        // 42h is expedited without a size, so all four data bytes are returned, trailing zeros
        // included.
        QTest::newRow("expedited upload, no size: four bytes")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 42 64 60 00 10 27 00 00"}}}
            << int(O::Done) << 0u << "10 27 00 00";
        // Ten bytes arrive as seven in the first segment and three in the last: 19h has the toggle
        // set, four unused bytes and the last-segment bit.
        QTest::newRow("segmented upload of a string")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kFirst7}},
                                       {kSegment1, {"581 19 2D 73 69 00 00 00 00"}}}
            << int(O::Done) << 0u << "54 61 72 76 6F 6C 6F 2D 73 69";
        // Frames from 181h and from 582h are skipped; only 581h answers this transfer, and its 43h
        // reply carries four bytes.
        QTest::newRow("other identifiers in the window are passed over")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"181 37 02", "582 43 64 60 00 01 00 00 00",
                                         "581 43 64 60 00 02 00 00 00"}}}
            << int(O::Done) << 0u << "02 00 00 00";
        // The second segment reply 09h keeps the toggle clear although 70h asked with it set, so
        // the client aborts with the toggle-bit code.
        QTest::newRow("upload segment with the toggle bit not alternated")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kFirst7}},
                                       {kSegment1, {"581 09 2D 73 69 00 00 00 00"}},
                                       {"601 80 08 10 00 00 00 03 05", {}}}
            << int(O::ClientAbort) << 0x05030000u << "";
        // 1Bh carries two bytes and ends the transfer, so 7 + 2 = 9 bytes arrive against the 10
        // announced and the client aborts with 06070010h.
        QTest::newRow("upload shorter than indicated")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kFirst7}},
                                       {kSegment1, {"581 1B 2D 73 00 00 00 00 00"}},
                                       {"601 80 08 10 00 10 00 07 06", {}}}
            << int(O::ClientAbort) << 0x06070010u << "";
        // Only 5 bytes are announced but the first segment already carries 7, so the client aborts
        // without requesting a second segment, code 06070012h.
        QTest::newRow("upload longer than indicated")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {"581 41 08 10 00 05 00 00 00"}},
                                       {kSegment0, {kFirst7}},
                                       {"601 80 08 10 00 12 00 07 06", {}}}
            << int(O::ClientAbort) << 0x06070012u << "";
        // An abort from the node ends the transfer at once; its code 06020000h is the last four
        // bytes read little-endian.
        QTest::newRow("node aborts the upload")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {"581 80 08 10 00 00 00 02 06"}}}
            << int(O::ServerAbort) << 0x06020000u << "";
        QTest::newRow("node aborts between segments")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {"581 80 08 10 00 22 00 00 08"}}}
            << int(O::ServerAbort) << 0x08000022u << "";
        // E0h matches no reply the client expects, so it answers with its own abort 05040001h.
        QTest::newRow("unknown command byte")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 E0 64 60 00 00 00 00 00"}},
                                       {"601 80 64 60 00 01 00 04 05", {}}}
            << int(O::ClientAbort) << 0x05040001u << "";
        // The empty reply list keeps the node silent; the client gives up and sends 05040000h, so
        // this row counts two exchanges.
        QTest::newRow("no reply: timeout")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00", {}},
                                       {"601 80 64 60 00 00 00 04 05", {}}}
            << int(O::ClientAbort) << 0x05040000u << "";

        // 27h is an expedited initiate with the size set and one unused byte, so the three bytes
        // ride in the request itself.
        QTest::newRow("expedited download of 3 bytes")
            << false << 0x2000 << QByteArray("\x01\x02\x03", 3)
            << std::vector<ScriptStep>{{"601 27 00 20 00 01 02 03 00",
                                        {"581 60 00 20 00 00 00 00 00"}}}
            << int(O::Done) << 0u << "";
        // 21h announces 9 bytes; they go out as seven (00h) and two (1Bh: toggle set, five unused
        // bytes, last), and each reply 20h or 30h echoes the segment's toggle.
        QTest::newRow("segmented download of 9 bytes")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 00 61 62 63 64 65 66 67",
                                        {"581 20 00 00 00 00 00 00 00"}},
                                       {"601 1B 68 69 00 00 00 00 00",
                                        {"581 30 00 00 00 00 00 00 00"}}}
            << int(O::Done) << 0u << "";
        // Seven bytes fill one segment exactly: 01h has no unused bytes and the last-segment bit
        // set, and no empty final segment follows.
        QTest::newRow("segmented download of exactly 7 bytes")
            << false << 0x1008 << QByteArray("abcdefg")
            << std::vector<ScriptStep>{{"601 21 08 10 00 07 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 01 61 62 63 64 65 66 67",
                                        {"581 20 00 00 00 00 00 00 00"}}}
            << int(O::Done) << 0u << "";
        // The node answers the toggle-clear segment with 30h, toggle set, so the client aborts
        // instead of sending the second segment.
        QTest::newRow("download segment answered with the wrong toggle")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 00 61 62 63 64 65 66 67",
                                        {"581 30 00 00 00 00 00 00 00"}},
                                       {"601 80 08 10 00 00 00 03 05", {}}}
            << int(O::ClientAbort) << 0x05030000u << "";
        QTest::newRow("node refuses a write to a read-only object")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 80 08 10 00 02 00 01 06"}}}
            << int(O::ServerAbort) << 0x06010002u << "";
        QTest::newRow("node aborts after the first segment")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 00 61 62 63 64 65 66 67",
                                        {"581 80 08 10 00 20 00 00 08"}}}
            << int(O::ServerAbort) << 0x08000020u << "";
    }
    // Checks the transfer from both sides: what the node heard, the outcome and abort code the
    // result reports, the uploaded bytes, and how many frames the client sent.
    void conversations() {
        QFETCH(bool, upload);
        QFETCH(int, index);
        QFETCH(QByteArray, download);
        QFETCH(std::vector<ScriptStep>, script);
        QFETCH(int, outcome);
        QFETCH(uint, abort);
        QFETCH(QString, data);
        const auto [node, r] = converse(upload, index, download, script);
        // unexpected collects requests that matched no script step, so an empty list means every
        // frame sent was the scripted one.
        QCOMPARE(node->unexpected, QStringList());
        QVERIFY2(node->finished(), "the script has requests left that were never sent");
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(r.abort_code, abort);
        // Data is compared only for a successful upload; downloads and failed transfers have an
        // empty data column.
        if (r.ok() && upload) QCOMPARE(hex(r.data), data);
        // Every script step is one request, aborts included, so this equals the number of frames
        // the client sent.
        QCOMPARE(r.exchanges, int(script.size()));
    }

    // A node that breaks the protocol, or repeats itself: the transfer ends,
    // and says why; a frame that answers no request of the transfer is passed
    // over and listed, the transfer going on as if it had not come.
    void hostile_nodes_data() {
        // Instead of an outcome, each row gives text that describe() must contain, plus the frames
        // the result must list as passed over.
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("download");
        QTest::addColumn<std::vector<ScriptStep>>("script");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("passed_over");

        // A reply with only four of the eight SDO bytes is a protocol error: the client aborts
        // with 08000000h and names the length in its message.
        QTest::newRow("expedited reply of four bytes")
            << true << 0x2000 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 00 20 00 00 00 00 00", {"581 43 00 20 00"}},
                                       {"601 80 00 20 00 00 00 00 08", {}}}
            << "08000000h: 一般错误/General error (协议错误：应答为 4 字节，SDO 帧为 8 字节/"
               "protocol error: a reply of 4 bytes, an SDO frame has 8)"
            << "" << QStringList();
        // A two-byte frame is rejected for its length even though its first byte is an abort
        // command.
        QTest::newRow("abort of two bytes")
            << true << 0x2000 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 00 20 00 00 00 00 00", {"581 80 00"}},
                                       {"601 80 00 20 00 00 00 00 08", {}}}
            << "a reply of 2 bytes"
            << "" << QStringList();
        // With a node that never ends, the ninth empty segment in a row makes the client abort,
        // and the message names the count.
        QTest::newRow("empty segments for ever")
            << true << 0x1008 << QByteArray() << endless_empty_segments(9)
            << "08000000h: 一般错误/General error (连续 9 个空段/9 segments in a row without data)"
            << "" << QStringList();
        // A single empty segment followed by one carrying data (1Bh: two bytes, last) completes
        // normally with "41 42".
        QTest::newRow("an empty segment on the way is fine")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {"581 40 08 10 00 00 00 00 00"}},
                                       {kSegment0, {"581 0E 00 00 00 00 00 00 00"}},
                                       {kSegment1, {"581 1B 41 42 00 00 00 00 00"}}}
            << "OK"
            << "41 42" << QStringList();

        // The first 43h reply names 606Ch instead of 6064h, so it is listed and skipped; the next
        // names the right object and is taken.
        QTest::newRow("reply for another object, then ours")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 43 6C 60 00 01 00 00 00",
                                         "581 43 64 60 00 02 00 00 00"}}}
            << "OK"
            << "02 00 00 00" << QStringList{"581 43 6C 60 00 01 00 00 00"};
        // An abort naming object 1000h is not for this transfer and does not end it; it is listed
        // and our reply is still taken.
        QTest::newRow("abort for another object, then our reply")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 80 00 10 00 00 00 02 06",
                                         "581 43 64 60 00 02 00 00 00"}}}
            << "OK"
            << "02 00 00 00" << QStringList{"581 80 00 10 00 00 00 02 06"};
        // The repeat of each reply comes after the next request went out.
        QTest::newRow("segmented upload, each reply repeated late")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kSize10, kFirst7}},
                                       {kSegment1, {kFirst7, "581 19 2D 73 69 00 00 00 00"}}}
            << "OK"
            << "54 61 72 76 6F 6C 6F 2D 73 69" << QStringList{kSize10, kFirst7};
        // The copy of a reply already taken is listed as passed over instead of being taken a
        // second time.
        QTest::newRow("reply repeated at once")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 43 64 60 00 02 00 00 00",
                                         "581 43 64 60 00 02 00 00 00"}}}
            << "OK"
            << "02 00 00 00" << QStringList{"581 43 64 60 00 02 00 00 00"};
        // Each late copy repeats the reply to the request before (60h after the first segment went
        // out, 20h after the second), so it answers nothing pending and is listed.
        QTest::newRow("segmented download, each reply repeated late")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 00 61 62 63 64 65 66 67",
                                        {"581 60 08 10 00 00 00 00 00",
                                         "581 20 00 00 00 00 00 00 00"}},
                                       {"601 1B 68 69 00 00 00 00 00",
                                        {"581 20 00 00 00 00 00 00 00",
                                         "581 30 00 00 00 00 00 00 00"}}}
            << "OK"
            << "" << QStringList{"581 60 08 10 00 00 00 00 00", "581 20 00 00 00 00 00 00 00"};
        // An upload segment while downloading answers someone else's upload.
        QTest::newRow("upload segment during a download")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 00 61 62 63 64 65 66 67",
                                        {kFirst7, "581 20 00 00 00 00 00 00 00"}},
                                       {"601 1B 68 69 00 00 00 00 00",
                                        {"581 30 00 00 00 00 00 00 00"}}}
            << "OK"
            << "" << QStringList{kFirst7};
    }
    // Checks that describe() contains the row's text and that the passed-over frames are exactly
    // those listed, in order, with a count that agrees.
    void hostile_nodes() {
        QFETCH(bool, upload);
        QFETCH(int, index);
        QFETCH(QByteArray, download);
        QFETCH(std::vector<ScriptStep>, script);
        QFETCH(QString, says);
        QFETCH(QString, data);
        QFETCH(QStringList, passed_over);
        const auto [node, r] = converse(upload, index, download, script);
        QCOMPARE(node->unexpected, QStringList());
        QVERIFY2(node->finished(), "the script has requests left that were never sent");
        // The whole describe() text is printed on failure.
        QVERIFY2(r.describe().contains(says), qPrintable(r.describe()));
        if (r.ok() && upload) QCOMPARE(hex(r.data), data);
        QCOMPARE(r.passed_over, passed_over);
        QCOMPARE(r.passed_over_count, passed_over.size());
    }

    // Time is fed to the transfer: a silent node, and one that answers every
    // request in time but never ends.
    void time_limits_data() {
        // A zero period means the node never answers, not even the initiate request.
        QTest::addColumn<int>("answer_every_ms");  // 0: never
        QTest::addColumn<int>("aborted_at_ms");
        QTest::addColumn<int>("reason");
        using R = SdoTransfer::Reason;
        // Silent node: the 500 ms reply limit runs out at the check at 500 ms, so the transfer
        // aborts there with NoReply.
        QTest::newRow("no reply") << 0 << 500 << int(R::NoReply);
        // Replies at 400, 800, 1200, 1600 and 2000 ms keep the reply limit from running out, but
        // the 2000 ms total counted from the start ends the transfer at 2000 ms with TooLong.
        QTest::newRow("a reply every 400 ms for ever") << 400 << 2000 << int(R::TooLong);
    }
    // Drives an SdoTransfer with no bus: replies are fed as raw bytes and time as explicit time
    // points in 50 ms steps up to 3000 ms.
    void time_limits() {
        QFETCH(int, answer_every_ms);
        QFETCH(int, aborted_at_ms);
        QFETCH(int, reason);
        using namespace std::chrono;
        // A default-constructed time point serves as the start; only time differences from it are
        // used.
        const SdoClock::time_point start{};
        SdoLimits limits;
        limits.reply = milliseconds(500);
        limits.total = milliseconds(2000);
        SdoTransfer t = SdoTransfer::upload(1, 0x1008, 0);
        t.set_limits(limits);
        // The initiate request is marked sent at the start, so the limits are counted from there.
        t.sent(start);
        // 40h answers the initiate with a segmented upload of unknown size, so the transfer keeps
        // requesting segments with no byte count to end on.
        const uint8_t size_unknown[8] = {0x40, 0x08, 0x10, 0x00, 0, 0, 0, 0};
        if (answer_every_ms) {
            // With an answering node, the initiate reply is taken at once and the first segment
            // request is also marked sent at the start.
            QCOMPARE(t.reply(size_unknown, 8), SdoTransfer::Taken::Yes);
            t.sent(start);
        }
        bool toggle = false;
        for (int ms = 0; ms <= 3000; ms += 50) {
            const SdoClock::time_point now = start + milliseconds(ms);
            // Replies come only at positive multiples of the period, so with 400 that is 400, 800,
            // 1200 ms and on.
            if (answer_every_ms && ms > 0 && ms % answer_every_ms == 0) {
                // 0Ch and 1Ch carry one byte (six unused), not last, with the toggle the transfer
                // expects next, so each reply is taken and another segment becomes due.
                const uint8_t one_byte[8] = {uint8_t(toggle ? 0x1C : 0x0C), 0x41, 0, 0, 0, 0, 0, 0};
                QCOMPARE(t.reply(one_byte, 8), SdoTransfer::Taken::Yes);
                QVERIFY(t.has_frame_to_send());  // the next segment
                t.sent(now);
                toggle = !toggle;
            }
            // Before each check the transfer's deadline must not already lie behind the current
            // time.
            QVERIFY(t.deadline() >= now);
            // The first check that leaves Running must come at the row's time and reason; either
            // limit aborts with the timeout code and leaves an abort frame (80h) to send.
            t.check_time(now);
            if (t.status() != SdoTransfer::Status::Running) {
                QCOMPARE(ms, aborted_at_ms);
                QCOMPARE(int(t.reason()), reason);
                QCOMPARE(t.abort_code(), sdo_abort::kTimeout);
                QCOMPARE(t.frame_to_send().data[0], uint8_t(0x80));
                return;
            }
        }
        // Reaching 3000 ms still running means neither limit fired.
        QFAIL("the transfer was never aborted");
    }

    // The existing expedited writes of the control window and the client's own agree.
    void expedited_downloads_match_the_control_window_frames() {
        // 300 is 0x012C, whose little-endian bytes are 2C 01 00 00; for the first 1, 2 or 4 of
        // them the client's frame must equal SdoWrite's in identifier, length and data.
        for (const int size : {1, 2, 4}) {
            const QByteArray value = QByteArray("\x2C\x01\x00\x00", 4).left(size);
            const CanFrame ours = SdoTransfer::download(3, 0x1800, 3, value).frame_to_send();
            const CanFrame window = SdoWrite(3, 0x1800, 3, size, 300);
            QCOMPARE(ours.id, window.id);
            QCOMPARE(ours.length, window.length);
            QCOMPARE(ours.data, window.data);
        }
    }

    // unplugged makes the bus refuse to transmit; the transfer must report a link failure, not a
    // timeout or abort, and no frame may be recorded as sent.
    void a_refused_transmit_is_a_link_failure() {
        install({});
        testing_support::bus().failures().unplugged = true;
        const SdoResult r = SdoClient(1, 30).upload(0x1000, 0);
        QCOMPARE(int(r.outcome), int(SdoResult::Outcome::LinkFailure));
        QVERIFY(testing_support::sent_frames().isEmpty());
    }

    // The node answers the initiate but stays silent after the first segment request, so the
    // transfer is mid-way when cancel() is called; the last script step is the abort with
    // 08000000h that cancel must send.
    void cancel_sends_the_abort_and_ends_the_transfer() {
        ScriptedNode* node = install(
            {{kUpload1008, {kSize10}}, {kSegment0, {}}, {"601 80 08 10 00 00 00 00 08", {}}});
        SdoClient client(1, 1000);
        client.begin(SdoTransfer::upload(1, 0x1008, 0));
        QVERIFY(!client.step(0));  // initiate answered, first segment requested
        QVERIFY(client.busy());
        // cancel() sends the abort and ends the transfer itself, so busy() turns false without
        // another step.
        client.cancel();
        QVERIFY(!client.busy());
        QCOMPARE(node->unexpected, QStringList());
        QVERIFY(node->finished());
        QCOMPARE(client.result().abort_code, 0x08000000u);
    }

    // A reply that an idle pump (the trace's timer) hands to the transfer
    // between two steps names the next request: the next step sends it at
    // once instead of waiting out its slice.
    void replies_heard_between_steps_are_answered_at_once() {
        // A three-request segmented upload of the ten-byte string, each request answered by the
        // node.
        install({{kUpload1008, {kSize10}},
                 {kSegment0, {kFirst7}},
                 {kSegment1, {"581 19 2D 73 69 00 00 00 00"}}});
        FrameDispatcher& dispatcher = FrameDispatcher::instance();
        // now() is the dispatcher's bus clock; comparing it after the loop shows whether any step
        // spent its 40 ms slice waiting.
        const BusMicros start = dispatcher.now();
        SdoClient client(1, 1000);
        client.begin(SdoTransfer::upload(1, 0x1008, 0));
        int steps = 0;
        // The ten-round bound stops the loop if the transfer never ends; each round lets the idle
        // pump deliver pending replies before the step.
        while (client.busy() && steps < 10) {
            dispatcher.pump_idle();
            client.step(40);
            ++steps;
        }
        QVERIFY(!client.busy());
        QCOMPARE(int(client.result().outcome), int(SdoResult::Outcome::Done));
        QCOMPARE(hex(client.result().data), QString("54 61 72 76 6F 6C 6F 2D 73 69"));
        QCOMPARE(dispatcher.now(), start);  // no step waited
    }

    // sdo_abort_text gives the Chinese and the English meaning joined by '/', and a fixed pair for
    // a code it does not know.
    void abort_codes_have_their_meaning() {
        QVERIFY(sdo_abort_text(0x06010002).contains("Attempt to write a read only object"));
        QVERIFY(sdo_abort_text(0x06010002).contains("试图写只读对象"));
        // Each code the client raises itself must have a two-language text, not the unknown-code
        // one.
        for (const uint32_t code :
             {sdo_abort::kToggleBit, sdo_abort::kTimeout, sdo_abort::kCommandSpecifier,
              sdo_abort::kOutOfMemory, sdo_abort::kLengthMismatch, sdo_abort::kLengthTooHigh,
              sdo_abort::kGeneralError})
            QVERIFY2(!sdo_abort_text(code).startsWith("未知") &&
                         sdo_abort_text(code).contains('/'),  // both languages: from the file
                     qPrintable(QString::number(code, 16)));
        QCOMPARE(sdo_abort_text(0x12345678), QStringLiteral("未知中止代码/Unknown abort code"));
        // The lookup file translates every code of the table.
        for (const SdoAbortCode& row : kSdoAbortCodes) {
            // For each row the English half must equal the row's own meaning and the Chinese half
            // must differ from it, so an entry left untranslated fails.
            const AbortMeaning m = sdo_abort_meaning(row.code);
            QVERIFY2(m.chinese != m.english && m.english == QString::fromUtf8(row.meaning),
                     qPrintable(QString::fromStdString(abort_code_text(row.code))));
        }
        // describe() for a node abort gives the two-language prefix, the code as eight upper-case
        // hex digits followed by h, then its meaning.
        SdoResult r;
        r.outcome = SdoResult::Outcome::ServerAbort;
        r.abort_code = 0x06020000;
        QCOMPARE(r.describe(),
                 QStringLiteral(
                     "节点中止/aborted by the node 06020000h: "
                     "对象字典中不存在该对象/Object does not exist in the object dictionary"));
    }
};

// Creates an application object without a GUI and runs every private slot in order.
QTEST_GUILESS_MAIN(TestSdo)
#include "test_sdo.moc"
