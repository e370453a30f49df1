// What the spreadsheet export needs of a monitor's table, independent of
// the widget that shows it.
#ifndef TARVOLO_MONITOR_EXPORT_TABLE_H
#define TARVOLO_MONITOR_EXPORT_TABLE_H

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QWidget;

struct ExportTable {
    QStringList headers;         // one per column
    QVector<int> column_widths;  // pixels, one per column
    int row_count = 0;
    // Text of one cell (empty for a cell without an item).
    std::function<QString(int row, int column)> cell;
};

// The Export button: asks for a file name (.xls or .xlsx), writes the
// workbook, asks whether to open it. Reports a table too large for the
// chosen format and write failures to the user; a failed write leaves an
// existing file as it was.
void run_export(QWidget* parent, const ExportTable& table);

#endif
