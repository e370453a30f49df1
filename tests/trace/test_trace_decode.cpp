// Meanings of frames on the bus: CANopen services, the drive maker's
// protocol, and the bus-load length of a frame. Tables of frames as a trace
// shows them, each with the text and node it must read as.
#include <QtTest>

#include "trace/bus_load.h"
#include "trace/frame_meaning.h"

namespace {

TraceFrame frame(uint32_t id, const QByteArray& hex, bool remote = false) {
    TraceFrame f;
    f.id = id;
    const QByteArray bytes = QByteArray::fromHex(hex);
    f.length = static_cast<uint8_t>(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) f.data[i] = static_cast<uint8_t>(bytes[i]);
    if (remote) f.flags |= TraceFrame::Remote;
    return f;
}

std::string error_text(uint16_t code) {
    return code == 0x2310 ? "持续过流/Continuous over-current" : "";
}

}  // namespace

class TestTraceDecode : public QObject {
    Q_OBJECT
private slots:
    void meanings_data() {
        QTest::addColumn<uint>("id");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<int>("node");
        auto row = [](const char* name, uint id, const char* data, bool remote, const char* text,
                      int node) {
            QTest::newRow(name) << id << QByteArray(data) << remote << QString::fromUtf8(text)
                                << node;
        };
        // NMT, SYNC, TIME
        row("nmt start", 0x000, "0103", false, "NMT start, node 3", 0);
        row("nmt reset all", 0x000, "8100", false, "NMT reset node, all nodes", 0);
        row("nmt unknown", 0x000, "0701", false, "NMT command 0x07, node 1", 0);
        row("nmt short", 0x000, "01", false, "NMT (length 1)", 0);
        row("sync", 0x080, "", false, "SYNC", 0);
        row("sync counter", 0x080, "05", false, "SYNC, counter 5", 0);
        // EMCY with and without a known text
        row("emcy", 0x083, "1023010000000000", false,
            "EMCY 2310h 持续过流/Continuous over-current, register 01h", 3);
        row("emcy unknown", 0x0C0, "3412800000000000", false, "EMCY 1234h, register 80h", 64);
        row("emcy reset", 0x083, "0000000000000000", false, "EMCY error reset / no error", 3);
        // PDOs
        row("tpdo1", 0x181, "3702", false, "TPDO1", 1);
        row("rpdo1", 0x240, "0F0000000000", false, "RPDO1", 64);
        row("tpdo4", 0x4FF, "", false, "TPDO4", 127);
        row("rpdo3", 0x405, "00", false, "RPDO3", 5);
        // SDO requests
        row("sdo write 2", 0x601, "2B0018032C010000", false,
            "SDO write 1800:03 = 300 (012Ch, 2 bytes)", 1);
        row("sdo write 4 neg", 0x601, "23816000FFFFFFFF", false,
            "SDO write 6081:00 = 4294967295 (FFFFFFFFh, 4 bytes)", 1);
        row("sdo write 1", 0x602, "2F60600008000000", false, "SDO write 6060:00 = 8 (08h, 1 byte)",
            2);
        row("sdo read", 0x601, "4064600000000000", false, "SDO read 6064:00", 1);
        row("sdo segmented", 0x601, "2108100014000000", false,
            "SDO write 1008:00, segmented, 20 bytes", 1);
        // SDO responses
        row("sdo read reply", 0x581, "4364600010270000", false,
            "SDO read 6064:00 = 10000 (00002710h, 4 bytes)", 1);
        row("sdo read reply 2", 0x581, "4B41600037020000", false,
            "SDO read 6041:00 = 567 (0237h, 2 bytes)", 1);
        row("sdo write done", 0x581, "6040600000000000", false, "SDO write 6040:00 done", 1);
        row("sdo abort", 0x581, "8000200000000206", false,
            "SDO abort 2000:00, code 06020000h object does not exist in the object dictionary", 1);
        row("sdo abort unknown", 0x5FF, "80001000EFBEADDE", false,
            "SDO abort 1000:00, code DEADBEEFh", 127);
        // Error control
        row("boot-up", 0x703, "00", false, "boot-up", 3);
        row("heartbeat", 0x703, "05", false, "heartbeat: operational", 3);
        row("heartbeat pre-op", 0x703, "7F", false, "heartbeat: pre-operational", 3);
        row("guarding toggle", 0x701, "85", false, "guarding: operational, toggle 1", 1);
        row("guarding request", 0x701, "", true, "node guarding request", 1);
        // The drive maker's protocol, requests and replies
        row("custom read", 0x641, "0002", false, "ReadPosition", 1);
        row("custom selector", 0x643, "00050001", false, "ReadActualSpeed (selector 1)", 3);
        row("custom write neg", 0x680, "008AFFFFFC18", false, "MotionSpeed := -1000", 64);
        row("custom write", 0x641, "010000000001", false, "SetEnable := 1", 1);
        row("custom unknown code", 0x641, "0ABC", false, "command 0ABCh", 1);
        row("custom ack", 0x5C1, "01", false, "acknowledged", 1);
        row("custom value", 0x5D1, "FFFFFF85", false, "value -123", 17);
        // 8-byte frames on the shared identifiers are SDO frames of nodes 65..127
        row("sdo node 65", 0x641, "4064600000000000", false, "SDO read 6064:00", 65);
        row("sdo reply node 65", 0x5C1, "4364600001000000", false,
            "SDO read 6064:00 = 1 (00000001h, 4 bytes)", 65);
        // Nothing known
        row("lss", 0x7E5, "4C", false, "", 0);
        row("node 0 pdo", 0x180, "", false, "", 0);
    }
    void meanings() {
        QFETCH(uint, id);
        QFETCH(QByteArray, data);
        QFETCH(bool, remote);
        QFETCH(QString, meaning);
        QFETCH(int, node);
        const frame_meaning::Meaning m = frame_meaning::of(frame(id, data, remote), error_text);
        QCOMPARE(QString::fromStdString(m.text), meaning);
        QCOMPARE(m.node, node);
    }

