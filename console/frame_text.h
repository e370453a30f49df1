// The console's typed fields turned into frame contents: pure functions,
// no widgets, so that every odd input can be tried directly.
#ifndef TARVOLO_CONSOLE_FRAME_TEXT_H
#define TARVOLO_CONSOLE_FRAME_TEXT_H

#include <QString>
#include <array>
#include <cstdint>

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

// The identifier field read as hexadecimal; 0 when empty or not hexadecimal.
uint32_t parse_frame_id(const QString& text);

#endif
