#include "canopen/control_CANopen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cmath>
#include <functional>

#include "canopen/sdo_abort_text.h"
#include "canopen/setup_sequences.h"
#include "link/hex_text.h"
#include "link/link_state.h"
#include "link/setting_comment.h"
#include "monitor/monitor.h"
#include "scope/scope_window.h"
#include "shell/dialogs.h"
#include "shell/drive_state_line.h"
#include "shell/emergency_stop.h"
#include "shell/input_fields.h"
#include "shell/readouts.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "shell/xml_lookup.h"
#include "ui_control_CANopen.h"

using namespace canopen;

namespace {

const char kErrorFile[] = "CANopen_Error.xml";
const char kInformationFile[] = "CANopen_information.xml";
// The text the error file gives for "no error"; compared as read, shown translated.
const char kNoErrorText[] = QT_TRANSLATE_NOOP("control_CANopen", "未检测到错误");
const char kDoneStyle[] = "background-color:rgb(0,255,0)";
constexpr int kPollPeriodMs = 1000;

void set_if_present(QLineEdit* field, int32_t value) {
    if (field) field->setText(QString::number(value));
}

// A missing lookup file is named in the field that would show its text.
QString lookup_document_text(const char* name, int32_t id) {
    return document_text(QString::fromUtf8(name), id);
}

// Shows the busy cursor while a PDO step writes its list.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QString hex_text(uint32_t value, int digits) {
    return QString::fromStdString(hex_h(value, digits));
}

// "1006h/00h": the object and sub-index of a request.
QString object_text(uint16_t index, uint8_t sub_index) {
    return hex_text(index, 4) + QLatin1Char('/') + hex_text(sub_index, 2);
}

QString refusal_text(const SdoAbort& abort, const QString& request, uint16_t index,
                     uint8_t sub_index) {
    const AbortMeaning meaning = sdo_abort_meaning(abort.code);
    const QString object = object_text(index, sub_index);
    const QString code = QString::fromStdString(abort_code_text(abort.code));
    return QStringLiteral(
               "节点拒绝了对象 %1 的SDO%2请求\n中止代码 %3：%4\n"
               "The node refused the SDO %5 of object %1\nAbort code %3: %6")
        .arg(object,
             request == QLatin1String("write") ? QStringLiteral("写入") : QStringLiteral("读取"),
             code, meaning.chinese, request, meaning.english);
}

}  // namespace

control_CANopen::control_CANopen(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::control_CANopen), poll_timer(nullptr) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("CANopen运动控制"));

    frame_as_readouts({ui->position, ui->vel, ui->electricity});
    ui->change_mode->hide();
    ui->Open_monitoring->hide();
    ui->Test_reset->hide();

    poll_timer = new QTimer(this);
    // In the status bar, so that no widget of the form moves or changes size.
    auto* scope_button = new QPushButton(QStringLiteral("曲线 Scope"), this);
    scope_button->setObjectName(QStringLiteral("scope_button"));
    statusBar()->addPermanentWidget(scope_button);
    state_line_ = new DriveStateLine(QStringLiteral("CANopen"), this);
    statusBar()->addWidget(state_line_, 1);
    connect(scope_button, &QPushButton::clicked, this, &control_CANopen::open_scope);
    build_mode_pages();
    for (QPushButton* b : {ui->Stop_4, ui->Stop, ui->PV_Stop_2, ui->PV_Stop, ui->pushButton_4,
                           ui->pushButton_3, ui->Stop_6, ui->Stop_2, ui->PV_Stop_3, ui->PV_Stop_4,
                           ui->CST_STOP, ui->CST_DISABLE, ui->Stop_5, ui->Stop_3})
        b->setToolTip(emergency_stop::button_tool_tip());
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
    connect(ui->Object_dictionary, &QPushButton::clicked, this,
            &control_CANopen::open_object_dictionary);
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
    QList<QLineEdit*> fields;
    for (const ModePage& page : pages_)
        for (QLineEdit* f : {page.fields.velocity, page.fields.acceleration,
                             page.fields.deceleration, page.fields.set_point})
            if (f) fields.append(f);
    return fields;
}

// ---- Show, close, resize.

void control_CANopen::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (link_state.canopen_base_id > 0x600) emit func2();
    show_mode_description(ui->comboBox->currentIndex());
    link_state.canopen_window_shown = 1;
}

