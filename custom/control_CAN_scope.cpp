// The scope of the custom-protocol window: which button commands which
// target, and the scope's fast reads of position, speed and current.
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "custom/control_CAN.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "scope/scope_window.h"
#include "shell/emergency_stop.h"
#include "shell/input_fields.h"
#include "shell/window_placement.h"
#include "ui_control_CAN.h"

using namespace custom_protocol;

namespace {

// One exchange costs its fixed 6 ms pause plus the reply (≈ 0.2 ms measured).
constexpr double kReadCostMs = 6.2;

// One silent read (no monitor record); false when the drive did not answer.
bool read_value(const Request& request, double& value) {
    if (!exchange_frame(static_cast<uint32_t>(link_state.custom_cob_id), request.data.data(),
                        request.length, QString(), 0, [](const QString&) {}))
        return false;
    value = last_reply();
    return true;
}

bool fast_read(const scope::ChannelSet& wanted, scope::SampleRow& row) {
    const std::array<Request, 3> requests{read_request(ReadPosition),
                                          selector_request(ReadActualSpeed, kActualSpeedSelector),
                                          read_request(ReadCurrent)};
    for (int c = scope::Position; c <= scope::Current; ++c) {
        if (!wanted[c]) continue;
        double v = 0;
        if (!read_value(requests[c], v)) return false;
        row.set(scope::Channel(c), v);
    }
    return true;
}

}  // namespace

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
        hooks.fast_read_ms = kReadCostMs;
        hooks.pause_poll = [this](bool paused) { pause_status_poll(paused); };
        scope_window_ = new scope::ScopeWindow(std::move(hooks), this);
        scope_window_->setWindowFlag(Qt::Window);
        emergency_stop::install_key(scope_window_);
        scope_window_->setWindowTitle(QStringLiteral("曲线 Scope — CAN自定义协议"));
    }
    show_beside(scope_window_, this, QStringLiteral("scope"));
}

void control_CAN::pause_status_poll(bool paused) {
    scope_paused_poll_ = paused;
    if (paused)
        status_timer->stop();
    else if (link_state.custom_polling)
        status_timer->start();
}
