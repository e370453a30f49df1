#include "canopen/control_CANopen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QTimer>

#include "canopen/setup_sequences.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "shell/dialogs.h"
#include "shell/input_fields.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "shell/xml_lookup.h"
#include "ui_control_CANopen.h"

using namespace canopen;

namespace {

const char kErrorFile[] = "./Document/CANopen_Error.xml";
const char kInformationFile[] = "./Document/CANopen_information.xml";
const char kNoErrorText[] = "未检测到错误";
const char kDoneStyle[] = "background-color:rgb(0,255,0)";
const char kReadoutStyle[] = "border:2px solid red;";
constexpr int kPollPeriodMs = 1000;

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The lookup files of this window report an unreadable file on the debug output.
QString lookup_document_text(const char* path, int32_t id) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "ReadOnly error";
        return QString();
    }
    file.close();
    return lookup_xml_text(QString::fromUtf8(path), id);
}

// Shows the busy cursor while a PDO step writes its list.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

int32_t field_value(const QLineEdit* field) {
    return decimal_value(field->text());
}

int32_t last_reply() {
    return static_cast<int32_t>(link_state.reply_value);
}

}  // namespace

control_CANopen::control_CANopen(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::control_CANopen), poll_timer(nullptr) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setWindowTitle(text("CANopen运动控制"));

    for (QLabel* readout : {ui->position, ui->vel, ui->electricity})
        readout->setStyleSheet(text(kReadoutStyle));
    ui->change_mode->hide();
    ui->Open_monitoring->hide();
    ui->Test_reset->hide();

    poll_timer = new QTimer(this);
    wire_signals();
    lock_controls();
    size_by_dpi();
}

control_CANopen::~control_CANopen() {
    delete ui;
}

bool control_CANopen::polling() const {
    return poll_timer->isActive();
}

void control_CANopen::wire_signals() {
    channel_.set_sink([this](const QString& s) { emit senddata(s); });
    connect(this, &control_CANopen::func3, this, &control_CANopen::on_Test_reset_clicked);
    connect(this, &control_CANopen::func2, this, &control_CANopen::casuals);
    connect(this, &control_CANopen::func, this, &control_CANopen::disconnects);
    connect(poll_timer, &QTimer::timeout, this, &control_CANopen::tim);
    // Built alone (in tests) the window has no monitor to feed.
    if (canopen_monitor)
        connect(this, &control_CANopen::senddata, canopen_monitor, &monitor::recedata);
}

void control_CANopen::lock_controls() {
    for (QPushButton* step : step_buttons()) step->setEnabled(false);
    ui->comboBox->setEnabled(false);
}

void control_CANopen::size_by_dpi() {
    const DpiSizes sizes{QSize(1087, 525), QSize(1305, 672), QSize(1522, 777), QSize(1740, 840),
                         QSize(870, 420)};
    resize(size_for_dpi(primary_logical_dpi(), sizes));
}

QList<QPushButton*> control_CANopen::step_buttons() const {
    return {ui->Stop_remote_node,  ui->Reset_communication, ui->Operating_mode, ui->Set_velocity,
            ui->Disable_Sync,      ui->Set_cycle_period,    ui->TPDO_MAP,       ui->RPDO_MAP,
            ui->Start_remote_node, ui->Enable_Sync,         ui->Enable};
}

QList<QLineEdit*> control_CANopen::page_fields() const {
    return {
        ui->PP_Acceleration,  ui->PP_Deceleration, ui->PP_Velocity,       ui->Target_position,
        ui->PV_Acceleration,  ui->PV_Deceleration, ui->PV_Velocity,       ui->CSP_Acceleration,
        ui->CSP_Deceleration, ui->CSP_Velocity,    ui->CSV_Acceleration,  ui->CSV_Deceleration,
        ui->CST_torque,       ui->lineEdit,        ui->Target_position_2, ui->CSV_Velocity,
        ui->IP_Acceleration,  ui->IP_Deceleration, ui->IP_Velocity,       ui->Target_position_3};
}

// ---- Show, close, resize.

void control_CANopen::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (link_state.canopen_base_id > 0x600) emit func2();
    show_mode_description(ui->comboBox->currentIndex());
    link_state.canopen_window_shown = 1;
}

