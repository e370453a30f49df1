// The EDS shipped in Document/ read back with an INI parser and compared with
// what the simulated drive answers, at two node IDs.
#include <ini.h>

#include <QtTest>
#include <algorithm>
#include <map>
#include <string>

#include "od/eds.h"
#include "sim/drive.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// inih calls this for each name=value pair. It files the value under its section and name; a
// repeated name keeps its last value. It returns nonzero, so parsing continues without reporting
// an error.
int collect(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<Sections*>(user))[section][name] = value;
    return 1;
}

// The test finds the EDS only in a Document folder next to its own executable.
QString eds_path() {
    return QCoreApplication::applicationDirPath() + "/Document/tarvolo-sim.eds";
}

// Builds the EDS section name. Index 0x1018, sub 4 of a compound object gives 1018sub4; a plain
// object gives 1018. The sub is uppercase hex without padding, so sub 26 gives sub1A. Sixteen
// bytes hold the longest name, 9 characters, plus the terminator.
std::string section_of(uint16_t index, uint8_t sub, bool compound) {
    char text[16];
    if (compound)
        std::snprintf(text, sizeof text, "%04Xsub%X", index, sub);
    else
        std::snprintf(text, sizeof text, "%04X", index);
    return text;
}

// "$NODEID+0x180" at `node`, or a plain number (hex or decimal).
uint32_t evaluate(std::string text, int node) {
    // At node 5, $NODEID+0x180 gives 5 + 0x180 = 0x185, and $NODEID alone gives the node plus 0.
    // std::stoll with base 0 reads a 0x prefix as hex and a leading 0 as octal.
    uint32_t base = 0;
    if (text.rfind("$NODEID", 0) == 0) {
        base = static_cast<uint32_t>(node);
        text = text.size() > 7 && text[7] == '+' ? text.substr(8) : "0";
    }
    return base + static_cast<uint32_t>(std::stoll(text, nullptr, 0));
}

// Spells sim::Access the way the EDS AccessType does. "?" matches no EDS text, so a value outside
// the four cases fails the comparison.
const char* access_text(sim::Access a) {
    switch (a) {
        case sim::Access::ReadOnly:
            return "ro";
        case sim::Access::WriteOnly:
            return "wo";
        case sim::Access::ReadWrite:
            return "rw";
        case sim::Access::Const:
            return "const";
    }
    return "?";
}

// "rww" and "rwr" are read-write objects that only one PDO direction carries.
QString access_class(const std::string& eds_access) {
    const QString a = QString::fromStdString(eds_access);
    // rww and rwr collapse to rw; every other access text is compared unchanged.
    return a == "rww" || a == "rwr" ? QString("rw") : a;
}

// An expedited SDO download to `drive` (node 1): 0, or the abort code.
uint32_t download(sim::Drive& drive, uint16_t index, uint8_t sub, int size, uint32_t value) {
    // 0x2F, 0x2B and 0x23 are the CiA 301 expedited download commands for 1, 2 and 4 data bytes;
    // any other size is sent as 4.
    const uint8_t command = size == 1 ? 0x2F : size == 2 ? 0x2B : 0x23;
    std::vector<sim::Frame> replies;
    drive.on_frame(
        sim::Frame::make(0x601, {command, uint8_t(index), uint8_t(index >> 8), sub, uint8_t(value),
                                 uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}),
        replies);
    // No reply, or more than one, returns 0xFFFFFFFF. Callers treat that as a refusal, like any
    // abort code.
    if (replies.size() != 1) return 0xFFFFFFFF;
    // 0x60 is the download confirmation. Any other reply is read as an abort, with its code in
    // bytes 4 to 7, least significant first.
    if (replies[0].data[0] == 0x60) return 0;
    return uint32_t(replies[0].data[4]) | (uint32_t(replies[0].data[5]) << 8) |
           (uint32_t(replies[0].data[6]) << 16) | (uint32_t(replies[0].data[7]) << 24);
}

// Gives the bit length of the CiA 301 integer types 0x0002 to 0x0004 and unsigned types 0x0005 to
// 0x0007. Every other type gives 0, which callers skip.
int bits_of(uint16_t data_type) {
    switch (data_type) {
        case 0x0002:
        case 0x0005:
            return 8;
        case 0x0003:
        case 0x0006:
            return 16;
        case 0x0004:
        case 0x0007:
            return 32;
        default:
            return 0;
    }
}

}  // namespace

class TestSimEds : public QObject {
    Q_OBJECT

private:
    // initTestCase fills this once, before QtTest runs the other slots, and every slot reads it.
    // operator[] on it inserts an empty entry for any missing name.
    Sections eds_;

private slots:
    void initTestCase() {
        const QByteArray path = QFile::encodeName(eds_path());
        // ini_parse returns 0 on success, the line of the first error, or a negative value if the
        // file cannot be opened.
        QCOMPARE(ini_parse(path.constData(), collect, &eds_), 0);
    }

