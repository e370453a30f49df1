// The XML text lookup on whatever a data file may hold. Half of the inputs
// are raw file contents (the lookup must not crash and must give the same
// answer twice); the other half build a well-formed file of entries of every
// kind the lookup meets (ids in and out of range, hexadecimal ids, entries
// without an id, comments, bare text, entries whose first child is text),
// and the answer must be the text of the first entry whose id matches.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/xml_lookup.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void ignore_messages(QtMsgType, const QMessageLogContext&, const QString&) {}

const QString& file_path() {
    static QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/lookup.xml");
    return path;
}

// Written with the bare system calls: no stream buffer to allocate per input.
void write_file(const QByteArray& content) {
    static const QByteArray name = file_path().toLocal8Bit();
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, content.constData(), size_t(content.size())) == content.size());
    ::close(fd);
}

// Text that survives the parser unchanged: never whitespace only, no carriage return.
QString entry_text(FuzzInput& in) {
    static const QString kChars = QStringLiteral("aZ9 &<>\"'中文_-\t");
    const int length = in.byte() % 12;
    QString text;
    for (int i = 0; i < length; ++i) text += kChars.at(in.byte() % kChars.size());
    if (!text.isEmpty() && text.trimmed().isEmpty()) text.prepend(QLatin1Char('x'));
    return text;
}

QString escaped(const QString& text) {
    return text.toHtmlEscaped();  // & < > " as entities; ' is fine inside elements
}

struct Entry {
    QString xml;
    int32_t id = 0;  // the id the lookup must see
    QString text;    // the text it must return when this entry matches
};

int32_t small_or_any_id(FuzzInput& in) {
    const uint8_t pick = in.byte();
    if (pick % 4 != 0) return static_cast<int32_t>(pick % 8) - 3;  // -3..4: many collisions
    return static_cast<int32_t>(in.u32());
}

// The attribute part of an entry, and the id it stands for.
QString id_attribute(FuzzInput& in, int32_t& id) {
    switch (in.byte() % 6) {
        case 0:
            id = 0;
            return QString();  // no id at all
        case 1:
            id = 0;
            return QStringLiteral(" id=\"0x10\"");  // hexadecimal is not decimal
        case 2:
            id = 0;
            return QStringLiteral(" id=\"99999999999\"");  // outside 32 bits
        case 3:
            id = 0;
            return QStringLiteral(" id=\"abc\"");
        default:
            id = small_or_any_id(in);
            return QStringLiteral(" id=\"%1\"").arg(id);
    }
}

Entry make_entry(FuzzInput& in) {
    Entry e;
    const uint8_t kind = in.byte() % 8;
    if (kind == 0) {  // a comment counts as an entry with id 0 and no text
        e.xml = QStringLiteral("<!--c-->");
        return e;
    }
    if (kind == 1) {  // bare text among the entries: id 0, no text
        e.xml = QStringLiteral("t");
        return e;
    }
    const QString attribute = id_attribute(in, e.id);
    const QString text = entry_text(in);
    if (kind == 2 && !text.isEmpty()) {  // text before any element: empty result
        e.xml = QStringLiteral("<e%1>%2<m>x</m></e>").arg(attribute, escaped(text));
        return e;
    }
    if (kind == 3) {  // no child at all
        e.xml = QStringLiteral("<e%1/>").arg(attribute);
        return e;
    }
    // The usual shape; further children are ignored; nested text counts.
    e.text = text;
    e.xml = QStringLiteral("<entry%1><msg>%2</msg><other>zz</other></entry>")
                .arg(attribute, escaped(text));
    const QString left = text.left(text.size() / 2);
    const QString right = text.mid(text.size() / 2);
    // Split over a nested element; a whitespace-only half would be dropped by the parser.
    if (kind == 4 && !left.trimmed().isEmpty() && !right.trimmed().isEmpty()) {
        e.xml = QStringLiteral("<entry%1><msg>%2<b>%3</b></msg></entry>")
                    .arg(attribute, escaped(left), escaped(right));
    }
    return e;
}

void check_structured(FuzzInput& in) {
    std::vector<Entry> entries;
    const int count = in.byte() % 9;
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>");
    for (int i = 0; i < count; ++i) {
        entries.push_back(make_entry(in));
        xml += entries.back().xml;
    }
    xml += QStringLiteral("</root>");
    write_file(xml.toUtf8());

    const int32_t wanted = (!entries.empty() && in.byte() % 2)
                               ? entries[in.byte() % entries.size()].id
                               : small_or_any_id(in);
    QString expected;
    for (const Entry& e : entries) {
        if (e.id != wanted) continue;
        expected = e.text;
        break;
    }
    const QString got = lookup_xml_text(file_path(), wanted);
    if (got != expected) {
        std::fprintf(stderr, "file: %s\nid %d: got '%s', expected '%s'\n", qPrintable(xml), wanted,
                     qPrintable(got), qPrintable(expected));
        FUZZ_CHECK(got == expected);
    }
}

void check_raw(const uint8_t* data, size_t size) {
    int32_t id = 0;
    if (size >= 4) {
        id = static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24);
        data += 4;
        size -= 4;
    }
    write_file(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const QString first = lookup_xml_text(file_path(), id);
    FUZZ_CHECK(first == lookup_xml_text(file_path(), id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qInstallMessageHandler(ignore_messages), true);
    (void)quiet;
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        FuzzInput in(data + 1, size - 1);
        check_structured(in);
    } else {
        check_raw(data + 1, size - 1);
    }
    return 0;
}