void control_CANopen::closeEvent(QCloseEvent* event) {
    // First, while the monitor still listens and before the lock empties the
    // fields: a drive left moving with no window to stop it is the one thing
    // closing must never do.
    stop_and_disable(SafetyStop::IfEnabled);
    drive_watch_.release(channel_, link_state.node_id);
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
    if (node_in_sdo_transfer()) return;  // the node window's keep-alive asks again
    reply_expected_ = 1;
    // A refused read (a node without the object) answers all the same: the
    // fields stay as they are, the node counts as there.
    auto read_into = [this](uint16_t index, QLineEdit* PageFields::*field) {
        const SdoReply read = channel_.sdo_read(index, 0);
        if (read.ok())
            for (const ModePage& page : pages_)
                set_if_present(page.fields.*field, read.signed_value());
        return read.answered;
    };
    if (!read_into(object::kProfileAcceleration, &PageFields::acceleration)) return;
    if (!read_into(object::kProfileDeceleration, &PageFields::deceleration)) return;
    if (!read_into(object::kProfileVelocity, &PageFields::velocity)) return;

    ui->comboBox->setEnabled(true);
    ui->Stop_remote_node->setEnabled(true);
    link_state.canopen_polling = 1;
    params_loaded_ = 1;
    poll_timer->start(kPollPeriodMs);
    node_answering_ = true;
    node_lost_ = false;
    show_drive_state();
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
    rated_current_ma_ = 0;        // the next node may have another motor
    set_up_ = SetUp::NotRunHere;  // the next node (or this one restarted) has its own set-up
    node_answering_ = false;
    fault_text_.clear();
    last_speed_ = 0;
    show_drive_state();
}

void control_CANopen::lose_node() {
    drive_enabled_ = 0;
    node_lost_ = true;
    emit func();
}

void control_CANopen::leave_enabled() {
    drive_enabled_ = 0;
    ui->Enable->setStyleSheet(QString());
}

// Lost and fault first: they need the engineer; then what the poll saw the
// axis do, then what this window did to the power stage.
void control_CANopen::show_drive_state() {
    const int node = link_state.node_id;
    DriveCondition condition = DriveCondition::Disabled;
    if (node_lost_)
        condition = DriveCondition::Lost;
    else if (!node_answering_)
        condition = DriveCondition::NoDrive;
    else if (!fault_text_.isNull())
        condition = DriveCondition::Fault;
    else if (last_speed_ != 0)
        condition = DriveCondition::Moving;
    else if (drive_enabled_ == 1)
        condition = DriveCondition::Enabled;
    state_line_->show_state(node, condition, fault_text_);
}

// One silent read of the poll; true when it brought a value. An unanswered
// read while the node should be answering means the node is lost; a refused
// one keeps the readout as it was.
std::optional<int32_t> control_CANopen::read_for_status(uint16_t index) {
    const SdoReply read = channel_.sdo_read(index, 0);
    if (!read.answered && reply_expected_ == 1) lose_node();
    if (!read.ok()) return std::nullopt;
    return read.signed_value();
}

std::optional<int32_t> control_CANopen::read_current() {
    uint32_t per_thousand = 0;
    const SdoReply current = channel_.sdo_read(object::kCurrentActual, 0);
    if (current.refused()) return std::nullopt;
    if (current.answered) per_thousand = current.value;
    const SdoReply rated = channel_.sdo_read(object::kMotorRatedCurrent, 0);
    if (rated.refused()) return std::nullopt;
    if (!rated.answered) return 0;
    rated_current_ma_ = rated.value;
    return motor_current_ma(rated.value, per_thousand);
}

bool control_CANopen::node_in_sdo_transfer() const {
    // A node's SDO server runs one transfer at a time: a read of ours now would
    // end the object-dictionary window's transfer on the node's side.
    return sdo_transfer_running(link_state.node_id);
}

