// One request and its replies over the frame dispatcher: the exchange every
// window builds on (custom/custom_exchange.h, canopen/channel.h, the node
// window's probe, the console).
//
// An exchange that expects a reply (ExchangeRequest::reply_id) ends the moment
// its reply is there, and waits for it at most reply_bound_ms; every other
// frame that arrives meanwhile is recorded but not taken. One that expects no
// particular reply (a broadcast, the console) collects every frame for wait_ms.
// Frames that arrived before the request was sent answer nothing of it: they
// go to their listeners, not to the exchange.
#ifndef TARVOLO_LINK_EXCHANGE_H
#define TARVOLO_LINK_EXCHANGE_H

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "link/adapter.h"
#include "link/can_frame.h"
#include "link/dispatcher.h"
#include "link/monitor_record.h"

// Receives the six strings of a monitor record, one call per string
// (a window's senddata signal).
using RecordSink = std::function<void(const QString&)>;

// Whether a record goes to the monitor now: monitoring on, the caller asked
// for it, and a monitor is open.
bool monitoring_wanted(int log);

// Sends one monitor record to `sink` and advances frame_number, if monitoring_wanted(log).
void emit_monitor_record(const RecordSink& sink, int log, Direction direction, uint32_t id,
                         const uint8_t* data, int length, const QString& comment);

// How long an exchange with a drive waits for its reply. Drives answer in well
// under a millisecond when idle; on a machine loaded far beyond its cores
// (load average 13 on 2) a 50 ms wait still missed a reply now and then, so a
// node that answers is given this long. A reply later than this counts as none.
constexpr int kReplyBoundMs = 200;
// A node that left its last request unanswered is waited for only this long
// until it answers again, so that talking to a node that is gone costs the
// long bound once and this per exchange after it.
constexpr int kSilentReplyBoundMs = 50;
// A reply owed by an exchange that gave up is still expected this long after
// its request; until then the next exchange with the node first listens for
// it, so that it is not taken as the next request's answer.
constexpr int kLateReplyLimitMs = 2 * kReplyBoundMs;

struct ExchangeRequest {
    uint32_t id = 0;
    const uint8_t* data = nullptr;
    uint8_t length = 0;
    uint8_t remote = 0;
    // Without a reply_id: how long every frame is collected.
    int wait_ms = 6;
    // The identifier the reply comes on; the exchange ends when it is there.
    std::optional<uint32_t> reply_id;
    // When set, a frame on reply_id is the reply only if it passes (an SDO
    // answer for the same index and sub-index).
    std::function<bool(const CanFrame&)> answers;
    // The replies name no request (the drive maker's protocol): the node
    // answers in order, so a reply owed by an earlier exchange is dropped first,
    // and of several replies in one batch the last one is the answer.
    bool replies_in_order = false;
    int reply_bound_ms = kReplyBoundMs;
    // The wait instead, when the node left its last request unanswered.
    int silent_bound_ms = kSilentReplyBoundMs;
    // Frames that were waiting before the request went out count as received
    // too (the console lists them).
    bool include_waiting = false;
};

struct ExchangeResult {
    bool sent = false;
    std::vector<CanFrame> received;  // every frame of the exchange, in arrival order
    int reply = -1;                  // index of the reply in `received`, -1 for none
    BusMicros sent_at{0};            // when the request went out, on the dispatcher's clock
    bool answered() const { return reply >= 0; }
    const CanFrame* reply_frame() const { return answered() ? &received[size_t(reply)] : nullptr; }
};

// Sends the request and collects what comes back, without monitor records.
ExchangeResult exchange(const ExchangeRequest& request);

// Gives the comment of one received frame's monitor row (empty for a plain
// reply); `is_reply` tells whether the frame is the exchange's reply.
using ReplyKeeper = std::function<QString(const CanFrame& frame, bool is_reply)>;

// exchange(), recording the sent frame and then each received one (handed to
// `keep` in arrival order for its comment). The result's `sent` is false when
// the transmit was refused.
ExchangeResult exchange_with_records(const ExchangeRequest& request, const QString& comment,
                                     int log, const RecordSink& sink, const ReplyKeeper& keep);

// Listens for a reply owed on `reply_id` by an exchange that gave up, until it
// comes or is no longer expected, and drops it (every exchange whose replies
// come in order does this first).
void drop_owed_reply(uint32_t reply_id);

// Forgets replies owed to earlier exchanges (a new adapter session).
void forget_owed_replies();

#endif
