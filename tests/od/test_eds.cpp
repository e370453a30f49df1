// Reading and writing EDS/DCF files, and typed object values.
#include <QtTest>

#include "od/eds.h"
#include "od/restore_plan.h"
#include "od/values.h"

using namespace od;

namespace {

// A small data sheet with what real ones carry: object lists, a VAR, a
// RECORD, a compact ARRAY, commas and semicolons inside values, $NODEID,
// limits, comments, blanks, lower-case keys and CR LF line ends.
const char kSheet[] =
    "; written by hand\r\n"
    "[FileInfo]\r\n"
    "FileName=drive.eds\r\n"
    "Description=Servo, 48 V; rev A\r\n"
    "\r\n"
    "[MandatoryObjects]\n"
    "SupportedObjects=2\n"
    "1=0x1000\n"
    "2=0x1018\n"
    "[OptionalObjects]\n"
    "SupportedObjects=2\n"
    "1=0x1400\n"
    "2=0x6081\n"
    "[1000]\n"
    "ParameterName=Device type\n"
    "ObjectType=0x7\n"
    "DataType=0x0007\n"
    "AccessType=ro\n"
    "DefaultValue=0x00020192\n"
    "PDOMapping=0\n"
    "[1018]\n"
    "ParameterName=Identity object\n"
    "ObjectType=0x9\n"
    "SubNumber=2\n"
    "[1018sub0]\n"
    "ParameterName=Highest sub-index supported\n"
    "DataType=0x0005\n"
    "AccessType=const\n"
    "DefaultValue=1\n"
    "[1018sub1]\n"
    "parametername=Vendor-ID, hex\n"
    "datatype=0x0007\n"
    "accesstype=RO\n"
    "defaultvalue=0x0000ABCD\n"
    "[1400]\n"
    "ParameterName=RPDO communication parameter\n"
    "ObjectType=0x8\n"
    "DataType=0x0007\n"
    "AccessType=rw\n"
    "CompactSubObj=2\n"
    "[1400Name]\n"
    "NrOfEntries=1\n"
    "1=COB-ID used by RPDO\n"
    "[1400Value]\n"
    "NrOfEntries=1\n"
    "1=$NODEID+0x200\n"
    "[6081]\n"
    "ParameterName=Profile velocity\n"
    "ObjectType=0x7\n"
    "DataType=0x0004\n"
    "AccessType=rww\n"
    "DefaultValue=1000\n"
    "LowLimit=-100\n"
    "HighLimit=0x7FFFFFFF\n"
    "PDOMapping=1\n"
    "   ; indented comment\n";

// The error text of a failed parse, for failure messages.
QByteArray why(const ParseResult& r) {
    // r.error is read only when ok() is false, so a successful parse gives an empty message.
    return r.ok() ? QByteArray() : r.error->text().toUtf8();
}

// Renders each entry as one line: the index as four hex digits, then sub-index, name, type,
// access, default, limits, PDO mapping, and the parameter value (or "-"). The multi-argument arg()
// fills %3 to %8 in one pass, before %9 and %10 are filled.
QStringList entry_summary(const Dictionary& d) {
    QStringList out;
    // Lines follow the dictionary's object order, and within each object its entry order.
    for (const Object& o : d.objects)
        for (const Entry& e : o.entries)
            out << QStringLiteral("%1/%2 %3 %4 %5 %6 [%7..%8] pdo=%9 value=%10")
                       .arg(e.index, 4, 16, QLatin1Char('0'))
                       .arg(e.sub)
                       .arg(e.name, type_name(e.data_type), access_name(e.access), e.default_value,
                            e.low_limit, e.high_limit)
                       .arg(e.pdo_mapping)
                       .arg(e.parameter_value.value_or(QStringLiteral("-")));
    return out;
}

}  // namespace

// QtTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name without that suffix.
class TestEds : public QObject {
    Q_OBJECT
private slots:
    void reads_objects_entries_and_kept_sections() {
        const ParseResult r = parse_eds(kSheet);
        QVERIFY2(r.ok(), why(r).constData());
        const Dictionary& d = r.dictionary;
        // The compact ARRAY [1400] becomes three entries. Sub 0 is "Number of entries" and holds
        // the count 2. Sub 1 takes its name from [1400Name] and its default from [1400Value]. Sub
        // 2 has neither, so it is named after the object plus its sub-index and has an empty
        // default. The lower-case keys of [1018sub1] are read, and its "RO" is shown as "ro".
        QCOMPARE(entry_summary(d),
                 QStringList({
                     "1000/0 Device type UNSIGNED32 ro 0x00020192 [..] pdo=0 value=-",
                     "1018/0 Highest sub-index supported UNSIGNED8 const 1 [..] pdo=0 value=-",
                     "1018/1 Vendor-ID, hex UNSIGNED32 ro 0x0000ABCD [..] pdo=0 value=-",
                     "1400/0 Number of entries UNSIGNED8 ro 2 [..] pdo=0 value=-",
                     "1400/1 COB-ID used by RPDO UNSIGNED32 rw $NODEID+0x200 [..] pdo=0 value=-",
                     "1400/2 RPDO communication parameter2 UNSIGNED32 rw  [..] pdo=0 value=-",
                     "6081/0 Profile velocity INTEGER32 rww 1000 [-100..0x7FFFFFFF] pdo=1 value=-",
                 }));
        QCOMPARE(d.object(0x1018)->object_code, uint8_t(Record));
        QCOMPARE(d.object(0x1018)->name, QStringLiteral("Identity object"));
        QCOMPARE(d.object(0x6081)->line, 47);
        // Commas and semicolons inside a value are kept: QSettings would split or cut them.
        QCOMPARE(d.section("fileinfo")->value("Description"), QStringLiteral("Servo, 48 V; rev A"));
        // $NODEID+0x200 with node ID 5 evaluates to 0x205.
        QCOMPARE(parse_number(d.entry(0x1400, 1)->default_value, 5), int64_t(0x205));
    }

    void written_dcf_reads_back_the_same() {
        ParseResult r = parse_eds(kSheet);
        QVERIFY(r.ok());
        // Setting parameter values makes the written DCF carry ParameterValue keys too, so the
        // comparison below also covers them.
        r.dictionary.entry(0x6081, 0)->parameter_value = QStringLiteral("2500");
        r.dictionary.entry(0x1018, 1)->parameter_value = QStringLiteral("0x0000ABCD");
        // The node ID given to write_eds is read back as the dictionary's node_id.
        const QByteArray dcf = write_eds(r.dictionary, 5);
        const ParseResult back = parse_eds(dcf);
        QVERIFY2(back.ok(), (why(back) + "\n" + dcf).constData());
        // Equal summaries mean that names, types, access, defaults, limits, PDO mapping and
        // parameter values all survive the round trip.
        QCOMPARE(entry_summary(back.dictionary), entry_summary(r.dictionary));
        QCOMPARE(back.dictionary.node_id, 5);
        QCOMPARE(back.dictionary.section("FileInfo")->value("Description"),
                 QStringLiteral("Servo, 48 V; rev A"));
        // A NodeID spelt "05" is written back as it was, another node's is replaced.
        const ParseResult octal = parse_eds("[DeviceComissioning]\nNodeID=05\n");
        QVERIFY2(octal.ok(), why(octal).constData());
        QVERIFY(write_eds(octal.dictionary, 5).contains("NodeID=05\n"));
        QVERIFY(write_eds(octal.dictionary, 7).contains("NodeID=7\n"));
    }