void control_CANopen::closeEvent(QCloseEvent* event) {
    emit func();
    link_state.canopen_window_shown = 0;
    if (canopen_monitor) canopen_monitor->close();
    event->accept();
    link_state.frame_number = 1;
    link_state.motion_window_open = 0;
}

void control_CANopen::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    log_resize(event);
}

void control_CANopen::show_mode_description(int index) {
    ui->textEdit->setText(lookup_document_text(kInformationFile, index));
}

// ---- Unlock, lock, status poll.

void control_CANopen::casuals() {
    reply_expected_ = 1;
    if (!channel_.sdo_read(object::kProfileAcceleration, 0)) return;
    const QString acceleration = QString::number(last_reply());
    for (QLineEdit* f : {ui->PP_Acceleration, ui->PV_Acceleration, ui->CSP_Acceleration,
                         ui->CSV_Acceleration, ui->IP_Acceleration})
        f->setText(acceleration);

    if (!channel_.sdo_read(object::kProfileDeceleration, 0)) return;
    const QString deceleration = QString::number(last_reply());
    for (QLineEdit* f : {ui->PP_Deceleration, ui->PV_Deceleration, ui->CSP_Deceleration,
                         ui->CSV_Deceleration, ui->IP_Deceleration})
        f->setText(deceleration);

    if (!channel_.sdo_read(object::kProfileVelocity, 0)) return;
    const QString velocity = QString::number(last_reply());
    for (QLineEdit* f : {ui->PP_Velocity, ui->CSP_Velocity, ui->IP_Velocity}) f->setText(velocity);

    ui->comboBox->setEnabled(true);
    ui->Stop_remote_node->setEnabled(true);
    link_state.canopen_polling = 1;
    params_loaded_ = 1;
    poll_timer->start(kPollPeriodMs);
}

void control_CANopen::disconnects() {
    poll_timer->stop();
    ui->position->clear();
    ui->comboBox->setEnabled(false);
    ui->vel->clear();
    ui->Stop_remote_node->setEnabled(false);
    on_Test_reset_clicked();
    for (QLineEdit* f : page_fields()) f->clear();
    link_state.canopen_polling = 0;
    drive_enabled_ = 0;
}

void control_CANopen::lose_node() {
    drive_enabled_ = 0;
    emit func();
}

// One silent read of the poll; an unanswered read while the node should be
// answering means the node is lost.
bool control_CANopen::read_for_status(uint16_t index) {
    if (channel_.sdo_read(index, 0)) return true;
    if (reply_expected_ == 1) lose_node();
    return false;
}

int32_t control_CANopen::read_current() {
    uint32_t per_thousand = 0;
    if (channel_.sdo_read(object::kCurrentActual, 0)) per_thousand = link_state.reply_value;
    if (!channel_.sdo_read(object::kMotorRatedCurrent, 0)) return 0;
    return motor_current_ma(link_state.reply_value, per_thousand);
}

void control_CANopen::tim() {
    mode_index_ = ui->stackedWidget->currentIndex();
    if (read_for_status(object::kPositionActual))
        ui->position->setText(QString::number(last_reply()));
    if (read_for_status(object::kVelocityActual)) ui->vel->setText(QString::number(last_reply()));
    ui->electricity->setText(QString::number(read_current()));
    if (read_for_status(object::kErrorCode)) {
        const QString status = lookup_document_text(kErrorFile, last_reply());
        ui->Error_2->setText(status);
        if (status != text(kNoErrorText)) drive_enabled_ = 0;
    }
}

// ---- Guided set-up.

void control_CANopen::mark_done(QPushButton* step, QPushButton* next) {
    step->setStyleSheet(text(kDoneStyle));
    if (next) next->setEnabled(true);
}

bool control_CANopen::write_all(const std::vector<SdoWriteStep>& writes) {
    for (const SdoWriteStep& w : writes)
        if (!channel_.sdo_write(w.index, w.sub_index, w.size, w.value, w.comment)) return false;
    return true;
}

void control_CANopen::on_Stop_remote_node_clicked() {
    reply_expected_ = 0;
    // A stopped node answers nothing, so the result tells nothing either.
    channel_.send_nmt(NmtCommand::Stop, text("关闭节点\nStop remote node"));
    mark_done(ui->Stop_remote_node, ui->Reset_communication);
}

