// Tick labels of a value axis: fixed-point numbers with as many decimals as
// the step between the ticks needs to show each tick as it is (so no two
// ticks read the same), and never an exponent (a position of 1234567 cnt
// reads as such).
//
//   ticks 1199.5, 1200, 1200.5   ->  "1199.5", "1200.0", "1200.5"
//   ticks 0, 5000, 10000         ->  "0", "5000", "10000"
#ifndef TARVOLO_SCOPE_AXIS_LABELS_H
#define TARVOLO_SCOPE_AXIS_LABELS_H

#include <QStringList>
#include <QVector>

namespace scope {

QStringList tick_labels(const QVector<double>& ticks);

}  // namespace scope

#endif
