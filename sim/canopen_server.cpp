/*
 * Simulates the CANopen node of a servo drive. The constructor builds an object dictionary whose
 * entries either point at fields of comm_ or call lambdas that capture this, so the server must
 * stay at the address where it was built. on_frame sorts each received frame into NMT, node
 * guarding, heartbeat consumption, remote requests, SDO, SYNC or RPDO, and appends direct answers
 * to the caller's vector. Heartbeats, EMCY and event-driven TPDOs collect in spontaneous_ and are
 * collected with take_spontaneous after on_frame, tick or after_change. tick drives every timer.
 * comm_ is swapped wholesale on each communication reset.
 */
#include "sim/canopen_server.h"

#include <algorithm>

namespace sim {

namespace {
// COB-ID bit 29. Any write that sets it is refused, because identifiers are used only as their low
// 11 bits (masked with 0x7FF wherever a frame id is compared or set).
constexpr uint32_t kExtendedFrame = 0x20000000u;
// Bit 30 carries two meanings, so it has two names. In COB-ID SYNC it marks a SYNC producer; in a
// TPDO COB-ID it forbids remote requests.
constexpr uint32_t kSyncProducer = 0x40000000u;
constexpr uint32_t kNoRtr = 0x40000000u;  // TPDO COB-ID: remote requests not allowed
// Bit 31. When it is set in the EMCY COB-ID, send_pending_emergency drops queued messages.
// default_parameters sets it on PDOs 2-4 so they start switched off.
constexpr uint32_t kInvalid = 0x80000000u;
// One mapping sub-index (1..8) per possible entry. check_mapping_count also caps the entries
// together at 64 bits, one full frame.
constexpr uint8_t kMaxMappedEntries = 8;
// An SDO segment carries 7 data bytes after its command byte.
constexpr size_t kSegmentBytes = 7;
using std::chrono::microseconds;

// Little-endian 32-bit read of data[from..from+3]. It is used for the size field at byte 4 of a
// segmented download request.
uint32_t load_le(const Frame& f, int from) {
    return uint32_t(f.data[from]) | (uint32_t(f.data[from + 1]) << 8) |
           (uint32_t(f.data[from + 2]) << 16) | (uint32_t(f.data[from + 3]) << 24);
}

// Layout of every SDO frame built here: command byte, index little-endian, sub-index, then a
// 32-bit value little-endian. For example, index 0x1017 becomes bytes 0x17, 0x10.
Frame sdo_frame(uint32_t id, uint8_t command, uint16_t index, uint8_t sub, uint32_t value) {
    return Frame::make(id, {command, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                            sub, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

// Types 0-240 (synchronous) are valid in both directions. 241-251 are never accepted. A TPDO also
// takes 252-255; an RPDO only 254-255. So 252 written to an RPDO is refused with ValueRange.
bool valid_transmission_type(uint32_t type, bool transmit) {
    if (type <= 240) return true;
    if (transmit) return type >= 252;  // 252/253 on request, 254/255 event-driven
    return type >= 254;
}

// These two types are the only ones check_event_tpdos sends on change or event timer.
bool event_driven(uint32_t type) {
    return type == 254 || type == 255;
}

// Writes the low `size` bytes of value, least significant first. For value 0x1234 and size 2 the
// result is the bytes 0x34, 0x12.
std::string le_bytes(uint32_t value, uint8_t size) {
    std::string bytes;
    for (uint8_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    return bytes;
}

// The CiA 402 pre-defined PDO mappings: controlword (RPDO) or statusword
// (TPDO) first, then modes of operation, position, velocity.
std::array<uint32_t, 2> default_mapping(int n, bool transmit) {
    // A mapping entry is index << 16 | sub << 8 | bit length. So 0x60410010 is index 6041h,
    // sub-index 0, 16 bits; check_mapping_entry and apply_rpdo decode it the same way.
    const uint32_t first = transmit ? 0x60410010 : 0x60400010;
    // Slot 0 is zero, so PDO 1 maps only the first object. n must lie in 0..kPdoCount-1.
    static const uint32_t rpdo_second[kPdoCount] = {0, 0x60600008, 0x607A0020, 0x60FF0020};
    static const uint32_t tpdo_second[kPdoCount] = {0, 0x60610008, 0x60640020, 0x606C0020};
    return {first, transmit ? tpdo_second[n] : rpdo_second[n]};
}
}  // namespace

CanopenServer::CanopenServer(int node_id, uint32_t firmware_version)
    : node_(static_cast<uint32_t>(node_id)), firmware_version_(firmware_version) {
    // The objects must exist before reset_communication runs, because the boot-up and later reads
    // go through the dictionary and comm_.
    add_communication_objects();
    add_error_objects();
    add_store_objects();
    // Each PDO number gets both directions: 1400h+n/1600h+n for receive and 1800h+n/1A00h+n for
    // transmit.
    for (int n = 0; n < kPdoCount; ++n) {
        add_pdo_objects(n, false);
        add_pdo_objects(n, true);
    }
    // The same name that NMT reset application falls back to when no name has been stored.
    axis_name_ = "Tarvolo axis";
    reset_communication(spontaneous_);  // power-on: the boot-up message goes out
}

// The power-on communication settings. reset_communication uses them whenever nothing has been
// stored through 1010h.
CommunicationParameters CanopenServer::default_parameters() const {
    CommunicationParameters p;
    // For node 5 this gives 0x85. Bit 31 is clear, so EMCY is enabled from the start.
    p.emcy_cob_id = 0x80 + node_;
    for (int n = 0; n < kPdoCount; ++n) {
        // PDO 1 is on; PDOs 2-4 carry their mappings but wait to be switched on.
        const uint32_t off = n == 0 ? 0u : kInvalid;
        // Worked case: node 5, n = 1 gives RPDO 2 = 0x80000305 (off) and TPDO 2 = 0x80000285. For
        // n = 0 the off bit is zero, so RPDO 1 = 0x205.
        p.rpdo[n].cob_id = off | (0x200u + 0x100u * n + node_);
        p.tpdo[n].cob_id = off | (0x180u + 0x100u * n + node_);
        for (bool transmit : {false, true}) {
            PdoParameters& pdo = transmit ? p.tpdo[n] : p.rpdo[n];
            const auto mapping = default_mapping(n, transmit);
            pdo.mapping[0] = mapping[0];
            pdo.mapping[1] = mapping[1];
            // Only a nonzero second entry counts, so PDO 1 ends with one mapped object and PDOs
            // 2-4 with two.
            pdo.mapped_count = mapping[1] ? 2 : 1;
        }
    }
    return p;
}

// add_variable ties an entry to the comm_ field passed in. Where a check lambda is given, a
// nonzero return becomes the abort code of the SDO reply (through write_bytes and sdo_download).
void CanopenServer::add_communication_objects() {
    auto& od = dictionary_;
    const auto rw = Access::ReadWrite;
    od.add_constant(0x1000, 0, DataType::Unsigned32, "Device type",
                    0x00020192);  // drive profile, servo drive
    // Read live on every access, and mappable into a TPDO, so a mapped TPDO changes whenever
    // error_register() does.
    od.add_reader(0x1001, 0, DataType::Unsigned8, "Error register", Mappable::Transmit,
                  [this] { return uint32_t{error_register()}; });
    // The drive consumes SYNC but does not produce it: bit 30 is refused.
    od.add_variable(0x1005, 0, DataType::Unsigned32, "COB-ID SYNC", rw, Mappable::No,
                    comm_.sync_cob_id, [](uint32_t v) {
                        // Example: 0x40000080 (producer bit set) is refused with ValueRange; 0x80
                        // is accepted.
                        return (v & (kExtendedFrame | kSyncProducer)) ? abort_code::ValueRange : 0u;
                    });
    od.add_variable(0x1006, 0, DataType::Unsigned32, "Communication cycle period", rw, Mappable::No,
                    comm_.cycle_period_us);
    od.add_text(0x1008, "Manufacturer device name", Access::Const,
                [] { return std::string("Tarvolo simulated servo drive"); });
    od.add_text(0x1009, "Manufacturer hardware version", Access::Const,
                [] { return std::string("SIM-1"); });
    od.add_text(0x100A, "Manufacturer software version", Access::Const,
                [this] { return "firmware " + std::to_string(firmware_version_); });
    od.add_variable(0x100C, 0, DataType::Unsigned16, "Guard time", rw, Mappable::No,
                    comm_.guard_time_ms);
    od.add_variable(0x100D, 0, DataType::Unsigned8, "Life time factor", rw, Mappable::No,
                    comm_.life_time_factor);
    od.add_variable(0x1017, 0, DataType::Unsigned16, "Producer heartbeat time", rw, Mappable::No,
                    comm_.heartbeat_ms, [this](uint32_t) {
                        heartbeat_elapsed_ = microseconds{0};
                        return 0u;
                    });
    // Each consumer entry holds the watched node in bits 16-23 and the timeout in ms in bits 0-15.
    od.add_heading(0x1016, "Consumer heartbeat time", ObjectKind::Array);
    od.add_constant(0x1016, 0, DataType::Unsigned8, "Highest sub-index supported",
                    kHeartbeatConsumers);
    for (uint8_t sub = 1; sub <= kHeartbeatConsumers; ++sub)
        od.add_variable(0x1016, sub, DataType::Unsigned32, "Consumer heartbeat time", rw,
                        Mappable::No, comm_.consumer_heartbeat[sub - 1], [this, sub](uint32_t v) {
                            const uint32_t refused = check_consumer_entry(sub, v);
                            // Clearing the timer means watch_master ignores the entry until that
                            // node's next heartbeat, so a new entry cannot time out before
                            // anything was heard.
                            if (refused == 0) since_heartbeat_[sub - 1].reset();
                            return refused;
                        });
    od.add_heading(0x1018, "Identity object", ObjectKind::Record);
    od.add_constant(0x1018, 0, DataType::Unsigned8, "Highest sub-index supported", 4);
    od.add_constant(0x1018, 1, DataType::Unsigned32, "Vendor-ID", 0);  // none registered
    od.add_constant(0x1018, 2, DataType::Unsigned32, "Product code", 0x00000402);
    od.add_constant(0x1018, 3, DataType::Unsigned32, "Revision number", 0x00010000);
    // The serial number reported is simply the node id.
    od.add_constant(0x1018, 4, DataType::Unsigned32, "Serial number", node_);
    od.add_text(
        0x2000, "Axis name", Access::ReadWrite, [this] { return axis_name_; },
        [this](const std::string& name) {
            // An over-long name is refused with TooLong and the old name is kept.
            if (name.size() > kAxisNameLimit) return abort_code::TooLong;
            axis_name_ = name;
            return 0u;
        });
}

void CanopenServer::add_error_objects() {
    auto& od = dictionary_;
    od.add_heading(0x1003, "Pre-defined error field", ObjectKind::Array);
    // Built by hand because both read and write are lambdas over error_history_ rather than a
    // field in comm_.
    ObjectEntry count;
    count.index = 0x1003;
    count.type = DataType::Unsigned8;
    count.name = "Number of errors";
    count.access = Access::ReadWrite;
    count.read = [this] { return static_cast<uint32_t>(error_history_.size()); };
    count.write = [this](uint32_t v) {
        if (v != 0) return abort_code::ValueRange;  // only clearing the history is allowed
        error_history_.clear();
        return 0u;
    };
    od.add(std::move(count));
    // Sub-index 1 is the newest error, because queue_emergency pushes to the front. Sub-indices
    // beyond the current count read 0.
    for (uint8_t sub = 1; sub <= kErrorHistoryDepth; ++sub)
        od.add_reader(
            0x1003, sub, DataType::Unsigned32, "Standard error field", Mappable::No,
            [this, sub] { return sub <= error_history_.size() ? error_history_[sub - 1] : 0u; });
    od.add_variable(0x1014, 0, DataType::Unsigned32, "COB-ID EMCY", Access::ReadWrite, Mappable::No,
                    comm_.emcy_cob_id, [this](uint32_t v) {
                        // Bits 29 and 30 are refused in the EMCY COB-ID.
                        if (v & (kExtendedFrame | 0x40000000u)) return abort_code::ValueRange;
                        const bool valid = (comm_.emcy_cob_id & kInvalid) == 0;
                        // The comparison is against the value currently held. While EMCY is valid
                        // only bit 31 may change: with 0x85 held, 0x80000085 is accepted but 0x86
                        // is refused.
                        if (valid && ((v ^ comm_.emcy_cob_id) & 0x1FFFFFFFu) != 0)
                            return abort_code::ValueRange;
                        return 0u;
                    });
    od.add_variable(0x1015, 0, DataType::Unsigned16, "Inhibit time EMCY", Access::ReadWrite,
                    Mappable::No, comm_.emcy_inhibit);
    od.add_heading(0x1029, "Error behavior", ObjectKind::Array);
    od.add_constant(0x1029, 0, DataType::Unsigned8, "Highest sub-index supported", 1);
    // 0, 1 or 2. lose_communication reads it: 0 drops OPERATIONAL to PRE-OPERATIONAL, 2 stops the
    // node, 1 leaves the state alone.
    od.add_variable(0x1029, 1, DataType::Unsigned8, "Communication error", Access::ReadWrite,
                    Mappable::No, comm_.communication_error_behaviour,
                    [](uint32_t v) { return v > 2 ? abort_code::ValueRange : 0u; });
}

// Two entries may not watch the same node (CiA 301); node 0 or time 0 switch an entry off.
uint32_t CanopenServer::check_consumer_entry(uint8_t sub, uint32_t value) const {
    // The top byte is reserved and must stay zero.
    if (value & 0xFF000000u) return abort_code::ValueRange;
    const uint32_t node = (value >> 16) & 0xFF;
    // Switching an entry off is accepted without the duplicate check.
    if (node == 0 || (value & 0xFFFF) == 0) return 0;
    // Only node ids 1..127 can be watched.
    if (node > 127) return abort_code::ValueRange;
    for (int i = 0; i < kHeartbeatConsumers; ++i) {
        const uint32_t other = comm_.consumer_heartbeat[i];
        // The entry being written and entries that are off are skipped. Example: sub 1 holds
        // 0x00030064 (node 3, 100 ms); writing 0x000300C8 to sub 2 is refused as
        // ParameterIncompatible.
        if (i + 1 != sub && ((other >> 16) & 0xFF) == node && (other & 0xFFFF) != 0)
            return abort_code::ParameterIncompatible;
    }
    return 0;
}

void CanopenServer::add_store_objects() {
    auto& od = dictionary_;
    // Each command object is an array with one sub-index. It acts only when the exact signature is
    // written; any other value is refused with CannotStore.
    auto add_command = [&od](uint16_t index, const char* title, const char* name,
                             uint32_t signature, std::function<void()> action) {
        od.add_heading(index, title, ObjectKind::Array);
        od.add_constant(index, 0, DataType::Unsigned8, "Highest sub-index supported", 1);
        ObjectEntry e;
        e.index = index;
        e.sub = 1;
        e.type = DataType::Unsigned32;
        e.name = name;
        e.access = Access::ReadWrite;
        e.read = [] { return 1u; };  // done on command
        e.write = [signature, action](uint32_t v) {
            if (v != signature) return abort_code::CannotStore;
            action();
            return 0u;
        };
        od.add(std::move(e));
    };
    add_command(0x1010, "Store parameters", "Save all parameters", kSaveSignature, [this] {
        // The snapshot is used by the next communication reset (through reset_communication) and
        // by reset application (for the axis name).
        stored_comm_ = comm_;
        stored_axis_name_ = axis_name_;
        if (on_store_parameters) on_store_parameters();
    });
    add_command(0x1011, "Restore default parameters", "Restore all default parameters",
                kLoadSignature, [this] {
                    // Clearing the snapshots changes nothing now; defaults come back at the next
                    // reset communication or reset application.
                    stored_comm_.reset();
                    stored_axis_name_.reset();
                    if (on_restore_defaults) on_restore_defaults();
                });
}

// Check for writes to sub-index 1 of a PDO communication parameter.
uint32_t CanopenServer::check_cob_id(const PdoParameters& pdo, uint32_t value) const {
    if (value & kExtendedFrame) return abort_code::ValueRange;
    // While the PDO exists only its valid bit may change.
    if (pdo.valid() && ((value ^ pdo.cob_id) & 0x1FFFFFFFu) != 0) return abort_code::ValueRange;
    return 0;
}

uint32_t CanopenServer::check_mapping_entry(uint32_t entry, bool transmit) const {
    // Zero marks an empty slot and is always accepted here; check_mapping_count refuses empty
    // slots that fall within the count.
    if (entry == 0) return 0;
    const uint16_t index = static_cast<uint16_t>(entry >> 16);
    const uint8_t sub = static_cast<uint8_t>(entry >> 8);
    const uint8_t bits = static_cast<uint8_t>(entry);
    const ObjectEntry* object = dictionary_.find(index, sub);
    if (!object) return abort_code::NoObject;
    const Mappable wanted = transmit ? Mappable::Transmit : Mappable::Receive;
    const bool direction = object->mappable == wanted || object->mappable == Mappable::Both;
    // The size is given in bytes and the entry length in bits: a 32-bit object needs 0x20. The
    // 16-bit exception holds for receive mappings only, and apply_rpdo then keeps the object's
    // upper bits.
    const bool length =
        bits == object->size * 8 || (object->low_word_mappable && !transmit && bits == 16);
    return direction && length ? 0u : abort_code::NotMappable;
}

uint32_t CanopenServer::check_mapping_count(const PdoParameters& pdo, uint32_t count,
                                            bool transmit) const {
    // The count can change only while the PDO is switched off (COB-ID bit 31 set).
    if (pdo.valid()) return abort_code::ParameterIncompatible;
    if (count > kMaxMappedEntries) return abort_code::ValueRange;
    uint32_t bits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (pdo.mapping[i] == 0 || check_mapping_entry(pdo.mapping[i], transmit))
            return abort_code::NotMappable;
        // Example: 0x60400010 and 0x607A0020 add up to 16 + 32 = 48 bits, which is accepted; a
        // third 32-bit entry makes 80 and gives MappingTooLong.
        bits += pdo.mapping[i] & 0xFF;
    }
    return bits > 64 ? abort_code::MappingTooLong : 0;
}

void CanopenServer::add_pdo_objects(int n, bool transmit) {
    auto& od = dictionary_;
    const auto rw = Access::ReadWrite;
    const auto no = Mappable::No;
    // For a TPDO with n = 2 this gives 1802h and 1A02h.
    const uint16_t comm_index = static_cast<uint16_t>((transmit ? 0x1800 : 0x1400) + n);
    const uint16_t map_index = static_cast<uint16_t>((transmit ? 0x1A00 : 0x1600) + n);
    // The lambdas below capture this reference into comm_. reset_communication assigns comm_ in
    // place, so the reference stays valid.
    PdoParameters& pdo = transmit ? comm_.tpdo[n] : comm_.rpdo[n];
    const std::string which = std::string(transmit ? "TPDO " : "RPDO ") + std::to_string(n + 1);
    od.add_heading(comm_index, which + " communication parameter", ObjectKind::Record);
    // A TPDO reports 5 although sub-index 4 is never added; reading it finds the index but not the
    // sub, so the answer is NoSubIndex.
    od.add_constant(comm_index, 0, DataType::Unsigned8, "Highest sub-index supported",
                    transmit ? 5 : 2);
    od.add_variable(comm_index, 1, DataType::Unsigned32, "COB-ID used by PDO", rw, no, pdo.cob_id,
                    [this, &pdo](uint32_t v) { return check_cob_id(pdo, v); });
    od.add_variable(comm_index, 2, DataType::Unsigned8, "Transmission type", rw, no,
                    pdo.transmission_type, [transmit](uint32_t v) {
                        return valid_transmission_type(v, transmit) ? 0u : abort_code::ValueRange;
                    });
    if (transmit) {
        // The inhibit time can only be written while the TPDO is switched off.
        od.add_variable(comm_index, 3, DataType::Unsigned16, "Inhibit time", rw, no,
                        pdo.inhibit_time,
                        [&pdo](uint32_t) { return pdo.valid() ? abort_code::ValueRange : 0u; });
        // In ms. check_event_tpdos compares it with the time since the last send; 0 disables the
        // timer.
        od.add_variable(comm_index, 5, DataType::Unsigned16, "Event timer", rw, no,
                        pdo.event_timer);
    }
    od.add_heading(map_index, which + " mapping parameter", ObjectKind::Record);
    od.add_variable(
        map_index, 0, DataType::Unsigned8, "Number of mapped objects", rw, no, pdo.mapped_count,
        [this, &pdo, transmit](uint32_t v) { return check_mapping_count(pdo, v, transmit); });
    for (uint8_t sub = 1; sub <= kMaxMappedEntries; ++sub)
        od.add_variable(map_index, sub, DataType::Unsigned32,
                        "Mapping entry " + std::to_string(sub), rw, no, pdo.mapping[sub - 1],
                        [this, &pdo, transmit](uint32_t v) {
                            // Entries change only while the PDO is off and the count is 0. So
                            // remapping goes: set COB-ID bit 31, write 0 to sub 0, write the
                            // entries, write the count, clear bit 31.
                            if (pdo.valid() || pdo.mapped_count != 0)
                                return abort_code::ParameterIncompatible;
                            return check_mapping_entry(v, transmit);
                        });
}

// Communication objects back to their defaults (or to what was stored), then boot-up.
void CanopenServer::reset_communication(std::vector<Frame>& replies) {
    // Everything below is runtime state that must not outlive the reset: SDO transfers, TPDO
    // references, buffered RPDOs, watch timers, error flags and pending EMCY.
    comm_ = stored_comm_ ? *stored_comm_ : default_parameters();
    guard_toggle_ = false;
    forced_abort_ = 0;
    transfer_ = SdoTransfer{};
    tpdo_state_ = {};
    rpdo_buffered_ = {};
    heartbeat_elapsed_ = microseconds{0};
    since_heartbeat_ = {};
    // Guarding is watched again only after the next guarding request sets this timer.
    since_guarding_.reset();
    heartbeat_lost_ = guarding_lost_ = false;
    rpdo_length_error_ = false;
    emcy_pending_.clear();
    since_emcy_.reset();
    nmt_ = NmtState::PreOperational;
    // The boot-up is a single zero byte on the guarding identifier. At construction `replies` is
    // spontaneous_ itself.
    replies.push_back(Frame::make(guarding_id(), {0x00}));
}

// Swapping hands over everything queued and leaves spontaneous_ empty for the next round.
std::vector<Frame> CanopenServer::take_spontaneous() {
    std::vector<Frame> sent;
    sent.swap(spontaneous_);
    return sent;
}

// Returns true only when an object value was written: a completed SDO download, an RPDO applied at
// once, or a SYNC that applied buffered RPDOs.
bool CanopenServer::on_frame(const Frame& frame, std::vector<Frame>& replies) {
    // NMT commands are handled in every state, including STOPPED.
    if (frame.id == 0x000 && !frame.remote) {
        on_nmt(frame, replies);
        return false;
    }
    if (frame.id == guarding_id()) {
        // Node guarding: answered in every NMT state, toggle bit alternating.
        if (frame.remote) {
            // Restarts the life time watch; the first request is what starts it.
            since_guarding_ = microseconds{0};
            if (guarding_lost_) regain_communication(Watch::Guarding);
            replies.push_back(
                Frame::make(guarding_id(), {static_cast<uint8_t>(static_cast<uint8_t>(nmt_) |
                                                                 (guard_toggle_ ? 0x80 : 0x00))}));
            guard_toggle_ = !guard_toggle_;
        }
        return false;
    }
    // Only heartbeats from nodes a consumer entry watches are consumed here; others fall through.
    if (on_heartbeat(frame)) return false;
    if (frame.remote) {
        // Remote frames other than guarding can only be TPDO requests.
        on_remote_request(frame, replies);
        return false;
    }
    // A stopped node answers only NMT and guarding and still consumes heartbeats; SDO, SYNC and
    // PDOs are ignored.
    if (nmt_ == NmtState::Stopped) return false;
    if (frame.id == sdo_request_id()) return on_sdo(frame, replies);
    // SYNC is recognised by the low 11 bits of 1005h.
    if (frame.id == (comm_.sync_cob_id & 0x7FF)) return on_sync(replies);
    // RPDOs are taken only in OPERATIONAL.
    if (nmt_ == NmtState::Operational) return on_rpdo(frame);
    return false;
}

void CanopenServer::enter(NmtState state) {
    // Only a transition into OPERATIONAL resets the TPDO state and buffered RPDOs; staying
    // operational keeps them.
    const bool entering = state == NmtState::Operational && nmt_ != NmtState::Operational;
    nmt_ = state;
    if (entering) {
        tpdo_state_ = {};
        rpdo_buffered_ = {};
        check_event_tpdos();  // no reference yet: each event-driven TPDO goes out once
    }
}

void CanopenServer::on_nmt(const Frame& frame, std::vector<Frame>& replies) {
    // An NMT command is two bytes: the command, then the node id, where 0 addresses all nodes.
    if (frame.length != 2) return;
    if (frame.data[1] != 0 && frame.data[1] != node_) return;
    switch (frame.data[0]) {
        case 0x01:
            enter(NmtState::Operational);
            break;
        case 0x02:
            enter(NmtState::Stopped);
            break;
        case 0x80:
            enter(NmtState::PreOperational);
            break;
        case 0x81:
            // Reset application restores the stored or default axis name and lets the owner reset
            // its own objects. It then resets communication, which also sends the boot-up.
            if (stored_axis_name_)
                axis_name_ = *stored_axis_name_;
            else
                axis_name_ = "Tarvolo axis";
            if (on_reset_application) on_reset_application();
            reset_communication(replies);
            break;
        case 0x82:
            reset_communication(replies);
            break;
        default:
            break;
    }
}

// ---- SDO server -----------------------------------------------------------

Frame CanopenServer::sdo_abort(uint16_t index, uint8_t sub, uint32_t code) const {
    // An abort frame uses command 0x80, with the abort code in bytes 4-7.
    return sdo_frame(sdo_response_id(), 0x80, index, sub, code);
}

bool CanopenServer::on_sdo(const Frame& frame, std::vector<Frame>& replies) {
    if (frame.length != 8) return false;  // SDO frames always carry 8 bytes
    const uint8_t command = frame.data[0];
    const uint16_t index = static_cast<uint16_t>(frame.data[1] | (frame.data[2] << 8));
    const uint8_t sub = frame.data[3];
    // The top three bits select the service: 0 download segment, 1 initiate download, 2 initiate
    // upload, 3 upload segment, 4 abort.
    const int specifier = command >> 5;
    if (specifier == 4) {  // abort from the client: the transfer ends, nothing to answer
        transfer_ = SdoTransfer{};
        return false;
    }
    // forced_abort_ is a one-shot: the next request of any kind is answered with it, and any
    // running transfer is dropped.
    if (forced_abort_) {
        replies.push_back(sdo_abort(index, sub, forced_abort_));
        forced_abort_ = 0;
        transfer_ = SdoTransfer{};
        return false;
    }
    // Segments continue the current transfer, so they are handled before the reset below.
    if (specifier == 0) return sdo_download_segment(frame, replies);
    if (specifier == 3) return sdo_upload_segment(frame, replies);
    transfer_ = SdoTransfer{};  // a new request ends any transfer in progress
    if (specifier != 1 && specifier != 2) {
        replies.push_back(sdo_abort(index, sub, abort_code::CommandSpecifier));
        return false;
    }
    const ObjectEntry* entry = dictionary_.find(index, sub);
    if (!entry) {
        // An unknown sub-index of a known index gives NoSubIndex; an unknown index gives NoObject.
        replies.push_back(sdo_abort(
            index, sub,
            dictionary_.has_index(index) ? abort_code::NoSubIndex : abort_code::NoObject));
        return false;
    }
    if (specifier == 2) return sdo_upload(*entry, replies);
    return sdo_download(frame, *entry, replies);
}

// Up to 4 bytes go expedited with their size; longer strings segmented.
bool CanopenServer::sdo_upload(const ObjectEntry& entry, std::vector<Frame>& replies) {
    if (!entry.readable()) {
        replies.push_back(sdo_abort(entry.index, entry.sub, abort_code::WriteOnly));
        return false;
    }
    const std::string bytes =
        entry.is_text() ? entry.read_text() : le_bytes(entry.read(), entry.size);
    // An empty result goes segmented, with size 0.
    if (!bytes.empty() && bytes.size() <= 4) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
            value |= uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
        // Example: a 2-byte value 0x1234 gives unused = 8 and command 0x4B, with the data 0x34,
        // 0x12 in bytes 4-5.
        const uint8_t unused = static_cast<uint8_t>((4 - bytes.size()) << 2);
        replies.push_back(sdo_frame(sdo_response_id(), static_cast<uint8_t>(0x43 | unused),
                                    entry.index, entry.sub, value));
        return false;
    }
    transfer_ = SdoTransfer{};
    transfer_.active = true;
    transfer_.upload = true;
    transfer_.index = entry.index;
    transfer_.sub = entry.sub;
    transfer_.data = bytes;
    // 0x41 announces a segmented upload with the total size in bytes 4-7; the client then asks
    // segment by segment.
    replies.push_back(sdo_frame(sdo_response_id(), 0x41, entry.index, entry.sub,
                                static_cast<uint32_t>(bytes.size())));
    return false;
}

bool CanopenServer::sdo_upload_segment(const Frame& frame, std::vector<Frame>& replies) {
    if (!transfer_.active || !transfer_.upload) {
        replies.push_back(sdo_abort(0, 0, abort_code::CommandSpecifier));
        return false;
    }
    // The toggle must alternate, starting clear. A mismatch aborts and discards the transfer.
    const bool toggle = frame.data[0] & 0x10;
    if (toggle != transfer_.toggle) {
        replies.push_back(sdo_abort(transfer_.index, transfer_.sub, abort_code::ToggleBit));
        transfer_ = SdoTransfer{};
        return false;
    }
    const size_t left = transfer_.data.size() - transfer_.offset;
    const size_t n = std::min(left, kSegmentBytes);
    // Example, 10 bytes: the first segment carries 7 bytes. The second carries 3 with command 0x19
    // (toggle 0x10, 4 unused bytes << 1 = 8, last bit 1).
    const bool last = left <= kSegmentBytes;
    Frame segment;
    segment.id = sdo_response_id();
    segment.length = 8;
    segment.data[0] =
        static_cast<uint8_t>((toggle ? 0x10 : 0) | ((kSegmentBytes - n) << 1) | (last ? 1 : 0));
    for (size_t i = 0; i < n; ++i)
        segment.data[1 + i] = static_cast<uint8_t>(transfer_.data[transfer_.offset + i]);
    replies.push_back(segment);
    transfer_.offset += n;
    transfer_.toggle = !transfer_.toggle;
    if (last) transfer_ = SdoTransfer{};
    return false;
}

bool CanopenServer::sdo_download(const Frame& frame, const ObjectEntry& entry,
                                 std::vector<Frame>& replies) {
    const uint8_t command = frame.data[0];
    if (!entry.writable()) {
        replies.push_back(sdo_abort(entry.index, entry.sub, abort_code::ReadOnly));
        return false;
    }
    const bool expedited = command & 0x02;
    const bool size_given = command & 0x01;
    if (expedited) {
        // With the size bit, bits 2-3 count unused bytes. For command 0x2B that is 2, so n = 2.
        // Without it, 4 bytes are assumed.
        const size_t n = size_given ? 4 - ((command >> 2) & 0x03) : 4;
        // Numeric entries must match their own size when a size is given. Without a size, exactly
        // entry.size bytes are taken from byte 4 on.
        if (!entry.is_text() && size_given && n != entry.size) {
            replies.push_back(sdo_abort(entry.index, entry.sub, abort_code::WrongLength));
            return false;
        }
        std::string bytes(reinterpret_cast<const char*>(&frame.data[4]),
                          entry.is_text() ? n : entry.size);
        const uint32_t refused = write_bytes(entry, bytes);
        if (refused) {
            replies.push_back(sdo_abort(entry.index, entry.sub, refused));
            return false;
        }
        replies.push_back(sdo_frame(sdo_response_id(), 0x60, entry.index, entry.sub, 0));
        // true reports a changed value to the caller of on_frame.
        return true;
    }
    // Segmented initiate: bytes 4-7 hold the total size, which only counts when the size bit is
    // set.
    const uint32_t size = load_le(frame, 4);
    if (size_given && !entry.is_text() && size != entry.size) {
        replies.push_back(sdo_abort(entry.index, entry.sub, abort_code::WrongLength));
        return false;
    }
    // The text size limit is checked up front when a size is announced.
    if (size_given && entry.is_text() && size > kAxisNameLimit) {
        replies.push_back(sdo_abort(entry.index, entry.sub, abort_code::TooLong));
        return false;
    }
    transfer_ = SdoTransfer{};
    transfer_.active = true;
    transfer_.index = entry.index;
    transfer_.sub = entry.sub;
    transfer_.size_given = size_given;
    transfer_.size = size;
    // The confirmation carries no size; the data follows in download segments.
    replies.push_back(sdo_frame(sdo_response_id(), 0x60, entry.index, entry.sub, 0));
    return false;
}

bool CanopenServer::sdo_download_segment(const Frame& frame, std::vector<Frame>& replies) {
    if (!transfer_.active || transfer_.upload) {
        replies.push_back(sdo_abort(0, 0, abort_code::CommandSpecifier));
        return false;
    }
    const uint8_t command = frame.data[0];
    const bool toggle = command & 0x10;
    if (toggle != transfer_.toggle) {
        replies.push_back(sdo_abort(transfer_.index, transfer_.sub, abort_code::ToggleBit));
        transfer_ = SdoTransfer{};
        return false;
    }
    // Bits 1-3 count unused bytes, so 0 means 7 data bytes.
    const size_t n = kSegmentBytes - ((command >> 1) & 0x07);
    transfer_.data.append(reinterpret_cast<const char*>(&frame.data[1]), n);
    // The cap bounds the buffer even when no size was announced.
    if (transfer_.data.size() > 4 * kAxisNameLimit) {
        replies.push_back(sdo_abort(transfer_.index, transfer_.sub, abort_code::TooLong));
        transfer_ = SdoTransfer{};
        return false;
    }
    // The confirmation echoes the segment's toggle bit.
    const uint8_t answer = static_cast<uint8_t>(0x20 | (toggle ? 0x10 : 0));
    transfer_.toggle = !transfer_.toggle;
    // Bit 0 clear means more segments follow.
    if (!(command & 0x01)) {
        replies.push_back(sdo_frame(sdo_response_id(), answer, 0, 0, 0));
        return false;
    }
    // The transfer is cleared before checking and writing, so every outcome below leaves no
    // transfer open.
    const SdoTransfer done = transfer_;
    transfer_ = SdoTransfer{};
    // An announced size must equal the bytes received.
    if (done.size_given && done.data.size() != done.size) {
        replies.push_back(sdo_abort(done.index, done.sub, abort_code::WrongLength));
        return false;
    }
    const ObjectEntry* entry = dictionary_.find(done.index, done.sub);
    if (!entry->is_text() && done.data.size() != entry->size) {
        replies.push_back(sdo_abort(done.index, done.sub, abort_code::WrongLength));
        return false;
    }
    const uint32_t refused = write_bytes(*entry, done.data);
    if (refused) {
        replies.push_back(sdo_abort(done.index, done.sub, refused));
        return false;
    }
    replies.push_back(sdo_frame(sdo_response_id(), answer, 0, 0, 0));
    return true;
}

uint32_t CanopenServer::write_bytes(const ObjectEntry& entry, const std::string& bytes) {
    // Text entries without a writer are answered as read-only.
    if (entry.is_text()) return entry.write_text ? entry.write_text(bytes) : abort_code::ReadOnly;
    uint32_t value = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i)
        value |= uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    // Numeric bytes are joined little-endian (at most 4) and cut to the entry's size before the
    // entry's write runs.
    return entry.write(mask_to_size(value, entry.size));
}

// ---- PDOs and SYNC ----------------------------------------------------------

bool CanopenServer::on_sync(std::vector<Frame>& replies) {
    // SYNC does nothing outside OPERATIONAL, not even applying buffered RPDOs.
    if (nmt_ != NmtState::Operational) return false;
    bool applied = false;
    // Buffered RPDOs are applied first, so TPDOs sampled at this same SYNC already show their
    // effect.
    for (int n = 0; n < kPdoCount; ++n)
        if (rpdo_buffered_[n]) {
            apply_rpdo(n, *rpdo_buffered_[n]);
            rpdo_buffered_[n].reset();
            applied = true;
        }
    for (int n = 0; n < kPdoCount; ++n) {
        const PdoParameters& pdo = comm_.tpdo[n];
        TpdoState& state = tpdo_state_[n];
        if (!pdo.valid()) continue;
        const uint32_t type = pdo.transmission_type;
        if (type == 252) {  // synchronous on request: sampled now, sent when asked
            state.sampled = tpdo_frame(n);
        } else if (type == 0) {  // acyclic synchronous: at the SYNC after a change
            const Frame now = tpdo_frame(n);
            // Type 0 sends on the first SYNC (nothing sent yet) and afterwards only when the frame
            // differs from the last one sent.
            if (!state.last_sent || !(now == *state.last_sent)) send_tpdo(n, now, replies);
        } else if (type <= 240 && ++state.sync_count >= type) {
            state.sync_count = 0;
            send_tpdo(n, tpdo_frame(n), replies);
        }
    }
    return applied;
}

bool CanopenServer::on_rpdo(const Frame& frame) {
    for (int n = 0; n < kPdoCount; ++n) {
        const PdoParameters& pdo = comm_.rpdo[n];
        // The first valid RPDO whose identifier matches takes the frame.
        if (!pdo.valid() || frame.id != (pdo.cob_id & 0x7FF)) continue;
        if (!full_length(n, frame)) return false;
        // strict_sync_ holds synchronous RPDOs until the next SYNC; a newer frame before that SYNC
        // replaces the buffered one.
        if (strict_sync_ && pdo.transmission_type <= 240) {
            rpdo_buffered_[n] = frame;  // takes effect at the next SYNC
            return false;
        }
        apply_rpdo(n, frame);
        return true;
    }
    return false;
}

namespace {
// EMCY error code raised by full_length for RPDOs shorter than their mapping.
constexpr uint16_t kPdoLengthError = 0x8210;
}

// A PDO shorter than its mapping is not processed and raises EMCY 8210h once;
// the next one of full length clears it. Extra bytes are ignored.
bool CanopenServer::full_length(int n, const Frame& frame) {
    const PdoParameters& pdo = comm_.rpdo[n];
    int bytes = 0;
    // Example: 16- and 32-bit entries need 6 bytes, so a 5-byte frame is refused.
    for (uint32_t i = 0; i < pdo.mapped_count; ++i) bytes += (pdo.mapping[i] & 0xFF) / 8;
    if (frame.length < bytes) {
        if (!rpdo_length_error_) {
            rpdo_length_error_ = true;
            queue_emergency(kPdoLengthError, 0);
        }
        return false;
    }
    if (rpdo_length_error_) {
        rpdo_length_error_ = false;
        // Sends the error-reset EMCY only if no other error remains in the error register.
        clear_communication_error();
    }
    return true;
}

// An entry mapped with fewer bits than its object (see
// ObjectEntry::low_word_mappable) replaces the object's low bits only.
void CanopenServer::apply_rpdo(int n, const Frame& frame) {
    const PdoParameters& pdo = comm_.rpdo[n];
    int offset = 0;
    for (uint32_t i = 0; i < pdo.mapped_count; ++i) {
        const uint32_t entry = pdo.mapping[i];
        const int bytes = (entry & 0xFF) / 8;
        uint32_t value = 0;
        // Bytes are taken in mapping order, little-endian. With entries 16 + 32 bits, data[0..1]
        // feed the first object and data[2..5] the second.
        for (int b = 0; b < bytes; ++b) value |= uint32_t(frame.data[offset + b]) << (8 * b);
        offset += bytes;
        const ObjectEntry* object =
            dictionary_.find(static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8));
        // Missing or read-only objects are skipped, but offset has already moved past their bytes.
        if (!object || !object->write) continue;
        if (bytes < object->size) {
            // Example: a 2-byte entry into a 4-byte object gives low_bits 0xFFFF. The object keeps
            // its upper 16 bits and takes the low 16 from the frame.
            const uint32_t low_bits = (1u << (8 * bytes)) - 1u;
            value = (object->read() & ~low_bits) | value;
        }
        object->write(value);
    }
}

Frame CanopenServer::tpdo_frame(int n) const {
    const PdoParameters& p = comm_.tpdo[n];
    Frame pdo;
    // Only the low 11 bits become the frame id.
    pdo.id = p.cob_id & 0x7FF;
    for (uint32_t i = 0; i < p.mapped_count; ++i) {
        const uint32_t entry = p.mapping[i];
        const ObjectEntry* object =
            dictionary_.find(static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8));
        // An object missing from the dictionary contributes zero bytes of its mapped length.
        const uint32_t value = object ? object->read() : 0;
        // Data stops at 8 bytes even if the mapping were longer.
        for (uint8_t b = 0; b < (entry & 0xFF) / 8 && pdo.length < 8; ++b)
            pdo.data[pdo.length++] = static_cast<uint8_t>(value >> (8 * b));
    }
    return pdo;
}

