// Numeric input fields have no validator: text that is not a decimal integer
// in the signed 32-bit range counts as 0. Every window reads its fields so.
#ifndef TARVOLO_SHELL_INPUT_FIELDS_H
#define TARVOLO_SHELL_INPUT_FIELDS_H

#include <QLineEdit>
#include <QString>
#include <cstdint>

inline int32_t decimal_value(const QString& text) {
    return text.toInt(nullptr, 10);
}

inline int32_t field_value(const QLineEdit* field) {
    return decimal_value(field->text());
}

#endif
