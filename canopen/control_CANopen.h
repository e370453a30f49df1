// The CANopen control window: the guided network set-up, the seven drive
// profile operating modes and the once-a-second status readout of one node.
#ifndef TARVOLO_CANOPEN_CONTROL_CANOPEN_H
#define TARVOLO_CANOPEN_CONTROL_CANOPEN_H

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "canopen/channel.h"
#include "canopen/drive_watch.h"
#include "canopen/setup_sequences.h"

class DriveStateLine;
class QCloseEvent;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QTimer;

namespace Ui {
class control_CANopen;
}
namespace scope {
class ScopeWindow;
}

class control_CANopen : public QMainWindow {
    Q_OBJECT
public:
    explicit control_CANopen(QWidget* parent = nullptr);
    ~control_CANopen() override;

    // Window state, readable for checks.
    int params_loaded() const { return params_loaded_; }
    int drive_enabled() const { return drive_enabled_; }
    int mode_index() const { return mode_index_; }
    int reply_expected() const { return reply_expected_; }
    int32_t position_base() const { return position_base_; }
    int remote_request() const { return channel_.remote_request(); }
    canopen::DriveWatch& drive_watch() { return drive_watch_; }
    bool polling() const;
    // Whether this window sent the enable sequence and no disable since.
    bool power_enabled() const { return power_enabled_; }

    // Stops the motion with the shown page's Stop and switches the power
    // stage off with controlword Disable voltage, one logged exchange each,
    // whatever the node answers and without any message box. Sends nothing
    // before the parameters were read; `IfEnabled` only when this window
    // enabled the drive (closing the window), `Always` also when it believes
    // it disabled (the emergency stop).
    enum class SafetyStop { IfEnabled, Always };
    void stop_and_disable(SafetyStop when);

    // The scope of this window (null until it was first opened).
    scope::ScopeWindow* scope_window() const;
    // The status bar's line naming the node, the protocol and the drive's state.
    DriveStateLine* state_line() const { return state_line_; }

signals:
    void senddata(QString str);
    void func();
    void func2();
    void func3();
    // The object-dictionary button: the main window opens that window.
    void open_object_dictionary();

public slots:
    void casuals();
    void disconnects();
    void tim();
    // Opens the scope (曲线 / Scope) of this window's drive.
    void open_scope();

private slots:
    // Guided set-up.
    void on_Stop_remote_node_clicked();
    void on_Reset_communication_clicked();
    void on_Operating_mode_clicked();
    void on_Set_velocity_clicked();
    void on_Disable_Sync_clicked();
    void on_Set_cycle_period_clicked();
    void on_TPDO_MAP_clicked();
    void on_RPDO_MAP_clicked();
    void on_Start_remote_node_clicked();
    void on_Enable_Sync_clicked();
    void on_Enable_clicked();
    void on_Test_reset_clicked();

    // Mode selector and pages.
    void on_comboBox_activated(const QString& arg1);
    void on_sure_clicked();
    void on_Move_to_clicked();
    void on_Stop_4_clicked();
    void on_Stop_clicked();
    void on_PV_Vel_Sure_clicked();
    void on_Start_run_clicked();
    void on_PV_Stop_2_clicked();
    void on_PV_Stop_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_4_clicked();
    void on_pushButton_3_clicked();
    void on_sure_3_clicked();
    void on_Move_to_3_clicked();
    void on_Stop_6_clicked();
    void on_Stop_2_clicked();
    void on_Start_run_2_clicked();
    void on_PV_Stop_3_clicked();
    void on_PV_Stop_4_clicked();
    void on_PV_Vel_Sure_2_clicked();
    void on_pushButton_5_clicked();
    void on_CST_STOP_clicked();
    void on_CST_DISABLE_clicked();
    void on_sure_4_clicked();
    void on_Move_to_2_clicked();
    void on_Stop_5_clicked();
    void on_Stop_3_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void wire_signals();
    void lock_controls();
    void size_by_dpi();
    QList<QPushButton*> step_buttons() const;
    QList<QLineEdit*> page_fields() const;
    void mark_done(QPushButton* step, QPushButton* next);
    // Sends the writes in order; stops at the first unanswered one, and at a
    // refused one unless the user chooses to go on.
    bool write_all(const std::vector<canopen::SdoWriteStep>& writes);
    // What follows a refused SDO request: the user decides whether the
    // action goes on (a box with Yes and No), or there is nothing left to
    // decide and the box only reports it.
    enum class OnRefusal { AskToGoOn, Report };
    // True to go on: the request was answered and accepted, or refused and
    // the user chose to go on. Shows the refusal unless the window is quiet.
    bool go_on_after(const canopen::SdoReply& result, const QString& request, uint16_t index,
                     uint8_t sub_index, OnRefusal on_refusal);

