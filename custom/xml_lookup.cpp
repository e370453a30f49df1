/*
 * Finds, among the children of an XML file's root element, the first whose id attribute equals the
 * given id, and returns the text of that entry's first child element. An unreadable file or no
 * match gives an empty string.
 */
#include "custom/xml_lookup.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>

namespace {

// A node that is not an element, or has no decimal `id`, counts as id 0.
int32_t entry_id(const QDomNode& node) {
    return node.toElement().attribute(QStringLiteral("id")).toInt(nullptr, 10);
}

}  // namespace

QString lookup_xml_text(const QString& path, int32_t id) {
    QString text;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return text;
    QDomDocument document;
    // A parse failure is only logged, and the lookup goes on.
    if (!document.setContent(&file)) qDebug() << "setContent error";
    file.close();

    const QDomElement root = document.documentElement();
    if (!root.hasChildNodes()) return text;
    for (QDomNode entry = root.firstChild(); !entry.isNull(); entry = entry.nextSibling()) {
        // Because entries without a decimal id count as 0, a lookup of id 0 can match them.
        if (entry_id(entry) != id) continue;
        text += entry.firstChild().toElement().text();
        break;
    }
    return text;
}
