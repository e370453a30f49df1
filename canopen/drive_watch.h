// Keeps a drive that the program enabled watching the program: the program
// sends its heartbeat (77Fh, operational) every 100 ms, and the drive's
// consumer heartbeat time (1016h sub 01h) gives up after 500 ms without one.
// When the program ends, crashes or loses the bus, the heartbeat stops and
// the drive stops itself as its own settings say (1029h, 6007h).
//
// Off unless switched on (`tarvolo --watch-drives on`, remembered): with it
// off the control window's frames are exactly what they always were.
#ifndef TARVOLO_CANOPEN_DRIVE_WATCH_H
#define TARVOLO_CANOPEN_DRIVE_WATCH_H

#include <QObject>
#include <QTimer>
#include <set>

#include "canopen/channel.h"

namespace canopen {

class DriveWatch : public QObject {
public:
    explicit DriveWatch(QObject* parent = nullptr);

    // Whether the user switched the watch on (remembered between runs).
    static bool switched_on();
    static void switch_on(bool on);

    // Starts the heartbeat and asks the channel's node to watch it.
    SdoReply watch(Channel& channel, int node);
    // Tells the node to stop watching; the heartbeat ends with the last node.
    SdoReply release(Channel& channel, int node);

    bool producing() const { return timer_.isActive(); }
    bool watching(int node) const { return nodes_.count(node) != 0; }
    // Sends one heartbeat now (the timer calls it every 100 ms).
    void beat();

private:
    QTimer timer_;
    std::set<int> nodes_;
};

}  // namespace canopen

#endif
