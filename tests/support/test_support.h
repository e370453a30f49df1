// Shared test fixtures: the simulated bus behind the adapter, and a recorder
// that answers message boxes.
#ifndef TARVOLO_TESTS_SUPPORT_H
#define TARVOLO_TESTS_SUPPORT_H

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <vector>

#include "shell/dialogs.h"
#include "sim/bus.h"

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

}  // namespace testing_support

#endif
