// Text lookup in the program's XML data files (error texts, mode
// descriptions). A file holds a root element whose children carry a decimal
// attribute `id`; the text of an entry is that of its first child element.
#ifndef TARVOLO_SHELL_XML_LOOKUP_H
#define TARVOLO_SHELL_XML_LOOKUP_H

#include <QString>
#include <cstdint>

// The text of the first entry of `path` whose id equals `id` ("./Document/…"
// paths are looked up as shell/documents.h says); empty when the
// file cannot be opened or no entry matches. The file is read afresh at every
// call, so an edited file takes effect at once. A malformed file writes
// "setContent error" to the debug output and is searched as far as it parsed.
QString lookup_xml_text(const QString& path, int32_t id);

// The text of entry `id` in the lookup file `name` ("CANopen_Error.xml")
// of Document/, found as find_document says. Empty when no entry matches;
// when no folder holds the file, missing_document_text(name), so that the
// window shows why a text is absent.
QString document_text(const QString& name, int32_t id);
QString missing_document_text(const QString& name);

#endif
