// The SDO client on the link: runs an SdoTransfer against one node, one
// request and its reply at a time (transmit, then hand the node's frames from
// 580h + node ID to the transfer, through the frame dispatcher, until the
// reply comes or the time is up). Frames
// from other identifiers (PDOs, heartbeats, EMCY, other nodes) are passed over;
// so are the node's frames that answer no request of the transfer (a repeated
// reply), which the result lists.
// From begin() to the end of the transfer the node is marked in
// link_state.sdo_transfers, so that the status polls leave it alone.
// No nested event loop: run() blocks in the caller's thread; a window drives
// the same exchange with begin() and step() from a timer, so it stays live.
#ifndef TARVOLO_CANOPEN_SDO_CLIENT_H
#define TARVOLO_CANOPEN_SDO_CLIENT_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

#include "canopen/sdo_transfer.h"
#include "link/dispatcher.h"

namespace canopen {

struct SdoResult {
    enum class Outcome { Done, ServerAbort, ClientAbort, LinkFailure };
    Outcome outcome = Outcome::LinkFailure;
    uint32_t abort_code = 0;  // ServerAbort / ClientAbort
    QByteArray data;          // an upload's bytes
    int exchanges = 0;        // frames the client sent
    // ClientAbort: why, where the code alone does not say it.
    SdoTransfer::Reason reason = SdoTransfer::Reason::None;
    int wrong_length = 0;  // Reason::WrongLength
    SdoLimits limits;      // the limits the transfer ran with
    // The node's frames that answered no request of the transfer ("581 43 00 20 00 01 00 00
    // 00"), the first SdoTransfer::kKeptPassedOver of passed_over_count.
    QStringList passed_over;
    int passed_over_count = 0;
    bool ok() const { return outcome == Outcome::Done; }
    // "OK", "abort 06010002h: 试图写只读对象/Attempt to write a read only object" (sent by the
    // node or by us, with the reason when we aborted for one), or the link failure.
    QString describe() const;
    // Why we aborted ("连续 9 个空段/9 segments in a row without data"), or empty.
    QString reason_text() const;
    // The frames passed over, as one line; empty when there were none.
    QString passed_over_text() const;
};

class SdoClient {
public:
    static constexpr int kDefaultTimeoutMs = 500;

    explicit SdoClient(int node_id, int timeout_ms = kDefaultTimeoutMs) : node_id_(node_id) {
        set_timeout_ms(timeout_ms);
    }
    ~SdoClient();
    SdoClient(const SdoClient&) = delete;
    SdoClient& operator=(const SdoClient&) = delete;

    int node_id() const { return node_id_; }
    void set_node_id(int node_id) { node_id_ = node_id; }
    void set_timeout_ms(int ms) { limits_.reply = std::chrono::milliseconds(ms); }
    void set_limits(const SdoLimits& limits) { limits_ = limits; }

    // Whole transfers, blocking the calling thread for their duration.
    SdoResult upload(uint16_t index, uint8_t sub);
    SdoResult download(uint16_t index, uint8_t sub, const QByteArray& data);
    SdoResult run(const SdoTransfer& transfer);

    // Stepwise: begin() transmits the first request; each step() waits at most
    // `wait_ms` for the reply and sends the next request. True when finished.
    void begin(const SdoTransfer& transfer);
    bool step(int wait_ms);
    bool busy() const { return transfer_.has_value() && !finished_; }
    // Sends the abort of a running transfer (cancel by the user).
    void cancel();
    SdoResult result() const { return result_; }

private:
    void transmit_next();
    void conclude();
    void mark_node(bool in_transfer);

    int node_id_;
    SdoLimits limits_;
    std::optional<SdoTransfer> transfer_;
    int marked_node_ = 0;  // the node marked in link_state.sdo_transfers, 0 for none
    bool finished_ = true;
    bool link_failed_ = false;
    SdoResult result_;
    // Listens to the node's SDO responses while a transfer runs; a frame is
    // handed to the transfer only while a request of ours is out.
    ScopedListener listener_;
    bool awaiting_ = false;
    int replies_ = 0;
};

}  // namespace canopen

#endif
