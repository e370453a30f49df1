// Export speed and file size of both workbook formats for a monitor table of
// typical frames. Usage: bench_export [rows] [folder to keep the files in]
#include <xlsxwriter.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/workbook.h"
#include "monitor/xls_writer.h"
#include "monitor/xlsx_writer.h"

namespace {

// The monitor keeps its texts ready, so the table is filled before timing.
ExportTable monitor_like_table(int rows) {
    ExportTable table;
    table.headers = QStringList{"数据/Data",     "时间/Time",        "状态/Status",
                                "帧ID/Frame ID", "报文数据/Message", "注释/State"};
    table.column_widths = {90, 200, 100, 120, 250, 100};
    table.row_count = rows;
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7, 9));
    // The texts live in a shared vector that the cell lambda captures, so they outlive this
    // function; they are stored row by row, six per row.
    auto texts = std::make_shared<QVector<QString>>();
    texts->reserve(rows * 6);
    for (int row = 0; row < rows; ++row) {
        // Even rows are sent frames with a comment and odd rows their replies with an empty
        // comment; a reply's message adds the low and next byte of the row, e.g. row 300 gives "00
        // 02 2C 01 ".
        const bool sent = row % 2 == 0;
        *texts << QString::number(row + 1)
               << start.addMSecs(row * 8).toString("yyyy.MM.dd hh:mm:ss.zzz")
               << (sent ? QStringLiteral("发送成功\nSend") : QStringLiteral("接收\nReceive"))
               << (sent ? QStringLiteral("641") : QStringLiteral("5C1"))
               << (sent ? QStringLiteral("00 02 ")
                        : QString("00 02 %1 %2 ")
                              .arg(row % 256, 2, 16, QChar('0'))
                              .arg(row / 256 % 256, 2, 16, QChar('0'))
                              .toUpper())
               << (sent ? QStringLiteral("读取位置") : QString());
    }
    // A cell is found at row*6+column, matching the six texts appended per row above.
    table.cell = [texts](int row, int column) { return texts->at(row * 6 + column); };
    return table;
}

void report(const char* format, int rows, qint64 ms, const QByteArray& bytes,
            const QString& keep_as) {
    // The rows-per-second figure is guarded against a zero elapsed time; the bytes are written out
    // only when a path is given, and a failed open is passed over.
    const double seconds = ms / 1000.0;
    std::printf("%-5s %7d rows  %7.3f s  %10.0f rows/s  %9lld bytes\n", format, rows, seconds,
                seconds > 0 ? rows / seconds : 0.0, static_cast<long long>(bytes.size()));
    if (!keep_as.isEmpty()) {
        QFile file(keep_as);
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    }
}

