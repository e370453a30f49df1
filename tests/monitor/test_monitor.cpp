/*
 * Tests the monitor window, whose six-column table is filled one string at a time through
 * recedata: six strings fill a row and the seventh starts the next. The tests cover layout, the
 * clear, close and ON/OFF buttons, scrolling, export to xlsx (read back with a Python openpyxl
 * script), the MonitorTableModel store directly, and window size per logical DPI. The placement
 * counters cell_count, cell_row and cell_column are process-wide and shared by every monitor. init
 * therefore clicks the clear button so each test starts at row 0, column 0.
 */
#include <QHeaderView>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "custom/custom_exchange.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "monitor/monitor_table_model.h"
#include "shell/window_sizing.h"
#include "tests/support/test_support.h"

using testing_support::reset_world;

namespace {

// Returns prefix0 to prefix(count-1), for example a0..a5 for ("a", 6).
QStringList strings(const QString& prefix, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << QString("%1%2").arg(prefix).arg(i);
    return out;
}

}  // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void table_layout();
    void six_strings_fill_a_row();
    void clear_leaves_one_empty_row_data();
    void clear_leaves_one_empty_row();
    void close_and_reopen_start_over();
    void off_stops_rows_from_the_exchange();
    void scrolls_to_the_last_row();
    void counters_are_shared_by_both_monitors();
    void export_writes_the_table();
    void model_keeps_every_text_whatever_the_order();
    void size_by_resolution_data();
    void size_by_resolution();

private:
    // The helpers look children up by object name, which the tests rely on. They return null if a
    // name is absent.
    QTableView* table(monitor& m) const { return m.findChild<QTableView*>("tableWidget"); }
    QString cell(monitor& m, int row, int column) const {
        return table(m)->model()->index(row, column).data().toString();
    }
    int rows(monitor& m) const { return table(m)->model()->rowCount(); }
    QPushButton* button(monitor& m, const char* name) const {
        return m.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QStringList row_texts(monitor& m, int row) const {
        QStringList out;
        for (int c = 0; c < 6; ++c) out << cell(m, row, c);
        return out;
    }
    void feed(monitor& m, const QStringList& texts) {
        for (const QString& s : texts) m.recedata(s);
    }

    // One monitor per test, built in init and destroyed in cleanup.
    std::unique_ptr<monitor> monitor_;
};

void TestMonitor::init() {
    reset_world({3});
    set_logical_dpi_override(0);
    monitor_.reset(new monitor);
    button(*monitor_, "pushButton_3")->click();  // placement counters are process-wide
}

void TestMonitor::cleanup() {
    monitor_.reset();
}

// Checks titles, the six headers, the fixed widths of the first five columns with the last
// stretching, 50-pixel rows, no row numbers, read-only cells and whole-row selection.
void TestMonitor::table_layout() {
    monitor& m = *monitor_;
    QTableView* t = table(m);
    QCOMPARE(m.windowTitle(), QStringLiteral("数据监控"));
    QCOMPARE(t->model()->columnCount(), 6);
    QCOMPARE(rows(m), 1);
    const QStringList headers{"数据/Data",     "时间/Time",        "状态/Status",
                              "帧ID/Frame ID", "报文数据/Message", "注释/State"};
    const QList<int> widths{90, 200, 100, 120, 250};
    for (int c = 0; c < 6; ++c)
        QCOMPARE(t->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
    for (int c = 0; c < 5; ++c) QCOMPARE(t->columnWidth(c), widths[c]);
    QVERIFY(t->horizontalHeader()->stretchLastSection());
    QVERIFY(!t->verticalHeader()->isVisible());
    QCOMPARE(t->rowHeight(0), 50);
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->focusPolicy(), Qt::NoFocus);
}

