#include "shell/save_file.h"

#include <unistd.h>

#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Why the last write fell short. A write the disk cuts short sets no error
// ("Unknown error"); the next write is refused with the reason (the disk is
// full), so one more byte is written to learn it: the file is dropped or cut
// back afterwards anyway.
QString reason(QFileDevice& file) {
    if (file.isOpen() && file.error() == QFileDevice::NoError) file.write("\n", 1);
    if (file.error() == QFileDevice::NoError) return QStringLiteral("write error");
    const QString text = file.errorString();
    return text.isEmpty() ? QStringLiteral("write error") : text;
}

}  // namespace

bool save_file_with(const QString& path, const std::function<bool(QIODevice&)>& write,
                    QString& error) {
    QSaveFile file(path);
    // Unbuffered, so that every write reports its own failure: a buffered
    // QSaveFile keeps small files in memory, and a flush that fails inside
    // commit() still renames the truncated temporary file over the target.
    // The explicit flush guards the same hole should a buffer ever be used.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && write(file) &&
                         file.error() == QFileDevice::NoError && file.flush();
    if (!written || !file.commit()) {
        error = reason(file);
        file.cancelWriting();  // removes the temporary file; the target is untouched
        return false;
    }
    return true;
}

bool save_file(const QString& path, const QByteArray& bytes, QString& error) {
    return save_file_with(
        path, [&bytes](QIODevice& file) { return file.write(bytes) == bytes.size(); }, error);
}

StreamFile::~StreamFile() {
    QString ignored;
    if (is_open()) finish(ignored);
}

bool StreamFile::open(const QString& path, QString& error) {
    if (is_open()) finish(error);
    target_ = path;
    error_.clear();
    written_ = 0;
    failed_ = false;
    part_.setFileName(path + QStringLiteral(".part"));
    if (!part_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = error_ = reason(part_);
        return false;
    }
    return true;
}

bool StreamFile::append(const QByteArray& whole_lines) {
    if (!is_open() || failed_) return false;
    const qint64 n = part_.write(whole_lines);
    if (n == whole_lines.size()) {
        written_ += n;
        return true;
    }
    // A block cut short (a full disk takes what still fits) would leave half
    // a line at the end: cut the file back to the last whole block.
    failed_ = true;
    error_ = reason(part_);
    part_.resize(written_);
    return false;
}

bool StreamFile::finish(QString& error) {
    if (!is_open()) return true;
    // On the disk before the rename, so that a crash never leaves the target
    // renamed but empty.
    ::fsync(part_.handle());
    part_.close();
    const QString part = part_.fileName();
    // std::rename replaces the target in one step, as QSaveFile's commit does.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target_).constData()) !=
        0) {
        error = QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(errno)), part);
        return false;
    }
    return true;
}

void StreamFile::abandon() {
    if (is_open()) part_.remove();
}
