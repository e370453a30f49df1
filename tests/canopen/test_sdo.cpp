// SDO transfers as conversations with a scripted node: every request is
// checked when it is sent, then the node's reply decides what comes next.
#include <QtTest>
#include <memory>

#include "canopen/sdo_client.h"
#include "link/link_state.h"
#include "tests/canopen/scripted_node.h"
#include "tests/support/test_support.h"

using namespace canopen;
using testing_support::ScriptedNode;
using testing_support::ScriptStep;

Q_DECLARE_METATYPE(std::vector<ScriptStep>)

namespace {

// "Tarvolo-si" (10 bytes) in two segments; a string object as drives send it.
const QString kUpload1008 = "601 40 08 10 00 00 00 00 00";
const QString kSize10 = "581 41 08 10 00 0A 00 00 00";
const QString kSegment0 = "601 60 00 00 00 00 00 00 00";
const QString kSegment1 = "601 70 00 00 00 00 00 00 00";
const QString kFirst7 = "581 00 54 61 72 76 6F 6C 6F";

ScriptedNode* install(std::vector<ScriptStep> script) {
    testing_support::reset_world({});
    auto node = std::make_unique<ScriptedNode>(1, std::move(script));
    ScriptedNode* raw = node.get();
    testing_support::bus().add_drive(std::move(node));
    return raw;
}

QString hex(const QByteArray& b) {
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

}  // namespace

class TestSdo : public QObject {
    Q_OBJECT
private slots:
    void conversations_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("download");
        QTest::addColumn<std::vector<ScriptStep>>("script");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<uint>("abort");
        QTest::addColumn<QString>("data");
        using O = SdoResult::Outcome;

