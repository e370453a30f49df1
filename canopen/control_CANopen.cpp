#include "canopen/control_CANopen.h"

control_CANopen::control_CANopen(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("CANopen运动控制"));
}

void control_CANopen::casuals() {}
void control_CANopen::disconnects() {}
