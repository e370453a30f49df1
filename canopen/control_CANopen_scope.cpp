// The scope of the CANopen window: which page button commands which target,
// and its fast source: the node's first transmit PDO as it passes the bus
// trace tap (no request of ours), with SYNC sent at a chosen rate if wanted.
// Without it, samples come from the window's once-a-second status poll.
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <memory>

#include "canopen/canopen_messages.h"
#include "canopen/control_CANopen.h"
#include "canopen/tpdo_samples.h"
#include "link/adapter.h"
#include "link/link_state.h"
#include "scope/scope_window.h"
#include "shell/emergency_stop.h"
#include "shell/input_fields.h"
#include "ui_control_CANopen.h"
#include "vci/trace_tap.h"

namespace {

// The samples in the transmit PDOs of the connected node read since the last call.
void read_tpdos(int32_t reader, int mode_index, std::vector<scope::SampleRow>& rows) {
    const uint32_t id = canopen::tpdo_id(link_state.canopen_base_id);
    VciTraceFrame frames[256];
    for (;;) {
        const uint32_t n = TraceRead(reader, frames, 256);
        for (uint32_t i = 0; i < n; ++i) {
            const VciTraceFrame& f = frames[i];
            if (f.direction != VCI_TRACE_RX || f.can_id != id || f.remote_flag || f.extended_flag)
                continue;
            const auto sample = canopen::decode_tpdo1(mode_index, f.data_bytes, f.data_length);
            if (!sample || (!sample->position && !sample->velocity)) continue;
            scope::SampleRow row;
            row.time_s = f.time_us / 1e6;
            if (sample->position) row.set(scope::Position, *sample->position);
            if (sample->velocity) row.set(scope::Speed, *sample->velocity);
            rows.push_back(row);
        }
        if (n < 256) return;
    }
}

}  // namespace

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
        auto reader = std::make_shared<int32_t>(0);
        hooks.stream_open = [reader](bool open) {
            if (*reader) TraceUnsubscribe(*reader);
            *reader = open ? TraceSubscribe() : 0;
            return !open || *reader > 0;
        };
        hooks.stream_read = [this, reader](std::vector<scope::SampleRow>& rows) {
            if (*reader) read_tpdos(*reader, ui->stackedWidget->currentIndex(), rows);
        };
        hooks.stream_clock_s = [] { return TraceNowUs() / 1e6; };
        hooks.send_sync = [] { transmit_frame(canopen::kSyncId, nullptr, 0, 0); };
        scope_window_ = new scope::ScopeWindow(std::move(hooks), this);
        scope_window_->setWindowFlag(Qt::Window);
        emergency_stop::install_key(scope_window_);
        scope_window_->setWindowTitle(QStringLiteral("曲线 Scope — CANopen"));
    }
    scope_window_->show();
    scope_window_->raise();
}
