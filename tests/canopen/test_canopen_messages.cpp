// The CANopen frame layouts and the CANopen exchange.
#include <QtTest>
#include <memory>

#include "canopen/canopen_messages.h"
#include "canopen/channel.h"
#include "canopen/cia402_state.h"
#include "canopen/sdo_abort.h"
#include "link/link_state.h"
#include "tests/canopen/fake_node.h"
#include "tests/support/test_support.h"

using namespace canopen;
using testing_support::FakeNode;

// Needed so CanFrame can be a QTest column type.
Q_DECLARE_METATYPE(canopen::CanFrame)

namespace {

// Copies all 8 data bytes whatever the length, then uses the shared text form, so expectations
// read like bus traces (id, bytes, "R" for remote).
QString describe(const CanFrame& f) {
    sim::Frame s;
    s.id = f.id;
    s.length = f.length;
    s.remote = f.remote;
    for (int i = 0; i < 8; ++i) s.data[i] = f.data[i];
    return testing_support::describe(s);
}

// Starts from a world with no drives and adds one FakeNode. The bus owns it through the
// unique_ptr; the raw pointer stays usable until the next reset. The SDO base follows the node:
// node 5 gives 0x605. monitor_open lets the channel record to its feed.
FakeNode* install_fake_node(int node_id) {
    testing_support::reset_world({});
    auto node = std::make_unique<FakeNode>(node_id);
    FakeNode* raw = node.get();
    testing_support::bus().add_drive(std::move(node));
    link_state.node_id = node_id;
    link_state.canopen_base_id = 0x600 + node_id;
    link_state.monitor_open = 1;
    return raw;
}

}  // namespace

class TestCanopenMessages : public QObject {
    Q_OBJECT
private slots:
    // Every state of the CiA 402 table, with bits outside the state's mask set
    // (voltage enabled, remote, target reached) that must not change it.
    void cia402_state_of_statusword_data() {
        // Rows follow the CiA 402 masks. For example, 0x0231 & 0x6F = 0x21 is ready to switch on,
        // and 0x0250 & 0x4F = 0x40 is switch on disabled. 0x0061 gives 0x41 under mask 0x4F and
        // 0x61 under mask 0x6F, which match no state.
        QTest::addColumn<int>("statusword");
        QTest::addColumn<QString>("state");
        QTest::newRow("not ready") << 0x0000 << "not ready to switch on";
        QTest::newRow("switch on disabled") << 0x0250 << "switch on disabled";
        QTest::newRow("ready") << 0x0231 << "ready to switch on";
        QTest::newRow("switched on") << 0x0233 << "switched on";
        QTest::newRow("operation enabled") << 0x1637 << "operation enabled";
        QTest::newRow("quick stop") << 0x0217 << "quick stop active";
        QTest::newRow("fault reaction") << 0x021F << "fault reaction active";
        QTest::newRow("fault") << 0x0238 << "fault";
        QTest::newRow("no state") << 0x0061 << "unknown";
    }
    void cia402_state_of_statusword() {
        QFETCH(int, statusword);
        QTEST(QString(canopen::cia402_state_name(uint16_t(statusword))), "state");
    }

    void frame_layouts_data();
    void frame_layouts();
    void identifiers_data();
    void identifiers();
    void sdo_abort_recognition_data();
    void sdo_abort_recognition();
    void reply_value_comes_from_the_nodes_response_only();
    void an_abort_is_an_answer_that_refuses();
    void an_sdo_reply_of_another_length_is_a_protocol_error();
    void monitor_feed_follows_the_log_flag();
    void refused_transmit_leaves_everything_untouched();
    void guarding_is_the_only_remote_frame();
};

