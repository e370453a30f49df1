// One request and its replies. exchange_frame() is the custom-protocol
// control window's exchange; the node window, the CANopen window and the
// console build their variants from the same steps.
#ifndef TARVOLO_LINK_EXCHANGE_H
#define TARVOLO_LINK_EXCHANGE_H

#include <QString>
#include <cstdint>
#include <functional>

#include "link/adapter.h"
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

struct ExchangeRequest {
    uint32_t id = 0;
    const uint8_t* data = nullptr;
    uint8_t length = 0;
    uint8_t remote = 0;
    int wait_ms = 6;
    bool clear_first = true;
};

// Steps common to every exchange: clear the receive buffer (if asked),
// transmit, wait. False when the transmit was refused.
bool send_request(const ExchangeRequest& request);

// Takes one received frame (a variant's reading of reply_value) and returns
// the comment of its monitor row: empty for a plain reply.
using ReplyKeeper = std::function<QString(uint32_t id, const uint8_t* data, int length)>;

// Send, wait, record the sent frame, collect the replies; each reply is
// recorded and handed to `keep`, in arrival order. False when the transmit
// was refused or the receive failed.
bool exchange_with_records(const ExchangeRequest& request, const QString& comment, int log,
                           const RecordSink& sink, const ReplyKeeper& keep);

// The frame exchange of the custom protocol: send, wait 6 ms, record the sent
// frame, collect the replies, record each and keep the last one in
// reply_value (bytes 0..3 big-endian) and reply_length.
bool exchange_frame(uint32_t id, const uint8_t* data, uint8_t length, const QString& comment,
                    int log, const RecordSink& sink);

#endif
