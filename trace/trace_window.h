// The bus trace window (总线跟踪 / Bus trace): every frame on the bus from the
// adapter library's tap, filtered, searched, decoded, saved, loaded and
// replayed. One instance, created on first use and kept for the process.
#ifndef TARVOLO_TRACE_TRACE_WINDOW_H
#define TARVOLO_TRACE_TRACE_WINDOW_H

#include <QMainWindow>
#include <QTimer>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class IdStatsModel;
class TraceModel;
class TraceReplay;

class TraceWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDrainIntervalMs = 20;
    static constexpr int kRefreshIntervalMs = 500;

    explicit TraceWindow(QWidget* parent = nullptr);
    ~TraceWindow() override;

    TraceModel* model() const { return model_; }
    IdStatsModel* id_stats() const { return id_stats_; }
    TraceReplay* replay() const { return replay_; }
    // Takes every frame waiting in the tap into the trace (the timer does
    // this every kDrainIntervalMs while recording).
    void drain();
    // Frames the tap lost for this window since recording started.
    uint64_t dropped() const { return dropped_; }

    // What the Save and Load buttons do after their dialogs. A save goes to
    // a file beside and replaces the earlier one only when complete. A load
    // reads the file in pieces and keeps its newest frames up to the trace's
    // bound; the trace shown before is kept when the file is refused.
    bool save_to(const QString& path, bool csv, bool shown_only, QString* error) const;
    bool load_from(const QString& path, QString* error);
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
    void update_replay_buttons();
    void page(bool earlier);
    void keep_at_top(uint64_t seq);

    TraceModel* model_;
    IdStatsModel* id_stats_;
    TraceReplay* replay_;
    QTimer drain_timer_;
    QTimer refresh_timer_;
    QTimer filter_delay_;
    int32_t reader_ = 0;
    uint64_t dropped_ = 0;
    bool shown_once_ = false;
    QString offline_file_;
    uint64_t not_loaded_ = 0;  // oldest frames of the loaded file beyond the bound

    QPushButton* record_button_;
    QPushButton* pause_button_;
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
