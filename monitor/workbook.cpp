/*
 * Builds the sheet that Export writes from an ExportTable: the headers and cell function are
 * captured by copy, so the description outlives the table and each writer reads cells on demand.
 * Sheet row 0 holds the title, row 1 the other headers, and table row r sits at sheet row r + 2.
 */
#include "monitor/workbook.h"

namespace {

constexpr double kTitleRowHeight = 40;
constexpr double kTableRowHeight = 30;
constexpr int kPixelsPerWidthUnit = 5;
constexpr int kTableFirstSheetRow = 2;  // sheet row 3

}  // namespace

SheetDescription export_sheet(const ExportTable& table) {
    const int columns = table.headers.size();
    SheetDescription sheet;
    sheet.name = QStringLiteral("Sheet1");
    sheet.column_count = columns;
    // No headers gives an empty sheet rather than two rows with nothing in them.
    sheet.row_count = columns > 0 ? kTableFirstSheetRow + table.row_count : 0;

    const QStringList headers = table.headers;
    const auto cell = table.cell;
    sheet.text = [headers, cell](int row, int column) -> QString {
        if (row == 0) return column == 0 ? headers.value(0) : QString();
        if (row == 1) return column == 0 ? QString() : headers.value(column);
        return cell ? cell(row - kTableFirstSheetRow, column) : QString();
    };
    sheet.style = [](int row, int column) {
        if (row == 0) return CellStyle::Title;
        if (row == 1 && column > 0) return CellStyle::Header;
        return CellStyle::Bordered;
    };
    sheet.row_height = [](int row) { return row == 0 ? kTitleRowHeight : kTableRowHeight; };

    sheet.column_widths.fill(-1, columns);  // column A keeps the default width
    // Pixel widths become character widths, e.g. 100 pixels gives 20 characters.
    for (int c = 1; c < columns; ++c)
        sheet.column_widths[c] = table.column_widths.value(c) / kPixelsPerWidthUnit;

    if (columns > 1) sheet.merges.append({0, 0, 0, columns - 1});
    return sheet;
}
