#include "monitor/monitor.h"

monitor::monitor(QWidget* parent) : QMainWindow(parent) { setWindowTitle(QStringLiteral("数据监控")); }

void monitor::recedata(QString) {}