void control_CANopen::tim() {
    if (node_in_sdo_transfer()) return;  // the next poll reads the node
    mode_index_ = ui->stackedWidget->currentIndex();
    double position = std::nan(""), velocity = std::nan("");  // NaN: not answered
    if (const auto actual = read_for_status(object::kPositionActual)) {
        ui->position->setText(QString::number(*actual));
        position = *actual;
    }
    if (const auto actual = read_for_status(object::kVelocityActual)) {
        ui->vel->setText(QString::number(*actual));
        velocity = *actual;
        last_speed_ = velocity;
    }
    const std::optional<int32_t> current = read_current();
    if (current) ui->electricity->setText(QString::number(*current));
    if (scope_window_)
        scope_window_->add_poll_sample(position, velocity, current ? *current : std::nan(""));
    if (const auto error_code = read_for_status(object::kErrorCode)) {
        const QString status = lookup_document_text(kErrorFile, *error_code);
        const bool no_error = status == QString::fromUtf8(kNoErrorText);
        ui->Error_2->setText(no_error ? tr(kNoErrorText) : status);
        if (no_error) {
            fault_text_ = QString();
        } else {
            leave_enabled();
            fault_text_ = status.isEmpty() ? hex_text(*error_code, 4) : status;
        }
    }
    if (!node_lost_) show_drive_state();
}

// ---- Guided set-up.

void control_CANopen::mark_done(QPushButton* step, QPushButton* next) {
    step->setStyleSheet(QString::fromUtf8(kDoneStyle));
    if (next) next->setEnabled(true);
}

bool control_CANopen::write_all(const std::vector<SdoWriteStep>& writes) {
    for (const SdoWriteStep& w : writes) {
        const SdoReply written =
            channel_.sdo_write(w.index, w.sub_index, w.size, w.value, w.comment);
        if (!go_on_after(written, QStringLiteral("write"), w.index, w.sub_index,
                         OnRefusal::AskToGoOn))
            return false;
    }
    return true;
}

bool control_CANopen::go_on_after(const SdoReply& result, const QString& request, uint16_t index,
                                  uint8_t sub_index, OnRefusal on_refusal) {
    if (!result.refused()) return result.answered;
    if (quiet_) return true;  // stopping: the next frame goes out whatever happened
    dialogs::MessageRequest box;
    box.parent = this;
    box.icon = QMessageBox::Warning;
    box.title = QStringLiteral("警告");
    box.text = result.abort ? refusal_text(*result.abort, request, index, sub_index)
                            : sdo_wrong_length_text(*result.wrong_length);
    if (on_refusal == OnRefusal::Report) {
        dialogs::message(box);
        return false;
    }
    box.text += QStringLiteral("\n\n是否仍然继续？\nGo on anyway?");
    box.buttons = QMessageBox::Yes | QMessageBox::No;
    box.default_button = QMessageBox::No;
    return dialogs::message(box) == QMessageBox::Yes;
}

void control_CANopen::on_Stop_remote_node_clicked() {
    begin_set_up_change();
    reply_expected_ = 0;
    // A stopped node answers nothing, so the result tells nothing either.
    channel_.send_nmt(NmtCommand::Stop, QStringLiteral("关闭节点\nStop remote node"));
    mark_done(ui->Stop_remote_node, ui->Reset_communication);
}

void control_CANopen::on_Reset_communication_clicked() {
    begin_set_up_change();  // the node's mapping goes back to its defaults
    reply_expected_ = 1;
    if (!channel_.send_nmt(NmtCommand::ResetCommunication,
                           QStringLiteral("复位节点\nReset communication")))
        return;
    mark_done(ui->Reset_communication, ui->Operating_mode);
}

void control_CANopen::on_Operating_mode_clicked() {
    begin_set_up_change();
    reply_expected_ = 1;
    const SdoReply written = channel_.sdo_write(
        object::kModesOfOperation, 0, 1, static_cast<uint8_t>(operating_mode_value(mode_index_)),
        operating_mode_comment(mode_index_));
    if (!go_on_after(written, QStringLiteral("write"), object::kModesOfOperation, 0,
                     OnRefusal::AskToGoOn))
        return;
    const SdoReply checked =
        channel_.sdo_read(object::kModesOfOperationDisplay, 0,
                          QStringLiteral("核对工作模式\nCheck operating mode"), true);
    if (!go_on_after(checked, QStringLiteral("read"), object::kModesOfOperationDisplay, 0,
                     OnRefusal::AskToGoOn))
        return;
    mark_done(ui->Operating_mode,
              mode_skips_profile_parameters(mode_index_) ? ui->Disable_Sync : ui->Set_velocity);
}

