/*
 * Picks window sizes and height factors by the primary screen's logical dpi, rounded to a whole
 * number, which a test override can replace. Both lookups match only 120, 144, 168 and 192
 * exactly; any other value gets the base size or factor 1. Resize events are logged under a
 * category that stays off by default.
 */
#include "shell/window_sizing.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QScreen>
#include <cmath>

namespace {
// Zero means no override; any nonzero value wins over the screen's own.
int dpi_override = 0;
// Off unless asked for: QT_LOGGING_RULES="tarvolo.window.size.debug=true".
Q_LOGGING_CATEGORY(window_size_log, "tarvolo.window.size", QtInfoMsg)
}  // namespace

int primary_logical_dpi() {
    if (dpi_override) return dpi_override;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen at all this gives 96 dpi, which falls to the base size and factor 1.
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

void set_logical_dpi_override(int dpi) {
    dpi_override = dpi;
}

QSize size_for_dpi(int dpi, const DpiSizes& sizes) {
    switch (dpi) {
        case 120:
            return sizes.at120;
        case 144:
            return sizes.at144;
        case 168:
            return sizes.at168;
        case 192:
            return sizes.at192;
        default:
            return sizes.base;
    }
}

int scaled_height_for_dpi(int dpi, int height) {
    // Integer arithmetic keeps the truncation exact (no 1.85 rounding surprises).
    switch (dpi) {
        case 120:
            return height * 125 / 100;
        case 144:
            return height * 160 / 100;
        case 168:
            // For a height of 100 this gives 100*185/100 = 185; for 101 it gives 18685/100,
            // truncated to 186.
            return height * 185 / 100;
        case 192:
            return height * 2;
        default:
            return height;
    }
}

void log_resize(const QResizeEvent* event) {
    qCDebug(window_size_log) << "窗口宽度" << event->size().width();
    qCDebug(window_size_log) << "窗口高度" << event->size().height();
    qCDebug(window_size_log) << primary_logical_dpi();
}