// Every send path goes through here, so the event and inhibit logic sees each send.
void CanopenServer::send_tpdo(int n, const Frame& pdo, std::vector<Frame>& out) {
    TpdoState& state = tpdo_state_[n];
    out.push_back(pdo);
    // last_sent drives type 0 and the inhibit time; reference drives change detection for types
    // 254/255.
    state.last_sent = pdo;
    state.reference = pdo;
    state.since_sent = microseconds{0};
    state.event = false;
}

// A remote frame on a TPDO's identifier asks for it (allowed while COB-ID
// bit 30 is clear); type 252 answers with what the last SYNC sampled.
void CanopenServer::on_remote_request(const Frame& frame, std::vector<Frame>& replies) {
    if (nmt_ != NmtState::Operational) return;
    for (int n = 0; n < kPdoCount; ++n) {
        const PdoParameters& pdo = comm_.tpdo[n];
        // A TPDO answers only if it is valid, allows remote requests (bit 30 clear) and has a
        // matching identifier.
        if (!pdo.valid() || (pdo.cob_id & kNoRtr) || frame.id != (pdo.cob_id & 0x7FF)) continue;
        const TpdoState& state = tpdo_state_[n];
        // sampled is set only by SYNC for type 252. Before the first SYNC the current data is sent
        // instead.
        if (pdo.transmission_type == 252 && state.sampled)
            send_tpdo(n, *state.sampled, replies);
        else
            send_tpdo(n, tpdo_frame(n), replies);
    }
}

