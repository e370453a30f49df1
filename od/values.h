// Object values between their bytes on the bus (little-endian, CiA 301) and
// the text a user types or an EDS/DCF holds, by data type.
#ifndef TARVOLO_OD_VALUES_H
#define TARVOLO_OD_VALUES_H

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace od {

enum class Shown { Decimal, Hex };

struct Encoded {
    QByteArray bytes;
    QString error;  // empty when bytes hold the value
    bool ok() const { return error.isEmpty(); }
};

// Text to bytes. Integers: decimal, 0x hex, $NODEID terms, range-checked for
// the type; REAL32/REAL64: a decimal number; VISIBLE_STRING: the text's
// bytes (UTF-8); UNICODE_STRING: UTF-16LE; OCTET_STRING and DOMAIN and unknown
// types: hex bytes ("01 02 0A" or "01020A").
Encoded encode_value(uint16_t data_type, const QString& text, int node_id = 0);

// Bytes to text in the same notations (integers in decimal or as 0x hex).
// Integers whose byte count differs from the type's size are shown as hex
// bytes with a note, never cut or padded silently.
QString format_value(uint16_t data_type, const QByteArray& bytes, Shown shown = Shown::Decimal);

// "01 02 0A"
QString hex_bytes(const QByteArray& bytes);
// Accepts blanks between bytes and an optional 0x per byte; nullopt for an odd digit count
// or a character that is no hex digit.
std::optional<QByteArray> parse_hex_bytes(const QString& text);

// Bytes as an EDS/DCF value: unsigned integers as 0x hex of the type's width,
// signed ones and reals in decimal, strings as they are, the rest as hex digits.
QString eds_value_text(uint16_t data_type, const QByteArray& bytes);

// Whether two texts stand for the same value of the type (0x10 and 16 do).
bool same_value(uint16_t data_type, const QString& a, const QString& b, int node_id = 0);

}  // namespace od

#endif
