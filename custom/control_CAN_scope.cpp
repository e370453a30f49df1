// The scope of the custom-protocol window: which button commands which
// target, and the scope's fast reads of position, speed and current.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "custom/control_CAN.h"
#include "custom/scope_reader.h"
#include "link/link_state.h"
#include "scope/scope_window.h"
#include "shell/emergency_stop.h"
#include "shell/input_fields.h"
#include "shell/window_placement.h"
#include "ui_control_CAN.h"

using namespace custom_protocol;

namespace {

// Before the first answered read: what a read costs on a bus with the
// drive's usual answer time of a few milliseconds.
constexpr double kTypicalReadMs = 2.0;

// False as soon as one chosen channel gets no reply; the rest of that row is
// not read (a drive that missed one read is likely to miss the next).
bool fast_read(const scope::ChannelSet& wanted, scope::SampleRow& row) {
    const std::array<Request, 3> requests{read_request(ReadPosition),
                                          selector_request(ReadActualSpeed, kActualSpeedSelector),
                                          read_request(ReadCurrent)};
    const auto id = static_cast<uint32_t>(link_state.custom_cob_id);
    for (int c = scope::Position; c <= scope::Current; ++c) {
        if (!wanted[c]) continue;
        const std::optional<int32_t> v = custom_scope_reader().read(id, requests[c]);
        if (!v) return false;
        row.set(scope::Channel(c), *v);
    }
    return true;
}

double read_cost_ms() {
    const double measured = custom_scope_reader().mean_reply_ms();
    return measured > 0 ? measured : kTypicalReadMs;
}

}  // namespace

ScopeReader& custom_scope_reader() {
    static ScopeReader reader;
    return reader;
}

scope::ScopeWindow* control_CAN::scope_window() const {
    return scope_window_;
}

void control_CAN::open_scope() {
    if (!scope_window_) {
        scope::ScopeHooks hooks;
        hooks.move_buttons = {ui->move_to,
                              ui->forward,
                              ui->backwards,
                              ui->forward_continue,
                              ui->backwards_continue,
                              ui->set_parameter_2,
                              ui->set_parameter,
                              ui->stop_run,
                              ui->stop_run2};
        hooks.target_of = [this](QAbstractButton* b) -> std::optional<scope::ButtonTarget> {
            auto absolute = [](scope::Channel c, double v) {
                return scope::ButtonTarget{c, v, false};
            };
            if (b == ui->move_to && !ui->absolute_position->text().isEmpty())
                return absolute(scope::Position, field_value(ui->absolute_position));
            if ((b == ui->forward || b == ui->backwards) &&
                !ui->relative_position->text().isEmpty()) {
                const double d = field_value(ui->relative_position);
                return scope::ButtonTarget{scope::Position, b == ui->forward ? d : -d, true};
            }
            if (b == ui->forward_continue || b == ui->backwards_continue) {
                const double v = std::abs(static_cast<double>(field_value(ui->speed)));
                return absolute(scope::Speed, b == ui->forward_continue ? v : -v);
            }
            if (b == ui->set_parameter_2)
                return absolute(scope::Speed, field_value(ui->analog_value_2));
            if (b == ui->set_parameter)
                return absolute(scope::Current, field_value(ui->analog_value));
            if (b == ui->stop_run) return absolute(scope::Speed, 0);
            if (b == ui->stop_run2) return absolute(scope::Current, 0);
            return std::nullopt;
        };
        hooks.fast_read = fast_read;
        hooks.fast_read_ms = read_cost_ms;
        hooks.pause_poll = [this](bool paused) { pause_status_poll(paused); };
        hooks.source = [] {
            return QStringLiteral("CAN自定义 Custom   节点 Node %1")
                .arg(node_of_request(static_cast<uint32_t>(link_state.custom_cob_id)));
        };
        scope_window_ = new scope::ScopeWindow(std::move(hooks), this);
        scope_window_->setWindowFlag(Qt::Window);
        emergency_stop::install_key(scope_window_);
        scope_window_->setWindowTitle(QStringLiteral("曲线 Scope — CAN自定义协议"));
    }
    show_beside(scope_window_, this, QStringLiteral("scope"));
}

void control_CAN::pause_status_poll(bool paused) {
    // A late reply of the scope's reads is owed in the exchanges' one ledger:
    // the poll's next exchange drops it first.
    scope_paused_poll_ = paused;
    if (paused)
        status_timer->stop();
    else if (link_state.custom_polling)
        status_timer->start();
}
