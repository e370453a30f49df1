// The comment of a logged parameter write, in both languages:
//   <chinese><value><unit> "\n" <english>[" "]<value><unit>
// e.g. "设置速度为100cnt/s\nSet speed to 100cnt/s". Some writes have always
// been logged without the blank before the value; the caller says which.
#ifndef TARVOLO_LINK_SETTING_COMMENT_H
#define TARVOLO_LINK_SETTING_COMMENT_H

#include <QString>

enum class BlankBeforeValue { Yes, No };

inline QString setting_comment(const QString& chinese, const QString& english, const QString& value,
                               const QString& unit, BlankBeforeValue blank) {
    const QString separator = blank == BlankBeforeValue::Yes ? QStringLiteral(" ") : QString();
    return chinese + value + unit + QLatin1Char('\n') + english + separator + value + unit;
}

// The motion profile writes of both control windows; `value` is the number
// sent or the field's text as typed.
inline QString speed_comment(const QString& value, BlankBeforeValue blank = BlankBeforeValue::Yes) {
    return setting_comment(QStringLiteral("设置速度为"), QStringLiteral("Set speed to"), value,
                           QStringLiteral("cnt/s"), blank);
}
inline QString acceleration_comment(const QString& value) {
    return setting_comment(QStringLiteral("设置加速度为"), QStringLiteral("Set acceleration to"),
                           value, QStringLiteral("cnt/s²"), BlankBeforeValue::Yes);
}
inline QString deceleration_comment(const QString& value) {
    return setting_comment(QStringLiteral("设置减速度为"), QStringLiteral("Set deceleration to"),
                           value, QStringLiteral("cnt/s²"), BlankBeforeValue::Yes);
}

#endif
