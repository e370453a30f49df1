// The traffic monitor: one table row per frame, built from the six strings of
// each monitor record; monitoring on/off, clear and export.
#ifndef TARVOLO_MONITOR_MONITOR_H
#define TARVOLO_MONITOR_MONITOR_H

#include <QMainWindow>
#include <cstdint>

class MonitorTableModel;

namespace Ui {
class monitor;
}

// Where the next string goes; one set for both monitors.
extern uint32_t cell_count;   // strings placed since the last reset
extern uint32_t cell_row;     // row of the current string
extern uint32_t cell_column;  // column of the next string

class monitor : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kColumns = 6;
    static constexpr int kRowHeight = 50;

    explicit monitor(QWidget* parent = nullptr);
    ~monitor() override;

public slots:
    void recedata(QString str);

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();
    void on_export_2_clicked();
    void on_close_clicked();
    // The Bus trace button beside Export.
    void open_bus_trace();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void set_up_table();
    // Scrolls to the bottom once the current burst of strings is placed.
    void scroll_to_bottom_soon();

    Ui::monitor* ui;
    MonitorTableModel* rows_;
    bool scroll_pending_ = false;
};

#endif
