// The process-wide record shared by all windows: fixed adapter settings, the
// adapter's state, the chosen protocol and drive, the last reply and the
// window flags. Read and written from the GUI thread only.
#ifndef TARVOLO_LINK_STATE_H
#define TARVOLO_LINK_STATE_H

#include <QString>
#include <array>
#include <cstdint>

struct LinkState {
    // Fixed adapter settings.
    uint32_t device_type = 3;  // the adapter model "USBCAN-Ⅰ"
    uint32_t device_index = 0;
    uint32_t can_channel = 0;
    uint32_t bit_rate_kbps = 1000;
    uint8_t can_mode = 0;  // normal mode

    // Adapter.
    int device_open = 0;
    int error_code = 0;  // 0 none, 1 open, 2 init, 3 start, 4 close failed
    uint8_t start_ok = 1;

    // Protocol and connected drive.
    QString protocol;  // "CAN自定义" or "CANopen"
    int node_id = 0;
    int custom_cob_id = 0;    // 0x640 + node ID; 0x640 after a disconnect
    int canopen_base_id = 0;  // 0x600 + node ID
    int node_connected = 0;
    int node_row = 0;
    uint8_t firmware_has_canopen = 0;
    int comm_cycle_us = 0;

    // Last reply of an exchange.
    uint32_t reply_value = 0;
    int reply_length = 0;

    // Monitor.
    int monitor_enabled = 1;
    int monitor_open = 0;
    uint32_t frame_number = 1;

    // Windows.
    int motion_window_open = 0;
    int custom_window_shown = 0;
    int canopen_window_shown = 0;
    uint8_t node_window_shown = 0;
    uint8_t console_shown = 0;
    int custom_polling = 0;
    int canopen_polling = 0;

    // SDO transfers of ours in progress, per node ID. A node's SDO server runs
    // one transfer at a time: while it is in the middle of ours, the status
    // polls leave that node alone (their requests would end it on the node's
    // side, and their clearing of the receive buffer would take its reply).
    std::array<uint8_t, 128> sdo_transfers{};
};

extern LinkState link_state;

inline bool sdo_transfer_running(int node_id) {
    return node_id >= 1 && node_id <= 127 && link_state.sdo_transfers[size_t(node_id)] > 0;
}

// The last reply's value taken as a signed number (every window reads it so).
inline int32_t last_reply() {
    return static_cast<int32_t>(link_state.reply_value);
}

// The two protocol names as the node window's combo box offers them.
inline QString protocol_custom() {
    return QStringLiteral("CAN自定义");
}
inline QString protocol_canopen() {
    return QStringLiteral("CANopen");
}

#endif
