/*
 * Works out "zh" or "en" from the locale environment. language_of_environment reads the C
 * library's variables and maps them through language_of_locale. terminal_language checks
 * TARVOLO_LANG first.
 */
#include "translations/locale_language.h"

#include <QByteArray>

QString language_of_locale(const QLocale& locale) {
    const QLocale::Language language = locale.language();
    const bool chinese_or_unset =
        language == QLocale::Chinese || language == QLocale::C || language == QLocale::AnyLanguage;
    return chinese_or_unset ? QStringLiteral("zh") : QStringLiteral("en");
}

QString language_of_environment() {
    QString name;
    // The first non-empty variable wins. For example, with LC_ALL unset and LANG=de_DE.UTF-8, the
    // result is "en".
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = qEnvironmentVariable(variable);
        if (!name.isEmpty()) break;
    }
    // "C.UTF-8" is a locale somebody set on purpose (Debian's default for
    // containers and remote logins); its messages are English.
    if (name.startsWith(QLatin1String("C."))) return QStringLiteral("en");
    // Plain "C" parses to QLocale::C and therefore gives "zh".
    return language_of_locale(QLocale(name));
}

QString terminal_language() {
    // Matched case-insensitively, so "EN_us" counts as English.
    const QString asked = qEnvironmentVariable("TARVOLO_LANG");
    if (asked.startsWith(QLatin1String("en"), Qt::CaseInsensitive)) return QStringLiteral("en");
    if (asked.startsWith(QLatin1String("zh"), Qt::CaseInsensitive)) return QStringLiteral("zh");
    return language_of_environment();
}