    // What each of the seven mode pages holds and sends (build_mode_pages()).
    struct PageFields {
        QLineEdit* velocity;      // 6081h, profile velocity
        QLineEdit* acceleration;  // 6083h
        QLineEdit* deceleration;  // 6084h
        QLineEdit* set_point;     // sent with the move controlword
    };
    struct PageCommand {
        uint16_t controlword;
        QString comment;
    };
    enum class StopAction {
        ZeroProfileVelocity,  // 6081h <- 0
        ZeroSetPoint,         // the stop controlword with set-point 0
        HoldPosition,         // the actual position becomes the set-point
    };
    struct PageStop {
        StopAction action;
        uint16_t controlword;
    };
    // The value a parameter write's comment shows: the field's text or the number sent.
    enum class CommentValue { AsTyped, AsSent };
    enum class SetUpStart { Parameters, ZeroTargetVelocity };
    enum class Target { Free, NearReference };
    struct ModePage {
        PageFields fields;
        PageCommand move;
        PageStop stop;
        PageCommand disable;
        CommentValue shown_value;  // of the page's own parameter button
        SetUpStart set_up_start;   // the set-up's step 4 writes 60FFh <- 0 first
        Target target;             // the set-point must stay near position_base
    };
    enum class PageAction { SetParameters, Move, Stop, Disable };

    // Which page's buttons may act: a page of another mode than the drive's
    // set-up would put its values into the other mode's mapped objects.
    const ModePage* acting_page(int page_index, PageAction action);
    void begin_set_up_change();

    void build_mode_pages();
    const ModePage* mode_page(int index) const;
    std::vector<canopen::SdoWriteStep> parameter_writes(const ModePage& page,
                                                        CommentValue shown) const;
    void on_page_button(int page_index, PageAction action);
    // Sends the controlword with its set-point; a new set-point as a rising edge of bit 4.
    void send_set_point(uint16_t controlword, int32_t set_point, const QString& comment);
    void move(const ModePage& page);
    void stop(const ModePage& page);
    void hold_actual_position(uint16_t controlword);
    void show_mode_description(int index);
    // An SDO transfer of ours is in the middle of its exchange with the connected node.
    bool node_in_sdo_transfer() const;
    // The value read, or nothing when the node did not answer or refused.
    std::optional<int32_t> read_for_status(uint16_t index);
    void lose_node();
    // The drive is out of the enabled state: Enable loses its green mark.
    void leave_enabled();
    void show_drive_state();
    // Nothing when the node refused a read: the readout keeps its text.
    std::optional<int32_t> read_current();

    Ui::control_CANopen* ui;
    QTimer* poll_timer;
    canopen::Channel channel_;
    canopen::DriveWatch drive_watch_;
    std::vector<ModePage> pages_;

    int params_loaded_ = 0;
    int drive_enabled_ = 0;
    int mode_index_ = 0;
    int reply_expected_ = 1;
    int32_t position_base_ = 0;
    bool power_enabled_ = false;
    // The motor's rated current (6075h) as the poll last read it, 0 until then;
    // the scope turns per-mille torque and current into mA with it.
    uint32_t rated_current_ma_ = 0;
    uint32_t rated_current_ma();
    bool quiet_ = false;  // no message boxes: stopping on close or on Esc
    // What the drive's mode and receive PDO mapping are, as far as this
    // window changed them: not at all, half-way through a set-up, or set up
    // for configured_mode_ by the last set-up that got through the RPDO mapping.
    enum class SetUp { NotRunHere, Changing, Configured };
    SetUp set_up_ = SetUp::NotRunHere;
    int configured_mode_ = 0;
    QPointer<scope::ScopeWindow> scope_window_;
    DriveStateLine* state_line_ = nullptr;
    bool node_answering_ = false;  // from the parameter read-back to a disconnect
    bool node_lost_ = false;       // the poll went unanswered; until the next read-back
    QString fault_text_;           // the drive's error text while it reports one
    double last_speed_ = 0;
};

#endif
