// The simulated drive through CANopen: NMT, SDO, PDO, guarding, CiA 402.
#include <QtTest>

#include "sim/cia402.h"
#include "tests/sim/sim_fixture.h"

using sim_test::describe;
using sim_test::Fixture;
using sim_test::le32;

namespace {
// One expedited download. The size (1, 2 or 4) selects the command byte in Fixture::sdo_write.
struct SdoWrite {
    uint16_t index;
    uint8_t sub;
    int size;
    uint32_t value;
};

// The TPDO and RPDO set-up of the commissioning program for one mode index (0..6).
std::vector<SdoWrite> pdo_setup(int mode_index, int node) {
    // Each PDO is first made invalid with bit 31 of its COB-ID. Its mapping count is then set to
    // 0, the entries are written, and the count is restored before the COB-ID is made valid again.
    // The drive refuses mapping and COB-ID changes while a PDO is valid (see the sdo_aborts rows),
    // so this order matters.
    std::vector<SdoWrite> w;
    w.push_back({0x1800, 1, 4, 0x80000180u + node});
    w.push_back({0x1800, 2, 1, 1});
    if (mode_index == 1) {
        // Only mode index 1 sets an inhibit time of 300 and an event timer of 0. Both writes
        // happen while the TPDO is still invalid.
        w.push_back({0x1800, 3, 2, 300});
        w.push_back({0x1800, 5, 2, 0});
    }
    w.push_back({0x1A00, 0, 1, 0});
    // Entries follow the CANopen form: index in the upper 16 bits, sub-index in the next 8, bit
    // length in the low 8. 60410010h is the 16-bit statusword.
    w.push_back({0x1A00, 1, 4, 0x60410010});
    const uint32_t second_t[] = {0x60640020, 0x606C0020, 0x60770010, 0x60640020,
                                 0x606C0020, 0x60770010, 0x60640020};
    w.push_back({0x1A00, 2, 4, second_t[mode_index]});
    if (mode_index == 5) w.push_back({0x1A00, 3, 4, 0x60780010});
    w.push_back({0x1A00, 0, 1, mode_index == 5 ? 3u : 2u});
    w.push_back({0x1800, 1, 4, 0x180u + node});
    w.push_back({0x1400, 1, 4, 0x80000200u + node});
    w.push_back({0x1400, 2, 1, 255});
    w.push_back({0x1600, 0, 1, 0});
    w.push_back({0x1600, 1, 4, 0x60400010});
    const uint32_t second_r[] = {0x607A0020, 0x60FF0020, 0x60710010, 0x607A0020,
                                 0x60FF0020, 0x60710010, 0x60C10110};
    w.push_back({0x1600, 2, 4, second_r[mode_index]});
    if (mode_index == 6) w.push_back({0x1600, 3, 4, 0x60C10210});
    w.push_back({0x1600, 0, 1, mode_index == 6 ? 3u : 2u});
    w.push_back({0x1400, 1, 4, 0x200u + node});
    return w;
}

// These are the 6060h mode values for each mode index, and they share that index with the arrays
// in pdo_setup.
const int kModeValue[] = {1, 3, 4, 8, 9, 10, 7};

uint32_t abort_of(const std::vector<sim::Frame>& replies) {
    // Returns 0 both for a download that succeeded and for a missing or repeated reply, so 0 never
    // proves success on its own.
    if (replies.size() != 1 || replies[0].data[0] != 0x80) return 0;
    return le32(replies[0], 4);
}

bool download_ok(const std::vector<sim::Frame>& replies) {
    // Success is a single 60h confirmation with the full eight bytes.
    return replies.size() == 1 && replies[0].data[0] == 0x60 && replies[0].length == 8;
}
}  // namespace

