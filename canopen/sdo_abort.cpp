/*
 * Maps SDO abort codes to their CiA 301 meanings and reads an abort frame's index, sub-index and
 * code. The table is searched in order and holds exactly 31 rows, so the range loop visits each
 * one. The meaning is null for a code that is not listed. Callers can fall back on
 * abort_code_text, which shows any code as hexadecimal through hex_h.
 */
#include "canopen/sdo_abort.h"

#include "link/bytes.h"
#include "link/hex_text.h"

namespace canopen {

// The rows run in ascending code order; a code listed twice would give its first meaning.
const SdoAbortCode kSdoAbortCodes[31] = {
    {sdo_abort::kToggleBit, "Toggle bit not alternated"},
    {sdo_abort::kTimeout, "SDO protocol timed out"},
    {sdo_abort::kCommandSpecifier, "Client/server command specifier not valid or unknown"},
    {0x05040002, "Invalid block size (block mode only)"},
    {0x05040003, "Invalid sequence number (block mode only)"},
    {0x05040004, "CRC error (block mode only)"},
    {sdo_abort::kOutOfMemory, "Out of memory"},
    {0x06010000, "Unsupported access to an object"},
    {0x06010001, "Attempt to read a write only object"},
    {0x06010002, "Attempt to write a read only object"},
    {0x06020000, "Object does not exist in the object dictionary"},
    {0x06040041, "Object cannot be mapped to the PDO"},
    {0x06040042, "The number and length of the objects to be mapped would exceed PDO length"},
    {0x06040043, "General parameter incompatibility reason"},
    {0x06040047, "General internal incompatibility in the device"},
    {0x06060000, "Access failed due to a hardware error"},
    {sdo_abort::kLengthMismatch,
     "Data type does not match, length of service parameter does not match"},
    {sdo_abort::kLengthTooHigh, "Data type does not match, length of service parameter too high"},
    {0x06070013, "Data type does not match, length of service parameter too low"},
    {0x06090011, "Sub-index does not exist"},
    {0x06090030, "Invalid value for parameter (download only)"},
    {0x06090031, "Value of parameter written too high (download only)"},
    {0x06090032, "Value of parameter written too low (download only)"},
    {0x06090036, "Maximum value is less than minimum value"},
    {0x060A0023, "Resource not available: SDO connection"},
    {sdo_abort::kGeneralError, "General error"},
    {0x08000020, "Data cannot be transferred or stored to the application"},
    {0x08000021,
     "Data cannot be transferred or stored to the application because of local control"},
    {0x08000022,
     "Data cannot be transferred or stored to the application because of the present device "
     "state"},
    {0x08000023, "Object dictionary dynamic generation fails or no object dictionary is present"},
    {0x08000024, "No data available"},
};

const char* sdo_abort_meaning_of(uint32_t code) {
    for (const SdoAbortCode& row : kSdoAbortCodes)
        if (row.code == code) return row.meaning;
    // No row matched, so callers must check for null before printing.
    return nullptr;
}

std::string abort_code_text(uint32_t code) {
    // The code is formatted as hexadecimal through hex_h with a width of eight.
    return hex_h(code, 8);
}

std::optional<SdoAbort> sdo_abort_of(const uint8_t* data, int length) {
    // Only a frame whose first byte is exactly the abort command is read.
    if (length < 1 || data[0] != kSdoAbortCommand) return std::nullopt;
    SdoAbort abort;
    abort.index = load_u16_le(data, length, 1);
    // A frame of three bytes or fewer has no sub-index byte, so it reads as 0.
    abort.sub_index = length > 3 ? data[3] : 0;
    // The code comes from bytes 4..7, little-endian, and the buffer length is passed along to the
    // loader.
    abort.code = load_u32_le(data, length, 4);
    return abort;
}

}  // namespace canopen