void TestCanopenMessages::frame_layouts_data() {
    QTest::addColumn<CanFrame>("frame");
    QTest::addColumn<QString>("expected");
    // NMT frames go to identifier 0 with the command byte first and the node second. Node 0
    // addresses every node.
    QTest::newRow("NmtStart node 1") << NmtFrame(NmtCommand::Start, 1) << "0 01 01";
    QTest::newRow("NmtStop node 5") << NmtFrame(NmtCommand::Stop, 5) << "0 02 05";
    QTest::newRow("NmtResetCommunication node 64")
        << NmtFrame(NmtCommand::ResetCommunication, 64) << "0 82 40";
    QTest::newRow("NMT pre-operational, every node")
        << NmtFrame(NmtCommand::PreOperational, 0) << "0 80 00";
    QTest::newRow("NMT reset node 127") << NmtFrame(NmtCommand::ResetNode, 127) << "0 81 7F";
    QTest::newRow("SyncFrame") << SyncFrame() << "80";
    // Remote frame at 0x700 plus the node: node 64 gives 0x740.
    QTest::newRow("GuardingRequest node 1") << GuardingRequest(1) << "701 R";
    QTest::newRow("GuardingRequest node 64") << GuardingRequest(64) << "740 R";
    // The command byte gives the size: 2F for one byte, 2B for two, 23 for four. Then comes the
    // index low byte first, the sub-index, and the value little-endian padded with 00. For
    // example, 300 = 0x012C is written 2C 01, and size 1 keeps only 0x34 of 0x1234.
    QTest::newRow("SdoWrite 1 byte")
        << SdoWrite(1, 0x6060, 0, 1, 0x0A) << "601 2F 60 60 00 0A 00 00 00";
    QTest::newRow("SdoWrite 1 byte drops the high bytes")
        << SdoWrite(5, 0x1A00, 0, 1, 0x1234) << "605 2F 00 1A 00 34 00 00 00";
    QTest::newRow("SdoWrite 2 bytes")
        << SdoWrite(5, 0x1800, 3, 2, 300) << "605 2B 00 18 03 2C 01 00 00";
    QTest::newRow("SdoWrite 4 bytes of -1")
        << SdoWrite(1, 0x6081, 0, 4, 0xFFFFFFFFu) << "601 23 81 60 00 FF FF FF FF";
    // Switching off sets bit 31: 0x1C0 becomes 0x800001C0, written C0 01 00 80.
    QTest::newRow("SdoWrite TPDO off node 64")
        << SdoWrite(64, 0x1800, 1, 4, pdo_switched_off(tpdo_id(64)))
        << "640 23 00 18 01 C0 01 00 80";
    QTest::newRow("SdoRead 6064h") << SdoRead(1, 0x6064, 0) << "601 40 64 60 00 00 00 00 00";
    // Abort command 80, index 1008h, sub-index 0, then the code 0x05040000 little-endian as 00 00
    // 04 05.
    QTest::newRow("SdoAbortFrame timeout node 3")
        << SdoAbortFrame(3, 0x1008, 0, sdo_abort::kTimeout) << "603 80 08 10 00 00 00 04 05";
    // Six bytes on the receive PDO identifier: a 2-byte controlword, then a 4-byte value. -300 is
    // 0xFFFFFED4, written D4 FE FF FF.
    QTest::newRow("ControlFrame enable") << ControlFrame(1, 0x000F, 0) << "201 0F 00 00 00 00 00";
    QTest::newRow("ControlFrame -300 node 64")
        << ControlFrame(64, 0x002F, -300) << "240 2F 00 D4 FE FF FF";
}

void TestCanopenMessages::frame_layouts() {
    QFETCH(CanFrame, frame);
    QFETCH(QString, expected);
    QCOMPARE(describe(frame), expected);
}

// SDO is 0x600+n, receive PDO 0x200+n, transmit PDO 0x180+n and error control 0x700+n;
// switched-off forms add 0x80000000. The NMT byte is n itself.
void TestCanopenMessages::identifiers_data() {
    QTest::addColumn<int>("node");
    QTest::addColumn<uint>("sdo");
    QTest::addColumn<uint>("rpdo");
    QTest::addColumn<uint>("tpdo");
    QTest::addColumn<uint>("tpdo_off");
    QTest::addColumn<uint>("rpdo_off");
    QTest::addColumn<uint>("guarding");
    QTest::addColumn<int>("nmt_byte");
    QTest::newRow("node 1") << 1 << 0x601u << 0x201u << 0x181u << 0x80000181u << 0x80000201u
                            << 0x701u << 0x01;
    QTest::newRow("node 5") << 5 << 0x605u << 0x205u << 0x185u << 0x80000185u << 0x80000205u
                            << 0x705u << 0x05;
    QTest::newRow("node 64") << 64 << 0x640u << 0x240u << 0x1C0u << 0x800001C0u << 0x80000240u
                             << 0x740u << 0x40;
}

