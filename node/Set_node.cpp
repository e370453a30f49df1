#include "node/Set_node.h"

Set_node::Set_node(QWidget* parent) : QMainWindow(parent) { setWindowTitle(QStringLiteral("设备连接")); }
