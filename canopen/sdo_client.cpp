#include "canopen/sdo_client.h"

#include <algorithm>

#include "canopen/canopen_decode.h"
#include "link/adapter.h"
#include "shell/documents.h"
#include "shell/xml_lookup.h"

namespace canopen {

namespace {

const QString kAbortFile = QStringLiteral("SDO_Abort.xml");

QString hex32(uint32_t code) {
    return QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0')) +
           QLatin1Char('h');
}

}  // namespace

QString sdo_abort_text(uint32_t code) {
    const QString text = lookup_xml_text(find_document(kAbortFile), int32_t(code));
    if (!text.isEmpty()) return text;
    // Without the lookup file (a program copied elsewhere) CiA 301's own words.
    if (const char* builtin = canopen_decode::abort_meaning(code))
        return QString::fromUtf8(builtin);
    return QStringLiteral("未知中止代码/Unknown abort code");
}

QString SdoResult::describe() const {
    switch (outcome) {
        case Outcome::Done:
            return QStringLiteral("OK");
        case Outcome::ServerAbort:
            return QStringLiteral("节点中止/aborted by the node %1: %2")
                .arg(hex32(abort_code), sdo_abort_text(abort_code));
        case Outcome::ClientAbort:
            return QStringLiteral("本机中止/aborted by us %1: %2")
                .arg(hex32(abort_code), sdo_abort_text(abort_code));
        case Outcome::LinkFailure:
            return QStringLiteral("发送失败/the adapter refused the frame");
    }
    return QString();
}

SdoResult SdoClient::upload(uint16_t index, uint8_t sub) {
    return run(SdoTransfer::upload(node_id_, index, sub));
}

SdoResult SdoClient::download(uint16_t index, uint8_t sub, const QByteArray& data) {
    return run(SdoTransfer::download(node_id_, index, sub, data));
}

SdoResult SdoClient::run(const SdoTransfer& transfer) {
    begin(transfer);
    while (!step(int(timeout_.count()))) {
    }
    return result_;
}

void SdoClient::begin(const SdoTransfer& transfer) {
    transfer_ = transfer;
    finished_ = false;
    link_failed_ = false;
    result_ = SdoResult();
    transmit_next();
}

void SdoClient::transmit_next() {
    SdoTransfer& t = *transfer_;
    while (t.has_frame_to_send()) {
        const CanFrame& f = t.frame_to_send();
        // Whatever waits in the buffer answers nothing we asked.
        clear_receive_buffer();
        if (!transmit_frame(f.id, f.data.data(), f.length, 0)) {
            link_failed_ = true;
            return conclude();
        }
        t.sent();
        deadline_ = std::chrono::steady_clock::now() + timeout_;
    }
    if (t.status() != SdoTransfer::Status::Running) conclude();
}

bool SdoClient::step(int wait_ms) {
    if (!busy()) return true;
    SdoTransfer& t = *transfer_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    const int wait = int(std::clamp<int64_t>(left.count(), 0, std::max(wait_ms, 0)));
    LinkFrame frames[kReceiveBatchSize];
    const int count = take_frames(frames, kReceiveBatchSize, wait);
    for (int i = 0; i < count; ++i) {
        const LinkFrame& f = frames[i];
        if (f.id != sdo_response_id(node_id_) || f.remote) continue;
        t.reply(f.data, f.length);
        break;  // one reply per request; later frames answer nothing we asked
    }
    if (t.status() == SdoTransfer::Status::Running && !t.has_frame_to_send() &&
        std::chrono::steady_clock::now() >= deadline_)
        t.timeout();
    transmit_next();
    return finished_;
}

void SdoClient::cancel() {
    if (!busy()) return;
    transfer_->cancel();
    transmit_next();
}

void SdoClient::conclude() {
    finished_ = true;
    const SdoTransfer& t = *transfer_;
    result_.exchanges = t.exchanges();
    result_.abort_code = t.abort_code();
    if (link_failed_)
        result_.outcome = SdoResult::Outcome::LinkFailure;
    else if (t.status() == SdoTransfer::Status::Done)
        result_.outcome = SdoResult::Outcome::Done;
    else
        result_.outcome = t.aborted_by_server() ? SdoResult::Outcome::ServerAbort
                                                : SdoResult::Outcome::ClientAbort;
    result_.data = t.data();
}

}  // namespace canopen
