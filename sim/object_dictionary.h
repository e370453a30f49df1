// The CANopen object dictionary of the simulated drive: entries with their
// size, access, PDO mapping permission, and read/write functions.
#ifndef TARVOLO_SIM_OBJECT_DICTIONARY_H
#define TARVOLO_SIM_OBJECT_DICTIONARY_H

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

// CiA 301 SDO abort codes used by the drive.
namespace abort_code {
constexpr uint32_t CommandSpecifier = 0x05040001;
constexpr uint32_t WriteOnly = 0x06010001;
constexpr uint32_t ReadOnly = 0x06010002;
constexpr uint32_t NoObject = 0x06020000;
constexpr uint32_t NotMappable = 0x06040041;
constexpr uint32_t MappingTooLong = 0x06040042;
constexpr uint32_t ParameterIncompatible = 0x06040043;
constexpr uint32_t WrongLength = 0x06070010;
constexpr uint32_t NoSubIndex = 0x06090011;
constexpr uint32_t ValueRange = 0x06090030;
constexpr uint32_t DeviceState = 0x08000022;
}  // namespace abort_code

enum class Access { ReadOnly, WriteOnly, ReadWrite };
// Which PDO direction may carry the object.
enum class Mappable { No, Receive, Transmit };

struct ObjectEntry {
    uint16_t index = 0;
    uint8_t sub = 0;
    uint8_t size = 0;  // bytes: 1, 2 or 4
    Access access = Access::ReadOnly;
    Mappable mappable = Mappable::No;
    std::function<uint32_t()> read;               // raw value, `size` bytes
    std::function<uint32_t(uint32_t raw)> write;  // 0 or an abort code
};

class ObjectDictionary {
public:
    void add(ObjectEntry entry) { entries_.push_back(std::move(entry)); }
    // A variable kept in `storage` (raw bits, `size` bytes); `check` may refuse a value.
    void add_variable(uint16_t index, uint8_t sub, uint8_t size, Access access, Mappable mappable,
                      uint32_t& storage, std::function<uint32_t(uint32_t)> check = nullptr);
    void add_constant(uint16_t index, uint8_t sub, uint8_t size, uint32_t value);

    const ObjectEntry* find(uint16_t index, uint8_t sub) const;
    bool has_index(uint16_t index) const;

private:
    std::vector<ObjectEntry> entries_;
};

// Sign extension of a raw value of `size` bytes.
int32_t signed_value(uint32_t raw, uint8_t size);
uint32_t mask_to_size(uint32_t value, uint8_t size);

}  // namespace sim

#endif
