// C interface of the USB-CAN adapter library. The program calls these eight
// functions by name; every call names the device type, the device index and,
// where the function works on one CAN channel, the channel.
#ifndef TARVOLO_ECANVCI_H
#define TARVOLO_ECANVCI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCI_EXPORT __attribute__((visibility("default")))

// One CAN frame as Transmit takes it and Receive fills it (24 bytes, no gaps).
typedef struct VciCanFrame {
    uint32_t can_id;        // 0: identifier
    uint32_t time_stamp;    // 4: receive time (not used by the program)
    uint8_t time_flag;      // 8
    uint8_t send_type;      // 9
    uint8_t remote_flag;    // 10: 1 for a remote frame
    uint8_t extended_flag;  // 11: the program sends standard frames only
    uint8_t data_length;    // 12: 0..8
    uint8_t data_bytes[8];  // 13
    uint8_t reserved[3];    // 21
} VciCanFrame;

// Controller set-up for InitCAN (16 bytes).
typedef struct VciInitConfig {
    uint32_t acceptance_code;  // 0
    uint32_t acceptance_mask;  // 4
    uint32_t reserved;         // 8
    uint8_t filter;            // 12
    uint8_t timing0;           // 13: SJA1000 bus timing register 0
    uint8_t timing1;           // 14: SJA1000 bus timing register 1
    uint8_t init_mode;         // 15: 0 = normal mode
} VciInitConfig;

// All functions return 1 on success and 0 on failure, except GetReceiveNum
// and Receive, which return a frame count (0 when nothing is there).
VCI_EXPORT uint32_t OpenDevice(uint32_t device_type, uint32_t device_index, uint32_t reserved);
VCI_EXPORT uint32_t CloseDevice(uint32_t device_type, uint32_t device_index);
VCI_EXPORT uint32_t InitCAN(uint32_t device_type, uint32_t device_index, uint32_t can_channel,
                            const VciInitConfig* config);
VCI_EXPORT uint32_t StartCAN(uint32_t device_type, uint32_t device_index, uint32_t can_channel);
VCI_EXPORT uint32_t ClearBuffer(uint32_t device_type, uint32_t device_index, uint32_t can_channel);
// Hands `count` frames to the bus; returns how many were taken.
VCI_EXPORT uint32_t Transmit(uint32_t device_type, uint32_t device_index, uint32_t can_channel,
                             const VciCanFrame* frames, uint32_t count);
VCI_EXPORT uint32_t GetReceiveNum(uint32_t device_type, uint32_t device_index,
                                  uint32_t can_channel);
// Copies at most `capacity` waiting frames; waits up to `wait_ms` when none wait.
VCI_EXPORT uint32_t Receive(uint32_t device_type, uint32_t device_index, uint32_t can_channel,
                            VciCanFrame* frames, uint32_t capacity, int32_t wait_ms);

// This library's own addition, not one of the adapter's calls: why the last
// OpenDevice failed, the same line it writes to standard error ("" after a
// success). The text stays valid until the next OpenDevice.
VCI_EXPORT const char* LastOpenError(void);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
static_assert(sizeof(VciCanFrame) == 24, "VciCanFrame is 24 bytes");
static_assert(offsetof(VciCanFrame, can_id) == 0, "can_id at 0");
static_assert(offsetof(VciCanFrame, time_stamp) == 4, "time stamp at 4");
static_assert(offsetof(VciCanFrame, remote_flag) == 10, "remote flag at 10");
static_assert(offsetof(VciCanFrame, extended_flag) == 11, "extended flag at 11");
static_assert(offsetof(VciCanFrame, data_length) == 12, "data length at 12");
static_assert(offsetof(VciCanFrame, data_bytes) == 13, "data bytes at 13");
static_assert(offsetof(VciCanFrame, reserved) == 21, "reserved bytes at 21");
static_assert(sizeof(VciInitConfig) == 16, "VciInitConfig is 16 bytes");
static_assert(offsetof(VciInitConfig, acceptance_mask) == 4, "mask at 4");
static_assert(offsetof(VciInitConfig, filter) == 12, "filter at 12");
static_assert(offsetof(VciInitConfig, timing0) == 13, "timing0 at 13");
static_assert(offsetof(VciInitConfig, timing1) == 14, "timing1 at 14");
static_assert(offsetof(VciInitConfig, init_mode) == 15, "mode at 15");
#endif

#endif  // TARVOLO_ECANVCI_H
