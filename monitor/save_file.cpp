#include "monitor/save_file.h"

#include <QSaveFile>

bool save_file(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    // Unbuffered, so that every write reports its own failure: a buffered
    // QSaveFile keeps small files in memory, and a flush that fails inside
    // commit() still renames the truncated temporary file over the target.
    // The explicit flush guards the same hole should a buffer ever be used.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                         file.write(bytes) == bytes.size() && file.flush();
    if (!written || !file.commit()) {
        error = file.errorString();
        if (error.isEmpty()) error = QStringLiteral("write error");
        file.cancelWriting();  // removes the temporary file; the target is untouched
        return false;
    }
    return true;
}
