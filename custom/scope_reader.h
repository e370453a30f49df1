// The scope's fast reads of the drive maker's protocol, each reply matched to
// its read.
//
// A read is an exchange whose replies come in order (link/exchange.h): it
// waits for the node's value reply up to a bound far above the drive's usual
// answer time, and a reply it did not get is owed in the one ledger every
// exchange shares: the next exchange with the node, the scope's or a window's,
// first listens for it and drops it. Acknowledgements (one byte) answer no read.
#ifndef TARVOLO_CUSTOM_SCOPE_READER_H
#define TARVOLO_CUSTOM_SCOPE_READER_H

#include <cstdint>
#include <optional>

#include "custom/custom_protocol.h"

class ScopeReader {
public:
    // A reply later than this is not waited for (the drive answers in under 6 ms).
    static constexpr int kReplyBoundMs = 20;

    // One read of `request` from the drive at `request_id`; nothing when no
    // reply came within the bound (or the transmit was refused).
    std::optional<int32_t> read(uint32_t request_id, const custom_protocol::Request& request);

    // Mean time from a request to its reply over the answered reads, ms (0 before the first).
    double mean_reply_ms() const { return answered_ ? reply_ms_total_ / answered_ : 0; }
    void forget_timing() { answered_ = 0, reply_ms_total_ = 0; }

private:
    long long answered_ = 0;
    double reply_ms_total_ = 0;
};

// The reader of the custom-protocol window's scope.
ScopeReader& custom_scope_reader();

#endif
