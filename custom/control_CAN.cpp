#include "custom/control_CAN.h"

control_CAN::control_CAN(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("CAN自定义协议控制"));
}

void control_CAN::casual() {}
void control_CAN::cut() {}
