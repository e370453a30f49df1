/*
 * Runs the window that drives one servo over the custom CAN protocol: each button builds a request
 * for link_state.custom_cob_id, and logged requests also reach the monitor through senddata.
 * Emitting func4 runs casual, which reads the motion settings back, unlocks the controls and
 * starts the status poll; emitting func3 runs cut, which stops the poll and locks the window.
 * motion_kind_, continuous_direction_ and the two mode caches record what was last written, so
 * repeated moves skip mode and speed writes until a change of kind or a disconnect invalidates
 * them.
 */
#include "custom/control_CAN.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cmath>
#include <limits>

#include "custom/custom_exchange.h"
#include "link/link_state.h"
#include "link/setting_comment.h"
#include "monitor/monitor.h"
#include "scope/scope_window.h"
#include "shell/drive_state_line.h"
#include "shell/emergency_stop.h"
#include "shell/input_fields.h"
#include "shell/readouts.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "shell/xml_lookup.h"
#include "ui_control_CAN.h"

using namespace custom_protocol;

namespace {

constexpr int kStatusPeriodMs = 1000;
// custom_cob_id is 0x640 + node ID while a drive is connected and 0x640
// after a disconnect; the show event asks only above it, casual() from it on.
constexpr int kNoDriveId = 0x640;
constexpr int kLowestAcceptedId = 0x640;

// size_for_dpi picks one of these by the primary screen's logical DPI, once, at construction.
const DpiSizes kWindowSizes{QSize(912, 762), QSize(1095, 915), QSize(1277, 1067), QSize(1460, 1220),
                            QSize(730, 610)};

// The negation and magnitude of a typed value, saturated so that the most
// negative value does not overflow.
int32_t negated(int32_t v) {
    // Example: negated(-5) is 5, and negated(-2147483648) gives 2147483647 instead of overflowing.
    return v == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -v;
}
int32_t magnitude(int32_t v) {
    // Used by continuous_motion to drop the typed sign before applying its own, so -500 and 500
    // both give 500.
    return v < 0 ? negated(v) : v;
}

// kept as shipped: "Set the distance to" runs into the value without a blank.
QString distance_comment(const QString& distance) {
    // Backwards relative moves pass the already negated number, so their log shows the signed
    // distance actually written.
    return setting_comment(QStringLiteral("设置运动距离为"), QStringLiteral("Set the distance to"),
                           distance, QStringLiteral("cnt"), BlankBeforeValue::No);
}

}  // namespace

control_CAN::control_CAN(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::control_CAN), status_timer(new QTimer(this)) {
    // setupUi must run first: every ui-> access below needs the widgets it creates.
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    status_timer->setInterval(kStatusPeriodMs);
    frame_as_readouts({ui->vel_2, ui->electricity, ui->position});

    // Logged exchanges reach the monitor only if it exists when this window is built.
    if (custom_monitor) connect(this, &control_CAN::senddata, custom_monitor, &monitor::recedata);
    // Same-object connections, so emitting func4 runs casual and emitting func3 runs cut.
    connect(this, &control_CAN::func4, this, &control_CAN::casual);
    connect(this, &control_CAN::func3, this, &control_CAN::cut);
    connect(status_timer, &QTimer::timeout, this, &control_CAN::thread);

    for (QPushButton* b :
         {ui->stop, ui->disable, ui->stop_run, ui->stop_run2, ui->disenable, ui->disenable_2})
        b->setToolTip(emergency_stop::button_tool_tip());
    // In the status bar, so that no widget of the form moves or changes size.
    auto* scope_button = new QPushButton(QStringLiteral("曲线 Scope"), this);
    scope_button->setObjectName(QStringLiteral("scope_button"));
    statusBar()->addPermanentWidget(scope_button);
    connect(scope_button, &QPushButton::clicked, this, &control_CAN::open_scope);
    state_line_ = new DriveStateLine(tr("CAN自定义"), this);
    statusBar()->addWidget(state_line_, 1);

    // Controls stay locked until casual's read-back of the three motion settings succeeds.
    set_controls_enabled(false);
    setWindowTitle(tr("CAN自定义协议控制"));
    resize(size_for_dpi(primary_logical_dpi(), kWindowSizes));
}

control_CAN::~control_CAN() {
    delete ui;
}

// ---- requests -------------------------------------------------------------

std::optional<CustomReply> control_CAN::send_logged(const Request& request,
                                                    const QString& comment) {
    // The target identifier is read from link_state on every call, so requests follow a reconnect
    // without any rebuilding here.
    return exchange_frame_reply(static_cast<uint32_t>(link_state.custom_cob_id),
                                request.data.data(), request.length, comment, 1,
                                [this](const QString& s) { emit senddata(s); });
}