class TestSimCanopen : public QObject {
    Q_OBJECT

private:
    // Operational drive 1 in `mode` (6060h value) with the program's PDO set-up, enabled.
    static void commission(Fixture& f, int mode_index) {
        // A reset-communication command (82h) restores communication objects to their defaults.
        // Its boot-up frame is discarded by the next send.
        f.send(0x000, {0x82, 0x01});
        QVERIFY(download_ok(f.sdo_write(1, 0x6060, 0, 1, kModeValue[mode_index])));
        for (const SdoWrite& w : pdo_setup(mode_index, 1))
            QVERIFY(download_ok(f.sdo_write(1, w.index, w.sub, w.size, w.value)));
        // The drive is started (01h) before the controlwords, because the controlwords go through
        // the RPDO just mapped. A pre-operational drive ignores PDOs.
        f.send(0x000, {0x01, 0x01});
        // Fault reset, shutdown, switch on, then enable operation, each with set-point 0.
        f.control(1, 0x0080, 0);
        f.control(1, 0x0006, 0);
        f.control(1, 0x0007, 0);
        f.control(1, 0x000F, 0);
    }
    static uint16_t statusword(Fixture& f) {
        // The statusword is read over SDO, so it works in any NMT state except stopped.
        return static_cast<uint16_t>(f.sdo_value(1, 0x6041, 0));
    }

private slots:
    void nmt_reset_sends_boot_up_data() {
        QTest::addColumn<uint8_t>("command");
        QTest::addColumn<uint8_t>("node_byte");
        QTest::newRow("reset communication") << uint8_t(0x82) << uint8_t(0x01);
        QTest::newRow("reset node") << uint8_t(0x81) << uint8_t(0x01);
        // Node byte 0 addresses every node.
        QTest::newRow("reset communication, all nodes") << uint8_t(0x82) << uint8_t(0x00);
    }
    void nmt_reset_sends_boot_up() {
        QFETCH(uint8_t, command);
        QFETCH(uint8_t, node_byte);
        Fixture f({1});
        // The node is started first, so that returning to PreOperational shows the reset took
        // effect.
        f.send(0x000, {0x01, 0x01});
        const auto replies = f.send(0x000, {command, node_byte});
        QCOMPARE(describe(replies), QStringList{"701 00"});
        QCOMPARE(f.drive(1).canopen()->nmt_state(), sim::NmtState::PreOperational);
        // Communication objects are back to their defaults.
        QCOMPARE(f.sdo_value(1, 0x1800, 2), 255u);
    }

    void drives_send_boot_up_when_they_power_up() {
        sim::Bus bus;
        std::vector<sim::Frame> seen;
        bus.attach([&seen](const sim::Frame& f) { seen.push_back(f); });
        // reset powers up the nodes in order, and each node with CANopen sends a boot-up frame on
        // 700h + node.
        bus.reset({1, 3, 17});  // 17 carries no CANopen
        QCOMPARE(describe(seen), (QStringList{"701 00", "703 00"}));
        seen.clear();
        // Node 64's boot-up arrives on 740h.
        bus.add_drive(std::make_unique<sim::Drive>(64, 1231));
        QCOMPARE(describe(seen), QStringList{"740 00"});
    }

