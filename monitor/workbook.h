// A one-sheet workbook described independently of its file format: cell
// texts, a few cell styles, row heights, column widths and merged ranges.
// The format writers (xls_writer, xlsx_writer) turn it into a file.
#ifndef TARVOLO_MONITOR_WORKBOOK_H
#define TARVOLO_MONITOR_WORKBOOK_H

#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

#include "monitor/export_table.h"

// The looks a cell can have in an exported sheet.
enum class CellStyle : uint8_t {
    None,      // no formatting of its own
    Title,     // wrapped text, centred both ways
    Header,    // bold, grey fill (191, 191, 191), centred both ways, thin black borders
    Bordered,  // thin black borders
};

// The fill colour of header cells.
constexpr uint8_t kHeaderGreyRed = 191, kHeaderGreyGreen = 191, kHeaderGreyBlue = 191;

struct CellRange {
    int first_row = 0;
    int first_column = 0;
    int last_row = 0;
    int last_column = 0;
};

// Rows and columns count from 0 here (sheet row 1 is row 0).
struct SheetDescription {
    QString name;
    int row_count = 0;                                 // rows that hold cells
    int column_count = 0;                              // columns that hold cells
    std::function<QString(int row, int column)> text;  // empty: no value
    std::function<CellStyle(int row, int column)> style;
    std::function<double(int row)> row_height;  // points; negative: the default height
    QVector<double> column_widths;  // characters, one per column; negative: the default width
    QVector<CellRange> merges;
};

// Excel's cell limit; longer texts are cut to it.
constexpr int kMaxCellTextLength = 32767;

// The sheet that the monitor's Export writes: the first column's header as a
// title merged over the first row, the other headers in row 2 from column B,
// the table from row 3, borders from A2 to the last cell, row heights 40 and
// 30, column widths from the table's pixel widths.
SheetDescription export_sheet(const ExportTable& table);

#endif
