// What a restore writes, and in which order: every writable entry of a DCF
// that carries a value, with each PDO switched off while its mapping is
// rewritten (a node refuses mapping changes on a valid PDO):
//
//   1. COB-ID of the PDO with bit 31 set (1400h..15FFh / 1800h..19FFh sub 1)
//   2. number of mapped objects = 0 (1600h..17FFh / 1A00h..1BFFh sub 0)
//   3. the mapping entries, then their number
//   4. the other communication parameters, then the COB-ID from the file
//
// Store and restore commands (1010h, 1011h) are commands, not settings: never written.
#ifndef TARVOLO_OD_RESTORE_PLAN_H
#define TARVOLO_OD_RESTORE_PLAN_H

#include <QByteArray>
#include <QString>
#include <vector>

#include "od/eds.h"

namespace od {

struct PlannedWrite {
    uint16_t index = 0;
    uint8_t sub = 0;
    QString name;
    QByteArray bytes;
};

struct RestorePlan {
    std::vector<PlannedWrite> writes;
    QStringList problems;  // values that do not fit their type: listed, not written
};

RestorePlan plan_restore(const Dictionary& dcf);

}  // namespace od

#endif
