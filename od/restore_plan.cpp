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
uint16_t mapping_of(uint16_t communication) {
    return uint16_t(communication + 0x200);
}

QString where(const Entry& e) {
    return QStringLiteral("%1:%2 %3")
        .arg(QString::number(e.index, 16).toUpper())
        .arg(QString::number(e.sub, 16).toUpper().rightJustified(2, QLatin1Char('0')))
        .arg(e.name);
}

}  // namespace

RestorePlan plan_restore(const Dictionary& dcf) {
    RestorePlan plan;
    // Encoded values of every writable entry with a value, by index then sub-index.
    std::map<uint16_t, std::map<uint8_t, PlannedWrite>> values;
    for (const Object& o : dcf.objects) {
        if (o.index == 0x1010 || o.index == 0x1011) continue;
        for (const Entry& e : o.entries) {
            if (!e.parameter_value || !writable(e.access)) continue;
            const Encoded v = encode_value(e.data_type, *e.parameter_value, dcf.node_id);
            if (!v.ok()) {
                plan.problems << QStringLiteral("%1: %2").arg(where(e), v.error);
                continue;
            }
            values[o.index][e.sub] = PlannedWrite{e.index, e.sub, e.name, v.bytes};
        }
    }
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
        for (const auto& e : subs)
            if (e.first != 1) plan.writes.push_back(e.second);
        if (cob != subs.end()) plan.writes.push_back(cob->second);
    }
    return plan;
}

}  // namespace od
