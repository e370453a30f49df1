// The drive's CiA 301 communication: NMT states with the boot-up message, the
// SDO server (expedited and segmented), four receive and four transmit PDOs
// (synchronous, on request, event-driven with inhibit time and event timer),
// SYNC, node guarding, the heartbeat producer, the emergency producer with
// its error history, and storing and restoring parameters.
//
// The drive also watches its master: the heartbeat consumer (1016h, up to
// four nodes) and life guarding (100Ch x 100Dh, from the first guarding
// request). When a watched heartbeat or the guarding requests stop, the
// drive sends EMCY 8130h (error register bit 4), changes its NMT state as
// 1029h sub 01h says (0 pre-operational, 1 no change, 2 stopped) and tells
// the device profile, which stops the axis as 6007h says. Monitoring of a
// heartbeat starts with the first heartbeat received from that node; the
// next heartbeat or guarding request clears the error (EMCY 0000h).
//
// Received synchronous PDOs (types 0-240) are held until the next SYNC, as
// CiA 301 asks; lenient mode applies them at once instead (for a master that
// maps its RPDO synchronous but sends no SYNC). Asynchronous RPDOs (254, 255)
// are applied on arrival in both modes. An RPDO shorter than its mapping is
// not processed: EMCY 8210h (error register bit 4) until one of full length
// arrives. Event-driven TPDOs (254, 255) go out once on entering OPERATIONAL,
// so that a master learns the present state without asking.
//
// After a stall of its host the drive replays the lost time at once; a
// heartbeat that fell due meanwhile goes out once, late, and the period
// counts from then (a producer never sends a burst).
#ifndef TARVOLO_SIM_CANOPEN_SERVER_H
#define TARVOLO_SIM_CANOPEN_SERVER_H

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame.h"
#include "sim/object_dictionary.h"

namespace sim {

enum class NmtState : uint8_t { Stopped = 0x04, Operational = 0x05, PreOperational = 0x7F };

struct PdoParameters {
    uint32_t cob_id = 0;  // bit 31 set: PDO not valid; bit 30 set (TPDO): no remote request
    uint32_t transmission_type = 255;
    uint32_t inhibit_time = 0;  // 100 µs
    uint32_t event_timer = 0;   // ms
    uint32_t mapped_count = 0;
    std::array<uint32_t, 8> mapping{};  // index << 16 | sub << 8 | bits
    bool valid() const { return (cob_id & 0x80000000u) == 0; }
};

constexpr int kPdoCount = 4;
constexpr int kHeartbeatConsumers = 4;

// The communication parameters (1000h-1FFFh) that reset communication restores.
struct CommunicationParameters {
    uint32_t sync_cob_id = 0x80;
    uint32_t cycle_period_us = 0;
    uint32_t guard_time_ms = 0;
    uint32_t life_time_factor = 0;
    uint32_t heartbeat_ms = 0;
    uint32_t emcy_cob_id = 0;
    uint32_t emcy_inhibit = 0;                                       // 100 µs
    std::array<uint32_t, kHeartbeatConsumers> consumer_heartbeat{};  // node << 16 | ms
    uint32_t communication_error_behaviour = 0;                      // 1029h sub 01h
    std::array<PdoParameters, kPdoCount> rpdo;
    std::array<PdoParameters, kPdoCount> tpdo;
};

class CanopenServer {
public:
    CanopenServer(int node_id, uint32_t firmware_version);

    ObjectDictionary& dictionary() { return dictionary_; }
    const ObjectDictionary& dictionary() const { return dictionary_; }
    NmtState nmt_state() const { return nmt_; }

    // Every frame on the bus; answers go to `replies`. Returns true when the
    // frame wrote objects (an SDO download, a received PDO, or a SYNC that
    // applied buffered PDOs).
    bool on_frame(const Frame& frame, std::vector<Frame>& replies);
    // After the device profile has acted on written objects: event-driven
    // TPDOs whose data changed go out.
    void after_change();
    // One step of the drive's time: heartbeat, event timers, inhibit times.
    // `late`: the step replays time already past (the host stalled), so a
    // heartbeat due in it waits for the first step on time.
    void tick(std::chrono::microseconds dt, bool late = false);
    // Frames the drive sent on its own since the last call (boot-up,
    // heartbeat, event-driven TPDOs, EMCY).
    std::vector<Frame> take_spontaneous();

    // An error occurred (code != 0) or was cleared (code 0): the error
    // register follows, the error history grows and an EMCY goes out.
    void emergency(uint16_t code, uint8_t manufacturer_code);
    uint8_t error_register() const;

    // Device profile hooks: reset node restores the application parameters;
    // storing saves them; restoring defaults forgets what was stored.
    std::function<void()> on_reset_application;
    std::function<void()> on_store_parameters;
    std::function<void()> on_restore_defaults;
    // Device profile: an error is present (error register 1001h, bit 0).
    std::function<bool()> in_error;
    // Device profile: the master's heartbeat or guarding was lost.
    std::function<void()> on_communication_lost;
    bool communication_lost() const { return heartbeat_lost_ || guarding_lost_; }

