// The scope of the CANopen window: which page button commands which target.
// Its samples come from the window's once-a-second status poll.
#include <QLineEdit>
#include <QPushButton>

#include "canopen/control_CANopen.h"
#include "scope/scope_window.h"
#include "shell/input_fields.h"
#include "ui_control_CANopen.h"

scope::ScopeWindow* control_CANopen::scope_window() const {
    return scope_window_;
}

void control_CANopen::open_scope() {
    if (!scope_window_) {
        scope::ScopeHooks hooks;
        // Position moves of modes 0, 6 and 3; velocity commands of modes 1 and 4.
        const std::vector<std::pair<QPushButton*, QLineEdit*>> position_moves{
            {ui->Move_to, ui->Target_position},
            {ui->Move_to_2, ui->Target_position_3},
            {ui->Move_to_3, ui->Target_position_2}};
        const std::vector<std::pair<QPushButton*, QLineEdit*>> velocity_commands{
            {ui->Start_run, ui->PV_Velocity}, {ui->Start_run_2, ui->CSV_Velocity}};
        for (const auto& [button, field] : position_moves) hooks.move_buttons << button;
        for (const auto& [button, field] : velocity_commands) hooks.move_buttons << button;
        hooks.move_buttons << ui->PV_Stop_2;
        hooks.target_of = [this, position_moves, velocity_commands](
                              QAbstractButton* b) -> std::optional<scope::ButtonTarget> {
            if (!params_loaded_) return std::nullopt;  // the page buttons send nothing yet
            for (const auto& [button, field] : position_moves)
                if (b == button)
                    return scope::ButtonTarget{scope::Position, double(field_value(field)), false};
            for (const auto& [button, field] : velocity_commands)
                if (b == button)
                    return scope::ButtonTarget{scope::Speed, double(field_value(field)), false};
            if (b == ui->PV_Stop_2) return scope::ButtonTarget{scope::Speed, 0, false};
            return std::nullopt;
        };
        scope_window_ = new scope::ScopeWindow(std::move(hooks), this);
        scope_window_->setWindowFlag(Qt::Window);
        scope_window_->setWindowTitle(QStringLiteral("曲线 Scope — CANopen"));
    }
    scope_window_->show();
    scope_window_->raise();
}