std::optional<CustomReply> control_CAN::send_silent(const Request& request) {
    return exchange_frame_reply(static_cast<uint32_t>(link_state.custom_cob_id),
                                request.data.data(), request.length, QString(), 0,
                                [this](const QString& s) { emit senddata(s); });
}

bool control_CAN::drive_ready_for_motion() {
    // Without a reply the state is unknown: never start a motion on it.
    const std::optional<CustomReply> state = send_silent(read_request(ReadMotionState));
    // Only state 0 allows a start; any other state, or no reply, gives false.
    return state && state->value == 0;
}

bool control_CAN::read_setting_into(uint16_t code, QLineEdit* field) {
    const std::optional<CustomReply> reply = send_silent(read_request(code));
    if (!reply) return false;
    field->setText(QString::number(reply->value));
    return true;
}

// ---- position page ------------------------------------------------------------

void control_CAN::on_apply_clicked() {
    const QString s = ui->speed->text();
    const QString a = ui->acceleration->text();
    const QString d = ui->deceleration->text();
    // All three writes are sent in this order whatever the earlier replies were; each value is the
    // decimal reading of its field.
    send_logged(write_request(MotionSpeed, decimal_value(s)), speed_comment(s));
    send_logged(write_request(MotionAcceleration, decimal_value(a)), acceleration_comment(a));
    send_logged(write_request(MotionDeceleration, decimal_value(d)), deceleration_comment(d));
    // The speed register now holds the typed sign, not the one of the last
    // continuous start: the next continuous start writes its own again.
    continuous_direction_ = NoDirection;
}

void control_CAN::write_enable(bool on) {
    // Counted as enabled from the moment the request leaves, answered or not:
    // a lost acknowledgement must not keep the stop on close from running.
    power_enabled_ = on;
    show_drive_state();
    if (on)
        send_logged(write_request(SetEnable, 1), QStringLiteral("使能\nEnable"));
    else
        send_logged(write_request(SetEnable, 0), QStringLiteral("失能\nDisable"));
}

void control_CAN::stop_and_disable(SafetyStop when) {
    // `<=` makes the bare 0x640 left after a disconnect count as no drive, so nothing is sent.
    if (link_state.custom_cob_id <= kNoDriveId) return;
    if (when == SafetyStop::IfEnabled && !power_enabled_) return;
    // The motion is stopped before the power stage is switched off.
    on_stop_clicked();
    write_enable(false);
    // Only the emergency stop marks the status line; closing the window does not.
    if (when == SafetyStop::Always) state_line_->show_emergency_stop();
}

void control_CAN::on_enable_clicked() {
    write_enable(true);
}
void control_CAN::on_disable_clicked() {
    write_enable(false);
}

void control_CAN::on_stop_clicked() {
    send_logged(read_request(StopMotion), QStringLiteral("停止运动\nStop"));
}

// Example: with cache at UnidirectionalCached and a repetitive move wanted, RepetitiveMotion is
// written; once acknowledged, the cache holds RepetitiveCached and the next repetitive move sends
// no mode. ModeToResend never equals a wanted value, so it always forces a write.
bool control_CAN::ensure_move_mode(bool repetitive, int& cache) {
    const int wanted = repetitive ? RepetitiveCached : UnidirectionalCached;
    if (cache == wanted) return true;
    const std::optional<CustomReply> ack =
        repetitive ? send_logged(write_request(SetMotionMode, RepetitiveMotion),
                                 QStringLiteral("设置带往返运动模式\nRepetitive"))
                   : send_logged(write_request(SetMotionMode, UnidirectionalMotion),
                                 QStringLiteral("设置不带往返运动模式\nUnidirectional motion"));
    // On refusal or silence the cache keeps its old value, so the next attempt writes the mode
    // again.
    if (!ack || !is_acknowledgement(ack->length)) return false;
    cache = wanted;
    return true;
}

void control_CAN::on_move_to_clicked() {
    const QString t = ui->absolute_position->text();
    if (t.isEmpty()) return;
    // The drive holds one motion mode. Once absolute moves may rewrite it, the relative moves'
    // cached mode can no longer be trusted.
    if (motion_kind_ != AbsoluteKind) {
        motion_kind_ = AbsoluteKind;
        relative_mode_cache_ = ModeToResend;
    }
    const bool repetitive = ui->radioButton_2->isChecked();
    // Readiness is asked before the mode write and again just before StartMotion, so the start
    // goes out only if the drive still reports state 0 after the setup writes.
    if (!drive_ready_for_motion()) return;
    if (!ensure_move_mode(repetitive, absolute_mode_cache_)) return;
    send_logged(write_request(SetRelativeDistance, 0),
                QStringLiteral("相对位置置0\nThe relative position is set to 0"));
    send_logged(write_request(SetTargetPosition, decimal_value(t)),
                "运动至" + t + "cnt" + "\n" + "Move to " + t + "cnt");
    if (!drive_ready_for_motion()) return;
    send_logged(read_request(StartMotion), QStringLiteral("开始运动\nMotion"));
}

