// The language of the windows: Chinese (the source texts, the default) or
// English (through Qt's translation of those texts).
#ifndef TARVOLO_TRANSLATIONS_LANGUAGE_H
#define TARVOLO_TRANSLATIONS_LANGUAGE_H

#include <QString>

#include "translations/locale_language.h"

// "en" or "zh", first of: `from_command_line` (--lang), TARVOLO_LANG, the
// language remembered from an earlier --lang, the language of the environment
// (locale_language.h).
QString choose_language(const QString& from_command_line);

// Installs the translation for `language` ("zh" installs none, so every text
// stays the source text byte for byte). Returns false if it could not be loaded.
bool use_language(const QString& language);
// The language last passed to use_language ("zh" before any call).
QString current_language();

#endif