void TestCanopenMessages::identifiers() {
    QFETCH(int, node);
    QFETCH(uint, sdo);
    QFETCH(uint, rpdo);
    QFETCH(uint, tpdo);
    QFETCH(uint, tpdo_off);
    QFETCH(uint, rpdo_off);
    QFETCH(uint, guarding);
    QFETCH(int, nmt_byte);
    QCOMPARE(sdo_request_id(node), sdo);
    QCOMPARE(rpdo_id(node), rpdo);
    QCOMPARE(tpdo_id(node), tpdo);
    QCOMPARE(pdo_switched_off(tpdo_id(node)), tpdo_off);
    QCOMPARE(pdo_switched_off(rpdo_id(node)), rpdo_off);
    QCOMPARE(error_control_id(node), guarding);
    QCOMPARE(int(NmtFrame(NmtCommand::Start, node).data[1]), nmt_byte);
    QCOMPARE(ControlFrame(node, 0, 0).id, rpdo);
    QCOMPARE(SdoRead(node, 0x6064, 0).id, sdo);
    // Each identifier names its node again, and none names one of another service.
    QCOMPARE(node_of(sdo, kSdoRequestBase), node);
    QCOMPARE(node_of(sdo_reply_id(node), kSdoReplyBase), node);
    QCOMPARE(node_of(tpdo, kTpdo1Base), node);
    QCOMPARE(node_of(guarding, kErrorControlBase), node);
    QCOMPARE(node_of(emcy_id(node), kEmcyBase), node);
    // The base alone and base+0x80 both give 0, so an identifier of another service or the
    // broadcast slot maps to no node.
    QCOMPARE(node_of(kEmcyBase, kEmcyBase), 0);
    QCOMPARE(node_of(kSdoRequestBase + 0x80, kSdoRequestBase), 0);
}

// Byte 0 must be 80 for an abort. Then come the index (bytes 1 and 2, low first), the sub-index
// (byte 3) and the code (bytes 4 to 7, little-endian). In the first row, 02 00 01 06 is
// 0x06010002. A 4-byte frame still yields index and sub-index with code 0, while 80 at byte 1 or
// an empty reply is no abort.
void TestCanopenMessages::sdo_abort_recognition_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sub_index");
    QTest::addColumn<uint>("code");
    QTest::newRow("read-only object")
        << QByteArray::fromHex("8000180102000106") << true << 0x1800 << 1 << 0x06010002u;
    QTest::newRow("object does not exist")
        << QByteArray::fromHex("8006100000000206") << true << 0x1006 << 0 << 0x06020000u;
    QTest::newRow("short frame: missing bytes are 0")
        << QByteArray::fromHex("80816000") << true << 0x6081 << 0 << 0u;
    QTest::newRow("download response")
        << QByteArray::fromHex("6000180100000000") << false << 0 << 0 << 0u;
    QTest::newRow("upload response")
        << QByteArray::fromHex("4364600010270000") << false << 0 << 0 << 0u;
    QTest::newRow("80h past the first byte")
        << QByteArray::fromHex("0080") << false << 0 << 0 << 0u;
    QTest::newRow("no data") << QByteArray() << false << 0 << 0 << 0u;
}

void TestCanopenMessages::sdo_abort_recognition() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, abort);
    QFETCH(int, index);
    QFETCH(int, sub_index);
    QFETCH(uint, code);
    const auto found =
        sdo_abort_of(reinterpret_cast<const uint8_t*>(reply.constData()), reply.size());
    QCOMPARE(found.has_value(), abort);
    if (!found) return;
    QCOMPARE(int(found->index), index);
    QCOMPARE(int(found->sub_index), sub_index);
    QCOMPARE(found->code, code);
}

