/*
 * Status-bar label that rebuilds its whole text, style sheet and tooltip in repaint_line from four
 * stored fields: node, condition, fault text and emergency-stop flag. Each setter changes its
 * fields and then repaints. A mouse press on the line is the only thing that clears a shown
 * emergency stop.
 */
#include "shell/drive_state_line.h"

#include <QMouseEvent>

namespace {

// A value outside the listed conditions falls out of the switch and yields empty text.
QString condition_text(DriveCondition condition) {
    switch (condition) {
        case DriveCondition::NoDrive:
            return DriveStateLine::tr("未连接");
        case DriveCondition::Disabled:
            return DriveStateLine::tr("未使能");
        case DriveCondition::Enabled:
            return DriveStateLine::tr("已使能");
        case DriveCondition::Moving:
            return DriveStateLine::tr("运动中");
        case DriveCondition::Fault:
            return DriveStateLine::tr("故障");
        case DriveCondition::Lost:
            return DriveStateLine::tr("节点丢失（无应答）");
    }
    return QString();
}

// Background and text colours: grey when nothing is live, green enabled,
// blue moving, red for a fault, an emergency stop or a lost drive.
QString condition_style(DriveCondition condition) {
    switch (condition) {
        case DriveCondition::NoDrive:
        case DriveCondition::Disabled:
            return QStringLiteral("background-color:rgb(220,220,220);color:black;");
        case DriveCondition::Enabled:
            return QStringLiteral("background-color:rgb(120,220,120);color:black;");
        case DriveCondition::Moving:
            return QStringLiteral("background-color:rgb(90,160,255);color:black;");
        case DriveCondition::Fault:
        case DriveCondition::Lost:
            return QStringLiteral("background-color:rgb(230,40,40);color:white;");
    }
    return QString();
}

}  // namespace

// Painting once here means the line shows the protocol and the NoDrive text before any show_state
// call.
DriveStateLine::DriveStateLine(const QString& protocol, QWidget* parent)
    : QLabel(parent), protocol_(protocol) {
    setObjectName(QStringLiteral("drive_state"));
    setMargin(2);
    repaint_line();
}

void DriveStateLine::show_state(int node, DriveCondition condition, const QString& fault_text) {
    node_ = node;
    condition_ = condition;
    fault_text_ = fault_text;
    repaint_line();
}

void DriveStateLine::show_emergency_stop() {
    emergency_stop_ = true;
    repaint_line();
}

void DriveStateLine::acknowledge_emergency_stop() {
    emergency_stop_ = false;
    repaint_line();
}

// The press acknowledges only while a stop is shown, and it is still passed to QLabel for its
// default handling.
void DriveStateLine::mousePressEvent(QMouseEvent* event) {
    if (emergency_stop_) acknowledge_emergency_stop();
    QLabel::mousePressEvent(event);
}

void DriveStateLine::repaint_line() {
    QString state = condition_text(condition_);
    // Fault text is shown only with the Fault condition; text passed with any other condition is
    // stored but not displayed.
    if (condition_ == DriveCondition::Fault && !fault_text_.isEmpty())
        state += QStringLiteral(": ") + fault_text_;
    // NoDrive leaves out the node, giving "P · 未连接"; otherwise node 3 gives "节点 3 · P · 已使能".
    QString text = condition_ == DriveCondition::NoDrive
                       ? QStringLiteral("%1 · %2").arg(protocol_, state)
                       : tr("节点 %1 · %2 · %3").arg(node_).arg(protocol_, state);
    QString style = condition_style(condition_);
    // The stop notice is put in front of the condition text, so the condition stays readable after
    // it. Its red bold style replaces the condition's colour until it is acknowledged.
    if (emergency_stop_) {
        text = tr("急停已发送（点击此处确认）") + QStringLiteral(" · ") + text;
        style = QStringLiteral("background-color:rgb(230,40,40);color:white;font-weight:bold;");
    }
    setText(text);
    setStyleSheet(style);
    // The tooltip exists only while the stop waits for acknowledgement, and is cleared on the next
    // repaint after that.
    setToolTip(emergency_stop_ ? tr("点击确认急停") : QString());
}