// Event-driven TPDOs (254/255) go out when their data changed or their event
// timer ran out, never sooner than the inhibit time after the last one. On
// entering OPERATIONAL there is no reference yet, so each goes out once.
void CanopenServer::check_event_tpdos() {
    if (nmt_ != NmtState::Operational) return;
    for (int n = 0; n < kPdoCount; ++n) {
        const PdoParameters& pdo = comm_.tpdo[n];
        TpdoState& state = tpdo_state_[n];
        if (!pdo.valid() || !event_driven(pdo.transmission_type)) continue;
        const Frame now = tpdo_frame(n);
        // No reference means nothing has been sent since entering OPERATIONAL, which counts as a
        // change.
        const bool changed = !state.reference || !(now == *state.reference);
        const bool timer_due =
            pdo.event_timer != 0 && state.since_sent >= std::chrono::milliseconds(pdo.event_timer);
        // The event stays latched, so a change during the inhibit time is sent as soon as the
        // inhibit time expires.
        if (changed || timer_due) state.event = true;
        const bool inhibited =
            state.last_sent && state.since_sent < microseconds(100 * pdo.inhibit_time);
        if (state.event && !inhibited) send_tpdo(n, now, spontaneous_);
    }
}

// The owner calls this after changing drive objects, so event-driven TPDOs react at once instead
// of at the next tick.
void CanopenServer::after_change() {
    check_event_tpdos();
}

