#include "link/exchange.h"

#include <QDateTime>

#include "link/bytes.h"
#include "link/link_state.h"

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

bool send_request(const ExchangeRequest& request) {
    if (request.clear_first) clear_receive_buffer();
    if (!transmit_frame(request.id, request.data, request.length, request.remote)) return false;
    pause_ms(request.wait_ms);
    return true;
}

bool exchange_with_records(const ExchangeRequest& request, const QString& comment, int log,
                           const RecordSink& sink, const ReplyKeeper& keep) {
    if (!send_request(request)) return false;
    emit_monitor_record(sink, log, Direction::Sent, request.id, request.data, request.length,
                        comment);
    ReceiveBatch batch;
    if (!receive_frames(batch)) return false;
    for (int i = 0; i < batch.count; ++i) {
        const QString note = keep(batch.ids[i], batch.data[i], batch.lengths[i]);
        emit_monitor_record(sink, log, Direction::Received, batch.ids[i], batch.data[i],
                            batch.lengths[i], note);
    }
    return true;
}

bool exchange_frame(uint32_t id, const uint8_t* data, uint8_t length, const QString& comment,
                    int log, const RecordSink& sink) {
    ExchangeRequest request;
    request.id = id;
    request.data = data;
    request.length = length;
    return exchange_with_records(request, comment, log, sink,
                                 [](uint32_t, const uint8_t* reply, int n) {
                                     link_state.reply_length = n;
                                     link_state.reply_value = load_u32_be(reply, n);
                                     return QString();
                                 });
}
