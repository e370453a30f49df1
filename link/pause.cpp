#include <QThread>

#include "link/adapter.h"

void pause_ms(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}
