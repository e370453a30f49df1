/*
 * Finds files under a Document/ folder by trying base folders in a fixed order and returning the
 * first path that exists. find_document searches the test-set folder list when one is set,
 * otherwise the current, program and installed folders. find_manual puts the program folder first.
 */
#include "shell/documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QStringList& chosen_folders() {
    static QStringList folders;
    return folders;
}

// With no match it returns the relative ./Document/name, not an empty string, so callers still get
// a path that resolves against the working folder.
QString first_existing(const QStringList& bases, const QString& name) {
    for (const QString& base : bases) {
        const QString path = base + QStringLiteral("/Document/") + name;
        if (QFileInfo::exists(path)) return path;
    }
    return QStringLiteral("./Document/") + name;
}

}  // namespace

QString current_folder() {
    return QStringLiteral(".");
}

QString program_folder() {
    return QCoreApplication::applicationDirPath();
}

// cleanPath collapses the "..": a program in /opt/x/bin gives /opt/x/share/tarvolo.
QString installed_data_folder() {
    return QDir::cleanPath(program_folder() + QStringLiteral("/../share/tarvolo"));
}

void use_document_folders(const QStringList& folders) {
    chosen_folders() = folders;
}

QString find_document(const QString& name) {
    if (!chosen_folders().isEmpty()) return first_existing(chosen_folders(), name);
    return first_existing({current_folder(), program_folder(), installed_data_folder()}, name);
}

QString find_manual(const QString& name) {
    return first_existing({program_folder(), installed_data_folder(), current_folder()}, name);
}

// "./Document/a.csv" becomes find_document("a.csv"). A path with neither prefix, absolute ones
// included, comes back unchanged.
QString resolve_document_path(const QString& path) {
    for (const QLatin1String prefix : {QLatin1String("./Document/"), QLatin1String("Document/")})
        if (path.startsWith(prefix)) return find_document(path.mid(prefix.size()));
    return path;
}
