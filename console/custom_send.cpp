#include "console/custom_send.h"

custom_send::custom_send(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("自定义数据收发"));
}
