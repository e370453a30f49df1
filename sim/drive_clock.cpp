/*
 * Moves the bus to the present on a precise 1 ms Qt timer, which `owner` deletes along with
 * itself.
 */
#include "sim/drive_clock.h"

#include <QObject>
#include <QTimer>

#include "sim/bus.h"

namespace sim {

void start_drive_clock(Bus& bus, QObject* owner) {
    auto* timer = new QTimer(owner);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, [&bus] { bus.catch_up(); });
    timer->start(1);
}

}  // namespace sim
