// The simulated CAN bus: the drives on it, the frames sent on it, and the
// switches that tests use to make it misbehave. The adapter library's `sim`
// backend uses the one process-wide instance; the standalone simulator uses
// its own.
#ifndef TARVOLO_SIM_BUS_H
#define TARVOLO_SIM_BUS_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/drive.h"
#include "sim/frame.h"

namespace sim {

// Library calls that tests can make fail.
struct Failures {
    bool open = false;
    bool init = false;
    bool start = false;
    bool close = false;
    bool unplugged = false;  // transmit and receive fail, as with the adapter pulled out
};

class Bus {
public:
    using Sink = std::function<void(const Frame&)>;

    Bus();
    ~Bus();

    // The bus behind the adapter library's `sim` backend.
    static Bus& instance();

    // Default drives: node IDs 1, 3 and 17; drive 17 carries firmware without CANopen.
    static std::vector<int> default_nodes();
    static uint32_t default_firmware(int node_id);
    // Replaces every drive by fresh drives at `node_ids`, clears the log,
    // the failures and the silent set. The new drives power up: each CANopen
    // drive sends its boot-up message, seen by whoever is attached by then.
    void reset(const std::vector<int>& node_ids = default_nodes());
    // A drive powered up on the bus (it sends its boot-up message).
    void add_drive(std::unique_ptr<Drive> drive);
    void remove_drive(int node_id);
    Drive* drive(int node_id);

    // Where frames that the drives send go (the adapter's receive queue).
    void attach(Sink sink);
    void detach();

    // A frame sent by the program: logged, seen by every drive, answers delivered.
    // Every frame a drive sends reaches the other drives as well as the
    // receiver, so drives can talk to each other (PDOs between nodes).
    // Returns false when the adapter is unplugged.
    bool transmit(const Frame& frame);
    // A frame put on the bus by somebody else, delivered to the receiver as is.
    void inject(const Frame& frame);

    // The frames sent since the last clear; only the most recent
    // kTransmittedLogLimit are kept, so a long run does not grow without bound.
    static constexpr size_t kTransmittedLogLimit = 100000;
    std::vector<Frame> transmitted() const;
    void clear_transmitted();
    // How many frames came from outside since the bus was made (never cleared):
    // lets a drive tell a frame from outside from one another drive sent.
    uint64_t outside_frames() const;

    void set_silent(int node_id, bool silent);
    Failures& failures() { return failures_; }

    // Late answers: the node's replies are held back and delivered at the start
    // of the next transmit (before that frame reaches the drives), that is
    // after the exchange that asked for them has stopped waiting; or earlier
    // by release_held_replies().
    void set_late(int node_id, bool late);
    void release_held_replies();
    // The node's next SDO request is answered with this CiA 301 abort code
    // instead of being carried out (drives with CANopen only).
    void abort_next_sdo(int node_id, uint32_t code);
    // Every reply of the node is sent twice.
    void set_duplicate_replies(int node_id, bool twice);
    // A frame delivered once, right after the replies of the next transmit
    // (for example a frame from another node arriving in the same exchange).
    void add_extra_frame(const Frame& frame);
    // Moves the drives to the present time (real clock only); for a program
    // that shows the drives between frames. Time that passed without a
    // catch-up (the host stalled) is replayed at once: every step but the
    // last is late (see Drive::advance).
    void catch_up();

    // Time: real time by default; a manual clock only moves with advance(),
    // and the drives live through every step of it on time.
    void use_manual_clock(bool manual);
    void advance(std::chrono::microseconds dt);
    // The real clock (the steady clock unless a test sets its own).
    using RealClock = std::function<std::chrono::steady_clock::time_point()>;
    void set_real_clock(RealClock clock);

    // Most frames one event may set off among the drives (a guard against
    // two drives configured to answer each other for ever).
    static constexpr size_t kChainLimit = 1000;

private:
    void catch_up_real_time(std::vector<Frame>& deliver);
    void advance_drives(std::chrono::microseconds dt, std::vector<Frame>& deliver,
                        bool replay = false);
    // Hands `frame` (sent by `origin`, null for the outside) to every other
    // drive, and what they send in turn, breadth first; everything the drives
    // send is added to `deliver` (or held back for late nodes).
    void distribute(const Frame& frame, const Drive* origin, std::vector<Frame>& deliver);
    // Frames the drives sent on their own (boot-up, heartbeat, PDOs, EMCY).
    void collect_spontaneous(std::vector<Frame>& deliver);
    void deliver_outside(const std::vector<Frame>& frames);

    mutable std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<Drive>> drives_;
    std::vector<Frame> log_;
    std::set<int> silent_;
    std::set<int> late_;
    std::set<int> duplicated_;
    std::vector<Frame> held_;
    std::vector<Frame> extra_;
    Failures failures_;
    Sink sink_;
    bool manual_clock_ = false;
    RealClock real_clock_ = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point last_real_;
    std::chrono::microseconds pending_time_{0};
    uint64_t outside_frames_ = 0;
};

}  // namespace sim

#endif
