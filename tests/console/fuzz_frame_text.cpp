// Fuzz target for the console's field parsing: no input may give more than
// eight bytes, the byte count must follow the blanks, and an accepted text
// must parse again to the same bytes after being written back as hex.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/frame_text.h"

namespace {

// Half of the inputs are spelled with the characters that matter to the
// parser, so that short valid texts are common; the rest are raw UTF-8.
QString text_from(const uint8_t* data, size_t size) {
    static const char kAlphabet[] = " 0123456789abcdefABCDEFxXgG+-\t";
    if (size == 0 || data[0] % 2 == 1)
        return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString text;
    for (size_t i = 1; i < size; ++i)
        text += QLatin1Char(kAlphabet[data[i] % (sizeof kAlphabet - 1)]);
    return text;
}

QString written_back(const FrameData& parsed) {
    QString text;
    for (int i = 0; i < parsed.length; ++i) {
        if (i) text += QLatin1Char(' ');
        text += QString::number(parsed.bytes[i], 16);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = text_from(data, size);
    const FrameData parsed = parse_frame_data(text);
    if (parsed.length > kMaxFrameBytes) std::abort();
    if (!parsed.valid) {
        if (parsed.length != 0) std::abort();
    } else {
        const int expected = text.isEmpty() ? 0 : text.count(QLatin1Char(' ')) + 1;
        if (parsed.length != expected) std::abort();
        const FrameData again = parse_frame_data(written_back(parsed));
        if (!again.valid || again.length != parsed.length || again.bytes != parsed.bytes)
            std::abort();
    }
    const std::optional<uint32_t> id = parse_frame_id(text);
    if (id && *id > kMaxStandardFrameId) std::abort();
    return 0;
}
