// The six strings that describe one frame in a traffic monitor.
#ifndef TARVOLO_LINK_MONITOR_RECORD_H
#define TARVOLO_LINK_MONITOR_RECORD_H

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>

enum class Direction { Sent, Received };

// "641" for 0x641: upper case, no prefix, no leading zeros.
QString format_frame_id(uint32_t id);
// "00 8A " for 0x00 0x8A: two upper-case digits and a blank per byte.
QString format_frame_data(const uint8_t* data, int length);

// Frame number, time, direction, identifier, data, comment (for a received frame
// the exchange gives one only when the reply says something, e.g. an SDO abort).
QStringList monitor_record(uint32_t frame_number, const QDateTime& time, Direction direction,
                           uint32_t id, const uint8_t* data, int length, const QString& comment);

#endif
