// The custom frame console: type an identifier and up to eight data bytes,
// send them on the open channel and list the frame with whatever came back.
#ifndef TARVOLO_CONSOLE_CUSTOM_SEND_H
#define TARVOLO_CONSOLE_CUSTOM_SEND_H

#include <QMainWindow>
#include <cstdint>

namespace Ui {
class custom_send;
}

class custom_send : public QMainWindow {
    Q_OBJECT
public:
    explicit custom_send(QWidget* parent = nullptr);
    ~custom_send() override;

private slots:
    void on_send_clicked();
    void on_clear_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void append_row(const QString& id, const QString& status, const QString& data);

    Ui::custom_send* ui;
};

#endif
