// The scope window (曲线 / Scope): up to four channels of one drive against
// time, from the control window's own once-a-second poll and, where the
// protocol allows it, from a fast sampling mode of its own. Pause/run,
// autoscale, zoom and pan with the mouse, two cursors with a readout, clear,
// CSV and PNG export, recording to CSV while running, and a step-response
// view armed before a move button is pressed.
//
// The scope knows nothing of the protocols: the control window that opens it
// hands it hooks (what the target of a pressed button is, how to read the
// drive fast, how to pause its own poll). Everything runs in the GUI thread.
#ifndef TARVOLO_SCOPE_SCOPE_WINDOW_H
#define TARVOLO_SCOPE_SCOPE_WINDOW_H

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "scope/sample_record.h"
#include "scope/scope_csv.h"
#include "scope/step_response.h"
#include "shell/save_file.h"

class QAbstractButton;
class QCheckBox;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemStraightLine;
class QCustomPlot;
class QDoubleSpinBox;
class QImage;
class QLabel;
class QMouseEvent;
class QPushButton;
class QSpinBox;
class QTimer;

namespace scope {

// A target set by a button: compared with channel `measured`.
// With `relative`, the value is a distance from the channel's last sample.
struct ButtonTarget {
    Channel measured = Position;
    double value = 0;
    bool relative = false;
};

struct ScopeHooks {
    // The target that a press of `button` commands, if any.
    std::function<std::optional<ButtonTarget>(QAbstractButton* button)> target_of;
    // The buttons that start a motion or change a set-point.
    QList<QAbstractButton*> move_buttons;
    // Fast sampling, when the protocol has it: reads the chosen channels into
    // `row` (time is set by the scope); false when a channel went unanswered
    // (the row then holds the channels that were read). Several failed rows
    // in a row stop the fast mode.
    std::function<bool(const ChannelSet& channels, SampleRow& row)> fast_read;
    // Time one read of one channel costs, ms (measured by the reads once they ran).
    std::function<double()> fast_read_ms;
    // Stops (true) or restarts (false) the control window's own poll.
    std::function<void(bool paused)> pause_poll;

    // A stream of samples that arrive without the scope asking (CANopen's
    // transmit PDOs as they pass the bus trace tap), the fast mode's source
    // when there are no fast reads. Open (true) and close (false); false when
    // it cannot be opened.
    std::function<bool(bool open)> stream_open;
    // Appends the samples that arrived since the last call, stamped in the stream's clock (s).
    std::function<void(std::vector<SampleRow>& rows)> stream_read;
    std::function<double()> stream_clock_s;
    // Sends one SYNC; offered at a chosen rate while the stream runs.
    std::function<void()> send_sync;

    // The drive the samples come from (protocol and node), for the picture's caption.
    std::function<QString()> source;
};

// The channels drawn in lanes of their own, one above the other; the target
// is drawn in the lane of the channel it is compared with.
constexpr int kLaneCount = 3;

class ScopeWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ScopeWindow(ScopeHooks hooks, QWidget* parent = nullptr);
    ~ScopeWindow() override;

    // A reading from the control window's own poll; NaN for a read not answered.
    void add_poll_sample(double position, double speed, double current);
    // Adds a row stamped now (the target channel is filled in by the scope).
    void add_row(SampleRow row);
    // Adds a row with its own time stamp (s, this scope's clock).
    void add_row_at(SampleRow row);
    long long syncs_sent() const { return syncs_sent_; }

    const SampleRecord& record() const { return record_; }
    // Seconds since the scope started or was cleared; tests set a clock of their own.
    double now_s() const;
    void set_clock(std::function<double()> clock) { test_clock_ = std::move(clock); }
    bool fast_sampling() const { return fast_sampling_; }
    // Failed fast reads in a row that stop the fast mode.
    static constexpr int kFastMissesToStop = 5;
    // Rows of the fast mode with a channel left unanswered, since it started.
    long long fast_rows_lost() const { return fast_rows_lost_; }
    // Reads per second the fast mode can reach with the chosen channels.
    double reachable_rate_hz() const;
    // The last target a button commanded (absolute), if any.
    const std::optional<ButtonTarget>& target() const { return target_; }
    const StepResponse& step_response() const { return step_; }
    bool step_captured() const { return step_command_s_.has_value(); }
    QCustomPlot* plot() const { return plot_; }
    // The visible time window.
    double view_start() const;
    double view_end() const;
    void set_view(double t0, double t1);
    // Cursor positions in seconds (placed by clicks in the plot).
    void set_cursor(int which, double time_s);
    QString cursor_readout() const;

