/*
 * Implements the shared test fixtures. reset_world rebuilds the link state and the simulated bus
 * on a manual clock, and sent_frames turns what the bus recorded into text through describe.
 * MessageRecorder installs a message handler for its lifetime and answers each box from its own
 * queue. ResolutionOverride holds a DPI override for its scope, and fire delivers a timer's event
 * at once. The recorder and the override each reset a global when destroyed, so if two of one kind
 * are nested, nothing stays installed once the inner one goes.
 */
#include "tests/support/test_support.h"

#include <QSignalSpy>
#include <QTimer>
#include <QTimerEvent>
#include <QtTest>

#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "shell/window_sizing.h"

namespace testing_support {

sim::Bus& bus() {
    return sim::Bus::instance();
}

void reset_world(const std::vector<int>& nodes, bool open) {
    // Checked before link_state is replaced, because the fresh state clears device_open and the
    // open adapter would no longer be seen.
    if (link_state.device_open) close_adapter();
    link_state = LinkState{};
    qputenv("TARVOLO_BUS", "sim");
    bus().reset(nodes);
    bus().use_manual_clock(true);
    // Waits for replies end at once: the simulated drives answer inside
    // Transmit, and a wait with nothing to take moves this clock to its end.
    FrameDispatcher::instance().set_port(std::make_unique<ManualClockPort>());
    forget_owed_replies();
    if (open) {
        open_adapter();
        // device_open is set only when open_adapter left error_code at 0, so after a failed open
        // the next reset does not try to close it.
        if (link_state.error_code == 0) link_state.device_open = 1;
    }
    // Cleared after opening, so any frames the opening put on the bus are not counted by
    // sent_frames.
    bus().clear_transmitted();
}

QString describe(const sim::Frame& frame) {
    // Example: id 0x701, remote, length 0 gives "701 R"; id 0x641 with bytes 00 02 gives "641 00
    // 02". At most eight data bytes are printed, whatever the length says.
    QString text = QString::number(frame.id, 16).toUpper();
    if (frame.remote) text += " R";
    for (int i = 0; i < frame.length && i < 8; ++i)
        text += QString(" %1").arg(frame.data[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

QStringList sent_frames() {
    QStringList out;
    for (const sim::Frame& f : bus().transmitted()) out << describe(f);
    return out;
}

MessageRecorder::MessageRecorder() {
    dialogs::set_message_handler([this](const dialogs::MessageRequest& r) {
        messages_.append(r);
        // Queued answers are used in order, one per box. Once the queue is empty, a box offering
        // Yes gets Yes and any other gets Ok.
        if (!answers_.isEmpty()) return answers_.takeFirst();
        return r.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
}

MessageRecorder::~MessageRecorder() {
    dialogs::set_message_handler(nullptr);
}

QStringList MessageRecorder::texts() const {
    QStringList out;
    for (const auto& m : messages_) out << m.text;
    return out;
}

QStringList MessageRecorder::titles() const {
    QStringList out;
    for (const auto& m : messages_) out << m.title;
    return out;
}

QStringList RecordFeed::sent_comments() const {
    QStringList out;
    // records() rounds down, so a trailing partial record is ignored. Column 2 is the direction
    // and column 5 the comment.
    for (int r = 0; r < records(); ++r)
        if (field(r, 2) == QStringLiteral("发送成功\nSend")) out << field(r, 5);
    return out;
}

RecordFeed feed_of(const QSignalSpy& spy) {
    RecordFeed feed;
    // Each emission's first argument becomes one string, and six emissions in a row make one
    // record.
    for (const QList<QVariant>& emission : spy) feed.strings << emission.at(0).toString();
    return feed;
}

void add_size_rows(std::initializer_list<SizeAtResolution> rows) {
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("size");
    for (const SizeAtResolution& row : rows)
        QTest::newRow(QByteArray::number(row.dpi).constData()) << row.dpi << row.size;
}

ResolutionOverride::ResolutionOverride(int dpi) {
    set_logical_dpi_override(dpi);
}
ResolutionOverride::~ResolutionOverride() {
    set_logical_dpi_override(0);
}

bool fire(QTimer& timer) {
    if (!timer.isActive()) return false;
    // QTimer handles a timer event carrying its own id as its timeout. Sent synchronously, the
    // timeout's slots have run by the time fire returns.
    QTimerEvent elapsed(timer.timerId());
    QCoreApplication::sendEvent(&timer, &elapsed);
    return true;
}

}  // namespace testing_support
