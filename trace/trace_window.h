// The bus trace window (总线跟踪 / Bus trace): every frame on the bus from the
// adapter library's tap, filtered, searched, decoded, saved, loaded and
// replayed. One instance, created on first use and kept for the process.
#ifndef TARVOLO_TRACE_TRACE_WINDOW_H
#define TARVOLO_TRACE_TRACE_WINDOW_H

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "link/dispatcher.h"
#include "trace/trace_frame.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class IdStatsModel;
class TraceModel;
class TraceReplay;
namespace trace_load {
struct LoadControl;
struct LoadedTrace;
}  // namespace trace_load

class TraceWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDrainIntervalMs = 20;
    static constexpr int kRefreshIntervalMs = 500;
    // A load in the background is polled this often, and shows its progress
    // and Cancel once it has taken kLoadProgressAfterMs.
    static constexpr int kLoadPollMs = 50;
    static constexpr int kLoadProgressAfterMs = 100;

    explicit TraceWindow(QWidget* parent = nullptr);
    ~TraceWindow() override;

    TraceModel* model() const { return model_; }
    IdStatsModel* id_stats() const { return id_stats_; }
    TraceReplay* replay() const { return replay_; }
    // Hands out what the adapter holds (an idle pump of the frame dispatcher)
    // and takes every frame heard since the last drain into the trace (the
    // timer does this every kDrainIntervalMs while recording).
    void drain();
    // Frames lost for this window since recording started.
    uint64_t dropped() const { return dropped_; }

    // What the Save and Load buttons do after their dialogs. A save goes to
    // a file beside and replaces the earlier one only when complete. A load
    // reads the file in pieces and keeps its newest frames up to the trace's
    // bound; the trace shown before is kept when the file is refused.
    bool save_to(const QString& path, bool csv, bool shown_only, QString* error) const;
    bool load_from(const QString& path, QString* error);
    // The Load button's way: the file is read in a thread of its own (which
    // touches no widget) while the window and the live capture go on; the
    // frames replace the trace once the file is read whole. A refused file
    // is named in a message box; a cancelled load leaves the trace as it was.
    void load_in_background(const QString& path);
    void cancel_load();
    bool loading() const { return loading_ != nullptr; }
    // Waits for the load thread (a cancelled one stops at its next piece);
    // its result is then queued to this window.
    void join_loader() {
        if (loader_.joinable()) loader_.join();
    }
    // The name of the file shown, empty while the trace shows the bus.
    const QString& offline_file() const { return offline_file_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build_widgets();
    void set_recording(bool on);
    void apply_filter();
    void refresh_status();
    void on_save();
    void on_load();
    void on_replay();
    void on_step();
    bool begin_replay_session();
    void on_replay_finished(size_t sent, bool refused);
    void show_offline(const QString& file_name);
    void show_loaded(const QString& path, trace_load::LoadedTrace& loaded);
    void end_background_load(const std::shared_ptr<trace_load::LoadControl>& control,
                             const QString& path,
                             const std::shared_ptr<trace_load::LoadedTrace>& loaded);
    void show_load_progress();
    void hide_load_progress();
    void update_replay_buttons();
    void page(bool earlier);
    void keep_at_top(uint64_t seq);

    TraceModel* model_;
    IdStatsModel* id_stats_;
    TraceReplay* replay_;
    QTimer drain_timer_;
    QTimer refresh_timer_;
    QTimer filter_delay_;
    void keep(const ReceivedFrame& frame);
    static constexpr size_t kMaxArrived = size_t(1) << 20;
    ScopedListener listener_;          // recording: every frame, received and sent
    std::vector<TraceFrame> arrived_;  // heard since the last drain
    uint64_t lost_at_start_ = 0;
    uint64_t dropped_ = 0;
    bool shown_once_ = false;
    QString offline_file_;
    uint64_t not_loaded_ = 0;  // oldest frames of the loaded file beyond the bound
    std::shared_ptr<trace_load::LoadControl> loading_;  // the load running, if any
    std::thread loader_;
    QTimer load_poll_;
    QElapsedTimer load_clock_;

    QPushButton* record_button_;
    QPushButton* pause_button_;
    QPushButton* load_button_;
    QPushButton* cancel_load_button_;
    QProgressBar* load_progress_;
    QPushButton* replay_button_;
    QPushButton* stop_button_;
    QPushButton* step_button_;
    QCheckBox* replay_received_;
    QCheckBox* replay_loop_;
    QComboBox* replay_speed_;
    QLineEdit* replay_ids_;
    QPushButton* earlier_button_;
    QPushButton* later_button_;
    QCheckBox* auto_scroll_;
    QCheckBox* per_id_;
    QLineEdit* filter_edit_;
    QLineEdit* search_edit_;
    QStackedWidget* views_;
    QTableView* frame_table_;
    QTableView* id_table_;
    QLabel* status_;
};

// The one trace window, created on first use.
TraceWindow* trace_window();
// The window if it was ever created, else null.
TraceWindow* existing_trace_window();
// Deletes it (the main window's destructor; tests).
void destroy_trace_window();
// Shows it (raised and activated): the monitors' button and the main
// window's shortcut.
void show_trace_window();

#endif
