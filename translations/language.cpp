/*
 * Picks the window language and installs the matching Qt translation. choose_language tries
 * sources in a fixed order, and use_language removes any earlier translator before installing the
 * English one from the compiled-in resource. The language in use is kept in a function-local
 * static, so it is set up on first use and never depends on the order of globals.
 */
#include "translations/language.h"

#include <QCoreApplication>
#include <QTranslator>

#include "shell/remembered.h"

namespace {

// Every use_language call resets this to "zh", and it becomes "en" only after the English
// translator is installed.
QString& language_in_use() {
    static QString language = QStringLiteral("zh");
    return language;
}

// "en…" and "zh…" (en_GB, zh_CN.UTF-8) name a language; anything else does not.
QString language_named(const QString& text) {
    if (text.startsWith(QLatin1String("en"), Qt::CaseInsensitive)) return QStringLiteral("en");
    if (text.startsWith(QLatin1String("zh"), Qt::CaseInsensitive)) return QStringLiteral("zh");
    return QString();
}

}  // namespace

static void load_translation_resources() {
    Q_INIT_RESOURCE(translations);
}

QString choose_language(const QString& from_command_line) {
    // The first source that names "en" or "zh" wins. For example, with "--lang fr" and
    // TARVOLO_LANG=en_US, the choice is "en".
    for (const QString& choice : {from_command_line, qEnvironmentVariable("TARVOLO_LANG"),
                                  remembered::value(QStringLiteral("language")).toString()}) {
        const QString language = language_named(choice);
        if (!language.isEmpty()) return language;
    }
    return language_of_environment();
}

bool use_language(const QString& language) {
    // Owned here: it is removed and deleted before any change, so at most one translator is ever
    // installed.
    static QTranslator* translator = nullptr;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    language_in_use() = QStringLiteral("zh");
    // Nothing is installed unless the language is "en". "zh" returns true, and any other language
    // (say "fr") returns false and stays Chinese.
    if (language != QLatin1String("en")) return language == QLatin1String("zh");
    load_translation_resources();
    auto* english = new QTranslator;
    // If loading fails, the language stays "zh".
    if (!english->load(QStringLiteral(":/translations/tarvolo_en.qm"))) {
        delete english;
        return false;
    }
    QCoreApplication::installTranslator(english);
    translator = english;
    language_in_use() = QStringLiteral("en");
    return true;
}

QString current_language() {
    return language_in_use();
}