void control_CAN::relative_move(Direction direction) {
    const QString t = ui->relative_position->text();
    if (t.isEmpty()) return;
    if (motion_kind_ != RelativeKind) {
        motion_kind_ = RelativeKind;
        absolute_mode_cache_ = ModeToResend;
    }
    // Relative moves take repetition from radioButton, absolute moves from radioButton_2.
    const bool repetitive = ui->radioButton->isChecked();
    if (!drive_ready_for_motion()) return;
    // A relative move goes on even when the mode was not acknowledged.
    ensure_move_mode(repetitive, relative_mode_cache_);
    if (direction == Forward) {
        send_logged(write_request(SetRelativeDistance, decimal_value(t)), distance_comment(t));
        send_logged(read_request(StartMotion), QStringLiteral("开始正向运动\nForward"));
    } else {
        // Example: a typed 1000 is written as -1000. A typed -300 becomes 300, so a negative text
        // reverses the button's direction.
        const int32_t d = negated(decimal_value(t));
        const QString n = QString::number(d);
        send_logged(write_request(SetRelativeDistance, d), distance_comment(n));
        send_logged(read_request(StartMotion), QStringLiteral("开始反向运动\nBackwards"));
    }
}

void control_CAN::on_forward_clicked() {
    relative_move(Forward);
}
void control_CAN::on_backwards_clicked() {
    relative_move(Backwards);
}

void control_CAN::continuous_motion(Direction direction) {
    // This first state read only gates the switch into continuous mode; the start itself is gated
    // by a fresh read below.
    const std::optional<CustomReply> state = send_silent(read_request(ReadMotionState));
    const bool ready = state && state->value == 0;
    if (motion_kind_ != ContinuousKind) {
        // When not ready, nothing is sent and no cache changes.
        if (!ready) return;
        const std::optional<CustomReply> ack =
            send_logged(write_request(SetMotionMode, ContinuousMotion),
                        QStringLiteral("设置持续运动模式\nSet continuous motion mode"));
        if (!ack || !is_acknowledgement(ack->length)) return;
        motion_kind_ = ContinuousKind;
        // Writing the continuous mode replaces the drive's move mode, so both move caches must
        // resend theirs.
        relative_mode_cache_ = ModeToResend;
        absolute_mode_cache_ = ModeToResend;
    }
    // Example: speed field "-500" and Forward pressed gives magnitude 500, so 500 is written and
    // shown. Pressing Forward again writes no speed until Apply or cut resets
    // continuous_direction_.
    if (continuous_direction_ != direction) {
        const int32_t size = magnitude(decimal_value(ui->speed->text()));
        const int32_t v = direction == Forward ? size : -size;
        // The field keeps the signed speed actually written, which Apply and the scope's button
        // target read later.
        ui->speed->setText(QString::number(v));
        send_logged(write_request(MotionSpeed, v), QStringLiteral("设置速度\nSet speed"));
        continuous_direction_ = direction;
    }
    if (!drive_ready_for_motion()) return;
    send_logged(read_request(StartMotion), direction == Forward
                                               ? QStringLiteral("开始正向运动\nForward")
                                               : QStringLiteral("开始反向运动\nBackwards"));
}

void control_CAN::on_forward_continue_clicked() {
    continuous_motion(Forward);
}
void control_CAN::on_backwards_continue_clicked() {
    continuous_motion(Backwards);
}

// ---- mode selection -------------------------------------------------------------

void control_CAN::send_position_control_mode() {
    send_silent(write_request(SetControlMode, PositionControl));
}

void control_CAN::show_mode_description() {
    ui->textEdit->setPlainText(
        document_text(information_file_path(), ui->comboBox->currentIndex()));
}

// Only index 0 writes a control mode here; the speed and torque pages write theirs through their
// own choose buttons.
void control_CAN::on_comboBox_activated(QString) {
    switch (ui->comboBox->currentIndex()) {
        case 0:
            ui->stackedWidget->setCurrentWidget(ui->page);
            send_position_control_mode();
            break;
        case 1:
            ui->stackedWidget->setCurrentWidget(ui->page_2);
            break;
        case 2:
            ui->stackedWidget->setCurrentWidget(ui->page_3);
            break;
        default:
            break;
    }
    // The description shown is the entry at the combo box index in the window's information file.
    show_mode_description();
}

