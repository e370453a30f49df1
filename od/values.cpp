/*
 * Converts object values between the text a user or an EDS/DCF file holds and the little-endian
 * bytes sent on the bus, choosing the notation by CiA data type. encode_value sends integers to
 * encode_integer, reals to encode_real, handles the two string types itself and parses everything
 * else as hex bytes. format_value works the other way and uses format_integer for integers.
 * eds_value_text picks the notation an EDS/DCF value is written in. same_value decides equality by
 * encoding both texts and comparing the bytes. All of these go through the shared little_endian
 * and from_little_endian helpers, so byte order is decided in one place.
 */
#include "od/values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "od/eds.h"

namespace od {

namespace {

// Writes the low `size` bytes of value, lowest byte first, and drops higher bytes: 0x0102 with
// size 2 gives 02 01, and 0x1234 with size 1 gives 34.
QByteArray little_endian(uint64_t value, int size) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

// Works from the last byte down, shifting the partial value up by 8 each time, so the first byte
// ends lowest: 34 12 gives 0x1234. An empty array gives 0, and past 8 bytes only the first 8
// survive the shifts.
uint64_t from_little_endian(const QByteArray& bytes) {
    uint64_t v = 0;
    for (int i = bytes.size() - 1; i >= 0; --i) v = (v << 8) | uint8_t(bytes[i]);
    return v;
}

// The number comes from evaluate_number with node_id, so $NODEID terms resolve here; its error is
// returned unchanged. The range then follows from the type's byte size.
Encoded encode_integer(uint16_t type, const QString& text, int node_id) {
    const int size = type_size(type);
    const Number v = evaluate_number(text, node_id);
    if (!v.ok()) return {{}, v.error};
    const int bits = size * 8;
    // An expression is named beside its value: "$NODEID+0x100" = 259.
    const QString shown = text.trimmed() == v.text()
                              ? v.text()
                              : QStringLiteral("\"%1\" = %2").arg(text.trimmed(), v.text());
    if (is_signed_integer(type)) {
        // Shifting 1 left by 63 does not fit int64_t, so the 64-bit bounds come from the limits;
        // INTEGER16, for example, gives bits 16 and a range of -32768 to 32767.
        const int64_t low = bits == 64 ? INT64_MIN : -(int64_t(1) << (bits - 1));
        const int64_t high = bits == 64 ? INT64_MAX : (int64_t(1) << (bits - 1)) - 1;
        const auto s = v.as_signed();
        // A value that as_signed cannot give counts as out of range, the same as one beyond the
        // bounds.
        if (!s || *s < low || *s > high)
            return {{},
                    QStringLiteral("%1 is outside %2 (%3 to %4)")
                        .arg(shown, type_name(type))
                        .arg(low)
                        .arg(high)};
        // A negative value wraps to two's complement in uint64_t, and little_endian keeps only the
        // type's bytes: -2 as INTEGER16 becomes FE FF.
        return {little_endian(uint64_t(*s), size), QString()};
    }
    // Boolean is capped at 1 whatever its size. A 64-bit type takes UINT64_MAX because shifting by
    // 64 is undefined; UNSIGNED8 gives (1 << 8) - 1 = 255.
    const uint64_t high = type == Boolean ? 1 : bits == 64 ? UINT64_MAX : (uint64_t(1) << bits) - 1;
    const auto u = v.as_unsigned();
    if (!u || *u > high)
        return {{},
                QStringLiteral("%1 is outside %2 (0 to %3)").arg(shown, type_name(type)).arg(high)};
    return {little_endian(*u, size), QString()};
}

Encoded encode_real(uint16_t type, const QString& text) {
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok) return {{}, QStringLiteral("\"%1\" is not a decimal number").arg(text)};
    if (type == Real32) {
        // A finite value beyond the float range is rejected here rather than turning into infinity
        // in the cast; values that are not finite skip the check.
        if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            return {{}, QStringLiteral("%1 is outside REAL32").arg(text.trimmed())};
        // The cast rounds to the nearest float, and memcpy copies its bit pattern without any
        // conversion.
        const float f = float(d);
        uint32_t raw = 0;
        std::memcpy(&raw, &f, 4);
        return {little_endian(raw, 4), QString()};
    }
    uint64_t raw = 0;
    std::memcpy(&raw, &d, 8);
    return {little_endian(raw, 8), QString()};
}

// Hex output is padded to the type's width: UNSIGNED16 0x1F gives "0x001F".
QString format_integer(uint16_t type, const QByteArray& bytes, Shown shown) {
    const int size = type_size(type);
    const uint64_t raw = from_little_endian(bytes);
    if (shown == Shown::Hex)
        return QStringLiteral("0x") +
               QString::number(raw, 16).toUpper().rightJustified(size * 2, QLatin1Char('0'));
    // Shifting left puts the type's sign bit at bit 63, and the arithmetic shift back
    // sign-extends: INTEGER16 bytes FE FF give raw 0xFFFE, and a shift of 48 turns it into -2.
    if (is_signed_integer(type) && size < 8) {
        const int shift = 64 - size * 8;
        return QString::number(int64_t(raw << shift) >> shift);
    }
    if (is_signed_integer(type)) return QString::number(int64_t(raw));
    return QString::number(raw);
}

}  // namespace

