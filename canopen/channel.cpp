/*
 * Sends each CANopen frame through exchange_with_records and keeps what the last counted reply
 * said in last_abort_, last_wrong_length_ and last_value_. send_sdo copies those fields into an
 * SdoReply right after send returns. send builds the ExchangeRequest from the frame, using the
 * identifier expected_reply_id gives and, for SDO requests, an index and sub-index match. The
 * callback returns the monitor comment for each received frame. The typed helpers build their
 * frame for link_state.node_id and pass it to send or send_sdo.
 */
#include "canopen/channel.h"

#include "canopen/sdo_abort_text.h"
#include "canopen/sdo_transfer.h"
#include "link/link_state.h"

namespace canopen {

namespace {
// Every exchange waits this long for frames, whatever was sent.
constexpr int kCanopenWaitMs = 5;
constexpr int kSdoFrameLength = 8;
}  // namespace

QString sdo_wrong_length_text(int length) {
    return QStringLiteral("SDO应答长度错误：%1 字节\nMalformed SDO reply: %1 bytes, not 8")
        .arg(length);
}

namespace {

// An SDO answer is for the request with the same index and sub-index (bytes 1..3);
// a frame that is not 8 bytes long answers as a protocol error.
bool answers_sdo_request(const CanFrame& request, const CanFrame& reply) {
    // Returning true makes a frame of the wrong length on the reply identifier count as the
    // answer, so its length is reported instead of being treated as no answer.
    if (reply.length != kSdoFrameLength) return true;
    return reply.data[1] == request.data[1] && reply.data[2] == request.data[2] &&
           reply.data[3] == request.data[3];
}

}  // namespace

bool Channel::send(const CanFrame& frame, const QString& comment, bool log) {
    ExchangeRequest request;
    request.id = frame.id;
    request.data = frame.data.data();
    request.length = frame.length;
    request.remote = frame.remote ? 1 : 0;
    request.wait_ms = kCanopenWaitMs;
    request.reply_id = expected_reply_id(frame, link_state.node_id);
    const bool sdo_request = is_sdo_request(frame, link_state.node_id);
    if (sdo_request) {
        // Captures the caller's frame by reference, which holds only because the exchange finishes
        // inside this call.
        request.answers = [&frame](const CanFrame& reply) {
            return answers_sdo_request(frame, reply);
        };
        // A node that answers is given the SDO timeout.
        request.reply_bound_ms = int(SdoLimits().reply.count());
    }
    // Cleared before each exchange so that results from an earlier request never appear as this
    // request's answer.
    last_abort_.reset();
    last_wrong_length_.reset();
    last_value_ = 0;
    // Points at the caller's frame only until the exchange returns, so remote_request() sees the
    // frame being sent.
    in_flight_ = &frame;
    const ExchangeResult result = exchange_with_records(
        request, comment, log ? 1 : 0, sink_, [&](const CanFrame& reply, bool is_reply) -> QString {
            // Without an identifier to wait for, any frame counts (as it always has).
            if (!is_reply && request.reply_id) return QString();
            const int n = reply.length;
            // A wrong-length SDO frame drops any abort and leaves last_value_ at 0, so none of its
            // bytes are taken.
            if (sdo_request && n != kSdoFrameLength) {
                last_abort_.reset();
                last_wrong_length_ = n;
                return sdo_wrong_length_text(n);
            }
            last_wrong_length_.reset();
            // Also copied into link_state.reply_value for every counted reply, whether or not it
            // is an SDO reply.
            last_value_ = static_cast<uint32_t>(reply_value_of(reply.data.data(), n));
            link_state.reply_value = last_value_;
            if (!sdo_request) return QString();
            // Only SDO replies are checked for an abort; an abort frame's value bytes stay in
            // last_value_ as the abort code.
            last_abort_ = sdo_abort_of(reply.data.data(), n);
            return last_abort_ ? sdo_abort_comment(*last_abort_) : QString();
        });
    in_flight_ = nullptr;
    if (!result.sent) return false;
    // With a reply identifier the result depends on whether that identifier answered. Without one,
    // any received frame counts, so NMT start or stop succeeds whenever something arrives.
    return request.reply_id ? result.answered() : !result.received.empty();
}

SdoReply Channel::send_sdo(const CanFrame& frame, const QString& comment, bool log) {
    SdoReply result;
    result.answered = send(frame, comment, log);
    // The fields are copied only for an answered request; an unanswered SdoReply keeps its default
    // values.
    if (result.answered) {
        result.abort = last_abort_;
        result.wrong_length = last_wrong_length_;
        result.value = last_value_;
    }
    return result;
}

bool Channel::send_nmt(NmtCommand command, const QString& comment) {
    return send(NmtFrame(command, link_state.node_id), comment, true);
}

bool Channel::send_sync(const QString& comment) {
    return send(SyncFrame(), comment, true);
}

bool Channel::request_guarding(const QString& comment) {
    return send(GuardingRequest(link_state.node_id), comment, true);
}

SdoReply Channel::sdo_write(uint16_t index, uint8_t sub_index, int size, uint32_t value,
                            const QString& comment) {
    return send_sdo(SdoWrite(link_state.node_id, index, sub_index, size, value), comment, true);
}

SdoReply Channel::sdo_read(uint16_t index, uint8_t sub_index, const QString& comment, bool log) {
    return send_sdo(SdoRead(link_state.node_id, index, sub_index), comment, log);
}

bool Channel::send_control(uint16_t controlword, int32_t set_point, const QString& comment) {
    return send(ControlFrame(link_state.node_id, controlword, set_point), comment, true);
}

}  // namespace canopen
