/*
 * Implements the SDO state machine without touching the bus. The factory functions queue the
 * initiate request; the caller sends it and reports sent(). Each reply() first passes over repeats
 * and frames of other requests, then dispatches on phase to the upload or download handler, which
 * queues the next segment request, finishes, or queues an abort. The phase moves from Initiate to
 * Segment to Finished, through AbortOut between a client abort and its transmission. While
 * to_send_ is set, replies are passed over and check_time() does nothing.
 */
#include "canopen/sdo_transfer.h"

#include <algorithm>
#include <cstring>

#include "link/bytes.h"

namespace canopen {

namespace {

// Command specifiers of the server's replies (bits 7..5 of byte 0).
constexpr int kUploadSegmentReply = 0;
// These are compared with d[0] >> 5; an abort (4) falls to the default case.
constexpr int kDownloadSegmentReply = 1;
constexpr int kUploadInitiateReply = 2;
constexpr int kDownloadInitiateReply = 3;

}  // namespace

SdoTransfer::SdoTransfer(int node_id, uint16_t index, uint8_t sub, bool upload)
    : node_id_(node_id), index_(index), sub_(sub), upload_(upload) {}

SdoTransfer SdoTransfer::upload(int node_id, uint16_t index, uint8_t sub) {
    SdoTransfer t(node_id, index, sub, true);
    t.send_multiplexed(kSdoUpload, 0);
    return t;
}

SdoTransfer SdoTransfer::download(int node_id, uint16_t index, uint8_t sub,
                                  const QByteArray& data) {
    SdoTransfer t(node_id, index, sub, false);
    t.data_ = data;
    const int size = data.size();
    // An empty download goes segmented with size 0. After the server's 60h, one segment is sent
    // with count 0 and c set: byte 0 is 0Fh.
    if (size >= 1 && size <= 4) {
        // Expedited with the size indicated.
        t.expedited_ = true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        t.send_multiplexed(expedited_download_command(size), load_u32_le(bytes, size, 0));
    } else {
        // 21h is 001 0 00 0 1: initiate download, not expedited, size indicated; bytes 4-7 hold
        // the total size.
        t.send_multiplexed(0x21, uint32_t(size));  // segmented, size indicated
    }
    return t;
}

// Builds raw segment frames, which carry no index or sub-index.
void SdoTransfer::send_frame(const uint8_t bytes[8]) {
    frame_ = CanFrame();
    frame_.id = sdo_request_id(node_id_);
    frame_.length = 8;
    std::memcpy(frame_.data.data(), bytes, 8);
    to_send_ = true;
}

void SdoTransfer::send_multiplexed(uint8_t command, uint32_t value) {
    frame_ = SdoRequest(node_id_, command, index_, sub_, value);
    to_send_ = true;
}

void SdoTransfer::sent(SdoClock::time_point now) {
    // Ignored when nothing is queued, so a repeated call counts no extra exchange. started_ is set
    // on the first send only, and the total limit runs from there.
    if (!to_send_) return;
    to_send_ = false;
    if (exchanges_ == 0) started_ = now;
    ++exchanges_;
    last_sent_ = now;
    if (phase_ == Phase::AbortOut) phase_ = Phase::Finished;
}

void SdoTransfer::finish() {
    status_ = Status::Done;
    phase_ = Phase::Finished;
    to_send_ = false;
}

void SdoTransfer::abort_with(uint32_t code, Reason reason) {
    status_ = Status::Aborted;
    abort_code_ = code;
    by_server_ = false;
    reason_ = reason;
    phase_ = Phase::AbortOut;
    frame_ = SdoAbortFrame(node_id_, index_, sub_, code);
    to_send_ = true;
}

// The earlier of the two limits. A last send 59.8 s after the start, with a 500 ms reply limit and
// a 60 s total, gives a deadline 60 s after the start.
SdoClock::time_point SdoTransfer::deadline() const {
    return std::min(last_sent_ + limits_.reply, started_ + limits_.total);
}

void SdoTransfer::check_time(SdoClock::time_point now) {
    if (status_ != Status::Running || to_send_) return;
    // The reply limit is tested first, so when both limits are overdue the reason is NoReply.
    if (now >= last_sent_ + limits_.reply) return abort_with(sdo_abort::kTimeout, Reason::NoReply);
    if (now >= started_ + limits_.total) abort_with(sdo_abort::kTimeout, Reason::TooLong);
}

void SdoTransfer::cancel() {
    if (status_ == Status::Running) abort_with(sdo_abort::kGeneralError, Reason::Cancelled);
}

bool SdoTransfer::multiplexer_matches(const uint8_t* d) const {
    return d[1] == uint8_t(index_) && d[2] == uint8_t(index_ >> 8) && d[3] == sub_;
}

bool SdoTransfer::answers_another_request(const uint8_t* d) const {
    // An exact repeat of the last taken reply is passed over before any other test, so a repeated
    // segment reply, with its old toggle, does not cause a toggle-bit abort.
    if (has_taken_ && std::memcmp(d, last_taken_.data(), 8) == 0) return true;  // a repeat
    // Segment replies are ours only in the segment phase and in our direction; initiate replies
    // must also name our object.
    const bool segments = phase_ != Phase::Initiate;
    switch (d[0] >> 5) {
        case kUploadSegmentReply:
            return !segments || !upload_;
        case kDownloadSegmentReply:
            return !segments || upload_;
        case kUploadInitiateReply:
            return !upload_ || !multiplexer_matches(d);
        case kDownloadInitiateReply:
            return upload_ || !multiplexer_matches(d);
        // An abort is taken only when it names our object.
        default:  // an abort, or a command no transfer of ours uses
            return !multiplexer_matches(d);
    }
}

SdoTransfer::Taken SdoTransfer::pass_over(const uint8_t* d, int length) {
    if (int(passed_over_.size()) < kKeptPassedOver)
        passed_over_.emplace_back(reinterpret_cast<const char*>(d), std::clamp(length, 0, 8));
    ++passed_over_count_;
    return Taken::PassedOver;
}

SdoTransfer::Taken SdoTransfer::reply(const uint8_t* d, int length) {
    // While a frame waits to be sent no request is outstanding, and after the end nothing is
    // awaited.
    if (status_ != Status::Running || to_send_) return pass_over(d, length);
    if (length != 8) {
        wrong_length_ = length;
        abort_with(sdo_abort::kGeneralError, Reason::WrongLength);
        return Taken::Yes;
    }
    if (answers_another_request(d)) return pass_over(d, length);
    // Remembered only when taken, for repeat detection.
    std::memcpy(last_taken_.data(), d, 8);
    has_taken_ = true;
    // A server abort ends the transfer with nothing to send.
    if (const auto server_abort = sdo_abort_of(d, 8)) {
        status_ = Status::Aborted;
        abort_code_ = server_abort->code;
        by_server_ = true;
        phase_ = Phase::Finished;
        return Taken::Yes;
    }
    if (upload_)
        phase_ == Phase::Initiate ? on_upload_initiate(d) : on_upload_segment(d);
    else
        phase_ == Phase::Initiate ? on_download_initiate(d) : on_download_segment(d);
    return Taken::Yes;
}

void SdoTransfer::on_upload_initiate(const uint8_t* d) {
    if ((d[0] >> 5) != kUploadInitiateReply) return abort_with(sdo_abort::kCommandSpecifier);
    const bool expedited = d[0] & 0x02;
    const bool size_indicated = d[0] & 0x01;
    if (expedited) {
        // nn counts the unused bytes among bytes 4-7. 4Bh is 010 0 10 1 1: size 4 - 2 = 2, the
        // data is in bytes 4-5. Without s, all four bytes are taken.
        const int size = size_indicated ? 4 - ((d[0] >> 2) & 0x03) : 4;
        data_ = QByteArray(reinterpret_cast<const char*>(d + 4), size);
        indicated_ = size_indicated ? size : -1;
        return finish();
    }
    if (size_indicated) {
        const uint32_t size = load_u32_le(d, 8, 4);
        // Refused before any segment is requested; this also keeps the later int conversion in
        // range.
        if (size > uint32_t(kLargestUpload)) return abort_with(sdo_abort::kOutOfMemory);
        indicated_ = int(size);
    }
    phase_ = Phase::Segment;
    toggle_ = false;
    request_upload_segment();
}

void SdoTransfer::request_upload_segment() {
    const uint8_t b[8] = {uint8_t(0x60 | (toggle_ ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0};
    send_frame(b);
}

void SdoTransfer::on_upload_segment(const uint8_t* d) {
    if ((d[0] >> 5) != kUploadSegmentReply) return abort_with(sdo_abort::kCommandSpecifier);
    if (bool(d[0] & 0x10) != toggle_) return abort_with(sdo_abort::kToggleBit);
    // 0Bh is 000 0 101 1: nnn is 5, so 2 data bytes, and it is the last segment.
    const int count = 7 - ((d[0] >> 1) & 0x07);
    const bool last = d[0] & 0x01;
    // Counts only empty segments that are not the last; any data or a last segment resets the run.
    empty_segments_ = count == 0 && !last ? empty_segments_ + 1 : 0;
    if (empty_segments_ > limits_.empty_segments)
        return abort_with(sdo_abort::kGeneralError, Reason::NoProgress);
    // Checked before appending, so data_ never exceeds kLargestUpload.
    if (data_.size() + count > kLargestUpload) return abort_with(sdo_abort::kOutOfMemory);
    data_.append(reinterpret_cast<const char*>(d + 1), count);
    // Going past the indicated size aborts at the segment that does it, not only at the last one.
    if (indicated_ >= 0 && data_.size() > indicated_) return abort_with(sdo_abort::kLengthTooHigh);
    if (last) {
        if (indicated_ >= 0 && data_.size() != indicated_)
            return abort_with(sdo_abort::kLengthMismatch);
        return finish();
    }
    toggle_ = !toggle_;
    request_upload_segment();
}

void SdoTransfer::on_download_initiate(const uint8_t* d) {
    // The index and sub-index were already matched, so only exactly 60h is accepted.
    if (d[0] != 0x60) return abort_with(sdo_abort::kCommandSpecifier);
    // An expedited download's data went out in the initiate request.
    if (expedited_) return finish();
    phase_ = Phase::Segment;
    toggle_ = false;
    send_next_download_segment();
}

void SdoTransfer::send_next_download_segment() {
    // With 10 bytes, the first segment carries 7 (byte 0 is 00h). The second carries 3 with the
    // toggle set: 10h | (4 << 1) | 1 = 19h.
    const int count = std::min(7, data_.size() - offset_);
    const bool last = offset_ + count >= data_.size();
    uint8_t b[8] = {
        uint8_t((toggle_ ? 0x10 : 0) | ((7 - count) << 1) | (last ? 1 : 0)), 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(b + 1, data_.constData() + offset_, size_t(count));
    offset_ += count;
    last_segment_sent_ = last;
    send_frame(b);
}

void SdoTransfer::on_download_segment(const uint8_t* d) {
    // Masking with EFh drops the toggle bit, so 20h and 30h both pass; the toggle is checked next.
    if ((d[0] & 0xEF) != 0x20) return abort_with(sdo_abort::kCommandSpecifier);
    if (bool(d[0] & 0x10) != toggle_) return abort_with(sdo_abort::kToggleBit);
    // The server confirmed the last segment, so the download is complete.
    if (last_segment_sent_) return finish();
    toggle_ = !toggle_;
    send_next_download_segment();
}

}  // namespace canopen
