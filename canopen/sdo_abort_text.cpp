#include "canopen/sdo_abort_text.h"

#include "shell/documents.h"
#include "shell/xml_lookup.h"

namespace canopen {

namespace {
const char kAbortFile[] = "SDO_Abort.xml";

// The Chinese of a code's meaning; empty when the lookup file has none.
QString translation_of(uint32_t code) {
    // The file keys the codes in decimal; every defined code fits a signed 32-bit id.
    if (code > 0x7FFFFFFFu) return QString();
    return lookup_xml_text(find_document(QString::fromUtf8(kAbortFile)), int32_t(code));
}
}  // namespace

AbortMeaning sdo_abort_meaning(uint32_t code) {
    const char* english = sdo_abort_meaning_of(code);
    if (!english) return {QStringLiteral("未知中止代码"), QStringLiteral("Unknown abort code")};
    const QString translated = translation_of(code);
    const QString meaning = QString::fromUtf8(english);
    return {translated.isEmpty() ? meaning : translated, meaning};
}

QString sdo_abort_text(uint32_t code) {
    const AbortMeaning meaning = sdo_abort_meaning(code);
    if (meaning.chinese == meaning.english) return meaning.english;
    return meaning.chinese + QLatin1Char('/') + meaning.english;
}

QString sdo_abort_comment(const SdoAbort& abort) {
    const AbortMeaning meaning = sdo_abort_meaning(abort.code);
    const QString code = QString::fromStdString(abort_code_text(abort.code));
    return QStringLiteral("SDO中止 %1 %2\nSDO abort %1 %3")
        .arg(code, meaning.chinese, meaning.english);
}

}  // namespace canopen
