#include "shell/documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QStringList document_bases() {
    const QString exe_dir = QCoreApplication::applicationDirPath();
    return {exe_dir, QDir::cleanPath(exe_dir + QStringLiteral("/../share/tarvolo")),
            QStringLiteral(".")};
}

QString find_document(const QString& name) {
    for (const QString& base : document_bases()) {
        const QString path = base + QStringLiteral("/Document/") + name;
        if (QFileInfo::exists(path)) return path;
    }
    return QStringLiteral("./Document/") + name;
}

QString resolve_document_path(const QString& path) {
    for (const QLatin1String prefix : {QLatin1String("./Document/"), QLatin1String("Document/")})
        if (path.startsWith(prefix)) return find_document(path.mid(prefix.size()));
    return path;
}
