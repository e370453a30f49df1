/*
 * Runs the simulated bus. Every entry point takes the recursive mutex, gathers the frames meant
 * for the receiver into a local list, and hands them to the attached sink only after releasing the
 * lock. transmit() first releases held late replies and brings the drives up to real time.
 * distribute() then passes the frame to the drives breadth first, each reply reaching the other
 * drives too, and collect_spontaneous() adds what the drives sent on their own. Time moves in
 * Drive::kStep steps through advance_drives(), fed by the real clock or by advance().
 */
#include "sim/bus.h"

#include <algorithm>
#include <deque>

namespace sim {

// The drive list stays empty until reset(). The clock reference is taken here, so the first
// catch-up does not replay time since the clock's epoch.
Bus::Bus() : last_real_(std::chrono::steady_clock::now()) {}
Bus::~Bus() = default;

Bus& Bus::instance() {
    // The function-local static and call_once make the first caller fill in the default drives
    // exactly once, even when several threads arrive together.
    static Bus bus;
    static std::once_flag populated;
    std::call_once(populated, [] { bus.reset(); });
    return bus;
}

std::vector<int> Bus::default_nodes() {
    return {1, 3, 17};
}

uint32_t Bus::default_firmware(int node_id) {
    // Node 17 gets a different firmware number from every other node.
    return node_id == 17 ? 1230u : 1231u;
}

void Bus::reset(const std::vector<int>& node_ids) {
    // Boot-up frames are gathered under the lock and delivered after it is released.
    std::vector<Frame> deliver;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        drives_.clear();
        for (int id : node_ids)
            drives_.push_back(std::make_unique<Drive>(id, default_firmware(id)));
        log_.clear();
        silent_.clear();
        late_.clear();
        duplicated_.clear();
        held_.clear();
        extra_.clear();
        // The sink, the manual-clock switch and the outside-frame counter survive a reset.
        failures_ = Failures{};
        last_real_ = std::chrono::steady_clock::now();
        pending_time_ = std::chrono::microseconds{0};
        // The fresh drives' boot-up frames go to the receiver and also reach the other new drives.
        collect_spontaneous(deliver);
    }
    deliver_outside(deliver);
}

void Bus::add_drive(std::unique_ptr<Drive> drive) {
    std::vector<Frame> deliver;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // A drive already at this node ID is replaced; the recursive mutex lets remove_drive lock
        // again.
        remove_drive(drive->node_id());
        drives_.push_back(std::move(drive));
        collect_spontaneous(deliver);
    }
    deliver_outside(deliver);
}

void Bus::remove_drive(int node_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Erase-remove destroys every drive with the ID, so any pointer from drive() to one of them no
    // longer refers to a live drive.
    drives_.erase(std::remove_if(drives_.begin(), drives_.end(),
                                 [&](const auto& d) { return d->node_id() == node_id; }),
                  drives_.end());
}

// Returns the first drive at the ID, or null. The lock is released on return, so the pointer is
// only good while that drive stays on the bus.
Drive* Bus::drive(int node_id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& d : drives_)
        if (d->node_id() == node_id) return d.get();
    return nullptr;
}

void Bus::attach(Sink sink) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sink_ = std::move(sink);
}

void Bus::detach() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sink_ = nullptr;
}

bool Bus::transmit(const Frame& frame) {
    std::vector<Frame> deliver;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // An unplugged adapter sends nothing: the frame is neither logged nor counted.
        if (failures_.unplugged) return false;
        // Late replies held from the previous exchange go first, before the new frame reaches any
        // drive.
        deliver.swap(held_);
        // What the drives sent while time passed comes before the answers.
        catch_up_real_time(deliver);
        // When the log reaches 100000 frames, the oldest 50000 are removed in one erase, so
        // trimming happens once per 50000 frames instead of on every frame.
        if (log_.size() >= kTransmittedLogLimit)  // drop the older half at once: amortised O(1)
            log_.erase(log_.begin(), log_.begin() + kTransmittedLogLimit / 2);
        log_.push_back(frame);
        ++outside_frames_;
        // A null origin means every drive that is not silent sees the outside frame.
        distribute(frame, nullptr, deliver);
        collect_spontaneous(deliver);
        // Extra frames are delivered once, after the replies, and then forgotten.
        deliver.insert(deliver.end(), extra_.begin(), extra_.end());
        extra_.clear();
        // Pulled out while the frame went out: nothing comes back to the adapter.
        if (failures_.unplugged) deliver.clear();
    }
    deliver_outside(deliver);
    return true;
}

