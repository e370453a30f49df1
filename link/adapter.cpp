/*
 * Wraps the ECanVci calls for one adapter channel, addressed by the device type, index and channel
 * held in link_state. open_adapter runs open, init and start in that order. It stops at the first
 * step that does not return 1 and records which step failed in link_state.error_code, which
 * adapter_failure_reason later turns into words. transmit_frame sends a single frame.
 */
#include "link/adapter.h"

#include <algorithm>
#include <cstring>

#include "link/exchange.h"
#include "link/link_state.h"
#include "vci/ECanVci.h"

void open_adapter() {
    LinkState& s = link_state;
    // This runs before OpenDevice, so even a failed open leaves no owed replies.
    forget_owed_replies();  // a new session owes nothing
    if (OpenDevice(s.device_type, s.device_index, s.can_channel) != 1) {
        s.error_code = 1;
        return;
    }
    VciInitConfig config;
    std::memset(&config, 0, sizeof config);
    config.acceptance_code = 0;
    config.acceptance_mask = 0xFFFFFFFFu;
    BitTiming timing{0, 0, 0};
    // The two timing registers come from the configured bit rate; they start at zero before being
    // filled.
    bit_timing_for(s.bit_rate_kbps, timing);
    config.timing0 = timing.timing0;
    config.timing1 = timing.timing1;
    config.init_mode = s.can_mode;
    if (InitCAN(s.device_type, s.device_index, s.can_channel, &config) != 1) {
        s.error_code = 2;
        return;
    }
    if (StartCAN(s.device_type, s.device_index, s.can_channel) != 1) s.error_code = 3;
}

std::string adapter_failure_reason() {
    switch (link_state.error_code) {
        case 1: {
            // Prefers the library's own message for the open failure, with a fixed text when it
            // gives none.
            const std::string why = LastOpenError();
            return why.empty() ? "OpenDevice failed" : why;
        }
        case 2:
            return "InitCAN failed: the adapter refused the controller set-up";
        case 3:
            return "StartCAN failed: the adapter did not start the CAN channel";
        // Any other code, including 4 from close_adapter, gives an empty reason.
        default:
            return "";
    }
}

void close_adapter() {
    LinkState& s = link_state;
    // device_open is cleared only when the close succeeds.
    if (CloseDevice(s.device_type, s.device_index) == 1)
        s.device_open = 0;
    else
        s.error_code = 4;
}

bool transmit_frame(uint32_t id, const uint8_t* data, uint8_t length, uint8_t remote) {
    const LinkState& s = link_state;
    VciCanFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = id;
    frame.remote_flag = remote;
    frame.data_length = length;
    // At most 8 bytes are copied, while data_length keeps the length given; null data sends zero
    // bytes.
    if (data) std::memcpy(frame.data_bytes, data, std::min<uint8_t>(length, 8));
    // True only when the library reports exactly one frame sent.
    return Transmit(s.device_type, s.device_index, s.can_channel, &frame, 1) == 1;
}
