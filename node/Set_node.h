// The node window: scans a range of node IDs, connects one drive, reads its
// firmware version, and holds the protocol choice and the communication cycle.
#ifndef TARVOLO_NODE_SET_NODE_H
#define TARVOLO_NODE_SET_NODE_H

#include <QMainWindow>
#include <array>

class QTimer;
class progressBars_thread;

namespace Ui {
class Set_node;
}

class Set_node : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMaxFoundIds = 64;
    static constexpr int kKeepAliveMs = 2000;

    explicit Set_node(QWidget* parent = nullptr);
    ~Set_node() override;

signals:
    void connect_();      // a drive is connected (custom protocol)
    void _connect();      // a drive is connected (CANopen)
    void func2();         // the drive was disconnected (custom protocol window)
    void func();          // the drive was disconnected (CANopen window)
    void func3(int num);  // scan progress 0..100
    void Scan();          // the scan warm-up has finished

public slots:
    void scan_node();
    void probar(int num);
    void off();

private slots:
    void on_Scan_clicked();
    void on_Connect_clicked();
    void on_Disconnect_clicked();
    void on_comboBox_activated(const QString& arg1);
    void on_cycle_period_textChanged(const QString& arg1);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The protocol chosen in the selector, as the program compares it
    // ("CAN自定义" or "CANopen"), whatever the language shows.
    QString chosen_protocol() const;
    void show_protocol_names();
    void connect_control_windows();
    void reopen_adapter();
    void list_found_ids();
    void set_row_background(int row, const QColor& color);
    bool nothing_to_connect() const;

    Ui::Set_node* ui;
    std::array<int, kMaxFoundIds> found_ids{};
    int found_count = 0;
    QTimer* keep_alive_timer;
    progressBars_thread* scan_progress_thread;
};

#endif