// The seventh string opens row 1 with the other cells empty. The counters then point at the next
// cell: count 7, row 1, column 1.
void TestMonitor::six_strings_fill_a_row() {
    monitor& m = *monitor_;
    feed(m, strings("a", 6));
    QCOMPARE(rows(m), 1);
    QCOMPARE(row_texts(m, 0), strings("a", 6));
    m.recedata("b0");
    QCOMPARE(rows(m), 2);
    QCOMPARE(row_texts(m, 1), QStringList({"b0", "", "", "", "", ""}));
    QCOMPARE(table(m)->rowHeight(1), 50);
    QCOMPARE(cell_count, 7u);
    QCOMPARE(cell_row, 1u);
    QCOMPARE(cell_column, 1u);
    // Multi-line and non-Latin texts come back as given.
    feed(m, {"发送成功\nSend", "", "报文 00 8A "});
    QCOMPARE(row_texts(m, 1), QStringList({"b0", "发送成功\nSend", "", "报文 00 8A ", "", ""}));
}

void TestMonitor::clear_leaves_one_empty_row_data() {
    QTest::addColumn<int>("strings");
    // Six strings fill one row. Twenty-nine fill four rows and put five strings in a fifth, so the
    // clear must collapse several rows.
    QTest::newRow("one row") << 6;
    QTest::newRow("five rows") << 29;
}

void TestMonitor::clear_leaves_one_empty_row() {
    QFETCH(int, strings);
    monitor& m = *monitor_;
    QTableView* t = table(m);
    feed(m, ::strings("x", strings));
    link_state.frame_number = 42;
    const int first_width = t->columnWidth(1);

    // The clear leaves one empty row, zeroes the counters, sets frame_number back to 1 and keeps
    // the column widths. The next string therefore goes to row 0, column 0.
    button(m, "pushButton_3")->click();
    QCOMPARE(rows(m), 1);
    QCOMPARE(row_texts(m, 0), QStringList({"", "", "", "", "", ""}));
    QCOMPARE(cell_count, 0u);
    QCOMPARE(cell_row, 0u);
    QCOMPARE(cell_column, 0u);
    QCOMPARE(link_state.frame_number, 1u);
    QCOMPARE(t->columnWidth(1), first_width);
    m.recedata("next");
    QCOMPARE(cell(m, 0, 0), QStringLiteral("next"));
    QCOMPARE(rows(m), 1);
}

void TestMonitor::close_and_reopen_start_over() {
    monitor& m = *monitor_;
    m.show();
    link_state.monitor_open = 1;
    feed(m, strings("y", 15));
    link_state.frame_number = 9;
    QSignalSpy clear_clicks(button(m, "pushButton_3"), &QPushButton::clicked);

    // The close button clicks the clear button once, unchecked. It also closes the monitor flag
    // and resets the frame number.
    button(m, "close")->click();
    QVERIFY(!m.isVisible());
    QCOMPARE(clear_clicks.count(), 1);
    QCOMPARE(clear_clicks.at(0).at(0).toBool(), false);
    QCOMPARE(link_state.monitor_open, 0);
    QCOMPARE(link_state.frame_number, 1u);
    QCOMPARE(cell_count, 0u);

    m.show();
    QCOMPARE(rows(m), 1);
    QCOMPARE(row_texts(m, 0), QStringList({"", "", "", "", "", ""}));
    // The window frame's close does the same.
    feed(m, strings("z", 8));
    link_state.monitor_open = 1;
    // Closing through the window frame must clear the table and the monitor flag as the close
    // button does.
    m.close();
    QCOMPARE(rows(m), 1);
    QCOMPARE(link_state.monitor_open, 0);
}