void control_CANopen::on_Reset_communication_clicked() {
    reply_expected_ = 1;
    if (!channel_.send_nmt(NmtCommand::ResetCommunication, text("复位节点\nReset communication")))
        return;
    mark_done(ui->Reset_communication, ui->Operating_mode);
}

void control_CANopen::on_Operating_mode_clicked() {
    reply_expected_ = 1;
    if (!channel_.sdo_write(object::kModesOfOperation, 0, 1,
                            static_cast<uint8_t>(operating_mode_value(mode_index_)),
                            operating_mode_comment(mode_index_)))
        return;
    if (!channel_.sdo_read(object::kModesOfOperationDisplay, 0,
                           text("核对工作模式\nCheck operating mode"), true))
        return;
    mark_done(ui->Operating_mode,
              mode_skips_profile_parameters(mode_index_) ? ui->Disable_Sync : ui->Set_velocity);
}

void control_CANopen::on_Set_velocity_clicked() {
    reply_expected_ = 1;
    std::vector<SdoWriteStep> writes;
    switch (mode_index_) {
        case kProfilePosition:
            writes = profile_writes(ui->PP_Velocity, ui->PP_Acceleration, ui->PP_Deceleration);
            break;
        case kCyclicSyncPosition:
            writes = profile_writes(ui->CSP_Velocity, ui->CSP_Acceleration, ui->CSP_Deceleration);
            break;
        case kInterpolatedPosition:
            writes = profile_writes(ui->IP_Velocity, ui->IP_Acceleration, ui->IP_Deceleration);
            break;
        case kProfileVelocity:
            writes = {parameter_write(object::kTargetVelocity, 0,
                                      text("目标速度置零\nSet target speed to 0")),
                      acceleration_write(field_value(ui->PV_Acceleration)),
                      deceleration_write(field_value(ui->PV_Deceleration))};
            break;
        case kCyclicSyncVelocity:
            writes = {acceleration_write(field_value(ui->CSV_Acceleration)),
                      deceleration_write(field_value(ui->CSV_Deceleration))};
            break;
        default:  // the torque modes have no profile parameters
            break;
    }
    if (!write_all(writes)) return;
    mark_done(ui->Set_velocity, ui->Disable_Sync);
}

void control_CANopen::on_Disable_Sync_clicked() {
    reply_expected_ = 1;
    // COB-ID 0x80 with bit 30 clear: the node does not produce SYNC itself.
    if (!channel_.sdo_write(object::kSyncCobId, 0, 4, kSyncId,
                            text("关闭同步发生器\nDisable cob-id sync")))
        return;
    mark_done(ui->Disable_Sync, ui->Set_cycle_period);
}

void control_CANopen::on_Set_cycle_period_clicked() {
    reply_expected_ = 1;
    if (!channel_.sdo_write(object::kCyclePeriod, 0, 4,
                            static_cast<uint32_t>(link_state.comm_cycle_us),
                            text("设置通信周期\nSet communication cycle period(μs)")))
        return;
    mark_done(ui->Set_cycle_period, ui->TPDO_MAP);
}

void control_CANopen::on_TPDO_MAP_clicked() {
    reply_expected_ = 1;
    WaitCursor busy;
    if (!write_all(tpdo_mapping_writes(mode_index_, link_state.canopen_base_id))) return;
    mark_done(ui->TPDO_MAP, ui->RPDO_MAP);
}

void control_CANopen::on_RPDO_MAP_clicked() {
    reply_expected_ = 1;
    WaitCursor busy;
    if (!write_all(rpdo_mapping_writes(mode_index_, link_state.canopen_base_id))) return;
    mark_done(ui->RPDO_MAP, ui->Start_remote_node);
}

void control_CANopen::on_Start_remote_node_clicked() {
    reply_expected_ = 1;
    channel_.send_nmt(NmtCommand::Start, text("打开节点\nStart remote node"));
    if (!channel_.request_guarding(text("心跳检测\nHeartbeat command"))) return;
    mark_done(ui->Start_remote_node, ui->Enable_Sync);
}