void TestCanopenMessages::reply_value_comes_from_the_nodes_response_only() {
    FakeNode* node = install_fake_node(1);
    node->set(0x6064, 10000);
    Channel channel;
    testing_support::RecordFeed log;
    channel.set_sink(log.sink());
    // The last argument asks for the exchange to be recorded, as the monitor test below shows.
    QVERIFY(channel.sdo_read(0x6064, 0, QString(), true).ok());
    QCOMPARE(link_state.reply_value, 10000u);

    // Frames of another node, or the node's own PDO, in the reply window are
    // recorded but never taken as the answer.
    node->extra_after_sdo = {sim::Frame::make(0x181, {0x37, 0x02, 0x00, 0x00, 0x05}),
                             sim::Frame::make(0x582, {0x43, 0x64, 0x60, 0x00, 0x07})};
    node->set(0x6064, 10001);
    log.strings.clear();
    QVERIFY(channel.sdo_read(0x6064, 0, QString(), true).ok());
    QCOMPARE(link_state.reply_value, 10001u);
    // Request, reply, then the two extra frames: the fourth record is node 2's SDO reply at
    // 0x580+2.
    QCOMPARE(log.records(), 4);
    QCOMPARE(log.field(3, 3), QStringLiteral("582"));

    // The node's late answer to an earlier request (for 607Ah) comes first: it is
    // recorded, but only the answer for 6064h is taken.
    node->extra_after_sdo.clear();
    node->extra_before_sdo = {sim::Frame::make(0x581, {0x43, 0x7A, 0x60, 0x00, 0x30, 0x75, 0, 0})};
    node->set(0x6064, 10002);
    log.strings.clear();
    const SdoReply read = channel.sdo_read(0x6064, 0, QString(), true);
    QVERIFY(read.ok());
    QCOMPARE(read.value, 10002u);
    // Request, the late 607Ah reply, and the 6064h reply; record 1 holds the stale data bytes.
    QCOMPARE(log.records(), 3);
    QCOMPARE(log.field(1, 4), QStringLiteral("43 7A 60 00 30 75 00 00 "));

    // Only frames that answer something else: unanswered, and the earlier value stays.
    node->unanswered.insert(FakeNode::key(0x6064));
    QVERIFY(!channel.sdo_read(0x6064, 0).answered);
    QCOMPARE(link_state.reply_value, 10002u);
    QCOMPARE(link_state.reply_length, 0);  // never written by this exchange
}

// Node 5 refuses 6081h with code 0x06020000. The write counts as refused and the read as answered
// but not ok. Once the abort is cleared, the same channel reads normally, so nothing stays stuck.
void TestCanopenMessages::an_abort_is_an_answer_that_refuses() {
    FakeNode* node = install_fake_node(5);
    node->aborted.insert(FakeNode::key(0x6081));
    Channel channel;
    const SdoReply written = channel.sdo_write(0x6081, 0, 4, 100, QString());
    QVERIFY(written.refused());
    QCOMPARE(written.abort->index, uint16_t(0x6081));
    QCOMPARE(written.abort->code, 0x06020000u);
    const SdoReply read = channel.sdo_read(0x6081, 0);
    QVERIFY(read.answered && !read.ok());
    node->aborted.clear();
    QVERIFY(channel.sdo_read(0x6081, 0).ok());
}

// The node's only reply is four bytes long: answered, but nothing taken from
// it, and the monitor says why.
void TestCanopenMessages::an_sdo_reply_of_another_length_is_a_protocol_error() {
    FakeNode* node = install_fake_node(1);
    node->unanswered.insert(FakeNode::key(0x6064));
    testing_support::RecordFeed log;
    Channel channel(log.sink());
    // Preset so the test can show the malformed reply writes nothing into it.
    link_state.reply_value = 42;
    testing_support::bus().add_extra_frame(sim::Frame::make(0x581, {0x43, 0x64, 0x60, 0x00}));
    const SdoReply read = channel.sdo_read(0x6064, 0, QString(), true);
    QVERIFY(read.answered && !read.ok() && read.refused());
    QCOMPARE(read.wrong_length, std::optional<int>(4));
    QVERIFY(!read.abort);
    QCOMPARE(link_state.reply_value, 42u);
    // Request plus the short reply. Column 5 carries the length text rather than a caller
    // description.
    QCOMPARE(log.records(), 2);
    QCOMPARE(log.field(1, 4), QStringLiteral("43 64 60 00 "));
    QCOMPARE(log.field(1, 5), sdo_wrong_length_text(4));
    QVERIFY(log.field(1, 5).contains("Malformed SDO reply: 4 bytes, not 8"));
}

