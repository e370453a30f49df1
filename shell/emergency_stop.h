// The emergency stop: Esc in any window of the program stops and disables
// the connected drive at once, whichever window or widget has the focus.
#ifndef TARVOLO_SHELL_EMERGENCY_STOP_H
#define TARVOLO_SHELL_EMERGENCY_STOP_H

#include <QKeySequence>
#include <QString>
#include <functional>

class QWidget;

namespace emergency_stop {

inline QKeySequence key() {
    return QKeySequence(Qt::Key_Escape);
}

// What the key does. The main window sets it, since it knows the control
// windows; until then the key does nothing.
void set_action(std::function<void()> action);

// Gives `window` the key, for every widget inside it.
void install_key(QWidget* window);

// The tool tip of the stop and disable buttons, which tells of the key.
QString button_tool_tip();

}  // namespace emergency_stop

#endif
