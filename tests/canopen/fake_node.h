// A scripted CANopen node for the window tests: an object dictionary that
// answers expedited SDO uploads and downloads, a boot-up after a reset, a
// guarding answer and a TPDO on SYNC. Tests pick which requests go
// unanswered or are aborted, so each check depends only on what it sets.
#ifndef TARVOLO_TESTS_CANOPEN_FAKE_NODE_H
#define TARVOLO_TESTS_CANOPEN_FAKE_NODE_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "sim/drive.h"
#include "sim/frame.h"

namespace testing_support {

class FakeNode : public sim::Drive {
public:
    static constexpr uint32_t key(uint16_t index, uint8_t sub = 0) {
        return (static_cast<uint32_t>(index) << 8) | sub;
    }

    explicit FakeNode(int node_id) : sim::Drive(node_id, 1231) {}

    // Object values answered to uploads and stored by downloads.
    std::map<uint32_t, uint32_t> objects;
    // Objects whose requests get no answer at all.
    std::set<uint32_t> unanswered;
    // Objects whose requests are aborted (0x80 with an abort code).
    std::set<uint32_t> aborted;
    // Sent after every SDO response, as a PDO that happens to arrive in the window.
    std::vector<sim::Frame> extra_after_sdo;
    // Sent before every SDO response, as a late answer to an earlier request.
    std::vector<sim::Frame> extra_before_sdo;
    bool answer_guarding = true;
    bool answer_sync = true;
    // Sees every frame on the bus before the node answers it.
    std::function<void(const sim::Frame&)> observer;
    // Controlwords and set-points received on the first receive PDO.
    std::vector<std::pair<uint16_t, int32_t>> control_frames;

    void set(uint16_t index, uint32_t value, uint8_t sub = 0) { objects[key(index, sub)] = value; }
    uint32_t get(uint16_t index, uint8_t sub = 0) const {
        auto it = objects.find(key(index, sub));
        return it == objects.end() ? 0 : it->second;
    }

    void on_frame(const sim::Frame& frame, std::vector<sim::Frame>& replies) override {
        const uint32_t n = static_cast<uint32_t>(node_id());
        if (observer) observer(frame);
        if (frame.id == 0x600 + n && frame.length == 8)
            on_sdo(frame, replies);
        else if (frame.id == 0x000 && frame.length == 2 &&
                 (frame.data[1] == n || frame.data[1] == 0))
            on_nmt(frame.data[0], replies);
        else if (frame.id == 0x080 && answer_sync)
            replies.push_back(sim::Frame::make(0x180 + n, {0x37, 0x02, 0, 0, 0, 0}));
        else if (frame.id == 0x700 + n && frame.remote && answer_guarding)
            replies.push_back(sim::Frame::make(0x700 + n, {0x7F}));
        else if (frame.id == 0x200 + n && frame.length >= 6)
            control_frames.emplace_back(
                static_cast<uint16_t>(frame.data[0] | (frame.data[1] << 8)),
                static_cast<int32_t>(frame.data[2] | (frame.data[3] << 8) | (frame.data[4] << 16) |
                                     (static_cast<uint32_t>(frame.data[5]) << 24)));
    }

private:
    void on_sdo(const sim::Frame& f, std::vector<sim::Frame>& replies) {
        const uint16_t index = static_cast<uint16_t>(f.data[1] | (f.data[2] << 8));
        const uint8_t sub = f.data[3];
        const uint32_t k = key(index, sub);
        const uint32_t response_id = 0x580 + static_cast<uint32_t>(node_id());
        for (const sim::Frame& extra : extra_before_sdo) replies.push_back(extra);
        if (unanswered.count(k)) return;
        if (aborted.count(k)) {
            replies.push_back(sim::Frame::make(
                response_id, {0x80, f.data[1], f.data[2], sub, 0x00, 0x00, 0x02, 0x06}));
        } else if (f.data[0] == 0x40) {
            const uint32_t v = get(index, sub);
            replies.push_back(sim::Frame::make(
                response_id, {0x43, f.data[1], f.data[2], sub, uint8_t(v), uint8_t(v >> 8),
                              uint8_t(v >> 16), uint8_t(v >> 24)}));
        } else {
            objects[k] = f.data[4] | (f.data[5] << 8) | (f.data[6] << 16) |
                         (static_cast<uint32_t>(f.data[7]) << 24);
            replies.push_back(
                sim::Frame::make(response_id, {0x60, f.data[1], f.data[2], sub, 0, 0, 0, 0}));
        }
        for (const sim::Frame& extra : extra_after_sdo) replies.push_back(extra);
    }

    void on_nmt(uint8_t command, std::vector<sim::Frame>& replies) {
        // Reset node or reset communication: the node boots up again.
        if (command == 0x81 || command == 0x82)
            replies.push_back(sim::Frame::make(0x700 + static_cast<uint32_t>(node_id()), {0x00}));
    }
};

}  // namespace testing_support

#endif