// ---- speed and torque pages ---------------------------------------------------------

void control_CAN::enter_control_mode(ControlMode mode, const QString& comment) {
    // Sent in this order, each one logged whatever the earlier reply was.
    send_logged(write_request(SetControlMode, mode), comment);
    send_logged(write_request(SetControlSource, 0),
                QStringLiteral("设置控制源为不使用\nSet the control source is not used"));
    send_logged(write_request(SetAnalogSource, 0),
                QStringLiteral("设置模拟量为内部使用\nSet the analog quantity for internal use"));
}

void control_CAN::on_choose_mode_clicked() {
    enter_control_mode(TorqueControl, QStringLiteral("设置模式为力矩控制\nMoment control"));
}

void control_CAN::on_choose_mode_2_clicked() {
    enter_control_mode(SpeedControl, QStringLiteral("设置模式为速度控制\nSpeed control"));
}

void control_CAN::on_set_parameter_clicked() {
    const QString c = ui->analog_value->text();
    const QString m = ui->max_speed->text();
    // kept as shipped: no blank before the value in these two comments.
    send_logged(
        write_request(SetAnalogValue, decimal_value(c)),
        setting_comment(QStringLiteral("设置目标电流为"), QStringLiteral("Set target current to"),
                        c, QStringLiteral("mA"), BlankBeforeValue::No));
    send_logged(write_request(SetMaxSpeedLimit, decimal_value(m)),
                setting_comment(QStringLiteral("设置最大速度限制为"),
                                QStringLiteral("Set the maximum speed limit to"), m,
                                QStringLiteral("cnt/s"), BlankBeforeValue::No));
}

void control_CAN::on_set_parameter_2_clicked() {
    const QString v = ui->analog_value_2->text();
    // kept as shipped: no blank before the value.
    send_logged(
        write_request(SetAnalogValue, decimal_value(v)),
        setting_comment(QStringLiteral("设置目标速度为"), QStringLiteral("Set target speed to"), v,
                        QStringLiteral("cnt/s"), BlankBeforeValue::No));
}

// The speed and torque pages stop by zeroing the analog set point, not with StopMotion.
void control_CAN::stop_set_point() {
    send_logged(write_request(SetAnalogValue, 0), QStringLiteral("停止\nStop"));
}

void control_CAN::on_stop_run_clicked() {
    stop_set_point();
}
void control_CAN::on_stop_run2_clicked() {
    stop_set_point();
}
void control_CAN::on_enable_2_clicked() {
    write_enable(true);
}
void control_CAN::on_enable_3_clicked() {
    write_enable(true);
}
void control_CAN::on_disenable_clicked() {
    write_enable(false);
}
void control_CAN::on_disenable_2_clicked() {
    write_enable(false);
}

// ---- connection, poll and lifecycle ---------------------------------------------------

QList<QPushButton*> control_CAN::control_buttons() const {
    // The scope button is not in this list, so it stays usable while the window is locked.
    return {ui->apply,
            ui->enable,
            ui->disable,
            ui->backwards,
            ui->backwards_continue,
            ui->move_to,
            ui->forward,
            ui->forward_continue,
            ui->stop,
            ui->choose_mode_2,
            ui->set_parameter_2,
            ui->enable_3,
            ui->disenable_2,
            ui->stop_run,
            ui->choose_mode,
            ui->set_parameter,
            ui->stop_run2,
            ui->enable_2,
            ui->disenable};
}

void control_CAN::set_controls_enabled(bool enabled) {
    ui->comboBox->setEnabled(enabled);
    for (QPushButton* b : control_buttons()) b->setEnabled(enabled);
}

// Any unanswered read returns before the unlock, leaving the window locked and the poll stopped;
// fields read before the failure stay filled.
void control_CAN::casual() {
    if (link_state.custom_cob_id < kLowestAcceptedId) return;
    if (!read_setting_into(MotionSpeed, ui->speed)) return;
    if (!read_setting_into(MotionAcceleration, ui->acceleration)) return;
    if (!read_setting_into(MotionDeceleration, ui->deceleration)) return;
    set_controls_enabled(true);
    // pause_status_poll reads this flag to decide whether to restart the timer once the scope's
    // fast sampling ends.
    link_state.custom_polling = 1;
    status_timer->start(kStatusPeriodMs);
    drive_answering_ = true;
    // Only a successful read-back clears a lost link.
    drive_lost_ = false;
    show_drive_state();
}

