// The adapter operations on top of the ECanVci library.
#ifndef TARVOLO_LINK_ADAPTER_H
#define TARVOLO_LINK_ADAPTER_H

#include <cstdint>
#include <string>

#include "link/can_frame.h"
#include "vci/bit_timing.h"

constexpr int kReceiveBatchSize = 64;

// Opens, initialises and starts the adapter; failures go to link_state.error_code (1..3).
void open_adapter();
// Why the last open_adapter() failed, in words, for the start-up warning
// (empty when it succeeded).
std::string adapter_failure_reason();
// Closes the adapter: device_open 0 on success, error_code 4 on failure.
void close_adapter();
bool transmit_frame(uint32_t id, const uint8_t* data, uint8_t length, uint8_t remote);
// The program reads the adapter only through the frame dispatcher (link/dispatcher.h).

#endif