// ---- Time -------------------------------------------------------------------

void CanopenServer::tick(microseconds dt, bool late) {
    // Watch timers advance first, so a communication loss found here can already change the NMT
    // state before TPDOs and heartbeat are handled.
    watch_master(dt);
    for (TpdoState& state : tpdo_state_) state.since_sent += dt;
    if (since_emcy_) *since_emcy_ += dt;
    send_pending_emergency();
    check_event_tpdos();
    if (comm_.heartbeat_ms == 0) return;
    heartbeat_elapsed_ += dt;
    // While late is true no heartbeat is sent, but the elapsed time keeps growing, so the
    // heartbeat goes out at the first tick with late false.
    if (!late && heartbeat_elapsed_ >= std::chrono::milliseconds(comm_.heartbeat_ms)) {
        heartbeat_elapsed_ = microseconds{0};
        // A heartbeat is one byte holding the NMT state, without the toggle bit used by guarding.
        spontaneous_.push_back(Frame::make(guarding_id(), {static_cast<uint8_t>(nmt_)}));
    }
}

// ---- Emergency --------------------------------------------------------------

// Only the generic error bit: the commissioning program reads 1001h as "the
// drive has an error", and the error code (603Fh, EMCY) says which.
uint8_t CanopenServer::error_register() const {
    // When the owner provides in_error, it decides the generic bit; otherwise active_error_ does.
    const bool error = in_error ? in_error() : active_error_ != 0;
    const bool communication = communication_lost() || rpdo_length_error_;
    // Bit 0 is generic and bit 4 is communication; a communication error sets both. A lost
    // heartbeat with no drive error gives 0x11.
    return uint8_t((error || communication ? 0x01 : 0x00) | (communication ? 0x10 : 0x00));
}