    // A reply of the drive maker's protocol reads as the answer to the last
    // request to the same node, seen in bus order.
    void replies_name_their_request() {
        frame_meaning::ReplyMatcher matcher;
        TraceFrame sequence[] = {frame(0x641, "0002"), frame(0x643, "010000000001"),
                                 frame(0x5C1, "000004D2"), frame(0x5C3, "01"),
                                 frame(0x5C5, "00000001")};
        for (TraceFrame& f : sequence) matcher.mark(f);
        QCOMPARE(QString::fromStdString(frame_meaning::of(sequence[2]).text),
                 QString("ReadPosition = 1234"));
        QCOMPARE(QString::fromStdString(frame_meaning::of(sequence[3]).text),
                 QString("SetEnable acknowledged"));
        QCOMPARE(QString::fromStdString(frame_meaning::of(sequence[4]).text),
                 QString("value 1"));  // node 5 was never asked
    }

    // Frame lengths on the wire: never below the unstuffed length, never
    // above the worst case of stuffing, and stuffing counted where runs of
    // equal bits occur.
    void frame_bits_on_the_wire() {
        const uint8_t zeros[8] = {};
        const uint8_t alternating[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        for (int length = 0; length <= 8; ++length) {
            const int plain = 47 + 8 * length;
            const int worst = plain + (34 + 8 * length - 1) / 4;
            for (uint32_t id : {0x000u, 0x555u, 0x7FFu, 0x641u}) {
                for (const uint8_t* data : {zeros, alternating}) {
                    const int bits = bus_load::frame_bits(id, false, false, length, data);
                    QVERIFY2(
                        bits >= plain && bits <= worst,
                        qPrintable(
                            QString("id %1 length %2: %3 bits").arg(id).arg(length).arg(bits)));
                }
            }
        }
        // 19 dominant bits in a row (SOF, identifier 0, RTR, IDE, r0, DLC 0) need 4 stuff bits.
        QVERIFY(bus_load::frame_bits(0x000, false, false, 0, zeros) >= 47 + 4);
        // Eight zero bytes stuff far more than alternating bits do.
        QVERIFY(bus_load::frame_bits(0x555, false, false, 8, zeros) >=
                bus_load::frame_bits(0x555, false, false, 8, alternating) + 12);
        // The bus's limit: no 8-byte standard frame is longer than 135 bits.
        QVERIFY(bus_load::frame_bits(0x000, false, false, 8, zeros) <= 135);
        // A remote frame carries no data bits whatever its length code.
        QCOMPARE(bus_load::frame_bits(0x701, false, true, 8, zeros),
                 bus_load::frame_bits(0x701, false, true, 8, alternating));
        QVERIFY(bus_load::frame_bits(0x1ABCDEF, true, false, 0, zeros) >= 67);
    }
};

QTEST_APPLESS_MAIN(TestTraceDecode)
#include "test_trace_decode.moc"
