// Discovery of a CANopen network: the pure scan fed frames by hand, then the
// scan of 1..127 against 32 simulated drives with two of them on one ID.
#include <QtTest>

#include "canopen/cia402_state.h"
#include "canopen/network_scan.h"
#include "canopen/network_scan_runner.h"
#include "sim/bus.h"
#include "tests/support/test_support.h"

using namespace canopen;
using std::chrono::milliseconds;

// Registering the frame vector as a metatype lets the data-driven rows below carry a whole
// sequence of frames in one column.
Q_DECLARE_METATYPE(std::vector<CanFrame>)

namespace {

// Builds a frame whose length is the count of bytes given, copied from the front of the data
// array; the callers pass at most eight bytes.
CanFrame frame(uint32_t id, std::initializer_list<uint8_t> bytes) {
    CanFrame f;
    f.id = id;
    f.length = uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    return f;
}

// 0x585 is 0x580 plus node 5, an SDO reply from node 5 naming index 1000h sub 0; its last four
// bytes read little-endian (92 01 02 00) become the device type 20192 the rows expect.
const CanFrame kDeviceType5 = frame(0x585, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
// Same identifier and object but command byte 0x80; the last four bytes read little-endian (00 00
// 02 06) give the abort code 6020000 expected in the summary.
const CanFrame kRefused5 = frame(0x585, {0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x06});
// One zero byte on 0x705 (0x700 plus 5), which the rows report as NMT state 0.
const CanFrame kBootUp5 = frame(0x705, {0x00});

// "present seen answered device-type abort answers duplicate nmt-state", or "absent".
QString summary(const NetworkScan& scan, int id) {
    // An absent node prints only "absent". For a present node, booleans print as 0 or 1, numbers
    // print in hex, and a dash stands for a device type or NMT state that was never heard.
    const ScannedNode& n = scan.node(id);
    if (!n.present()) return "absent";
    return QString("present %1 %2 %3 %4 %5 %6 %7")
        .arg(n.seen)
        .arg(n.answered_sdo)
        .arg(n.has_device_type ? QString::number(n.device_type, 16) : "-")
        .arg(n.abort_code, 0, 16)
        .arg(n.answers)
        .arg(n.duplicate)
        .arg(n.has_nmt_state ? QString::number(n.nmt_state, 16) : "-");
}

}  // namespace

class NetworkScanTest : public QObject {
    Q_OBJECT

private slots:
    void requests_cover_the_range_back_to_back() {
        // A 127-ID range must give 127 requests on 0x601 to 0x67F, which is 0x600 plus each ID.
        // Every request is an eight-byte upload of index 1000h sub 0.
        const std::vector<CanFrame> requests = NetworkScan(1, 127, milliseconds(500)).requests();
        QCOMPARE(int(requests.size()), 127);
        QCOMPARE(requests.front().id, 0x601u);
        QCOMPARE(requests.back().id, 0x67Fu);
        const std::array<uint8_t, 8> upload_1000{0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0};
        for (const CanFrame& r : requests) {
            QCOMPARE(int(r.length), 8);
            QVERIFY(r.data == upload_1000);
        }
    }

