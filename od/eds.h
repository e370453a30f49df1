// Electronic data sheets and device configuration files (EDS/DCF, CiA 306):
// the object dictionary they describe, read from and written to INI text.
//
// The INI syntax is read by libinih (sections, keys and values kept as they
// are: commas, semicolons and blanks inside a value stay part of it); this file
// gives the sections and keys their CANopen meaning:
//
//   [1018]             an object: ParameterName, ObjectType, SubNumber, and
//                      for a VAR also the entry keys below
//   [1018sub2]         a sub-index of an ARRAY or RECORD
//   entry keys         ParameterName, DataType, AccessType, DefaultValue,
//                      LowLimit, HighLimit, PDOMapping, ParameterValue (DCF)
//   [MandatoryObjects] [OptionalObjects] [ManufacturerObjects]
//                      SupportedObjects=N and 1..N=index: every index listed
//                      must have its section
//   [FileInfo] [DeviceInfo] [DeviceComissioning] and any other section are
//                      kept as key/value lists and written back unchanged
//
// Numbers are decimal, hexadecimal with 0x, or octal with a leading 0; a
// value may add $NODEID ("$NODEID+0x180"), resolved with the node ID.
// An object section has at most four hex digits, a sub-index two; a section
// without a name and a key without a name are errors.
#ifndef TARVOLO_OD_EDS_H
#define TARVOLO_OD_EDS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace od {

// CiA 301 basic data types (the DataType key).
enum DataType : uint16_t {
    Boolean = 0x0001,
    Integer8 = 0x0002,
    Integer16 = 0x0003,
    Integer32 = 0x0004,
    Unsigned8 = 0x0005,
    Unsigned16 = 0x0006,
    Unsigned32 = 0x0007,
    Real32 = 0x0008,
    VisibleString = 0x0009,
    OctetString = 0x000A,
    UnicodeString = 0x000B,
    Domain = 0x000F,
    Integer24 = 0x0010,
    Real64 = 0x0011,
    Integer40 = 0x0012,
    Integer48 = 0x0013,
    Integer56 = 0x0014,
    Integer64 = 0x0015,
    Unsigned24 = 0x0016,
    Unsigned40 = 0x0018,
    Unsigned48 = 0x0019,
    Unsigned56 = 0x001A,
    Unsigned64 = 0x001B,
};

// CiA 301 object codes (the ObjectType key).
enum ObjectCode : uint8_t {
    DomainObject = 0x2,
    DefType = 0x5,
    DefStruct = 0x6,
    Var = 0x7,
    Array = 0x8,
    Record = 0x9
};

enum class Access { ReadOnly, WriteOnly, ReadWrite, ReadWriteRead, ReadWriteWrite, Const };

// "ro", "wo", "rw", "rwr", "rww", "const" (any case); nullopt for anything else.
std::optional<Access> parse_access(const QString& text);
QString access_name(Access access);
inline bool readable(Access a) {
    return a != Access::WriteOnly;
}
inline bool writable(Access a) {
    return a != Access::ReadOnly && a != Access::Const;
}

// Fixed size in bytes of a data type; 0 for the variable-length ones
// (strings, DOMAIN) and for unknown types.
int type_size(uint16_t data_type);
bool is_signed_integer(uint16_t data_type);
bool is_unsigned_integer(uint16_t data_type);  // BOOLEAN included
QString type_name(uint16_t data_type);         // "UNSIGNED16", or "0x0020" when unknown
// "UNSIGNED16", "u16", "i32", "real32", "string", "domain", "0x0007", "7"…; nullopt when unknown.
std::optional<uint16_t> parse_type_name(const QString& text);
// Every type parse_type_name knows by name: "bool (BOOLEAN)", "i8 (INTEGER8)", …
QStringList type_names();

// One value-carrying entry: a VAR object, or one sub-index of an ARRAY/RECORD.
struct Entry {
    uint16_t index = 0;
    uint8_t sub = 0;
    QString name;
    uint16_t data_type = Unsigned32;
    Access access = Access::ReadWrite;
    QString default_value;
    QString low_limit;
    QString high_limit;
    bool pdo_mapping = false;
    std::optional<QString> parameter_value;  // DCF only
    int line = 0;                            // line of its section header in the file read
};

struct Object {
    uint16_t index = 0;
    QString name;
    uint8_t object_code = Var;
    std::vector<Entry> entries;  // a VAR has exactly one, sub-index 0
    int line = 0;

    const Entry* entry(uint8_t sub) const;
};

// A section kept as it was read (FileInfo, DeviceInfo, Comments, …).
struct Section {
    QString name;
    std::vector<std::pair<QString, QString>> keys;
    QString value(const QString& key) const;  // key compared without case
};

struct Dictionary {
    std::vector<Object> objects;  // ascending index
    std::vector<Section> other_sections;
    int node_id = 0;  // from [DeviceComissioning] NodeID of a DCF, else 0

    const Object* object(uint16_t index) const;
    const Entry* entry(uint16_t index, uint8_t sub) const;
    Entry* entry(uint16_t index, uint8_t sub);
    const Section* section(const QString& name) const;
    size_t entry_count() const;
};

struct ParseError {
    int line = 0;  // 1-based; 0 when the fault belongs to no line (empty file)
    QString message;
    QString text() const;  // "line 12: …"
};

struct ParseResult {
    Dictionary dictionary;
    std::optional<ParseError> error;
    // Values that do not fit their type (a DefaultValue 300 of an UNSIGNED8,
    // a negative limit written as two's complement hex): the file is read, the
    // values are kept as they are written, and each is named with its line.
    std::vector<ParseError> warnings;
    bool ok() const { return !error; }
};

// How far a read has come, and a request to stop it, shared with another
// thread (a window shows the one and sets the other while a large file loads).
struct ReadControl {
    static constexpr int kDone = 1000;
    std::atomic<int> progress{0};  // 0 .. kDone: the lines read, then the sections interpreted
    std::atomic<bool> cancel{false};
};

// Reads an EDS or DCF in time linear in its size. Never throws; a malformed
// file gives the first error with its line; a cancelled read the error "cancelled".
ParseResult parse_eds(const QByteArray& text, ReadControl* control = nullptr);
ParseResult read_eds_file(const QString& path, ReadControl* control = nullptr);

// Writes the dictionary back as INI text (EDS, or a DCF when entries carry
// parameter values and `node_id` > 0). Reading the result gives the same dictionary.
QByteArray write_eds(const Dictionary& dictionary, int node_id = 0);

// The exact value of a numeric EDS/DCF text: a sum of terms ("$NODEID+0x180",
// "0x1A", "26", "032", "-5"), anything from -2^63 to 2^64-1. A term that is no
// number, or that takes the sum out of that range, is named in `error`; the
// sum never wraps around.
struct Number {
    bool negative = false;
    uint64_t magnitude = 0;
    QString error;  // empty when the value is there

    bool ok() const { return error.isEmpty(); }
    std::optional<int64_t> as_signed() const;     // nullopt outside int64_t
    std::optional<uint64_t> as_unsigned() const;  // nullopt when negative
    QString text() const;                         // decimal
};
Number evaluate_number(const QString& text, int node_id = 0);

// A numeric EDS value that fits int64_t; nullopt when it is none (see evaluate_number).
std::optional<int64_t> parse_number(const QString& text, int node_id = 0);

}  // namespace od

#endif
