// What an SDO abort means, in the user's words: the meanings of the abort
// codes come from Document/SDO_Abort.xml (found as shell/documents.h says).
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

// The meaning of `code` from the lookup file; "unknown" when it has none.
AbortMeaning sdo_abort_meaning(uint32_t code);

// "06010002h": eight hexadecimal digits, as CiA 301 writes abort codes.
QString abort_code_text(uint32_t code);

// The monitor comment of a reply that aborted the request.
QString sdo_abort_comment(const SdoAbort& abort);

}  // namespace canopen

#endif
