#include "shell/emergency_stop.h"

#include <QShortcut>
#include <QWidget>

namespace emergency_stop {

namespace {

std::function<void()>& action() {
    static std::function<void()> the_action;
    return the_action;
}

}  // namespace

void set_action(std::function<void()> new_action) {
    action() = std::move(new_action);
}

void install_key(QWidget* window) {
    // A shortcut of the whole window: it fires whichever of its widgets has
    // the focus, and not while a modal box of the program is open (Esc then
    // closes the box, as everywhere).
    auto* shortcut = new QShortcut(key(), window);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, window, [] {
        if (action()) action()();
    });
}

QString button_tool_tip() {
    return QStringLiteral(
        "急停：在任何窗口中按 Esc 键，立即停止运动并下使能\n"
        "Emergency stop: press Esc in any window to stop and disable the drive");
}

}  // namespace emergency_stop