void TestMonitor::off_stops_rows_from_the_exchange() {
    monitor& m = *monitor_;
    link_state.monitor_open = 1;
    // Routes the exchange's records straight into this monitor, so rows come from real exchanges.
    const RecordSink sink = [&m](const QString& s) { m.recedata(s); };
    const uint8_t probe[2] = {0x00, 0x02};

    // One exchange makes two rows, the request numbered 1 and the reply numbered 2.
    QVERIFY(exchange_frame(0x643, probe, 2, "读位置", 1, sink));
    QCOMPARE(rows(m), 2);
    QCOMPARE(cell(m, 0, 0), QStringLiteral("1"));
    QCOMPARE(row_texts(m, 0).mid(2), QStringList({"发送成功\nSend", "643", "00 02 ", "读位置"}));
    QCOMPARE(cell(m, 1, 0), QStringLiteral("2"));
    QCOMPARE(row_texts(m, 1).mid(2), QStringList({"接收\nReceive", "5C3", "00 00 00 00 ", ""}));

    button(m, "pushButton_2")->click();  // OFF
    QCOMPARE(link_state.monitor_enabled, 0);
    // With monitoring off the exchange adds no rows, and frame_number stays at 3 because numbers
    // advance only with records.
    QVERIFY(exchange_frame(0x643, probe, 2, "读位置", 1, sink));
    QCOMPARE(rows(m), 2);
    QCOMPARE(link_state.frame_number, 3u);

    button(m, "pushButton")->click();  // ON
    QCOMPARE(link_state.monitor_enabled, 1);
    // After ON the numbering continues where it stopped, with 3 and 4.
    QVERIFY(exchange_frame(0x643, probe, 2, "读位置", 1, sink));
    QCOMPARE(rows(m), 4);
    QCOMPARE(cell(m, 2, 0), QStringLiteral("3"));
    QCOMPARE(cell(m, 3, 0), QStringLiteral("4"));
}

void TestMonitor::scrolls_to_the_last_row() {
    monitor& m = *monitor_;
    m.show();
    QTableView* t = table(m);
    const auto last_row_shown = [&] {
        const QModelIndex last = t->model()->index(rows(m) - 1, 0);
        return t->visualRect(last).intersects(t->viewport()->rect());
    };
    // Forty full rows overflow the view. QTRY_VERIFY waits because the scroll to the last row can
    // happen in a later event.
    feed(m, strings("s", 6 * 40));
    QTRY_VERIFY(last_row_shown());
    QVERIFY(t->verticalScrollBar()->value() > 0);
    feed(m, strings("t", 6 * 10));
    QTRY_VERIFY(last_row_shown());
    QCOMPARE(t->verticalScrollBar()->value(), t->verticalScrollBar()->maximum());
    m.close();
}

void TestMonitor::counters_are_shared_by_both_monitors() {
    monitor& first = *monitor_;
    monitor second;
    // Three strings in the first monitor move the shared counters to row 0, column 3. The second
    // monitor's first string therefore lands in its own table at (0, 3).
    feed(first, strings("f", 3));
    second.recedata("s");
    QCOMPARE(cell(second, 0, 3), QStringLiteral("s"));
    QCOMPARE(cell_count, 4u);

    // The counters point past the other monitor's rows: the text is still kept.
    feed(first, strings("g", 8));
    // After eight more strings the counters point at row 2, column 0. The second monitor, which
    // had a single row, must add rows up to row 2 to keep the text.
    second.recedata("late");
    QCOMPARE(cell(second, 2, 0), QStringLiteral("late"));
}

void TestMonitor::export_writes_the_table() {
    monitor& m = *monitor_;
    feed(m, {"1", "2024.03.05 14:07:09.123", "发送成功\nSend", "643", "00 02 ", "读位置"});
    feed(m, {"2", "2024.03.05 14:07:09.130", "接收\nReceive", "5C3", "00 00 00 00 ", ""});
    QTemporaryDir dir;
    const QString path = dir.filePath("monitor.xlsx");
    // Replaces the save dialog so the export writes to the temporary path with the xlsx filter.
    // The message box asking whether to open the file is answered No.
    dialogs::set_save_file_handler([&](const dialogs::SaveFileRequest&, QString* filter) {
        *filter = QStringLiteral("Excel 2007 Files(*.xlsx)");
        return path;
    });
    testing_support::MessageRecorder boxes;
    boxes.answer_next(QMessageBox::No);  // do not open the file

    button(m, "export_2")->click();
    dialogs::set_save_file_handler(nullptr);
    // On failure the texts of any message boxes are shown, which tell why the file is missing.
    QVERIFY2(QFileInfo::exists(path), qPrintable(boxes.texts().join('|')));

    // Sheet row 1: the first header; row 2: the others; data from row 3.
    const char* script =
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "cells = [ws['A1'].value, ws['B2'].value, ws['F2'].value, ws['A3'].value, ws['C3'].value,\n"
        "         ws['F3'].value, ws['D4'].value, ws.max_row, ws.column_dimensions['E'].width]\n"
        "print('|'.join('' if c is None else str(c) for c in cells))\n";
    QProcess python;
    // Needs python3 with openpyxl at that path. The script prints nine cells joined by |, and an
    // empty field for any empty cell.
    python.start("/usr/bin/python3", {"-c", script, path});
    QVERIFY(python.waitForFinished(30000));
    const QString out = QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    QCOMPARE(out.section('|', 0, 7),
             QStringLiteral("数据/Data|时间/Time|注释/State|1|发送成功\nSend|读位置|5C3|4"));
    QCOMPARE(int(out.section('|', 8).toDouble()), 50);  // 250 px / 5, plus the writer's padding
}

