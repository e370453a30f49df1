// What an SDO abort means, in the user's two languages: the English meaning
// from the program's table (canopen/sdo_abort.h), its Chinese from
// Document/SDO_Abort.xml (found as shell/documents.h says).
#ifndef TARVOLO_CANOPEN_SDO_ABORT_TEXT_H
#define TARVOLO_CANOPEN_SDO_ABORT_TEXT_H

#include <QString>
#include <cstdint>

#include "canopen/sdo_abort.h"

namespace canopen {

struct AbortMeaning {
    QString chinese;
    QString english;
};

// The meaning of `code`. A code CiA 301 does not define is "未知中止代码" /
// "Unknown abort code"; a meaning the lookup file does not translate keeps
// its English in the Chinese place.
AbortMeaning sdo_abort_meaning(uint32_t code);

// "试图写只读对象/Attempt to write a read only object": both languages, the
// English alone when it has no translation.
QString sdo_abort_text(uint32_t code);

// The monitor comment of a reply that aborted the request.
QString sdo_abort_comment(const SdoAbort& abort);

}  // namespace canopen

#endif