// The floor: libxlsxwriter alone writing the same cells with the same formats,
// row heights and widths in constant-memory mode, from UTF-8 texts made before
// the clock starts, into a file it is not asked to read back.
qint64 bare_xlsx_ms(const SheetDescription& sheet, const QString& folder) {
    // All cells become UTF-8 before the timer starts, so only libxlsxwriter's own work is timed.
    std::vector<std::string> texts(size_t(sheet.row_count) * sheet.column_count);
    for (int r = 0; r < sheet.row_count; ++r)
        for (int c = 0; c < sheet.column_count; ++c)
            texts[size_t(r) * sheet.column_count + c] = sheet.text(r, c).toStdString();
    const QByteArray path = QFile::encodeName(folder + "/bare.xlsx");
    const QByteArray tmpdir = QFile::encodeName(folder);
    QElapsedTimer timer;
    timer.start();
    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter takes rows in ascending order only, which the loop
    // below keeps.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    lxw_workbook* book = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(book, "Sheet1");
    lxw_format* title = workbook_add_format(book);
    format_set_text_wrap(title);
    format_set_align(title, LXW_ALIGN_CENTER);
    format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);
    lxw_format* header = workbook_add_format(book);
    format_set_bold(header);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    // The three header grey components are packed into one 0xRRGGBB colour value.
    format_set_bg_color(header, (kHeaderGreyRed << 16) | (kHeaderGreyGreen << 8) | kHeaderGreyBlue);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    lxw_format* bordered = workbook_add_format(book);
    for (lxw_format* f : {header, bordered}) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, LXW_COLOR_BLACK);
    }
    // Column 0 keeps the default width; only columns from 1 get the sheet's widths.
    for (int c = 1; c < sheet.column_count; ++c)
        worksheet_set_column(ws, c, c, sheet.column_widths[c], nullptr);
    for (int r = 0; r < sheet.row_count; ++r) {
        worksheet_set_row(ws, r, sheet.row_height(r), nullptr);
        // Row 0 is the title: the text of cell (0,0) merged across all columns.
        if (r == 0) {
            worksheet_merge_range(ws, 0, 0, 0, sheet.column_count - 1, texts[0].c_str(), title);
            continue;
        }
        for (int c = 0; c < sheet.column_count; ++c) {
            const std::string& t = texts[size_t(r) * sheet.column_count + c];
            // Row 1 past column 0 takes the bold grey header format; every other cell is bordered,
            // and empty ones are written blank so they keep the border.
            lxw_format* f = r == 1 && c > 0 ? header : bordered;
            if (!t.empty())
                worksheet_write_string(ws, r, c, t.c_str(), f);
            else
                worksheet_write_blank(ws, r, c, f);
        }
    }
    // Closing the workbook writes the file, so the measured time includes the write.
    workbook_close(book);
    return timer.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // QString::toInt gives 0 for a non-numeric argument, which makes an empty table.
    const int rows = argc > 1 ? QString(argv[1]).toInt() : 100000;
    const QString keep = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    const SheetDescription sheet = export_sheet(monitor_like_table(rows));
    QElapsedTimer timer;
    // The cost of producing the texts alone, which both formats include.
    timer.start();
    // The lengths are summed so every text is actually produced and this cost can be set against
    // both exports.
    qint64 characters = 0;
    for (int r = 0; r < sheet.row_count; ++r)
        for (int c = 0; c < sheet.column_count; ++c) characters += sheet.text(r, c).size();
    std::printf("texts %7d rows  %7.3f s  (%lld characters, read once)\n", rows,
                timer.elapsed() / 1000.0, static_cast<long long>(characters));

    timer.restart();
    // The xlsx time covers building the whole workbook in memory; the bytes go to disk only inside
    // report, after the clock is read.
    const XlsxResult xlsx = xlsx_workbook_bytes(sheet);
    report("xlsx", rows, timer.elapsed(), xlsx.bytes,
           keep.isEmpty() ? QString() : keep + "/bench.xlsx");
    if (!xlsx.error.isEmpty()) std::printf("xlsx error: %s\n", qPrintable(xlsx.error));
    // The temporary folder holds the bare file and libxlsxwriter's temp files, and its size is
    // read before the folder is removed at the end of main.
    QTemporaryDir bare_folder;
    const qint64 bare_ms = bare_xlsx_ms(sheet, bare_folder.path());
    std::printf("bare libxlsxwriter, same cells: %7.3f s  %9lld bytes\n", bare_ms / 1000.0,
                static_cast<long long>(QFileInfo(bare_folder.path() + "/bare.xlsx").size()));

    // .xls holds at most 65536 sheet rows: the title and header rows and 65534 table rows.
    const int xls_rows = std::min(rows, kXlsMaxRows - 2);
    if (xls_rows < rows)
        std::printf("xls   limited to %d table rows (the format's maximum)\n", xls_rows);
    // A separate, shorter table is built so the xls export has only rows the format can hold.
    const SheetDescription xls_sheet = export_sheet(monitor_like_table(xls_rows));
    timer.restart();
    const QByteArray xls = xls_workbook_bytes(xls_sheet);
    report("xls", xls_rows, timer.elapsed(), xls, keep.isEmpty() ? QString() : keep + "/bench.xls");
    return 0;
}