    // Frames heard 1 ms apart after the requests went out at 0; node 5 is judged.
    void what_a_node_is_known_by_data() {
        QTest::addColumn<std::vector<CanFrame>>("frames");
        QTest::addColumn<QString>("node5");
        QTest::newRow("device type")
            << std::vector<CanFrame>{kDeviceType5} << "present 1 1 20192 0 1 0 -";
        QTest::newRow("refused upload still answers")
            << std::vector<CanFrame>{kRefused5} << "present 1 1 - 6020000 1 0 -";
        QTest::newRow("two answers to one request: duplicate")
            << std::vector<CanFrame>{kDeviceType5, kDeviceType5} << "present 1 1 20192 0 2 1 -";
        // The reply names index 1001h instead of 1000h, so node 5 counts as seen but not as
        // answered.
        QTest::newRow("answer naming another object is no answer")
            << std::vector<CanFrame>{frame(0x585, {0x4F, 0x01, 0x10, 0x00, 0, 0, 0, 0})}
            << "present 1 0 - 0 0 0 -";
        QTest::newRow("heartbeat: operational")
            << std::vector<CanFrame>{frame(0x705, {0x05})} << "present 1 0 - 0 0 0 5";
        // When several states are heard, the summary shows the last one, 7f, not the boot-up's 0.
        QTest::newRow("one boot-up then pre-operational")
            << std::vector<CanFrame>{kBootUp5, frame(0x705, {0x7F})} << "present 1 0 - 0 0 0 7f";
        // The two boot-ups are heard at 1 and 2 ms, well inside the 500 ms timeout, so they are
        // taken as two devices on one ID.
        QTest::newRow("two boot-ups within the timeout: duplicate")
            << std::vector<CanFrame>{kBootUp5, kBootUp5} << "present 1 0 - 0 0 1 0";
        QTest::newRow("TPDO") << std::vector<CanFrame>{frame(0x185, {0x37, 0x02})}
                              << "present 1 0 - 0 0 0 -";
        QTest::newRow("EMCY") << std::vector<CanFrame>{frame(0x085,
                                                             {0x10, 0x23, 0x01, 0, 0, 0, 0, 0})}
                              << "present 1 0 - 0 0 0 -";
        // 5C5h is also the drive maker's reply of node 5 (4 bytes): not node 69, not node 5.
        QTest::newRow("maker reply on an SDO identifier")
            << std::vector<CanFrame>{frame(0x5C5, {0, 0, 0x01, 0x23})} << "absent";
        // Frames on 0x605, 0x205 and 0x000 come from the master, so none of them marks node 5
        // present.
        QTest::newRow("frames the master sends to the node")
            << std::vector<CanFrame>{frame(0x605, {0x40, 0x00, 0x10, 0x00, 0, 0, 0, 0}),
                                     frame(0x205, {0x0F, 0x00}), frame(0x000, {0x01, 0x05})}
            << "absent";
    }
    void what_a_node_is_known_by() {
        QFETCH(std::vector<CanFrame>, frames);
        QFETCH(QString, node5);
        NetworkScan scan(1, 127, milliseconds(500));
        // Requests go out at time 0, and the loop below delivers the rows' frames at 1 ms, 2 ms
        // and so on.
        scan.requests_sent(ScanMicros(0));
        ScanMicros at(0);
        for (const CanFrame& f : frames) scan.heard(f, at += milliseconds(1));
        QCOMPARE(summary(scan, 5), node5);
        // present() must list exactly the one node whenever node 5 is present, and nothing when it
        // is absent.
        QCOMPARE(int(scan.present().size()), node5 == "absent" ? 0 : 1);
    }

    // The boot-ups are 600 ms apart, more than the 500 ms timeout, so both are counted but no
    // duplicate is flagged.
    void boot_ups_a_timeout_apart_are_one_node_restarting() {
        NetworkScan scan(1, 127, milliseconds(500));
        scan.heard(kBootUp5, ScanMicros(0));
        scan.heard(kBootUp5, milliseconds(600));
        QCOMPARE(scan.node(5).boot_ups, 2);
        QVERIFY(!scan.node(5).duplicate);
    }

    void answers_outside_the_range_or_before_the_requests_count_only_as_seen() {
        NetworkScan scan(1, 4, milliseconds(500));
        // Only IDs 1 to 4 are asked for. A reply heard before requests_sent, or from an ID that
        // was never asked, only marks the node seen.
        scan.heard(kDeviceType5, ScanMicros(0));  // before any request: someone else's
        scan.requests_sent(milliseconds(1));
        scan.heard(kDeviceType5, milliseconds(2));  // 5 was not asked
        QCOMPARE(summary(scan, 5), QString("present 1 0 - 0 0 0 -"));
        // The scan finishes one timeout after requests_sent: 1 ms plus 500 ms gives 501.
        QVERIFY(!scan.finished(milliseconds(500)));
        QVERIFY(scan.finished(milliseconds(501)));
    }

