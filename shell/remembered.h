// Inputs remembered between runs (scan range, node, protocol, cycle, export
// folder and type, language), in one INI file in the user's config folder.
// Nothing is remembered until a file is chosen: the program chooses
// default_file() at start-up; tests choose a file of their own or none.
#ifndef TARVOLO_SHELL_REMEMBERED_H
#define TARVOLO_SHELL_REMEMBERED_H

#include <QString>
#include <QVariant>

class QComboBox;
class QLineEdit;

namespace remembered {

// $XDG_CONFIG_HOME/tarvolo/tarvolo.ini (~/.config/tarvolo/tarvolo.ini).
QString default_file();
// Remember in `path` from now on; an empty path remembers nothing.
void use_file(const QString& path);

// The remembered value of `key`, or `fallback` when none (or no file).
QVariant value(const QString& key, const QVariant& fallback = QVariant());
void set_value(const QString& key, const QVariant& value);

// Shows the remembered text of `key` in `field` (if any) and remembers
// every edit the user makes there.
void remember_text(QLineEdit* field, const QString& key);
// Remembers every edit the user makes in `field`, without showing it now.
void remember_edits(QLineEdit* field, const QString& key);
// Selects the remembered item of `key` in `box` (if it is still offered)
// and remembers every choice the user makes there.
void remember_choice(QComboBox* box, const QString& key);

}  // namespace remembered

#endif
