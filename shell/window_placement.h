// Where a window opens: at the position its window gives, unless that would
// put part of it off the screen.
#ifndef TARVOLO_SHELL_WINDOW_PLACEMENT_H
#define TARVOLO_SHELL_WINDOW_PLACEMENT_H

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner for a window of `size` wanted at `wanted`: `wanted`
// itself when the window fits in `available` there; otherwise moved, never
// resized, just enough to fit. A window larger than `available` keeps its
// top-left corner (title bar and first buttons) on the screen.
QPoint fitted_position(const QPoint& wanted, const QSize& size, const QRect& available);

// Moves `window` to `wanted`, fitted into the available area (without task
// bars and docks) of the screen under `wanted`, or of the primary screen.
void place_window(QWidget* window, const QPoint& wanted);

#endif
