// The console's typed fields turned into frame contents: pure functions,
// no widgets, so that every odd input can be tried directly.
#ifndef TARVOLO_CONSOLE_FRAME_TEXT_H
#define TARVOLO_CONSOLE_FRAME_TEXT_H

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

constexpr int kMaxFrameBytes = 8;

struct FrameData {
    bool valid = false;  // false: the text is malformed and nothing may be sent
    std::array<uint8_t, kMaxFrameBytes> bytes{};
    uint8_t length = 0;
};

// Data bytes from the data field: hexadecimal values separated by single
// blanks. Every blank starts a new value, so a leading, trailing or doubled
// blank yields an empty value, sent as 0x00; a value that is not hexadecimal
// is 0x00 too. Invalid when a value is longer than two characters or when
// there are more values than a frame carries.
FrameData parse_frame_data(const QString& text);

constexpr uint32_t kMaxStandardFrameId = 0x7FF;

// The identifier field read as a hexadecimal standard (11-bit) identifier;
// nothing when the text is empty, not hexadecimal or above 7FFh, so that a
// typing slip is never sent as identifier 0, the NMT broadcast.
std::optional<uint32_t> parse_frame_id(const QString& text);

#endif
