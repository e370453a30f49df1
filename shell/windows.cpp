#include "shell/windows.h"

custom_send* console_window = nullptr;
monitor* custom_monitor = nullptr;
monitor* canopen_monitor = nullptr;
control_CAN* custom_control_window = nullptr;
control_CANopen* canopen_control_window = nullptr;
Set_node* node_window = nullptr;
