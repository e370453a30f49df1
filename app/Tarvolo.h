// The main window: a small launcher that creates every other window once and
// opens the adapter when it is shown.
#ifndef TARVOLO_APP_TARVOLO_H
#define TARVOLO_APP_TARVOLO_H

#include <QMainWindow>

namespace Ui {
class Tarvolo;
}

class Tarvolo : public QMainWindow {
    Q_OBJECT

public:
    explicit Tarvolo(QWidget* parent = nullptr);
    ~Tarvolo() override;

    // The manual opened by Help, under the application's directory.
    static QString manual_path();

private slots:
    void on_connect_device_clicked();
    void on_sport_clicked();
    void on_monitoring_clicked();
    void on_custom_send_clicked();
    void on_Help_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void set_up_buttons();
    void create_windows();
    // Esc in every window stops and disables the drive of the shown control window.
    void set_up_emergency_stop();
    void open_motion_window(QMainWindow* window);
    // The monitor that belongs to the current protocol, or null.
    QMainWindow* monitor_for_protocol() const;

    Ui::Tarvolo* ui;
};

class QApplication;

// Maps the fonts, shows the main window (which opens the adapter) and runs
// the event loop; returns 0 at once when the adapter could not be opened.
int run_tarvolo(QApplication& app);

#endif
