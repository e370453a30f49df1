// The OLE2 compound file container (version 3, 512-byte sectors) holding a
// single stream, as the Excel 97-2003 format puts its "Workbook" stream.
#ifndef TARVOLO_MONITOR_XLS_COMPOUND_FILE_H
#define TARVOLO_MONITOR_XLS_COMPOUND_FILE_H

#include <QByteArray>
#include <QString>

// A compound file whose root storage holds one stream named `stream_name`
// (at most 31 characters) with the content `stream`. Streams shorter than
// 4096 bytes are padded with zeros to that size, so that they live in
// regular sectors and no mini stream is needed.
QByteArray compound_file_with_stream(const QString& stream_name, const QByteArray& stream);

#endif