    // The object-dictionary window reads it as it reads a drive maker's sheet.
    void the_dictionary_window_reads_it() {
        // Reads the same file through the application's own EDS reader instead of inih.
        const od::ParseResult read = od::read_eds_file(eds_path());
        QVERIFY2(read.ok(), qPrintable(read.ok() ? QString() : read.error->text()));
        const od::Entry* tpdo3 = read.dictionary.entry(0x1802, 1);
        QVERIFY(tpdo3);
        // The expected value is 0x80000380 plus 7, the second argument passed to parse_number.
        QCOMPARE(od::parse_number(tpdo3->default_value, 7), int64_t(0x80000387));
        const od::Entry* name = read.dictionary.entry(0x1008, 0);
        QVERIFY(name);
        QCOMPARE(name->data_type, uint16_t(od::VisibleString));
        QCOMPARE(name->default_value, QString("Tarvolo simulated servo drive"));
    }

    void device_info() {
        QCOMPARE(QString::fromStdString(eds_["FileInfo"]["EDSVersion"]), QString("4.0"));
        QCOMPARE(QString::fromStdString(eds_["DeviceInfo"]["NrOfRXPDO"]), QString("4"));
        QCOMPARE(QString::fromStdString(eds_["DeviceInfo"]["NrOfTXPDO"]), QString("4"));
        QCOMPARE(QString::fromStdString(eds_["DeviceInfo"]["SimpleBootUpSlave"]), QString("1"));
    }

    // Every listed object has its section, every object section is listed once.
    void object_lists_match_the_sections() {
        std::map<std::string, int> listed;
        for (const char* list : {"MandatoryObjects", "OptionalObjects", "ManufacturerObjects"}) {
            auto& s = eds_[list];
            const int count = std::stoi(s["SupportedObjects"]);
            for (int i = 1; i <= count; ++i) {
                const uint32_t index = std::stoul(s[std::to_string(i)], nullptr, 0);
                listed[section_of(static_cast<uint16_t>(index), 0, false)]++;
            }
            // A list section holds SupportedObjects and one numbered key per object. A stray or
            // missing key moves its size away from count + 1.
            QCOMPARE(int(s.size()), count + 1);
        }
        for (const auto& kv : eds_) {
            const std::string& name = kv.first;
            // Object sections are the four-character names starting with a hex digit, so 1018sub4
            // and the list sections are left out. listed[name] reads 0 for an unlisted object, and
            // the check fails.
            const bool object = name.size() == 4 && std::isxdigit(name[0]);
            if (object) QVERIFY2(listed[name] == 1, name.c_str());
        }
        // Names 1000 and 2000 directly, so a file with no objects at all cannot pass.
        QCOMPARE(listed["1000"], 1);
        QCOMPARE(listed["2000"], 1);
    }

    void entries_match_the_drive_data() {
        QTest::addColumn<int>("node");
        QTest::newRow("node 1") << 1;
        QTest::newRow("node 5") << 5;
    }
    void entries_match_the_drive() {
        QFETCH(int, node);
        // Built for each data row, so node-relative defaults are checked at node 1 and at node 5.
        sim::Drive drive(node, 1231);
        const sim::ObjectDictionary& od = drive.canopen()->dictionary();
        int checked = 0;
        for (const sim::ObjectEntry* e : od.entries()) {
            const sim::ObjectHeading* heading = od.heading(e->index);
            // An index with a heading is compound, and each of its entries has its own XXXXsubN
            // section. Otherwise the entry is the plain XXXX section.
            const std::string name = section_of(e->index, e->sub, heading != nullptr);
            // count runs before operator[], so a missing section fails instead of being created
            // empty.
            QVERIFY2(eds_.count(name), name.c_str());
            auto& s = eds_[name];
            QCOMPARE(QString::fromStdString(s["ParameterName"]), QString::fromStdString(e->name));
            QCOMPARE(std::stoul(s["DataType"], nullptr, 0), static_cast<unsigned long>(e->type));
            QCOMPARE(access_class(s["AccessType"]), QString(access_text(e->access)));
            QCOMPARE(s["PDOMapping"] == "1", e->mappable != sim::Mappable::No);
            if (e->is_text())
                QCOMPARE(QString::fromStdString(s["DefaultValue"]),
                         QString::fromStdString(e->read_text()));
            else
                QCOMPARE(sim::mask_to_size(evaluate(s["DefaultValue"], node), e->size), e->read());
            if (heading) {
                auto& h = eds_[section_of(e->index, 0, false)];
                QCOMPARE(QString::fromStdString(h["ParameterName"]),
                         QString::fromStdString(heading->name));
                int subs = 0;
                // SubNumber must equal the number of drive entries sharing this index. The heading
                // is checked again for each of its entries.
                for (const sim::ObjectEntry* other : od.entries()) subs += other->index == e->index;
                QCOMPARE(std::stoi(h["SubNumber"]), subs);
            }
            ++checked;
        }
        // Keeps an empty dictionary from passing without checking anything.
        QVERIFY(checked > 100);
    }

