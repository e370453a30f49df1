// The program's window instances, created once by the main window's
// constructor and kept until the process ends.
#ifndef TARVOLO_SHELL_WINDOWS_H
#define TARVOLO_SHELL_WINDOWS_H

class custom_send;
class monitor;
class control_CAN;
class control_CANopen;
class Set_node;
class od_window;

extern custom_send* console_window;
extern monitor* custom_monitor;
extern monitor* canopen_monitor;
extern control_CAN* custom_control_window;
extern control_CANopen* canopen_control_window;
extern Set_node* node_window;
extern od_window* object_dictionary_window;

// Opens the bus trace window. The main window sets the opener when it builds
// the windows, so that the monitors open the trace without including it;
// with no opener set this does nothing.
void show_bus_trace();
void set_bus_trace_opener(void (*opener)());

#endif
