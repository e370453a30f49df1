#include "scope/axis_labels.h"

#include <QRegExp>
#include <algorithm>
#include <cmath>

namespace scope {

namespace {

constexpr int kMostDecimals = 12;

// Decimals that tell ticks `step` apart.
int decimals_for_step(double step) {
    if (!(step > 0)) return 0;
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, kMostDecimals);
}

QString fixed(double v, int decimals) {
    QString text = QString::number(v, 'f', decimals);
    // A tick a rounding error below zero reads as 0, not -0.
    if (text.startsWith('-') && text.count(QRegExp("[1-9]")) == 0) text.remove(0, 1);
    return text;
}

}  // namespace

QStringList tick_labels(const QVector<double>& ticks) {
    double step = 0;
    for (int i = 1; i < ticks.size(); ++i) {
        const double d = std::abs(ticks[i] - ticks[i - 1]);
        if (d > 0 && (step == 0 || d < step)) step = d;
    }
    // The step's decimals suffice unless the step is not a round number (0.25).
    for (int decimals = decimals_for_step(step);; ++decimals) {
        QStringList labels;
        bool exact = true;
        for (double t : ticks) {
            labels << fixed(t, decimals);
            exact = exact && std::abs(labels.back().toDouble() - t) <= step * 1e-3;
        }
        if (exact || decimals >= kMostDecimals) return labels;
    }
}

}  // namespace scope
