// SDO transfers of any size (CiA 301): expedited and segmented upload and
// download as a pure state machine. It says which frame to send next and
// judges each reply; it never touches the bus (see sdo_client.h for that).
//
// Every SDO frame is 8 bytes. Client to server on 600h + node ID:
//
//   frame               byte 0                      bytes 1-2    byte 3   bytes 4-7
//   initiate download   001 0 nn e s  (20h..2Fh)     index (LE)   sub      data (e=1) or size (s=1)
//   download segment    000 t nnn c   (00h..1Fh)     bytes 1-7: data, the last nnn bytes unused
//   initiate upload     010 00000     (40h)          index (LE)   sub      0
//   upload segment      011 t 0000    (60h / 70h)    bytes 1-7: 0
//   abort               100 00000     (80h)          index (LE)   sub      abort code (LE)
//
// Server to client on 580h + node ID:
//
//   frame               byte 0                      bytes 1-2    byte 3   bytes 4-7
//   initiate download   011 00000     (60h)          index (LE)   sub      0
//   download segment    001 t 0000    (20h / 30h)    bytes 1-7: 0
//   initiate upload     010 0 nn e s  (40h..4Fh)     index (LE)   sub      data (e=1) or size (s=1)
//   upload segment      000 t nnn c   (00h..1Fh)     bytes 1-7: data, the last nnn bytes unused
//   abort               100 00000     (80h)          index (LE)   sub      abort code (LE)
//
//   e = expedited (data in bytes 4-7), s = size indicated, nn = bytes 4-7 that
//   hold no data (when e = s = 1), t = toggle bit (0 for the first segment,
//   then alternating), nnn = segment bytes that hold no data, c = last segment.
//
// Which frame answers the request: a reply of another length is a protocol
// error (the client aborts). The same bytes as the reply taken last are a
// repeat of it. Initiate replies and aborts name the object: one naming another
// object, or of the other direction (a download's reply while uploading),
// answers someone else's request. A segment reply carries no object: it
// answers only a segment request of its direction, and must then carry the
// request's toggle. Repeats and frames that answer another request are passed
// over and kept for the caller to show; the transfer goes on as if they had not come.
//
// Time is fed in (sent(), check_time()): no reply within the reply limit, or a
// transfer longer than the total limit, is aborted with 05040000h; upload
// segments that bring no data, too many in a row, are aborted with 08000000h,
// so a node cannot keep a transfer going for ever.
#ifndef TARVOLO_CANOPEN_SDO_TRANSFER_H
#define TARVOLO_CANOPEN_SDO_TRANSFER_H

#include <QByteArray>
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "canopen/canopen_messages.h"
#include "canopen/sdo_abort.h"

namespace canopen {

// Largest upload accepted; a server that sends more is aborted (out of memory).
constexpr int kLargestUpload = 1 << 20;

using SdoClock = std::chrono::steady_clock;

// How long and how idle a transfer may be.
struct SdoLimits {
    // Each request's reply.
    std::chrono::milliseconds reply{500};
    // The whole transfer: about 60,000 segments on a bus where a node answers in a millisecond.
    std::chrono::milliseconds total{60000};
    // Upload segments in a row that bring no data (a segment may be empty, a run of them is a
    // node that goes nowhere).
    int empty_segments = 8;
};

class SdoTransfer {
public:
    enum class Status { Running, Done, Aborted };
    // Why the client aborted, where the abort code alone does not say it.
    enum class Reason { None, Protocol, NoReply, TooLong, NoProgress, WrongLength, Cancelled };
    enum class Taken { Yes, PassedOver };

    static SdoTransfer upload(int node_id, uint16_t index, uint8_t sub);
    static SdoTransfer download(int node_id, uint16_t index, uint8_t sub, const QByteArray& data);

    void set_limits(const SdoLimits& limits) { limits_ = limits; }
    const SdoLimits& limits() const { return limits_; }

    Status status() const { return status_; }
    // While running, or when an abort is still to be sent: the next frame.
    bool has_frame_to_send() const { return to_send_; }
    const CanFrame& frame_to_send() const { return frame_; }
    // Called once the frame went out at `now`. After a client abort the transfer ends here.
    void sent(SdoClock::time_point now);
    // A frame from the server (580h + node ID): taken as the reply to the
    // outstanding request, or passed over (see the header comment; so is every
    // frame that comes while no request is outstanding).
    Taken reply(const uint8_t* data, int length);
    // Aborts with 05040000h when the reply or the whole transfer is overdue at `now`.
    void check_time(SdoClock::time_point now);
    // When check_time() aborts at the latest, while a reply is awaited.
    SdoClock::time_point deadline() const;
    // The client gives up (cancel): abort with 08000000h.
    void cancel();

    uint32_t abort_code() const { return abort_code_; }
    bool aborted_by_server() const { return by_server_; }
    Reason reason() const { return reason_; }
    // The length of a reply that was not 8 bytes (Reason::WrongLength).
    int wrong_length() const { return wrong_length_; }
    // Frames passed over (the first kKeptPassedOver of them) and how many there were.
    static constexpr int kKeptPassedOver = 16;
    const std::vector<QByteArray>& passed_over() const { return passed_over_; }
    int passed_over_count() const { return passed_over_count_; }
    // Uploaded bytes (exactly the indicated size when the server gave one).
    const QByteArray& data() const { return data_; }
    // The size the server indicated for an upload, or -1.
    int indicated_size() const { return indicated_; }
    int exchanges() const { return exchanges_; }
    uint16_t index() const { return index_; }
    uint8_t sub() const { return sub_; }
    bool is_upload() const { return upload_; }

private:
    enum class Phase { Initiate, Segment, AbortOut, Finished };

    SdoTransfer(int node_id, uint16_t index, uint8_t sub, bool upload);
    void send_frame(const uint8_t bytes[8]);
    void send_multiplexed(uint8_t command, uint32_t value);
    void finish();
    void abort_with(uint32_t code, Reason reason = Reason::Protocol);
    bool multiplexer_matches(const uint8_t* d) const;
    bool answers_another_request(const uint8_t* d) const;
    Taken pass_over(const uint8_t* d, int length);
    void on_upload_initiate(const uint8_t* d);
    void on_upload_segment(const uint8_t* d);
    void on_download_initiate(const uint8_t* d);
    void on_download_segment(const uint8_t* d);
    void request_upload_segment();
    void send_next_download_segment();

    int node_id_;
    uint16_t index_;
    uint8_t sub_;
    bool upload_;
    Status status_ = Status::Running;
    Phase phase_ = Phase::Initiate;
    CanFrame frame_;
    bool to_send_ = false;
    bool toggle_ = false;
    bool expedited_ = false;
    QByteArray data_;
    int offset_ = 0;  // download: bytes already sent
    bool last_segment_sent_ = false;
    int indicated_ = -1;
    uint32_t abort_code_ = 0;
    bool by_server_ = false;
    Reason reason_ = Reason::None;
    int wrong_length_ = 0;
    int exchanges_ = 0;
    int empty_segments_ = 0;  // in a row
    SdoLimits limits_;
    SdoClock::time_point started_{};
    SdoClock::time_point last_sent_{};
    std::array<uint8_t, 8> last_taken_{};
    bool has_taken_ = false;
    std::vector<QByteArray> passed_over_;
    int passed_over_count_ = 0;
};

}  // namespace canopen

#endif
