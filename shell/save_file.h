// The one way the program writes a file: never a half-written file in place
// of a good one, never a failure that goes unsaid.
//
// A finished file (an export, a saved DCF, a picture, the remembered inputs)
// is written to a temporary file beside its target, unbuffered so that every
// write reports its own failure, flushed, and renamed over the target only
// when every byte reached the disk. On any failure the temporary file is
// removed and the earlier file at the target keeps every byte.
//
// A file that grows while the program runs (a recording) cannot wait for its
// end: StreamFile writes it as "<target>.part" beside the target, a block of
// whole lines at a time, and renames it over the target when it is finished.
// A block the disk refuses is cut off again, so the file always ends after a
// whole line, and the writer stops; finishing then still puts what was
// written in place. A program killed while recording leaves the ".part" file
// with every block written before, and the earlier target untouched.
#ifndef TARVOLO_SHELL_SAVE_FILE_H
#define TARVOLO_SHELL_SAVE_FILE_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

class QIODevice;

// Writes `bytes` to `path` as above. False with `error` naming the reason.
bool save_file(const QString& path, const QByteArray& bytes, QString& error);

// The same for content written piece by piece: `write` writes into the open
// device and returns false when the device refused a piece.
bool save_file_with(const QString& path, const std::function<bool(QIODevice&)>& write,
                    QString& error);

class StreamFile {
public:
    StreamFile() = default;
    ~StreamFile();  // finishes an open file
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    // Starts "<path>.part" (replacing a ".part" left by an earlier run).
    bool open(const QString& path, QString& error);
    bool is_open() const { return part_.isOpen(); }
    // False once a block was refused: the file is cut back to its end before
    // that block, nothing more is written and error() says why.
    bool append(const QByteArray& whole_lines);
    // Renames what was written over the target. False with `error` when the
    // rename fails; the ".part" file then stays, and `error` names it.
    bool finish(QString& error);
    // Closes and removes the ".part" file, leaving the target as it was.
    void abandon();
    const QString& error() const { return error_; }
    const QString& target() const { return target_; }
    qint64 size() const { return written_; }

private:
    QFile part_;
    QString target_;
    QString error_;
    qint64 written_ = 0;
    bool failed_ = false;
};

#endif
