/*
 * Parses EDS/DCF text into a Dictionary and writes a Dictionary back as EDS text. parse_eds sets
 * up a Reader and lets libinih pull the text one line at a time through read_line. read_line
 * checks each line, records section headers and reports the first half of the progress. on_key
 * files every key into its RawSection. An Interpreter then turns the raw sections into sorted
 * Objects and Entries, reporting the second half of the progress, and checks sub-index sections
 * and object lists. Only the first error found is kept. Number values may be sums with $NODEID and
 * are summed in 128 bits.
 */
#include "od/eds.h"

#include <ini.h>

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "od/values.h"

namespace od {

namespace {

// ---- Raw INI content, as libinih hands it over, with the lines it came from.

struct RawKey {
    QString key;
    QString value;
    // Line number the key stood on, as counted by read_line; error and warning messages name it.
    int line = 0;
};

// What a section's name makes it: [1018] an object, [1018sub2] a sub-index,
// [1400Name] / [1400Value] the names and values of a compact array; a name
// of hex digits that fits none of them ("10000", "1018sub100", "sub1") is
// malformed.
struct SectionKind {
    // Other covers names such as "FileInfo": 'F' is a hex digit but 'i' is not, so one digit is
    // followed by "ileInfo", which is neither "sub" nor Name/Value.
    enum Kind { Other, Object, Sub, Compact, Malformed } kind = Other;
    // Stays 0 when the name starts with no hex digits or with more than four.
    uint16_t index = 0;
    uint8_t sub = 0;
};

// Worked cases: "1018sub2" has 4 digits, then "sub", then 1 digit reaching the end, so it is Sub
// with index 0x1018 and sub 2. "10000" is all digits but 5 of them, so it is Malformed. "sub1" has
// 0 leading digits ('s' is not hex), then a well-formed sub part, so it is Malformed. "Subsidiary"
// has no sub digits after "Sub", so the length test fails and it is Other.
SectionKind classify_section(const QString& name) {
    // Counts consecutive ASCII hex digits starting at `from`; the unicode() test keeps non-ASCII
    // characters from counting.
    auto hex_digits = [&name](int from) {
        int n = from;
        while (n < name.size() && isxdigit(name[n].toLatin1()) && name[n].unicode() < 128) ++n;
        return n - from;
    };
    const int digits = hex_digits(0);
    const bool index_fits = digits >= 1 && digits <= 4;
    // At most four hex digits, so the value always fits 16 bits.
    const uint16_t index = index_fits ? uint16_t(name.left(digits).toUInt(nullptr, 16)) : 0;
    if (digits == name.size())
        return {index_fits ? SectionKind::Object : SectionKind::Malformed, index, 0};
    const QStringRef rest = name.midRef(digits);
    if (rest.startsWith(QLatin1String("sub"), Qt::CaseInsensitive)) {
        const int sub_digits = hex_digits(digits + 3);
        // Trailing text after the sub digits makes this an ordinary, non-object section.
        if (digits + 3 + sub_digits != name.size()) return {};  // "[Subsidiary]"
        // One or two hex digits keep the sub-index within 0..0xFF.
        if (!index_fits || sub_digits < 1 || sub_digits > 2) return {SectionKind::Malformed, 0, 0};
        return {SectionKind::Sub, index, uint8_t(name.midRef(digits + 3).toUInt(nullptr, 16))};
    }
    // Companion sections of a compact array, e.g. [1400Name]; the comparison is case-insensitive.
    if (index_fits && (rest.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 ||
                       rest.compare(QLatin1String("Value"), Qt::CaseInsensitive) == 0))
        return {SectionKind::Compact, index, 0};
    return {};
}

// One section header: its name as spelt, its header line, its kind and its keys in file order.
struct RawSection {
    QString name;
    int line = 0;
    SectionKind kind;
    std::vector<RawKey> keys;
    // Lower-case key -> position in keys, made once a section has more keys than
    // a search through them costs: object sections have about ten.
    std::unique_ptr<QHash<QString, int>> by_key;
    // Section size above which add builds by_key; the 17th key triggers it.
    static constexpr size_t kSearchedKeys = 16;

    // Case-insensitive lookup, through by_key once it exists, otherwise by a linear search. The
    // pointer is into keys, so a later add may move it; the Interpreter reads only after all adds
    // are done.
    const RawKey* find(const QString& key) const {
        if (by_key) {
            const auto it = by_key->find(key.toLower());
            return it == by_key->end() ? nullptr : &keys[size_t(*it)];
        }
        for (const RawKey& k : keys)
            if (k.key.compare(key, Qt::CaseInsensitive) == 0) return &k;
        return nullptr;
    }
    // False when the key is there already.
    bool add(RawKey key) {
        if (find(key.key)) return false;
        keys.push_back(std::move(key));
        // by_key stores positions rather than pointers, so reallocation by push_back leaves it
        // valid.
        if (by_key) {
            by_key->insert(keys.back().key.toLower(), int(keys.size() - 1));
        } else if (keys.size() > kSearchedKeys) {
            by_key = std::make_unique<QHash<QString, int>>();
            for (size_t i = 0; i < keys.size(); ++i) by_key->insert(keys[i].key.toLower(), int(i));
        }
        return true;
    }
};

// Longest line accepted; longer ones are an error naming the line, never cut silently.
constexpr int kLongestLine = 64 * 1024;

// State shared by read_line and on_key through libinih's user pointer. begin, next and end walk
// the input buffer; line counts the lines handed over so far.
struct Reader {
    const char* begin = nullptr;
    const char* next = nullptr;
    const char* end = nullptr;
    ReadControl* control = nullptr;
    int line = 0;
    bool too_long = false;
    bool nul_byte = false;
    std::vector<RawSection> sections;
    QHash<QString, int> by_name;  // lower-case name -> position in sections
    // Only the first error is kept. Once it is set, read_line ends the stream at its next call.
    std::optional<ParseError> error;
    // The section the last key went to: libinih hands every key its section's
    // name, and looking it up again for each key would cost a hash per key.
    QByteArray last_section_name;
    // -1 means no section has been cached yet.
    int last_section = -1;

