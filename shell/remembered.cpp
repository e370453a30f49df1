#include "shell/remembered.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "shell/dialogs.h"
#include "shell/save_file.h"

namespace remembered {
namespace {

// The remembered values live here; the file is rewritten whole at every
// change, through the safe writer, so a full disk keeps the earlier file.
struct Store {
    QString path;
    QVariantMap values;
    bool failure_said = false;
};

std::unique_ptr<Store>& store() {
    static std::unique_ptr<Store> current;
    return current;
}

// The file's text as QSettings writes it (escapes, types, groups), made in a
// scratch folder so that the real file is only ever replaced whole.
bool settings_text(const QVariantMap& values, QByteArray& text, QString& error) {
    const QTemporaryDir scratch;
    if (!scratch.isValid()) {
        error = scratch.errorString();
        return false;
    }
    const QString path = scratch.filePath(QStringLiteral("tarvolo.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    text = file.readAll();
    return true;
}

bool write_store(const Store& s, QString& error) {
    QByteArray text;
    if (!settings_text(s.values, text, error)) return false;
    if (!QDir().mkpath(QFileInfo(s.path).absolutePath())) {
        error = QStringLiteral("cannot create %1").arg(QFileInfo(s.path).absolutePath());
        return false;
    }
    return save_file(s.path, text, error);
}

// Said once a run: every keystroke in a remembered field writes the file.
void say_failure(Store& s, const QString& error) {
    if (s.failure_said) return;
    s.failure_said = true;
    const QString text =
        QCoreApplication::translate("remembered", "无法保存输入的记录 %1：%2").arg(s.path, error);
    QTimer::singleShot(0, qApp, [text] { dialogs::warning(nullptr, text); });
}

}  // namespace

QString default_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tarvolo/tarvolo.ini");
}

void use_file(const QString& path) {
    store().reset();
    if (path.isEmpty()) return;
    auto s = std::make_unique<Store>();
    s->path = path;
    const QSettings file(path, QSettings::IniFormat);  // only read: nothing is set on it
    for (const QString& key : file.allKeys()) s->values.insert(key, file.value(key));
    store() = std::move(s);
}

QVariant value(const QString& key, const QVariant& fallback) {
    return store() ? store()->values.value(key, fallback) : fallback;
}

void set_value(const QString& key, const QVariant& value) {
    if (!store()) return;
    store()->values.insert(key, value);
    QString error;
    // Written at once: a crash or a killed process keeps what was typed.
    if (!write_store(*store(), error)) say_failure(*store(), error);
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
