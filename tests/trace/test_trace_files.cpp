// The trace's files: candump logs and CSV written, read back to the byte,
// refused with a clear line number when malformed, and read by can-utils'
// own log tools.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "trace/frame_meaning.h"
#include "trace/trace_files.h"
#include "trace/trace_filter.h"

namespace {

// The length is the count of decoded bytes: "0002" gives length 2 and "" gives 0. Callers pass at
// most 16 hex digits, since the data holds eight bytes.
TraceFrame frame(uint64_t time_us, uint32_t id, const QByteArray& hex, uint8_t flags = 0) {
    TraceFrame f;
    f.time_us = time_us;
    f.id = id;
    f.flags = flags;
    const QByteArray bytes = QByteArray::fromHex(hex);
    f.length = static_cast<uint8_t>(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) f.data[i] = static_cast<uint8_t>(bytes[i]);
    return f;
}

// A small trace with every kind of frame: sent and received, remote, extended,
// empty, full, and a time stamp with leading zeros in its fraction.
std::vector<TraceFrame> sample() {
    // Its time stamp lies before the frame listed ahead of it. The files must therefore keep the
    // frames in order instead of sorting them by time. Its fraction 000007 checks that leading
    // zeros are kept.
    TraceFrame remote =
        frame(1436509052000007, 0x701, "", TraceFrame::Remote | TraceFrame::Transmitted);
    std::vector<TraceFrame> frames = {
        frame(1436509052249713, 0x641, "0002", TraceFrame::Transmitted),
        frame(1436509052249913, 0x5C1, "000004D2"),
        remote,
        frame(1436509052300000, 0x080, ""),
        frame(1436509052400001, 0x12345678, "DEADBEEF", TraceFrame::Extended),
        frame(1436509052500000, 0x581, "4364600010270000"),
    };
    return frames;
}

// Compares all eight data bytes, not only the first length bytes, and leaves out the asked field.
bool same(const TraceFrame& a, const TraceFrame& b) {
    return a.time_us == b.time_us && a.id == b.id && a.flags == b.flags && a.length == b.length &&
           std::memcmp(a.data, b.data, 8) == 0;
}

// Each call appends one line ending in a newline, in the form the expected text below shows.
std::string candump_text(const std::vector<TraceFrame>& frames) {
    std::string text;
    for (const TraceFrame& f : frames) trace_files::append_candump_line(text, f, "can0");
    return text;
}

std::string csv_text(const std::vector<TraceFrame>& frames) {
    // One header line, then one line per frame. The meaning and node come from frame_meaning, so
    // the CSV holds the decoded text as well as the raw frame.
    std::string text = std::string(trace_files::kCsvHeader) + "\n";
    for (const TraceFrame& f : frames) {
        const frame_meaning::Meaning m = frame_meaning::of(f);
        trace_files::append_csv_line(text, f, m.text, m.node);
    }
    return text;
}

}  // namespace

class TestTraceFiles : public QObject {
    Q_OBJECT
private slots:
    void candump_lines_as_can_utils_writes_them() {
        const std::string text = candump_text(sample());
        // Microseconds 1436509052249713 are written as "1436509052.249713". A trailing T marks a
        // transmitted frame, and a remote frame of length 0 is written "#R" with no length digit.
        QCOMPARE(QString::fromStdString(text),
                 QString("(1436509052.249713) can0 641#0002 T\n"
                         "(1436509052.249913) can0 5C1#000004D2\n"
                         "(1436509052.000007) can0 701#R T\n"
                         "(1436509052.300000) can0 080#\n"
                         "(1436509052.400001) can0 12345678#DEADBEEF\n"
                         "(1436509052.500000) can0 581#4364600010270000\n"));
    }

