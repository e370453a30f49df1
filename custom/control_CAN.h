// Placeholder until the custom-protocol control window is built.
#ifndef TARVOLO_CUSTOM_CONTROL_CAN_H
#define TARVOLO_CUSTOM_CONTROL_CAN_H

#include <QMainWindow>

class control_CAN : public QMainWindow {
    Q_OBJECT
public:
    explicit control_CAN(QWidget* parent = nullptr);
signals:
    void senddata(QString str);
    void func3();
    void func4();
public slots:
    void casual();
    void cut();
};

#endif
