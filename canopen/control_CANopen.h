// Placeholder until the CANopen control window is built.
#ifndef TARVOLO_CANOPEN_CONTROL_CANOPEN_H
#define TARVOLO_CANOPEN_CONTROL_CANOPEN_H

#include <QMainWindow>

class control_CANopen : public QMainWindow {
    Q_OBJECT
public:
    explicit control_CANopen(QWidget* parent = nullptr);
signals:
    void senddata(QString str);
    void func();
    void func2();
    void func3();
public slots:
    void casuals();
    void disconnects();
};

#endif