    // Strict (the default): synchronous RPDOs take effect at the next SYNC;
    // lenient (false): on arrival.
    void set_strict_sync(bool strict) { strict_sync_ = strict; }

    // Test switch: the next SDO request is answered with this abort code.
    void abort_next_sdo(uint32_t code) { forced_abort_ = code; }

    const PdoParameters& rpdo(int n = 0) const { return comm_.rpdo[n]; }
    const PdoParameters& tpdo(int n = 0) const { return comm_.tpdo[n]; }

    static constexpr uint32_t kSaveSignature = 0x65766173;  // "save"
    static constexpr uint32_t kLoadSignature = 0x64616F6C;  // "load"
    static constexpr size_t kErrorHistoryDepth = 8;
    static constexpr size_t kAxisNameLimit = 32;

private:
    struct SdoTransfer {
        bool active = false;
        bool upload = false;
        uint16_t index = 0;
        uint8_t sub = 0;
        bool toggle = false;
        bool size_given = false;
        uint32_t size = 0;
        std::string data;
        size_t offset = 0;
    };
    struct TpdoState {
        std::optional<Frame> last_sent;
        std::optional<Frame> reference;  // event-driven: the data a change is judged against
        std::optional<Frame> sampled;    // type 252: taken at SYNC
        bool event = false;
        uint32_t sync_count = 0;
        std::chrono::microseconds since_sent{0};
    };

    uint32_t sdo_request_id() const { return 0x600u + node_; }
    uint32_t sdo_response_id() const { return 0x580u + node_; }
    uint32_t guarding_id() const { return 0x700u + node_; }
    CommunicationParameters default_parameters() const;

    void add_communication_objects();
    void add_error_objects();
    void add_store_objects();
    void add_pdo_objects(int n, bool transmit);
    void reset_communication(std::vector<Frame>& replies);
    void on_nmt(const Frame& frame, std::vector<Frame>& replies);
    void enter(NmtState state);

    bool on_sdo(const Frame& frame, std::vector<Frame>& replies);
    bool sdo_upload(const ObjectEntry& entry, std::vector<Frame>& replies);
    bool sdo_download(const Frame& frame, const ObjectEntry& entry, std::vector<Frame>& replies);
    bool sdo_upload_segment(const Frame& frame, std::vector<Frame>& replies);
    bool sdo_download_segment(const Frame& frame, std::vector<Frame>& replies);
    uint32_t write_bytes(const ObjectEntry& entry, const std::string& bytes);
    Frame sdo_abort(uint16_t index, uint8_t sub, uint32_t code) const;

    bool on_sync(std::vector<Frame>& replies);
    bool on_rpdo(const Frame& frame);
    bool full_length(int n, const Frame& frame);
    void apply_rpdo(int n, const Frame& frame);
    void on_remote_request(const Frame& frame, std::vector<Frame>& replies);
    Frame tpdo_frame(int n) const;
    void send_tpdo(int n, const Frame& pdo, std::vector<Frame>& out);
    void check_event_tpdos();
    void send_pending_emergency();
    bool on_heartbeat(const Frame& frame);
    void watch_master(std::chrono::microseconds dt);
    // What watched the master and missed it: a heartbeat consumer or life guarding.
    enum class Watch { Heartbeat, Guarding };
    void lose_communication(Watch watch);
    void regain_communication(Watch watch);
    void clear_communication_error();
    void queue_emergency(uint16_t code, uint8_t manufacturer_code);
    uint32_t check_consumer_entry(uint8_t sub, uint32_t value) const;

    uint32_t check_mapping_entry(uint32_t entry, bool transmit) const;
    uint32_t check_mapping_count(const PdoParameters& pdo, uint32_t count, bool transmit) const;
    uint32_t check_cob_id(const PdoParameters& pdo, uint32_t value) const;

    uint32_t node_;
    uint32_t firmware_version_;
    ObjectDictionary dictionary_;
    NmtState nmt_ = NmtState::PreOperational;
    CommunicationParameters comm_;
    std::optional<CommunicationParameters> stored_comm_;
    std::string axis_name_;
    std::optional<std::string> stored_axis_name_;
    bool guard_toggle_ = false;
    bool strict_sync_ = true;
    uint32_t forced_abort_ = 0;
    SdoTransfer transfer_;
    std::array<TpdoState, kPdoCount> tpdo_state_;
    std::array<std::optional<Frame>, kPdoCount> rpdo_buffered_;
    std::chrono::microseconds heartbeat_elapsed_{0};
    // Watching the master: time since the last heartbeat of each consumer
    // entry (empty until the first one arrives) and since the last guarding request.
    std::array<std::optional<std::chrono::microseconds>, kHeartbeatConsumers> since_heartbeat_;
    std::optional<std::chrono::microseconds> since_guarding_;
    bool heartbeat_lost_ = false;
    bool guarding_lost_ = false;
    bool rpdo_length_error_ = false;
    // Emergency producer.
    uint16_t active_error_ = 0;
    std::deque<uint32_t> error_history_;  // newest first: code | manufacturer info << 16
    std::deque<Frame> emcy_pending_;
    std::optional<std::chrono::microseconds> since_emcy_;
    std::vector<Frame> spontaneous_;
};

}  // namespace sim

#endif