void control_CANopen::on_Enable_Sync_clicked() {
    reply_expected_ = 1;
    if (!channel_.send_sync(text("发送同步帧\nSync command"))) return;
    if (mode_uses_position_base(mode_index_)) {
        if (!channel_.sdo_read(object::kPositionActual, 0, text("获取实际位置\nGet position"),
                               true))
            return;
        position_base_ = last_reply();
    }
    mark_done(ui->Enable_Sync, ui->Enable);
}

void control_CANopen::on_Enable_clicked() {
    if (drive_enabled_ == 1) {
        mark_done(ui->Enable, nullptr);
        return;
    }
    reply_expected_ = 1;
    const int32_t start = mode_uses_position_base(mode_index_) ? position_base_ : 0;
    channel_.send_control(controlword::kFaultReset, 0, QString());
    channel_.send_control(controlword::kShutdown, 0, QString());
    channel_.send_control(controlword::kSwitchOn, 0, QString());
    channel_.send_control(controlword::kEnableOperation, start, text("使能\nEnable"));
    if (!channel_.send_sync(QString())) return;
    mark_done(ui->Enable, nullptr);
    drive_enabled_ = 1;
}

void control_CANopen::on_Test_reset_clicked() {
    reply_expected_ = 0;
    const QList<QPushButton*> steps = step_buttons();
    for (int i = 1; i < steps.size(); ++i) steps[i]->setEnabled(false);
    for (QPushButton* step : steps) step->setStyleSheet(QString());
}

// ---- Mode selector and pages.

void control_CANopen::on_comboBox_activated(const QString& /*arg1*/) {
    const int index = ui->comboBox->currentIndex();
    ui->stackedWidget->setCurrentIndex(index);
    // Taken at once, not only by the next poll, so that a quick set-up
    // writes the mode the user has just picked.
    mode_index_ = index;
    emit func3();
    show_mode_description(index);
}

std::vector<SdoWriteStep> control_CANopen::profile_writes(QLineEdit* velocity,
                                                          QLineEdit* acceleration,
                                                          QLineEdit* deceleration) const {
    return {speed_write(field_value(velocity)), acceleration_write(field_value(acceleration)),
            deceleration_write(field_value(deceleration))};
}

void control_CANopen::disable_drive(uint16_t controlword, const QString& comment) {
    channel_.send_control(controlword, 0, comment);
    drive_enabled_ = 0;
}

void control_CANopen::send_set_point(uint16_t controlword, QLineEdit* field,
                                     const QString& comment) {
    channel_.send_control(controlword, field_value(field), comment);
}

// Holds the axis where it is now: the actual position becomes the new
// set-point of a position mode.
void control_CANopen::hold_actual_position(uint16_t controlword) {
    if (!channel_.sdo_read(object::kPositionActual, 0, text("获取实际位置\nGet position"), true))
        return;
    const int32_t actual = last_reply();
    channel_.send_control(controlword, actual, text("停止\nStop"));
    position_base_ = actual;
}

// Page 0, profile position.
void control_CANopen::on_sure_clicked() {
    if (!params_loaded_) return;
    write_all({parameter_write(object::kProfileVelocity, field_value(ui->PP_Velocity),
                               speed_comment_typed(ui->PP_Velocity->text())),
               parameter_write(object::kProfileAcceleration, field_value(ui->PP_Acceleration),
                               acceleration_comment(ui->PP_Acceleration->text())),
               parameter_write(object::kProfileDeceleration, field_value(ui->PP_Deceleration),
                               deceleration_comment(ui->PP_Deceleration->text()))});
}

void control_CANopen::on_Move_to_clicked() {
    if (!params_loaded_) return;
    send_set_point(controlword::kNewSetPoint, ui->Target_position, text("移动\nMotion"));
}

void control_CANopen::on_Stop_4_clicked() {
    if (!params_loaded_) return;
    channel_.sdo_write(object::kProfileVelocity, 0, 4, 0, text("停止\nStop"));
}

void control_CANopen::on_Stop_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kShutdown, text("失能\nDisable"));
}

// Page 1, profile velocity.
void control_CANopen::on_PV_Vel_Sure_clicked() {
    if (!params_loaded_) return;
    write_all({parameter_write(object::kProfileAcceleration, field_value(ui->PV_Acceleration),
                               acceleration_comment(ui->PV_Acceleration->text())),
               parameter_write(object::kProfileDeceleration, field_value(ui->PV_Deceleration),
                               deceleration_comment(ui->PV_Deceleration->text()))});
}