    void csv_has_one_header_and_one_row_per_frame() {
        std::vector<TraceFrame> frames = sample();
        frames[0].asked = 0;
        const QStringList lines =
            QString::fromStdString(csv_text(frames)).split('\n', Qt::SkipEmptyParts);
        // Seven lines: the header and six frames. SkipEmptyParts drops the empty piece after the
        // final newline.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QString(trace_files::kCsvHeader));
        // The fields are time, direction, id in hex, remote 0, extended 0, length 2, the data
        // bytes separated by spaces, the meaning and the node.
        QCOMPARE(lines[1], QString("1436509052.249713,Tx,641,0,0,2,00 02,ReadPosition,1"));
        // The remote frame has remote 1, length 0 and an empty data field, yet it still gets a
        // meaning and node 1.
        QCOMPARE(lines[3], QString("1436509052.000007,Tx,701,1,0,0,,node guarding request,1"));
        // The extended frame has no decoded meaning, so both of the last two fields stay empty and
        // no node number is written.
        QCOMPARE(lines[5], QString("1436509052.400001,Rx,12345678,0,1,4,DE AD BE EF,,"));
        // A meaning with a comma is quoted.
        QCOMPARE(lines[6], QString("1436509052.500000,Rx,581,0,0,8,43 64 60 00 10 27 00 00,"
                                   "\"SDO read 6064:00 = 10000 (00002710h, 4 bytes)\",1"));
    }

