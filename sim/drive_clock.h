// The simulated drives' own clock in tarvolo-sim: time moves on in real time,
// whether frames arrive or not, so heartbeats, event timers and motion run
// as on a real drive. (The in-process bus keeps the time it is given.)
#ifndef TARVOLO_SIM_DRIVE_CLOCK_H
#define TARVOLO_SIM_DRIVE_CLOCK_H

class QObject;

namespace sim {
class Bus;

// Moves `bus` on to the present every millisecond while `owner` lives.
void start_drive_clock(Bus& bus, QObject* owner);

}  // namespace sim

#endif
