#include "canopen/sdo_abort_text.h"

#include "shell/documents.h"
#include "shell/xml_lookup.h"

namespace canopen {

namespace {
const char kAbortFile[] = "SDO_Abort.xml";
}  // namespace

AbortMeaning sdo_abort_meaning(uint32_t code) {
    // The file keys the codes in decimal; every standard code fits a signed 32-bit id.
    const QString text = code <= 0x7FFFFFFFu
                             ? lookup_xml_text(find_document(QString::fromUtf8(kAbortFile)),
                                               static_cast<int32_t>(code))
                             : QString();
    const int slash = text.indexOf(QLatin1Char('/'));
    if (text.isEmpty() || slash < 0)
        return {QStringLiteral("未知的中止代码"), QStringLiteral("Unknown abort code")};
    return {text.left(slash), text.mid(slash + 1)};
}

QString abort_code_text(uint32_t code) {
    return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper() + QLatin1Char('h');
}

QString sdo_abort_comment(const SdoAbort& abort) {
    const AbortMeaning meaning = sdo_abort_meaning(abort.code);
    const QString code = abort_code_text(abort.code);
    return QStringLiteral("SDO中止 %1 %2\nSDO abort %1 %3")
        .arg(code, meaning.chinese, meaning.english);
}

}  // namespace canopen
