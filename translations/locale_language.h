// The language the system asks for, from its locale: what the windows use when
// nothing else chooses, and what tarvolo-cli writes in a terminal. Qt Core only.
#ifndef TARVOLO_TRANSLATIONS_LOCALE_LANGUAGE_H
#define TARVOLO_TRANSLATIONS_LOCALE_LANGUAGE_H

#include <QLocale>
#include <QString>

// "zh" for Chinese and for an unset "C" locale (the windows' own language),
// "en" for any other language.
QString language_of_locale(const QLocale& locale);

// The language of the locale variables in the C library's order: the first
// of LC_ALL, LC_MESSAGES and LANG that is set. None, "C" or "POSIX" stay
// Chinese; "C.UTF-8" (what a system where nobody chose a language gives its
// users) is English, as every other language but Chinese.
QString language_of_environment();

// For programs in a terminal: TARVOLO_LANG when it names "en…" or "zh…",
// else the language of the environment.
QString terminal_language();

#endif
