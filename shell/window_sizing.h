// Window sizes by the primary screen's logical resolution, and the resize log.
#ifndef TARVOLO_SHELL_WINDOW_SIZING_H
#define TARVOLO_SHELL_WINDOW_SIZING_H

#include <QSize>

class QResizeEvent;

// Sizes of a window at exactly 120, 144, 168 and 192 dpi, and at any other resolution.
struct DpiSizes {
    QSize at120;
    QSize at144;
    QSize at168;
    QSize at192;
    QSize base;
};

// The primary screen's logical DPI (rounded), or the test override when set.
int primary_logical_dpi();
// Tests set a resolution here; 0 restores the screen's own.
void set_logical_dpi_override(int dpi);

// Exact match only: 96, 110 or 143 dpi all give the base size.
QSize size_for_dpi(int dpi, const DpiSizes& sizes);
// Height factor of the monitors: 1.25, 1.6, 1.85, 2 at 120..192 dpi, else 1; truncated.
int scaled_height_for_dpi(int dpi, int height);

// The diagnostic lines of every resize of the self-sizing windows, in the
// logging category tarvolo.window.size, which is off unless switched on.
void log_resize(const QResizeEvent* event);

#endif