    // Both formats read back exactly what was written.
    void round_trip_data() {
        QTest::addColumn<bool>("csv");
        QTest::newRow("candump") << false;
        QTest::newRow("csv") << true;
    }
    void round_trip() {
        QFETCH(bool, csv);
        const std::vector<TraceFrame> frames = sample();
        // The same sample goes through the chosen writer, and parse_trace_text has to detect the
        // format by itself.
        const std::string text = csv ? csv_text(frames) : candump_text(frames);
        std::vector<TraceFrame> read;
        std::string error;
        QVERIFY2(trace_files::parse_trace_text(text, read, error), error.c_str());
        QCOMPARE(read.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            QVERIFY2(same(read[i], frames[i]), qPrintable(QString::number(i)));
    }

    // Lines from other writers: can-utils' own variations are read.
    void candump_variants_are_read() {
        TraceFrame f;
        // One fraction digit counts as tenths: 1.5 s becomes 1500000 us. "R3" is a remote frame
        // asking for 3 bytes, and the trailing R flag marks it as received, not transmitted.
        QVERIFY(trace_files::parse_candump_line("(1.5) vcan0 7FF#R3 R", f));
        QCOMPARE(f.time_us, 1500000ull);
        QVERIFY(f.remote() && !f.transmitted());
        QCOMPARE(int(f.length), 3);
        // Leading and doubled spaces, zero-padded seconds, a lowercase three-digit id ("01f" gives
        // 0x1F) and a carriage return before the line end are all accepted.
        QVERIFY(trace_files::parse_candump_line("  (0000000001.000001)  can1  01f#aabb\r", f));
        QCOMPARE(f.id, 0x1Fu);
        QCOMPARE(int(f.data[1]), 0xBB);
    }

    // A remote frame keeps the length it asks for: read, written and read
    // again, in both formats, as can-utils writes it.
    void a_remote_frame_keeps_its_length() {
        TraceFrame f;
        // The digit after R is the requested length, here 8, even though no data bytes follow.
        QVERIFY(trace_files::parse_frame_text("123#R8", f));
        QVERIFY(f.remote());
        QCOMPARE(int(f.length), 8);
        f.time_us = 2000001;
        std::string line;
        trace_files::append_candump_line(line, f, "can0");
        QCOMPARE(QString::fromStdString(line), QString("(2.000001) can0 123#R8\n"));
        // The candump line and a one-frame CSV must both parse back to the identical frame, length
        // included.
        for (const std::string& text : {line, csv_text({f})}) {
            std::vector<TraceFrame> read;
            std::string error;
            QVERIFY2(trace_files::parse_trace_text(text, read, error), error.c_str());
            QCOMPARE(read.size(), size_t(1));
            QVERIFY(same(read[0], f));
        }
    }

    // A file saved by an editor that starts it with a UTF-8 byte order mark
    // reads as without one, in both formats; and a file read in pieces cut
    // anywhere (as from disk) gives the frames of the whole text.
    void byte_order_mark_and_pieces() {
        for (const std::string& text : {candump_text(sample()), csv_text(sample())}) {
            std::vector<TraceFrame> read;
            std::string error;
            // The three bytes EF BB BF are the UTF-8 byte order mark, put ahead of otherwise valid
            // text.
            QVERIFY2(trace_files::parse_trace_text("\xEF\xBB\xBF" + text, read, error),
                     error.c_str());
            QCOMPARE(read.size(), sample().size());
            // Pieces of 1, 7 and 64 bytes split lines at arbitrary points, and pieces of 1 byte
            // feed the text one byte at a time. Each cut must give the same frames as parsing the
            // whole text at once.
            for (size_t cut : {1, 7, 64}) {
                std::vector<TraceFrame> pieces;
                trace_files::TraceReader reader([&](const TraceFrame& f) { pieces.push_back(f); });
                for (size_t at = 0; at < text.size(); at += cut)
                    QVERIFY(reader.feed(std::string_view(text).substr(at, cut)));
                // finish must succeed after the last piece before the frame count is compared.
                QVERIFY(reader.finish());
                QCOMPARE(pieces.size(), read.size());
                for (size_t i = 0; i < read.size(); ++i) QVERIFY(same(pieces[i], read[i]));
            }
        }
    }

    void malformed_input_is_refused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("no time") << QByteArray("can0 641#0002\n") << "line 1 ";
        QTest::newRow("odd digits") << QByteArray("(1.0) can0 641#002\n") << "line 1 ";
        QTest::newRow("nine bytes")
            << QByteArray("(1.0) can0 641#000102030405060708\n") << "line 1 ";
        QTest::newRow("id too long")
            << QByteArray("(1.0) can0 7FF#00\n(1.0) can0 800#00\n") << "line 2 ";
        // Two hex digits are neither the three of a standard id nor the eight of an extended one.
        QTest::newRow("two digit id") << QByteArray("(1.0) can0 41#00\n") << "line 1 ";
        // FFFFFFFF does not fit the 29 bits of an extended identifier.
        QTest::newRow("extended out of range")
            << QByteArray("(1.0) can0 FFFFFFFF#00\n") << "line 1 ";
        // The double '#' is can-utils' CAN FD form, which is refused here.
        QTest::newRow("can fd") << QByteArray("(1.0) can0 123##1001122\n") << "line 1 ";
        // A fraction of seven digits is finer than the microseconds a frame stores.
        QTest::newRow("fraction too long") << QByteArray("(1.0000001) can0 123#\n") << "line 1 ";
        QTest::newRow("bad flag") << QByteArray("(1.0) can0 123#00 X\n") << "line 1 ";
        QTest::newRow("empty file") << QByteArray("\n\n") << "no frames";
        // One rule for both formats: a file without a frame is refused.
        QTest::newRow("csv header alone") << QByteArray(trace_files::kCsvHeader) + "\n\n"
                                          << "no frames";
        QTest::newRow("nothing at all") << QByteArray() << "no frames";
        QTest::newRow("byte order mark alone") << QByteArray("\xEF\xBB\xBF\n") << "no frames";
        QTest::newRow("overlong line")
            << QByteArray("(1.0) can0 641#00\n") + QByteArray(5000, ' ') + "x\n"
            << "line 2 is longer than 4096";
        // A last line with no newline is still checked against the length limit.
        QTest::newRow("overlong last line")
            << QByteArray("(1.0) can0 641#00\n") + QByteArray(5000, 'x') << "line 2 is longer";
        QTest::newRow("csv wrong direction")
            << QByteArray("time_s,direction,id,remote,extended,length,data\n1.0,Up,641,0,0,0,\n")
            << "line 2 ";
        // The length field says 3 but only two data bytes follow.
        QTest::newRow("csv length mismatch")
            << QByteArray(
                   "time_s,direction,id,remote,extended,length,data\n1.0,Rx,641,0,0,3,00 01\n")
            << "line 2 ";
        QTest::newRow("csv too few fields")
            << QByteArray("time_s,direction,id,remote,extended,length,data\n1.0,Rx,641\n")
            << "line 2 ";
    }
    void malformed_input_is_refused() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        // frames starts out with three entries, so the test shows that a refused parse empties it
        // instead of leaving the old contents.
        std::vector<TraceFrame> frames(3);
        std::string why;
        QVERIFY(!trace_files::parse_trace_text(text.toStdString(), frames, why));
        QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
        QVERIFY(frames.empty());
    }

    void filters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("passing");  // of 000 080 181 581 5C1 641 701 703
        QTest::newRow("none") << ""
                              << "000 080 181 581 5C1 641 701 703";
        QTest::newRow("exact") << "641"
                               << "641";
        // An id passes when id AND mask equals the value: 0x5C1 & 0x780 = 0x580 passes, while
        // 0x641 & 0x780 = 0x600 fails.
        QTest::newRow("mask") << "580:780"
                              << "581 5C1";
        QTest::newRow("two includes") << "181,701:7FF"
                                      << "181 701";
        // With only excludes given, every id passes except the excluded ones: 0x701 & 0x780 =
        // 0x700 removes both 701 and 703.
        QTest::newRow("exclude only") << "!700:780"
                                      << "000 080 181 581 5C1 641";
        // The include 500:700 lets 581 and 5C1 through. The exclude gives 0x5C1 & 0x7C0 = 0x5C0
        // and so removes 5C1, while 0x581 & 0x7C0 = 0x580 keeps 581.
        QTest::newRow("include and exclude") << "500:700 !5C0:7C0"
                                             << "581";
        QTest::newRow("0x prefix") << "0x080"
                                   << "080";
    }
    void filters() {
        QFETCH(QString, filter);
        QFETCH(QString, passing);
        trace_filter::Filter f;
        std::string error;
        QVERIFY2(trace_filter::parse(filter.toStdString(), f, error), error.c_str());
        QStringList passed;
        for (uint32_t id : {0x000u, 0x080u, 0x181u, 0x581u, 0x5C1u, 0x641u, 0x701u, 0x703u})
            if (f.passes(id)) passed << QString("%1").arg(id, 3, 16, QChar('0')).toUpper();
        QCOMPARE(passed.join(' '), passing);
    }
    void bad_filters_are_refused() {
        trace_filter::Filter f;
        std::string error;
        // The inputs are a non-hex digit, a missing mask, a missing id, a bare '!', nine digits,
        // and a value above the 29-bit range. Each error must name the ID:MASK form.
        for (const char* text : {"64G", "641:", ":7FF", "!", "123456789", "2FFFFFFF"}) {
            QVERIFY2(!trace_filter::parse(text, f, error), text);
            QVERIFY(error.find("ID:MASK") != std::string::npos);
        }
    }

    // can-utils reads our logs: log2long lists every frame, log2asc gives the
    // direction we wrote.
    void can_utils_read_the_log() {
        const QString log2long = QStandardPaths::findExecutable("log2long");
        const QString log2asc = QStandardPaths::findExecutable("log2asc");
        if (log2long.isEmpty() || log2asc.isEmpty())
            QSKIP("can-utils is not installed (scripts/setup installs it)");
        QTemporaryDir dir;
        const QString path = dir.filePath("trace.log");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(candump_text(sample())));
        file.close();

        QProcess p;
        // log2long reads the log on its standard input.
        p.setStandardInputFile(path);
        p.start(log2long, QStringList());
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QStringList lines =
            QString(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // One output line per frame, in file order, so index 2 is the remote frame.
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[0].contains(QRegularExpression("641 +\\[2\\] +00 02")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[2].contains("remote request"), qPrintable(lines[2]));
        QVERIFY2(lines[4].contains(QRegularExpression("12345678 +\\[4\\] +DE AD BE EF")),
                 qPrintable(lines[4]));

        QProcess asc;
        asc.start(log2asc, {"-I", path, "can0"});
        QVERIFY(asc.waitForFinished(10000));
        QCOMPARE(asc.exitCode(), 0);
        const QString out = asc.readAllStandardOutput();
        // The Tx and Rx that log2asc prints come from the T flag, or its absence, in the log
        // written above.
        QVERIFY2(out.contains(QRegularExpression("641 +Tx +d 2 00 02")), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression("5C1 +Rx +d 4 00 00 04 D2")), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression("701 +Tx +r")), qPrintable(out));
    }
};

QTEST_APPLESS_MAIN(TestTraceFiles)
#include "test_trace_files.moc"
