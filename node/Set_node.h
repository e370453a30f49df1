// Placeholder until the node window is built.
#ifndef TARVOLO_NODE_SET_NODE_H
#define TARVOLO_NODE_SET_NODE_H

#include <QMainWindow>

class Set_node : public QMainWindow {
    Q_OBJECT
public:
    explicit Set_node(QWidget* parent = nullptr);
signals:
    void connect_();
    void _connect();
    void func2();
    void func();
};

#endif
