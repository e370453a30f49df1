#include "shell/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

// One axis: pull back from the far edge first, then never past the near one.
int fitted(int wanted, int length, int near_edge, int far_edge) {
    const int pulled_back = std::min(wanted, far_edge - length + 1);
    return std::max(pulled_back, near_edge);
}

}  // namespace

QPoint fitted_position(const QPoint& wanted, const QSize& size, const QRect& available) {
    if (available.isEmpty()) return wanted;
    return QPoint(fitted(wanted.x(), size.width(), available.left(), available.right()),
                  fitted(wanted.y(), size.height(), available.top(), available.bottom()));
}

void place_window(QWidget* window, const QPoint& wanted) {
    const QScreen* screen = QGuiApplication::screenAt(wanted);
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The frame's size once the window has been shown (title bar included);
    // before that only the client size is known.
    const QSize size = window->frameGeometry().size();
    window->move(screen ? fitted_position(wanted, size, screen->availableGeometry()) : wanted);
}
