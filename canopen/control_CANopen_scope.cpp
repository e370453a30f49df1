// The scope of the CANopen window: which page button commands which target,
// and its fast source: the node's first transmit PDO as the frame dispatcher
// hands it out (no request of ours), with SYNC sent at a chosen rate if wanted.
// Without it, samples come from the window's once-a-second status poll.
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <array>
#include <memory>

#include "canopen/canopen_messages.h"
#include "canopen/control_CANopen.h"
#include "canopen/tpdo_samples.h"
#include "link/adapter.h"
#include "link/dispatcher.h"
#include "link/link_state.h"
#include "scope/scope_window.h"
#include "shell/emergency_stop.h"
#include "shell/input_fields.h"
#include "shell/window_placement.h"
#include "ui_control_CANopen.h"
#include "vci/trace_tap.h"

namespace {

using namespace canopen;

// What a page's set-point commands, and so which channel it is drawn against.
scope::Channel set_point_channel(int mode_index) {
    switch (mode_index) {
        case kProfileVelocity:
        case kCyclicSyncVelocity:
            return scope::Speed;
        case kProfileTorque:
        case kCyclicSyncTorque:
            return scope::Current;  // torque in proportion to the current, drawn in mA
        default:
            return scope::Position;
    }
}

// Per-mille of the rated value, in mA; the drive's torque and current are
// both per-mille of their rated value and in proportion to each other.
double permille_to_ma(double per_mille, uint32_t rated_ma) {
    return per_mille * rated_ma / 1000.0;
}

// The connected node's first transmit PDO while the scope streams: the frames
// as the dispatcher hands them out, until the scope reads them.
struct TpdoStream {
    ScopedListener listener;
    std::vector<ReceivedFrame> frames;
    static constexpr size_t kMaxWaiting = 1 << 16;  // far more than a read interval brings
};

// The samples in the transmit PDOs heard since the last call.
// `rated_ma` is the motor's rated current, 0 when not known (no current then).
void read_tpdos(TpdoStream& stream, int mode_index, uint32_t rated_ma,
                std::vector<scope::SampleRow>& rows) {
    FrameDispatcher::instance().pump_idle();
    for (const ReceivedFrame& f : stream.frames) {
        if (f.frame.remote || f.extended) continue;
        const auto sample = decode_tpdo1(mode_index, f.frame.data.data(), f.frame.length);
        if (!sample) continue;
        scope::SampleRow row;
        row.time_s = f.time_us / 1e6;
        if (sample->position) row.set(scope::Position, *sample->position);
        if (sample->velocity) row.set(scope::Speed, *sample->velocity);
        // The torque pages' PDO carries the current, or (profile torque) only the torque.
        const auto per_mille =
            sample->current_permille ? sample->current_permille : sample->torque_permille;
        if (per_mille && rated_ma) row.set(scope::Current, permille_to_ma(*per_mille, rated_ma));
        if (row.has == std::array<bool, scope::kChannelCount>{}) continue;
        rows.push_back(row);
    }
    stream.frames.clear();
}

}  // namespace

uint32_t control_CANopen::rated_current_ma() {
    // Read once if the poll has not read it yet.
    if (rated_current_ma_) return rated_current_ma_;
    const SdoReply rated = channel_.sdo_read(object::kMotorRatedCurrent, 0);
    if (rated.ok()) rated_current_ma_ = rated.value;
    return rated_current_ma_;
}

scope::ScopeWindow* control_CANopen::scope_window() const {
    return scope_window_;
}

void control_CANopen::open_scope() {
    if (!scope_window_) {
        scope::ScopeHooks hooks;
        // Each page's move and stop buttons, in the order of the mode selector.
        const std::array<std::pair<QPushButton*, QPushButton*>, kModeCount> page_buttons{{
            {ui->Move_to, ui->Stop_4},
            {ui->Start_run, ui->PV_Stop_2},
            {ui->pushButton_2, ui->pushButton_4},
            {ui->Move_to_3, ui->Stop_6},
            {ui->Start_run_2, ui->PV_Stop_3},
            {ui->pushButton_5, ui->CST_STOP},
            {ui->Move_to_2, ui->Stop_5},
        }};
        for (const auto& [move, stop] : page_buttons) hooks.move_buttons << move << stop;
        hooks.target_of = [this,
                           page_buttons](QAbstractButton* b) -> std::optional<scope::ButtonTarget> {
            if (!params_loaded_) return std::nullopt;  // the page buttons send nothing yet
            for (int i = 0; i < kModeCount; ++i) {
                const auto& [move, stop] = page_buttons[size_t(i)];
                if (b != move && b != stop) continue;
                const scope::Channel channel = set_point_channel(i);
                const ModePage& page = *mode_page(i);
                if (b == stop) {
                    switch (page.stop.action) {
                        case StopAction::ZeroSetPoint:
                            return scope::ButtonTarget{channel, 0, false};
                        case StopAction::HoldPosition:  // where it stands now
                            return scope::ButtonTarget{scope::Position, 0, true};
                        case StopAction::ZeroProfileVelocity:  // halts short of the target
                            return std::nullopt;
                    }
                }
                double value = field_value(page.fields.set_point);
                if (channel == scope::Current) {
                    const uint32_t rated = rated_current_ma();
                    if (!rated) return std::nullopt;
                    value = permille_to_ma(value, rated);
                }
                return scope::ButtonTarget{channel, value, false};
            }
            return std::nullopt;
        };
        auto stream = std::make_shared<TpdoStream>();
        hooks.stream_open = [stream](bool open) {
            stream->frames.clear();
            stream->listener.reset();
            if (open)
                stream->listener = ScopedListener(
                    tpdo_id(link_state.node_id), [s = stream.get()](const ReceivedFrame& f) {
                        if (s->frames.size() < TpdoStream::kMaxWaiting) s->frames.push_back(f);
                    });
            return true;
        };
        hooks.stream_read = [this, stream](std::vector<scope::SampleRow>& rows) {
            if (stream->listener.active())
                read_tpdos(*stream, ui->stackedWidget->currentIndex(), rated_current_ma_, rows);
        };
        hooks.stream_clock_s = [] { return TraceNowUs() / 1e6; };
        hooks.send_sync = [] { transmit_frame(kSyncId, nullptr, 0, 0); };
        hooks.source = [] {
            return QStringLiteral("CANopen   节点 Node %1").arg(link_state.node_id);
        };
        scope_window_ = new scope::ScopeWindow(std::move(hooks), this);
        scope_window_->setWindowFlag(Qt::Window);
        emergency_stop::install_key(scope_window_);
        scope_window_->setWindowTitle(QStringLiteral("曲线 Scope — CANopen"));
    }
    show_beside(scope_window_, this, QStringLiteral("scope"));
}
