/*
 * Drives an SdoTransfer over the link, one request and its reply at a time. begin() stores the
 * transfer, marks the node in link_state.sdo_transfers, installs a listener on the node's reply
 * identifier and sends the first request. Each step() waits on the frame dispatcher for a reply or
 * the deadline, feeds the time to the transfer and sends whatever frame it has queued next.
 * conclude() removes the listener, unmarks the node and copies the transfer's state into result_.
 * The listener hands frames over only while awaiting_ is set, so transmit_next() clears awaiting_
 * around each send.
 */
#include "canopen/sdo_client.h"

#include <algorithm>

#include "canopen/sdo_abort_text.h"
#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/link_state.h"

namespace canopen {

namespace {

QString hex32(uint32_t code) {
    return QString::fromStdString(abort_code_text(code));
}

}  // namespace

// Only reasons whose wording adds to the abort code give text; None and Protocol give an empty
// string, so describe() shows the code alone.
QString SdoResult::reason_text() const {
    using Reason = SdoTransfer::Reason;
    switch (reason) {
        case Reason::NoReply:
            return QStringLiteral("%1 ms 内无应答/no reply within %1 ms").arg(limits.reply.count());
        case Reason::TooLong:
            return QStringLiteral("传输超过 %1 s/the transfer took longer than %1 s")
                .arg(limits.total.count() / 1000.0);
        case Reason::NoProgress:
            // The transfer aborts once the run of empty segments exceeds limits.empty_segments, so
            // the default of 8 reads "9 segments in a row".
            return QStringLiteral("连续 %1 个空段/%1 segments in a row without data")
                .arg(limits.empty_segments + 1);
        case Reason::WrongLength:
            return QStringLiteral(
                       "协议错误：应答为 %1 字节，SDO 帧为 8 字节/protocol error: a reply "
                       "of %1 bytes, an SDO frame has 8")
                .arg(wrong_length);
        case Reason::Cancelled:
            return QStringLiteral("已取消/cancelled");
        case Reason::None:
        case Reason::Protocol:
            break;
    }
    return QString();
}

QString SdoResult::passed_over_text() const {
    if (passed_over_count == 0) return QString();
    QString text = QStringLiteral(
                       "忽略 %1 个不属于本次请求的应答/%1 replies ignored that answer no "
                       "request of this transfer: %2")
                       .arg(passed_over_count)
                       .arg(passed_over.join(QStringLiteral(", ")));
    // passed_over keeps at most kKeptPassedOver frames while the count goes on, so with 20 ignored
    // and 16 listed, the ellipsis marks the rest.
    if (passed_over_count > passed_over.size()) text += QStringLiteral(", …");
    return text;
}

QString SdoResult::describe() const {
    switch (outcome) {
        case Outcome::Done:
            return QStringLiteral("OK");
        case Outcome::ServerAbort:
            return QStringLiteral("节点中止/aborted by the node %1: %2")
                .arg(hex32(abort_code), sdo_abort_text(abort_code));
        case Outcome::ClientAbort: {
            QString text = QStringLiteral("本机中止/aborted by us %1: %2")
                               .arg(hex32(abort_code), sdo_abort_text(abort_code));
            const QString why = reason_text();
            if (!why.isEmpty()) text += QStringLiteral(" (%1)").arg(why);
            return text;
        }
        case Outcome::LinkFailure:
            return QStringLiteral("发送失败/the adapter refused the frame");
    }
    return QString();
}

// Releases the node's mark, so a client destroyed mid-transfer does not leave the node's counter
// raised.
SdoClient::~SdoClient() {
    mark_node(false);
}

// Always releases the previous mark first: the counter is decremented and never goes below 0.
// marked_node_ remembers which slot was raised, so a set_node_id() during a transfer cannot make
// it decrement another node.
void SdoClient::mark_node(bool in_transfer) {
    if (marked_node_ >= 1 && marked_node_ <= 127) {
        uint8_t& count = link_state.sdo_transfers[size_t(marked_node_)];
        if (count > 0) --count;
    }
    marked_node_ = 0;
    if (!in_transfer || node_id_ < 1 || node_id_ > 127) return;
    ++link_state.sdo_transfers[size_t(node_id_)];
    marked_node_ = node_id_;
}

SdoResult SdoClient::upload(uint16_t index, uint8_t sub) {
    return run(SdoTransfer::upload(node_id_, index, sub));
}

SdoResult SdoClient::download(uint16_t index, uint8_t sub, const QByteArray& data) {
    return run(SdoTransfer::download(node_id_, index, sub, data));
}

// Each step waits at most the reply limit; the loop ends once conclude() has run, on success, on
// either kind of abort, or on link failure.
SdoResult SdoClient::run(const SdoTransfer& transfer) {
    begin(transfer);
    while (!step(int(limits_.reply.count()))) {
    }
    return result_;
}

namespace {

// Times come from the dispatcher's clock, so the transfer's deadlines are measured on the same
// timeline that run_until() waits on.
SdoClock::time_point bus_now() {
    return SdoClock::time_point(
        std::chrono::duration_cast<SdoClock::duration>(FrameDispatcher::instance().now()));
}

}  // namespace

void SdoClient::begin(const SdoTransfer& transfer) {
    transfer_ = transfer;
    // The transfer gets a copy of the client's limits, so set_limits() and set_timeout_ms() affect
    // only transfers begun afterwards.
    transfer_->set_limits(limits_);
    finished_ = false;
    link_failed_ = false;
    result_ = SdoResult();
    mark_node(true);
    awaiting_ = false;
    replies_ = 0;
    listener_ = ScopedListener(sdo_reply_id(node_id_), [this](const ReceivedFrame& rf) {
        // Frames of the node that came before our request answer nothing of it.
        if (!awaiting_ || !transfer_ || finished_ || rf.frame.remote) return;
        transfer_->reply(rf.frame.data.data(), rf.frame.length);
        ++replies_;
    });
    transmit_next();
}

// Sends every frame the transfer has queued. The pump runs with awaiting_ cleared, so any frame it
// delivers now predates the request and is dropped by the listener.
void SdoClient::transmit_next() {
    SdoTransfer& t = *transfer_;
    while (t.has_frame_to_send()) {
        const CanFrame& f = t.frame_to_send();
        awaiting_ = false;
        FrameDispatcher::instance().pump();
        // A refused frame ends the transfer at once as LinkFailure, with no abort sent to the
        // node.
        if (!transmit_frame(f.id, f.data.data(), f.length, 0)) {
            link_failed_ = true;
            return conclude();
        }
        // Stamps the time that the reply deadline counts from; after a client abort, sent() also
        // ends the transfer, so the status check below concludes it.
        t.sent(bus_now());
        awaiting_ = true;
    }
    if (t.status() != SdoTransfer::Status::Running) conclude();
}

bool SdoClient::step(int wait_ms) {
    if (!busy()) return true;
    SdoTransfer& t = *transfer_;
    // A reply heard between steps (an idle pump of the trace) named the next
    // request already: it goes out now, not after this step's wait.
    if (t.has_frame_to_send() || t.status() != SdoTransfer::Status::Running) transmit_next();
    if (finished_) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(t.deadline() - bus_now());
    // The wait is the time left to the deadline, clamped to 0..wait_ms (a negative wait_ms counts
    // as 0). With the deadline 120 ms away it waits 120 ms; with wait_ms 50 it waits 50 ms, and a
    // later step goes on.
    const BusMicros wait{
        std::clamp<int64_t>(left.count(), 0, int64_t(std::max(wait_ms, 0)) * 1000)};
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    const int before = replies_;
    // Returns early as soon as the listener has handed over a reply.
    dispatcher.run_until(dispatcher.now() + wait, [&] { return replies_ != before; });
    // The reply named the next request (or ended the transfer): it goes out now.
    if (!finished_) t.check_time(bus_now());
    if (!finished_) transmit_next();
    return finished_;
}

// The abort goes out immediately; sent() ends the transfer and transmit_next() concludes it as
// ClientAbort with Reason::Cancelled.
void SdoClient::cancel() {
    if (!busy()) return;
    transfer_->cancel();
    transmit_next();
}

void SdoClient::conclude() {
    finished_ = true;
    awaiting_ = false;
    // The listener is dropped first, so no later frame reaches the transfer.
    listener_.reset();
    mark_node(false);
    const SdoTransfer& t = *transfer_;
    result_.exchanges = t.exchanges();
    result_.abort_code = t.abort_code();
    // LinkFailure takes precedence, because a refused send can leave the transfer still Running.
    if (link_failed_)
        result_.outcome = SdoResult::Outcome::LinkFailure;
    else if (t.status() == SdoTransfer::Status::Done)
        result_.outcome = SdoResult::Outcome::Done;
    else
        result_.outcome = t.aborted_by_server() ? SdoResult::Outcome::ServerAbort
                                                : SdoResult::Outcome::ClientAbort;
    result_.data = t.data();
    result_.reason = t.reason();
    result_.wrong_length = t.wrong_length();
    result_.limits = t.limits();
    result_.passed_over_count = t.passed_over_count();
    // Each kept frame is written as the reply identifier in hex followed by its bytes, e.g. "581
    // 43 00 20 00 01 00 00 00".
    for (const QByteArray& frame : t.passed_over())
        result_.passed_over << QStringLiteral("%1 %2").arg(
            QString::number(sdo_reply_id(node_id_), 16).toUpper(),
            QString::fromLatin1(frame.toHex(' ').toUpper()));
}

}  // namespace canopen
