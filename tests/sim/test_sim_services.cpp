// The simulated drive as a CANopen slave for any master: segmented SDO,
// stored parameters, heartbeat, emergency messages, PDOs 1-4 with their
// transmission types, strict SYNC and homing, each as a conversation.
#include <QtTest>

#include "tests/sim/sim_fixture.h"

using sim_test::describe;
using sim_test::Fixture;
using sim_test::le32;

namespace {
// Accepts only one reply of full 8-byte length whose command byte is 0x60, the CANopen
// initiate-download response; an abort (0x80), silence or extra frames all count as failure.
bool download_ok(const std::vector<sim::Frame>& replies) {
    return replies.size() == 1 && replies[0].data[0] == 0x60 && replies[0].length == 8;
}

// Reads a segmented object the way a master does and returns its bytes.
QByteArray upload(Fixture& f, int node, uint16_t index, uint8_t sub) {
    // Every failure returns a string starting with '?', so a failed QCOMPARE shows which step of
    // the transfer went wrong.
    const auto init = f.sdo_read(node, index, sub);
    if (init.size() != 1) return "?no answer";
    // Masking with 0xE3 keeps the response specifier and the e and s bits: 0x43 is expedited with
    // size indicated (any n), and 0x42 is expedited without a size.
    if ((init[0].data[0] & 0xE3) == 0x43 || init[0].data[0] == 0x42) {
        // With s set, bits 2-3 count unused data bytes: 0x4B gives n = 2, so 4 - 2 = 2 bytes;
        // without s, all four data bytes are taken.
        const int n = (init[0].data[0] & 0x01) ? 4 - ((init[0].data[0] >> 2) & 3) : 4;
        return QByteArray(reinterpret_cast<const char*>(&init[0].data[4]), n);
    }
    // 0x41 is the segmented initiate response with size indicated; anything else, such as an
    // abort, ends here.
    if (init[0].data[0] != 0x41) return "?abort";
    QByteArray bytes;
    // The toggle starts at 0 and flips between 0x00 and 0x10 for each segment request.
    for (uint8_t toggle = 0;; toggle ^= 0x10) {
        const auto seg = f.send(0x600u + node, {uint8_t(0x60 | toggle), 0, 0, 0, 0, 0, 0, 0});
        // The server must echo the toggle bit of the request; a reply with the wrong toggle is
        // treated as a broken transfer.
        if (seg.size() != 1 || (seg[0].data[0] & 0x10) != toggle) return "?segment";
        // Bits 1-3 count unused bytes of the 7: command 0x0D gives n = 6, so one byte is taken.
        const int n = 7 - ((seg[0].data[0] >> 1) & 7);
        bytes.append(reinterpret_cast<const char*>(&seg[0].data[1]), n);
        // Bit 0 (c) marks the last segment.
        if (seg[0].data[0] & 0x01) break;
    }
    // The total must match the size announced in bytes 4-7 of the initiate reply.
    if (bytes.size() != int(le32(init[0], 4))) return "?size";
    return bytes;
}
}  // namespace

// Every slot builds its own Fixture, so no drive state carries from one test to the next; each
// slot ending in _data feeds rows to the slot of the same name through QFETCH.
class TestSimServices : public QObject {
    Q_OBJECT