// The compact store against a plain table: rows filled left to right (as
// the monitor does), cells rewritten in finished rows and in rows not yet
// finished, far rows, texts longer than a store block, recurring texts
// beyond the number kept once, and a clear in the middle.
void TestMonitor::model_keeps_every_text_whatever_the_order() {
    // Compares the model with a plain table of strings. put writes to both, and check compares the
    // row count and every cell.
    MonitorTableModel model(strings("h", 6));
    QVector<QStringList> expected(1, QStringList(QVector<QString>(6).toList()));
    auto put = [&](int row, int column, const QString& text) {
        model.set_text(row, column, text);
        while (expected.size() <= row) expected.append(QVector<QString>(6).toList());
        expected[row][column] = text;
    };
    auto check = [&] {
        QCOMPARE(model.rowCount(), expected.size());
        for (int r = 0; r < expected.size(); ++r)
            for (int c = 0; c < 6; ++c) QCOMPARE(model.text(r, c), expected[r][c]);
    };
    const QString bilingual = QStringLiteral("设置持续运动模式\nSet continuous motion mode");
    // Comments repeat every 5000 rows, so the recurring texts exceed the number the store keeps
    // once.
    for (int r = 0; r < 6000; ++r)  // more distinct comments than are kept once
        for (int c = 0; c < 6; ++c)
            put(r, c,
                c == 5 ? bilingual + QString::number(r % 5000) : QString("r%1c%2").arg(r).arg(c));
    check();
    put(3, 1, QString(3 << 20, QChar(0x4E2D)));  // 9 MiB of UTF-8: bigger than a block
    put(3, 4, "");
    put(10, 5, bilingual);  // finished rows rewritten
    put(6000, 0, "open");   // a row not finished yet...
    put(6000, 2, QStringLiteral("接收\nReceive"));
    put(6000, 0, "rewritten while open");
    put(6003, 3, "far");  // rows up to it are added
    check();
    // Reads outside the table, whether a negative row, column 6 or a row far beyond the end, give
    // empty text.
    QCOMPARE(model.text(-1, 0), QString());
    QCOMPARE(model.text(0, 6), QString());
    QCOMPARE(model.text(99999, 0), QString());

    model.clear_to_one_row();
    expected = QVector<QStringList>(1, QVector<QString>(6).toList());
    check();
    // Writing right to left and then starting row 1 checks that the store does not depend on the
    // monitor's left-to-right order.
    for (int c = 5; c >= 0; --c) put(0, c, bilingual + QString::number(c));  // right to left
    put(1, 5, bilingual + "0");
    check();
}

void TestMonitor::size_by_resolution_data() {
    // The width stays 1076 at every DPI while the height grows. The table gives both expected
    // sizes for each DPI.
    testing_support::add_size_rows({{96, QSize(1076, 553)},
                                    {120, QSize(1076, 691)},
                                    {144, QSize(1076, 884)},
                                    {168, QSize(1076, 1023)},
                                    {192, QSize(1076, 1106)}});
}

void TestMonitor::size_by_resolution() {
    QFETCH(int, dpi);
    QFETCH(QSize, size);
    // The override holds while the window is built, so its constructor sizes it for that DPI.
    testing_support::ResolutionOverride at(dpi);
    monitor m;
    QCOMPARE(m.size(), size);
}

// QTEST_MAIN creates the application and runs every private slot.
QTEST_MAIN(TestMonitor)
#include "test_monitor.moc"
