/*
 * Counts the bits a classic CAN frame takes on the wire and tallies them per millisecond for a
 * bus-load reading. frame_bits pushes each field through StuffedBits, which keeps the CRC-15 and
 * the stuff count as bits go in, and then adds the unstuffed tail. Meter sums a ring of
 * millisecond slots.
 */
#include "trace/bus_load.h"

namespace bus_load {
namespace {

// The stuffed part of a frame, bit by bit, with its CRC-15 and stuff count.
class StuffedBits {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) put_bit((value >> i) & 1);
    }
    void put_crc() {
        const uint16_t crc = crc_;
        // CRC bits are stuffed but not fed back into the CRC, so put_crc comes after every data
        // field.
        for (int i = 14; i >= 0; --i) put_bit_no_crc((crc >> i) & 1);
    }
    int count() const { return bits_ + stuffed_; }

private:
    void put_bit(int bit) {
        const int next = ((crc_ >> 14) & 1) ^ bit;
        crc_ = static_cast<uint16_t>((crc_ << 1) & 0x7FFF);
        if (next) crc_ ^= 0x4599;
        put_bit_no_crc(bit);
    }
    void put_bit_no_crc(int bit) {
        ++bits_;
        if (bit == last_) {
            if (++run_ == 5) {  // a stuff bit of the other value starts a new run
                ++stuffed_;
                last_ = !bit;
                run_ = 1;
            }
        } else {
            last_ = bit;
            run_ = 1;
        }
    }

    uint16_t crc_ = 0;
    // last_ starts at -1, so the first bit always starts a run of one.
    int bits_ = 0, stuffed_ = 0, last_ = -1, run_ = 0;
};

}  // namespace

int frame_bits(uint32_t id, bool extended, bool remote, int length, const uint8_t* data) {
    if (length < 0) length = 0;
    if (length > 8) length = 8;
    StuffedBits s;
    s.put(0, 1);  // start of frame
    if (extended) {
        s.put((id >> 18) & 0x7FF, 11);
        s.put(1, 1);  // SRR
        s.put(1, 1);  // IDE
        s.put(id & 0x3FFFF, 18);
        s.put(remote ? 1 : 0, 1);
        s.put(0, 2);  // r1, r0
    } else {
        s.put(id & 0x7FF, 11);
        s.put(remote ? 1 : 0, 1);
        s.put(0, 1);  // IDE
        s.put(0, 1);  // r0
    }
    s.put(static_cast<uint32_t>(length), 4);
    if (!remote && data)
        for (int i = 0; i < length; ++i) s.put(data[i], 8);
    s.put_crc();
    // The unstuffed tail is the CRC delimiter, the ACK slot and its delimiter, end of frame, and
    // intermission. An 8-byte standard data frame has 98 stuffed-part bits before stuffing, so it
    // takes at least 111.
    return s.count() + 1 + 2 + 7 + 3;
}

void Meter::add(uint64_t time_us, int bits) {
    const uint64_t ms = time_us / 1000;
    // time_us 2,345,678 gives ms 2345 in slot 345; a later frame at ms 3345 reuses that slot and
    // starts it from zero.
    Slot& slot = slots_[ms % slots_.size()];
    if (slot.ms != ms) {
        if (slot.ms != kNoMs && slot.ms > ms) return;  // older than the slot's second
        slot = Slot{ms, 0};
    }
    slot.bits += static_cast<uint64_t>(bits < 0 ? 0 : bits);
    if (!any_ || time_us > newest_us_) newest_us_ = time_us;
    any_ = true;
}

double Meter::load(uint64_t end_us) const {
    if (!any_) return 0;
    const uint64_t end_ms = (end_us ? end_us : newest_us_) / 1000;
    // end_us 5,000,500 gives end_ms 5000, so the slots of ms 4001 to 5000 are summed; 250,000 bits
    // there read 0.25.
    const uint64_t first_ms = end_ms >= slots_.size() ? end_ms - slots_.size() + 1 : 0;
    uint64_t bits = 0;
    for (const Slot& s : slots_)
        if (s.ms != kNoMs && s.ms >= first_ms && s.ms <= end_ms) bits += s.bits;
    return static_cast<double>(bits) / kBitRate;
}

void Meter::clear() {
    slots_.fill(Slot{});
    newest_us_ = 0;
    any_ = false;
}

}  // namespace bus_load