    // Every entry of the data sheet tried in an RPDO and in a TPDO: the drive
    // accepts exactly what AccessType and PDOMapping offer (rww receive only,
    // rwr and ro transmit only, rw both, PDOMapping=0 neither).
    void the_drive_accepts_the_mappings_the_eds_offers() {
        sim::Drive drive(1, 1231);
        // Setting bit 31 of each COB-ID marks the PDO invalid, and sub 0 = 0 empties its mapping.
        // CiA 301 lets mapping entries be written only in that state.
        QCOMPARE(download(drive, 0x1400, 1, 4, 0x80000201), 0u);
        QCOMPARE(download(drive, 0x1600, 0, 1, 0), 0u);
        QCOMPARE(download(drive, 0x1800, 1, 4, 0x80000181), 0u);
        QCOMPARE(download(drive, 0x1A00, 0, 1, 0), 0u);
        int receive_count = 0, transmit_count = 0;
        for (const auto& kv : eds_) {
            const std::string& name = kv.first;
            const auto& s = kv.second;
            // Only XXXX and XXXXsubN sections are objects. Sections with SubNumber are skipped,
            // since they hold no value to map.
            const bool object = name.size() >= 4 &&
                                std::all_of(name.begin(), name.begin() + 4,
                                            [](char c) { return std::isxdigit(c); }) &&
                                (name.size() == 4 || name.compare(4, 3, "sub") == 0);
            if (!object || s.count("SubNumber")) continue;
            const uint16_t index = uint16_t(std::stoul(name.substr(0, 4), nullptr, 16));
            // The sub follows "sub" at offset 7 and is read as hex.
            const uint8_t sub =
                name.size() > 7 ? uint8_t(std::stoul(name.substr(7), nullptr, 16)) : uint8_t(0);
            const int bits = bits_of(uint16_t(std::stoul(s.at("DataType"), nullptr, 0)));
            if (bits == 0) continue;  // strings go in no PDO
            const std::string access = s.at("AccessType");
            const bool mapped = s.at("PDOMapping") == "1";
            const bool receive = mapped && (access == "rww" || access == "rw" || access == "wo");
            const bool transmit = mapped && (access == "rwr" || access == "rw" || access == "ro");
            // A mapping entry packs index, sub and bit length: 0x6040, sub 0, 16 bits gives
            // 0x60400010.
            const uint32_t entry = (uint32_t(index) << 16) | (uint32_t(sub) << 8) | uint32_t(bits);
            const std::string what = name + " " + access;
            // Each try overwrites sub 1 while sub 0 stays 0, so only whether the drive accepts the
            // entry is tested. Any nonzero result counts as a refusal.
            QVERIFY2((download(drive, 0x1600, 1, 4, entry) == 0) == receive, what.c_str());
            QVERIFY2((download(drive, 0x1A00, 1, 4, entry) == 0) == transmit, what.c_str());
            receive_count += receive;
            transmit_count += transmit;
        }
        // At least 10 entries in each direction keep a sheet that maps almost nothing from
        // passing.
        QVERIFY(receive_count >= 10);
        QVERIFY(transmit_count >= 10);
        // Pins 6040 to rww, so at least one receive-only entry is exercised.
        QCOMPARE(QString::fromStdString(eds_["6040"]["AccessType"]), QString("rww"));
    }

    // Node-relative values are written as sums, "$NODEID+0x0" included: some
    // readers take "$NODEID" only as the start of one.
    void node_relative_values_are_sums() {
        int sums = 0;
        for (const auto& kv : eds_) {
            // A DefaultValue that mentions $NODEID anywhere, not only at its start, is checked.
            const auto value = kv.second.find("DefaultValue");
            if (value == kv.second.end() || value->second.find("$NODEID") == std::string::npos)
                continue;
            QVERIFY2(value->second.rfind("$NODEID+0x", 0) == 0,
                     (kv.first + ": " + value->second).c_str());
            ++sums;
        }
        // At least 10 such values must exist, and 1018sub4 is pinned to the zero-offset form.
        QVERIFY(sums >= 10);
        QCOMPARE(QString::fromStdString(eds_["1018sub4"]["DefaultValue"]), QString("$NODEID+0x0"));
    }
};

QTEST_GUILESS_MAIN(TestSimEds)
#include "test_sim_eds.moc"
