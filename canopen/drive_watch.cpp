/*
 * Runs the program's heartbeat on a timer and asks drives over SDO to watch it, keeping the set of
 * watching node IDs. The timer starts before the first watch request and is stopped whenever a
 * watch or release leaves that set empty.
 */
#include "canopen/drive_watch.h"

#include "canopen/nmt_emcy.h"
#include "link/adapter.h"
#include "shell/remembered.h"

namespace canopen {

namespace {
const char kSetting[] = "watch_drives";
}

DriveWatch::DriveWatch(QObject* parent) : QObject(parent) {
    timer_.setInterval(kMasterHeartbeatMs);
    // A precise timer keeps the beats close to 100 ms apart, well inside the drive's 500 ms
    // timeout.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DriveWatch::beat);
}

bool DriveWatch::switched_on() {
    return remembered::value(QString::fromLatin1(kSetting), false).toBool();
}

void DriveWatch::switch_on(bool on) {
    remembered::set_value(QString::fromLatin1(kSetting), on);
}

void DriveWatch::beat() {
    const CanFrame f = HeartbeatFrame(kMasterNodeId, NmtState::Operational);
    transmit_frame(f.id, f.data.data(), f.length, 0);
}

SdoReply DriveWatch::watch(Channel& channel, int node) {
    // The heartbeat runs before the drive is told to watch it: a drive starts
    // watching with the first heartbeat it receives.
    if (!timer_.isActive()) {
        // One beat goes out at once, so the drive hears a heartbeat before the first timer tick.
        beat();
        timer_.start();
    }
    const SdoReply reply =
        channel.sdo_write(kConsumerHeartbeatTime, 1, 4,
                          ConsumerHeartbeatEntry(kMasterNodeId, kMasterHeartbeatTimeoutMs),
                          QStringLiteral("监视上位机心跳\nWatch the program's heartbeat"));
    if (reply.ok()) nodes_.insert(node);
    // A failed first request leaves no watching node, so the heartbeat it just started stops
    // again.
    if (nodes_.empty()) timer_.stop();
    return reply;
}

SdoReply DriveWatch::release(Channel& channel, int node) {
    if (!watching(node)) return SdoReply{};
    const SdoReply reply = channel.sdo_write(
        kConsumerHeartbeatTime, 1, 4, 0,
        QStringLiteral("停止监视上位机心跳\nStop watching the program's heartbeat"));
    // The node is forgotten whether or not the write succeeded.
    nodes_.erase(node);
    if (nodes_.empty()) timer_.stop();
    return reply;
}

}  // namespace canopen
