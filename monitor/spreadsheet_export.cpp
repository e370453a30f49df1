#include "monitor/export_table.h"

// Placeholder until the workbook writers are built.
void run_export(QWidget*, const ExportTable&) {}