    // Drive 1 operational and enabled in profile velocity mode, running at 5000 cnt/s.
    static void start_velocity_move(Fixture& f) {
        // NMT start remote node (0x01) for node 1, needed before the drive acts on PDOs.
        f.send(0x000, {0x01, 0x01});
        // 6060h = 3 selects profile velocity mode before the axis is enabled.
        QVERIFY(download_ok(f.sdo_write(1, 0x6060, 0, 1, 3)));
        QVERIFY(download_ok(f.sdo_write(1, 0x60FF, 0, 4, 5000)));
        // Shutdown, switch on, then enable operation: the CiA 402 state machine only reaches
        // operation enabled through these steps in this order.
        f.control(1, 0x0006, 0);
        f.control(1, 0x0007, 0);
        f.control(1, 0x000F, 0);
        f.run_ms(200);
        // A positive velocity actual value (606Ch) proves the move has started, which the callers
        // need before they cut the master off.
        QVERIFY(f.sdo_value(1, 0x606C, 0) > 0);
    }

private slots:
    // Drives the segmented upload frame by frame with raw requests to 601h, checking each reply
    // exactly.
    void segmented_upload_of_the_device_name() {
        Fixture f({1});
        // 0x41 means segmented with size indicated; bytes 4-7 hold 0x1D = 29 little-endian.
        QCOMPARE(describe(f.sdo_read(1, 0x1008, 0)),
                 QStringList{"581 41 08 10 00 1D 00 00 00"});  // 29 bytes to come
        // Request toggle 0; reply 0x00 echoes toggle 0 with n = 0, so all seven bytes are data,
        // and c = 0.
        QCOMPARE(describe(f.send(0x601, {0x60, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 00 54 61 72 76 6F 6C 6F"});  // "Tarvolo"
        // Command 0x70 is the same request with the toggle set; the reply 0x10 echoes it.
        QCOMPARE(describe(f.send(0x601, {0x70, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 10 20 73 69 6D 75 6C 61"});  // " simula"
        QCOMPARE(describe(f.send(0x601, {0x60, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 00 74 65 64 20 73 65 72"});
        // Four segments carry 28 of the 29 bytes, so a fifth with a single byte ends the transfer.
        QCOMPARE(describe(f.send(0x601, {0x70, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 10 76 6F 20 64 72 69 76"});
        // Last segment: 1 byte ("e"), 6 unused (n = 6), c = 1.
        QCOMPARE(describe(f.send(0x601, {0x60, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 0D 65 00 00 00 00 00 00"});
        // The transfer is over: one more segment request is refused.
        QCOMPARE(describe(f.send(0x601, {0x70, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 80 00 00 00 01 00 04 05"});
    }

    void string_objects_read_back() {
        Fixture f({1});
        // 1008h, 1009h and 100Ah are the CANopen device name, hardware version and software
        // version.
        QCOMPARE(upload(f, 1, 0x1008, 0), QByteArray("Tarvolo simulated servo drive"));
        QCOMPARE(upload(f, 1, 0x1009, 0), QByteArray("SIM-1"));
        QCOMPARE(upload(f, 1, 0x100A, 0), QByteArray("firmware 1231"));
    }

    void upload_toggle_error_aborts() {
        Fixture f({1});
        f.sdo_read(1, 0x1008, 0);
        // The first segment request with toggle 0 is answered normally.
        f.send(0x601, {0x60, 0, 0, 0, 0, 0, 0, 0});
        // Repeating toggle 0 instead of switching to 0x10 makes the drive abort with the object's
        // index and sub-index in the abort frame.
        QCOMPARE(describe(f.send(0x601, {0x60, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 80 08 10 00 00 00 03 05"});
        // Nothing in progress any more.
        QCOMPARE(describe(f.send(0x601, {0x70, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 80 00 00 00 01 00 04 05"});
    }

    void segmented_download_of_the_axis_name() {
        Fixture f({1});
        // Initiate with size indicated: 9 bytes.
        QCOMPARE(describe(f.send(0x601, {0x21, 0x00, 0x20, 0x00, 9, 0, 0, 0})),
                 QStringList{"581 60 00 20 00 00 00 00 00"});
        // First segment: command 0x00 is toggle 0, n = 0 (seven bytes), c = 0; the drive answers
        // 0x20 with toggle 0.
        QCOMPARE(describe(f.send(0x601, {0x00, 'L', 'e', 'f', 't', ' ', 'a', 'r'})),
                 QStringList{"581 20 00 00 00 00 00 00 00"});
        // Last segment: 2 bytes, n = 5, c = 1, toggle 1.
        QCOMPARE(describe(f.send(0x601, {0x1B, 'm', '1', 0, 0, 0, 0, 0})),
                 QStringList{"581 30 00 00 00 00 00 00 00"});
        // Reading the object back proves both segments were stored as one 9-byte string.
        QCOMPARE(upload(f, 1, 0x2000, 0), QByteArray("Left arm1"));
    }

    void download_faults_data() {
        // Each row's strings are 16 hex digits, one 8-byte frame each.
        QTest::addColumn<QList<QByteArray>>("requests");  // hex, sent in order
        QTest::addColumn<QString>("last_answer");
        // The second segment repeats toggle 0, so the drive aborts.
        QTest::newRow("toggle error")
            << QList<QByteArray>{"2100200009000000", "004c656674206172", "004c656674206172"}
            << "581 80 00 20 00 00 00 03 05";
        // Command 0x0D closes the transfer after one byte (n = 6, c = 1), short of the 9
        // indicated.
        QTest::newRow("fewer bytes than indicated")
            << QList<QByteArray>{"2100200009000000", "0d41000000000000"}
            << "581 80 00 20 00 10 00 07 06";
        // The initiate itself announces 0x40 = 64 bytes and is refused before any segment.
        QTest::newRow("string too long")
            << QList<QByteArray>{"2100200040000000"} << "581 80 00 20 00 12 00 07 06";
        // 1008h is read-only, so the initiate is refused at once.
        QTest::newRow("segmented into a read-only string")
            << QList<QByteArray>{"2108100009000000"} << "581 80 08 10 00 02 00 01 06";
        QTest::newRow("segment without a transfer")
            << QList<QByteArray>{"0041000000000000"} << "581 80 00 00 00 01 00 04 05";
        // The initiate announces 2 bytes for 6081h, whose size is 4, and is refused.
        QTest::newRow("4-byte object, 2 bytes segmented")
            << QList<QByteArray>{"2181600002000000"} << "581 80 81 60 00 10 00 07 06";
        // Command 0x07 is toggle 0, n = 3, c = 1, so four bytes 20 03 00 00 arrive, exactly the
        // object's size.
        QTest::newRow("4-byte object segmented")  // accepted: same size
            << QList<QByteArray>{"2181600004000000", "0720030000000000"}
            << "581 20 00 00 00 00 00 00 00";
    }
    // Replays each row's frames on 601h in order and compares only the reply to the last one.
    void download_faults() {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QString, last_answer);
        Fixture f({1});
        QStringList answer;
        for (const QByteArray& hex : requests) {
            const QByteArray bytes = QByteArray::fromHex(hex);
            sim::Frame frame;
            frame.id = 0x601;
            frame.length = 8;
            for (int i = 0; i < 8; ++i) frame.data[i] = uint8_t(bytes[i]);
            // The answer is overwritten on each frame, so only the reply to the last request
            // survives the loop.
            answer = describe(f.send(frame));
        }
        QCOMPARE(answer, QStringList{last_answer});
    }

    void segmented_write_of_a_number_takes_effect() {
        Fixture f({1});
        // Initiate segmented download of 4 bytes to 6081h; the replies are not checked here.
        f.send(0x601, {0x21, 0x81, 0x60, 0x00, 4, 0, 0, 0});
        // One segment with 4 data bytes (n = 3, c = 1): 0x00000320 = 800.
        f.send(0x601, {0x07, 0x20, 0x03, 0x00, 0x00, 0, 0, 0});
        QCOMPARE(f.sdo_value(1, 0x6081, 0), 800u);
    }

    void client_abort_ends_a_transfer() {
        Fixture f({1});
        f.sdo_read(1, 0x1008, 0);
        // A client abort (0x80) gets no answer from the drive.
        QVERIFY(f.send(0x601, {0x80, 0x08, 0x10, 0x00, 0, 0, 0, 0}).empty());
        // The upload that was running is gone, so a segment request is refused as having no
        // transfer.
        QCOMPARE(describe(f.send(0x601, {0x60, 0, 0, 0, 0, 0, 0, 0})),
                 QStringList{"581 80 00 00 00 01 00 04 05"});
    }

    // 1010h "save" keeps parameters over reset node; 1011h "load" brings the
    // defaults back at the next reset; a wrong signature is refused.
    void store_and_restore_parameters() {
        Fixture f({1});
        // Sub 1 reading 1 means the drive saves parameters on command.
        QCOMPARE(f.sdo_value(1, 0x1010, 1), 1u);
        QVERIFY(download_ok(f.sdo_write(1, 0x6081, 0, 4, 777)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1017, 0, 2, 250)));
        // A signature one above the save value is refused with an abort naming 1010h sub 1.
        QCOMPARE(describe(f.sdo_write(1, 0x1010, 1, 4, 0x65766174)),
                 QStringList{"581 80 10 10 01 20 00 00 08"});
        QVERIFY(download_ok(f.sdo_write(1, 0x1010, 1, 4, 0x65766173)));  // "save"
        // The parameter is changed after saving so that the reset shows the saved value coming
        // back.
        QVERIFY(download_ok(f.sdo_write(1, 0x6081, 0, 4, 1)));
        // NMT reset node (0x81).
        f.send(0x000, {0x81, 0x01});
        QCOMPARE(f.sdo_value(1, 0x6081, 0), 777u);
        QCOMPARE(f.sdo_value(1, 0x1017, 0), 250u);
        QVERIFY(download_ok(f.sdo_write(1, 0x1011, 1, 4, 0x64616F6C)));  // "load"
        QCOMPARE(f.sdo_value(1, 0x6081, 0), 777u);                       // until the next reset
        f.send(0x000, {0x81, 0x01});
        // 10000 and 0 are the drive's defaults for 6081h and 1017h, restored by the load at this
        // reset.
        QCOMPARE(f.sdo_value(1, 0x6081, 0), 10000u);
        QCOMPARE(f.sdo_value(1, 0x1017, 0), 0u);
    }

    void heartbeat_follows_1017h_in_every_state() {
        Fixture f({1});
        // 1017h defaults to 0, so no heartbeat appears in 3 s.
        QVERIFY(f.run_and_collect(3000).empty());  // 0: no heartbeat
        QVERIFY(download_ok(f.sdo_write(1, 0x1017, 0, 2, 100)));
        // 100 ms in 250 ms gives two heartbeats on 700h + node, state 7Fh (pre-operational).
        QCOMPARE(describe(f.run_and_collect(250)), (QStringList{"701 7F", "701 7F"}));
        // NMT stop (0x02) changes the heartbeat state to 04h (stopped).
        f.send(0x000, {0x02, 0x01});
        QCOMPARE(describe(f.run_and_collect(100)), QStringList{"701 04"});
        f.send(0x000, {0x82, 0x01});  // reset communication: back to 0
        QVERIFY(f.run_and_collect(1000).empty());
    }

    // The drive watches its master's heartbeat (1016h): when it stops, EMCY
    // 8130h, pre-operational (1029h = 0) and a quick stop (6007h = 3) end the
    // motion; the next heartbeat clears the error.
    void lost_master_heartbeat_stops_the_drive() {
        Fixture f({1});
        start_velocity_move(f);
        // 1016h entries hold the producer node in bits 16-23 and the time in ms in the low 16
        // bits: 0x007F00C8 is node 127, 200 ms.
        QVERIFY(download_ok(f.sdo_write(1, 0x1016, 1, 4, 0x007F00C8)));  // node 127, 200 ms
        f.run_ms(1000);  // not watched before the first heartbeat
        QVERIFY(f.sdo_value(1, 0x606C, 0) > 0);
        // Node 127's heartbeat on 77Fh every 150 ms, under the 200 ms limit, keeps the drive
        // quiet.
        for (int i = 0; i < 5; ++i) {
            f.send(0x77F, {0x05});
            QVERIFY(f.run_and_collect(150).empty());
        }
        // 150 ms since the last heartbeat plus 60 more is 210 ms, over 200: EMCY on 81h with code
        // 8130h little-endian and error register 11h.
        QCOMPARE(describe(f.run_and_collect(60)), QStringList{"81 30 81 11 00 00 00 00 00"});
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 0x11u);  // generic + communication
        QCOMPARE(f.sdo_value(1, 0x1003, 1), 0x8130u);
        // Gives the quick stop time to bring the axis to rest.
        f.run_ms(300);
        QCOMPARE(f.sdo_value(1, 0x606C, 0), 0u);
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, 0x40u);          // switch on disabled
        // A remote frame on 701h is a node guarding request; masking 0x7F drops the toggle bit to
        // leave the NMT state.
        QCOMPARE(f.send(0x701, {}, true)[0].data[0] & 0x7F, 0x7F);  // pre-operational
        // The heartbeat returning sends an EMCY with code 0, the error reset.
        QCOMPARE(describe(f.send(0x77F, {0x05})), QStringList{"81 00 00 00 00 00 00 00 00"});
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 0u);
    }

    // 1029h sub 01h decides the NMT state, 6007h what the axis does.
    void reaction_to_a_lost_master_data() {
        QTest::addColumn<int>("error_behaviour");
        QTest::addColumn<int>("abort_option");
        QTest::addColumn<int>("nmt_state");
        QTest::addColumn<int>("statusword");  // & 0x6F, at rest
        // Each row: 1029h sub 1, 6007h, expected NMT state, expected statusword & 0x6F.
        QTest::addRow("pre-operational, no action") << 0 << 0 << 0x7F << 0x27;
        QTest::addRow("no change, fault") << 1 << 1 << 0x05 << 0x08;
        QTest::addRow("stopped, disable voltage") << 2 << 2 << 0x04 << 0x40;
        QTest::addRow("no change, quick stop") << 1 << 3 << 0x05 << 0x40;
    }
    void reaction_to_a_lost_master() {
        QFETCH(int, error_behaviour);
        QFETCH(int, abort_option);
        QFETCH(int, nmt_state);
        QFETCH(int, statusword);
        Fixture f({1});
        start_velocity_move(f);
        QVERIFY(download_ok(f.sdo_write(1, 0x1029, 1, 1, uint32_t(error_behaviour))));
        QVERIFY(download_ok(f.sdo_write(1, 0x6007, 0, 2, uint32_t(abort_option))));
        // Sub 2 this time: node 127, 100 ms (0x64).
        QVERIFY(download_ok(f.sdo_write(1, 0x1016, 2, 4, 0x007F0064)));  // node 127, 100 ms
        // One heartbeat starts the watch; the 500 ms that follow without another exceed 100 ms.
        f.send(0x77F, {0x05});
        f.run_ms(500);
        QCOMPARE(f.send(0x701, {}, true)[0].data[0] & 0x7F, nmt_state);
        // A stopped node does not serve SDO, so the NMT command 0x80 takes it to pre-operational
        // before the reads below.
        if (nmt_state == 0x04) f.send(0x000, {0x80, 0x01});  // SDO again
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, uint32_t(statusword));
        // Any non-zero 6007h brings the axis to rest; 0 leaves it running.
        QCOMPARE(f.sdo_value(1, 0x606C, 0) == 0, abort_option != 0);
        // The fault reaction also records 8130h as the error code in 603Fh.
        if (abort_option == 1) QCOMPARE(f.sdo_value(1, 0x603F, 0), 0x8130u);
    }

    // Life guarding: after the first guarding request, guard time x life time
    // factor without one is a loss, as a lost heartbeat is.
    void lost_life_guarding_stops_the_drive() {
        Fixture f({1});
        start_velocity_move(f);
        // Guard time 100 ms times life time factor 3 gives a 300 ms life time.
        QVERIFY(download_ok(f.sdo_write(1, 0x100C, 0, 2, 100)));
        QVERIFY(download_ok(f.sdo_write(1, 0x100D, 0, 1, 3)));
        // A guarding request every 290 ms stays within the 300 ms life time.
        for (int i = 0; i < 4; ++i) {
            f.send(0x701, {}, true);
            QVERIFY(f.run_and_collect(290).empty());
        }
        // 290 + 20 = 310 ms without a request, over 300 ms: the same EMCY as a lost heartbeat.
        QCOMPARE(describe(f.run_and_collect(20)), QStringList{"81 30 81 11 00 00 00 00 00"});
        f.run_ms(300);
        QCOMPARE(f.sdo_value(1, 0x606C, 0), 0u);
    }

    void one_consumer_entry_per_node() {
        Fixture f({1});
        QVERIFY(download_ok(f.sdo_write(1, 0x1016, 1, 4, 0x007F00C8)));
        // Sub 2 naming node 127, which sub 1 already watches, is refused with an abort on 1016h
        // sub 2.
        QCOMPARE(describe(f.sdo_write(1, 0x1016, 2, 4, 0x007F0064)),
                 QStringList{"581 80 16 10 02 43 00 04 06"});
        QVERIFY(download_ok(f.sdo_write(1, 0x1016, 1, 4, 0x007F0064)));  // the same entry: fine
        // A different node (5) in sub 2 is accepted.
        QVERIFY(download_ok(f.sdo_write(1, 0x1016, 2, 4, 0x00050064)));
        // Sub 0 still reports 4 entries.
        QCOMPARE(f.sdo_value(1, 0x1016, 0), 4u);
    }

    void emergency_on_fault_and_on_fault_reset() {
        Fixture f({1});
        f.send(0x000, {0x01, 0x01});
        f.control(1, 0x0006, 0);
        f.control(1, 0x000F, 0);
        // The drive is operational and enabled, so the fault shows up as both EMCY and TPDO 1.
        f.drive(1).inject_fault(sim::Fault::OverTemperature);
        // EMCY code 4210h with error register 01h, and TPDO 1 with statusword 0218h, the fault bit
        // (3) set.
        QCOMPARE(describe(f.run_and_collect(1)),
                 (QStringList{"81 10 42 01 05 00 00 00 00", "181 18 02"}));
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 0x01u);  // generic error
        QCOMPARE(f.sdo_value(1, 0x1003, 0), 1u);
        // The history entry holds the two further EMCY bytes (0005h) above the code 4210h.
        QCOMPARE(f.sdo_value(1, 0x1003, 1), 0x00054210u);
        // Controlword 0x80 on RPDO 1 is a fault reset: EMCY code 0 and statusword 0240h, switch on
        // disabled.
        QCOMPARE(describe(f.send(0x201, {0x80, 0x00})),
                 (QStringList{"81 00 00 00 00 00 00 00 00", "181 40 02"}));  // error reset
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 0u);
        QCOMPARE(f.sdo_value(1, 0x1003, 0), 1u);  // the history stays
        // Writing 0 to 1003h sub 0 clears the error history.
        QVERIFY(download_ok(f.sdo_write(1, 0x1003, 0, 1, 0)));
        QCOMPARE(f.sdo_value(1, 0x1003, 0), 0u);
    }

    void emergency_inhibit_time_and_switch_off() {
        Fixture f({1});
        // 1015h counts in 100 µs, so 100 is 10 ms.
        QVERIFY(download_ok(f.sdo_write(1, 0x1015, 0, 2, 100)));   // 10 ms
        QVERIFY(download_ok(f.sdo_write(1, 0x6040, 0, 2, 0x00)));  // a master takes command
        f.drive(1).inject_fault(sim::Fault::OverVoltage);
        // The first EMCY is sent at once and starts the inhibit time.
        QCOMPARE(f.run_and_collect(1).size(), size_t(1));
        f.control(1, 0x0080, 0);  // pre-operational: the RPDO is not processed
        QVERIFY(download_ok(f.sdo_write(1, 0x6040, 0, 2, 0x80)));  // fault reset by SDO
        // Only 1 + 5 ms have passed, under 10 ms, so the reset EMCY waits.
        QCOMPARE(f.run_and_collect(5).size(), size_t(0));          // held back by the inhibit time
        // By 16 ms the inhibit time is over and the delayed EMCY goes out.
        QCOMPARE(describe(f.run_and_collect(10)), QStringList{"81 00 00 00 00 00 00 00 00"});
        // Bit 31 set in the EMCY COB-ID (1014h) switches EMCY off.
        QVERIFY(download_ok(f.sdo_write(1, 0x1014, 0, 4, 0x80000081)));
        f.drive(1).inject_fault(sim::Fault::OverVoltage);
        QVERIFY(f.run_and_collect(20).empty());
    }

    void pdos_two_to_four_have_default_mappings_and_start_off() {
        // Node 5 shows that the default COB-IDs follow the node-ID.
        Fixture f({5});
        const uint32_t rpdo_second[] = {0x60600008, 0x607A0020, 0x60FF0020};
        const uint32_t tpdo_second[] = {0x60610008, 0x60640020, 0x606C0020};
        for (int n = 1; n < 4; ++n) {
            // For n = 1 this is 0x80000305: COB-ID 300h + node with bit 31 set, so each PDO starts
            // invalid.
            QCOMPARE(f.sdo_value(5, 0x1400 + n, 1), 0x80000205u + 0x100 * n);
            QCOMPARE(f.sdo_value(5, 0x1800 + n, 1), 0x80000185u + 0x100 * n);
            QCOMPARE(f.sdo_value(5, 0x1600 + n, 0), 2u);
            // Mapping entries pack index, sub-index and bit length: 0x60400010 is 6040h sub 0, 16
            // bits.
            QCOMPARE(f.sdo_value(5, 0x1600 + n, 1), 0x60400010u);
            QCOMPARE(f.sdo_value(5, 0x1600 + n, 2), rpdo_second[n - 1]);
            QCOMPARE(f.sdo_value(5, 0x1A00 + n, 1), 0x60410010u);
            QCOMPARE(f.sdo_value(5, 0x1A00 + n, 2), tpdo_second[n - 1]);
        }
    }

    // RPDO 3 (controlword + target position) moves the axis; TPDO 3
    // (statusword + position) reports it on SYNC.
    void rpdo_and_tpdo_three_drive_a_move() {
        Fixture f({1});
        // COB-ID 401h with bit 31 clear makes RPDO 3 valid.
        QVERIFY(download_ok(f.sdo_write(1, 0x1402, 1, 4, 0x401)));
        // Transmission type 1: TPDO 3 is sent on every SYNC.
        QVERIFY(download_ok(f.sdo_write(1, 0x1802, 2, 1, 1)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1802, 1, 4, 0x381)));
        // TPDO 1 is switched off so its event frames do not join the SYNC reply.
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x80000181)));  // quiet TPDO 1
        f.send(0x000, {0x01, 0x01});
        // Six data bytes: controlword (2) then target position (4), as RPDO 3 is mapped.
        f.send(0x401, {0x06, 0x00, 0, 0, 0, 0});
        f.send(0x401, {0x0F, 0x00, 0, 0, 0, 0});
        // Bit 4 of the controlword starts the set-point; E8 03 is 1000 little-endian.
        f.send(0x401, {0x1F, 0x00, 0xE8, 0x03, 0, 0});  // target 1000
        f.run_ms(2000);
        // SYNC on 080h answers with TPDO 3: statusword 1637h and position 1000.
        QCOMPARE(describe(f.send(0x080, {})), QStringList{"381 37 16 E8 03 00 00"});
    }

    void event_driven_statusword_tpdo() {
        Fixture f({1});
        // TPDO 1 is event-driven (type 255) by default: sent once on start, then on change.
        QCOMPARE(describe(f.send(0x000, {0x01, 0x01})), QStringList{"181 40 02"});
        // Shutdown changes the statusword to 0231h, so TPDO 1 follows at once.
        QCOMPARE(describe(f.send(0x201, {0x06, 0x00})), QStringList{"181 31 02"});
        QVERIFY(f.send(0x201, {0x06, 0x00}).empty());  // no change, no PDO
        QVERIFY(f.run_and_collect(1000).empty());
        // Event timer 100 ms: sent again without a change.
        f.sdo_write(1, 0x1800, 5, 2, 100);
        // 1800h sub 5 is the event timer in ms: 250 ms hold sends at 100 and 200 ms.
        QCOMPARE(describe(f.run_and_collect(250)), (QStringList{"181 31 02", "181 31 02"}));
    }

    void inhibit_time_spaces_event_tpdos() {
        Fixture f({1});
        // The PDO is made invalid (bit 31) before its inhibit time is changed, then made valid
        // again.
        f.sdo_write(1, 0x1800, 1, 4, 0x80000181);
        // 1800h sub 3 counts in 100 µs, so 200 is 20 ms.
        f.sdo_write(1, 0x1800, 3, 2, 200);  // 20 ms
        f.sdo_write(1, 0x1800, 1, 4, 0x181);
        f.send(0x000, {0x01, 0x01});
        f.run_ms(20);  // the inhibit time after the TPDO sent on start
        QCOMPARE(describe(f.send(0x201, {0x06, 0x00})), QStringList{"181 31 02"});
        // Within 20 ms of the last TPDO, changes are held back.
        QCOMPARE(describe(f.send(0x201, {0x07, 0x00})), QStringList{});  // inhibited
        QCOMPARE(describe(f.send(0x201, {0x0F, 0x00})), QStringList{});
        QVERIFY(f.run_and_collect(15).empty());
        // 15 + 10 = 25 ms passes the 20 ms inhibit; one TPDO carries only the latest statusword,
        // 0637h.
        QCOMPARE(describe(f.run_and_collect(10)), QStringList{"181 37 06"});  // the latest state
    }

    void strict_mode_applies_synchronous_rpdos_at_sync() {
        Fixture f({1});
        f.drive(1).set_strict_sync(true);
        f.sdo_write(1, 0x1400, 1, 4, 0x80000201);
        // Transmission type 1 makes RPDO 1 synchronous, so in strict mode it waits for SYNC.
        f.sdo_write(1, 0x1400, 2, 1, 1);
        f.sdo_write(1, 0x1400, 1, 4, 0x201);
        f.send(0x000, {0x01, 0x01});
        f.send(0x201, {0x06, 0x00});
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, 0x40u);  // not yet
        // The SYNC applies the held controlword, and the resulting change sends TPDO 1.
        QCOMPARE(describe(f.send(0x080, {})), QStringList{"181 31 02"});
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, 0x21u);
        // Event-driven RPDOs still act at once.
        f.sdo_write(1, 0x1400, 1, 4, 0x80000201);
        // Type 255 makes RPDO 1 event-driven again.
        f.sdo_write(1, 0x1400, 2, 1, 255);
        f.sdo_write(1, 0x1400, 1, 4, 0x201);
        f.send(0x201, {0x07, 0x00});
        // 0x23 is switched on, reached without a SYNC.
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x6F, 0x23u);
    }

    void homing_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("ms");
        // Each row: homing method, start position of the axis and run time in ms.
        QTest::newRow("35, present position") << 35 << 1234 << 1;
        QTest::newRow("37, present position") << 37 << -50 << 1;
        QTest::newRow("19, switch ahead") << 19 << 18000 << 3000;
        QTest::newRow("19, standing on the switch") << 19 << 20300 << 3000;
    }
    void homing() {
        QFETCH(int, method);
        QFETCH(int, start);
        QFETCH(int, ms);
        Fixture f({1});
        // The position is set directly on the axis before homing starts.
        f.drive(1).axis().set_position(start);
        f.sdo_write(1, 0x6060, 0, 1, 6);
        f.sdo_write(1, 0x6098, 0, 1, uint32_t(method));
        // Home offset 100 ms is the position every row expects once homing ends.
        f.sdo_write(1, 0x607C, 0, 4, 100);
        f.sdo_write(1, 0x6040, 0, 2, 0x06);
        f.sdo_write(1, 0x6040, 0, 2, 0x0F);
        // 0x3400 keeps bits 10 (target reached), 12 (homing attained) and 13 (homing error); idle
        // shows only bit 10.
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x3400, 0x0400u);  // idle
        // Bit 4 of the controlword starts homing.
        f.sdo_write(1, 0x6040, 0, 2, 0x1F);
        // Method 19 searches for a switch and takes time; 35 and 37 finish at the present position
        // within 1 ms.
        if (method == 19) QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x3400, 0x0000u);  // searching
        f.run_ms(ms);
        QCOMPARE(f.sdo_value(1, 0x6041, 0) & 0x3400, 0x1400u);  // attained, target reached
        QCOMPARE(int32_t(f.sdo_value(1, 0x6064, 0)), 100);
        if (method == 19) {  // the switch edge is 100 now: below it is off
            // Profile position mode with target 0 checks where the axis can move after homing.
            f.sdo_write(1, 0x6060, 0, 1, 1);
            f.sdo_write(1, 0x607A, 0, 4, 0);
            f.sdo_write(1, 0x6040, 0, 2, 0x0F);
            f.sdo_write(1, 0x6040, 0, 2, 0x1F);  // new set-point on the rising edge
            f.run_ms(1000);
            QCOMPARE(int32_t(f.sdo_value(1, 0x6064, 0)), 0);
        }
    }

    void homing_method_refused_and_mode_listed() {
        Fixture f({1});
        // Method 1 is refused with an abort on 6098h.
        QCOMPARE(describe(f.sdo_write(1, 0x6098, 0, 1, 1)),
                 QStringList{"581 80 98 60 00 30 00 09 06"});
        // Bit 5 of 6502h lists homing mode among the supported modes.
        QCOMPARE(f.sdo_value(1, 0x6502, 0) & 0x20, 0x20u);
    }
};

// Runs every private slot without a GUI application.
QTEST_GUILESS_MAIN(TestSimServices)
#include "test_sim_services.moc"
