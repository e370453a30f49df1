#include "sim/object_dictionary.h"

namespace sim {

uint32_t mask_to_size(uint32_t value, uint8_t size) {
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1u);
}

int32_t signed_value(uint32_t raw, uint8_t size) {
    if (size >= 4) return static_cast<int32_t>(raw);
    const uint32_t sign_bit = 1u << (8 * size - 1);
    raw = mask_to_size(raw, size);
    return static_cast<int32_t>((raw ^ sign_bit)) - static_cast<int32_t>(sign_bit);
}

void ObjectDictionary::add_variable(uint16_t index, uint8_t sub, uint8_t size, Access access,
                                    Mappable mappable, uint32_t& storage,
                                    std::function<uint32_t(uint32_t)> check) {
    ObjectEntry e;
    e.index = index;
    e.sub = sub;
    e.size = size;
    e.access = access;
    e.mappable = mappable;
    e.read = [&storage, size] { return mask_to_size(storage, size); };
    e.write = [&storage, size, check](uint32_t raw) {
        raw = mask_to_size(raw, size);
        if (check) {
            const uint32_t refused = check(raw);
            if (refused) return refused;
        }
        storage = raw;
        return 0u;
    };
    add(std::move(e));
}

void ObjectDictionary::add_constant(uint16_t index, uint8_t sub, uint8_t size, uint32_t value) {
    ObjectEntry e;
    e.index = index;
    e.sub = sub;
    e.size = size;
    e.access = Access::ReadOnly;
    e.read = [value] { return value; };
    add(std::move(e));
}

const ObjectEntry* ObjectDictionary::find(uint16_t index, uint8_t sub) const {
    for (const auto& e : entries_)
        if (e.index == index && e.sub == sub) return &e;
    return nullptr;
}

bool ObjectDictionary::has_index(uint16_t index) const {
    for (const auto& e : entries_)
        if (e.index == index) return true;
    return false;
}

}  // namespace sim
