// A drive whose answers the test sets: register values for reads, the motion
// state, whether SetMotionMode is acknowledged, and codes it never answers.
// It lets a test put the window into every branch of its sequences.
#ifndef TARVOLO_TESTS_CUSTOM_WINDOW_SCRIPTED_DRIVE_H
#define TARVOLO_TESTS_CUSTOM_WINDOW_SCRIPTED_DRIVE_H

#include <map>
#include <set>

#include "custom/custom_protocol.h"
#include "sim/drive.h"

class ScriptedDrive : public sim::Drive {
public:
    explicit ScriptedDrive(int node_id) : sim::Drive(node_id, 1231) {}

    std::map<uint16_t, int32_t> registers;  // what reads return; writes land here too
    int32_t motion_state = 0;
    bool acknowledge_motion_mode = true;
    std::set<uint16_t> unanswered;

    sim::Frame value_reply(int32_t value) const {
        const uint32_t v = static_cast<uint32_t>(value);
        return sim::Frame::make(custom_reply_id(),
                                {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }

    void on_frame(const sim::Frame& frame, std::vector<sim::Frame>& replies) override {
        if (frame.remote || frame.id != custom_request_id() || frame.length < 2) return;
        const uint16_t code = static_cast<uint16_t>((frame.data[0] << 8) | frame.data[1]);
        if (unanswered.count(code)) return;
        if (frame.length == 6) {
            registers[code] =
                static_cast<int32_t>((uint32_t(frame.data[2]) << 24) | (frame.data[3] << 16) |
                                     (frame.data[4] << 8) | frame.data[5]);
            const bool refused = code == custom_protocol::SetMotionMode && !acknowledge_motion_mode;
            // A refusal answers with a full-length frame instead of the 1-byte ack.
            replies.push_back(refused ? value_reply(-1)
                                      : sim::Frame::make(custom_reply_id(), {0x01}));
            return;
        }
        if (code == custom_protocol::ReadMotionState) {
            replies.push_back(value_reply(motion_state));
            return;
        }
        if (code == custom_protocol::StartMotion || code == custom_protocol::StopMotion) {
            replies.push_back(sim::Frame::make(custom_reply_id(), {0x01}));
            return;
        }
        replies.push_back(value_reply(registers[code]));
    }
};

#endif
