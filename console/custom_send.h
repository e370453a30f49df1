// Placeholder until the custom frame console is built.
#ifndef TARVOLO_CONSOLE_CUSTOM_SEND_H
#define TARVOLO_CONSOLE_CUSTOM_SEND_H

#include <QMainWindow>

class custom_send : public QMainWindow {
    Q_OBJECT
public:
    explicit custom_send(QWidget* parent = nullptr);
};

#endif
