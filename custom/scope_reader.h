// The scope's fast reads of the drive maker's protocol, each reply matched to
// its read.
//
// A reply does not name the register it answers; the drive answers one
// request after the other, in order. So the reader keeps at most one read
// unanswered: a read waits for its reply up to a bound (far above the drive's
// usual answer time) instead of a fixed window, and a read that got none is
// owed. Before the next request goes out, the reader listens for the owed
// reply up to the same bound and drops it; then it empties the receive
// buffer and sends. When the owed reply comes only with the next request
// (both in one batch), the last value reply of the batch is the answer, the
// earlier one the owed reply. Frames from other identifiers, and
// acknowledgements (one byte), are passed over.
//
// What stays impossible to tell apart: an owed reply that arrives after both
// bounds have passed, alone, inside the next read's wait.
#ifndef TARVOLO_CUSTOM_SCOPE_READER_H
#define TARVOLO_CUSTOM_SCOPE_READER_H

#include <cstdint>
#include <functional>
#include <optional>

#include "custom/custom_protocol.h"
#include "link/adapter.h"

class ScopeReader {
public:
    // How the reader reaches the drive; link_port() is the adapter's.
    struct Port {
        std::function<void()> clear;  // empties the receive buffer
        std::function<bool(uint32_t id, const custom_protocol::Request& request)> send;
        // Waits up to `wait_ms` for the first frame, then takes all waiting (at most `capacity`).
        std::function<int(CanFrame* out, int capacity, int wait_ms)> take;
        std::function<double()> now_ms;
    };
    static Port link_port();

    // A reply later than this is not waited for (the drive answers in under 6 ms).
    static constexpr int kReplyBoundMs = 20;

    explicit ScopeReader(Port port = link_port()) : port_(std::move(port)) {}
    void set_port(Port port) { port_ = std::move(port); }

    // One read of `request` from the drive at `request_id`; nothing when no
    // reply came within the bound (or the transmit was refused).
    std::optional<int32_t> read(uint32_t request_id, const custom_protocol::Request& request);

    // Whether a read went unanswered and its reply may still come.
    bool reply_owed() const { return owed_; }
    // Listens for an owed reply (up to the bound) and drops it, so that
    // another exchange with the drive does not take it.
    void drop_owed_reply(uint32_t request_id);
    // Mean time from a request to its reply over the answered reads, ms (0 before the first).
    double mean_reply_ms() const { return answered_ ? reply_ms_total_ / answered_ : 0; }
    void forget_timing() { answered_ = 0, reply_ms_total_ = 0; }

private:
    Port port_;
    bool owed_ = false;
    long long answered_ = 0;
    double reply_ms_total_ = 0;
};

// The reader of the custom-protocol window's scope.
ScopeReader& custom_scope_reader();

#endif
