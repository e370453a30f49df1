/*
 * Turns the console's typed identifier and data text into frame contents. Every size check runs
 * before any byte is written, so an invalid result keeps zero length.
 */
#include "console/frame_text.h"

#include <QStringList>

namespace {

const QChar kSeparator(u' ');

uint8_t hex_byte(const QString& piece) {
    bool ok = false;
    const uint value = piece.toUInt(&ok, 16);
    return ok ? static_cast<uint8_t>(value & 0xFF) : 0;
}

}  // namespace

FrameData parse_frame_data(const QString& text) {
    FrameData result;
    // Empty text is a valid frame with no bytes. Without this return, split would yield one empty
    // piece, and that would be sent as a single 0x00 byte.
    if (text.isEmpty()) {
        result.valid = true;
        return result;
    }
    // Only the blank separates values; other white space stays inside a value.
    const QStringList pieces = text.split(kSeparator, Qt::KeepEmptyParts);
    // The count is checked first because the write loop indexes bytes by length with no bound of
    // its own.
    if (pieces.size() > kMaxFrameBytes) return result;
    for (const QString& piece : pieces)
        if (piece.size() > 2) return result;
    for (const QString& piece : pieces) result.bytes[result.length++] = hex_byte(piece);
    result.valid = true;
    return result;
}

std::optional<uint32_t> parse_frame_id(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > kMaxStandardFrameId) return std::nullopt;
    return value;
}
