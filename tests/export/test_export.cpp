/*
 * Qt Test suite for `run_export`, driven through the `ExportTable` contract. In `init`, the
 * save-dialog and URL-open handlers are replaced by lambdas that record each request and answer
 * with `answer_path` and `answer_filter`. A `MessageRecorder` captures and answers the message
 * boxes. Each test builds a `Table`, runs the export, then checks the messages shown, the files
 * left in the per-test temporary folder, and the workbook content as read by an external Python
 * checker. `small_disk::Full` makes the folder run out of space for the failure cases.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "monitor/export_table.h"
#include "tests/export/small_disk.h"
#include "tests/support/test_support.h"

using testing_support::MessageRecorder;

namespace {

// `expected_sheet` treats the first header as the sheet title and the other five as column
// headers.
const QStringList kMonitorHeaders{"数据/Data",     "时间/Time",        "状态/Status",
                                  "帧ID/Frame ID", "报文数据/Message", "注释/State"};
// Only widths from the second column on are expected in the sheet, each divided by 5; for example,
// 200 becomes 40.
const QVector<int> kMonitorWidths{90, 200, 100, 120, 250, 317};  // the last one as stretched

// A table held as plain texts, exported through the same contract as the monitor.
struct Table {
    QVector<QStringList> rows;
    ExportTable contract() const {
        ExportTable t;
        t.headers = kMonitorHeaders;
        t.column_widths = kMonitorWidths;
        t.row_count = rows.size();
        // The lambda keeps its own copy of the rows, so the contract stays usable after the
        // `Table` is gone. `value()` yields an empty string for any row or column that is missing.
        const QVector<QStringList> copy = rows;
        t.cell = [copy](int r, int c) { return copy.value(r).value(c); };
        return t;
    }
};

Table frames_table(int count) {
    Table t;
    for (int i = 0; i < count; ++i) {
        // Even rows are sent frames and odd rows are received ones. For i = 11 the time ends in
        // `:11.123`, and the message is `00 02 00 0B ` (two hex digits, upper-cased).
        const bool sent = i % 2 == 0;
        t.rows.append(
            {QString::number(i + 1),
             QString("2024.03.05 14:07:%1.123").arg(i % 60, 2, 10, QChar('0')),
             sent ? "发送成功\nSend" : "接收\nReceive", sent ? "641" : "5C1",
             sent ? "00 02 " : QString("00 02 00 %1 ").arg(i % 256, 2, 16, QChar('0')).toUpper(),
             sent ? "读取位置" : ""});
    }
    return t;
}

// The monitor after Clear: one row without items.
Table cleared_table() {
    Table t;
    // One row with no cells: `row_count` is 1 and every cell reads back as empty through
    // `value()`.
    t.rows.append(QStringList());
    return t;
}

// Texts long enough that the shared string table of the .xls spills into
// continuation records, splitting Chinese and Latin strings across them.
Table long_texts_table() {
    Table t;
    for (int i = 0; i < 120; ++i) {
        // The repeat counts vary the lengths. For example, at i = 5 the Chinese text appears 6
        // times and "frame 5 " appears 36 times (1 + 35 % 90).
        const QString chinese = QString("第%1帧数据报文").arg(i).repeated(1 + i % 40);
        const QString latin = QString("frame %1 ").arg(i).repeated(1 + (i * 7) % 90);
        t.rows.append(
            {QString::number(i + 1), latin, chinese, "581", latin + chinese, chinese + latin});
    }
    return t;
}

// Unique texts filling more than 7 MB, more than the compound file header's
// own sector table capacity.
Table large_table() {
    Table t;
    for (int i = 0; i < 45000; ++i) {
        const QString n = QString::number(i);
        // Every cell includes the row number, so no two strings are equal and the string table
        // cannot share entries.
        t.rows.append({n, "2024.03.05 14:07:09." + n, "接收\nReceive " + n, "58" + n,
                       "43 00 10 00 " + n, "注释 " + n});
    }
    return t;
}

QJsonObject expected_sheet(const Table& table) {
    QJsonArray rows;
    for (const QStringList& r : table.rows) {
        QJsonArray cells;
        // Short rows are padded with empty strings to six cells, so the cleared row is expected as
        // six empty cells.
        for (int c = 0; c < kMonitorHeaders.size(); ++c) cells.append(r.value(c));
        rows.append(cells);
    }
    QJsonArray widths;
    for (int c = 1; c < kMonitorWidths.size(); ++c) widths.append(kMonitorWidths[c] / 5);
    return {{"title", kMonitorHeaders[0]},
            {"headers", QJsonArray::fromStringList(kMonitorHeaders.mid(1))},
            {"rows", rows},
            {"widths", widths}};
}

}  // namespace

class TestExport : public QObject {
    Q_OBJECT

private:
    // A new temporary folder is created for each test in `init` and removed in `cleanup`.
    QTemporaryDir* dir = nullptr;
    // Returned by the fake save dialog; an empty path is used for the cancelled-dialog cases.
    QString answer_path;
    QString answer_filter;
    QList<dialogs::SaveFileRequest> save_requests;
    QList<QUrl> opened;

    QString path(const QString& name) const { return dir->filePath(name); }

    // What an independent reader finds in the file, compared with the table.
    QString check_with_reader(const QString& file, const Table& table) {
        const QString expected = path("expected.json");
        QFile json(expected);
        if (!json.open(QIODevice::WriteOnly)) return "cannot write " + expected;
        json.write(QJsonDocument(expected_sheet(table)).toJson(QJsonDocument::Compact));
        json.close();
        QProcess checker;
        // Stdout and stderr are merged, so any error text from the checker ends up in the returned
        // message.
        checker.setProcessChannelMode(QProcess::MergedChannels);
        checker.start("/usr/bin/python3", {TARVOLO_WORKBOOK_CHECKER, file, expected});
        // Allows two minutes, which covers reading the large workbook.
        if (!checker.waitForFinished(120000)) return "checker did not finish";
        const QString output = QString::fromUtf8(checker.readAll());
        if (checker.exitStatus() != QProcess::NormalExit || checker.exitCode() != 0)
            return output.isEmpty() ? "checker failed" : output;
        return QString();
    }

    QByteArray file_bytes(const QString& file) const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList files_in_folder() const {
        // Hidden files are included so that a leftover dot-named temporary file would also show
        // up.
        return QDir(dir->path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    void init() {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        save_requests.clear();
        opened.clear();
        answer_filter = "Excel Files(*.xls)";
        // Stores the chosen filter only when the caller passes a place for it, which is how a
        // filter choice reaches the export.
        dialogs::set_save_file_handler([this](const dialogs::SaveFileRequest& r, QString* filter) {
            save_requests.append(r);
            if (filter) *filter = answer_filter;
            return answer_path;
        });
        dialogs::set_open_url_handler([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
    }
    void cleanup() {
        // The handlers are reset before the folder is deleted, so nothing recorded during one test
        // reaches the next.
        dialogs::set_save_file_handler(nullptr);
        dialogs::set_open_url_handler(nullptr);
        delete dir;
        dir = nullptr;
    }

    void writes_the_sheet_layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("table_kind");
        // Three table kinds for each format; the large table is tested only as .xls.
        for (const char* ext : {"xls", "xlsx"}) {
            const QString name = QString("Tarvolo_data.%1").arg(ext);
            QTest::addRow("%s ten frames", ext) << name << 0;
            QTest::addRow("%s after Clear", ext) << name << 1;
            QTest::addRow("%s long texts", ext) << name << 2;
        }
        QTest::addRow("xls beyond the header's sector table") << "large.xls" << 3;
    }
    void writes_the_sheet_layout() {
        QFETCH(QString, name);
        QFETCH(int, table_kind);
        const Table table = table_kind == 0   ? frames_table(10)
                            : table_kind == 1 ? cleared_table()
                            : table_kind == 2 ? long_texts_table()
                                              : large_table();
        answer_path = path(name);
        MessageRecorder recorder;
        recorder.answer_next(QMessageBox::No);
        run_export(nullptr, table.contract());

        // Exactly one message box must appear, and it is the completion question.
        QCOMPARE(recorder.titles(), QStringList{"完成"});
        const dialogs::MessageRequest& question = recorder.messages().first();
        QCOMPARE(question.text, QStringLiteral("文件已导出，是否打开"));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(question.default_button, QMessageBox::NoButton);
        QVERIFY(question.parent == nullptr);
        QVERIFY(opened.isEmpty());
        // Checked before `check_with_reader`, which adds `expected.json` to the folder.
        QCOMPARE(files_in_folder(), QStringList{name});  // no temporary file left beside it
        const QString problems = check_with_reader(answer_path, table);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void asks_with_the_save_dialog() {
        // With an empty answer the dialog acts as cancelled, so only the recorded request is of
        // interest.
        answer_path.clear();
        QWidget parent;
        run_export(&parent, frames_table(1).contract());
        QCOMPARE(save_requests.size(), 1);
        const dialogs::SaveFileRequest& r = save_requests.first();
        QVERIFY(r.parent == &parent);
        QCOMPARE(r.caption, QStringLiteral("Excle file"));
        QCOMPARE(r.start_path, QStringLiteral("./Tarvolo_data.xls"));
        const QStringList filters = r.filters.split(";;");
        QCOMPARE(filters.value(0), QStringLiteral("Excel Files(*.xls)"));
        QVERIFY(filters.value(1).contains("(*.xlsx)"));
    }

    // No message box, no file and no open call when the dialog returns nothing.
    void cancelled_dialog_does_nothing() {
        answer_path.clear();
        MessageRecorder recorder;
        run_export(nullptr, frames_table(3).contract());
        QVERIFY(recorder.messages().isEmpty());
        QVERIFY(files_in_folder().isEmpty());
        QVERIFY(opened.isEmpty());
    }

    void yes_opens_the_file() {
        answer_path = path("open me.xlsx");
        MessageRecorder recorder;
        recorder.answer_next(QMessageBox::Yes);
        run_export(nullptr, frames_table(2).contract());
        // The opened URL is built from the absolute path; the space in the name must survive the
        // conversion.
        QCOMPARE(opened,
                 QList<QUrl>{QUrl::fromLocalFile(QFileInfo(answer_path).absoluteFilePath())});
    }

    // The first four bytes tell the formats apart: the compound-file signature for .xls and a zip
    // local header for .xlsx. The extension decides the format case-insensitively, any other
    // extension is kept and written as .xls, and only a name without an extension takes its
    // extension from the chosen filter.
    void format_follows_the_name_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("magic");
        const QByteArray ole("\xD0\xCF\x11\xE0", 4), zip("PK\x03\x04", 4);
        QTest::newRow(".xls") << "a.xls"
                              << "Excel Files(*.xls)"
                              << "a.xls" << ole;
        QTest::newRow(".xlsx") << "a.xlsx"
                               << "Excel Files(*.xls)"
                               << "a.xlsx" << zip;
        QTest::newRow("upper case .XLSX") << "a.XLSX"
                                          << "Excel Files(*.xls)"
                                          << "a.XLSX" << zip;
        QTest::newRow("other extension") << "a.txt"
                                         << "Excel 2007 Files(*.xlsx)"
                                         << "a.txt" << ole;
        QTest::newRow("none, xls filter") << "a"
                                          << "Excel Files(*.xls)"
                                          << "a.xls" << ole;
        QTest::newRow("none, xlsx filter") << "a"
                                           << "Excel 2007 Files(*.xlsx)"
                                           << "a.xlsx" << zip;
    }
    void format_follows_the_name() {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, magic);
        answer_path = path(typed);
        answer_filter = filter;
        MessageRecorder recorder;
        recorder.answer_next(QMessageBox::No);
        run_export(nullptr, frames_table(2).contract());
        QCOMPARE(files_in_folder(), QStringList{written});
        QFile file(path(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(4), magic);
    }

    void replaces_an_existing_file() {
        answer_path = path("old.xls");
        QFile old(answer_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Content that is not a workbook; the checker later must find the new table in its place.
        old.write("not a workbook");
        old.close();
        MessageRecorder recorder;
        recorder.answer_next(QMessageBox::No);
        run_export(nullptr, frames_table(10).contract());
        const QString problems = check_with_reader(answer_path, frames_table(10));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }

    void table_too_large_for_the_format_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("written");
        // Title and header take two of the 65536 sheet rows of an .xls.
        QTest::newRow("largest that fits") << 65534 << true;
        QTest::newRow("one row more") << 65535 << false;
    }
    void table_too_large_for_the_format() {
        QFETCH(int, rows);
        QFETCH(bool, written);
        answer_path = path("big.xls");
        ExportTable table;
        table.headers = kMonitorHeaders;
        table.column_widths = kMonitorWidths;
        table.row_count = rows;
        // All cells are empty, so only the row count matters and the large cases stay quick.
        table.cell = [](int, int) { return QString(); };
        MessageRecorder recorder;
        recorder.answer_next(QMessageBox::No);
        run_export(nullptr, table);
        QCOMPARE(QFile::exists(answer_path), written);
        if (written) {
            QCOMPARE(recorder.titles(), QStringList{"完成"});
            return;
        }
        QCOMPARE(recorder.titles(), QStringList{"错误"});
        QCOMPARE(recorder.messages().first().icon, QMessageBox::Critical);
        // The error must name .xlsx, the format that can hold more rows.
        QVERIFY2(recorder.texts().first().contains(".xlsx"), qPrintable(recorder.texts().first()));
        // A refused export must not leave even a partial file.
        QVERIFY(files_in_folder().isEmpty());
    }

    // The disk fills up between two exports to the same name: the second one
    // reports the failure and the first workbook stays as it was, whether the
    // new file is small enough to be held in a write buffer or not.
    void full_disk_keeps_the_earlier_file_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("small");
        for (const char* ext : {"xls", "xlsx"}) {
            QTest::addRow("%s under 16 KiB", ext) << QString("big.%1").arg(ext) << 10 << true;
            QTest::addRow("%s over 16 KiB", ext) << QString("big.%1").arg(ext) << 3000 << false;
        }
    }
    void full_disk_keeps_the_earlier_file() {
        QFETCH(QString, name);
        QFETCH(int, frames);
        QFETCH(bool, small);
        answer_path = path(name);
        MessageRecorder recorder;
        recorder.answer_next(QMessageBox::No);
        run_export(nullptr, frames_table(frames).contract());
        QCOMPARE(recorder.titles(), QStringList{"完成"});
        const QByteArray earlier = file_bytes(answer_path);
        // Confirms that each row really produces a file on the intended side of 16 KiB; otherwise
        // the two cases would test the same thing.
        QCOMPARE(earlier.size() < 16 * 1024, small);
        recorder.clear();
        {
            // The limit covers every file in the folder for the length of this block and is lifted
            // before the checks run. The second export has one more frame, so its content differs
            // from the earlier file.
            const small_disk::Full full(dir->path(), 4096);
            run_export(nullptr, frames_table(frames + 1).contract());
        }
        QCOMPARE(recorder.titles(), QStringList{"错误"});
        QVERIFY2(recorder.texts().first().contains("导出失败"),
                 qPrintable(recorder.texts().first()));
        // Byte-for-byte equal: the failed export must not have touched or truncated the earlier
        // workbook.
        QCOMPARE(file_bytes(answer_path), earlier);
        QCOMPARE(files_in_folder(), QStringList{name});  // no partial file beside it
        QVERIFY(opened.isEmpty());
    }

    void unwritable_folder_is_reported() {
        // A folder without write permission; the superuser ignores that, so
        // it gets a folder that nobody may create files in.
        const QString locked = path("locked");
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        answer_path = (geteuid() == 0 ? QString("/proc") : locked) + "/Tarvolo_data.xls";
        MessageRecorder recorder;
        run_export(nullptr, frames_table(10).contract());
        // Write permission is restored before any check can return early, so `cleanup` can still
        // delete the folder.
        QFile::setPermissions(
            locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(recorder.titles(), QStringList{"错误"});
        QVERIFY2(recorder.texts().first().contains("导出失败"),
                 qPrintable(recorder.texts().first()));
        QVERIFY(!QFile::exists(answer_path));
        // Checks that no temporary file was created in the locked folder either.
        QVERIFY(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(opened.isEmpty());
    }
};

QTEST_MAIN(TestExport)
#include "test_export.moc"
