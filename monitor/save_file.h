// Writing a finished file in one go, without ever leaving a half-written one.
#ifndef TARVOLO_MONITOR_SAVE_FILE_H
#define TARVOLO_MONITOR_SAVE_FILE_H

#include <QByteArray>
#include <QString>

// Writes `bytes` to a temporary file beside `path` and renames it over `path`
// only when every byte reached the disk. On failure (full disk, no
// permission, ...) no temporary file is left, an existing file at `path`
// keeps every byte, `error` says why and the result is false.
bool save_file(const QString& path, const QByteArray& bytes, QString& error);

#endif