        QTest::newRow("expedited upload, size indicated")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 4B 64 60 00 10 27 AA BB"}}}
            << int(O::Done) << 0u << "10 27";
        QTest::newRow("expedited upload, no size: four bytes")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 42 64 60 00 10 27 00 00"}}}
            << int(O::Done) << 0u << "10 27 00 00";
        QTest::newRow("segmented upload of a string")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kFirst7}},
                                       {kSegment1, {"581 19 2D 73 69 00 00 00 00"}}}
            << int(O::Done) << 0u << "54 61 72 76 6F 6C 6F 2D 73 69";
        QTest::newRow("other identifiers in the window are passed over")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"181 37 02", "582 43 64 60 00 01 00 00 00",
                                         "581 43 64 60 00 02 00 00 00"}}}
            << int(O::Done) << 0u << "02 00 00 00";
        QTest::newRow("upload segment with the toggle bit not alternated")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kFirst7}},
                                       {kSegment1, {"581 09 2D 73 69 00 00 00 00"}},
                                       {"601 80 08 10 00 00 00 03 05", {}}}
            << int(O::ClientAbort) << 0x05030000u << "";
        QTest::newRow("upload shorter than indicated")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {kFirst7}},
                                       {kSegment1, {"581 1B 2D 73 00 00 00 00 00"}},
                                       {"601 80 08 10 00 10 00 07 06", {}}}
            << int(O::ClientAbort) << 0x06070010u << "";
        QTest::newRow("upload longer than indicated")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {"581 41 08 10 00 05 00 00 00"}},
                                       {kSegment0, {kFirst7}},
                                       {"601 80 08 10 00 12 00 07 06", {}}}
            << int(O::ClientAbort) << 0x06070012u << "";
        QTest::newRow("node aborts the upload")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {"581 80 08 10 00 00 00 02 06"}}}
            << int(O::ServerAbort) << 0x06020000u << "";
        QTest::newRow("node aborts between segments")
            << true << 0x1008 << QByteArray()
            << std::vector<ScriptStep>{{kUpload1008, {kSize10}},
                                       {kSegment0, {"581 80 08 10 00 22 00 00 08"}}}
            << int(O::ServerAbort) << 0x08000022u << "";
        QTest::newRow("unknown command byte")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 E0 64 60 00 00 00 00 00"}},
                                       {"601 80 64 60 00 01 00 04 05", {}}}
            << int(O::ClientAbort) << 0x05040001u << "";
        QTest::newRow("reply for another object")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00",
                                        {"581 43 6C 60 00 01 00 00 00"}},
                                       {"601 80 64 60 00 00 00 00 08", {}}}
            << int(O::ClientAbort) << 0x08000000u << "";
        QTest::newRow("no reply: timeout")
            << true << 0x6064 << QByteArray()
            << std::vector<ScriptStep>{{"601 40 64 60 00 00 00 00 00", {}},
                                       {"601 80 64 60 00 00 00 04 05", {}}}
            << int(O::ClientAbort) << 0x05040000u << "";

        QTest::newRow("expedited download of 3 bytes")
            << false << 0x2000 << QByteArray("\x01\x02\x03", 3)
            << std::vector<ScriptStep>{{"601 27 00 20 00 01 02 03 00",
                                        {"581 60 00 20 00 00 00 00 00"}}}
            << int(O::Done) << 0u << "";
        QTest::newRow("segmented download of 9 bytes")
            << false << 0x1008 << QByteArray("abcdefghi")
            << std::vector<ScriptStep>{{"601 21 08 10 00 09 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 00 61 62 63 64 65 66 67",
                                        {"581 20 00 00 00 00 00 00 00"}},
                                       {"601 1B 68 69 00 00 00 00 00",
                                        {"581 30 00 00 00 00 00 00 00"}}}
            << int(O::Done) << 0u << "";
        QTest::newRow("segmented download of exactly 7 bytes")
            << false << 0x1008 << QByteArray("abcdefg")
            << std::vector<ScriptStep>{{"601 21 08 10 00 07 00 00 00",
                                        {"581 60 08 10 00 00 00 00 00"}},
                                       {"601 01 61 62 63 64 65 66 67",
                                        {"581 20 00 00 00 00 00 00 00"}}}
            << int(O::Done) << 0u << "";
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
    void conversations() {
        QFETCH(bool, upload);
        QFETCH(int, index);
        QFETCH(QByteArray, download);
        QFETCH(std::vector<ScriptStep>, script);
        QFETCH(int, outcome);
        QFETCH(uint, abort);
        QFETCH(QString, data);
        ScriptedNode* node = install(script);
        SdoClient client(1, 30);
        const SdoResult r = upload ? client.upload(uint16_t(index), 0)
                                   : client.download(uint16_t(index), 0, download);
        QCOMPARE(node->unexpected, QStringList());
        QVERIFY2(node->finished(), "the script has requests left that were never sent");
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(r.abort_code, abort);
        if (r.ok() && upload) QCOMPARE(hex(r.data), data);
        QCOMPARE(r.exchanges, int(script.size()));
    }

    // The existing expedited writes of the control window and the client's own agree.
    void expedited_downloads_match_the_control_window_frames() {
        for (const int size : {1, 2, 4}) {
            const QByteArray value = QByteArray("\x2C\x01\x00\x00", 4).left(size);
            const CanFrame ours = SdoTransfer::download(3, 0x1800, 3, value).frame_to_send();
            const CanFrame window = SdoWrite(0x603, 0x1800, 3, size, 300);
            QCOMPARE(ours.id, window.id);
            QCOMPARE(ours.length, window.length);
            QCOMPARE(ours.data, window.data);
        }
    }

    void a_refused_transmit_is_a_link_failure() {
        install({});
        testing_support::bus().failures().unplugged = true;
        const SdoResult r = SdoClient(1, 30).upload(0x1000, 0);
        QCOMPARE(int(r.outcome), int(SdoResult::Outcome::LinkFailure));
        QVERIFY(testing_support::sent_frames().isEmpty());
    }

    void cancel_sends_the_abort_and_ends_the_transfer() {
        ScriptedNode* node = install(
            {{kUpload1008, {kSize10}}, {kSegment0, {}}, {"601 80 08 10 00 00 00 00 08", {}}});
        SdoClient client(1, 1000);
        client.begin(SdoTransfer::upload(1, 0x1008, 0));
        QVERIFY(!client.step(0));  // initiate answered, first segment requested
        QVERIFY(client.busy());
        client.cancel();
        QVERIFY(!client.busy());
        QCOMPARE(node->unexpected, QStringList());
        QVERIFY(node->finished());
        QCOMPARE(client.result().abort_code, 0x08000000u);
    }

    void abort_codes_have_their_meaning() {
        QVERIFY(sdo_abort_text(0x06010002).contains("Attempt to write a read only object"));
        QVERIFY(sdo_abort_text(0x06010002).contains("试图写只读对象"));
        for (const uint32_t code :
             {sdo_abort::kToggleBit, sdo_abort::kTimeout, sdo_abort::kCommandSpecifier,
              sdo_abort::kOutOfMemory, sdo_abort::kLengthMismatch, sdo_abort::kLengthTooHigh,
              sdo_abort::kGeneralError})
            QVERIFY2(!sdo_abort_text(code).startsWith("未知") &&
                         sdo_abort_text(code).contains('/'),  // both languages: from the file
                     qPrintable(QString::number(code, 16)));
        QCOMPARE(sdo_abort_text(0x12345678), QStringLiteral("未知中止代码/Unknown abort code"));
        SdoResult r;
        r.outcome = SdoResult::Outcome::ServerAbort;
        r.abort_code = 0x06020000;
        QCOMPARE(r.describe(),
                 QStringLiteral(
                     "节点中止/aborted by the node 06020000h: "
                     "对象字典中不存在该对象/Object does not exist in the object dictionary"));
    }
};

QTEST_GUILESS_MAIN(TestSdo)
#include "test_sdo.moc"
