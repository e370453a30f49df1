// The Excel 97-2003 workbook format (BIFF8 records in a compound file):
// a one-sheet workbook description in, the file's bytes out.
#ifndef TARVOLO_MONITOR_XLS_WRITER_H
#define TARVOLO_MONITOR_XLS_WRITER_H

#include <QByteArray>

#include "monitor/workbook.h"

constexpr int kXlsMaxRows = 65536;
constexpr int kXlsMaxColumns = 256;

// Whether the format can hold the sheet at all.
bool fits_xls(const SheetDescription& sheet);

// The whole .xls file; empty when the sheet does not fit the format.
QByteArray xls_workbook_bytes(const SheetDescription& sheet);

#endif
