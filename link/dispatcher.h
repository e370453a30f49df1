// The one receive path. Every frame read from the adapter goes through the
// frame dispatcher, which hands it to whoever listens for its identifier (or
// for every frame): an exchange waiting for its reply, an SDO transfer, a
// watcher. Nothing else reads the adapter or clears its buffer, so no listener
// takes a frame from another.
//
// Time and frames come through a FramePort: the program's reads the adapter
// and the steady clock, waiting for frames on the adapter's receive queue;
// tests use ManualClockPort, which never waits: when no frame is there, its
// clock jumps to the deadline. Protocol code asks the dispatcher for the time
// and for waits, so it runs the same on both.
//
// The dispatcher belongs to one thread (the GUI thread in the program, the
// main thread in tarvolo-cli).
#ifndef TARVOLO_LINK_DISPATCHER_H
#define TARVOLO_LINK_DISPATCHER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/can_frame.h"

using BusMicros = std::chrono::microseconds;

struct ReceivedFrame {
    CanFrame frame;
    BusMicros at{0};  // when the dispatcher took it from the adapter
};

class FramePort {
public:
    virtual ~FramePort() = default;
    virtual BusMicros now() const = 0;
    // Takes at most `capacity` waiting frames; when none is waiting, first
    // waits until one arrives or the clock reaches `until`.
    virtual int take(CanFrame* out, int capacity, BusMicros until) = 0;
};

// The adapter on the steady clock: a wait ends as soon as a frame arrives.
std::unique_ptr<FramePort> adapter_port();

// The adapter on a clock that moves only when told to, or when a wait finds
// nothing to take (then it jumps to the wait's deadline). On the in-process
// simulated bus the drives answer inside Transmit, so every wait ends at once.
class ManualClockPort : public FramePort {
public:
    BusMicros now() const override { return now_; }
    int take(CanFrame* out, int capacity, BusMicros until) override;
    void advance(BusMicros dt) { now_ += dt; }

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
    int listen(uint32_t id, Listener listener);
    int listen_all(Listener listener);
    void unlisten(int handle);

    // Hands every frame waiting in the adapter to its listeners; never waits.
    int pump();
    // Hands frames to their listeners as they arrive until `done()` holds or
    // the clock reaches `deadline`. True when done() held.
    bool run_until(BusMicros deadline, const std::function<bool()>& done);

    // Frames nobody listened for (dropped), since the dispatcher was made.
    uint64_t unheard() const { return unheard_; }

private:
    FrameDispatcher();
    struct Entry {
        int handle;
        bool all;
        uint32_t id;
        Listener listener;
    };
    void dispatch(const ReceivedFrame& frame);
    void compact();

    std::unique_ptr<FramePort> port_;
    std::vector<Entry> entries_;
    int next_handle_ = 1;
    int dispatching_ = 0;
    bool removed_ = false;
    uint64_t unheard_ = 0;
};

// Listens while it lives.
class ScopedListener {
public:
    ScopedListener() = default;
    ScopedListener(uint32_t id, FrameDispatcher::Listener listener)
        : handle_(FrameDispatcher::instance().listen(id, std::move(listener))) {}
    explicit ScopedListener(FrameDispatcher::Listener listener)
        : handle_(FrameDispatcher::instance().listen_all(std::move(listener))) {}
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
