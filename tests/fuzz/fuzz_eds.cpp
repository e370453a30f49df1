// The EDS/DCF reader on whatever a file may hold. Half of the inputs are raw
// bytes; the other half are a valid data sheet with fuzz-chosen edits (bytes
// of the INI syntax inserted, deleted or replaced). The reader must never
// crash, an error must name a line of the file, and whatever it accepts must
// read back unchanged once written.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "od/eds.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// The valid data sheet that every even-mode input starts from before its edits are applied.
const char kSeed[] =
    "[FileInfo]\nFileName=x.eds\nDescription=a, b; c\n"
    "[DeviceComissioning]\nNodeID=5\n"
    "[MandatoryObjects]\nSupportedObjects=2\n1=0x1000\n2=0x1018\n"
    "[1000]\nParameterName=Device type\nObjectType=0x7\nDataType=0x0007\nAccessType=ro\n"
    "DefaultValue=0x192\nPDOMapping=0\n"
    "[1018]\nParameterName=Identity\nObjectType=0x9\nSubNumber=2\n"
    "[1018sub0]\nParameterName=Count\nDataType=0x0005\nAccessType=const\nDefaultValue=1\n"
    "[1018sub1]\nParameterName=Vendor\nDataType=0x0007\nAccessType=ro\nDefaultValue=$NODEID+0x180\n"
    "ParameterValue=0x10\n"
    "[1400]\nParameterName=RPDO\nObjectType=0x8\nDataType=0x0007\nAccessType=rw\nCompactSubObj=2\n"
    "[1400Name]\nNrOfEntries=1\n1=COB-ID\n"
    "[6081]\nParameterName=Velocity\nDataType=0x0004\nAccessType=rww\nLowLimit=-5\nHighLimit=017\n";

// The characters an edit may insert or write. Taking sizeof minus 1 drops the terminating NUL, so
// a NUL byte is never chosen.
const char kVocabulary[] = "[]=;\n \t0x7Fsub$NODEID+-:";

// Flattens a dictionary into strings: node id, each section with its keys in order, then each
// object and entry. Two summaries compare equal only if all of these fields match. The
// three-argument arg fills %6, %7 and %8 in one call.
QStringList summary(const od::Dictionary& d) {
    QStringList out;
    out << QString::number(d.node_id);
    for (const od::Section& s : d.other_sections) {
        out << "[" + s.name + "]";
        for (const auto& kv : s.keys) out << kv.first + "=" + kv.second;
    }
    for (const od::Object& o : d.objects) {
        out << QStringLiteral("%1 %2 %3").arg(o.index).arg(o.object_code).arg(o.name);
        for (const od::Entry& e : o.entries)
            out << QStringLiteral("%1.%2 %3 %4 %5 %6 %7 %8 %9 %10")
                       .arg(e.index)
                       .arg(e.sub)
                       .arg(e.name)
                       .arg(e.data_type)
                       .arg(int(e.access))
                       .arg(e.default_value, e.low_limit, e.high_limit)
                       .arg(e.pdo_mapping)
                       .arg(e.parameter_value.value_or("<none>"));
    }
    return out;
}

void check(const QByteArray& text) {
    const od::ParseResult r = od::parse_eds(text);
    if (!r.ok()) {
        // A text with no final newline has one line more than it has newlines, so that count plus
        // one is the highest line an error can name.
        FUZZ_CHECK(r.error->line >= 0 && r.error->line <= text.count('\n') + 1);
        FUZZ_CHECK(!r.error->message.isEmpty());
        return;
    }
    // Writing uses the dictionary's own node id, so the round trip keeps it.
    const QByteArray written = od::write_eds(r.dictionary, r.dictionary.node_id);
    const od::ParseResult back = od::parse_eds(written);
    if (!back.ok()) {
        // The written text is printed before the abort so the file it refused can be seen.
        std::fprintf(stderr, "written file refused: %s\n%s\n", qPrintable(back.error->text()),
                     written.constData());
        FUZZ_CHECK(back.ok());
    }
    FUZZ_CHECK(summary(back.dictionary) == summary(r.dictionary));
}

QByteArray edited_seed(FuzzInput& in) {
    QByteArray text(kSeed);
    const int edits = 1 + in.byte() % 6;
    // Once the input runs out the loop stops early, so short inputs make fewer edits than the
    // count drawn.
    for (int i = 0; i < edits && !in.empty(); ++i) {
        // Two bytes give 0..65535, taken modulo size plus one so the end of the text is also a
        // place to insert. For example, with a size of 500, bytes 02h and 10h give 528 % 501 = 27.
        const int at = int((uint32_t(in.byte()) << 8 | in.byte()) % uint32_t(text.size() + 1));
        const char c = kVocabulary[in.byte() % (sizeof kVocabulary - 1)];
        switch (in.byte() % 3) {
            case 0:
                text.insert(at, c);
                break;
            case 1:
                text.remove(at, 1 + in.byte() % 8);
                break;
            default:
                // Replacement only happens inside the text, so when at equals the size the text is
                // left unchanged.
                if (at < text.size()) text[at] = c;
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the mode. Even runs edits of the seed driven by the remaining bytes;
    // odd parses the remaining bytes raw.
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        FuzzInput in(data + 1, size - 1);
        check(edited_seed(in));
    } else {
        check(QByteArray(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    }
    return 0;
}
