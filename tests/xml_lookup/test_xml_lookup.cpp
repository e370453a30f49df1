// Text lookup in the XML data files: the entry rules on small fixture files,
// and the shipped error table and mode descriptions.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/xml_lookup.h"

namespace {

// The header is put in front of every fixture body before it is written.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

void write_file(const QString& path, const QByteArray& content) {
    QFile f(path);
    // Truncate makes a rewrite replace the old content entirely; the QFile closes and flushes when
    // it goes out of scope.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

}  // namespace

class TestXmlLookup : public QObject {
    Q_OBJECT
private slots:
    void lookup_rules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("malformed");

        // Ids are compared as signed ints; the text is that of the first child element, and the
        // <more> and level extras are ignored.
        const QByteArray table =
            "<errors>\n"
            "  <error id=\"0\"><text>无错误/No error</text></error>\n"
            "  <error id=\"3\" "
            "level=\"2\"><text>欠压/Under-voltage</text><more>ignored</more></error>\n"
            "  <error id=\"-5\"><t>negative</t></error>\n"
            "</errors>\n";
        QTest::newRow("matching entry, further children ignored")
            << table << 3 << "欠压/Under-voltage" << false;
        QTest::newRow("id 0 has an entry") << table << 0 << "无错误/No error" << false;
        QTest::newRow("negative code compared as signed") << table << -5 << "negative" << false;
        QTest::newRow("no entry gives empty") << table << 7 << "" << false;
        QTest::newRow("element names are free")
            << QByteArray("<a><b id=\"4\"><c>x</c></b></a>") << 4 << "x" << false;
        // The text of every descendant is joined in document order: a, b, c, then d from the
        // nested j.
        QTest::newRow("text of every descendant")
            << QByteArray("<r><e id=\"1\"><t>a<b>b</b>c<i><j>d</j></i></t></e></r>") << 1 << "abcd"
            << false;

        const QByteArray comment_first =
            "<r><!-- codes --><e id=\"0\"><t>zero</t></e><e id=\"1\"><t>one</t></e></r>";
        // The comment is the root's first child and has no id, so it matches 0 with empty text
        // before the real entry 0 is reached.
        QTest::newRow("comment counts as id 0 and wins") << comment_first << 0 << "" << false;
        QTest::newRow("comment does not hide other ids") << comment_first << 1 << "one" << false;
        QTest::newRow("whitespace before first element dropped")
            << QByteArray("<r><e id=\"2\">\n    <t>two</t>\n  </e></r>") << 2 << "two" << false;
        QTest::newRow("plain text as first child gives empty")
            << QByteArray("<r><e id=\"2\">note<t>two</t></e></r>") << 2 << "" << false;
        // The first entry with id 2 has no child and gives empty text, and the later entry with
        // the same id is never reached.
        QTest::newRow("entry without children gives empty")
            << QByteArray("<r><e id=\"2\"/><e id=\"2\"><t>later</t></e></r>") << 2 << "" << false;
        QTest::newRow("first of two equal ids wins")
            << QByteArray("<r><e id=\"6\"><t>first</t></e><e id=\"6\"><t>second</t></e></r>") << 6
            << "first" << false;

        const QByteArray hex =
            "<r><e id=\"0x10\"><t>hex</t></e><e id=\"16\"><t>sixteen</t></e></r>";
        // "0x10" is not decimal, so it converts to 0 and matches id 0, never 16.
        QTest::newRow("hex id converts to 0") << hex << 0 << "hex" << false;
        QTest::newRow("hex id never matches its value") << hex << 16 << "sixteen" << false;
        QTest::newRow("missing id attribute counts as 0")
            << QByteArray("<r><e><t>no id</t></e></r>") << 0 << "no id" << false;
        QTest::newRow("empty root") << QByteArray("<r/>") << 0 << "" << false;

        // The second entry's <t> is never closed, so parsing fails after the first entry, which is
        // still found.
        const QByteArray broken = "<r><e id=\"1\"><t>before</t></e><e id=\"2\"><t>cut</e></r>";
        QTest::newRow("malformed: entries before the fault still found")
            << broken << 1 << "before" << true;
        QTest::newRow("malformed: nothing at all") << QByteArray("not xml") << 0 << "" << true;
    }

    void lookup_rules() {
        QFETCH(QByteArray, body);
        QFETCH(int, id);
        QFETCH(QString, expected);
        QFETCH(bool, malformed);
        QTemporaryDir dir;
        const QString path = dir.filePath("table.xml");
        write_file(path, kHeader + body);
        // QtTest swallows the one debug message printed on a parse failure; if the message does
        // not appear, QtTest reports it as a failure.
        if (malformed) QTest::ignoreMessage(QtDebugMsg, "setContent error");
        QCOMPARE(lookup_xml_text(path, id), expected);
    }

    void missing_file_gives_empty_text() {
        QTemporaryDir dir;
        QCOMPARE(lookup_xml_text(dir.filePath("absent.xml"), 0), QString());
    }

    void edited_file_takes_effect_at_next_lookup() {
        QTemporaryDir dir;
        const QString path = dir.filePath("Err.xml");
        // The same path is written twice, and the second lookup must see the new text, so the file
        // is read again on each lookup and not kept from the first.
        write_file(path, "<r><e id=\"1\"><t>old</t></e></r>");
        QCOMPARE(lookup_xml_text(path, 1), QString("old"));
        write_file(path, "<r><e id=\"1\"><t>new</t></e></r>");
        QCOMPARE(lookup_xml_text(path, 1), QString("new"));
    }

    // The drive reports codes 0..11; each has its own bilingual text.
    void shipped_error_table_covers_drive_codes() {
        // The path is relative, so the test must run from a directory that holds Document.
        const QString path = "./Document/Err.xml";
        QSet<QString> seen;
        for (int code = 0; code <= 11; ++code) {
            const QString text = lookup_xml_text(path, code);
            QVERIFY2(text.contains('/'), qPrintable(QString("code %1: '%2'").arg(code).arg(text)));
            seen.insert(text);
        }
        // Twelve distinct texts for twelve codes means that no two codes share a text.
        QCOMPARE(seen.size(), 12);
        QCOMPARE(lookup_xml_text(path, 0), QString("无错误/No error"));
        QVERIFY(lookup_xml_text(path, 1).contains("Over-current"));
        QVERIFY(lookup_xml_text(path, 11).contains("I²t"));
        // Code 12 has no entry and gives empty text.
        QCOMPARE(lookup_xml_text(path, 12), QString());
    }

    void shipped_mode_descriptions_follow_combo_order() {
        const QString path = "./Document/CAN_information.xml";
        // Ids 0, 1 and 2 must be the position, speed and torque control descriptions, in that
        // order.
        QVERIFY(lookup_xml_text(path, 0).startsWith("位置控制"));
        QVERIFY(lookup_xml_text(path, 1).startsWith("速度控制"));
        QVERIFY(lookup_xml_text(path, 2).startsWith("力矩控制"));
    }
};

QTEST_GUILESS_MAIN(TestXmlLookup)
#include "test_xml_lookup.moc"
