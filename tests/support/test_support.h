// Shared test fixtures: the simulated bus behind the adapter, and a recorder
// that answers message boxes.
#ifndef TARVOLO_TESTS_SUPPORT_H
#define TARVOLO_TESTS_SUPPORT_H

#include <QList>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <vector>

#include "shell/dialogs.h"
#include "sim/bus.h"

class QSignalSpy;
class QTimer;

namespace testing_support {

// Fresh link state, a fresh simulated bus with drives at `nodes`, a manual
// clock, and (if `open`) the adapter opened as the main window would.
void reset_world(const std::vector<int>& nodes = sim::Bus::default_nodes(), bool open = true);
sim::Bus& bus();

// Frames the program sent since the last clear, as "641 00 02" strings
// ("R" after the identifier marks a remote frame) for readable comparisons.
QStringList sent_frames();
QString describe(const sim::Frame& frame);

// Records every message box and answers it with the queued buttons
// (Ok / Yes when nothing is queued). Uninstalls itself when destroyed.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    void answer_next(QMessageBox::StandardButton button) { answers_.append(button); }
    const QList<dialogs::MessageRequest>& messages() const { return messages_; }
    QStringList texts() const;
    QStringList titles() const;
    void clear() { messages_.clear(); }

private:
    QList<dialogs::MessageRequest> messages_;
    QList<QMessageBox::StandardButton> answers_;
};

// The monitor feed of an exchange or a window: records of six strings
// (number, time, direction, identifier, data, comment).
struct RecordFeed {
    QStringList strings;

    std::function<void(const QString&)> sink() {
        return [this](const QString& s) { strings << s; };
    }
    int records() const { return strings.size() / 6; }
    QString field(int record, int column) const { return strings.value(record * 6 + column); }
    // The comments of the sent records, in order.
    QStringList sent_comments() const;
};
// A window's senddata signal as spied on, one string per emission.
RecordFeed feed_of(const QSignalSpy& spy);

// A size-by-resolution test: `add_size_rows` fills the data columns `dpi`
// and `size`; the test builds its window inside a ResolutionOverride.
struct SizeAtResolution {
    int dpi;
    QSize size;
};
void add_size_rows(std::initializer_list<SizeAtResolution> rows);

// The screen reports `dpi` while this lives, its own resolution afterwards.
class ResolutionOverride {
public:
    explicit ResolutionOverride(int dpi);
    ~ResolutionOverride();
    ResolutionOverride(const ResolutionOverride&) = delete;
    ResolutionOverride& operator=(const ResolutionOverride&) = delete;
};

// Runs `timer`'s timeout as the event loop does when the interval elapses,
// without waiting for it. False, and nothing runs, when the timer is stopped.
bool fire(QTimer& timer);

}  // namespace testing_support

#endif