void Bus::distribute(const Frame& frame, const Drive* origin, std::vector<Frame>& deliver) {
    struct Sent {
        Frame frame;
        const Drive* origin;
    };
    // Breadth-first queue of frames with their senders. kChainLimit counts handled frames; once it
    // is reached, frames still queued reach no drive, though frames already added to deliver still
    // go out.
    std::deque<Sent> pending{{frame, origin}};
    for (size_t handled = 0; !pending.empty() && handled < kChainLimit; ++handled) {
        const Sent sent = pending.front();
        pending.pop_front();
        for (auto& d : drives_) {
            // A drive never receives its own frame, and a silent drive neither hears nor answers.
            if (d.get() == sent.origin || silent_.count(d->node_id())) continue;
            std::vector<Frame> replies;
            d->on_frame(sent.frame, replies);
            const bool twice = duplicated_.count(d->node_id()) != 0;
            // A late node's replies go to held_ instead of this delivery. A duplicated node's
            // replies go to the receiver twice but are queued for the other drives only once.
            std::vector<Frame>& target = late_.count(d->node_id()) ? held_ : deliver;
            for (const Frame& r : replies) {
                target.push_back(r);
                if (twice) target.push_back(r);
                pending.push_back({r, d.get()});
            }
        }
    }
}

void Bus::collect_spontaneous(std::vector<Frame>& deliver) {
    for (size_t i = 0; i < drives_.size(); ++i) {
        Drive* d = drives_[i].get();
        // Frames are taken from every drive, silent ones included, so a silent drive's frames are
        // drained and dropped instead of piling up.
        std::vector<Frame> sent = d->take_spontaneous();
        if (silent_.count(d->node_id())) continue;
        for (const Frame& f : sent) {
            (late_.count(d->node_id()) ? held_ : deliver).push_back(f);
            // Each spontaneous frame also reaches the other drives, which may answer it.
            distribute(f, d, deliver);
        }
    }
}

void Bus::deliver_outside(const std::vector<Frame>& frames) {
    Sink sink;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The sink is copied under the lock; with no sink attached, the frames are dropped.
        sink = sink_;
    }
    // Delivered outside the lock: the sink takes the receiver's own lock.
    if (sink)
        for (const Frame& r : frames) sink(r);
}

void Bus::set_late(int node_id, bool late) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (late)
        late_.insert(node_id);
    else
        late_.erase(node_id);
}

void Bus::release_held_replies() {
    std::vector<Frame> deliver;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Only the held replies go out, and no drive is stepped.
        deliver.swap(held_);
    }
    deliver_outside(deliver);
}

void Bus::abort_next_sdo(int node_id, uint32_t code) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A missing node, or one without a CANopen server, ignores the request. drive() locks again,
    // which the recursive mutex allows.
    if (Drive* d = drive(node_id))
        if (CanopenServer* c = d->canopen()) c->abort_next_sdo(code);
}

void Bus::set_duplicate_replies(int node_id, bool twice) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (twice)
        duplicated_.insert(node_id);
    else
        duplicated_.erase(node_id);
}

void Bus::add_extra_frame(const Frame& frame) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    extra_.push_back(frame);
}

void Bus::catch_up() {
    std::vector<Frame> deliver;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // This does nothing under the manual clock.
        catch_up_real_time(deliver);
    }
    deliver_outside(deliver);
}

// Bypasses the drives, the log, the counter and the unplugged switch, so only the receiver sees
// the frame.
void Bus::inject(const Frame& frame) {
    Sink sink;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        sink = sink_;
    }
    if (sink) sink(frame);
}

std::vector<Frame> Bus::transmitted() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Returns a copy, so the caller can read it while frames keep arriving.
    return log_;
}

uint64_t Bus::outside_frames() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return outside_frames_;
}

void Bus::clear_transmitted() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    log_.clear();
}

void Bus::set_silent(int node_id, bool silent) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (silent)
        silent_.insert(node_id);
    else
        silent_.erase(node_id);
}

void Bus::use_manual_clock(bool manual) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    manual_clock_ = manual;
    // The clock reference restarts on every mode change, so time spent under the manual clock is
    // not replayed when the real clock returns.
    last_real_ = std::chrono::steady_clock::now();
}

void Bus::advance(std::chrono::microseconds dt) {
    std::vector<Frame> deliver;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // advance_drives does not check manual_clock_, so this also steps the drives under the
        // real clock.
        advance_drives(dt, deliver);
    }
    deliver_outside(deliver);
}

// The drives move on together in steps of Drive::kStep, so that a frame one
// drive sends at some moment reaches the others at that moment.
void Bus::advance_drives(std::chrono::microseconds dt, std::vector<Frame>& deliver) {
    // A longer gap is cut to kLongestCatchUp. The remainder below one step carries over in
    // pending_time_: advancing two and a half steps runs two now and adds the half step to the
    // next call.
    if (dt > Drive::kLongestCatchUp) dt = Drive::kLongestCatchUp;
    pending_time_ += dt;
    while (pending_time_ >= Drive::kStep) {
        pending_time_ -= Drive::kStep;
        for (auto& d : drives_) d->advance(Drive::kStep);
        // Spontaneous frames are collected after every step, so a frame sent in one step reaches
        // the other drives before the next step runs.
        collect_spontaneous(deliver);
    }
}

void Bus::catch_up_real_time(std::vector<Frame>& deliver) {
    if (manual_clock_) return;
    const auto now = std::chrono::steady_clock::now();
    // Elapsed time is measured in whole microseconds, and a zero or negative span runs no step.
    const auto dt = std::chrono::duration_cast<std::chrono::microseconds>(now - last_real_);
    last_real_ = now;
    if (dt.count() > 0) advance_drives(dt, deliver);
}

}  // namespace sim