    // Writes the visible channels over the visible time (or the whole record) / the picture.
    bool export_csv(const QString& path, QString* error, bool whole_record = false);
    bool export_png(const QString& path, QString* error = nullptr);
    // The plot with a caption above it: the drive, the time of the picture,
    // the shown time, the step figures and the cursors.
    QImage picture() const;
    QStringList picture_caption() const;
    // The axis of a channel's values, in its lane.
    QCPAxis* value_axis(Channel c) const { return axis_of(c); }
    bool start_recording(const QString& path, QString* error);
    // Writes the last rows and puts the file in place; false (with `error`)
    // when the disk refused them or the file could not be put in place.
    bool stop_recording(QString* error = nullptr);
    bool recording() const { return record_file_.is_open(); }

public slots:
    void set_running(bool running);
    void set_fast_sampling(bool on);
    void arm_step_response(bool armed);
    void clear();
    void autoscale();
    void redraw();
    // One reading of the fast mode (its timer's slot).
    void fast_tick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_ui();
    void build_plot();
    void on_button_pressed(QAbstractButton* button);
    void autoscale_values();
    void update_reachable_rate();
    bool has_fast_source() const { return hooks_.fast_read || hooks_.stream_read; }
    void read_stream();
    void set_sync_running(bool on);
    void send_due_syncs();
    void update_step_readout();
    void update_cursor_lines();
    ChannelSet shown_channels() const;
    QCPAxis* axis_of(Channel c) const;
    QCPAxisRect* lane_of(Channel c) const;
    QCPItemStraightLine* lane_line(QCPAxisRect* lane, const QPen& pen);
    void place_line(QCPItemStraightLine* line, double time_s);
    bool view_shows_whole_record() const;
    void on_export_csv();
    void on_export_png();
    void on_record_toggled(bool on);
    void write_pending_rows(double until_s);
    void warn_if_recording_lost();

    ScopeHooks hooks_;
    SampleRecord record_;
    QElapsedTimer clock_;
    std::function<double()> test_clock_;
    double clock_base_s_ = 0;
    std::optional<ButtonTarget> target_;  // last commanded, absolute
    bool running_ = true;
    bool fast_sampling_ = false;
    bool dirty_ = true;

    QCustomPlot* plot_ = nullptr;
    std::array<QCPAxisRect*, kLaneCount> lanes_{};
    static constexpr int kCompactBelowPx = 300;
    bool compact_lanes_ = false;
    void fit_lanes_to_height();
    void set_lanes_compact(bool compact);
    std::array<QCPGraph*, kChannelCount> graphs_{};
    std::array<QCheckBox*, kChannelCount> channel_boxes_{};
    std::array<std::array<QCPItemStraightLine*, 2>, kLaneCount> cursor_lines_{};
    std::array<std::optional<double>, 2> cursors_{};
    std::array<QCPItemStraightLine*, kLaneCount> step_lines_{};
    QPushButton* run_button_ = nullptr;
    QPushButton* autoscale_button_ = nullptr;
    QPushButton* record_button_ = nullptr;
    QCheckBox* fast_box_ = nullptr;
    QSpinBox* rate_box_ = nullptr;
    QLabel* rate_label_ = nullptr;
    QCheckBox* sync_box_ = nullptr;
    QSpinBox* sync_rate_box_ = nullptr;
    QTimer* sync_timer_ = nullptr;
    QElapsedTimer sync_clock_;
    long long syncs_sent_ = 0;
    long long sync_due_base_ = 0;  // SYNCs due so far since the SYNC clock started
    double stream_zero_s_ = 0;     // the stream's clock when this scope's clock read 0
    QPushButton* step_button_ = nullptr;
    QDoubleSpinBox* band_box_ = nullptr;
    QLabel* step_label_ = nullptr;
    QLabel* cursor_label_ = nullptr;
    QTimer* redraw_timer_ = nullptr;
    QTimer* fast_timer_ = nullptr;
    QElapsedTimer fast_rate_clock_;
    int fast_reads_ = 0;
    int fast_misses_in_a_row_ = 0;
    long long fast_rows_lost_ = 0;
    double measured_rate_hz_ = 0;

    bool step_armed_ = false;
    std::optional<double> step_command_s_;
    std::optional<ButtonTarget> step_target_;
    StepResponse step_;

    StreamFile record_file_;
    QByteArray record_pending_;
    double record_written_s_ = 0;  // the time of the last row on the disk
    QPoint press_pos_;
};

}  // namespace scope

#endif
