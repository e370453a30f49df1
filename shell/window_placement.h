// Where a window opens: at the position its window gives, unless that would
// put part of it off the screen. A window opened on demand from another one
// (scope, trace, object dictionary, NMT panel) opens beside its opener, so
// that the opener's buttons stay in sight, and where the user last left it.
#ifndef TARVOLO_SHELL_WINDOW_PLACEMENT_H
#define TARVOLO_SHELL_WINDOW_PLACEMENT_H

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

class QWidget;

// The top-left corner for a window of `size` wanted at `wanted`: `wanted`
// itself when the window fits in `available` there; otherwise moved, never
// resized, just enough to fit. A window larger than `available` keeps its
// top-left corner (title bar and first buttons) on the screen.
QPoint fitted_position(const QPoint& wanted, const QSize& size, const QRect& available);

// Moves `window` to `wanted`, fitted into the available area (without task
// bars and docks) of the screen under `wanted`, or of the primary screen.
void place_window(QWidget* window, const QPoint& wanted);

// The frame of a window of `size` (at least `minimum`) opened beside the
// frame `opener`, inside `available`: to its right, else its left, else
// below, else above, whichever first holds the whole window, touching the
// opener and level with its top (left) edge as far as the screen allows.
// When no side holds it whole, the side where it keeps most of its size,
// shrunk to that side's room but never below `minimum` (a narrow window may
// grow taller than `size` to its minimum height). When not even the
// minimum fits beside the opener, the window takes its minimum size where it
// covers the fewest of the opener's `controls` (screen rectangles), and then
// the least of the opener.
QRect beside_rect(const QRect& opener, const QSize& size, const QSize& minimum,
                  const QRect& available, const QVector<QRect>& controls = {});

// Shows `window`: the first time at the place remembered under `key` (moved
// onto the screen if need be), otherwise beside `opener` (or as place_window
// would, without one); later it stays where it is. Where the user moves or
// resizes it is remembered under `key` (shell/remembered.h).
void show_beside(QWidget* window, QWidget* opener, const QString& key);

#endif
