/*
 * Turns one frame into the six text cells of a monitor row: running number, time to the
 * millisecond, a two-language direction, the identifier and the data bytes, in hexadecimal.
 */
#include "link/monitor_record.h"

QString format_frame_id(uint32_t id) {
    return QString::number(id, 16).toUpper();
}

QString format_frame_data(const uint8_t* data, int length) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    // At most eight bytes are shown, the payload of a classic CAN frame; e.g. {0x00, 0x8A} gives
    // "00 8A " with a trailing blank.
    if (length > 8) length = 8;
    text.reserve(length * 3);
    for (int i = 0; i < length; ++i) {
        text += QLatin1Char(digits[data[i] >> 4]);
        text += QLatin1Char(digits[data[i] & 0x0F]);
        text += QLatin1Char(' ');
    }
    return text;
}

QStringList monitor_record(uint32_t frame_number, const QDateTime& time, Direction direction,
                           uint32_t id, const uint8_t* data, int length, const QString& comment) {
    return {QString("%1").arg(frame_number),
            time.toString("yyyy.MM.dd hh:mm:ss.zzz"),
            direction == Direction::Sent ? QStringLiteral("发送成功\nSend")
                                         : QStringLiteral("接收\nReceive"),
            format_frame_id(id),
            format_frame_data(data, length),
            comment};
}
