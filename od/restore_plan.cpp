/*
 * Turns a DCF into the ordered SDO writes that restore it onto a node, plus the entries left out
 * and the values that fail to encode. plan_restore first gathers what RPDOs map, from the DCF's
 * own mapping entries and from what the caller passes for the node. It then sorts each writable
 * entry that has a value into skipped, problems or an encoded write keyed by index and sub. A
 * second pass emits those writes by ascending index, putting each PDO's mapping between switching
 * its COB-ID off and writing it back.
 */
#include "od/restore_plan.h"

#include <map>
#include <set>

#include "od/values.h"

namespace od {

namespace {

bool is_pdo_communication(uint16_t index) {
    return (index >= 0x1400 && index <= 0x15FF) || (index >= 0x1800 && index <= 0x19FF);
}
bool is_pdo_mapping(uint16_t index) {
    return (index >= 0x1600 && index <= 0x17FF) || (index >= 0x1A00 && index <= 0x1BFF);
}
// Gives the mapping index of a PDO communication index, e.g. 1400h to 1600h, or 1800h to 1A00h.
uint16_t mapping_of(uint16_t communication) {
    return uint16_t(communication + 0x200);
}

// Formats the entry as index, two-digit sub and name, e.g. index 1A00h sub 3 gives "1A00:03"
// followed by the name.
QString where(const Entry& e) {
    return QStringLiteral("%1:%2 %3")
        .arg(QString::number(e.index, 16).toUpper())
        .arg(QString::number(e.sub, 16).toUpper().rightJustified(2, QLatin1Char('0')))
        .arg(e.name);
}

// The drive profile's objects that a master writes while the drive runs.
bool is_set_point(uint16_t index) {
    switch (index) {
        case 0x6042:  // vl target velocity
        case 0x6060:  // modes of operation
        case 0x6071:  // target torque
        case 0x607A:  // target position
        case 0x60B0:  // position offset
        case 0x60B1:  // velocity offset
        case 0x60B2:  // torque offset
        case 0x60C1:  // interpolation data record
        case 0x60FE:  // digital outputs
        case 0x60FF:  // target velocity
            return true;
        default:
            return false;
    }
}

// What the DCF's own RPDO mapping entries map (the first "number of mapped
// objects" of them when the file holds that number).
MappedObjects mapped_by_dcf(const Dictionary& dcf, int node_id) {
    MappedObjects out;
    for (const Object& o : dcf.objects) {
        if (!is_rpdo_mapping(o.index)) continue;
        // Without a sub 0 value, or with one that does not evaluate, all subs up to FFh count.
        // With sub 0 = 2, only subs 1 and 2 are read.
        int count = 0xFF;
        const Entry* zero = o.entry(0);
        if (zero && zero->parameter_value)
            count =
                int(evaluate_number(*zero->parameter_value, node_id).as_signed().value_or(0xFF));
        for (const Entry& e : o.entries) {
            if (e.sub == 0 || e.sub > count || !e.parameter_value) continue;
            const auto value = evaluate_number(*e.parameter_value, node_id).as_unsigned();
            // A value above 32 bits cannot be a mapping entry, so it is dropped.
            if (!value || *value > 0xFFFFFFFFu) continue;
            if (const auto object = mapped_object(uint32_t(*value))) out.insert(*object);
        }
    }
    return out;
}

// Why an entry is no setting a restore may write; empty when it is one.
QString process_data_reason(const Entry& e, const MappedObjects& mapped) {
    // The order of the checks picks the reason, e.g. an rww set-point is listed as a set-point.
    if (e.index == 0x1010 || e.index == 0x1011) return QStringLiteral("a store or restore command");
    if (e.index == 0x6040) return QStringLiteral("the controlword");
    if (is_set_point(e.index)) return QStringLiteral("a set-point");
    if (e.access == Access::ReadWriteWrite) return QStringLiteral("process data (rww)");
    if (mapped.count(mapped_key(e.index, e.sub))) return QStringLiteral("mapped by an RPDO");
    return QString();
}

}  // namespace

std::optional<uint32_t> mapped_object(uint32_t mapping_entry) {
    // E.g. 60400010h gives index 6040h, sub 00h, key 604000h. An empty entry gives index 0 and so
    // nothing.
    const uint16_t index = uint16_t(mapping_entry >> 16);
    if (index < 0x1000) return std::nullopt;
    return mapped_key(index, uint8_t(mapping_entry >> 8));
}

bool drive_enabled(uint16_t statusword) {
    // E.g. statusword 0637h masked with 6Fh is 27h: operation enabled. The fault-reaction test
    // masks with 4Fh, so bit 5 does not matter there.
    const bool operation_enabled = (statusword & 0x6F) == 0x27;
    const bool quick_stop_active = (statusword & 0x6F) == 0x07;
    const bool fault_reaction_active = (statusword & 0x4F) == 0x0F;
    return operation_enabled || quick_stop_active || fault_reaction_active;
}

RestorePlan plan_restore(const Dictionary& dcf, int target_node,
                         const MappedObjects& mapped_by_node) {
    RestorePlan plan;
    MappedObjects mapped = mapped_by_dcf(dcf, target_node);
    // A mapping named by either the file or the node keeps its object out of the plan.
    mapped.insert(mapped_by_node.begin(), mapped_by_node.end());
    // Encoded values of every writable entry with a value, by index then sub-index.
    std::map<uint16_t, std::map<uint8_t, PlannedWrite>> values;
    for (const Object& o : dcf.objects) {
        for (const Entry& e : o.entries) {
            if (!e.parameter_value || !writable(e.access)) continue;
            const QString reason = process_data_reason(e, mapped);
            if (!reason.isEmpty()) {
                plan.skipped.push_back(SkippedEntry{e.index, e.sub, e.name, reason});
                continue;
            }
            const Encoded v = encode_value(e.data_type, *e.parameter_value, target_node);
            if (!v.ok()) {
                plan.problems << QStringLiteral("%1: %2").arg(where(e), v.error);
                continue;
            }
            values[o.index][e.sub] = PlannedWrite{e.index, e.sub, e.name, v.bytes};
        }
    }
    // Sub 0 goes first as a zero of the same size, so the node accepts the new entries. The other
    // subs follow in ascending order, then sub 0 with the file's count. With no sub 0 in the file,
    // only the entries are written.
    auto write_mapping = [&](const std::map<uint8_t, PlannedWrite>& subs) {
        auto count = subs.find(0);
        if (count != subs.end()) {
            PlannedWrite zero = count->second;
            zero.bytes.fill('\0');
            plan.writes.push_back(zero);
        }
        for (const auto& e : subs)
            if (e.first != 0) plan.writes.push_back(e.second);
        if (count != subs.end()) plan.writes.push_back(count->second);
    };
    // The values map is walked in ascending order, so 1400h is met before its 1600h. A mapping
    // index already written together with its PDO is recorded here so it is not written twice.
    std::set<uint16_t> done;
    for (const auto& [index, subs] : values) {
        if (done.count(index)) continue;
        if (is_pdo_mapping(index)) {
            write_mapping(subs);  // its PDO's parameters are not in the file
            continue;
        }
        if (!is_pdo_communication(index)) {
            for (const auto& e : subs) plan.writes.push_back(e.second);
            continue;
        }
        auto cob = subs.find(1);
        // Bit 31 is set in byte 3, the top byte of the 4-byte COB-ID, e.g. 00000201h becomes
        // 80000201h. A COB-ID of any other size gets no switch-off write.
        if (cob != subs.end() && cob->second.bytes.size() == 4) {
            PlannedWrite off = cob->second;
            off.bytes[3] = char(uint8_t(off.bytes[3]) | 0x80);
            plan.writes.push_back(off);
        }
        auto mapping = values.find(mapping_of(index));
        if (mapping != values.end()) {
            write_mapping(mapping->second);
            done.insert(mapping->first);
        }
        // The COB-ID from the file is written last, after the other parameters, and it sets the
        // PDO's validity.
        for (const auto& e : subs)
            if (e.first != 1) plan.writes.push_back(e.second);
        if (cob != subs.end()) plan.writes.push_back(cob->second);
    }
    return plan;
}

}  // namespace od
