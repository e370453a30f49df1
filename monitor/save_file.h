// Writing a finished file in one go, without ever leaving a half-written one.
#ifndef TARVOLO_MONITOR_SAVE_FILE_H
#define TARVOLO_MONITOR_SAVE_FILE_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// Writes `bytes` to a temporary file beside `path` and renames it over `path`
// only when every byte reached the disk. On failure (full disk, no
// permission, ...) no temporary file is left, an existing file at `path`
// keeps every byte, `error` says why and the result is false.
bool save_file(const QString& path, const QByteArray& bytes, QString& error);

// The same for a file written piece by piece (a trace of millions of frames
// is never held whole): write() as often as needed, then commit(). Until
// commit() succeeds the file at `path` is untouched, also when the program is
// killed; destroyed without a commit, no temporary file is left.
class SaveFileWriter {
public:
    explicit SaveFileWriter(const QString& path);
    // False once any write failed; later writes are ignored.
    bool write(const char* data, qint64 size);
    // Flushes and renames over `path`; on failure `error` says why.
    bool commit(QString& error);

private:
    QSaveFile file_;
    bool ok_;
};

#endif
