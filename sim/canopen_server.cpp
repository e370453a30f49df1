#include "sim/canopen_server.h"

namespace sim {

namespace {
constexpr uint32_t kExtendedFrame = 0x20000000u;
constexpr uint32_t kSyncProducer = 0x40000000u;
constexpr uint32_t kNoRtr = 0x40000000u;  // TPDO COB-ID: remote requests not allowed
constexpr uint8_t kMaxMappedEntries = 8;

uint32_t load_le(const Frame& f, int from) {
    return uint32_t(f.data[from]) | (uint32_t(f.data[from + 1]) << 8) |
           (uint32_t(f.data[from + 2]) << 16) | (uint32_t(f.data[from + 3]) << 24);
}

Frame sdo_frame(uint32_t id, uint8_t command, uint16_t index, uint8_t sub, uint32_t value) {
    return Frame::make(id, {command, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                            sub, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
}

bool valid_transmission_type(uint32_t type, bool transmit) {
    if (type <= 240) return true;
    if (transmit) return type >= 252;  // 252/253 on request, 254/255 event-driven
    return type >= 254;
}
}  // namespace

CanopenServer::CanopenServer(int node_id) : node_(static_cast<uint32_t>(node_id)) {
    add_communication_objects();
    add_pdo_objects(0x1400, 0x1600, rpdo_, false);
    add_pdo_objects(0x1800, 0x1A00, tpdo_, true);
    reset_communication(spontaneous_);  // power-on: the boot-up message goes out
}

std::vector<Frame> CanopenServer::take_spontaneous() {
    std::vector<Frame> sent;
    sent.swap(spontaneous_);
    return sent;
}

void CanopenServer::add_communication_objects() {
    dictionary_.add_constant(0x1000, 0, 4, 0x00020192);  // drive profile, servo drive
    // The drive consumes SYNC but does not produce it: bit 30 is refused.
    dictionary_.add_variable(
        0x1005, 0, 4, Access::ReadWrite, Mappable::No, sync_cob_id_, [](uint32_t v) {
            return (v & (kExtendedFrame | kSyncProducer)) ? abort_code::ValueRange : 0u;
        });
    dictionary_.add_variable(0x1006, 0, 4, Access::ReadWrite, Mappable::No, cycle_period_us_);
    dictionary_.add_variable(0x100C, 0, 2, Access::ReadWrite, Mappable::No, guard_time_ms_);
    dictionary_.add_variable(0x100D, 0, 1, Access::ReadWrite, Mappable::No, life_time_factor_);
    dictionary_.add_constant(0x1018, 0, 1, 4);
    dictionary_.add_constant(0x1018, 1, 4, 0x00000000);  // vendor ID: none registered
    dictionary_.add_constant(0x1018, 2, 4, 0x00000402);  // product code
    dictionary_.add_constant(0x1018, 3, 4, 0x00010000);  // revision
    dictionary_.add_constant(0x1018, 4, 4, node_);       // serial number
}

uint32_t CanopenServer::check_cob_id(const PdoParameters& pdo, uint32_t value) const {
    if (value & kExtendedFrame) return abort_code::ValueRange;
    // While the PDO exists only its valid bit may change.
    if (pdo.valid() && ((value ^ pdo.cob_id) & 0x1FFFFFFFu) != 0) return abort_code::ValueRange;
    return 0;
}

uint32_t CanopenServer::check_mapping_entry(uint32_t entry, bool transmit) const {
    if (entry == 0) return 0;
    const uint16_t index = static_cast<uint16_t>(entry >> 16);
    const uint8_t sub = static_cast<uint8_t>(entry >> 8);
    const uint8_t bits = static_cast<uint8_t>(entry);
    const ObjectEntry* object = dictionary_.find(index, sub);
    if (!object) return abort_code::NoObject;
    const Mappable wanted = transmit ? Mappable::Transmit : Mappable::Receive;
    if (object->mappable != wanted || bits != object->size * 8) return abort_code::NotMappable;
    return 0;
}

uint32_t CanopenServer::check_mapping_count(const PdoParameters& pdo, uint32_t count,
                                            bool transmit) const {
    if (pdo.valid()) return abort_code::ParameterIncompatible;
    if (count > kMaxMappedEntries) return abort_code::ValueRange;
    uint32_t bits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (pdo.mapping[i] == 0 || check_mapping_entry(pdo.mapping[i], transmit))
            return abort_code::NotMappable;
        bits += pdo.mapping[i] & 0xFF;
    }
    return bits > 64 ? abort_code::MappingTooLong : 0;
}

void CanopenServer::add_pdo_objects(uint16_t comm_index, uint16_t map_index, PdoParameters& pdo,
                                    bool transmit) {
    dictionary_.add_constant(comm_index, 0, 1, transmit ? 5 : 2);
    dictionary_.add_variable(comm_index, 1, 4, Access::ReadWrite, Mappable::No, pdo.cob_id,
                             [this, &pdo](uint32_t v) { return check_cob_id(pdo, v); });
    dictionary_.add_variable(
        comm_index, 2, 1, Access::ReadWrite, Mappable::No, pdo.transmission_type,
        [transmit](uint32_t v) {
            return valid_transmission_type(v, transmit) ? 0u : abort_code::ValueRange;
        });
    if (transmit) {
        dictionary_.add_variable(
            comm_index, 3, 2, Access::ReadWrite, Mappable::No, pdo.inhibit_time,
            [&pdo](uint32_t) { return pdo.valid() ? abort_code::ValueRange : 0u; });
        dictionary_.add_variable(comm_index, 5, 2, Access::ReadWrite, Mappable::No,
                                 pdo.event_timer);
    }
    dictionary_.add_variable(
        map_index, 0, 1, Access::ReadWrite, Mappable::No, pdo.mapped_count,
        [this, &pdo, transmit](uint32_t v) { return check_mapping_count(pdo, v, transmit); });
    for (uint8_t sub = 1; sub <= kMaxMappedEntries; ++sub)
        dictionary_.add_variable(map_index, sub, 4, Access::ReadWrite, Mappable::No,
                                 pdo.mapping[sub - 1], [this, &pdo, transmit](uint32_t v) {
                                     if (pdo.valid() || pdo.mapped_count != 0)
                                         return abort_code::ParameterIncompatible;
                                     return check_mapping_entry(v, transmit);
                                 });
}

// Communication objects back to their defaults: the pre-defined connection set
// (RPDO carrying the controlword, TPDO carrying the statusword), then boot-up.
void CanopenServer::reset_communication(std::vector<Frame>& replies) {
    sync_cob_id_ = 0x80;
    cycle_period_us_ = 0;
    guard_time_ms_ = 0;
    life_time_factor_ = 0;
    rpdo_ = PdoParameters{};
    rpdo_.cob_id = 0x200 + node_;
    rpdo_.mapped_count = 1;
    rpdo_.mapping[0] = 0x60400010;
    tpdo_ = PdoParameters{};
    tpdo_.cob_id = 0x180 + node_;
    tpdo_.mapped_count = 1;
    tpdo_.mapping[0] = 0x60410010;
    guard_toggle_ = false;
    sync_count_ = 0;
    tpdo_sampled_.reset();
    forced_abort_ = 0;
    nmt_ = NmtState::PreOperational;
    replies.push_back(Frame::make(guarding_id(), {0x00}));
}

bool CanopenServer::on_frame(const Frame& frame, std::vector<Frame>& replies) {
    if (frame.id == 0x000 && !frame.remote) {
        on_nmt(frame, replies);
        return false;
    }
    if (frame.id == guarding_id()) {
        // Node guarding: answered in every NMT state, toggle bit alternating.
        if (frame.remote) {
            replies.push_back(
                Frame::make(guarding_id(), {static_cast<uint8_t>(static_cast<uint8_t>(nmt_) |
                                                                 (guard_toggle_ ? 0x80 : 0x00))}));
            guard_toggle_ = !guard_toggle_;
        }
        return false;
    }
    if (frame.remote) {
        on_remote_request(frame, replies);
        return false;
    }
    if (nmt_ == NmtState::Stopped) return false;
    if (frame.id == sdo_request_id()) return on_sdo(frame, replies);
    if (frame.id == (sync_cob_id_ & 0x7FF)) {
        on_sync(replies);
        return false;
    }
    if (nmt_ == NmtState::Operational && rpdo_.valid() && frame.id == (rpdo_.cob_id & 0x7FF)) {
        on_rpdo(frame);
        return true;
    }
    return false;
}

void CanopenServer::on_nmt(const Frame& frame, std::vector<Frame>& replies) {
    if (frame.length != 2) return;
    if (frame.data[1] != 0 && frame.data[1] != node_) return;
    switch (frame.data[0]) {
        case 0x01:
            nmt_ = NmtState::Operational;
            break;
        case 0x02:
            nmt_ = NmtState::Stopped;
            break;
        case 0x80:
            nmt_ = NmtState::PreOperational;
            break;
        case 0x81:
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

Frame CanopenServer::sdo_abort(uint16_t index, uint8_t sub, uint32_t code) const {
    return sdo_frame(sdo_response_id(), 0x80, index, sub, code);
}

bool CanopenServer::on_sdo(const Frame& frame, std::vector<Frame>& replies) {
    if (frame.length != 8) return false;  // SDO frames always carry 8 bytes
    const uint8_t command = frame.data[0];
    const uint16_t index = static_cast<uint16_t>(frame.data[1] | (frame.data[2] << 8));
    const uint8_t sub = frame.data[3];
    const int specifier = command >> 5;
    if (specifier == 4) return false;  // abort from the client: nothing to answer
    if (forced_abort_) {
        replies.push_back(sdo_abort(index, sub, forced_abort_));
        forced_abort_ = 0;
        return false;
    }
    if (specifier != 1 && specifier != 2) {
        replies.push_back(sdo_abort(index, sub, abort_code::CommandSpecifier));
        return false;
    }
    const ObjectEntry* entry = dictionary_.find(index, sub);
    if (!entry) {
        replies.push_back(sdo_abort(
            index, sub,
            dictionary_.has_index(index) ? abort_code::NoSubIndex : abort_code::NoObject));
        return false;
    }
    if (specifier == 2) {  // upload
        if (entry->access == Access::WriteOnly) {
            replies.push_back(sdo_abort(index, sub, abort_code::WriteOnly));
            return false;
        }
        const uint8_t size_bits = static_cast<uint8_t>((4 - entry->size) << 2);
        replies.push_back(sdo_frame(sdo_response_id(), static_cast<uint8_t>(0x43 | size_bits),
                                    index, sub, mask_to_size(entry->read(), entry->size)));
        return false;
    }
    // Download: only the expedited form (all objects fit in 4 bytes).
    const bool expedited = command & 0x02;
    const bool size_given = command & 0x01;
    if (!expedited) {
        replies.push_back(sdo_abort(index, sub, abort_code::CommandSpecifier));
        return false;
    }
    if (entry->access == Access::ReadOnly) {
        replies.push_back(sdo_abort(index, sub, abort_code::ReadOnly));
        return false;
    }
    if (size_given && 4 - ((command >> 2) & 0x03) != entry->size) {
        replies.push_back(sdo_abort(index, sub, abort_code::WrongLength));
        return false;
    }
    const uint32_t refused = entry->write(mask_to_size(load_le(frame, 4), entry->size));
    if (refused) {
        replies.push_back(sdo_abort(index, sub, refused));
        return false;
    }
    replies.push_back(sdo_frame(sdo_response_id(), 0x60, index, sub, 0));
    return true;
}

void CanopenServer::on_sync(std::vector<Frame>& replies) {
    if (nmt_ != NmtState::Operational || !tpdo_.valid()) return;
    const uint32_t type = tpdo_.transmission_type;
    if (type == 252) {  // synchronous on request: sampled now, sent when asked
        tpdo_sampled_ = tpdo_frame();
        return;
    }
    if (type == 0 || type > 240)
        return;  // acyclic and event-driven TPDOs are not sent on SYNC here
    if (++sync_count_ < type) return;
    sync_count_ = 0;
    replies.push_back(tpdo_frame());
}

Frame CanopenServer::tpdo_frame() const {
    Frame pdo;
    pdo.id = tpdo_.cob_id & 0x7FF;
    for (uint32_t i = 0; i < tpdo_.mapped_count; ++i) {
        const uint32_t entry = tpdo_.mapping[i];
        const ObjectEntry* object =
            dictionary_.find(static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8));
        const uint32_t value = object ? object->read() : 0;
        for (uint8_t b = 0; b < (entry & 0xFF) / 8 && pdo.length < 8; ++b)
            pdo.data[pdo.length++] = static_cast<uint8_t>(value >> (8 * b));
    }
    return pdo;
}

// A remote frame on the TPDO's identifier asks for the TPDO (allowed while
// COB-ID bit 30 is clear); type 252 answers with what the last SYNC sampled.
void CanopenServer::on_remote_request(const Frame& frame, std::vector<Frame>& replies) {
    if (nmt_ != NmtState::Operational || !tpdo_.valid() || (tpdo_.cob_id & kNoRtr)) return;
    if (frame.id != (tpdo_.cob_id & 0x7FF)) return;
    if (tpdo_.transmission_type == 252)
        replies.push_back(tpdo_sampled_ ? *tpdo_sampled_ : tpdo_frame());
    else
        replies.push_back(tpdo_frame());
}

// A PDO shorter than its mapping is not processed; extra bytes are ignored.
void CanopenServer::on_rpdo(const Frame& frame) {
    int offset = 0;
    for (uint32_t i = 0; i < rpdo_.mapped_count; ++i) offset += (rpdo_.mapping[i] & 0xFF) / 8;
    if (frame.length < offset) return;
    offset = 0;
    for (uint32_t i = 0; i < rpdo_.mapped_count; ++i) {
        const uint32_t entry = rpdo_.mapping[i];
        const int bytes = (entry & 0xFF) / 8;
        uint32_t value = 0;
        for (int b = 0; b < bytes; ++b) value |= uint32_t(frame.data[offset + b]) << (8 * b);
        offset += bytes;
        const ObjectEntry* object =
            dictionary_.find(static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8));
        if (object && object->write) object->write(value);
    }
}

}  // namespace sim
