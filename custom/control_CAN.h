// The control window of the drive maker's own CAN protocol: position page
// (apply, enable, absolute, relative and continuous moves), speed and torque
// pages, and the once-a-second status poll.
#ifndef TARVOLO_CUSTOM_CONTROL_CAN_H
#define TARVOLO_CUSTOM_CONTROL_CAN_H

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

#include "custom/custom_exchange.h"
#include "custom/custom_protocol.h"

class DriveStateLine;
class QCloseEvent;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTimer;

namespace Ui {
class control_CAN;
}
namespace scope {
class ScopeWindow;
}

class control_CAN : public QMainWindow {
    Q_OBJECT
public:
    // The kind of motion last prepared on the drive.
    enum MotionKind : int {
        NoMotion = 0,
        ContinuousKind = 1,
        RelativeKind = 2,
        AbsoluteKind = 3,
        MotionReset = 4
    };
    // The sign of the last speed written for continuous motion.
    enum Direction : int { NoDirection = 0, Forward = 1, Backwards = 2, DirectionReset = 4 };
    // The motion mode last acknowledged for relative or absolute moves.
    enum ModeCache : int { UnidirectionalCached = 0, RepetitiveCached = 1, ModeToResend = 3 };

    explicit control_CAN(QWidget* parent = nullptr);
    ~control_CAN() override;

    // The lookup files of this window, found in Document/ as find_document says.
    static QString error_table_path() { return QStringLiteral("Err.xml"); }
    static QString information_file_path() { return QStringLiteral("CAN_information.xml"); }

    int motion_kind() const { return motion_kind_; }
    int continuous_direction() const { return continuous_direction_; }
    int relative_mode_cache() const { return relative_mode_cache_; }
    int absolute_mode_cache() const { return absolute_mode_cache_; }
    // Whether this window enabled the drive and has not disabled it since.
    bool power_enabled() const { return power_enabled_; }

    // Stops the motion and switches the power stage off with the frames of
    // the Stop and Disable buttons (StopMotion, then SetEnable 0), one logged
    // exchange each, whatever the drive answers. Sends nothing while no
    // drive is connected; `Always` sends even when this window believes the
    // drive is disabled (the emergency stop), `IfEnabled` only when it
    // enabled it (closing the window).
    enum class SafetyStop { IfEnabled, Always };
    void stop_and_disable(SafetyStop when);

    // The scope of this window (null until it was first opened).
    scope::ScopeWindow* scope_window() const;
    // The status bar's line naming the node, the protocol and the drive's state.
    DriveStateLine* state_line() const { return state_line_; }

signals:
    void senddata(QString str);
    void func3();
    void func4();

public slots:
    void casual();
    void cut();
    // One status poll; the slot of the 1000 ms status timer.
    void thread();
    // Opens the scope (曲线 / Scope) of this window's drive.
    void open_scope();

private slots:
    void on_apply_clicked();
    void on_enable_clicked();
    void on_disable_clicked();
    void on_stop_clicked();
    void on_move_to_clicked();
    void on_forward_clicked();
    void on_backwards_clicked();
    void on_forward_continue_clicked();
    void on_backwards_continue_clicked();
    void on_comboBox_activated(QString arg1);

    void on_choose_mode_clicked();
    void on_set_parameter_clicked();
    void on_choose_mode_2_clicked();
    void on_set_parameter_2_clicked();
    void on_stop_run_clicked();
    void on_stop_run2_clicked();
    void on_enable_2_clicked();
    void on_enable_3_clicked();
    void on_disenable_clicked();
    void on_disenable_2_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // One request to the connected drive. Logged requests feed the monitor
    // with `comment`; silent ones never do. False when no reply came.
    // The drive's reply, nothing when none came.
    std::optional<CustomReply> send_logged(const custom_protocol::Request& request,
                                           const QString& comment);
    std::optional<CustomReply> send_silent(const custom_protocol::Request& request);
    // Asks the drive whether a new motion may start; a missing reply counts as no.
    bool drive_ready_for_motion();
    // Reads a motion setting into a field; false when the drive did not answer.
    bool read_setting_into(uint16_t code, QLineEdit* field);

    void relative_move(Direction direction);
    void continuous_motion(Direction direction);
    // Writes SetMotionMode for a relative or absolute move if `cache` does not
    // hold the wanted one; false when the drive refused it.
    bool ensure_move_mode(bool repetitive, int& cache);
    void enter_control_mode(custom_protocol::ControlMode mode, const QString& comment);
    void write_enable(bool on);
    void stop_set_point();

    QList<QPushButton*> control_buttons() const;
    void set_controls_enabled(bool enabled);
    void show_mode_description();
    void send_position_control_mode();

    void show_drive_state();

    // The scope's fast sampling stops the status poll while it runs.
    void pause_status_poll(bool paused);

    Ui::control_CAN* ui;
    QTimer* status_timer;
    int motion_kind_ = NoMotion;
    int continuous_direction_ = NoDirection;
    int relative_mode_cache_ = ModeToResend;
    int absolute_mode_cache_ = ModeToResend;
    bool power_enabled_ = false;
    QPointer<scope::ScopeWindow> scope_window_;
    bool scope_paused_poll_ = false;
    DriveStateLine* state_line_ = nullptr;
    bool drive_answering_ = false;  // from the settings read-back to a disconnect
    bool drive_lost_ = false;       // the poll went unanswered; until the next read-back
    QString fault_text_;            // the drive's error text while it reports one
    double last_speed_ = 0;
};

#endif