void CanopenServer::emergency(uint16_t code, uint8_t manufacturer_code) {
    // A code of 0 clears active_error_ and queues an error-reset EMCY.
    active_error_ = code;
    queue_emergency(code, manufacturer_code);
}

void CanopenServer::queue_emergency(uint16_t code, uint8_t manufacturer_code) {
    if (code != 0) {
        // The error code fills the low 16 bits and the manufacturer byte bits 16-23. The newest
        // error is at the front and the oldest falls off past kErrorHistoryDepth.
        error_history_.push_front(code | (uint32_t(manufacturer_code) << 16));
        if (error_history_.size() > kErrorHistoryDepth) error_history_.pop_back();
    }
    // Id 0 is filled in with the EMCY COB-ID when the frame is sent. The error register is
    // captured now, at queue time.
    emcy_pending_.push_back(
        Frame::make(0, {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                        error_register(), manufacturer_code, 0, 0, 0, 0}));
    send_pending_emergency();
}

// EMCY goes out in pre-operational and operational, at most one per inhibit time.
void CanopenServer::send_pending_emergency() {
    while (!emcy_pending_.empty()) {
        // Pending EMCY is dropped, not kept, while STOPPED or while EMCY is switched off.
        if (nmt_ == NmtState::Stopped || (comm_.emcy_cob_id & kInvalid)) {
            emcy_pending_.clear();
            return;
        }
        // The inhibit time is in units of 100 µs. The queue waits and tick retries it.
        if (since_emcy_ && *since_emcy_ < microseconds(100 * comm_.emcy_inhibit)) return;
        Frame emcy = emcy_pending_.front();
        emcy_pending_.pop_front();
        emcy.id = comm_.emcy_cob_id & 0x7FF;
        spontaneous_.push_back(emcy);
        since_emcy_ = microseconds{0};
    }
}

