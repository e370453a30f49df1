// The EDS shipped in Document/ read back with an INI parser and compared with
// what the simulated drive answers, at two node IDs.
#include <ini.h>

#include <QtTest>
#include <map>
#include <string>

#include "od/eds.h"
#include "sim/drive.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

int collect(void* user, const char* section, const char* name, const char* value) {
    (*static_cast<Sections*>(user))[section][name] = value;
    return 1;
}

QString eds_path() {
    return QCoreApplication::applicationDirPath() + "/Document/tarvolo-sim.eds";
}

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
    uint32_t base = 0;
    if (text.rfind("$NODEID", 0) == 0) {
        base = static_cast<uint32_t>(node);
        text = text.size() > 7 && text[7] == '+' ? text.substr(8) : "0";
    }
    return base + static_cast<uint32_t>(std::stoll(text, nullptr, 0));
}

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

}  // namespace

class TestSimEds : public QObject {
    Q_OBJECT

private:
    Sections eds_;

private slots:
    void initTestCase() {
        const QByteArray path = QFile::encodeName(eds_path());
        QCOMPARE(ini_parse(path.constData(), collect, &eds_), 0);
    }

    // The object-dictionary window reads it as it reads a drive maker's sheet.
    void the_dictionary_window_reads_it() {
        const od::ParseResult read = od::read_eds_file(eds_path());
        QVERIFY2(read.ok(), qPrintable(read.ok() ? QString() : read.error->text()));
        const od::Entry* tpdo3 = read.dictionary.entry(0x1802, 1);
        QVERIFY(tpdo3);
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
            QCOMPARE(int(s.size()), count + 1);
        }
        for (const auto& kv : eds_) {
            const std::string& name = kv.first;
            const bool object = name.size() == 4 && std::isxdigit(name[0]);
            if (object) QVERIFY2(listed[name] == 1, name.c_str());
        }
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
        sim::Drive drive(node, 1231);
        const sim::ObjectDictionary& od = drive.canopen()->dictionary();
        int checked = 0;
        for (const sim::ObjectEntry* e : od.entries()) {
            const sim::ObjectHeading* heading = od.heading(e->index);
            const std::string name = section_of(e->index, e->sub, heading != nullptr);
            QVERIFY2(eds_.count(name), name.c_str());
            auto& s = eds_[name];
            QCOMPARE(QString::fromStdString(s["ParameterName"]), QString::fromStdString(e->name));
            QCOMPARE(std::stoul(s["DataType"], nullptr, 0), static_cast<unsigned long>(e->type));
            QCOMPARE(QString::fromStdString(s["AccessType"]), QString(access_text(e->access)));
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
                for (const sim::ObjectEntry* other : od.entries()) subs += other->index == e->index;
                QCOMPARE(std::stoi(h["SubNumber"]), subs);
            }
            ++checked;
        }
        QVERIFY(checked > 100);
    }
};

QTEST_GUILESS_MAIN(TestSimEds)
#include "test_sim_eds.moc"
