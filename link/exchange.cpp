#include "link/exchange.h"

#include <QDateTime>
#include <map>
#include <optional>

#include "link/dispatcher.h"
#include "link/link_state.h"

namespace {

// Replies owed by exchanges that gave up, by reply identifier: until when
// each is still expected. A node whose owed reply never came is taken as
// silent: it owes nothing more until it answers again, so that talking to a
// node that is gone costs no more than the reply bound per exchange.
struct Owed {
    std::optional<BusMicros> until;
    bool silent = false;
};

std::map<uint32_t, Owed>& owed_replies() {
    static std::map<uint32_t, Owed> owed;
    return owed;
}

// After an exchange whose replies come in order: what the node owes now.
void settle_owed_reply(uint32_t reply_id, bool answered, BusMicros sent_at) {
    Owed& owed = owed_replies()[reply_id];
    if (answered)
        owed.silent = false;
    else if (!owed.silent)
        owed.until = sent_at + std::chrono::milliseconds(kLateReplyLimitMs);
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
    owed.silent = !came;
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
    const int wait_ms = request.reply_id ? request.reply_bound_ms : request.wait_ms;
    dispatcher.run_until(sent_at + std::chrono::milliseconds(wait_ms), [&] { return answered; });
    result.reply = find_reply(request, result.received);
    if (request.replies_in_order && request.reply_id)
        settle_owed_reply(*request.reply_id, result.answered(), sent_at);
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
