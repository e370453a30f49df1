#include "link/exchange.h"

#include <QDateTime>
#include <algorithm>
#include <map>
#include <optional>

#include "link/dispatcher.h"
#include "link/link_state.h"

namespace {

// What each node (by its reply identifier) owes: a reply of an exchange that
// gave up, expected until `until` (replies in order only), and whether it left
// its last request unanswered (silent), so that the next exchange waits only
// the short bound.
struct Owed {
    std::optional<BusMicros> until;
    bool silent = false;
};

std::map<uint32_t, Owed>& owed_replies() {
    static std::map<uint32_t, Owed> owed;
    return owed;
}

// After an exchange with a reply identifier: what the node owes now.
void settle_owed_reply(const ExchangeRequest& request, bool answered, BusMicros sent_at) {
    Owed& owed = owed_replies()[*request.reply_id];
    if (!answered && !owed.silent && request.replies_in_order)
        owed.until = sent_at + std::chrono::milliseconds(kLateReplyLimitMs);
    owed.silent = !answered;
}

int reply_wait_ms(const ExchangeRequest& request) {
    if (!request.reply_id) return request.wait_ms;
    const auto it = owed_replies().find(*request.reply_id);
    const bool silent = it != owed_replies().end() && it->second.silent;
    return silent ? std::min(request.silent_bound_ms, request.reply_bound_ms)
                  : request.reply_bound_ms;
}

bool on_reply_id(const ExchangeRequest& request, const CanFrame& frame) {
    return request.reply_id && frame.id == *request.reply_id && !frame.remote;
}

bool is_answer(const ExchangeRequest& request, const CanFrame& frame) {
    return on_reply_id(request, frame) && (!request.answers || request.answers(frame));
}

int find_reply(const ExchangeRequest& request, const std::vector<CanFrame>& received) {
    if (!request.reply_id) return -1;
    const int count = int(received.size());
    if (request.replies_in_order) {
        for (int i = count - 1; i >= 0; --i)
            if (is_answer(request, received[size_t(i)])) return i;
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (is_answer(request, received[size_t(i)])) return i;
    return -1;
}

}  // namespace

bool monitoring_wanted(int log) {
    return link_state.monitor_enabled == 1 && log == 1 && link_state.monitor_open == 1;
}

void emit_monitor_record(const RecordSink& sink, int log, Direction direction, uint32_t id,
                         const uint8_t* data, int length, const QString& comment) {
    if (!monitoring_wanted(log) || !sink) return;
    const QStringList record = monitor_record(link_state.frame_number, QDateTime::currentDateTime(),
                                              direction, id, data, length, comment);
    for (const QString& s : record) sink(s);
    ++link_state.frame_number;
}

void drop_owed_reply(uint32_t reply_id) {
    Owed& owed = owed_replies()[reply_id];
    if (!owed.until) return;
    const BusMicros until = *owed.until;
    owed.until.reset();
    bool came = false;
    ScopedListener listener(reply_id, [&](const ReceivedFrame&) { came = true; });
    FrameDispatcher::instance().run_until(until, [&] { return came; });
    if (came) owed.silent = false;
}

void forget_owed_replies() {
    owed_replies().clear();
}

ExchangeResult exchange(const ExchangeRequest& request) {
    FrameDispatcher& dispatcher = FrameDispatcher::instance();
    ExchangeResult result;
    bool answered = false;
    const auto collect = [&](const ReceivedFrame& rf) {
        const bool answer = is_answer(request, rf.frame);
        // A busy bus is recorded up to one adapter batch per exchange; the reply always.
        if (answer || result.received.size() < size_t(kReceiveBatchSize))
            result.received.push_back(rf.frame);
        answered = answered || answer;
    };
    // Frames an idle pump handed out since the last request waited as in an
    // adapter's buffer: the console lists them with the rest.
    if (request.include_waiting)
        for (const ReceivedFrame& waiting : dispatcher.waiting()) collect(waiting);
    if (request.replies_in_order && request.reply_id) drop_owed_reply(*request.reply_id);
    ScopedListener listener;
    if (request.include_waiting) listener = ScopedListener(collect);
    dispatcher.pump();  // what came before the request answers nothing of it
    if (!request.include_waiting) listener = ScopedListener(collect);

    const BusMicros sent_at = result.sent_at = dispatcher.now();
    if (!transmit_frame(request.id, request.data, request.length, request.remote)) return result;
    result.sent = true;
    const int wait_ms = reply_wait_ms(request);
    dispatcher.run_until(sent_at + std::chrono::milliseconds(wait_ms), [&] { return answered; });
    result.reply = find_reply(request, result.received);
    if (request.reply_id) settle_owed_reply(request, result.answered(), sent_at);
    return result;
}

ExchangeResult exchange_with_records(const ExchangeRequest& request, const QString& comment,
                                     int log, const RecordSink& sink, const ReplyKeeper& keep) {
    ExchangeResult result = exchange(request);
    if (!result.sent) return result;
    emit_monitor_record(sink, log, Direction::Sent, request.id, request.data, request.length,
                        comment);
    for (size_t i = 0; i < result.received.size(); ++i) {
        const CanFrame& f = result.received[i];
        const QString note = keep ? keep(f, int(i) == result.reply) : QString();
        emit_monitor_record(sink, log, Direction::Received, f.id, f.data.data(), f.length, note);
    }
    return result;
}