// Spaced, upper-case pairs, e.g. bytes 01 0A give "01 0A".
QString hex_bytes(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Each whitespace-separated part loses an optional 0x and the digits are joined, so "0x01 020A"
// gives 01 02 0A. Blank text gives an empty array.
std::optional<QByteArray> parse_hex_bytes(const QString& text) {
    QString digits;
    for (const QString& part : text.split(QRegExp(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString p =
            part.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? part.mid(2) : part;
        digits += p;
    }
    // Each byte needs two digits, so an odd count cannot be split into bytes.
    if (digits.size() % 2) return std::nullopt;
    for (QChar c : digits)
        if (!isxdigit(c.toLatin1()) || c.unicode() > 127) return std::nullopt;
    return QByteArray::fromHex(digits.toLatin1());
}

// node_id is used only by the integer path. The string types are taken without any length check.
Encoded encode_value(uint16_t data_type, const QString& text, int node_id) {
    if (is_signed_integer(data_type) || is_unsigned_integer(data_type))
        return encode_integer(data_type, text, node_id);
    if (data_type == Real32 || data_type == Real64) return encode_real(data_type, text);
    if (data_type == VisibleString) return {text.toUtf8(), QString()};
    if (data_type == UnicodeString) {
        QByteArray out;
        // QChar is a UTF-16 code unit, so a character outside the Basic Multilingual Plane gives
        // two units, which makes 4 bytes.
        for (QChar c : text) out += little_endian(c.unicode(), 2);
        return {out, QString()};
    }
    const auto bytes = parse_hex_bytes(text);
    if (!bytes) return {{}, QStringLiteral("\"%1\" is not a series of hex bytes").arg(text)};
    return {*bytes, QString()};
}

QString format_value(uint16_t data_type, const QByteArray& bytes, Shown shown) {
    const int size = type_size(data_type);
    const bool integer = is_signed_integer(data_type) || is_unsigned_integer(data_type);
    // An integer or real whose byte count differs from the type's size is shown raw: UNSIGNED16
    // with 3 bytes gives "01 02 03 (3 bytes, 2 expected)".
    if ((integer || data_type == Real32 || data_type == Real64) && bytes.size() != size)
        return QStringLiteral("%1 (%2 bytes, %3 expected)")
            .arg(hex_bytes(bytes))
            .arg(bytes.size())
            .arg(size);
    if (integer) return format_integer(data_type, bytes, shown);
    if (data_type == Real32) {
        const uint32_t raw = uint32_t(from_little_endian(bytes));
        float f;
        std::memcpy(&f, &raw, 4);
        // 9 significant digits are enough to read back any float exactly, and 17 are enough for
        // any double.
        return QString::number(double(f), 'g', 9);
    }
    if (data_type == Real64) {
        const uint64_t raw = from_little_endian(bytes);
        double d;
        std::memcpy(&d, &raw, 8);
        return QString::number(d, 'g', 17);
    }
    if (data_type == VisibleString) {
        QByteArray text = bytes;
        // Drives often pad strings with NUL bytes: they end the text.
        const int nul = text.indexOf('\0');
        if (nul >= 0) text.truncate(nul);
        return QString::fromUtf8(text);
    }
    if (data_type == UnicodeString) {
        QString out;
        // Bytes are read in pairs, low byte first; an odd last byte is left out.
        for (int i = 0; i + 1 < bytes.size(); i += 2)
            out += QChar(uint16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
        return out;
    }
    return hex_bytes(bytes);
}

// An unsigned integer of the right size is written as 0x hex of the type's width. OCTET_STRING,
// DOMAIN and types without a fixed size, apart from the two strings, are written as unspaced
// digits ("01020A"). Everything else takes format_value in decimal, which includes a wrong-sized
// unsigned value together with its note.
QString eds_value_text(uint16_t data_type, const QByteArray& bytes) {
    if (is_unsigned_integer(data_type) && bytes.size() == type_size(data_type))
        return format_value(data_type, bytes, Shown::Hex);
    if (data_type == OctetString || data_type == Domain ||
        (!type_size(data_type) && data_type != VisibleString && data_type != UnicodeString))
        return QString::fromLatin1(bytes.toHex().toUpper());
    return format_value(data_type, bytes);
}

bool same_value(uint16_t data_type, const QString& a, const QString& b, int node_id) {
    const Encoded ea = encode_value(data_type, a, node_id);
    const Encoded eb = encode_value(data_type, b, node_id);
    // When either text does not encode, the texts themselves are compared, ignoring outer blanks.
    if (!ea.ok() || !eb.ok()) return a.trimmed() == b.trimmed();
    if (data_type == VisibleString) {
        // Trailing NUL padding does not make a different string.
        return format_value(data_type, ea.bytes) == format_value(data_type, eb.bytes);
    }
    // Comparing the encoded bytes makes different notations equal: "0x10" and "16" as UNSIGNED16
    // both give 10 00.
    return ea.bytes == eb.bytes;
}

}  // namespace od