    void statuswords_name_their_state_data() {
        QTest::addColumn<int>("statusword");
        QTest::addColumn<QString>("state");
        QTest::newRow("not ready") << 0x0000 << "Not ready to switch on";
        // Several rows set bits beyond those the row names, so the decision must rest on the state
        // bits alone.
        QTest::newRow("switch on disabled, other bits set") << 0x0250 << "Switch on disabled";
        QTest::newRow("ready") << 0x0221 << "Ready to switch on";
        QTest::newRow("switched on") << 0x0233 << "Switched on";
        QTest::newRow("enabled, target reached") << 0x0637 << "Operation enabled";
        QTest::newRow("quick stop: bit 5 clear") << 0x0217 << "Quick stop active";
        QTest::newRow("fault reaction") << 0x021F << "Fault reaction active";
        QTest::newRow("fault, quick-stop bit set") << 0x0228 << "Fault";
        QTest::newRow("no row matches") << 0x0041 << "Unknown";
    }
    void statuswords_name_their_state() {
        QFETCH(int, statusword);
        QFETCH(QString, state);
        // Maps the word to a state and then the state to its name, so both calls are checked
        // together.
        QCOMPARE(QString(power_state_name(power_state(uint16_t(statusword)))), state);
    }

    // 1..32 on the simulated bus, a second drive on ID 5; drive 17 runs the maker's
    // firmware without CANopen, so it answers no SDO.
    void scan_of_the_simulated_network() {
        std::vector<int> nodes;
        for (int id = 1; id <= 32; ++id) nodes.push_back(id);
        // ID 5 is pushed a second time, giving 33 drives with two of them on one ID.
        nodes.push_back(5);
        testing_support::reset_world(nodes);
        // Clearing the bus first means the count checked below holds only what the scan sent.
        testing_support::bus().clear_transmitted();

        const NetworkScanResult r = run_network_scan(1, 127, milliseconds(500));

        QVERIFY(!r.link_failed);
        QCOMPARE(r.requests_sent, 127);
        // The bus carries exactly 127 frames, so the scan sent one request per ID and nothing
        // else.
        QCOMPARE(int(testing_support::bus().transmitted().size()), 127);
        // Every answer is in within one reply timeout of the last request.
        QCOMPARE(r.ended - r.started, BusMicros(milliseconds(500)));
        QStringList found, duplicates;
        for (const ScannedNode& n : r.nodes) {
            // A node counts as found only if its SDO reply carried device type 00020192h.
            if (n.answered_sdo && n.has_device_type && n.device_type == 0x00020192u)
                found << QString::number(n.id);
            if (n.duplicate) duplicates << QString::number(n.id);
        }
        // 31 is the 32 IDs minus drive 17. The two drives on ID 5 count once.
        QCOMPARE(found.size(), 31);
        QVERIFY(!found.contains("17"));
        QVERIFY(!found.contains("33"));
        QCOMPARE(duplicates, QStringList{"5"});
        // r.nodes holds just these 31 entries, so drive 17 does not show up at all and ID 5
        // appears once.
        QCOMPARE(r.nodes.size(), size_t(31));
    }

    void a_lone_drive_on_the_top_id_is_found() {
        testing_support::reset_world({127});
        // Called with its defaults, the scan must still reach ID 127, the last request at 0x67F.
        const NetworkScanResult r = run_network_scan();
        QCOMPARE(r.nodes.size(), size_t(1));
        QCOMPARE(r.nodes[0].id, 127);
        QVERIFY(!r.nodes[0].duplicate);
    }
};

// Generates main(), which runs every private slot above, the data-driven ones once per row.
QTEST_MAIN(NetworkScanTest)
#include "test_network_scan.moc"
