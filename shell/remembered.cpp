#include "shell/remembered.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace remembered {
namespace {

std::unique_ptr<QSettings>& store() {
    static std::unique_ptr<QSettings> settings;
    return settings;
}

}  // namespace

QString default_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarvolo/tarvolo.ini");
}

void use_file(const QString& path) {
    store().reset(path.isEmpty() ? nullptr : new QSettings(path, QSettings::IniFormat));
}

QVariant value(const QString& key, const QVariant& fallback) {
    return store() ? store()->value(key, fallback) : fallback;
}

void set_value(const QString& key, const QVariant& value) {
    if (!store()) return;
    store()->setValue(key, value);
    store()->sync();  // a crash or a killed process keeps what was typed
}

void remember_edits(QLineEdit* field, const QString& key) {
    // Edits only: texts the program itself sets are not the user's input.
    QObject::connect(field, &QLineEdit::textEdited, field,
                     [key](const QString& text) { set_value(key, text); });
}

void remember_text(QLineEdit* field, const QString& key) {
    if (!store()) return;
    const QVariant saved = value(key);
    if (saved.isValid()) field->setText(saved.toString());
    remember_edits(field, key);
}

void remember_choice(QComboBox* box, const QString& key) {
    if (!store()) return;
    // An item with data is remembered by its data, which stays the same in
    // every language; one without by its text.
    const QString remembered = value(key).toString();
    int index = box->findData(remembered);
    if (index < 0) index = box->findText(remembered);
    if (index >= 0) box->setCurrentIndex(index);
    QObject::connect(box, QOverload<int>::of(&QComboBox::activated), box, [box, key](int) {
        const QVariant data = box->currentData();
        set_value(key, data.isValid() ? data.toString() : box->currentText());
    });
}

}  // namespace remembered
