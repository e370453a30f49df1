// The drive's CiA 301 communication: NMT states with the boot-up message,
// the expedited SDO server, the first receive and transmit PDO, SYNC and
// node guarding. The device profile (CiA 402) adds its objects to the
// dictionary and is told when written objects must take effect.
//
// Received PDOs are applied at once, whatever their transmission type: the
// program that commissions the drive sends SYNC only during set-up.
#ifndef TARVOLO_SIM_CANOPEN_SERVER_H
#define TARVOLO_SIM_CANOPEN_SERVER_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/frame.h"
#include "sim/object_dictionary.h"

namespace sim {

enum class NmtState : uint8_t { Stopped = 0x04, Operational = 0x05, PreOperational = 0x7F };

struct PdoParameters {
    uint32_t cob_id = 0;  // bit 31 set: PDO not valid
    uint32_t transmission_type = 255;
    uint32_t inhibit_time = 0;  // 100 µs
    uint32_t event_timer = 0;   // ms
    uint32_t mapped_count = 0;
    std::array<uint32_t, 8> mapping{};  // index << 16 | sub << 8 | bits
    bool valid() const { return (cob_id & 0x80000000u) == 0; }
};

class CanopenServer {
public:
    explicit CanopenServer(int node_id);

    ObjectDictionary& dictionary() { return dictionary_; }
    NmtState nmt_state() const { return nmt_; }

    // Every frame on the bus; answers go to `replies`. Returns true when the
    // frame wrote objects (an SDO download or a received PDO).
    bool on_frame(const Frame& frame, std::vector<Frame>& replies);

    // Called after a reset node, for the device profile to restore its defaults.
    std::function<void()> on_reset_application;

    // Frames the drive sent on its own since the last call (boot-up, ...).
    std::vector<Frame> take_spontaneous();

    // Test switch: the next SDO request is answered with this abort code.
    void abort_next_sdo(uint32_t code) { forced_abort_ = code; }

    const PdoParameters& rpdo() const { return rpdo_; }
    const PdoParameters& tpdo() const { return tpdo_; }

private:
    uint32_t sdo_request_id() const { return 0x600u + node_; }
    uint32_t sdo_response_id() const { return 0x580u + node_; }
    uint32_t guarding_id() const { return 0x700u + node_; }

    void add_communication_objects();
    void add_pdo_objects(uint16_t comm_index, uint16_t map_index, PdoParameters& pdo,
                         bool transmit);
    void reset_communication(std::vector<Frame>& replies);
    void on_nmt(const Frame& frame, std::vector<Frame>& replies);
    bool on_sdo(const Frame& frame, std::vector<Frame>& replies);
    void on_sync(std::vector<Frame>& replies);
    void on_rpdo(const Frame& frame);
    void on_remote_request(const Frame& frame, std::vector<Frame>& replies);
    Frame tpdo_frame() const;
    Frame sdo_abort(uint16_t index, uint8_t sub, uint32_t code) const;
    uint32_t check_mapping_entry(uint32_t entry, bool transmit) const;
    uint32_t check_mapping_count(const PdoParameters& pdo, uint32_t count, bool transmit) const;
    uint32_t check_cob_id(const PdoParameters& pdo, uint32_t value) const;

    uint32_t node_;
    ObjectDictionary dictionary_;
    NmtState nmt_ = NmtState::PreOperational;
    bool guard_toggle_ = false;
    uint32_t forced_abort_ = 0;
    uint32_t sync_cob_id_ = 0x80;
    uint32_t cycle_period_us_ = 0;
    uint32_t guard_time_ms_ = 0;
    uint32_t life_time_factor_ = 0;
    uint32_t sync_count_ = 0;
    PdoParameters rpdo_;
    PdoParameters tpdo_;
    std::optional<Frame> tpdo_sampled_;
    std::vector<Frame> spontaneous_;
};

}  // namespace sim

#endif
