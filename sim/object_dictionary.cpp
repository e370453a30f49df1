/*
 * Keeps entries in an ordered map keyed by index and sub-index, so iteration runs by index and
 * then by sub-index. A second map holds the headings of indices that have several entries. The
 * add_* helpers fill an ObjectEntry and pass it to add, which sets the numeric size from the data
 * type. Variables read and write caller-owned storage through lambdas that mask values to the
 * type's size, and an optional check can refuse a write with an abort code.
 */
#include "sim/object_dictionary.h"

namespace sim {

uint32_t mask_to_size(uint32_t value, uint8_t size) {
    // Four bytes or more are returned unchanged, which also avoids a 32-bit shift; size 2 masks
    // with 0xFFFF.
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1u);
}

int32_t signed_value(uint32_t raw, uint8_t size) {
    if (size >= 4) return static_cast<int32_t>(raw);
    const uint32_t sign_bit = 1u << (8 * size - 1);
    raw = mask_to_size(raw, size);
    // Flipping and then subtracting the sign bit extends it. Size 1, raw 0xFF gives 0x7F minus
    // 0x80, which is -1; raw 0x7F gives 0xFF minus 0x80, which is 127.
    return static_cast<int32_t>((raw ^ sign_bit)) - static_cast<int32_t>(sign_bit);
}

uint8_t ObjectDictionary::size_of(DataType type) {
    switch (type) {
        case DataType::Integer8:
        case DataType::Unsigned8:
            return 1;
        case DataType::Integer16:
        case DataType::Unsigned16:
            return 2;
        case DataType::Integer32:
        case DataType::Unsigned32:
            return 4;
        case DataType::VisibleString:
            return 0;
    }
    return 4;
}

void ObjectDictionary::add(ObjectEntry entry) {
    // Numeric entries take their size from the type, whatever size the caller set; strings keep
    // size 0.
    if (!entry.is_text()) entry.size = size_of(entry.type);
    const uint32_t k = key(entry.index, entry.sub);
    // An entry already at the same index and sub-index is replaced.
    entries_[k] = std::move(entry);
}

void ObjectDictionary::add_variable(uint16_t index, uint8_t sub, DataType type,
                                    const std::string& name, Access access, Mappable mappable,
                                    uint32_t& storage, std::function<uint32_t(uint32_t)> check) {
    ObjectEntry e;
    e.index = index;
    e.sub = sub;
    e.type = type;
    e.name = name;
    e.access = access;
    e.mappable = mappable;
    const uint8_t size = size_of(type);
    // The lambdas hold `storage` by reference, so it must outlive the dictionary.
    e.read = [&storage, size] { return mask_to_size(storage, size); };
    e.write = [&storage, size, check](uint32_t raw) {
        raw = mask_to_size(raw, size);
        if (check) {
            const uint32_t refused = check(raw);
            // A refused value leaves `storage` unchanged and returns the check's abort code.
            if (refused) return refused;
        }
        storage = raw;
        return 0u;
    };
    add(std::move(e));
}

void ObjectDictionary::add_constant(uint16_t index, uint8_t sub, DataType type,
                                    const std::string& name, uint32_t value) {
    ObjectEntry e;
    e.index = index;
    e.sub = sub;
    e.type = type;
    e.name = name;
    e.access = Access::Const;
    e.read = [value] { return value; };
    add(std::move(e));
}

void ObjectDictionary::add_reader(uint16_t index, uint8_t sub, DataType type,
                                  const std::string& name, Mappable mappable,
                                  std::function<uint32_t()> read) {
    ObjectEntry e;
    e.index = index;
    e.sub = sub;
    e.type = type;
    e.name = name;
    e.access = Access::ReadOnly;
    e.mappable = mappable;
    e.read = std::move(read);
    add(std::move(e));
}

void ObjectDictionary::add_text(uint16_t index, const std::string& name, Access access,
                                std::function<std::string()> read,
                                std::function<uint32_t(const std::string&)> write) {
    ObjectEntry e;
    e.index = index;
    e.type = DataType::VisibleString;
    e.name = name;
    e.access = access;
    e.read_text = std::move(read);
    e.write_text = std::move(write);
    add(std::move(e));
}

void ObjectDictionary::add_heading(uint16_t index, const std::string& name, ObjectKind kind) {
    headings_[index] = ObjectHeading{name, kind};
}

const ObjectEntry* ObjectDictionary::find(uint16_t index, uint8_t sub) const {
    const auto it = entries_.find(key(index, sub));
    return it == entries_.end() ? nullptr : &it->second;
}

bool ObjectDictionary::has_index(uint16_t index) const {
    // lower_bound finds the lowest sub-index present, even when sub 0 is missing; the index test
    // rejects a result that lands on a later index.
    const auto it = entries_.lower_bound(key(index, 0));
    return it != entries_.end() && it->second.index == index;
}

std::vector<const ObjectEntry*> ObjectDictionary::entries() const {
    std::vector<const ObjectEntry*> all;
    all.reserve(entries_.size());
    for (const auto& kv : entries_) all.push_back(&kv.second);
    return all;
}

const ObjectHeading* ObjectDictionary::heading(uint16_t index) const {
    const auto it = headings_.find(index);
    return it == headings_.end() ? nullptr : &it->second;
}

}  // namespace sim
