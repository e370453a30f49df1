// The exchange of the CANopen control window: sends the frames built by
// canopen/canopen_messages.h to one node and collects what comes back.
#ifndef TARVOLO_CANOPEN_CHANNEL_H
#define TARVOLO_CANOPEN_CHANNEL_H

#include <QString>
#include <cstdint>
#include <optional>

#include "canopen/canopen_messages.h"
#include "canopen/sdo_abort.h"
#include "link/exchange.h"

namespace canopen {

// How the node answered one SDO request.
struct SdoReply {
    bool answered = false;          // a reply came on the node's SDO response identifier
    std::optional<SdoAbort> abort;  // and it refused the request (command byte 80h)
    // or its length was not the 8 bytes of every SDO frame: a protocol error, no value
    std::optional<int> wrong_length;
    // Bytes 4..7 of the reply, little-endian: the value read (the abort code when refused).
    uint32_t value = 0;
    int32_t signed_value() const { return static_cast<int32_t>(value); }
    bool ok() const { return answered && !abort && !wrong_length; }
    // Answered, but nothing to use: refused, or not an SDO frame.
    bool refused() const { return answered && (abort.has_value() || wrong_length.has_value()); }
};

// The monitor comment and message of an SDO reply of `length` bytes (not 8).
QString sdo_wrong_length_text(int length);

// A reply counts only when it comes on the identifier the addressed node
// answers the request on (expected_reply_id()); every frame received is
// recorded in the monitor all the same. An SDO reply that is not 8 bytes
// long counts as answered with a protocol error: its bytes are not taken.
class Channel {
public:
    explicit Channel(RecordSink sink = RecordSink()) : sink_(std::move(sink)) {}
    void set_sink(RecordSink sink) { sink_ = std::move(sink); }

    // Clears the receive queue, transmits the frame (remote when
    // frame.remote), waits 5 ms, records the sent frame, then every received
    // frame, and keeps the last counted reply's bytes 4..7 in reply_value.
    // False when the transmit was refused or no reply counted.
    bool send(const CanFrame& frame, const QString& comment, bool log);

    bool send_nmt(NmtCommand command, const QString& comment);
    bool send_sync(const QString& comment);
    // The one remote frame the window sends.
    bool request_guarding(const QString& comment);
    SdoReply sdo_write(uint16_t index, uint8_t sub_index, int size, uint32_t value,
                       const QString& comment);
    // The value is in the reply (and, as a record, in link_state.reply_value).
    SdoReply sdo_read(uint16_t index, uint8_t sub_index, const QString& comment = QString(),
                      bool log = false);
    bool send_control(uint16_t controlword, int32_t set_point, const QString& comment);

    // 1 while a remote frame is being exchanged, else 0: the flag is the
    // frame's own, so no exchange can leave it set for the next one.
    int remote_request() const { return in_flight_ != nullptr && in_flight_->remote ? 1 : 0; }

private:
    SdoReply send_sdo(const CanFrame& frame, const QString& comment, bool log);

    RecordSink sink_;
    const CanFrame* in_flight_ = nullptr;
    std::optional<SdoAbort> last_abort_;
    std::optional<int> last_wrong_length_;
    uint32_t last_value_ = 0;
};

}  // namespace canopen

#endif
