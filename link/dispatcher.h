// The one receive path. Every frame of the adapter goes through the frame
// dispatcher, which hands it to whoever listens for its identifier (or for
// every frame): an exchange waiting for its reply, an SDO transfer, the scan,
// the bus trace, the NMT panel, tarvolo-cli's dump. Nothing else reads the
// adapter or clears its buffer, so no listener takes a frame from another.
//
// The dispatcher reads the adapter's trace tap (vci/trace_tap.h) through a
// reader of its own: every frame received and every frame sent, in bus order,
// with the adapter's time stamp. Received frames go to every kind of listener;
// sent ones only to those that listen to everything (the trace).
//
// Time and frames come through a FramePort: the program's reads the tap on the
// steady clock, a wait waking the moment a frame arrives; tests use
// ManualClockPort, which never waits: when no frame is there, its clock jumps
// to the deadline. Protocol code asks the dispatcher for the time and for
// waits, so it runs the same on both.
//
// The dispatcher belongs to one thread (the GUI thread in the program, the
// main thread in tarvolo-cli).
#ifndef TARVOLO_LINK_DISPATCHER_H
#define TARVOLO_LINK_DISPATCHER_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/can_frame.h"

using BusMicros = std::chrono::microseconds;

struct ReceivedFrame {
    CanFrame frame;
    BusMicros at{0};        // when the dispatcher took it, on the dispatcher's clock
    uint64_t time_us = 0;   // the adapter's time stamp (microseconds since 1970)
    bool sent = false;      // a frame this process sent, not one received
    bool extended = false;  // a 29-bit identifier
};

class FramePort {
public:
    virtual ~FramePort() = default;
    virtual BusMicros now() const = 0;
    // Takes at most `capacity` waiting frames (`at` left unset); when none is
    // waiting, first waits until one arrives or the clock reaches `until`.
    virtual int take(ReceivedFrame* out, int capacity, BusMicros until) = 0;
    // Frames the port lost because they were not taken in time.
    virtual uint64_t lost() const { return 0; }
};

// A port reading the adapter's trace tap through a reader of its own, from
// the moment it is made.
class TapPort : public FramePort {
public:
    TapPort();
    ~TapPort() override;
    TapPort(const TapPort&) = delete;
    TapPort& operator=(const TapPort&) = delete;
    uint64_t lost() const override;

protected:
    // Takes what is waiting; never waits.
    int take_waiting(ReceivedFrame* out, int capacity);
    // Waits until a frame is there or `wait` has passed; true when one is there.
    bool wait_for_frame(BusMicros wait);

private:
    int32_t reader_ = 0;
};

// The adapter on the steady clock: a wait ends as soon as a frame arrives.
std::unique_ptr<FramePort> adapter_port();

// The adapter on a clock that moves only when told to, or when a wait finds
// nothing to take (then it jumps to the wait's deadline). On the in-process
// simulated bus the drives answer inside Transmit, so every wait ends at once.
class ManualClockPort : public TapPort {
public:
    BusMicros now() const override { return now_; }
    int take(ReceivedFrame* out, int capacity, BusMicros until) override;
    void advance(BusMicros dt) { now_ += dt; }

protected:
    void jump_to(BusMicros t) { now_ = std::max(now_, t); }

private:
    BusMicros now_{0};
};

class FrameDispatcher {
public:
    using Listener = std::function<void(const ReceivedFrame&)>;

    static FrameDispatcher& instance();

    void set_port(std::unique_ptr<FramePort> port);
    FramePort& port() { return *port_; }
    BusMicros now() const { return port_->now(); }

    // Returns a handle for unlisten(). A listener may listen or unlisten while
    // it is called; one added then first hears the next frame.
    // Received base frames with this identifier.
    int listen(uint32_t id, Listener listener);
    // Every received frame.
    int listen_all(Listener listener);
    // Every frame, received and sent (the trace, the NMT panel, dump).
    int listen_everything(Listener listener);
    void unlisten(int handle);

    // Hands every frame waiting in the adapter to its listeners; never waits.
    // A request's sender pumps before sending: what came before answers
    // nothing of it.
    int pump();
    // The same from an idle timer (the trace's, the NMT panel's): the received
    // frames stay listed as waiting() until the next pump() or run_until(), as
    // they would have waited in the adapter's buffer (the console lists them).
    int pump_idle();
    // Hands frames to their listeners as they arrive until `done()` holds or
    // the clock reaches `deadline`. True when done() held.
    bool run_until(BusMicros deadline, const std::function<bool()>& done);

    // Received frames that idle pumps handed out since the last pump() (at
    // most kWaitingFrames, the oldest kept, as an adapter's buffer keeps them).
    const std::vector<ReceivedFrame>& waiting() const { return waiting_; }
    static constexpr size_t kWaitingFrames = 64;

    // Received frames no protocol listener heard (dropped), since the
    // dispatcher was made.
    uint64_t unheard() const { return unheard_; }
    // Frames lost before the dispatcher took them (the tap's ring overran).
    uint64_t lost() const { return port_->lost(); }

private:
    FrameDispatcher();
    enum class Hears { Id, Received, Everything };
    struct Entry {
        int handle;
        Hears hears;
        uint32_t id;
        Listener listener;
    };
    int add(Hears hears, uint32_t id, Listener listener);
    int take_and_dispatch(BusMicros until, bool idle);
    void dispatch(const ReceivedFrame& frame);
    void compact();

    std::unique_ptr<FramePort> port_;
    std::vector<Entry> entries_;
    int next_handle_ = 1;
    int dispatching_ = 0;
    bool removed_ = false;
    uint64_t unheard_ = 0;
    std::vector<ReceivedFrame> waiting_;
};

// Listens while it lives.
class ScopedListener {
public:
    ScopedListener() = default;
    ScopedListener(uint32_t id, FrameDispatcher::Listener listener)
        : handle_(FrameDispatcher::instance().listen(id, std::move(listener))) {}
    explicit ScopedListener(FrameDispatcher::Listener listener)
        : handle_(FrameDispatcher::instance().listen_all(std::move(listener))) {}
    // Hears every frame, sent ones too.
    static ScopedListener everything(FrameDispatcher::Listener listener) {
        ScopedListener l;
        l.handle_ = FrameDispatcher::instance().listen_everything(std::move(listener));
        return l;
    }
    ~ScopedListener() { reset(); }
    ScopedListener(ScopedListener&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    ScopedListener& operator=(ScopedListener&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            other.handle_ = 0;
        }
        return *this;
    }
    ScopedListener(const ScopedListener&) = delete;
    ScopedListener& operator=(const ScopedListener&) = delete;
    void reset() {
        if (handle_) FrameDispatcher::instance().unlisten(handle_);
        handle_ = 0;
    }
    bool active() const { return handle_ != 0; }

private:
    int handle_ = 0;
};

#endif
