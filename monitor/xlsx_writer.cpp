/*
 * Builds an .xlsx file from a SheetDescription with libxlsxwriter in constant-memory mode, inside
 * a fresh temporary folder, and then reads the finished file back as bytes. Formats maps each
 * CellStyle to one of three formats that make_formats creates once per workbook. write_sheet then
 * walks the rows in order, writing each merge's anchor text and every unmerged cell. The file is
 * complete only after workbook_close, so the bytes are read after closing. The first error from
 * writing, or else from closing, becomes the result's message.
 */
#include "monitor/xlsx_writer.h"

#include <xlsxwriter.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

namespace {

struct Formats {
    lxw_format* title = nullptr;
    lxw_format* header = nullptr;
    lxw_format* bordered = nullptr;

    // Turns a style into its format. None gives nullptr, which libxlsxwriter takes as default
    // formatting.
    lxw_format* of(CellStyle style) const {
        switch (style) {
            case CellStyle::Title:
                return title;
            case CellStyle::Header:
                return header;
            case CellStyle::Bordered:
                return bordered;
            case CellStyle::None:
                break;
        }
        return nullptr;
    }
};

void add_thin_black_borders(lxw_format* f) {
    format_set_border(f, LXW_BORDER_THIN);
    format_set_border_color(f, LXW_COLOR_BLACK);
}

// The workbook owns these formats and frees them in workbook_close, so the pointers are valid only
// until the workbook is closed.
Formats make_formats(lxw_workbook* book) {
    Formats f;
    f.title = workbook_add_format(book);
    format_set_text_wrap(f.title);
    format_set_align(f.title, LXW_ALIGN_CENTER);
    format_set_align(f.title, LXW_ALIGN_VERTICAL_CENTER);

    f.header = workbook_add_format(book);
    format_set_bold(f.header);
    format_set_pattern(f.header, LXW_PATTERN_SOLID);
    // Packs the three grey channels as 0xRRGGBB, the layout lxw_color_t expects; for example,
    // channels of 0xC0 each give 0xC0C0C0.
    format_set_bg_color(f.header,
                        (kHeaderGreyRed << 16) | (kHeaderGreyGreen << 8) | kHeaderGreyBlue);
    format_set_align(f.header, LXW_ALIGN_CENTER);
    format_set_align(f.header, LXW_ALIGN_VERTICAL_CENTER);
    add_thin_black_borders(f.header);

    f.bordered = workbook_add_format(book);
    add_thin_black_borders(f.bordered);
    return f;
}

QString describe(lxw_error error) {
    return QString::fromUtf8(lxw_strerror(error));
}

// Writes the sheet in row order, as constant-memory mode requires: each row's
// height is set before its cells, and the only merge lies in the first row.
lxw_error write_sheet(lxw_worksheet* ws, const SheetDescription& sheet, const Formats& formats) {
    // Widths apply to at most column_count columns, and a negative width leaves that column at the
    // default width.
    for (int c = 0; c < sheet.column_widths.size() && c < sheet.column_count; ++c) {
        if (sheet.column_widths[c] < 0) continue;
        const lxw_error e = worksheet_set_column(ws, c, c, sheet.column_widths[c], nullptr);
        if (e != LXW_NO_ERROR) return e;
    }
    QByteArray utf8;
    for (int r = 0; r < sheet.row_count; ++r) {
        // If there is no row_height callback, or it returns a negative height, the row keeps the
        // default height.
        const double height = sheet.row_height ? sheet.row_height(r) : -1;
        if (height >= 0) worksheet_set_row(ws, r, height, nullptr);
        // Each merge is written when the loop reaches its first row, before that row's other
        // cells, because constant-memory mode cannot go back to an earlier row. Its text and style
        // come from the merge's top-left cell.
        for (const CellRange& m : sheet.merges) {
            if (m.first_row != r) continue;
            // utf8 is declared outside the loop so the buffer behind constData() stays alive
            // during the call. The text is cut to kMaxCellTextLength characters before it is
            // encoded.
            utf8 = sheet.text ? sheet.text(r, m.first_column).left(kMaxCellTextLength).toUtf8()
                              : QByteArray();
            const lxw_format* style =
                formats.of(sheet.style ? sheet.style(r, m.first_column) : CellStyle::None);
            const lxw_error e =
                worksheet_merge_range(ws, m.first_row, m.first_column, m.last_row, m.last_column,
                                      utf8.constData(), const_cast<lxw_format*>(style));
            if (e != LXW_NO_ERROR) return e;
        }
        for (int c = 0; c < sheet.column_count; ++c) {
            // Every cell inside a merge, including its anchor, is skipped because the merge has
            // already written it. The check scans all merges for each cell.
            const bool merged =
                std::any_of(sheet.merges.begin(), sheet.merges.end(), [&](const CellRange& m) {
                    return r >= m.first_row && r <= m.last_row && c >= m.first_column &&
                           c <= m.last_column;
                });
            if (merged) continue;
            const QString text = sheet.text ? sheet.text(r, c).left(kMaxCellTextLength) : QString();
            lxw_format* style = formats.of(sheet.style ? sheet.style(r, c) : CellStyle::None);
            lxw_error e = LXW_NO_ERROR;
            // Empty text with a style still writes a blank cell so that borders and fills show.
            // Empty text with no style writes nothing.
            if (!text.isEmpty()) {
                utf8 = text.toUtf8();
                e = worksheet_write_string(ws, r, c, utf8.constData(), style);
            } else if (style) {
                e = worksheet_write_blank(ws, r, c, style);
            }
            if (e != LXW_NO_ERROR) return e;
        }
    }
    return LXW_NO_ERROR;
}

}  // namespace

// Both limits are inclusive: 1048576 rows and 16384 columns fit, and one more of either does not.
bool fits_xlsx(const SheetDescription& sheet) {
    return sheet.row_count <= kXlsxMaxRows && sheet.column_count <= kXlsxMaxColumns;
}

XlsxResult xlsx_workbook_bytes(const SheetDescription& sheet) {
    XlsxResult result;
    // The folder and the workbook inside it are removed when dir goes out of scope, which happens
    // after the bytes have been read.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        result.error = dir.errorString();
        return result;
    }
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("workbook.xlsx")));
    const QByteArray tmpdir = QFile::encodeName(dir.path());

    // The options start zeroed. Constant memory then flushes each row as it is written, and
    // libxlsxwriter's own scratch files also go into dir.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    // No lxw_error is available at this point, so the function's name becomes the error text.
    lxw_workbook* book = workbook_new_opt(path.constData(), &options);
    if (!book) {
        result.error = QStringLiteral("workbook_new_opt");
        return result;
    }
    const QByteArray name = sheet.name.toUtf8();
    // An empty sheet name passes nullptr, which lets libxlsxwriter use its default sheet name.
    lxw_worksheet* ws = workbook_add_worksheet(book, name.isEmpty() ? nullptr : name.constData());
    const Formats formats = make_formats(book);
    // A null worksheet is reported as an allocation failure, and the workbook is still closed on
    // the next line.
    const lxw_error written = ws ? write_sheet(ws, sheet, formats) : LXW_ERROR_MEMORY_MALLOC_FAILED;
    const lxw_error closed = workbook_close(book);  // frees the workbook in every case
    if (written != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
        // When both steps fail, the write error is reported rather than the close error.
        result.error = describe(written != LXW_NO_ERROR ? written : closed);
        return result;
    }
    // decodeName reverses the encodeName above, so the same file is reopened.
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    result.bytes = file.readAll();
    return result;
}
