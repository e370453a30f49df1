/*
 * Gives each test a private simulated bus on a manual clock, with helpers that send one request
 * and return what the drives answered. The constructor attaches a listener that appends every
 * frame the bus hands out to received_. Each send or run_and_collect empties that buffer first, so
 * the returned vector holds only the frames from that one exchange. The helpers encode three
 * protocols: the vendor protocol on 640h + node with big-endian fields, expedited SDO on 600h +
 * node with answers on 580h + node, and an RPDO on 200h + node, the last two little-endian. Failed
 * checks are reported through QtTest, and the helper then returns 0.
 */
#include "tests/sim/sim_fixture.h"

#include <QtTest>

#include "tests/support/test_support.h"

namespace sim_test {

Fixture::Fixture(const std::vector<int>& nodes) {
    // With the manual clock, drive time moves only through run_ms. Answers to a request therefore
    // arrive during transmit itself, which is what lets send return them straight away. The
    // listener captures this pointer, so frames go to this object's received_.
    bus_.reset(nodes);
    bus_.use_manual_clock(true);
    bus_.attach([this](const sim::Frame& f) { received_.push_back(f); });
}

std::vector<sim::Frame> Fixture::send(const sim::Frame& frame) {
    // Clearing first drops earlier traffic, such as boot-up frames from the constructor. The
    // result is a copy, so the next call's clear does not affect a vector already returned.
    received_.clear();
    bus_.transmit(frame);
    return received_;
}

std::vector<sim::Frame> Fixture::run_and_collect(int ms) {
    // Collects only what the drives emit on their own while the clock advances, for example cyclic
    // frames. No request is sent.
    received_.clear();
    run_ms(ms);
    return received_;
}

std::vector<sim::Frame> Fixture::send(uint32_t id, std::initializer_list<uint8_t> bytes,
                                      bool remote) {
    return send(sim::Frame::make(id, bytes, remote));
}

void Fixture::custom_write(int node, uint16_t code, int32_t value) {
    // The payload is the code as two big-endian bytes, then the value as four. For example, code
    // 0100h with value 1 becomes 01 00 00 00 00 01.
    const uint32_t v = static_cast<uint32_t>(value);
    const auto replies = custom(node, {uint8_t(code >> 8), uint8_t(code), uint8_t(v >> 24),
                                       uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    // The acknowledgement is a single one-byte reply. In this void function, QVERIFY2 returns
    // early when that check fails.
    QVERIFY2(replies.size() == 1 && replies[0].length == 1,
             qPrintable(QString("write %1 := %2 not acknowledged").arg(code, 4, 16).arg(value)));
}

static int32_t be_value(const std::vector<sim::Frame>& replies, const char* what) {
    // A missing reply, several replies or a wrong length fails the test and yields 0. The reported
    // file and line are those of this helper, not of the caller.
    if (replies.size() != 1 || replies[0].length != 4) {
        QTest::qFail(qPrintable(QString("%1: no 4-byte reply").arg(what)), __FILE__, __LINE__);
        return 0;
    }
    // Big-endian assembly: for example, 00 00 27 10 gives 10000.
    const auto& d = replies[0].data;
    return static_cast<int32_t>((uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) |
                                (uint32_t(d[2]) << 8) | d[3]);
}

int32_t Fixture::custom_read(int node, uint16_t code) {
    // A read request carries only the two code bytes.
    return be_value(custom(node, {uint8_t(code >> 8), uint8_t(code)}), "read");
}

int32_t Fixture::custom_read_selector(int node, uint16_t code, uint16_t selector) {
    // The selector follows the code, also big-endian, making a four-byte request.
    return be_value(custom(node, {uint8_t(code >> 8), uint8_t(code), uint8_t(selector >> 8),
                                  uint8_t(selector)}),
                    "selector read");
}

std::vector<sim::Frame> Fixture::sdo_write(int node, uint16_t index, uint8_t sub, int size,
                                           uint32_t value) {
    // Picks the expedited download command for the size: 2Fh for one byte, 2Bh for two, and 23h
    // for anything else, including 4.
    const uint8_t command = size == 1 ? 0x2F : size == 2 ? 0x2B : 0x23;
    // The index goes low byte first, and the value is little-endian, with unused bytes zeroed. For
    // example, 6081h/0 with size 4 and value 1234 gives 23 81 60 00 D2 04 00 00. A size of 3 fills
    // all four bytes.
    return send(0x600u + node,
                {command, uint8_t(index), uint8_t(index >> 8), sub, uint8_t(size > 0 ? value : 0),
                 uint8_t(size > 1 ? value >> 8 : 0), uint8_t(size > 2 ? value >> 16 : 0),
                 uint8_t(size > 2 ? value >> 24 : 0)});
}

std::vector<sim::Frame> Fixture::sdo_read(int node, uint16_t index, uint8_t sub) {
    // 40h is an upload request. It is padded to eight bytes because the drive ignores SDO frames
    // of any other length.
    return send(0x600u + node, {0x40, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0});
}

// Frames on other identifiers (an EMCY, a TPDO sent meanwhile) are passed
// over, as a master does; the node must answer exactly once.
uint32_t Fixture::sdo_value(int node, uint16_t index, uint8_t sub) {
    // Only frames on 580h + node count as answers.
    std::vector<sim::Frame> answers;
    for (const sim::Frame& f : sdo_read(node, index, sub))
        if (f.id == 0x580u + node) answers.push_back(f);
    // Masking with E0h accepts any upload reply (43h, 4Bh, 4Fh) and rejects an abort (80h) or a
    // download confirmation.
    if (answers.size() != 1 || (answers[0].data[0] & 0xE0) != 0x40) {
        QTest::qFail(qPrintable(QString("read %1h/%2 failed").arg(index, 4, 16).arg(sub)), __FILE__,
                     __LINE__);
        return 0;
    }
    // Always reads four bytes, whatever size the reply declares. For a two-byte object this relies
    // on the drive zeroing bytes 6 and 7.
    return le32(answers[0], 4);
}

void Fixture::control(int node, uint16_t controlword, int32_t setpoint) {
    const uint32_t v = static_cast<uint32_t>(setpoint);
    // Lays out the controlword in bytes 0–1 and the set-point in bytes 2–5, both little-endian, to
    // match RPDO mappings that start with 6040h. For example, 001Fh with 5000 gives 1F 00 88 13 00
    // 00. The answers are discarded.
    send(0x200u + node, {uint8_t(controlword), uint8_t(controlword >> 8), uint8_t(v),
                         uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

QString describe(const sim::Frame& frame) {
    return testing_support::describe(frame);
}

QStringList describe(const std::vector<sim::Frame>& frames) {
    QStringList out;
    // Describes each frame in order, so tests can compare whole exchanges as string lists.
    for (const auto& f : frames) out << describe(f);
    return out;
}

uint32_t le32(const sim::Frame& frame, int from) {
    // Reads the four bytes starting at `from`, least significant first. With eight data bytes,
    // `from` can be at most 4.
    return uint32_t(frame.data[from]) | (uint32_t(frame.data[from + 1]) << 8) |
           (uint32_t(frame.data[from + 2]) << 16) | (uint32_t(frame.data[from + 3]) << 24);
}

}  // namespace sim_test
