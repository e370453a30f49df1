// Where the program's documents (lookup files, manual) are found, so that an
// installed program finds them as well as one started from its build folder.
#ifndef TARVOLO_SHELL_DOCUMENTS_H
#define TARVOLO_SHELL_DOCUMENTS_H

#include <QString>
#include <QStringList>

// The folders that may hold Document/: the current folder, the program's
// folder, and <program folder>/../share/tarvolo (an installed program).
QString current_folder();
QString program_folder();
QString installed_data_folder();

// A lookup file: "<base>/Document/<name>" for the first base, in the order
// current folder, program folder, installed data folder, where it exists
// (the working folder first, so that ./Document keeps its meaning);
// "./Document/<name>" when none has it.
QString find_document(const QString& name);

// The manual: as find_document, but the program's own folder comes first,
// then the installed data folder, then the current folder.
QString find_manual(const QString& name);

// Where find_document looks instead of the three folders above (a test's
// own folders); an empty list looks in the three folders again.
void use_document_folders(const QStringList& folders);

// A path the windows give as "./Document/NAME" or "Document/NAME" is looked
// up with find_document; any other path is returned as it is.
QString resolve_document_path(const QString& path);

#endif