    // Later failures are dropped, so the reported error is the first one met.
    void fail(int at, const QString& message) {
        if (!error) error = ParseError{at, message};
    }

    // Remembers where each section header stands; libinih does not report it.
    void note_header(const char* text, size_t length) {
        size_t i = 0;
        while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == length || text[i] != '[') return;
        // The first ']' closes the name; the trimmed text between the brackets becomes the name.
        const char* close = static_cast<const char*>(std::memchr(text + i, ']', length - i));
        if (!close) return;  // libinih reports the missing bracket
        const QString name = QString::fromUtf8(text + i + 1, int(close - text - i - 1)).trimmed();
        if (name.isEmpty()) return fail(line, QStringLiteral("a section without a name: []"));
        const SectionKind kind = classify_section(name);
        if (kind.kind == SectionKind::Malformed)
            return fail(line, QStringLiteral("[%1] is no object section: an index has 1 to 4 hex "
                                             "digits, a sub-index 1 or 2 ([1018sub2])")
                                  .arg(name));
        const QString lower = name.toLower();
        // The duplicate test is case-insensitive through the lower-case key, so [FileInfo]
        // followed by [fileinfo] is an error.
        if (by_name.contains(lower)) {
            fail(line, QStringLiteral("section [%1] appears again (first on line %2)")
                           .arg(name)
                           .arg(sections[by_name[lower]].line));
            return;
        }
        by_name.insert(lower, int(sections.size()));
        sections.push_back(RawSection{name, line, kind, {}, {}});
    }
};

// libinih's line reader: hands over one line at a time so that every handler
// call knows its line number.
char* read_line(char* buffer, int size, void* stream) {
    Reader& r = *static_cast<Reader*>(stream);
    if (r.next >= r.end || r.too_long || r.nul_byte || r.error) return nullptr;
    if (r.control && (r.line & 0xFFF) == 0) {  // every 4096 lines: a few times per megabyte
        if (r.control->cancel.load(std::memory_order_relaxed)) {
            r.fail(r.line, QStringLiteral("cancelled"));
            return nullptr;
        }
        r.control->progress.store(
            int(int64_t(ReadControl::kDone / 2) * (r.next - r.begin) / (r.end - r.begin)),
            std::memory_order_relaxed);
    }
    const char* newline =
        static_cast<const char*>(std::memchr(r.next, '\n', size_t(r.end - r.next)));
    // The line includes its newline; a last line without one ends at end.
    const char* stop = newline ? newline + 1 : r.end;
    const size_t length = size_t(stop - r.next);
    ++r.line;
    // length counts the newline. Requiring length < size leaves room for the terminator written
    // below, even when no blanks are skipped.
    if (length >= size_t(size) || length > size_t(kLongestLine)) {
        r.too_long = true;
        r.fail(r.line, QStringLiteral("line longer than %1 characters").arg(kLongestLine));
        return nullptr;
    }
    // A NUL byte would silently end the C string that libinih parses.
    if (std::memchr(r.next, '\0', length)) {
        r.nul_byte = true;
        r.fail(r.line, QStringLiteral("NUL byte in the text"));
        return nullptr;
    }
    // Leading blanks are dropped: EDS files know no continuation lines, and
    // libinih would otherwise append an indented key to the key before it.
    size_t skip = 0;
    while (skip < length && (r.next[skip] == ' ' || r.next[skip] == '\t')) ++skip;
    // The newline is copied too; libinih strips trailing whitespace itself.
    std::memcpy(buffer, r.next + skip, length - skip);
    buffer[length - skip] = '\0';
    // Must run before libinih sees this line, so that on_key can find the section of the keys that
    // follow.
    r.note_header(r.next + skip, length - skip);
    r.next = stop;
    return buffer;
}

// libinih's key handler. Returning 0 makes libinih count the line as bad. Because read_line hands
// over one line per call, libinih's line number matches r.line, and parse_eds keeps the more
// specific message set here.
int on_key(void* user, const char* section, const char* key, const char* value) {
    Reader& r = *static_cast<Reader*>(user);
    // Consecutive keys of one section compare equal to the cached name, so only a change of
    // section costs a hash lookup.
    if (r.last_section < 0 || r.last_section_name != section) {
        auto it = r.by_name.find(QString::fromUtf8(section).toLower());
        // Keys before any header arrive under a section name that by_name never holds, since
        // unnamed headers fail in note_header.
        if (it == r.by_name.end()) {
            r.fail(r.line, QStringLiteral("key outside of any section"));
            return 0;
        }
        r.last_section = *it;
        r.last_section_name = section;
    }
    RawSection& s = r.sections[size_t(r.last_section)];
    const QString k = QString::fromUtf8(key);
    // Catches lines such as "=5".
    if (k.isEmpty()) {
        r.fail(r.line, QStringLiteral("a key without a name: =%1").arg(QString::fromUtf8(value)));
        return 0;
    }
    if (!s.add(RawKey{k, QString::fromUtf8(value), r.line})) {
        r.fail(r.line, QStringLiteral("key %1 appears again in [%2] (first on line %3)")
                           .arg(k, s.name)
                           .arg(s.find(k)->line));
        return 0;
    }
    return 1;
}

// ---- From raw sections to objects.

QString hex_index(uint16_t index) {
    // Upper-case hex without padding: 0x1018 gives "1018" and 0x80 gives "80". classify_section
    // reads both back as object sections.
    return QString::number(index, 16).toUpper();
}

// The three sections that list objects. run keeps them out of other_sections, check_object_lists
// validates them, and write_eds writes them anew from the objects.
const char* const kObjectLists[] = {"MandatoryObjects", "OptionalObjects", "ManufacturerObjects"};

bool is_object_list(const QString& name) {
    for (const char* list : kObjectLists)
        if (name.compare(QLatin1String(list), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Second pass over the Reader's sections, building the Dictionary. It keeps the first error;
// warnings are returned only when no error occurred. It holds a reference to the Reader, which
// must outlive it.
class Interpreter {
public:
    explicit Interpreter(const Reader& reader) : r_(reader) {}

    // Every 4096 sections: false (with the error "cancelled") once the reader is asked to stop.
    bool go_on(size_t done) {
        ReadControl* c = r_.control;
        if (!c || (done & 0xFFF) != 0) return true;
        if (c->cancel.load(std::memory_order_relaxed)) {
            fail(0, QStringLiteral("cancelled"));
            return false;
        }
        c->progress.store(int(ReadControl::kDone / 2 +
                              int64_t(ReadControl::kDone / 2) * done / r_.sections.size()),
                          std::memory_order_relaxed);
        return true;
    }

    // The order matters. The node id comes first because $NODEID in values needs it. Sub sections
    // are indexed before objects because read_subs looks them up. The sort comes before the checks
    // because Dictionary::object searches by binary search.
    ParseResult run() {
        ParseResult result;
        node_id_ = node_id_from_commissioning();
        result.dictionary.node_id = node_id_;
        index_sub_sections();
        for (const RawSection& s : r_.sections) {
            // The pointer difference gives the section's position, which go_on uses to pace its
            // checks.
            if (error_ || !go_on(size_t(&s - r_.sections.data()))) break;
            if (s.kind.kind == SectionKind::Object)
                read_object(s, result.dictionary);
            else if (s.kind.kind == SectionKind::Other && !is_object_list(s.name))
                result.dictionary.other_sections.push_back(plain_section(s));
        }
        // Objects are pushed in file order. read_object's seen_ check rules out equal indices, so
        // the order is strict.
        std::sort(result.dictionary.objects.begin(), result.dictionary.objects.end(),
                  [](const Object& a, const Object& b) { return a.index < b.index; });
        if (!error_) check_orphan_subs(result.dictionary);
        if (!error_) check_object_lists(result.dictionary);
        result.error = error_;
        // On error, warnings are dropped together with the partial dictionary contents.
        if (!error_) result.warnings = std::move(warnings_);
        return result;
    }

private:
    void fail(int line, const QString& message) {
        if (!error_) error_ = ParseError{line, message};
    }

    // Case-insensitive by the lower-case key of by_name.
    const RawSection* section(const QString& name) const {
        auto it = r_.by_name.find(name.toLower());
        return it == r_.by_name.end() ? nullptr : &r_.sections[*it];
    }

    static Section plain_section(const RawSection& s) {
        Section out{s.name, {}};
        for (const RawKey& k : s.keys) out.keys.emplace_back(k.key, k.value);
        return out;
    }

    // Gives 0 when the section or key is absent, not a number, or outside 0..127. It parses
    // without a node id, since none is known yet.
    int node_id_from_commissioning() const {
        const RawSection* s = section(QStringLiteral("DeviceComissioning"));
        const RawKey* k = s ? s->find(QStringLiteral("NodeID")) : nullptr;
        if (!k) return 0;
        const auto id = parse_number(k->value);
        return id && *id >= 0 && *id <= 127 ? int(*id) : 0;
    }

    // A number-valued key; nullopt (with an error) when present but not a number in range.
    std::optional<int64_t> number_key(const RawSection& s, const char* key, int64_t low,
                                      int64_t high, std::optional<int64_t> fallback) {
        const RawKey* k = s.find(QLatin1String(key));
        if (!k) {
            if (!fallback) fail(s.line, QStringLiteral("[%1] has no %2").arg(s.name, key));
            return fallback;
        }
        const auto v = parse_number(k->value, node_id_);
        if (!v || *v < low || *v > high) {
            fail(k->line, QStringLiteral("%1 \"%2\" is not a number from %3 to %4")
                              .arg(key, k->value)
                              .arg(low)
                              .arg(high));
            return std::nullopt;
        }
        return v;
    }

    // Checks the index and name, reads ObjectType (Var when absent), then reads either one entry
    // from the section itself or its sub-indices. On any failure the object is not added.
    void read_object(const RawSection& s, Dictionary& dictionary) {
        Object object;
        object.index = s.kind.index;
        object.line = s.line;
        if (object.index == 0) return fail(s.line, QStringLiteral("object index 0 does not exist"));
        // Catches spellings that by_name treats as different, e.g. [18] and [018], which both give
        // index 0x18.
        if (seen_.contains(object.index))
            return fail(s.line, QStringLiteral("object %1 is described twice (first on line %2)")
                                    .arg(hex_index(object.index))
                                    .arg(seen_.value(object.index)));
        seen_.insert(object.index, s.line);
        const RawKey* name = s.find(QStringLiteral("ParameterName"));
        if (!name) return fail(s.line, QStringLiteral("[%1] has no ParameterName").arg(s.name));
        object.name = name->value;
        const auto code = number_key(s, "ObjectType", 0, 0xFF, int64_t(Var));
        if (!code) return;
        object.object_code = uint8_t(*code);
        // Var, DomainObject and DefType take their entry keys from the object section itself, as
        // sub-index 0. Array, Record and DefStruct take theirs from sub sections or a compact
        // description.
        switch (object.object_code) {
            case Var:
            case DomainObject:
            case DefType: {
                // A fallback of 0 means none, so DataType is required except for DomainObject,
                // where it defaults to Domain.
                const uint16_t fallback = object.object_code == DomainObject ? Domain : 0;
                Entry e;
                if (!read_entry(s, object.index, 0, fallback, e)) return;
                object.entries.push_back(e);
                break;
            }
            case Array:
            case Record:
            case DefStruct:
                if (!read_subs(s, object)) return;
                break;
            default:
                // ObjectType must be present here: when it is absent the code defaults to Var,
                // which the first case handles, so find cannot return null.
                return fail(s.find(QStringLiteral("ObjectType"))->line,
                            QStringLiteral("ObjectType %1 is not a CANopen object code")
                                .arg(unsigned(object.object_code)));
        }
        dictionary.objects.push_back(std::move(object));
    }

    // Fills e from section s as sub-index `sub`. It returns false after recording an error;
    // type_fallback 0 makes DataType required.
    bool read_entry(const RawSection& s, uint16_t index, uint8_t sub, uint16_t type_fallback,
                    Entry& e) {
        e.index = index;
        e.sub = sub;
        e.line = s.line;
        const RawKey* name = s.find(QStringLiteral("ParameterName"));
        if (!name) {
            fail(s.line, QStringLiteral("[%1] has no ParameterName").arg(s.name));
            return false;
        }
        e.name = name->value;
        const auto type =
            number_key(s, "DataType", 0, 0xFFFF,
                       type_fallback ? std::optional<int64_t>(type_fallback) : std::nullopt);
        if (!type) return false;
        e.data_type = uint16_t(*type);
        const RawKey* access = s.find(QStringLiteral("AccessType"));
        if (!access) {
            fail(s.line, QStringLiteral("[%1] has no AccessType").arg(s.name));
            return false;
        }
        const auto a = parse_access(access->value);
        if (!a) {
            fail(access->line,
                 QStringLiteral("AccessType \"%1\" is none of ro, wo, rw, rwr, rww, const")
                     .arg(access->value));
            return false;
        }
        e.access = *a;
        // PDOMapping is optional and defaults to 0; only 0 and 1 are accepted.
        const auto pdo = number_key(s, "PDOMapping", 0, 1, int64_t(0));
        if (!pdo) return false;
        e.pdo_mapping = *pdo == 1;
        return read_values(s, e);
    }

    // Default, limits and DCF value: kept as text, but numeric types must hold
    // numbers; a default or limit outside its type is warned about with its line
    // (a DCF value outside its type is left to the restore, which lists it).
    bool read_values(const RawSection& s, Entry& e) {
        const bool integer = is_signed_integer(e.data_type) || is_unsigned_integer(e.data_type);
        const bool real = e.data_type == Real32 || e.data_type == Real64;
        struct Field {
            const char* key;
            QString* text;
        };
        QString value;
        // Remembered separately so that an empty ParameterValue stays distinguishable from an
        // absent one.
        const RawKey* has_value = s.find(QStringLiteral("ParameterValue"));
        for (const Field& f :
             {Field{"DefaultValue", &e.default_value}, Field{"LowLimit", &e.low_limit},
              Field{"HighLimit", &e.high_limit}, Field{"ParameterValue", &value}}) {
            const RawKey* k = s.find(QLatin1String(f.key));
            if (!k) continue;
            *f.text = k->value;
            if ((!integer && !real) || k->value.trimmed().isEmpty()) continue;
            QString not_a_number;
            if (integer) {
                not_a_number = evaluate_number(k->value, node_id_).error;
            } else {
                bool ok = false;
                // The value is discarded; only whether the conversion succeeded counts.
                k->value.trimmed().toDouble(&ok);
                if (!ok) not_a_number = QStringLiteral("\"%1\" is not a number").arg(k->value);
            }
            if (!not_a_number.isEmpty()) {
                fail(k->line, QStringLiteral("%1 %2 ([%3] is %4)")
                                  .arg(f.key, not_a_number, s.name, type_name(e.data_type)));
                return false;
            }
            const Encoded fits = encode_value(e.data_type, k->value, node_id_);
            // Comparing the pointer against &value leaves out ParameterValue, so only the default
            // and the limits are warned about.
            if (f.text != &value && !fits.ok())
                warnings_.push_back(ParseError{
                    k->line, QStringLiteral("[%1] %2: %3").arg(s.name, f.key, fits.error)});
        }
        if (has_value) e.parameter_value = value;
        return true;
    }

    // A CompactSubObj above 0 selects read_compact. Otherwise, entries come from the [xxxxsubyy]
    // sections in ascending sub-index order, as std::map keeps them. SubNumber, when present, must
    // equal their count: SubNumber=3 with only sub0 and sub1 fails.
    bool read_subs(const RawSection& s, Object& object) {
        const QString hex = s.name;
        // The range 0..0xFE keeps the compact count small enough that sub-index 0 plus entries
        // 1..N fit in a byte.
        const auto compact = number_key(s, "CompactSubObj", 0, 0xFE, int64_t(0));
        if (!compact) return false;
        if (*compact > 0) return read_compact(s, object, uint8_t(*compact));
        const auto declared = number_key(s, "SubNumber", 0, 0xFF, int64_t(-1));
        if (!declared) return false;
        auto subs = subs_.find(object.index);
        if (subs != subs_.end())
            for (const auto& [sub, ss] : subs->second) {
                Entry e;
                // Sub sections get no DataType fallback, so each must name its type.
                if (!read_entry(*ss, object.index, sub, 0, e)) return false;
                object.entries.push_back(e);
            }
        if (*declared >= 0 && size_t(*declared) != object.entries.size()) {
            fail(s.find(QStringLiteral("SubNumber"))->line,
                 QStringLiteral("SubNumber is %1 but [%2] has %3 sub-index sections")
                     .arg(*declared)
                     .arg(hex)
                     .arg(object.entries.size()));
            return false;
        }
        return true;
    }

    // CompactSubObj=N: sub-index 0 holds N, sub-indices 1..N share the object's type and
    // access; names come from [xxxxName], values from [xxxxValue].
    bool read_compact(const RawSection& s, Object& object, uint8_t count) {
        Entry shape;
        if (!read_entry(s, object.index, 0, 0, shape)) return false;
        Entry zero;
        zero.index = object.index;
        zero.name = QStringLiteral("Number of entries");
        zero.data_type = Unsigned8;
        zero.access = Access::ReadOnly;
        zero.default_value = QString::number(count);
        zero.line = s.line;
        object.entries.push_back(zero);
        const RawSection* names = section(s.name + QStringLiteral("Name"));
        const RawSection* values = section(s.name + QStringLiteral("Value"));
        // count is at most 0xFE, so every sub fits uint8_t.
        for (int sub = 1; sub <= count; ++sub) {
            Entry e = shape;
            e.sub = uint8_t(sub);
            const RawKey* n = names ? names->find(QString::number(sub)) : nullptr;
            e.name = n ? n->value : QStringLiteral("%1%2").arg(object.name).arg(sub);
            if (const RawKey* v = values ? values->find(QString::number(sub)) : nullptr)
                e.default_value = v->value;
            object.entries.push_back(e);
        }
        return true;
    }

    // Every [xxxxsubyy] section by index and sub-index; a sub-index spelt twice
    // ("1018sub1" and "1018sub01") is an error.
    void index_sub_sections() {
        for (const RawSection& s : r_.sections) {
            if (s.kind.kind != SectionKind::Sub) continue;
            const uint16_t index = s.kind.index;
            const uint8_t sub = s.kind.sub;
            auto& subs = subs_[index];
            auto earlier = subs.find(sub);
            if (earlier != subs.end())
                return fail(s.line, QStringLiteral("[%1] repeats [%2] (line %3)")
                                        .arg(s.name, earlier->second->name)
                                        .arg(earlier->second->line));
            subs.emplace(sub, &s);
        }
    }

    // Each sub section must belong to an existing object that holds that sub-index. Requires the
    // sorted objects, because Dictionary::object uses a binary search.
    void check_orphan_subs(const Dictionary& dictionary) {
        for (const auto& [index, subs] : subs_) {
            for (const auto& [sub, section] : subs) {
                const RawSection& s = *section;
                const Object* o = dictionary.object(index);
                if (!o)
                    return fail(s.line,
                                QStringLiteral("[%1] belongs to no object section").arg(s.name));
                // A Var owns an entry at sub 0, so without the object-code test a [xxxxsub0]
                // section for it would pass.
                if (!o->entry(sub) || o->object_code == Var)
                    return fail(s.line,
                                QStringLiteral("[%1]: object %2 has no sub-indices of its own")
                                    .arg(s.name, hex_index(index)));
            }
        }
    }

    // For each list present, SupportedObjects is required, and keys "1".."N" (decimal) must each
    // name an object index in 1..0xFFFF that has a section. Keys beyond N are ignored, and objects
    // missing from the lists are not reported.
    void check_object_lists(const Dictionary& dictionary) {
        for (const char* list : kObjectLists) {
            const RawSection* s = section(QLatin1String(list));
            if (!s) continue;
            const auto count = number_key(*s, "SupportedObjects", 0, 0xFFFF, std::nullopt);
            if (!count) return;
            for (int n = 1; n <= *count; ++n) {
                const RawKey* k = s->find(QString::number(n));
                if (!k)
                    return fail(s->line, QStringLiteral("[%1] lists %2 objects but has no entry %3")
                                             .arg(list)
                                             .arg(*count)
                                             .arg(n));
                // Parsed without a node id; $NODEID counts as the default that parse_number is
                // given.
                const auto index = parse_number(k->value);
                if (!index || *index < 1 || *index > 0xFFFF)
                    return fail(k->line,
                                QStringLiteral("\"%1\" is not an object index").arg(k->value));
                if (!dictionary.object(uint16_t(*index)))
                    return fail(k->line,
                                QStringLiteral("object %1 is listed but has no section [%1]")
                                    .arg(hex_index(uint16_t(*index))));
            }
        }
    }

    const Reader& r_;
    QHash<uint16_t, int> seen_;  // object index -> line of its section
    std::map<uint16_t, std::map<uint8_t, const RawSection*>> subs_;
    int node_id_ = 0;
    std::optional<ParseError> error_;
    std::vector<ParseError> warnings_;
};

// size is in bytes, 0 for variable-length types; short_name is the spelling that parse_type_name
// also accepts.
struct TypeInfo {
    uint16_t code;
    const char* name;
    int size;
    char kind;  // 's' signed, 'u' unsigned, 'f' real, 'x' other
    const char* short_name;
};

// The data types this module knows. Codes missing here have size 0, are neither signed nor
// unsigned, and are shown as hex by type_name. Boolean is marked 'u', so its values get integer
// checks.
const TypeInfo kTypes[] = {
    {Boolean, "BOOLEAN", 1, 'u', "bool"},
    {Integer8, "INTEGER8", 1, 's', "i8"},
    {Integer16, "INTEGER16", 2, 's', "i16"},
    {Integer24, "INTEGER24", 3, 's', "i24"},
    {Integer32, "INTEGER32", 4, 's', "i32"},
    {Integer40, "INTEGER40", 5, 's', "i40"},
    {Integer48, "INTEGER48", 6, 's', "i48"},
    {Integer56, "INTEGER56", 7, 's', "i56"},
    {Integer64, "INTEGER64", 8, 's', "i64"},
    {Unsigned8, "UNSIGNED8", 1, 'u', "u8"},
    {Unsigned16, "UNSIGNED16", 2, 'u', "u16"},
    {Unsigned24, "UNSIGNED24", 3, 'u', "u24"},
    {Unsigned32, "UNSIGNED32", 4, 'u', "u32"},
    {Unsigned40, "UNSIGNED40", 5, 'u', "u40"},
    {Unsigned48, "UNSIGNED48", 6, 'u', "u48"},
    {Unsigned56, "UNSIGNED56", 7, 'u', "u56"},
    {Unsigned64, "UNSIGNED64", 8, 'u', "u64"},
    {Real32, "REAL32", 4, 'f', "real32"},
    {Real64, "REAL64", 8, 'f', "real64"},
    {VisibleString, "VISIBLE_STRING", 0, 'x', "string"},
    {OctetString, "OCTET_STRING", 0, 'x', "octets"},
    {UnicodeString, "UNICODE_STRING", 0, 'x', "unicode"},
    {Domain, "DOMAIN", 0, 'x', "domain"},
};

const TypeInfo* type_info(uint16_t code) {
    for (const TypeInfo& t : kTypes)
        if (t.code == code) return &t;
    return nullptr;
}

__extension__ typedef __int128 Wide;  // holds every sum of two terms, so no step can wrap
// The accepted range joins both 64-bit types: from the smallest int64_t to the largest uint64_t.
constexpr Wide kLowest = std::numeric_limits<int64_t>::min();
constexpr Wide kHighest = std::numeric_limits<uint64_t>::max();

// value is meaningful only when error is empty.
struct Term {
    Wide value = 0;
    QString error;
};

// One term of a value: a number in C notation (0x hex, leading 0 octal, decimal).
Term parse_term(const QString& term) {
    QString t = term.trimmed();
    const QString shown = t;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-'))) {
        negative = true;
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    } else if (t.size() > 1 && t.startsWith(QLatin1Char('0'))) {
        base = 8;
    }
    const auto digit_of_base = [base](QChar c) {
        const int d =
            c.unicode() > 127 ? -1 : QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        return d >= 0 && d < base;
    };
    if (t.isEmpty() || !std::all_of(t.begin(), t.end(), digit_of_base))
        return {0, QStringLiteral("\"%1\" is not a number").arg(shown)};
    bool ok = false;
    const qulonglong magnitude = t.toULongLong(&ok, base);
    // toULongLong fails above the uint64_t maximum. A negative magnitude may reach 2^63, so
    // "-9223372036854775808" passes and one more fails.
    if (!ok || (negative && Wide(magnitude) > -kLowest))
        return {0, QStringLiteral("\"%1\" is beyond %2 .. %3")
                       .arg(shown)
                       .arg(std::numeric_limits<int64_t>::min())
                       .arg(std::numeric_limits<uint64_t>::max())};
    return {negative ? -Wide(magnitude) : Wide(magnitude), QString()};
}

// Writes key=value plus a newline in UTF-8, with no escaping.
void write_line(QByteArray& out, const QString& key, const QString& value) {
    out += key.toUtf8();
    out += '=';
    out += value.toUtf8();
    out += '\n';
}

// DataType is written as "0x" plus four upper-case hex digits, e.g. 7 gives 0x0007. DefaultValue
// is always written, even when empty; the limits only when non-empty; ParameterValue only when
// requested and present.
void write_entry_keys(QByteArray& out, const Entry& e, bool with_value) {
    write_line(out, QStringLiteral("DataType"),
               QStringLiteral("0x") +
                   QString::number(e.data_type, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    write_line(out, QStringLiteral("AccessType"), access_name(e.access));
    write_line(out, QStringLiteral("DefaultValue"), e.default_value);
    if (!e.low_limit.isEmpty()) write_line(out, QStringLiteral("LowLimit"), e.low_limit);
    if (!e.high_limit.isEmpty()) write_line(out, QStringLiteral("HighLimit"), e.high_limit);
    write_line(out, QStringLiteral("PDOMapping"),
               e.pdo_mapping ? QStringLiteral("1") : QStringLiteral("0"));
    if (with_value && e.parameter_value)
        write_line(out, QStringLiteral("ParameterValue"), *e.parameter_value);
}

// E.g. indices {0x1000, 0x1018} give SupportedObjects=2, 1=0x1000, 2=0x1018, matching the decimal
// keys check_object_lists reads.
void write_object_list(QByteArray& out, const char* name, const std::vector<uint16_t>& indices) {
    out += '[';
    out += name;
    out += "]\n";
    write_line(out, QStringLiteral("SupportedObjects"), QString::number(indices.size()));
    for (size_t i = 0; i < indices.size(); ++i)
        write_line(out, QString::number(i + 1), QStringLiteral("0x") + hex_index(indices[i]));
    out += '\n';
}

}  // namespace

// Trimmed and case-insensitive, so " RW " gives ReadWrite.
std::optional<Access> parse_access(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("ro")) return Access::ReadOnly;
    if (t == QLatin1String("wo")) return Access::WriteOnly;
    if (t == QLatin1String("rw")) return Access::ReadWrite;
    if (t == QLatin1String("rwr")) return Access::ReadWriteRead;
    if (t == QLatin1String("rww")) return Access::ReadWriteWrite;
    if (t == QLatin1String("const")) return Access::Const;
    return std::nullopt;
}

// The inverse of parse_access; each name written here parses back to the same value.
QString access_name(Access access) {
    switch (access) {
        case Access::ReadOnly:
            return QStringLiteral("ro");
        case Access::WriteOnly:
            return QStringLiteral("wo");
        case Access::ReadWrite:
            return QStringLiteral("rw");
        case Access::ReadWriteRead:
            return QStringLiteral("rwr");
        case Access::ReadWriteWrite:
            return QStringLiteral("rww");
        case Access::Const:
            return QStringLiteral("const");
    }
    // Reached only by a value outside the six listed, which gets an empty name.
    return QString();
}

// 0 both for variable-length types and for codes missing from kTypes.
int type_size(uint16_t data_type) {
    const TypeInfo* t = type_info(data_type);
    return t ? t->size : 0;
}
bool is_signed_integer(uint16_t data_type) {
    const TypeInfo* t = type_info(data_type);
    return t && t->kind == 's';
}
bool is_unsigned_integer(uint16_t data_type) {
    const TypeInfo* t = type_info(data_type);
    return t && t->kind == 'u';
}
QString type_name(uint16_t data_type) {
    if (const TypeInfo* t = type_info(data_type)) return QLatin1String(t->name);
    // A code missing from kTypes is shown as "0x" with four lower-case hex digits.
    return QStringLiteral("0x%1").arg(data_type, 4, 16, QLatin1Char('0'));
}

// Accepts the full name ("UNSIGNED8"), the short name ("u8") or a numeric code in parse_term
// notation, the last only when kTypes lists it. $NODEID and '+' are not accepted here.
std::optional<uint16_t> parse_type_name(const QString& text) {
    const QString t = text.trimmed();
    for (const TypeInfo& info : kTypes)
        if (t.compare(QLatin1String(info.name), Qt::CaseInsensitive) == 0 ||
            t.compare(QLatin1String(info.short_name), Qt::CaseInsensitive) == 0)
            return info.code;
    const Term code = parse_term(t);
    if (code.error.isEmpty() && code.value >= 0 && code.value <= 0xFFFF &&
        type_info(uint16_t(code.value)))
        return uint16_t(code.value);
    return std::nullopt;
}

// Entries read e.g. "u8 (UNSIGNED8)", in table order.
QStringList type_names() {
    QStringList names;
    for (const TypeInfo& info : kTypes)
        names << QStringLiteral("%1 (%2)").arg(QLatin1String(info.short_name),
                                               QLatin1String(info.name));
    return names;
}

// Splits on '+', takes each term as $NODEID or a parse_term number, and sums them in 128 bits.
// With node 5, "$NODEID+0x180" gives magnitude 389, not negative. "-5+10" gives 5. "5+" fails on
// its empty last term.
Number evaluate_number(const QString& text, int node_id) {
    Number out;
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        out.error = QStringLiteral("no number");
        return out;
    }
    Wide sum = 0;
    // "$NODEID+0x180", "0x180+$NODEID" or a plain number (which may start with '-').
    for (const QString& term : t.split(QLatin1Char('+'))) {
        Term v;
        if (term.trimmed().compare(QLatin1String("$NODEID"), Qt::CaseInsensitive) == 0)
            v.value = node_id;
        else
            v = parse_term(term);
        if (!v.error.isEmpty()) {
            out.error = v.error;
            return out;
        }
        sum += v.value;
        // Checked after each term, so an intermediate excursion fails even if a later term would
        // bring the sum back: uint64 max + 1 + -1 fails.
        if (sum < kLowest || sum > kHighest) {
            out.error = QStringLiteral("\"%1\": adding %2 goes beyond %3 .. %4")
                            .arg(t, term.trimmed())
                            .arg(std::numeric_limits<int64_t>::min())
                            .arg(std::numeric_limits<uint64_t>::max());
            return out;
        }
    }
    out.negative = sum < 0;
    // The negation cannot overflow: the smallest sum is -2^63, whose magnitude fits uint64_t.
    out.magnitude = uint64_t(out.negative ? -sum : sum);
    return out;
}

// A positive value above the int64_t maximum, such as 0xFFFFFFFFFFFFFFFF, gives nullopt.
std::optional<int64_t> Number::as_signed() const {
    if (!ok()) return std::nullopt;
    const Wide v = negative ? -Wide(magnitude) : Wide(magnitude);
    if (v > std::numeric_limits<int64_t>::max()) return std::nullopt;
    return int64_t(v);
}

std::optional<uint64_t> Number::as_unsigned() const {
    // A negative flag with magnitude 0 still counts as unsigned 0.
    if (!ok() || (negative && magnitude != 0)) return std::nullopt;
    return magnitude;
}

QString Number::text() const {
    return (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude);
}

// Only values that fit int64_t succeed; larger unsigned values give nullopt.
std::optional<int64_t> parse_number(const QString& text, int node_id) {
    return evaluate_number(text, node_id).as_signed();
}

// Linear search; the first entry with that sub-index wins.
const Entry* Object::entry(uint8_t sub) const {
    for (const Entry& e : entries)
        if (e.sub == sub) return &e;
    return nullptr;
}

QString Section::value(const QString& key) const {
    for (const auto& kv : keys)
        if (kv.first.compare(key, Qt::CaseInsensitive) == 0) return kv.second;
    return QString();
}

// Binary search, so objects must stay sorted by index. run sorts them, and any code adding objects
// must keep that order.
const Object* Dictionary::object(uint16_t index) const {
    auto it = std::lower_bound(objects.begin(), objects.end(), index,
                               [](const Object& o, uint16_t i) { return o.index < i; });
    return it != objects.end() && it->index == index ? &*it : nullptr;
}
const Entry* Dictionary::entry(uint16_t index, uint8_t sub) const {
    const Object* o = object(index);
    return o ? o->entry(sub) : nullptr;
}
Entry* Dictionary::entry(uint16_t index, uint8_t sub) {
    return const_cast<Entry*>(static_cast<const Dictionary*>(this)->entry(index, sub));
}
const Section* Dictionary::section(const QString& name) const {
    for (const Section& s : other_sections)
        if (s.name.compare(name, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}
size_t Dictionary::entry_count() const {
    size_t n = 0;
    for (const Object& o : objects) n += o.entries.size();
    return n;
}

QString ParseError::text() const {
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message;
}

// Errors from the line pass return an empty result. Otherwise the Interpreter's result is
// returned, with progress set to kDone even if the Interpreter failed.
ParseResult parse_eds(const QByteArray& text, ReadControl* control) {
    Reader reader;
    reader.control = control;
    reader.begin = text.constData();
    reader.next = text.constData();
    // begin stays before the byte order mark, so progress counts it as read.
    if (text.startsWith("\xEF\xBB\xBF")) reader.next += 3;  // UTF-8 byte order mark
    reader.end = text.constData() + text.size();
    // libinih's line buffer is made larger than kLongestLine, so read_line's own length limit is
    // the one that reports long lines.
    ini_max_line = kLongestLine + 2;
    // libinih returns 0 on success, the first bad line number when above 0, and a negative value
    // on failure.
    const int first_bad_line = ini_parse_stream(&read_line, &reader, &on_key, &reader);
    // libinih reports its first bad line only at the end, after later lines
    // may already have failed (keys of a broken header land in the section
    // before it): the earliest line is the one to name.
    if (first_bad_line > 0 && (!reader.error || first_bad_line < reader.error->line))
        reader.error =
            ParseError{first_bad_line, QStringLiteral("neither [section] nor key=value")};
    if (!reader.error && first_bad_line < 0)
        reader.fail(0, QStringLiteral("out of memory while reading"));
    // A file with only blank or comment lines gets here.
    if (!reader.error && reader.sections.empty())
        reader.fail(0, QStringLiteral("no sections: not an EDS or DCF file"));
    if (reader.error) {
        ParseResult failed;
        failed.error = reader.error;
        return failed;
    }
    // The Interpreter holds a reference to reader, which lives until this function returns.
    ParseResult result = Interpreter(reader).run();
    if (control) control->progress = ReadControl::kDone;
    return result;
}

ParseResult read_eds_file(const QString& path, ReadControl* control) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ParseResult failed;
        failed.error =
            ParseError{0, QStringLiteral("cannot open %1: %2").arg(path, file.errorString())};
        return failed;
    }
    return parse_eds(file.readAll(), control);
}

// Writes the other sections in stored order, then a commissioning section if needed and node_id >
// 0, then the three object lists, then each object. A node_id of 0 or less leaves every NodeID as
// stored. Example with node_id 5: NodeID=0x5 stays as written, while NodeID=3 or NodeID=abc
// becomes 5.
QByteArray write_eds(const Dictionary& dictionary, int node_id) {
    QByteArray out;
    bool wrote_commissioning = false;
    for (const Section& s : dictionary.other_sections) {
        out += '[' + s.name.toUtf8() + "]\n";
        const bool commissioning =
            s.name.compare(QLatin1String("DeviceComissioning"), Qt::CaseInsensitive) == 0;
        wrote_commissioning |= commissioning;
        for (const auto& kv : s.keys) {
            // The node's own spelling ("05", "0x5") stays when it names the same node.
            const bool node_key =
                commissioning && node_id > 0 &&
                kv.first.compare(QLatin1String("NodeID"), Qt::CaseInsensitive) == 0 &&
                parse_number(kv.second) != int64_t(node_id);
            write_line(out, kv.first, node_key ? QString::number(node_id) : kv.second);
        }
        out += '\n';
    }
    if (node_id > 0 && !wrote_commissioning) {
        out += "[DeviceComissioning]\n";
        write_line(out, QStringLiteral("NodeID"), QString::number(node_id));
        out += '\n';
    }

    std::vector<uint16_t> mandatory, optional, manufacturer;
    for (const Object& o : dictionary.objects) {
        // Objects come sorted, so each list is ascending. 0x1000, 0x1001 and 0x1018 are mandatory,
        // 0x2000..0x5FFF belong to the manufacturer, and all others are optional.
        if (o.index == 0x1000 || o.index == 0x1001 || o.index == 0x1018)
            mandatory.push_back(o.index);
        else if (o.index >= 0x2000 && o.index < 0x6000)
            manufacturer.push_back(o.index);
        else
            optional.push_back(o.index);
    }
    write_object_list(out, "MandatoryObjects", mandatory);
    write_object_list(out, "OptionalObjects", optional);
    write_object_list(out, "ManufacturerObjects", manufacturer);

    for (const Object& o : dictionary.objects) {
        const QString hex = hex_index(o.index);
        out += '[' + hex.toUtf8() + "]\n";
        write_line(out, QStringLiteral("ParameterName"), o.name);
        // Written as "0x" plus lower-case hex without padding.
        write_line(out, QStringLiteral("ObjectType"),
                   QStringLiteral("0x%1").arg(unsigned(o.object_code), 0, 16));
        const bool has_subs =
            o.object_code == Array || o.object_code == Record || o.object_code == DefStruct;
        if (!has_subs) {
            // Single-entry objects carry their first entry's keys in the object section itself,
            // with no SubNumber.
            if (!o.entries.empty()) write_entry_keys(out, o.entries.front(), true);
            out += '\n';
            continue;
        }
        // Compact arrays are written out expanded, as SubNumber plus one sub section per entry.
        // Sub-indices are upper-case hex without padding: sub 10 becomes [1018subA], which
        // classify_section reads back as sub 0xA.
        write_line(out, QStringLiteral("SubNumber"), QString::number(o.entries.size()));
        out += '\n';
        for (const Entry& e : o.entries) {
            out +=
                '[' + hex.toUtf8() + "sub" + QString::number(e.sub, 16).toUpper().toUtf8() + "]\n";
            write_line(out, QStringLiteral("ParameterName"), e.name);
            write_entry_keys(out, e, true);
            out += '\n';
        }
    }
    return out;
}

}  // namespace od
