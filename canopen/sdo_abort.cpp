#include "canopen/sdo_abort.h"

#include "link/bytes.h"

namespace canopen {

namespace {

uint8_t byte_at(const uint8_t* data, int length, int i) {
    return i < length && i < 8 ? data[i] : 0;
}

}  // namespace

std::optional<SdoAbort> sdo_abort_of(const uint8_t* data, int length) {
    if (byte_at(data, length, 0) != kSdoAbortCommand) return std::nullopt;
    SdoAbort abort;
    abort.index = static_cast<uint16_t>(byte_at(data, length, 1) | (byte_at(data, length, 2) << 8));
    abort.sub_index = byte_at(data, length, 3);
    abort.code = load_u32_le(data, length, 4);
    return abort;
}

}  // namespace canopen