void control_CANopen::on_Set_velocity_clicked() {
    reply_expected_ = 1;
    std::vector<SdoWriteStep> writes;
    if (const ModePage* page = mode_page(mode_index_)) {
        if (page->set_up_start == SetUpStart::ZeroTargetVelocity)
            writes.push_back(parameter_write(
                object::kTargetVelocity, 0, QStringLiteral("目标速度置零\nSet target speed to 0")));
        for (SdoWriteStep& w : parameter_writes(*page, CommentValue::AsSent)) writes.push_back(w);
    }
    if (!write_all(writes)) return;
    mark_done(ui->Set_velocity, ui->Disable_Sync);
}

void control_CANopen::on_Disable_Sync_clicked() {
    reply_expected_ = 1;
    // COB-ID 0x80 with bit 30 clear: the node does not produce SYNC itself.
    if (!write_all({{object::kSyncCobId, 0, 4, kSyncId,
                     QStringLiteral("关闭同步发生器\nDisable cob-id sync")}}))
        return;
    mark_done(ui->Disable_Sync, ui->Set_cycle_period);
}

void control_CANopen::on_Set_cycle_period_clicked() {
    reply_expected_ = 1;
    if (!write_all({{object::kCyclePeriod, 0, 4, static_cast<uint32_t>(link_state.comm_cycle_us),
                     QStringLiteral("设置通信周期\nSet communication cycle period(μs)")}}))
        return;
    mark_done(ui->Set_cycle_period, ui->TPDO_MAP);
}

void control_CANopen::on_TPDO_MAP_clicked() {
    reply_expected_ = 1;
    WaitCursor busy;
    if (!write_all(tpdo_mapping_writes(mode_index_, link_state.node_id))) return;
    mark_done(ui->TPDO_MAP, ui->RPDO_MAP);
}

void control_CANopen::on_RPDO_MAP_clicked() {
    begin_set_up_change();
    reply_expected_ = 1;
    WaitCursor busy;
    if (!write_all(rpdo_mapping_writes(mode_index_, link_state.node_id))) return;
    set_up_ = SetUp::Configured;
    configured_mode_ = mode_index_;
    mark_done(ui->RPDO_MAP, ui->Start_remote_node);
}

void control_CANopen::on_Start_remote_node_clicked() {
    reply_expected_ = 1;
    channel_.send_nmt(NmtCommand::Start, QStringLiteral("打开节点\nStart remote node"));
    if (!channel_.request_guarding(QStringLiteral("心跳检测\nHeartbeat command"))) return;
    mark_done(ui->Start_remote_node, ui->Enable_Sync);
}

