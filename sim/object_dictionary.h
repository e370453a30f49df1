// The CANopen object dictionary of the simulated drive: entries with their
// name, data type, size, access, PDO mapping permission, and read/write
// functions. The same table answers SDO requests and is written out as the
// drive's electronic data sheet, so the two cannot disagree.
#ifndef TARVOLO_SIM_OBJECT_DICTIONARY_H
#define TARVOLO_SIM_OBJECT_DICTIONARY_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

// CiA 301 SDO abort codes used by the drive.
namespace abort_code {
constexpr uint32_t ToggleBit = 0x05030000;
constexpr uint32_t CommandSpecifier = 0x05040001;
constexpr uint32_t WriteOnly = 0x06010001;
constexpr uint32_t ReadOnly = 0x06010002;
constexpr uint32_t NoObject = 0x06020000;
constexpr uint32_t NotMappable = 0x06040041;
constexpr uint32_t MappingTooLong = 0x06040042;
constexpr uint32_t ParameterIncompatible = 0x06040043;
constexpr uint32_t WrongLength = 0x06070010;
constexpr uint32_t TooLong = 0x06070012;
constexpr uint32_t NoSubIndex = 0x06090011;
constexpr uint32_t ValueRange = 0x06090030;
constexpr uint32_t CannotStore = 0x08000020;
constexpr uint32_t DeviceState = 0x08000022;
}  // namespace abort_code

// CiA 301 data types (the numbers are the dictionary indices of the types).
enum class DataType : uint16_t {
    Integer8 = 0x0002,
    Integer16 = 0x0003,
    Integer32 = 0x0004,
    Unsigned8 = 0x0005,
    Unsigned16 = 0x0006,
    Unsigned32 = 0x0007,
    VisibleString = 0x0009,
};

// Const: read-only and never changes.
enum class Access { ReadOnly, WriteOnly, ReadWrite, Const };
// Which PDO direction may carry the object.
enum class Mappable { No, Receive, Transmit, Both };
// How an index is laid out: one variable, or sub-indices of one type or of several.
enum class ObjectKind : uint8_t { Var = 7, Array = 8, Record = 9 };

struct ObjectEntry {
    uint16_t index = 0;
    uint8_t sub = 0;
    uint8_t size = 0;  // bytes: 1, 2 or 4; 0 for a string
    DataType type = DataType::Unsigned32;
    Access access = Access::ReadOnly;
    Mappable mappable = Mappable::No;
    // A 32-bit object that an RPDO may also carry as its low 16 bits alone
    // (the rest of the object keeps its value).
    bool low_word_mappable = false;
    std::string name;
    std::function<uint32_t()> read;               // raw value, `size` bytes
    std::function<uint32_t(uint32_t raw)> write;  // 0 or an abort code
    // Strings: the bytes, and a write that returns 0 or an abort code.
    std::function<std::string()> read_text;
    std::function<uint32_t(const std::string&)> write_text;

    bool is_text() const { return type == DataType::VisibleString; }
    bool readable() const { return access != Access::WriteOnly; }
    bool writable() const { return access == Access::ReadWrite || access == Access::WriteOnly; }
};

// The name and layout of an index with sub-indices.
struct ObjectHeading {
    std::string name;
    ObjectKind kind = ObjectKind::Var;
};

class ObjectDictionary {
public:
    void add(ObjectEntry entry);
    // A variable kept in `storage` (raw bits, `size` bytes); `check` may refuse a value.
    void add_variable(uint16_t index, uint8_t sub, DataType type, const std::string& name,
                      Access access, Mappable mappable, uint32_t& storage,
                      std::function<uint32_t(uint32_t)> check = nullptr);
    void add_constant(uint16_t index, uint8_t sub, DataType type, const std::string& name,
                      uint32_t value);
    void add_reader(uint16_t index, uint8_t sub, DataType type, const std::string& name,
                    Mappable mappable, std::function<uint32_t()> read);
    void add_text(uint16_t index, const std::string& name, Access access,
                  std::function<std::string()> read,
                  std::function<uint32_t(const std::string&)> write = nullptr);
    // Names an index that has sub-indices (entries are added separately).
    void add_heading(uint16_t index, const std::string& name, ObjectKind kind);

    const ObjectEntry* find(uint16_t index, uint8_t sub) const;
    bool has_index(uint16_t index) const;
    // Every entry, by index and sub-index.
    std::vector<const ObjectEntry*> entries() const;
    // The heading of `index`, or null for a plain variable.
    const ObjectHeading* heading(uint16_t index) const;

    static uint8_t size_of(DataType type);

private:
    static uint32_t key(uint16_t index, uint8_t sub) { return (uint32_t(index) << 8) | sub; }
    std::map<uint32_t, ObjectEntry> entries_;
    std::map<uint16_t, ObjectHeading> headings_;
};

// Sign extension of a raw value of `size` bytes.
int32_t signed_value(uint32_t raw, uint8_t size);
uint32_t mask_to_size(uint32_t value, uint8_t size);

}  // namespace sim

#endif