    // Node 1's TPDO on 203h is node 3's RPDO: position of one axis becomes
    // the target of the other, and the outside sees the frame too.
    void drives_receive_each_others_frames() {
        Fixture f({1, 3});
        // Setting bit 31 first makes the TPDO invalid, so that the next write can move it to 203h
        // while it stays invalid.
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x80000181)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x80000203)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 2, 1, 1)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1A00, 0, 1, 0)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1A00, 1, 4, 0x60640020)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1A00, 0, 1, 1)));
        // It becomes valid only after its mapping is in place. Node 3's RPDO on 203h follows the
        // same sequence.
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x203)));
        QVERIFY(download_ok(f.sdo_write(3, 0x1400, 1, 4, 0x80000203)));
        QVERIFY(download_ok(f.sdo_write(3, 0x1600, 0, 1, 0)));
        QVERIFY(download_ok(f.sdo_write(3, 0x1600, 1, 4, 0x607A0020)));
        QVERIFY(download_ok(f.sdo_write(3, 0x1600, 0, 1, 1)));
        QVERIFY(download_ok(f.sdo_write(3, 0x1400, 1, 4, 0x203)));
        // Starting with node byte 0 sets both drives operational.
        f.send(0x000, {0x01, 0x00});
        f.drive(1).axis().set_position(-1234);
        // Position −1234 is FFFFFB2Eh, sent little-endian. SYNC triggers the TPDO, which uses the
        // default transmission type.
        QCOMPARE(describe(f.send(0x080, {})), QStringList{"203 2E FB FF FF"});
        QCOMPARE(f.sdo_value(3, 0x607A, 0), uint32_t(-1234));
    }

    void drive_without_canopen_ignores_canopen() {
        Fixture f({17});
        // Node byte 11h is node 17. A node without CANopen answers no NMT, SDO or guarding
        // request.
        QVERIFY(f.send(0x000, {0x82, 0x11}).empty());
        QVERIFY(f.sdo_read(17, 0x6041, 0).empty());
        QVERIFY(f.send(0x711, {}, true).empty());
    }

    void stopped_node_answers_guarding_but_no_sdo() {
        Fixture f({1});
        // The 02h command stops the node.
        f.send(0x000, {0x02, 0x01});
        QVERIFY(f.sdo_read(1, 0x6064, 0).empty());
        QVERIFY(f.sdo_write(1, 0x6081, 0, 4, 5).empty());
        // The guarding answer still comes, with state 04h (stopped).
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 04"});
        f.send(0x000, {0x80, 0x01});  // back to pre-operational
        QCOMPARE(f.sdo_read(1, 0x6064, 0).size(), size_t(1));
    }

    void guarding_answer_toggles() {
        Fixture f({1});
        // The guarding answer holds the state in its low 7 bits (7Fh pre-operational, 05h
        // operational) and a toggle in bit 7. The toggle starts at 0 and alternates with each
        // answer.
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 7F"});
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 FF"});
        f.send(0x000, {0x01, 0x01});
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 05"});
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 85"});
        QVERIFY(f.send(0x701, {}).empty());  // a data frame is no guarding request
        f.send(0x000, {0x82, 0x01});
        // Reset communication restarts the toggle at 0.
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 7F"});
    }

    void sdo_upload_sizes_and_values() {
        Fixture f({1});
        // The upload command encodes the size: 43h for four bytes, 4Bh for two, 4Fh for one. For
        // example, 10 27 00 00 is the default 10000.
        QCOMPARE(describe(f.sdo_read(1, 0x6081, 0)), QStringList{"581 43 81 60 00 10 27 00 00"});
        QCOMPARE(describe(f.sdo_read(1, 0x6041, 0)), QStringList{"581 4B 41 60 00 40 02 00 00"});
        QCOMPARE(describe(f.sdo_read(1, 0x6061, 0)), QStringList{"581 4F 61 60 00 01 00 00 00"});
        QCOMPARE(describe(f.sdo_read(1, 0x603F, 0)), QStringList{"581 4B 3F 60 00 00 00 00 00"});
        QCOMPARE(f.sdo_value(1, 0x6075, 0), 3000u);
        // The full 32-bit value is stored, with no range clamp.
        QCOMPARE(describe(f.sdo_write(1, 0x6081, 0, 4, 0xFFFFFFFF)),
                 QStringList{"581 60 81 60 00 00 00 00 00"});
        QCOMPARE(f.sdo_value(1, 0x6081, 0), 0xFFFFFFFFu);
    }

    void sdo_aborts_data() {
        QTest::addColumn<std::vector<uint8_t>>("request");
        QTest::addColumn<uint32_t>("code");
        using V = std::vector<uint8_t>;
        // Each row holds a raw eight-byte request and the abort code the drive must return. The
        // index is written low byte first.
        QTest::newRow("unknown object") << V{0x40, 0x00, 0x21, 0x00, 0, 0, 0, 0} << 0x06020000u;
        QTest::newRow("unknown sub-index") << V{0x40, 0x18, 0x10, 0x09, 0, 0, 0, 0} << 0x06090011u;
        QTest::newRow("reserved TPDO sub-index 4")
            << V{0x2F, 0x00, 0x18, 0x04, 0, 0, 0, 0} << 0x06090011u;
        QTest::newRow("2 bytes into 32-bit object")
            << V{0x2B, 0x81, 0x60, 0x00, 1, 0, 0, 0} << 0x06070010u;
        QTest::newRow("4 bytes into 8-bit object")
            << V{0x23, 0x60, 0x60, 0x00, 1, 0, 0, 0} << 0x06070010u;
        QTest::newRow("read-only statusword")
            << V{0x2B, 0x41, 0x60, 0x00, 0, 0, 0, 0} << 0x06010002u;
        QTest::newRow("read-only position") << V{0x23, 0x64, 0x60, 0x00, 0, 0, 0, 0} << 0x06010002u;
        QTest::newRow("unsupported mode") << V{0x2F, 0x60, 0x60, 0x00, 2, 0, 0, 0} << 0x06090030u;
        QTest::newRow("zero acceleration") << V{0x23, 0x83, 0x60, 0x00, 0, 0, 0, 0} << 0x06090030u;
        QTest::newRow("TPDO mapping while valid")
            << V{0x2F, 0x00, 0x1A, 0x00, 0, 0, 0, 0} << 0x06040043u;
        QTest::newRow("RPDO entry while valid")
            << V{0x23, 0x00, 0x16, 0x01, 0x20, 0, 0x7A, 0x60} << 0x06040043u;
        // This moves a valid TPDO to 190h without first setting bit 31.
        QTest::newRow("COB-ID change while valid")
            << V{0x23, 0x00, 0x18, 0x01, 0x90, 0x01, 0, 0} << 0x06090030u;
        QTest::newRow("inhibit time while valid")
            << V{0x2B, 0x00, 0x18, 0x03, 0x2C, 0x01, 0, 0} << 0x06090030u;
        QTest::newRow("reserved transmission type")
            << V{0x2F, 0x00, 0x18, 0x02, 245, 0, 0, 0} << 0x06090030u;
        // Bit 30 in 1005h would make the drive a SYNC producer, which it refuses.
        QTest::newRow("SYNC producer")
            << V{0x23, 0x05, 0x10, 0x00, 0x80, 0, 0, 0x40} << 0x06090030u;
        QTest::newRow("unknown command specifier")
            << V{0xE0, 0x41, 0x60, 0x00, 0, 0, 0, 0} << 0x05040001u;
    }
    void sdo_aborts() {
        QFETCH(std::vector<uint8_t>, request);
        QFETCH(uint32_t, code);
        Fixture f({1});
        // The frame is built by hand so that any command byte and payload can be sent.
        sim::Frame frame;
        frame.id = 0x601;
        for (uint8_t b : request) frame.data[frame.length++] = b;
        const auto replies = f.send(frame);
        QCOMPARE(replies.size(), size_t(1));
        QCOMPARE(replies[0].id, 0x581u);
        QCOMPARE(replies[0].length, uint8_t(8));
        QCOMPARE(replies[0].data[0], uint8_t(0x80));
        // An abort echoes the index and sub-index of the request.
        QCOMPARE(replies[0].data[1], request[1]);
        QCOMPARE(replies[0].data[2], request[2]);
        QCOMPARE(replies[0].data[3], request[3]);
        QCOMPARE(le32(replies[0], 4), code);
    }

    void sdo_request_of_wrong_frame_length_is_ignored() {
        Fixture f({1});
        // A four-byte request and an eight-byte remote frame are both ignored without an abort.
        QVERIFY(f.send(0x601, {0x40, 0x64, 0x60, 0x00}).empty());
        QVERIFY(f.send(0x601, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0}, true).empty());
    }

    void pdo_mapping_rules_data() {
        QTest::addColumn<uint16_t>("index");
        QTest::addColumn<uint32_t>("entry");
        QTest::addColumn<uint32_t>("code");
        // These rows check direction (controlword only in an RPDO, statusword only in a TPDO), a
        // length that must match the object's size, existence and mappability. The final row
        // expects success, and code 0.
        QTest::newRow("controlword in a TPDO") << uint16_t(0x1A00) << 0x60400010u << 0x06040041u;
        QTest::newRow("statusword in an RPDO") << uint16_t(0x1600) << 0x60410010u << 0x06040041u;
        QTest::newRow("wrong length") << uint16_t(0x1A00) << 0x60640010u << 0x06040041u;
        QTest::newRow("missing object") << uint16_t(0x1A00) << 0x21000020u << 0x06020000u;
        QTest::newRow("not mappable") << uint16_t(0x1A00) << 0x10060020u << 0x06040041u;
        QTest::newRow("fits") << uint16_t(0x1A00) << 0x60640020u << 0u;
    }
    void pdo_mapping_rules() {
        QFETCH(uint16_t, index);
        QFETCH(uint32_t, entry);
        QFETCH(uint32_t, code);
        Fixture f({1});
        // The communication parameter of 1A00h is 1800h, and that of 1600h is 1400h. The PDO is
        // invalidated and its count zeroed so the entry itself can be written.
        const uint16_t comm = index == 0x1A00 ? 0x1800 : 0x1400;
        const uint32_t cob = index == 0x1A00 ? 0x181 : 0x201;
        QVERIFY(download_ok(f.sdo_write(1, comm, 1, 4, 0x80000000u | cob)));
        QVERIFY(download_ok(f.sdo_write(1, index, 0, 1, 0)));
        const auto replies = f.sdo_write(1, index, 1, 4, entry);
        QCOMPARE(abort_of(replies), code);
        if (code == 0) QVERIFY(download_ok(replies));
    }

    void pdo_longer_than_eight_bytes_is_refused() {
        Fixture f({1});
        f.sdo_write(1, 0x1800, 1, 4, 0x80000181);
        f.sdo_write(1, 0x1A00, 0, 1, 0);
        // Three 32-bit entries make 96 bits. They are accepted one by one, but enabling all three
        // must fail.
        for (uint8_t sub = 1; sub <= 3; ++sub)
            QVERIFY(download_ok(f.sdo_write(1, 0x1A00, sub, 4, 0x60640020)));
        // Abort 06040042h: more than 64 bits. A count of 2, giving exactly 64 bits, passes.
        QCOMPARE(abort_of(f.sdo_write(1, 0x1A00, 0, 1, 3)), 0x06040042u);
        QVERIFY(download_ok(f.sdo_write(1, 0x1A00, 0, 1, 2)));
        // Entries are locked while the mapping is enabled.
        QCOMPARE(abort_of(f.sdo_write(1, 0x1A00, 1, 4, 0x60410010)), 0x06040043u);
    }

    void program_setup_is_accepted_in_every_mode_data() {
        QTest::addColumn<int>("mode_index");
        // Rows cover mode indexes 0 to 6, one per entry of kModeValue.
        for (int i = 0; i < 7; ++i) QTest::newRow(qPrintable(QString("mode index %1").arg(i))) << i;
    }
    void program_setup_is_accepted_in_every_mode() {
        QFETCH(int, mode_index);
        Fixture f({1});
        // A stopped node sends nothing, and a reset then yields one boot-up frame.
        QCOMPARE(describe(f.send(0x000, {0x02, 0x01})), QStringList());
        QCOMPARE(describe(f.send(0x000, {0x82, 0x01})), QStringList{"701 00"});
        QVERIFY(download_ok(f.sdo_write(1, 0x6060, 0, 1, kModeValue[mode_index])));
        // The display of modes (6061h) follows the mode just written.
        QCOMPARE(f.sdo_value(1, 0x6061, 0), uint32_t(kModeValue[mode_index]));
        for (uint16_t index : {0x6081, 0x6083, 0x6084, 0x60FF})
            QVERIFY(download_ok(f.sdo_write(1, index, 0, 4, index == 0x60FF ? 0 : 5000)));
        // SYNC COB-ID 80h, with bit 30 clear so the node only consumes SYNC, and a cycle period of
        // 1000.
        QVERIFY(download_ok(f.sdo_write(1, 0x1005, 0, 4, 0x80)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1006, 0, 4, 1000)));
        for (const SdoWrite& w : pdo_setup(mode_index, 1)) {
            const auto replies = f.sdo_write(1, w.index, w.sub, w.size, w.value);
            QVERIFY2(download_ok(replies), qPrintable(QString("%1h/%2 := %3: %4")
                                                          .arg(w.index, 4, 16)
                                                          .arg(w.sub)
                                                          .arg(w.value, 8, 16)
                                                          .arg(describe(replies).join(", "))));
        }
        // Starting the node emits no frame.
        QVERIFY(f.send(0x000, {0x01, 0x01}).empty());
        QCOMPARE(describe(f.send(0x701, {}, true)), QStringList{"701 05"});
        // Transmission type 1: one TPDO after every SYNC.
        const auto on_sync = f.send(0x080, {});
        QCOMPARE(on_sync.size(), size_t(1));
        QCOMPARE(on_sync[0].id, 0x181u);
        // The 16-bit statusword plus the second entry: 4 bytes for the 16-bit torque in mode index
        // 2, 6 otherwise. Mode 5 also reaches 6 bytes, through two 16-bit entries.
        QCOMPARE(on_sync[0].length, uint8_t(mode_index == 2 ? 4 : 6));
        QCOMPARE(on_sync[0].data[0] | (on_sync[0].data[1] << 8),
                 0x0240);  // switch on disabled, remote
    }

    void tpdo_reports_position_after_sync() {
        Fixture f({1});
        commission(f, 0);
        f.drive(1).axis().set_position(-2);
        const auto pdo = f.send(0x080, {});
        // Statusword 0637h is operation enabled with bits 9 and 10, followed by position −2 as
        // FEFFFFFFh.
        QCOMPARE(describe(pdo), QStringList{"181 37 06 FE FF FF FF"});
        // Transmission type 2 sends on every second SYNC, so the first SYNC sends nothing and the
        // second sends one TPDO.
        f.sdo_write(1, 0x1800, 2, 1, 2);  // every second SYNC
        QCOMPARE(f.send(0x080, {}).size(), size_t(0));
        QCOMPARE(f.send(0x080, {}).size(), size_t(1));
        f.send(0x000, {0x80, 0x01});  // pre-operational: no PDO
        QVERIFY(f.send(0x080, {}).empty());
    }

    // A remote frame on the TPDO's identifier: type 253 sends what is there
    // now, 252 what the last SYNC sampled; COB-ID bit 30 forbids it.
    void tpdo_on_remote_request_data() {
        QTest::addColumn<uint32_t>("type");
        QTest::addColumn<uint32_t>("cob_id");
        QTest::addColumn<QStringList>("answer");
        QTest::newRow("253: now") << 253u << 0x181u << QStringList{"181 37 02 10 00 00 00"};
        // The statusword differs between the rows only in bit 10. The position is 10h now, or 05h
        // as sampled at the SYNC.
        QTest::newRow("252: at the SYNC") << 252u << 0x181u << QStringList{"181 37 06 05 00 00 00"};
        QTest::newRow("1: now") << 1u << 0x181u << QStringList{"181 37 02 10 00 00 00"};
        QTest::newRow("253, no RTR allowed") << 253u << 0x40000181u << QStringList{};
    }
    void tpdo_on_remote_request() {
        QFETCH(uint32_t, type);
        QFETCH(uint32_t, cob_id);
        QFETCH(QStringList, answer);
        Fixture f({1});
        commission(f, 0);
        // The COB-ID is invalidated first, because the row's COB-ID (bit 30 set in the last row)
        // may differ, and a valid COB-ID cannot be changed.
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, 0x80000181)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 2, 1, type)));
        QVERIFY(download_ok(f.sdo_write(1, 0x1800, 1, 4, cob_id)));
        f.drive(1).axis().set_position(5);
        const auto on_sync = f.send(0x080, {});
        // Only type 1 transmits on the SYNC itself.
        QCOMPARE(on_sync.size(), size_t(type == 1 ? 1 : 0));
        f.drive(1).axis().set_position(16);
        QCOMPARE(describe(f.send(0x181, {}, true)), answer);
        f.send(0x000, {0x80, 0x01});  // pre-operational: no PDO on request either
        QVERIFY(f.send(0x181, {}, true).empty());
    }

    void state_machine_data() {
        QTest::addColumn<QList<int>>("controlwords");
        // In the masked statusword, 40h is switch on disabled, 21h ready to switch on, 23h
        // switched on, 27h operation enabled, and 07h quick stop active.
        QTest::addColumn<int>("state_bits");  // statusword & 0x6F
        QTest::newRow("start") << QList<int>{} << 0x40;
        QTest::newRow("shutdown") << QList<int>{0x06} << 0x21;
        QTest::newRow("switch on") << QList<int>{0x06, 0x07} << 0x23;
        QTest::newRow("enable operation") << QList<int>{0x06, 0x07, 0x0F} << 0x27;
        QTest::newRow("shutdown then enable at once") << QList<int>{0x06, 0x0F} << 0x27;
        QTest::newRow("switch on from disabled refused") << QList<int>{0x07} << 0x40;
        QTest::newRow("enable from disabled refused") << QList<int>{0x0F} << 0x40;
        QTest::newRow("disable operation") << QList<int>{0x06, 0x0F, 0x07} << 0x23;
        QTest::newRow("shutdown from enabled") << QList<int>{0x06, 0x0F, 0x06} << 0x21;
        QTest::newRow("disable voltage from enabled") << QList<int>{0x06, 0x0F, 0x00} << 0x40;
        QTest::newRow("disable voltage, bit 0 set") << QList<int>{0x06, 0x0F, 0x01} << 0x40;
        // Controlword 02h clears bit 2, the quick-stop request. It reaches quick stop active only
        // from operation enabled; from switched on it falls to switch on disabled.
        QTest::newRow("quick stop from enabled") << QList<int>{0x06, 0x0F, 0x02} << 0x07;
        QTest::newRow("quick stop from switched on") << QList<int>{0x06, 0x07, 0x02} << 0x40;
        QTest::newRow("fault reset without fault") << QList<int>{0x80, 0x06} << 0x21;
        QTest::newRow("program enable sequence") << QList<int>{0x80, 0x06, 0x07, 0x0F} << 0x27;
        // With fault reset (bit 7) set together with shutdown, the shutdown takes no effect.
        QTest::newRow("fault bit held blocks commands") << QList<int>{0x86} << 0x40;
    }
    void state_machine() {
        QFETCH(QList<int>, controlwords);
        QFETCH(int, state_bits);
        Fixture f({1});
        // Controlwords go by SDO here, so the drive needs no commissioning and stays
        // pre-operational.
        for (int cw : controlwords) QVERIFY(download_ok(f.sdo_write(1, 0x6040, 0, 2, cw)));
        QCOMPARE(statusword(f) & 0x6F, state_bits);
    }

    void quick_stop_ends_switch_on_disabled() {
        Fixture f({1});
        // Mode index 1 is profile velocity. Controlword 2Fh enables the drive with a target of
        // 5000.
        commission(f, 1);
        f.control(1, 0x002F, 5000);
        f.run_ms(500);
        QVERIFY(f.sdo_value(1, 0x606C, 0) > 0);
        // 0Bh drops bit 2, which starts a quick stop. Under the drive's default 605Ah, it ramps to
        // zero and then ends in switch on disabled.
        f.control(1, 0x000B, 5000);
        QCOMPARE(statusword(f) & 0x6F, 0x07);
        f.run_ms(100);
        QCOMPARE(statusword(f) & 0x6F, 0x40);
        QCOMPARE(f.sdo_value(1, 0x606C, 0), 0u);
    }

    // 605Ah: options 0-4 end in SWITCH ON DISABLED, 5-8 stay in QUICK STOP
    // ACTIVE; enable operation during the stop resumes only with 5-8.
    void quick_stop_options_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("after_enable_in_ramp");  // statusword & 0x6F
        QTest::addColumn<int>("at_rest");
        for (int option = 0; option <= 8; ++option) {
            // Option 0 leaves the state at once, with no ramp. Options 1–4 are still in quick stop
            // when enable is sent again, while options 5–8 go back to operation enabled.
            const int during = option == 0 ? 0x40 : option <= 4 ? 0x07 : 0x27;
            const int rest = option <= 4 ? 0x40 : 0x07;
            QTest::addRow("option %d", option) << option << during << rest;
        }
    }
    void quick_stop_options() {
        QFETCH(int, option);
        QFETCH(int, after_enable_in_ramp);
        QFETCH(int, at_rest);
        // Each pass uses its own Fixture. In the resume pass, enable is re-sent before any time
        // passes, while the ramp is still running.
        for (bool resume : {false, true}) {
            Fixture f({1});
            commission(f, 1);
            QVERIFY(download_ok(f.sdo_write(1, 0x605A, 0, 2, uint32_t(option))));
            f.control(1, 0x002F, 5000);
            f.run_ms(500);
            f.control(1, 0x000B, 5000);
            if (resume) {
                f.control(1, 0x002F, 5000);
                QCOMPARE(statusword(f) & 0x6F, after_enable_in_ramp);
                continue;
            }
            f.run_ms(300);
            QCOMPARE(statusword(f) & 0x6F, at_rest);
            // Option 0 is excluded from the zero-velocity check.
            if (option != 0) QCOMPARE(f.sdo_value(1, 0x606C, 0), 0u);
        }
    }

    void fault_and_fault_reset() {
        Fixture f({1});
        commission(f, 0);
        f.drive(1).inject_fault(sim::Fault::OverTemperature);
        // Mask 4Fh isolates the fault state: bit 3 alone.
        QCOMPARE(statusword(f) & 0x4F, 0x08);
        QCOMPARE(f.sdo_value(1, 0x603F, 0), 0x4210u);
        // The error register shows bit 0, generic error, for this fault.
        QCOMPARE(f.sdo_value(1, 0x1001, 0), 1u);
        f.control(1, 0x000F, 0);  // no way out but the fault reset
        QCOMPARE(statusword(f) & 0x4F, 0x08);
        f.control(1, 0x0080, 0);
        // After the fault reset the drive lands in switch on disabled, and the error code is
        // cleared.
        QCOMPARE(statusword(f) & 0x6F, 0x40);
        QCOMPARE(f.sdo_value(1, 0x603F, 0), 0u);
    }

    void following_error_reported_as_8611() {
        Fixture f({1});
        commission(f, 0);
        // A blocked axis cannot follow the profile, so the gap to the demanded position grows
        // until the drive faults with error code 8611h.
        f.drive(1).set_blocked(true);
        f.sdo_write(1, 0x6081, 0, 4, 50000);
        f.sdo_write(1, 0x6083, 0, 4, 500000);
        f.control(1, 0x001F, 1000000);
        f.run_ms(1000);
        QCOMPARE(f.sdo_value(1, 0x603F, 0), 0x8611u);
        QCOMPARE(statusword(f) & 0x4F, 0x08);
    }

    void profile_position_handshake_and_target_reached() {
        Fixture f({1});
        commission(f, 0);
        // Bit 10 is target reached and bit 12 is set-point acknowledge.
        QCOMPARE(statusword(f) & 0x1400, 0x0400);  // standing: target reached, no set-point pending
        // 1Fh sets bit 4, new set-point, on top of enable operation.
        f.control(1, 0x001F, 5000);
        QCOMPARE(statusword(f) & 0x1400, 0x1000);  // set-point acknowledged, moving
        f.run_ms(100);
        const int32_t early = static_cast<int32_t>(f.sdo_value(1, 0x6064, 0));
        QVERIFY(early > 0 && early < 5000);
        // The same controlword again is no new set-point.
        f.control(1, 0x001F, 100);
        f.run_ms(2000);
        QCOMPARE(static_cast<int32_t>(f.sdo_value(1, 0x6064, 0)), 5000);
        QCOMPARE(statusword(f) & 0x1400, 0x1400);
        // Clearing bit 4 clears the acknowledge.
        f.control(1, 0x000F, 100);
        QCOMPARE(statusword(f) & 0x1400, 0x0400);
        // Relative move (bit 6) from the preceding target.
        f.control(1, 0x005F, -1500);
        f.run_ms(2000);
        QCOMPARE(static_cast<int32_t>(f.sdo_value(1, 0x6064, 0)), 3500);
    }

    void velocity_and_torque_modes() {
        Fixture f({1});
        commission(f, 1);
        f.control(1, 0x002F, -300);
        f.run_ms(500);
        QCOMPARE(static_cast<int32_t>(f.sdo_value(1, 0x606C, 0)), -300);
        // Bit 10 signals that the target velocity was reached.
        QVERIFY(statusword(f) & 0x0400);

        Fixture t({1});
        commission(t, 2);
        t.control(1, 0x002F, -200);  // -200 ‰ of rated torque
        t.run_ms(50);
        const uint32_t current = t.sdo_value(1, 0x6078, 0);
        // −200 as a 16-bit value is FF38h. SDO returns it without sign extension.
        QCOMPARE(current, 0xFF38u);  // -200 ‰, 16 bits, upper bytes 0
        QCOMPARE(t.sdo_value(1, 0x6077, 0), 0xFF38u);
        // The program's reading: 6075h × 6078h / 1000 with a 16-bit sign correction.
        const int32_t per_mille = current > 32767 ? int32_t(current) - 65536 : int32_t(current);
        const int32_t shown = int32_t(t.sdo_value(1, 0x6075, 0)) * per_mille / 1000;
        QCOMPARE(shown, -600);
        QCOMPARE(t.custom_read(1, 0x0008), -600);
        QVERIFY(static_cast<int32_t>(t.sdo_value(1, 0x606C, 0)) < 0);
    }

    void cyclic_and_interpolated_position_follow_their_targets() {
        Fixture f({1});
        // Mode index 3 is cyclic synchronous position (8), and the drive reaches the set-point
        // within 500 ms.
        commission(f, 3);
        f.control(1, 0x002F, 800);
        f.run_ms(500);
        QCOMPARE(static_cast<int32_t>(f.sdo_value(1, 0x6064, 0)), 800);

        Fixture ip({1});
        commission(ip, 6);
        ip.control(1, 0x001F, 70000);  // mapped as 60C1h/01 low word, /02 high word
        // 70000 is 00011170h, so 60C1h/02 holds the high word, 1. Sub-index 1 reads back as the
        // whole 70000.
        QCOMPARE(ip.sdo_value(1, 0x60C1, 1), 70000u);
        QCOMPARE(ip.sdo_value(1, 0x60C1, 2), 1u);
        ip.run_ms(10000);
        QCOMPARE(static_cast<int32_t>(ip.sdo_value(1, 0x6064, 0)), 70000);
        // Both bits set: target reached and set-point acknowledged, because bit 4 is still held.
        QCOMPARE(statusword(ip) & 0x1400, 0x1400);
    }

    void custom_enable_moves_the_statusword() {
        Fixture f({1});
        // Vendor code 0100h enables the drive directly from switch on disabled, with no CiA 402
        // sequence. Writing 0 returns it to 40h.
        f.custom_write(1, 0x0100, 1);
        QCOMPARE(statusword(f) & 0x6F, 0x27);
        f.custom_write(1, 0x0100, 0);
        QCOMPARE(statusword(f) & 0x6F, 0x40);
    }
};

// QtTest runs every private slot, feeding each test the rows from its _data slot.
QTEST_GUILESS_MAIN(TestSimCanopen)
#include "test_sim_canopen.moc"