// ---- Watching the master ----------------------------------------------------

namespace {
constexpr uint16_t kHeartbeatOrGuardingError = 0x8130;
}

// A heartbeat (or boot-up) of a node that a consumer entry watches.
bool CanopenServer::on_heartbeat(const Frame& frame) {
    // Accepts one-byte frames on 701h-77Fh only, so node 0 is excluded.
    if (frame.remote || frame.length != 1 || frame.id <= 0x700 || frame.id > 0x77F) return false;
    const uint32_t node = frame.id - 0x700;
    bool watched = false;
    for (int i = 0; i < kHeartbeatConsumers; ++i) {
        const uint32_t entry = comm_.consumer_heartbeat[i];
        // Every entry watching that node is restarted.
        if (((entry >> 16) & 0xFF) != node || (entry & 0xFFFF) == 0) continue;
        since_heartbeat_[i] = microseconds{0};
        watched = true;
    }
    if (watched && heartbeat_lost_) regain_communication(Watch::Heartbeat);
    return watched;
}

void CanopenServer::watch_master(microseconds dt) {
    bool heartbeat_lost = false;
    for (int i = 0; i < kHeartbeatConsumers; ++i) {
        const uint32_t entry = comm_.consumer_heartbeat[i];
        const uint32_t ms = entry & 0xFFFF;
        // An entry is skipped when it is off or its timer is not running (nothing heard yet, or it
        // just timed out).
        if (!since_heartbeat_[i] || ms == 0 || ((entry >> 16) & 0xFF) == 0) continue;
        *since_heartbeat_[i] += dt;
        // Strictly later: with 100 ms, a gap of exactly 100 ms still counts as received in time.
        if (*since_heartbeat_[i] > std::chrono::milliseconds(ms)) {
            since_heartbeat_[i].reset();  // watched again from its next heartbeat
            heartbeat_lost = true;
        }
    }
    // Life time is guard time times factor: 100 ms × 3 = 300 ms. A zero in either factor disables
    // the watch.
    const uint32_t life_ms = comm_.guard_time_ms * comm_.life_time_factor;
    if (since_guarding_ && life_ms != 0) {
        *since_guarding_ += dt;
        if (*since_guarding_ > std::chrono::milliseconds(life_ms)) {
            since_guarding_.reset();
            lose_communication(Watch::Guarding);
        }
    }
    // Heartbeat loss is reported after guarding, and lose_communication reacts only once for both.
    if (heartbeat_lost) lose_communication(Watch::Heartbeat);
}

// One reaction while the master is missed, whichever watch missed it first.
void CanopenServer::lose_communication(Watch watch) {
    const bool lost_already = communication_lost();
    (watch == Watch::Heartbeat ? heartbeat_lost_ : guarding_lost_) = true;
    if (lost_already) return;
    queue_emergency(kHeartbeatOrGuardingError, 0);
    send_pending_emergency();
    // Behaviour 1 and any other value keep the NMT state.
    switch (comm_.communication_error_behaviour) {
        case 0:
            if (nmt_ == NmtState::Operational) enter(NmtState::PreOperational);
            break;
        case 2:
            enter(NmtState::Stopped);
            break;
        default:
            break;
    }
    if (on_communication_lost) on_communication_lost();
}

void CanopenServer::regain_communication(Watch watch) {
    (watch == Watch::Heartbeat ? heartbeat_lost_ : guarding_lost_) = false;
    clear_communication_error();
}

void CanopenServer::clear_communication_error() {
    // error_register() also covers the other watch and the RPDO length flag, so the reset EMCY
    // waits until all are clear.
    if (error_register() != 0) return;  // another error is still present
    queue_emergency(0, 0);              // error reset
    send_pending_emergency();
}

}  // namespace sim
