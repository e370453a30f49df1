// The one way files are written, on a disk that fills up: a finished file
// replaces the earlier one only when complete, and a stream keeps every
// whole block written before the disk refused one.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "shell/save_file.h"
#include "tests/export/small_disk.h"

namespace {

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// One line of a recording: 32 bytes.
QByteArray line(int n) {
    return QByteArray::number(n).rightJustified(31, '0') + '\n';
}

}  // namespace

class TestSaveFile : public QObject {
    Q_OBJECT
private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    // Whether the earlier file existed or not, and whether the content came
    // in one piece or many: a refused write leaves the folder as it was.
    void full_disk_leaves_the_folder_as_it_was_data() {
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<bool>("pieces");
        QTest::newRow("over an earlier file, one piece") << true << false;
        QTest::newRow("over an earlier file, in pieces") << true << true;
        QTest::newRow("a new file, one piece") << false << false;
        QTest::newRow("a new file, in pieces") << false << true;
    }
    void full_disk_leaves_the_folder_as_it_was() {
        QFETCH(bool, earlier);
        QFETCH(bool, pieces);
        const QString path = dir_->filePath("out.dat");
        QString error;
        if (earlier) QVERIFY(save_file(path, "the earlier file\n", error));
        const QByteArray big(20000, 'x');
        bool saved;
        {
            const small_disk::Full full(dir_->path(), 4096);
            saved = pieces ? save_file_with(
                                 path,
                                 [&big](QIODevice& d) {
                                     for (int i = 0; i < 5; ++i)
                                         if (d.write(big.mid(i * 4000, 4000)) != 4000) return false;
                                     return true;
                                 },
                                 error)
                           : save_file(path, big, error);
        }
        QVERIFY(!saved);
        QVERIFY2(error.contains("space", Qt::CaseInsensitive), qPrintable(error));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 earlier ? QStringList{"out.dat"} : QStringList());
        if (earlier) QCOMPARE(bytes_of(path), QByteArray("the earlier file\n"));
    }

    // A recording over an earlier file: the earlier file stays whole until
    // the recording is finished; the disk fills in the middle of a block, the
    // block is cut off again, later blocks are refused, and finishing puts the
    // whole blocks in place.
    void stream_keeps_whole_blocks_when_the_disk_fills() {
        const QString path = dir_->filePath("record.csv");
        QString error;
        QVERIFY(save_file(path, "earlier recording\n", error));
        StreamFile stream;
        QVERIFY2(stream.open(path, error), qPrintable(error));
        QByteArray kept = "header\n";
        QVERIFY(stream.append(kept));
        for (int block = 0; block < 3; ++block) {
            QByteArray lines;
            for (int i = 0; i < 10; ++i) lines += line(block * 10 + i);  // 320 bytes
            QVERIFY(stream.append(lines));
            kept += lines;
        }
        QCOMPARE(bytes_of(path), QByteArray("earlier recording\n"));
        {
            const small_disk::Full full(dir_->path(), 100);  // a third of the next block
            QByteArray lines;
            for (int i = 0; i < 10; ++i) lines += line(100 + i);
            QVERIFY(!stream.append(lines));
        }
        QVERIFY2(stream.error().contains("space", Qt::CaseInsensitive), qPrintable(stream.error()));
        QVERIFY(!stream.append(line(200)));  // stopped, even with room again
        QCOMPARE(stream.size(), qint64(kept.size()));
        QVERIFY2(stream.finish(error), qPrintable(error));
        QCOMPARE(bytes_of(path), kept);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"record.csv"});
    }

    // A recording that never wrote its first block leaves nothing behind.
    void abandoned_stream_leaves_the_earlier_file() {
        const QString path = dir_->filePath("record.csv");
        QString error;
        QVERIFY(save_file(path, "earlier\n", error));
        StreamFile stream;
        QVERIFY(stream.open(path, error));
        stream.abandon();
        QCOMPARE(bytes_of(path), QByteArray("earlier\n"));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"record.csv"});
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_MAIN(TestSaveFile)
#include "test_save_file.moc"
