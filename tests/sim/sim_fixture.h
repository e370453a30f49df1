// A simulated bus of its own with a manual clock, and helpers that send one
// frame and return what the drives answered.
#ifndef TARVOLO_TESTS_SIM_FIXTURE_H
#define TARVOLO_TESTS_SIM_FIXTURE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/bus.h"

namespace sim_test {

class Fixture {
public:
    explicit Fixture(const std::vector<int>& nodes = sim::Bus::default_nodes());

    sim::Bus& bus() { return bus_; }
    sim::Drive& drive(int node = 1) { return *bus_.drive(node); }

    // Sends one frame; returns the frames the drives answered.
    std::vector<sim::Frame> send(uint32_t id, std::initializer_list<uint8_t> bytes,
                                 bool remote = false);
    std::vector<sim::Frame> send(const sim::Frame& frame);
    void run_ms(int ms) { bus_.advance(std::chrono::milliseconds(ms)); }
    // Lets `ms` of drive time pass; returns what the drives sent on their own meanwhile.
    std::vector<sim::Frame> run_and_collect(int ms);

    // The drive maker's protocol toward node `node` (0x640 + node).
    std::vector<sim::Frame> custom(int node, std::initializer_list<uint8_t> bytes) {
        return send(0x640u + node, bytes);
    }
    void custom_write(int node, uint16_t code, int32_t value);
    // A read: the big-endian value of the single 4-byte reply (fails the test otherwise).
    int32_t custom_read(int node, uint16_t code);
    int32_t custom_read_selector(int node, uint16_t code, uint16_t selector);

    // CANopen toward node `node`: expedited SDO.
    std::vector<sim::Frame> sdo_write(int node, uint16_t index, uint8_t sub, int size,
                                      uint32_t value);
    std::vector<sim::Frame> sdo_read(int node, uint16_t index, uint8_t sub);
    // The value of an SDO read that must succeed (bytes 4..7, little-endian).
    uint32_t sdo_value(int node, uint16_t index, uint8_t sub);
    void control(int node, uint16_t controlword, int32_t setpoint);

private:
    sim::Bus bus_;
    std::vector<sim::Frame> received_;
};

QString describe(const sim::Frame& frame);
QStringList describe(const std::vector<sim::Frame>& frames);
uint32_t le32(const sim::Frame& frame, int from);

}  // namespace sim_test

#endif