void control_CANopen::on_Enable_Sync_clicked() {
    reply_expected_ = 1;
    if (!channel_.send_sync(QStringLiteral("发送同步帧\nSync command"))) return;
    if (mode_uses_position_base(mode_index_)) {
        const SdoReply read = channel_.sdo_read(object::kPositionActual, 0,
                                                QStringLiteral("获取实际位置\nGet position"), true);
        if (!go_on_after(read, QStringLiteral("read"), object::kPositionActual, 0,
                         OnRefusal::AskToGoOn))
            return;
        // A refused read brings no position: the reference stays as it was.
        if (read.ok()) position_base_ = read.signed_value();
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
    power_enabled_ = true;  // from the first frame on, answered or not
    channel_.send_control(controlword::kFaultReset, 0, QString());
    channel_.send_control(controlword::kShutdown, 0, QString());
    channel_.send_control(controlword::kSwitchOn, 0, QString());
    channel_.send_control(controlword::kEnableOperation, start, QStringLiteral("使能\nEnable"));
    if (!channel_.send_sync(QString())) return;
    mark_done(ui->Enable, nullptr);
    drive_enabled_ = 1;
    if (canopen::DriveWatch::switched_on()) drive_watch_.watch(channel_, link_state.node_id);
    show_drive_state();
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

// ---- The mode pages.

void control_CANopen::build_mode_pages() {
    const QString motion = QStringLiteral("运动\nMotion");
    const QString disable = QStringLiteral("失能\nDisable");
    using controlword::kDisableVoltage;
    using controlword::kNewSetPoint;
    using controlword::kOperationBit5;
    using controlword::kShutdown;
    using Stop = StopAction;
    // One entry per page, in the order of the mode selector: the fields
    // (profile velocity, acceleration, deceleration, set-point), the move,
    // the stop, the disable, how the page's own parameter writes show their
    // value, what the set-up writes first, and whether the set-point must
    // stay near the reference.
    // kept as shipped: "运动/nMotion" (cyclic synchronous position move) and
    // "失能/nDisable" (interpolated position disable) carry "/n", not a line break.
    pages_ = {
        {{ui->PP_Velocity, ui->PP_Acceleration, ui->PP_Deceleration, ui->Target_position},
         {kNewSetPoint, QStringLiteral("移动\nMotion")},
         {Stop::ZeroProfileVelocity, 0},
         {kShutdown, disable},
         CommentValue::AsTyped,
         SetUpStart::Parameters,
         Target::Free},
        {{nullptr, ui->PV_Acceleration, ui->PV_Deceleration, ui->PV_Velocity},
         {kOperationBit5, motion},
         {Stop::ZeroSetPoint, kOperationBit5},
         {kShutdown, disable},
         CommentValue::AsTyped,
         SetUpStart::ZeroTargetVelocity,
         Target::Free},
        {{nullptr, nullptr, nullptr, ui->lineEdit},
         {kOperationBit5, motion},
         {Stop::ZeroSetPoint, kOperationBit5},
         {kDisableVoltage, disable},
         CommentValue::AsSent,
         SetUpStart::Parameters,
         Target::Free},
        {{ui->CSP_Velocity, ui->CSP_Acceleration, ui->CSP_Deceleration, ui->Target_position_2},
         {kOperationBit5, QStringLiteral("运动/nMotion")},
         {Stop::HoldPosition, kOperationBit5},
         {kShutdown, disable},
         CommentValue::AsSent,
         SetUpStart::Parameters,
         Target::NearReference},
        {{nullptr, ui->CSV_Acceleration, ui->CSV_Deceleration, ui->CSV_Velocity},
         {kOperationBit5, motion},
         {Stop::ZeroSetPoint, kOperationBit5},
         {kShutdown, disable},
         CommentValue::AsSent,
         SetUpStart::Parameters,
         Target::Free},
        {{nullptr, nullptr, nullptr, ui->CST_torque},
         {kOperationBit5, motion},
         {Stop::ZeroSetPoint, kOperationBit5},
         {kShutdown, disable},
         CommentValue::AsSent,
         SetUpStart::Parameters,
         Target::Free},
        {{ui->IP_Velocity, ui->IP_Acceleration, ui->IP_Deceleration, ui->Target_position_3},
         {kNewSetPoint, motion},
         {Stop::HoldPosition, kNewSetPoint},
         {kShutdown, QStringLiteral("失能/nDisable")},
         CommentValue::AsSent,
         SetUpStart::Parameters,
         Target::Free},
    };
}

const control_CANopen::ModePage* control_CANopen::mode_page(int index) const {
    if (index < 0 || index >= static_cast<int>(pages_.size())) return nullptr;
    return &pages_[static_cast<size_t>(index)];
}

// 6081h, 6083h and 6084h from the page's fields, each if the page has it.
std::vector<SdoWriteStep> control_CANopen::parameter_writes(const ModePage& page,
                                                            CommentValue shown) const {
    // kept as shipped: the speed comment with the text as typed has no blank
    // before the value.
    const BlankBeforeValue speed_blank =
        shown == CommentValue::AsTyped ? BlankBeforeValue::No : BlankBeforeValue::Yes;
    std::vector<SdoWriteStep> writes;
    auto add = [&](QLineEdit* field, uint16_t index,
                   const std::function<QString(const QString&)>& comment) {
        if (!field) return;
        const int32_t value = field_value(field);
        const QString text =
            shown == CommentValue::AsTyped ? field->text() : QString::number(value);
        writes.push_back(parameter_write(index, value, comment(text)));
    };
    add(page.fields.velocity, object::kProfileVelocity,
        [speed_blank](const QString& v) { return speed_comment(v, speed_blank); });
    add(page.fields.acceleration, object::kProfileAcceleration, acceleration_comment);
    add(page.fields.deceleration, object::kProfileDeceleration, deceleration_comment);
    return writes;
}

// Holds the axis where it is now: the actual position becomes the new
// set-point of a position mode.
void control_CANopen::hold_actual_position(uint16_t controlword) {
    const SdoReply read = channel_.sdo_read(object::kPositionActual, 0,
                                            QStringLiteral("获取实际位置\nGet position"), true);
    if (!read.ok()) {
        go_on_after(read, QStringLiteral("read"), object::kPositionActual, 0, OnRefusal::Report);
        return;
    }
    const int32_t actual = read.signed_value();
    send_set_point(controlword, actual, QStringLiteral("停止\nStop"));
    position_base_ = actual;
}

// Each frame carries the set-point, so the mapped target never jumps between
// the two frames of a rising edge.
void control_CANopen::send_set_point(uint16_t controlword, int32_t set_point,
                                     const QString& comment) {
    const std::vector<uint16_t> words = set_point_controlwords(controlword);
    for (size_t i = 0; i + 1 < words.size(); ++i)
        channel_.send_control(words[i], set_point,
                              QStringLiteral("新设定点前沿\nNew set-point edge"));
    channel_.send_control(words.back(), set_point, comment);
}

void control_CANopen::move(const ModePage& page) {
    const int32_t target = field_value(page.fields.set_point);
    const bool near_reference = page.target == Target::NearReference;
    if (near_reference && !cyclic_target_within_limit(position_base_, target)) {
        dialogs::input_error(this, tr("请输入1000cnt以内的相对运动值"));
        return;
    }
    send_set_point(page.move.controlword, target, page.move.comment);
    if (near_reference) position_base_ = target;
}

void control_CANopen::stop(const ModePage& page) {
    const QString comment = QStringLiteral("停止\nStop");
    switch (page.stop.action) {
        case StopAction::ZeroProfileVelocity:
            go_on_after(channel_.sdo_write(object::kProfileVelocity, 0, 4, 0, comment),
                        QStringLiteral("write"), object::kProfileVelocity, 0, OnRefusal::Report);
            break;
        case StopAction::ZeroSetPoint:  // target velocity or torque 0
            send_set_point(page.stop.controlword, 0, comment);
            break;
        case StopAction::HoldPosition:
            hold_actual_position(page.stop.controlword);
            break;
    }
}

void control_CANopen::begin_set_up_change() {
    if (set_up_ == SetUp::Configured) set_up_ = SetUp::Changing;
}

// The page whose frames a button sends, or none. Once this window has set the
// drive up, a page of another mode sends nothing but its Stop and Disable,
// and those act as the set-up mode's own (so their frames fit the mapping);
// half-way through a set-up only Stop and Disable act.
const control_CANopen::ModePage* control_CANopen::acting_page(int page_index, PageAction action) {
    const bool makes_safer = action == PageAction::Stop || action == PageAction::Disable;
    if (set_up_ == SetUp::NotRunHere ||
        (set_up_ == SetUp::Configured && page_index == configured_mode_))
        return mode_page(page_index);
    if (makes_safer) return mode_page(set_up_ == SetUp::Configured ? configured_mode_ : page_index);
    const QString page_mode = ui->comboBox->itemText(page_index);
    if (set_up_ == SetUp::Changing)
        dialogs::warning(this, tr("设置尚未完成，未发送。\n请先完成“%1”的设置（至RPDO映射）。")
                                   .arg(ui->comboBox->itemText(mode_index_)));
    else
        dialogs::warning(this, tr("驱动器已按“%1”设置，此页为“%2”，未发送。\n"
                                  "请先在模式选择中选“%2”并完成其设置（至RPDO映射）。")
                                   .arg(ui->comboBox->itemText(configured_mode_), page_mode));
    return nullptr;
}

// Every page button does nothing until casuals() has read the parameters.
void control_CANopen::on_page_button(int page_index, PageAction action) {
    if (!params_loaded_) return;
    const ModePage* acting = acting_page(page_index, action);
    if (!acting) return;
    const ModePage& page = *acting;
    switch (action) {
        case PageAction::SetParameters:
            write_all(parameter_writes(page, page.shown_value));
            break;
        case PageAction::Move:
            move(page);
            break;
        case PageAction::Stop:
            stop(page);
            break;
        case PageAction::Disable:
            channel_.send_control(page.disable.controlword, 0, page.disable.comment);
            leave_enabled();
            power_enabled_ = false;
            show_drive_state();
            break;
    }
}

// The buttons of the pages, named by the form.
// Page 0, profile position.
void control_CANopen::on_sure_clicked() {
    on_page_button(kProfilePosition, PageAction::SetParameters);
}
void control_CANopen::on_Move_to_clicked() {
    on_page_button(kProfilePosition, PageAction::Move);
}
void control_CANopen::on_Stop_4_clicked() {
    on_page_button(kProfilePosition, PageAction::Stop);
}
void control_CANopen::on_Stop_clicked() {
    on_page_button(kProfilePosition, PageAction::Disable);
}
// Page 1, profile velocity.
void control_CANopen::on_PV_Vel_Sure_clicked() {
    on_page_button(kProfileVelocity, PageAction::SetParameters);
}
void control_CANopen::on_Start_run_clicked() {
    on_page_button(kProfileVelocity, PageAction::Move);
}
void control_CANopen::on_PV_Stop_2_clicked() {
    on_page_button(kProfileVelocity, PageAction::Stop);
}
void control_CANopen::on_PV_Stop_clicked() {
    on_page_button(kProfileVelocity, PageAction::Disable);
}
// Page 2, profile torque.
void control_CANopen::on_pushButton_2_clicked() {
    on_page_button(kProfileTorque, PageAction::Move);
}
void control_CANopen::on_pushButton_4_clicked() {
    on_page_button(kProfileTorque, PageAction::Stop);
}
void control_CANopen::on_pushButton_3_clicked() {
    on_page_button(kProfileTorque, PageAction::Disable);
}
// Page 3, cyclic synchronous position.
void control_CANopen::on_sure_3_clicked() {
    on_page_button(kCyclicSyncPosition, PageAction::SetParameters);
}
void control_CANopen::on_Move_to_3_clicked() {
    on_page_button(kCyclicSyncPosition, PageAction::Move);
}
void control_CANopen::on_Stop_6_clicked() {
    on_page_button(kCyclicSyncPosition, PageAction::Stop);
}
void control_CANopen::on_Stop_2_clicked() {
    on_page_button(kCyclicSyncPosition, PageAction::Disable);
}
// Page 4, cyclic synchronous velocity.
void control_CANopen::on_PV_Vel_Sure_2_clicked() {
    on_page_button(kCyclicSyncVelocity, PageAction::SetParameters);
}
void control_CANopen::on_Start_run_2_clicked() {
    on_page_button(kCyclicSyncVelocity, PageAction::Move);
}
void control_CANopen::on_PV_Stop_3_clicked() {
    on_page_button(kCyclicSyncVelocity, PageAction::Stop);
}
void control_CANopen::on_PV_Stop_4_clicked() {
    on_page_button(kCyclicSyncVelocity, PageAction::Disable);
}
// Page 5, cyclic synchronous torque.
void control_CANopen::on_pushButton_5_clicked() {
    on_page_button(kCyclicSyncTorque, PageAction::Move);
}
void control_CANopen::on_CST_STOP_clicked() {
    on_page_button(kCyclicSyncTorque, PageAction::Stop);
}
void control_CANopen::on_CST_DISABLE_clicked() {
    on_page_button(kCyclicSyncTorque, PageAction::Disable);
}
// Page 6, interpolated position.
void control_CANopen::on_sure_4_clicked() {
    on_page_button(kInterpolatedPosition, PageAction::SetParameters);
}
void control_CANopen::on_Move_to_2_clicked() {
    on_page_button(kInterpolatedPosition, PageAction::Move);
}
void control_CANopen::on_Stop_5_clicked() {
    on_page_button(kInterpolatedPosition, PageAction::Stop);
}
void control_CANopen::on_Stop_3_clicked() {
    on_page_button(kInterpolatedPosition, PageAction::Disable);
}

// ---- Stopping on close and on the emergency stop.

void control_CANopen::stop_and_disable(SafetyStop when) {
    if (!params_loaded_ || link_state.canopen_base_id <= 0x600) return;
    if (when == SafetyStop::IfEnabled && !power_enabled_) return;
    quiet_ = true;
    // The stop of the mode the drive was set up for, whichever page is shown.
    const int stop_page =
        set_up_ == SetUp::Configured ? configured_mode_ : ui->stackedWidget->currentIndex();
    if (const ModePage* page = mode_page(stop_page)) stop(*page);
    channel_.send_control(controlword::kDisableVoltage, 0, QStringLiteral("失能\nDisable"));
    quiet_ = false;
    leave_enabled();
    power_enabled_ = false;
    if (when == SafetyStop::Always) state_line_->show_emergency_stop();
    show_drive_state();
}
