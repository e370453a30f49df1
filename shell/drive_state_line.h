// The line in a control window's status bar that names the connected drive,
// its protocol and what it is doing, in a colour per state, so the engineer
// sees at a glance which drive the buttons act on and whether it is live.
// An emergency stop sent from the window stays on the line until the user
// clicks the line to acknowledge it.
#ifndef TARVOLO_SHELL_DRIVE_STATE_LINE_H
#define TARVOLO_SHELL_DRIVE_STATE_LINE_H

#include <QCoreApplication>
#include <QLabel>
#include <QString>

class QMouseEvent;

enum class DriveCondition {
    NoDrive,   // no node connected
    Disabled,  // connected, power stage off as far as the window knows
    Enabled,   // this window enabled it
    Moving,    // the last poll read a speed other than 0
    Fault,     // the drive reports an error
    Lost,      // the drive stopped answering
};

class DriveStateLine : public QLabel {
    Q_DECLARE_TR_FUNCTIONS(DriveStateLine)

public:
    explicit DriveStateLine(const QString& protocol, QWidget* parent = nullptr);

    // `fault_text` is shown with DriveCondition::Fault.
    void show_state(int node, DriveCondition condition, const QString& fault_text = QString());
    DriveCondition condition() const { return condition_; }

    // The window sent an emergency stop: said on the line until acknowledged.
    void show_emergency_stop();
    bool emergency_stop_shown() const { return emergency_stop_; }
    void acknowledge_emergency_stop();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void repaint_line();

    QString protocol_;
    int node_ = 0;
    DriveCondition condition_ = DriveCondition::NoDrive;
    QString fault_text_;
    bool emergency_stop_ = false;
};

#endif