// Lost and fault first: they need the engineer; then what the poll saw the
// axis do, then what this window did to the power stage.
void control_CAN::show_drive_state() {
    // Example: custom_cob_id 0x645 gives node 5; 0x640 gives 0.
    const int node =
        link_state.custom_cob_id > kNoDriveId ? link_state.custom_cob_id - kNoDriveId : 0;
    DriveCondition condition = DriveCondition::Disabled;
    if (drive_lost_)
        condition = DriveCondition::Lost;
    else if (!drive_answering_)
        condition = DriveCondition::NoDrive;
    else if (!fault_text_.isNull())
        condition = DriveCondition::Fault;
    else if (last_speed_ != 0)
        condition = DriveCondition::Moving;
    else if (power_enabled_)
        condition = DriveCondition::Enabled;
    state_line_->show_state(node, condition, fault_text_);
}

// power_enabled_ and drive_lost_ are left as they are, so after a poll failure the status line
// keeps showing Lost.
void control_CAN::cut() {
    link_state.custom_polling = 0;
    status_timer->stop();
    if (scope_window_) scope_window_->set_fast_sampling(false);
    set_controls_enabled(false);
    for (QLineEdit* field : {ui->speed, ui->acceleration, ui->deceleration}) field->clear();
    for (QLabel* readout : {ui->vel_2, ui->position, ui->Error, ui->electricity}) readout->clear();
    // MotionReset and DirectionReset match no kind or direction a motion uses, so the next
    // continuous start writes both mode and speed again.
    motion_kind_ = MotionReset;
    continuous_direction_ = DirectionReset;
    relative_mode_cache_ = ModeToResend;
    absolute_mode_cache_ = ModeToResend;
    drive_answering_ = false;
    fault_text_ = QString();
    last_speed_ = 0;
    show_drive_state();
}

void control_CAN::thread() {
    // While the scope samples fast it reads the drive itself (and checks the link).
    if (scope_paused_poll_) return;
    // ReadCurrent is the link check: no reply locks the window.
    const std::optional<CustomReply> current = send_silent(read_request(ReadCurrent));
    // The first unanswered request ends this poll: func3 runs cut, which also stops the timer.
    if (!current) {
        drive_lost_ = true;
        emit func3();
        return;
    }
    ui->electricity->setText(QString::number(current->value));
    // A missing reply keeps the readout as it was rather than showing the
    // value of another request (and leaves the scope without that sample).
    double speed = std::nan(""), position = std::nan("");
    if (const auto actual = send_silent(selector_request(ReadActualSpeed, kActualSpeedSelector))) {
        ui->vel_2->setText(QString::number(actual->value));
        speed = actual->value;
        // The Moving state uses the last answered speed, not a reset value.
        last_speed_ = speed;
    }
    if (const auto actual = send_silent(read_request(ReadPosition))) {
        ui->position->setText(QString::number(actual->value));
        position = actual->value;
    }
    // The current is always a real sample here, because a missing current reply returned above.
    if (scope_window_) scope_window_->add_poll_sample(position, speed, current->value);
    if (const auto error = send_silent(read_request(ReadErrorCode))) {
        // The error number indexes the error table; the lookup text is shown even for number 0.
        const QString text = document_text(error_table_path(), error->value);
        ui->Error->setText(text);
        // Error number 0 is the drive's "no error".
        fault_text_ = error->value == 0 ? QString()
                      : text.isEmpty()  ? QString::number(error->value)
                                        : text;
    }
    show_drive_state();
}

void control_CAN::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Every show with a connected drive re-runs the settings read-back and restarts the poll.
    if (link_state.custom_cob_id > kNoDriveId) emit func4();
    // The position page is on show, so its control mode is written silently, as when it is chosen
    // in the combo box.
    if (ui->comboBox->currentIndex() == 0) send_position_control_mode();
    show_mode_description();
    link_state.custom_window_shown = 1;
}

void control_CAN::closeEvent(QCloseEvent* event) {
    // First, while the monitor still listens: a drive left moving with no
    // window to stop it is the one thing closing must never do.
    stop_and_disable(SafetyStop::IfEnabled);
    // cut runs only after the stop frames, then the flags are cleared and the monitor closes with
    // this window.
    emit func3();
    link_state.custom_window_shown = 0;
    link_state.motion_window_open = 0;
    if (custom_monitor) custom_monitor->close();
    event->accept();
}

void control_CAN::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Logged after the base class has handled the resize.
    log_resize(event);
}