void TestCanopenMessages::monitor_feed_follows_the_log_flag() {
    FakeNode* node = install_fake_node(1);
    node->set(0x6064, 0x12345678);
    testing_support::RecordFeed log;
    Channel channel(log.sink());
    // Each record takes one number: the request gets 7, its reply 8, and the counter ends at 9.
    link_state.frame_number = 7;

    QVERIFY(channel.sdo_write(0x6060, 0, 1, 1, QStringLiteral("设置\nSet")).ok());
    QCOMPARE(log.records(), 2);
    QCOMPARE(log.field(0, 0), QStringLiteral("7"));
    QCOMPARE(log.field(0, 2), QStringLiteral("发送成功\nSend"));
    QCOMPARE(log.field(0, 3), QStringLiteral("601"));
    QCOMPARE(log.field(0, 4), QStringLiteral("2F 60 60 00 01 00 00 00 "));
    QCOMPARE(log.field(0, 5), QStringLiteral("设置\nSet"));
    QCOMPARE(log.field(1, 0), QStringLiteral("8"));
    QCOMPARE(log.field(1, 2), QStringLiteral("接收\nReceive"));
    QCOMPARE(log.field(1, 3), QStringLiteral("581"));
    QCOMPARE(log.field(1, 5), QString());
    QCOMPARE(link_state.frame_number, 9u);

    // Silent reads, monitoring off, or the monitor closed: no record, no number used.
    QVERIFY(channel.sdo_read(0x6064, 0).ok());
    link_state.monitor_enabled = 0;
    QVERIFY(channel.sdo_read(0x6064, 0, QStringLiteral("x"), true).ok());
    link_state.monitor_enabled = 1;
    link_state.monitor_open = 0;
    QVERIFY(channel.sdo_read(0x6064, 0, QStringLiteral("x"), true).ok());
    QCOMPARE(log.records(), 2);
    QCOMPARE(link_state.frame_number, 9u);
    QCOMPARE(link_state.reply_value, 0x12345678u);
}

void TestCanopenMessages::refused_transmit_leaves_everything_untouched() {
    install_fake_node(1);
    testing_support::RecordFeed log;
    Channel channel(log.sink());
    link_state.reply_value = 42;
    // With the bus refusing frames, both sends fail before anything is recorded or any reply state
    // changes.
    testing_support::bus().failures().unplugged = true;
    QVERIFY(!channel.send_control(0x000F, 0, QStringLiteral("使能\nEnable")));
    QVERIFY(!channel.request_guarding(QString()));
    testing_support::bus().failures().unplugged = false;
    QCOMPARE(log.records(), 0);
    QCOMPARE(link_state.reply_value, 42u);
    QCOMPARE(channel.remote_request(), 0);
}

void TestCanopenMessages::guarding_is_the_only_remote_frame() {
    FakeNode* node = install_fake_node(64);
    Channel channel;
    // The first guarding request is answered. With answer_guarding off the second is not, and
    // remote_request() still reads 0.
    QVERIFY(channel.request_guarding(QString()));
    node->answer_guarding = false;
    QVERIFY(!channel.request_guarding(QString()));
    QCOMPARE(channel.remote_request(), 0);
    QVERIFY(channel.send_nmt(NmtCommand::ResetCommunication, QString()));
    channel.send_nmt(NmtCommand::Start, QString());
    QVERIFY(channel.send_sync(QString()));
    // Only the two guarding requests carry R. The NMT frames address node 64 (byte 40), and the
    // second send_nmt result is not checked, but its frame must still appear.
    QCOMPARE(testing_support::sent_frames(),
             QStringList({"740 R", "740 R", "0 82 40", "0 01 40", "80"}));
}

QTEST_MAIN(TestCanopenMessages)
#include "test_canopen_messages.moc"