    // Each row holds the file text, the line the error must name (0 when the file has no lines),
    // and a piece of the expected message.
    void malformed_files_name_the_line_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("message");
        const QByteArray var = "[2000]\nParameterName=x\nDataType=0x0007\nAccessType=rw\n";
        QTest::newRow("empty file") << QByteArray() << 0 << "no sections";
        QTest::newRow("no closing bracket")
            << QByteArray("[2000]\nA=1\n[2001\nB=2\n") << 3 << "neither";
        QTest::newRow("line without =")
            << QByteArray("[2000]\nParameterName x\n") << 2 << "neither";
        QTest::newRow("key before any section") << QByteArray("A=1\n[2000]\n") << 1 << "outside";
        QTest::newRow("section twice") << QByteArray("[FileInfo]\nA=1\n[fileinfo]\n") << 3
                                       << "appears again (first on line 1)";
        QTest::newRow("key twice")
            << QByteArray(var + "AccessType=ro\n") << 5 << "AccessType appears again";
        QTest::newRow("no ParameterName")
            << QByteArray("\n[2000]\nDataType=7\n") << 2 << "no ParameterName";
        QTest::newRow("no AccessType")
            << QByteArray("[2000]\nParameterName=x\nDataType=7\n") << 1 << "no AccessType";
        QTest::newRow("bad DataType") << QByteArray("[2000]\nParameterName=x\nDataType=0xZZ\n") << 3
                                      << "DataType \"0xZZ\" is not a number";
        QTest::newRow("bad AccessType")
            << QByteArray("[2000]\nParameterName=x\nDataType=7\nAccessType=rx\n") << 4
            << "AccessType \"rx\"";
        QTest::newRow("bad ObjectType") << QByteArray("[2000]\nParameterName=x\nObjectType=0x4\n")
                                        << 3 << "not a CANopen object code";
        QTest::newRow("bad PDOMapping")
            << QByteArray(var + "PDOMapping=yes\n") << 5 << "PDOMapping";
        QTest::newRow("text default of a number") << QByteArray(var + "DefaultValue=fast\n") << 5
                                                  << "DefaultValue \"fast\" is not a number";
        QTest::newRow("sub without object")
            << QByteArray("[2000sub1]\nParameterName=x\n") << 1 << "belongs to no object";
        QTest::newRow("sub of a VAR")
            << QByteArray(var + "[2000sub1]\nParameterName=y\nDataType=7\nAccessType=ro\n") << 5
            << "no sub-indices";
        QTest::newRow("sub-index spelt twice")
            << QByteArray("[2000]\nParameterName=x\nObjectType=9\n[2000sub1]\n[2000sub01]\n") << 5
            << "repeats [2000sub1] (line 4)";
        // The error names the SubNumber line (4) and compares its value with the one sub section
        // actually present.
        QTest::newRow("SubNumber wrong")
            << QByteArray(
                   "[2000]\nParameterName=x\nObjectType=9\nSubNumber=2\n"
                   "[2000sub0]\nParameterName=n\nDataType=5\nAccessType=ro\n")
            << 4 << "SubNumber is 2 but [2000] has 1";
        // A listed object without a section is reported at its list line (3). A list missing one
        // of its entries is reported at the list's header (1).
        QTest::newRow("listed object missing")
            << QByteArray("[OptionalObjects]\nSupportedObjects=1\n1=0x2001\n" + var) << 3
            << "object 2001 is listed but has no section";
        QTest::newRow("list entry missing")
            << QByteArray("[OptionalObjects]\nSupportedObjects=1\n" + var) << 1 << "has no entry 1";
        QTest::newRow("five-digit object section")
            << QByteArray("[FileInfo]\nA=1\n[10000]\nParameterName=y\n") << 3
            << "[10000] is no object section";
        QTest::newRow("three-digit sub-index") << QByteArray("[FileInfo]\nA=1\n[2000sub100]\n") << 3
                                               << "[2000sub100] is no object section";
        QTest::newRow("section without a name")
            << QByteArray("[FileInfo]\nA=1\n[ ]\nB=2\n") << 3 << "section without a name";
        QTest::newRow("key without a name")
            << QByteArray("[FileInfo]\nA=1\n=5\n") << 3 << "key without a name: =5";
        QTest::newRow("text default of a real")
            << QByteArray(
                   "[2000]\nParameterName=x\nDataType=0x0008\nAccessType=rw\n"
                   "DefaultValue=abc\n")
            << 5 << "DefaultValue \"abc\" is not a number";
        QTest::newRow("value past 64 bits")
            << QByteArray(var + "ParameterValue=$NODEID+0xFFFFFFFFFFFFFFFF+0x80000280\n") << 5
            << "adding 0x80000280 goes beyond";
        // The explicit length of 25 keeps the NUL and the bytes after it, which the plain char*
        // constructor would cut off.
        QTest::newRow("NUL byte") << QByteArray("[2000]\nParameterName=a\0b\n", 25) << 2 << "NUL";
        QTest::newRow("line too long")
            << QByteArray("[2000]\nParameterName=" + QByteArray(70000, 'x') + "\n") << 2
            << "longer than";
    }
    void malformed_files_name_the_line() {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(QString, message);
        const ParseResult r = parse_eds(text);
        QVERIFY2(!r.ok(), "malformed file accepted");
        // QVERIFY2 returns from the test when it fails, so r.error is dereferenced only after a
        // failed parse.
        QCOMPARE(r.error->line, line);
        QVERIFY2(r.error->message.contains(message), qPrintable(r.error->text()));
    }

    // Out-of-range values produce warnings rather than errors, so the file still parses.
    void defaults_outside_their_type_are_warned_with_the_line() {
        const ParseResult r = parse_eds(
            "[2000]\nParameterName=a\nDataType=0x0005\nAccessType=rw\nDefaultValue=300\n"
            "[2001]\nParameterName=b\nDataType=0x0008\nAccessType=rw\nHighLimit=1e40\n"
            "[2002]\nParameterName=c\nDataType=0x0005\nAccessType=rw\nDefaultValue=255\n"
            "ParameterValue=0x1FF\n");
        QVERIFY2(r.ok(), why(r).constData());
        QStringList warnings;
        for (const ParseError& w : r.warnings) warnings << w.text();
        // Exactly two warnings are expected. [2002] adds none, neither for its default 255 nor for
        // its ParameterValue 0x1FF (511).
        QCOMPARE(warnings,
                 QStringList({"line 5: [2000] DefaultValue: 300 is outside UNSIGNED8 (0 to 255)",
                              "line 10: [2001] HighLimit: 1e40 is outside REAL32"}));
        // An out-of-range default is kept exactly as written.
        QCOMPARE(r.dictionary.entry(0x2000, 0)->default_value, QStringLiteral("300"));
    }

    // Rows hold an expression, a type, and a piece of the expected error. Every row uses node ID 3
    // (see encode_value below).
    void number_expressions_never_wrap_around_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::newRow("past 2^64 at the last term")
            << "0xFFFFFFFFFFFFFFFF+2" << int(Unsigned8) << "adding 2 goes beyond";
        QTest::newRow("past 2^64 with the node ID")
            << "$NODEID+0xFFFFFFFFFFFFFFFF+0x80000280" << int(Unsigned32)
            << "adding 0xFFFFFFFFFFFFFFFF goes beyond";
        QTest::newRow("below -2^63")
            << "-0x8000000000000000+-1" << int(Integer64) << "adding -1 goes beyond";
        QTest::newRow("term beyond 64 bits") << "$NODEID+0x10000000000000000" << int(Unsigned64)
                                             << "\"0x10000000000000000\" is beyond";
        QTest::newRow("negative u64") << "-1" << int(Unsigned64) << "-1 is outside UNSIGNED64";
        // 3 + 0xFF = 258, which is above UNSIGNED8's maximum of 255.
        QTest::newRow("sum outside the type")
            << "$NODEID+0xFF" << int(Unsigned8) << "\"$NODEID+0xFF\" = 258 is outside UNSIGNED8";
        // 2^64-1 minus 2^63-1 gives 2^63, and subtracting again gives 1. Each partial sum stays
        // within 0 to 2^64-1, so the result is accepted as UNSIGNED8 value 1.
        QTest::newRow("back inside by a negative term")
            << "0xFFFFFFFFFFFFFFFF+-0x7FFFFFFFFFFFFFFF+-0x7FFFFFFFFFFFFFFF" << int(Unsigned8) << "";
        // 2^63 + 3 is above the largest signed 64-bit value, yet it is accepted for UNSIGNED64.
        QTest::newRow("u64 above 2^63") << "0x8000000000000000+$NODEID" << int(Unsigned64) << "";
    }
    void number_expressions_never_wrap_around() {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(QString, error);
        const Encoded e = encode_value(uint16_t(type), text, 3);
        if (error.isEmpty()) {
            QVERIFY2(e.ok(), qPrintable(e.error));
            // An accepted value must turn back into text that same_value judges equal to the
            // original expression.
            QVERIFY(same_value(uint16_t(type), eds_value_text(uint16_t(type), e.bytes), text, 3));
        } else {
            QVERIFY2(e.error.contains(error), qPrintable(e.error + " / " + hex_bytes(e.bytes)));
            // With node 3, a wrapping sum of 3 + 0xFFFFFFFFFFFFFFFF would give 2, and adding
            // 0x80000280 would give 0x80000282. This check makes sure no such wrapped result ever
            // compares equal.
            QVERIFY(!same_value(uint16_t(type), "0x80000282", text, 3));
        }
    }

    // A large file reports its progress as it goes, and stops when asked.
    void large_file_reports_progress_and_cancels() {
        // Builds 20000 objects, from [1] to [4e20], with their indices in lower-case hex without
        // padding.
        QByteArray text;
        for (int i = 1; i <= 20000; ++i)
            text += QStringLiteral("[%1]\nParameterName=P\nDataType=7\nAccessType=rw\n")
                        .arg(i, 0, 16)
                        .toLatin1();
        ReadControl control;
        const ParseResult r = parse_eds(text, &control);
        QVERIFY2(r.ok(), why(r).constData());
        QCOMPARE(r.dictionary.objects.size(), size_t(20000));
        // Once a parse finishes, progress holds ReadControl::kDone.
        QCOMPARE(control.progress.load(), ReadControl::kDone);

        ReadControl stopped;
        // With cancel set before the start, the parse ends with the error "cancelled" and returns
        // an empty dictionary.
        stopped.cancel = true;
        const ParseResult cancelled = parse_eds(text, &stopped);
        QVERIFY(!cancelled.ok());
        QCOMPARE(cancelled.error->message, QStringLiteral("cancelled"));
        QVERIFY(cancelled.dictionary.objects.empty());
    }

    // A restore writes parameters: the controlword, rww entries and what an
    // RPDO maps (in the file, or on the node now) are skipped with their reason.
    void restore_plan_skips_process_data() {
        // [1600sub1] maps 0x60810020 and [1600sub2] maps 0x60830020, but the count in [1600sub0]
        // is 1, so only the first mapping is active.
        const ParseResult r = parse_eds(
            "[1600]\nParameterName=RPDO 1 mapping\nObjectType=9\nSubNumber=3\n"
            "[1600sub0]\nParameterName=Count\nDataType=5\nAccessType=rw\nParameterValue=1\n"
            "[1600sub1]\nParameterName=E1\nDataType=7\nAccessType=rw\nParameterValue=0x60810020\n"
            "[1600sub2]\nParameterName=E2\nDataType=7\nAccessType=rw\nParameterValue=0x60830020\n"
            "[2000]\nParameterName=Live\nDataType=6\nAccessType=rww\nParameterValue=1\n"
            "[2001]\nParameterName=Mapped\nDataType=6\nAccessType=rw\nParameterValue=2\n"
            "[2002]\nParameterName=Node\nDataType=6\nAccessType=rw\nParameterValue=$NODEID\n"
            "[6040]\nParameterName=Controlword\nDataType=6\nAccessType=rw\nParameterValue=0x1F\n"
            "[6081]\nParameterName=Velocity\nDataType=7\nAccessType=rw\nParameterValue=100\n"
            "[6083]\nParameterName=Acceleration\nDataType=7\nAccessType=rw\nParameterValue=200\n");
        QVERIFY2(r.ok(), why(r).constData());
        // The plan uses node ID 3, and the node currently maps 2001 sub 0 in an RPDO.
        const RestorePlan plan = plan_restore(r.dictionary, 3, {mapped_key(0x2001, 0)});
        QStringList skipped, writes;
        for (const SkippedEntry& e : plan.skipped)
            skipped << QStringLiteral("%1:%2 %3").arg(e.index, 0, 16).arg(e.sub).arg(e.reason);
        for (const PlannedWrite& w : plan.writes)
            writes << QStringLiteral("%1:%2 %3")
                          .arg(w.index, 0, 16)
                          .arg(w.sub)
                          .arg(hex_bytes(w.bytes));
        // 6081 is skipped because the active mapping entry names it. 6083 sits only in sub 2,
        // beyond the count, so it is written.
        QCOMPARE(skipped, QStringList({"2000:0 process data (rww)", "2001:0 mapped by an RPDO",
                                       "6040:0 the controlword", "6081:0 mapped by an RPDO"}));
        // The mapping count is written as 0 first, then the entries, then the count 1 last.
        // Entries are little-endian, so 0x60810020 becomes 20 00 81 60. $NODEID becomes 3 in two
        // bytes, and 200 becomes C8.
        QCOMPARE(writes, QStringList({"1600:0 00", "1600:1 20 00 81 60", "1600:2 20 00 83 60",
                                      "1600:0 01", "2002:0 03 00", "6083:0 C8 00 00 00"}));
        QVERIFY(plan.problems.isEmpty());
        // The power stage is on in operation enabled, quick stop active and fault reaction active.
        for (const auto& [statusword, enabled] :
             std::vector<std::pair<uint16_t, bool>>{{0x0237, true},
                                                    {0x1627, true},
                                                    {0x0207, true},
                                                    {0x020F, true},
                                                    {0x0221, false},
                                                    {0x0223, false},
                                                    {0x0240, false},
                                                    {0x0208, false}})
            QVERIFY2(drive_enabled(statusword) == enabled,
                     qPrintable(QString::number(statusword, 16)));
    }

    void same_index_spelt_twice_is_refused() {
        const ParseResult r = parse_eds(
            "[100]\nParameterName=a\nDataType=7\nAccessType=ro\n"
            "[0100]\nParameterName=b\nDataType=7\nAccessType=ro\n");
        QVERIFY(!r.ok());
        QCOMPARE(r.error->line, 5);
        QVERIFY2(r.error->message.contains("described twice"), qPrintable(r.error->text()));
    }

    // Rows hold the type, the text, the expected bytes in hex (empty means refused, except for
    // VisibleString), and the text format_value should show.
    void values_between_text_and_bytes_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bytes");  // empty: refused
        QTest::addColumn<QString>("shown");
        QTest::newRow("i8 -1") << int(Integer8) << "-1"
                               << "FF"
                               << "-1";
        QTest::newRow("i8 128 too big") << int(Integer8) << "128"
                                        << ""
                                        << "";
        // 0x8000 is 32768, above INTEGER16's maximum of 32767, so hex text is not read as two's
        // complement.
        QTest::newRow("i16 hex") << int(Integer16) << "0x8000"
                                 << ""
                                 << "";
        QTest::newRow("i16 min") << int(Integer16) << "-32768"
                                 << "00 80"
                                 << "-32768";
        QTest::newRow("i24 -2") << int(Integer24) << "-2"
                                << "FE FF FF"
                                << "-2";
        QTest::newRow("i32 min") << int(Integer32) << "-2147483648"
                                 << "00 00 00 80"
                                 << "-2147483648";
        QTest::newRow("i64 -1") << int(Integer64) << "-1"
                                << "FF FF FF FF FF FF FF FF"
                                << "-1";
        QTest::newRow("u8 negative") << int(Unsigned8) << "-1"
                                     << ""
                                     << "";
        QTest::newRow("u16 hex") << int(Unsigned16) << "0xBEEF"
                                 << "EF BE"
                                 << "48879";
        QTest::newRow("u32 max") << int(Unsigned32) << "4294967295"
                                 << "FF FF FF FF"
                                 << "4294967295";
        QTest::newRow("u32 over") << int(Unsigned32) << "4294967296"
                                  << ""
                                  << "";
        QTest::newRow("u64 max") << int(Unsigned64) << "0xFFFFFFFFFFFFFFFF"
                                 << "FF FF FF FF FF FF FF FF"
                                 << "18446744073709551615";
        QTest::newRow("bool 2") << int(Boolean) << "2"
                                << ""
                                << "";
        // A leading 0 means octal, so 017 is 15.
        QTest::newRow("octal") << int(Unsigned8) << "017"
                               << "0F"
                               << "15";
        // With node 3, 3 + 0x180 = 0x183 = 387, stored as 83 01 00 00.
        QTest::newRow("node id") << int(Unsigned32) << "$NODEID+0x180"
                                 << "83 01 00 00"
                                 << "387";
        QTest::newRow("not a number") << int(Unsigned32) << "12abc"
                                      << ""
                                      << "";
        // 1.5 is the IEEE 754 single 0x3FC00000, stored little-endian.
        QTest::newRow("real32") << int(Real32) << "1.5"
                                << "00 00 C0 3F"
                                << "1.5";
        QTest::newRow("real32 text") << int(Real32) << "fast"
                                     << ""
                                     << "";
        // Strings are stored as their UTF-8 bytes, with no terminator.
        QTest::newRow("string") << int(VisibleString) << "Drive, 中"
                                << "44 72 69 76 65 2C 20 E4 B8 AD"
                                << "Drive, 中";
        QTest::newRow("empty string") << int(VisibleString) << ""
                                      << ""
                                      << "";
        // Domain text is read as hex byte pairs, and the bytes are shown in upper case.
        QTest::newRow("domain") << int(Domain) << "01 0a FF"
                                << "01 0A FF"
                                << "01 0A FF";
        QTest::newRow("domain odd") << int(Domain) << "01 0"
                                    << ""
                                    << "";
        QTest::newRow("domain not hex") << int(Domain) << "0g"
                                        << ""
                                        << "";
    }
    void values_between_text_and_bytes() {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, bytes);
        QFETCH(QString, shown);
        const Encoded e = encode_value(uint16_t(type), text, 3);
        // Empty expected bytes mean a refusal, except for VisibleString, where the empty string is
        // a valid value with no bytes.
        if (bytes.isEmpty() && type != VisibleString) {
            QVERIFY2(!e.ok(), qPrintable(hex_bytes(e.bytes)));
            return;
        }
        QVERIFY2(e.ok(), qPrintable(e.error));
        QCOMPARE(hex_bytes(e.bytes), bytes);
        // Numbers are shown in decimal whatever their input spelling, so 0xBEEF is shown as 48879.
        QCOMPARE(format_value(uint16_t(type), e.bytes), shown);
    }

    void odd_sizes_and_padding_are_shown_not_hidden() {
        // One byte for a two-byte type is shown as hex with a note of both sizes, not as a number.
        QCOMPARE(format_value(Unsigned16, QByteArray("\x01", 1)),
                 QStringLiteral("01 (1 bytes, 2 expected)"));
        // Shown::Hex pads to two hex digits per byte of the type, giving 0x000A.
        QCOMPARE(format_value(Unsigned16, QByteArray("\x0A\x00", 2), Shown::Hex),
                 QStringLiteral("0x000A"));
        // Trailing NUL bytes of a string are not shown.
        QCOMPARE(format_value(VisibleString, QByteArray("ab\0\0", 4)), QStringLiteral("ab"));
        // same_value compares the values, not their spelling, so "0x10" equals "16".
        QVERIFY(same_value(Unsigned32, "0x10", "16"));
        QVERIFY(!same_value(Unsigned32, "0x10", "17"));
        QVERIFY(same_value(VisibleString, "ab", "ab"));
    }
};

// QTEST_GUILESS_MAIN provides main() without a GUI application. The .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestEds)
#include "test_eds.moc"
