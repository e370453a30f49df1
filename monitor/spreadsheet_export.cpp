/*
 * Runs the monitor's spreadsheet export: asks for a file name, adds an extension if the name has
 * none, picks the .xls or .xlsx writer from that extension, and writes the bytes through
 * save_file. The last folder and filter are remembered so the next dialog starts where this one
 * ended. The sheet is checked against the chosen format's limits before any bytes are built, so an
 * oversize table ends with a message and no file. A failed build or write shows the path and a
 * reason; a success offers to open the file.
 */
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include "monitor/export_table.h"
#include "monitor/workbook.h"
#include "monitor/xls_writer.h"
#include "monitor/xlsx_writer.h"
#include "shell/dialogs.h"
#include "shell/remembered.h"
#include "shell/save_file.h"

namespace {

enum class FileFormat { Xls, Xlsx };

const char kXlsFilter[] = "Excel Files(*.xls)";
const char kXlsxFilter[] = "Excel 2007 Files(*.xlsx)";

// A name typed without an extension gets the one of the filter chosen in
// the dialog, so that the file opens with the right application.
QString with_extension(const QString& path, const QString& chosen_filter) {
    // A path that already has any suffix is kept as it is, even one other than xls or xlsx, and
    // format_of then writes it as .xls: "log" with the .xlsx filter becomes "log.xlsx", while
    // "log.txt" stays as typed.
    if (!QFileInfo(path).suffix().isEmpty()) return path;
    // Any filter other than the .xlsx one, an empty chosen filter included, gives ".xls".
    return path + (chosen_filter == QLatin1String(kXlsxFilter) ? ".xlsx" : ".xls");
}

FileFormat format_of(const QString& path) {
    // Only a suffix equal to "xlsx", in any case, picks .xlsx; every other suffix, or none, falls
    // to .xls.
    return QFileInfo(path).suffix().compare("xlsx", Qt::CaseInsensitive) == 0 ? FileFormat::Xlsx
                                                                              : FileFormat::Xls;
}

// The counts shown are the sheet's, so they include the title and header rows that export_sheet
// puts above the table; only the .xls message suggests exporting again as .xlsx.
QString too_large_text(FileFormat format, const SheetDescription& sheet) {
    if (format == FileFormat::Xls)
        return QCoreApplication::translate(
                   "spreadsheet_export",
                   "表格共 %1 行 %2 列，超出 Excel 97-2003 (.xls) 文件的上限（%3 行、%4 "
                   "列），未导出。\n"
                   "请选择 Excel 2007 (.xlsx) 格式重新导出。")
            .arg(sheet.row_count)
            .arg(sheet.column_count)
            .arg(kXlsMaxRows)
            .arg(kXlsMaxColumns);
    return QCoreApplication::translate(
               "spreadsheet_export",
               "表格共 %1 行 %2 列，超出 Excel (.xlsx) 文件的上限（%3 行、%4 列），未导出。")
        .arg(sheet.row_count)
        .arg(sheet.column_count)
        .arg(kXlsxMaxRows)
        .arg(kXlsxMaxColumns);
}

// The absolute path is shown so that a relative start path such as "./Tarvolo_data.xls" still
// names a findable file.
QString write_failed_text(const QString& path, const QString& reason) {
    return QCoreApplication::translate(
               "spreadsheet_export",
               "文件导出失败，无法写入“%1”。\n请检查文件夹是否允许写入、磁盘空间是否充足，"
               "以及该文件是否已被其他程序打开。\n(%2)")
        .arg(QFileInfo(path).absoluteFilePath(), reason);
}

// The workbook bytes, or an empty array with `error` set.
QByteArray workbook_bytes(FileFormat format, const SheetDescription& sheet, QString& error) {
    // The .xls writer returns empty only for a sheet that does not fit, which run_export has
    // already ruled out before calling this.
    if (format == FileFormat::Xls) return xls_workbook_bytes(sheet);
    XlsxResult result = xlsx_workbook_bytes(sheet);
    error = result.error;
    // Bytes are dropped whenever an error is reported, so the caller needs only to test for
    // emptiness.
    return result.error.isEmpty() ? result.bytes : QByteArray();
}

bool fits(FileFormat format, const SheetDescription& sheet) {
    return format == FileFormat::Xls ? fits_xls(sheet) : fits_xlsx(sheet);
}

// Asks after a successful write whether to open the file; Yes passes its absolute path as a file
// URL to dialogs::open_url.
void offer_to_open(const QString& path) {
    dialogs::MessageRequest question;
    question.icon = QMessageBox::Question;
    question.title = QCoreApplication::translate("spreadsheet_export", "完成");
    question.text = QCoreApplication::translate("spreadsheet_export", "文件已导出，是否打开");
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.default_button = QMessageBox::NoButton;
    if (dialogs::message(question) == QMessageBox::Yes)
        dialogs::open_url(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// The save dialog opens in the folder of the last export, if there was one.
QString start_path_of_export() {
    const QString folder = remembered::value(QStringLiteral("export/folder")).toString();
    // A remembered folder that is gone or not a directory falls back to the working directory.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QStringLiteral("./Tarvolo_data.xls");
    return folder + QStringLiteral("/Tarvolo_data.xls");
}

void remember_export(const QString& path, const QString& chosen_filter) {
    // Stored before the size check and the write, so an export that then fails still moves the
    // next dialog's start folder.
    remembered::set_value(QStringLiteral("export/folder"), QFileInfo(path).absolutePath());
    // An empty chosen filter leaves the previously remembered filter in place.
    if (!chosen_filter.isEmpty())
        remembered::set_value(QStringLiteral("export/filter"), chosen_filter);
}

}  // namespace

void run_export(QWidget* parent, const ExportTable& table) {
    dialogs::SaveFileRequest request;
    request.parent = parent;
    request.caption = QStringLiteral("Excle file");  // kept as shipped: "Excle"
    request.start_path = start_path_of_export();
    // The two filters are joined with ";;", the separator Qt's file dialogs use between filters.
    request.filters = QStringLiteral("%1;;%2").arg(kXlsFilter, kXlsxFilter);
    // Without a remembered filter the dialog preselects .xls.
    request.selected_filter =
        remembered::value(QStringLiteral("export/filter"), QString::fromLatin1(kXlsFilter))
            .toString();
    QString chosen_filter;
    QString path = dialogs::save_file_name(request, &chosen_filter);
    // A cancelled dialog gives an empty path; nothing is remembered or written.
    if (path.isEmpty()) return;
    path = with_extension(path, chosen_filter);
    remember_export(path, chosen_filter);

    // The format follows the final extension, not the filter, so a typed ".xlsx" wins over a
    // chosen .xls filter.
    const FileFormat format = format_of(path);
    const SheetDescription sheet = export_sheet(table);
    // The limit check runs before the workbook is built, so no time is spent encoding a sheet that
    // cannot be written.
    if (!fits(format, sheet)) {
        dialogs::critical(parent, too_large_text(format, sheet));
        return;
    }
    QString error;
    const QByteArray bytes = workbook_bytes(format, sheet, error);
    // An empty result short-circuits the write; either failure shows the same message with
    // whatever reason was set.
    if (bytes.isEmpty() || !save_file(path, bytes, error)) {
        dialogs::critical(parent, write_failed_text(path, error));
        return;
    }
    offer_to_open(path);
}
