/*
 * Builds the CiA 306 EDS text from a drive's object dictionary. write_eds collects the distinct
 * indices in ascending order and sorts them into the mandatory, optional and manufacturer lists.
 * It then writes each index either as one variable section or as a heading section followed by one
 * section per sub-index. Each default value is read at node 1 and compared with the same entry at
 * node 2 to find node-relative values, and simulated_drive_eds supplies both dictionaries.
 */
#include "sim/eds.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "sim/bus.h"
#include "sim/drive.h"

namespace sim {

namespace {

std::string hex(uint32_t value, int digits) {
    char text[16];
    // The width is a minimum, so hex(0x1A00, 1) gives "0x1A00" and hex(5, 4) gives "0x0005"; 16
    // bytes hold "0x" plus eight digits.
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// CiA 306: a read-write object that only one PDO direction may carry is
// "rww" (receive PDOs write it) or "rwr" (transmit PDOs read it), so that a
// configuration tool offers it only where the drive accepts it.
const char* access_name(const ObjectEntry& e) {
    switch (e.access) {
        case Access::ReadOnly:
            return "ro";
        case Access::WriteOnly:
            return "wo";
        case Access::ReadWrite:
            return e.mappable == Mappable::Receive    ? "rww"
                   : e.mappable == Mappable::Transmit ? "rwr"
                                                      : "rw";
        case Access::Const:
            return "const";
    }
    return "ro";
}

bool is_signed(DataType type) {
    return type == DataType::Integer8 || type == DataType::Integer16 || type == DataType::Integer32;
}

// The value at power-on, node-relative where it moves with the node ID.
std::string default_value(const ObjectEntry& e, const ObjectEntry* other) {
    // A write-only entry has no value to show, so write_entry leaves out its DefaultValue line.
    if (e.access == Access::WriteOnly) return "";
    if (e.is_text()) return e.read_text();
    const uint32_t v1 = e.read();
    // When node 2 has no matching readable entry, both values are equal and the value is written
    // as a plain number.
    const uint32_t v2 = other && other->read ? other->read() : v1;
    // Node 1 gives 0x181 and node 2 gives 0x182, so the difference is 1 and this writes
    // "$NODEID+0x180".
    if (v2 - v1 == 1) return "$NODEID+" + hex(v1 - 1, 1);  // "+0x0" too: some readers need a sum
    // Signed types are sign-extended and written in decimal; an Integer16 with raw 0xFFFF gives
    // "-1".
    if (is_signed(e.type)) return std::to_string(signed_value(v1, e.size));
    // Two hex digits per byte, so an Unsigned16 of 100 gives "0x0064".
    return hex(v1, 2 * e.size);
}

void write_entry(std::ostringstream& out, const std::string& section, const ObjectEntry& e,
                 const ObjectEntry* other) {
    out << "[" << section << "]\n";
    out << "ParameterName=" << e.name << "\n";
    out << "ObjectType=0x7\n";
    // The enum value is the type's dictionary index; Unsigned32 gives 0x0007.
    out << "DataType=" << hex(static_cast<uint16_t>(e.type), 4) << "\n";
    out << "AccessType=" << access_name(e) << "\n";
    const std::string value = default_value(e, other);
    // A string always gets the line, even when it is empty; a numeric entry gets it only when it
    // has a value.
    if (!value.empty() || e.is_text()) out << "DefaultValue=" << value << "\n";
    // Any direction counts as 1; the direction itself is carried by AccessType.
    out << "PDOMapping=" << (e.mappable == Mappable::No ? 0 : 1) << "\n\n";
}

std::string index_name(uint16_t index) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", index);
    return text;
}

void write_list(std::ostringstream& out, const char* section, const std::vector<uint16_t>& list) {
    out << "[" << section << "]\nSupportedObjects=" << list.size() << "\n";
    for (size_t i = 0; i < list.size(); ++i) out << i + 1 << "=" << hex(list[i], 4) << "\n";
    out << "\n";
}

}  // namespace

std::string write_eds(const ObjectDictionary& od, const ObjectDictionary& at_node_2) {
    // The set drops the repeated indices of sub-entries and keeps them ascending, which orders
    // both the lists and the sections.
    std::set<uint16_t> indices;
    for (const ObjectEntry* e : od.entries()) indices.insert(e->index);
    std::vector<uint16_t> mandatory, optional, manufacturer;
    for (uint16_t index : indices) {
        if (index == 0x1000 || index == 0x1001 || index == 0x1018)
            mandatory.push_back(index);
        else if (index >= 0x2000 && index < 0x6000)
            manufacturer.push_back(index);
        else
            optional.push_back(index);
    }

    std::ostringstream out;
    out << "[FileInfo]\n"
           "FileName=tarvolo-sim.eds\n"
           "FileVersion=1\n"
           "FileRevision=0\n"
           "EDSVersion=4.0\n"
           "Description=Simulated servo drive of tarvolo-sim (CiA 301, CiA 402)\n"
           "CreatedBy=tarvolo-sim-eds\n\n";
    out << "[DeviceInfo]\n"
           "VendorName=Tarvolo\n"
           "VendorNumber=0x00000000\n"
           "ProductName=Tarvolo simulated servo drive\n"
           "ProductNumber=0x00000402\n"
           "RevisionNumber=0x00010000\n"
           "OrderCode=tarvolo-sim\n";
    for (int rate : {10, 20, 50, 125, 250, 500, 800, 1000}) out << "BaudRate_" << rate << "=1\n";
    out << "SimpleBootUpMaster=0\n"
           "SimpleBootUpSlave=1\n"
           "Granularity=8\n"
           "DynamicChannelsSupported=0\n"
           "GroupMessaging=0\n"
           "NrOfRXPDO="
        << kPdoCount << "\nNrOfTXPDO=" << kPdoCount
        << "\n"
           "LSS_Supported=0\n\n";
    out << "[DummyUsage]\n";
    // Dummy0001 to Dummy0007 are all 0, so no dummy mapping entries are offered.
    for (int i = 1; i <= 7; ++i) out << "Dummy000" << i << "=0\n";
    out << "\n";
    write_list(out, "MandatoryObjects", mandatory);
    write_list(out, "OptionalObjects", optional);
    write_list(out, "ManufacturerObjects", manufacturer);

    for (uint16_t index : indices) {
        const std::string name = index_name(index);
        const ObjectHeading* heading = od.heading(index);
        // An index without a heading is written as one variable from its sub 0 entry.
        if (!heading) {
            const ObjectEntry* e = od.find(index, 0);
            write_entry(out, name, *e, at_node_2.find(index, 0));
            continue;
        }
        std::vector<const ObjectEntry*> subs;
        // Entries come in key order, so the sub-indices are ascending.
        for (const ObjectEntry* e : od.entries())
            if (e->index == index) subs.push_back(e);
        out << "[" << name << "]\n"
            << "ParameterName=" << heading->name << "\n"
            << "ObjectType=" << hex(static_cast<uint8_t>(heading->kind), 1) << "\n"
            << "SubNumber=" << subs.size() << "\n\n";
        for (const ObjectEntry* e : subs) {
            char sub[8];
            // The hex is unpadded, so sub 10 of 1A00 becomes section "1A00subA".
            std::snprintf(sub, sizeof sub, "%X", e->sub);
            write_entry(out, name + "sub" + sub, *e, at_node_2.find(index, e->sub));
        }
    }
    return out.str();
}

std::string simulated_drive_eds() {
    // canopen() is dereferenced below, so the default firmware of nodes 1 and 2 must carry
    // CANopen.
    Drive one(1, Bus::default_firmware(1));
    Drive two(2, Bus::default_firmware(2));
    return write_eds(one.canopen()->dictionary(), two.canopen()->dictionary());
}

}  // namespace sim
