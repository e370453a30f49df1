/*
 * Defines the shared window pointers, each null until assigned, and keeps the bus trace opener.
 */
#include "shell/windows.h"

custom_send* console_window = nullptr;
monitor* custom_monitor = nullptr;
monitor* canopen_monitor = nullptr;
control_CAN* custom_control_window = nullptr;
control_CANopen* canopen_control_window = nullptr;
Set_node* node_window = nullptr;
od_window* object_dictionary_window = nullptr;

namespace {
void (*bus_trace_opener)() = nullptr;
}

void show_bus_trace() {
    // Null until set_bus_trace_opener is called; each later call replaces the earlier opener.
    if (bus_trace_opener) bus_trace_opener();
}

void set_bus_trace_opener(void (*opener)()) {
    bus_trace_opener = opener;
}
