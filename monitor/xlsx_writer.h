// The Excel 2007 workbook format through libxlsxwriter: a one-sheet
// workbook description in, the file's bytes out.
#ifndef TARVOLO_MONITOR_XLSX_WRITER_H
#define TARVOLO_MONITOR_XLSX_WRITER_H

#include <QByteArray>
#include <QString>

#include "monitor/workbook.h"

constexpr int kXlsxMaxRows = 1048576;
constexpr int kXlsxMaxColumns = 16384;

bool fits_xlsx(const SheetDescription& sheet);

struct XlsxResult {
    QByteArray bytes;  // the whole .xlsx file when `error` is empty
    QString error;     // what went wrong, for the user
};

// libxlsxwriter writes to a file, so the workbook is built in a temporary
// file of the system's temporary folder and read back.
XlsxResult xlsx_workbook_bytes(const SheetDescription& sheet);

#endif
