// What a restore writes, and in which order: every writable entry of a DCF
// that carries a value, with each PDO switched off while its mapping is
// rewritten (a node refuses mapping changes on a valid PDO):
//
//   1. COB-ID of the PDO with bit 31 set (1400h..15FFh / 1800h..19FFh sub 1)
//   2. number of mapped objects = 0 (1600h..17FFh / 1A00h..1BFFh sub 0)
//   3. the mapping entries, then their number
//   4. the other communication parameters, then the COB-ID from the file
//
// A restore writes parameters, never process data: a DCF read from a running
// drive holds its controlword and set-points, and writing them would switch
// the drive on and move it. Skipped, and listed with the reason:
//
//   6040h                      the controlword
//   6060h 607Ah 60FFh 6071h    the drive profile's set-points: modes of
//   6042h 60C1h 60B0h..60B2h   operation, targets, interpolation data,
//   60FEh                      offsets, digital outputs
//   AccessType rww             an entry the data sheet marks as written by RPDOs
//   an RPDO's mapped objects   mapped by the DCF's own 1600h..17FFh entries or
//                              by the node's mapping read before the restore
//   1010h, 1011h               store and restore commands, not settings
//
// $NODEID in a value is the node the DCF is restored to.
#ifndef TARVOLO_OD_RESTORE_PLAN_H
#define TARVOLO_OD_RESTORE_PLAN_H

#include <QByteArray>
#include <QString>
#include <optional>
#include <set>
#include <vector>

#include "od/eds.h"

namespace od {

struct PlannedWrite {
    uint16_t index = 0;
    uint8_t sub = 0;
    QString name;
    QByteArray bytes;
};

struct SkippedEntry {
    uint16_t index = 0;
    uint8_t sub = 0;
    QString name;
    QString reason;
};

struct RestorePlan {
    std::vector<PlannedWrite> writes;
    std::vector<SkippedEntry> skipped;  // process data and commands: never written
    QStringList problems;               // values that do not fit their type: listed, not written
};

// (index << 8 | sub) of an object an RPDO maps.
using MappedObjects = std::set<uint32_t>;
constexpr uint32_t mapped_key(uint16_t index, uint8_t sub) {
    return (uint32_t(index) << 8) | sub;
}
// The object a mapping entry (index << 16 | sub << 8 | bits) names; nothing
// for an empty entry or a dummy (a data type index below 1000h).
std::optional<uint32_t> mapped_object(uint32_t mapping_entry);
inline bool is_rpdo_mapping(uint16_t index) {
    return index >= 0x1600 && index <= 0x17FF;
}

// `target_node` resolves $NODEID; `mapped_by_node` holds what the node's RPDOs map now.
RestorePlan plan_restore(const Dictionary& dcf, int target_node,
                         const MappedObjects& mapped_by_node = {});

// Whether a statusword 6041h shows the power stage on: operation enabled, quick
// stop active or fault reaction active (CiA 402 state bits 0..3, 5, 6).
bool drive_enabled(uint16_t statusword);

}  // namespace od

#endif
