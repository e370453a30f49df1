#include "shell/window_placement.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <algorithm>

#include "shell/remembered.h"

namespace {

// One axis: pull back from the far edge first, then never past the near one.
int fitted(int wanted, int length, int near_edge, int far_edge) {
    const int pulled_back = std::min(wanted, far_edge - length + 1);
    return std::max(pulled_back, near_edge);
}

enum class Side { Right, Left, Below, Above };
constexpr Side kSides[] = {Side::Right, Side::Left, Side::Below, Side::Above};

// The part of `available` on one side of the opener.
QRect room_on(Side side, const QRect& o, const QRect& a) {
    switch (side) {
        case Side::Right:
            return QRect(QPoint(o.right() + 1, a.top()), a.bottomRight()) & a;
        case Side::Left:
            return QRect(a.topLeft(), QPoint(o.left() - 1, a.bottom())) & a;
        case Side::Below:
            return QRect(QPoint(a.left(), o.bottom() + 1), a.bottomRight()) & a;
        case Side::Above:
            return QRect(a.topLeft(), QPoint(a.right(), o.top() - 1)) & a;
    }
    return QRect();
}

// A window of `size` in `room`, touching the opener's side of the room and
// level with the opener's top or left edge as far as the room allows.
QRect placed_in(Side side, const QRect& room, const QSize& size, const QRect& o) {
    const int x_level = fitted(o.left(), size.width(), room.left(), room.right());
    const int y_level = fitted(o.top(), size.height(), room.top(), room.bottom());
    switch (side) {
        case Side::Right:
            return QRect(QPoint(room.left(), y_level), size);
        case Side::Left:
            return QRect(QPoint(room.right() - size.width() + 1, y_level), size);
        case Side::Below:
            return QRect(QPoint(x_level, room.top()), size);
        case Side::Above:
            return QRect(QPoint(x_level, room.bottom() - size.height() + 1), size);
    }
    return QRect();
}

bool holds(const QRect& room, const QSize& size) {
    return room.width() >= size.width() && room.height() >= size.height();
}

int area(const QRect& r) {
    return r.isEmpty() ? 0 : r.width() * r.height();
}

// Not even the minimum fits beside the opener: the place, along the screen's
// edges and the opener's, that covers the fewest of its controls, then the
// least of it.
QRect least_covering(const QRect& o, const QSize& size, const QRect& a,
                     const QVector<QRect>& controls) {
    const int xs[] = {a.left(), a.right() - size.width() + 1, o.right() + 1,
                      o.left() - size.width()};
    const int ys[] = {a.top(), a.bottom() - size.height() + 1, o.bottom() + 1,
                      o.top() - size.height()};
    QRect best;
    std::pair<int, int> best_cost;
    for (const int x : xs)
        for (const int y : ys) {
            const QRect r(fitted_position(QPoint(x, y), size, a), size);
            const int covered =
                int(std::count_if(controls.begin(), controls.end(),
                                  [&r](const QRect& c) { return r.intersects(c); }));
            const std::pair<int, int> cost{covered, area(r & o)};
            if (best.isNull() || cost < best_cost) {
                best = r;
                best_cost = cost;
            }
        }
    return best;
}

// The margins a window manager adds around the client area, as `window` has
// them once shown, or as `like` has them (the opener) before that.
QMargins frame_margins(const QWidget* window, const QWidget* like) {
    const QWidget* shown =
        window->isVisible() ? window : (like && like->isVisible() ? like : nullptr);
    if (!shown) return QMargins();
    const QRect f = shown->frameGeometry();
    const QRect g = shown->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(),
                    f.bottom() - g.bottom());
}

const QRect available_at(const QPoint& point) {
    const QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void set_frame(QWidget* window, const QRect& frame, const QMargins& margins) {
    window->resize(frame.size().shrunkBy(margins));
    window->move(frame.topLeft());
}

// Remembers where the window is a moment after the user stopped moving or
// resizing it, and at once when it is hidden.
class PlaceKeeper : public QObject {
public:
    PlaceKeeper(QWidget* window, const QString& key) : QObject(window), window_(window), key_(key) {
        timer_.setSingleShot(true);
        timer_.setInterval(500);
        connect(&timer_, &QTimer::timeout, this, &PlaceKeeper::keep);
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            if (window_->isVisible()) timer_.start();
        } else if (event->type() == QEvent::Hide) {
            timer_.stop();
            keep();
        }
        return false;
    }

private:
    void keep() { remembered::set_value(key_, window_->frameGeometry()); }

    QWidget* window_;
    QString key_;
    QTimer timer_;
};

const char kPlacedProperty[] = "tarvolo_placed";

// Where the opener's buttons and input fields are on the screen.
QVector<QRect> controls_of(const QWidget* opener) {
    QVector<QRect> rects;
    for (const QWidget* w : opener->findChildren<QWidget*>()) {
        const bool control = qobject_cast<const QAbstractButton*>(w) ||
                             qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
        if (control && w->isVisibleTo(opener) && w->window() == opener)
            rects << QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    return rects;
}

}  // namespace

QRect beside_rect(const QRect& opener, const QSize& size, const QSize& minimum,
                  const QRect& available, const QVector<QRect>& controls) {
    if (available.isEmpty()) return QRect(opener.topRight() + QPoint(1, 0), size);
    for (const Side side : kSides) {
        const QRect room = room_on(side, opener, available);
        if (holds(room, size)) return placed_in(side, room, size, opener);
    }
    QRect best;
    for (const Side side : kSides) {
        const QRect room = room_on(side, opener, available);
        // Narrower than it was, a window may need to be taller (its rows wrap).
        const QSize shrunk = size.boundedTo(room.size()).expandedTo(minimum);
        if (room.isEmpty() || !holds(room, shrunk)) continue;
        const QRect r = placed_in(side, room, shrunk, opener);
        if (area(r) > area(best)) best = r;
    }
    if (!best.isNull()) return best;
    return least_covering(opener, minimum.expandedTo(QSize(1, 1)).boundedTo(size), available,
                          controls);
}

void show_beside(QWidget* window, QWidget* opener, const QString& key) {
    if (!window->property(kPlacedProperty).toBool()) {
        window->setProperty(kPlacedProperty, true);
        const QString remembered_key = QStringLiteral("places/") + key;
        const QMargins margins = frame_margins(window, opener);
        const QRect opener_frame = opener ? opener->frameGeometry() : QRect();
        const QRect kept = remembered::value(remembered_key).toRect();
        const QRect available = available_at(kept.isValid() ? kept.center()
                                             : opener       ? opener_frame.center()
                                                            : window->pos());
        // The place the user left it, unless the screen changed so that it
        // would now cover the opener.
        const QRect at_kept(fitted_position(kept.topLeft(), kept.size(), available), kept.size());
        if (kept.isValid() && !(opener && at_kept.intersects(opener_frame))) {
            set_frame(window, at_kept, margins);
        } else if (opener) {
            const QSize size = window->size().grownBy(margins);
            const QSize minimum =
                window->minimumSizeHint().expandedTo(window->minimumSize()).grownBy(margins);
            set_frame(window,
                      beside_rect(opener_frame, size, minimum, available, controls_of(opener)),
                      margins);
        } else {
            place_window(window, window->pos());
        }
        new PlaceKeeper(window, remembered_key);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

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
