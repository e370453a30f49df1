// Where tarvolo-sim's drives meet the bus: the virtual CAN bus through our
// own client (hosted here when nobody hosts it), or any other QtSerialBus
// device. Everything reaches the caller in the main thread.
#ifndef TARVOLO_SIM_BUS_PORT_H
#define TARVOLO_SIM_BUS_PORT_H

#include <QString>
#include <functional>
#include <memory>

#include "sim/frame.h"

class BusPort {
public:
    using FrameHandler = std::function<void(const sim::Frame&)>;
    // true: connected (again); false: the connection was lost.
    using StateHandler = std::function<void(bool connected)>;

    virtual ~BusPort() = default;
    // Starts connecting; false with `error` set when that fails at once.
    // `on_state(true)` follows once frames can be sent.
    virtual bool open(FrameHandler on_frame, StateHandler on_state, QString& error) = 0;
    virtual void write(const sim::Frame& frame) = 0;
    virtual void close() = 0;

    static std::unique_ptr<BusPort> create(const QString& plugin, const QString& interface);
};

#endif
