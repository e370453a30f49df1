// Where the program's documents (lookup files, manual) are found: beside the
// executable, then in the installed data folder, then in the current folder.
#ifndef TARVOLO_SHELL_DOCUMENTS_H
#define TARVOLO_SHELL_DOCUMENTS_H

#include <QString>
#include <QStringList>

// The folders searched for Document/, in order: <exe dir>,
// <exe dir>/../share/tarvolo, the current folder.
QStringList document_bases();

// "<base>/Document/<name>" for the first base where that file exists;
// "./Document/<name>" when none has it.
QString find_document(const QString& name);

// A path the windows give as "./Document/NAME" or "Document/NAME" is looked
// up with find_document; any other path is returned as it is.
QString resolve_document_path(const QString& path);

#endif
