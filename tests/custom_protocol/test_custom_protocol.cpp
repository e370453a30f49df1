/*
 * Checks the custom-protocol encoders and reply helpers without a window or event loop. Each data
 * row builds one request by its form (a read, a selector read or a write). The row compares the
 * request's bytes, printed as upper-case hex pairs, with the expected text, and requires every
 * byte past the length to stay zero. The other slots pin the per-node identifier arithmetic and
 * how four reply bytes become a signed value.
 */
#include <QtTest>
#include <climits>

#include "custom/custom_protocol.h"

using namespace custom_protocol;

namespace {

// "01 00 00 00 00 01": the data bytes up to the request's length.
QString hex_bytes(const Request& r) {
    // Only the first length bytes are printed, two upper-case digits each, so a read of
    // MotionSpeed shows "00 8A".
    QStringList parts;
    for (int i = 0; i < r.length; ++i)
        parts << QString("%1").arg(r.data[i], 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(' ');
}

// Checks the bytes from length up to the end of data, the part hex_bytes never prints.
bool tail_is_zero(const Request& r) {
    for (size_t i = r.length; i < r.data.size(); ++i)
        if (r.data[i] != 0) return false;
    return true;
}

// Picks which encoder a row calls; its last argument is ignored for Read, a selector for Selector,
// a value for Write.
enum class Form { Read, Selector, Write };

}  // namespace

// Registering Form as a metatype lets addColumn and QFETCH carry it.
Q_DECLARE_METATYPE(Form)

class TestCustomProtocol : public QObject {
    Q_OBJECT
private slots:
    void encodes_requests_data();
    void encodes_requests();
    void request_identifiers();
    void reply_helpers();
};

// A write is the two-byte code followed by the 32-bit value, big-endian. For example, 1000 =
// 0x000003E8 gives 00 8A 00 00 03 E8, and -1000 in two's complement is FF FF FC 18. A read is the
// code alone, and a selector read appends a 16-bit selector.
void TestCustomProtocol::encodes_requests_data() {
    QTest::addColumn<Form>("form");
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("argument");
    QTest::addColumn<QString>("bytes");

    QTest::newRow("SetEnable 1") << Form::Write << int(SetEnable) << qint64(1)
                                 << "01 00 00 00 00 01";
    QTest::newRow("SetEnable 0") << Form::Write << int(SetEnable) << qint64(0)
                                 << "01 00 00 00 00 00";
    QTest::newRow("MotionSpeed 1000")
        << Form::Write << int(MotionSpeed) << qint64(1000) << "00 8A 00 00 03 E8";
    QTest::newRow("read MotionSpeed") << Form::Read << int(MotionSpeed) << qint64(0) << "00 8A";
    QTest::newRow("SetControlMode 2")
        << Form::Write << int(SetControlMode) << qint64(SpeedControl) << "00 4E 00 00 00 02";
    QTest::newRow("SetAnalogValue 500")
        << Form::Write << int(SetAnalogValue) << qint64(500) << "01 FE 00 00 01 F4";
    QTest::newRow("SetMaxSpeedLimit 10000")
        << Form::Write << int(SetMaxSpeedLimit) << qint64(10000) << "02 04 00 00 27 10";
    QTest::newRow("StartMotion") << Form::Read << int(StartMotion) << qint64(0) << "00 83";
    QTest::newRow("ReadActualSpeed")
        << Form::Selector << int(ReadActualSpeed) << qint64(kActualSpeedSelector) << "00 05 00 01";
    QTest::newRow("ReadFirmwareVersion")
        << Form::Selector << int(ReadFirmwareVersion) << qint64(kFirmwareSelector) << "00 01 00 04";
    QTest::newRow("ReadPosition") << Form::Read << int(ReadPosition) << qint64(0) << "00 02";
    QTest::newRow("distance -1000")
        << Form::Write << int(SetRelativeDistance) << qint64(-1000) << "00 87 FF FF FC 18";
    QTest::newRow("value 0") << Form::Write << int(SetTargetPosition) << qint64(0)
                             << "00 86 00 00 00 00";
    QTest::newRow("value -1") << Form::Write << int(SetTargetPosition) << qint64(-1)
                              << "00 86 FF FF FF FF";
    QTest::newRow("INT32_MAX") << Form::Write << int(SetTargetPosition) << qint64(INT32_MAX)
                               << "00 86 7F FF FF FF";
    QTest::newRow("INT32_MIN") << Form::Write << int(SetTargetPosition) << qint64(INT32_MIN)
                               << "00 86 80 00 00 00";
}

// The argument column is qint64 so INT32_MIN and INT32_MAX fit. It is narrowed to int32_t for
// writes and to uint16_t for selectors.
void TestCustomProtocol::encodes_requests() {
    QFETCH(Form, form);
    QFETCH(int, code);
    QFETCH(qint64, argument);
    QFETCH(QString, bytes);

    Request r;
    switch (form) {
        case Form::Read:
            r = read_request(static_cast<uint16_t>(code));
            break;
        case Form::Selector:
            r = selector_request(static_cast<uint16_t>(code), static_cast<uint16_t>(argument));
            break;
        case Form::Write:
            r = write_request(static_cast<uint16_t>(code), static_cast<int32_t>(argument));
            break;
    }
    QCOMPARE(hex_bytes(r), bytes);
    // The length must equal the number of pairs in the expected text: 2, 4 or 6.
    QCOMPARE(int(r.length), bytes.split(' ').size());
    QVERIFY2(tail_is_zero(r), "bytes past the length must stay 0");
}

// Request identifiers are 0x640 plus the node, so node 1 gives 0x641 and node 64 gives 0x680.
// Replies are 0x5C0 plus the node, and node_of_request undoes the request offset.
void TestCustomProtocol::request_identifiers() {
    QCOMPARE(request_id(1), 0x641u);
    QCOMPARE(request_id(64), 0x680u);
    QCOMPARE(request_id(0), 0x640u);
    QCOMPARE(reply_id(1), 0x5C1u);
    QCOMPARE(node_of_request(0x641), 1);
    QCOMPARE(node_of_request(0x640), 0);
}

void TestCustomProtocol::reply_helpers() {
    // The unsigned word is read as two's complement: 0xFFFFFC18 is -1000 and 0x80000000 is
    // INT32_MIN. Of 0, 1, 4 and 6, only 1 counts as an acknowledgement.
    QCOMPARE(reply_as_int(0xFFFFFC18u), -1000);
    QCOMPARE(reply_as_int(0x80000000u), INT32_MIN);
    QVERIFY(is_acknowledgement(1));
    QVERIFY(!is_acknowledgement(4));
    QVERIFY(!is_acknowledgement(6));
    QVERIFY(!is_acknowledgement(0));
    // A read's answer: four bytes from the node's own reply identifier.
    const uint8_t minus_1000[4] = {0xFF, 0xFF, 0xFC, 0x18};
    QCOMPARE(value_of_reply(minus_1000), -1000);
    // A value reply needs the node's own reply identifier and exactly four bytes. A one-byte
    // acknowledgement, eight bytes, another node or 0x581 are rejected.
    QVERIFY(is_value_reply(0x5C1, 4, 1));
    QVERIFY(!is_value_reply(0x5C3, 4, 1));  // another node
    QVERIFY(!is_value_reply(0x5C1, 1, 1));  // an acknowledgement
    QVERIFY(!is_value_reply(0x581, 4, 1));  // an SDO reply
    QVERIFY(!is_value_reply(0x5C1, 8, 1));
}

QTEST_APPLESS_MAIN(TestCustomProtocol)
#include "test_custom_protocol.moc"
