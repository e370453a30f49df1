#include "shell/xml_lookup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include "shell/documents.h"

namespace {

// A node that is not an element, or has no decimal `id`, counts as id 0.
int32_t entry_id(const QDomNode& node) {
    return node.toElement().attribute(QStringLiteral("id")).toInt(nullptr, 10);
}

// QDom's parser recurses once per nesting level, so a damaged file nested
// some ten thousand levels deep would overflow the stack. The data files are
// three levels deep; anything past this limit is treated as unparsable.
constexpr int kDeepestNesting = 256;

bool nested_too_deep(const QByteArray& content) {
    QXmlStreamReader reader(content);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kDeepestNesting) return true;
        if (token == QXmlStreamReader::EndElement) --depth;
    }
    return false;
}

}  // namespace

QString lookup_xml_text(const QString& path, int32_t id) {
    QString text;
    // Read whole and unbuffered: the files are small, and both parsers then
    // read the bytes in place instead of filling buffers of their own.
    QFile file(resolve_document_path(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return text;
    const QByteArray content = file.readAll();
    file.close();
    QDomDocument document;
    if (nested_too_deep(content) || !document.setContent(content)) qDebug() << "setContent error";

    const QDomElement root = document.documentElement();
    if (!root.hasChildNodes()) return text;
    for (QDomNode entry = root.firstChild(); !entry.isNull(); entry = entry.nextSibling()) {
        if (entry_id(entry) != id) continue;
        text += entry.firstChild().toElement().text();
        break;
    }
    return text;
}

QString missing_document_text(const QString& name) {
    return QCoreApplication::translate("documents", "找不到查找文件 Document/%1").arg(name);
}

QString document_text(const QString& name, int32_t id) {
    const QString path = find_document(name);
    if (!QFileInfo::exists(path)) return missing_document_text(name);
    return lookup_xml_text(path, id);
}
