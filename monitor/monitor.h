// Placeholder until the traffic monitor is built.
#ifndef TARVOLO_MONITOR_MONITOR_H
#define TARVOLO_MONITOR_MONITOR_H

#include <QMainWindow>

class monitor : public QMainWindow {
    Q_OBJECT
public:
    explicit monitor(QWidget* parent = nullptr);
public slots:
    void recedata(QString str);
};

#endif