void control_CANopen::on_Start_run_clicked() {
    if (!params_loaded_) return;
    send_set_point(controlword::kOperationBit5, ui->PV_Velocity, text("运动\nMotion"));
}

void control_CANopen::on_PV_Stop_2_clicked() {
    if (!params_loaded_) return;
    channel_.send_control(controlword::kOperationBit5, 0, text("停止\nStop"));
}

void control_CANopen::on_PV_Stop_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kShutdown, text("失能\nDisable"));
}

// Page 2, profile torque.
void control_CANopen::on_pushButton_2_clicked() {
    if (!params_loaded_) return;
    send_set_point(controlword::kOperationBit5, ui->lineEdit, text("运动\nMotion"));
}

void control_CANopen::on_pushButton_4_clicked() {
    if (!params_loaded_) return;
    // Target torque 0: the motor stops pushing.
    channel_.send_control(controlword::kOperationBit5, 0, text("停止\nStop"));
}

void control_CANopen::on_pushButton_3_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kDisableVoltage, text("失能\nDisable"));
}

// Page 3, cyclic synchronous position.
void control_CANopen::on_sure_3_clicked() {
    if (!params_loaded_) return;
    write_all(profile_writes(ui->CSP_Velocity, ui->CSP_Acceleration, ui->CSP_Deceleration));
}

void control_CANopen::on_Move_to_3_clicked() {
    if (!params_loaded_) return;
    const int32_t target = field_value(ui->Target_position_2);
    if (!cyclic_target_within_limit(position_base_, target)) {
        dialogs::input_error(this, text("请输入1000cnt以内的相对运动值"));
        return;
    }
    channel_.send_control(controlword::kOperationBit5, target, text("运动/nMotion"));
    position_base_ = target;
}

void control_CANopen::on_Stop_6_clicked() {
    if (!params_loaded_) return;
    hold_actual_position(controlword::kOperationBit5);
}

void control_CANopen::on_Stop_2_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kShutdown, text("失能\nDisable"));
}

// Page 4, cyclic synchronous velocity.
void control_CANopen::on_Start_run_2_clicked() {
    if (!params_loaded_) return;
    send_set_point(controlword::kOperationBit5, ui->CSV_Velocity, text("运动\nMotion"));
}

void control_CANopen::on_PV_Stop_3_clicked() {
    if (!params_loaded_) return;
    // Target velocity 0, as on the profile velocity page.
    channel_.send_control(controlword::kOperationBit5, 0, text("停止\nStop"));
}

void control_CANopen::on_PV_Stop_4_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kShutdown, text("失能\nDisable"));
}

void control_CANopen::on_PV_Vel_Sure_2_clicked() {
    if (!params_loaded_) return;
    write_all({acceleration_write(field_value(ui->CSV_Acceleration)),
               deceleration_write(field_value(ui->CSV_Deceleration))});
}

// Page 5, cyclic synchronous torque.
void control_CANopen::on_pushButton_5_clicked() {
    if (!params_loaded_) return;
    send_set_point(controlword::kOperationBit5, ui->CST_torque, text("运动\nMotion"));
}

void control_CANopen::on_CST_STOP_clicked() {
    if (!params_loaded_) return;
    // Target torque 0.
    channel_.send_control(controlword::kOperationBit5, 0, text("停止\nStop"));
}

void control_CANopen::on_CST_DISABLE_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kShutdown, text("失能\nDisable"));
}

// Page 6, interpolated position.
void control_CANopen::on_sure_4_clicked() {
    if (!params_loaded_) return;
    write_all(profile_writes(ui->IP_Velocity, ui->IP_Acceleration, ui->IP_Deceleration));
}

void control_CANopen::on_Move_to_2_clicked() {
    if (!params_loaded_) return;
    send_set_point(controlword::kNewSetPoint, ui->Target_position_3, text("运动\nMotion"));
}

void control_CANopen::on_Stop_5_clicked() {
    if (!params_loaded_) return;
    hold_actual_position(controlword::kNewSetPoint);
}

void control_CANopen::on_Stop_3_clicked() {
    if (!params_loaded_) return;
    disable_drive(controlword::kShutdown, text("失能/nDisable"));
}
