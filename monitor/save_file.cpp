#include "monitor/save_file.h"

// Unbuffered, so that every write reports its own failure: a buffered
// QSaveFile keeps small files in memory, and a flush that fails inside
// commit() still renames the truncated temporary file over the target.
// The explicit flush guards the same hole should a buffer ever be used.
SaveFileWriter::SaveFileWriter(const QString& path) : file_(path) {
    ok_ = file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

// A write the disk takes only in part returns short without a reason; the
// next one for the rest then fails with it ("No space left on device").
bool SaveFileWriter::write(const char* data, qint64 size) {
    while (ok_ && size > 0) {
        const qint64 n = file_.write(data, size);
        ok_ = n > 0;
        data += n > 0 ? n : 0;
        size -= n > 0 ? n : 0;
    }
    return ok_;
}

bool SaveFileWriter::commit(QString& error) {
    if (ok_ && file_.flush() && file_.commit()) return true;
    error = file_.errorString();
    if (error.isEmpty()) error = QStringLiteral("write error");
    file_.cancelWriting();  // removes the temporary file; the target is untouched
    return false;
}

bool save_file(const QString& path, const QByteArray& bytes, QString& error) {
    SaveFileWriter writer(path);
    writer.write(bytes.constData(), bytes.size());
    return writer.commit(error);
}
