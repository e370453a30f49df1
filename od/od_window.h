// The object-dictionary window (对象字典 / Object dictionary): the tree of a
// loaded EDS (or any index, sub-index and type typed by hand), read and write
// of one entry with its value shown and edited by type, read-all with a
// cancellable progress bar, save as DCF, restore a DCF onto the drive and
// compare the drive with a DCF. All transfers run through an SdoQueue, so
// the window stays live while they go on.
#ifndef TARVOLO_OD_OD_WINDOW_H
#define TARVOLO_OD_OD_WINDOW_H

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "od/eds.h"
#include "od/restore_plan.h"
#include "od/sdo_queue.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class nmt_window;

class od_window : public QMainWindow {
    Q_OBJECT
public:
    explicit od_window(QWidget* parent = nullptr);
    ~od_window() override;

    bool load_eds(const QString& path);
    // The same in a worker thread, as the Load button does: the progress bar
    // shows how far it is and Cancel stops it, the loaded EDS staying. Ends
    // with batch_finished.
    void load_eds_in_background(const QString& path);
    // Waits for a load thread still running (one that was cancelled goes on
    // until its parse ends); its result is then queued to this window.
    void join_loader() {
        if (loader_.joinable()) loader_.join();
    }
    void read_all();
    bool save_dcf(const QString& path);
    void restore_dcf(const QString& path);
    void compare_dcf(const QString& path);
    // Ends the batch or the single read or write that runs (its abort goes on the bus).
    void cancel();
    // A batch, or a single read or write, is running.
    bool busy() const { return batch_total_ > 0 || !queue_.idle(); }

    const od::Dictionary& dictionary() const { return dictionary_; }
    // The value last read from the drive, if any.
    const QByteArray* read_value(uint16_t index, uint8_t sub) const;
    QString report() const;

    // Opens the NMT and EMCY panel (made on first use), addressed to the node of this window.
    void open_nmt_panel();

    // The narrow arrangement's smallest size: the window may be made that
    // narrow (the tree above the entry, the bars in rows) to fit beside the
    // window that opened it.
    QSize minimumSizeHint() const override;
    // Tree and entry panel side by side, each bar in one row.
    bool side_by_side() const;

signals:
    // A batch (read-all, restore, compare) has ended, finished or cancelled.
    void batch_finished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build_top_bar();
    QWidget* build_entry_panel();
    QWidget* build_batch_bar();
    // Side by side when the window is wide enough for it, else stacked.
    void arrange(bool side_by_side);
    void arrange_batch_bar(bool one_row);
    void measure_arrangements();
    bool use_eds(const QString& path, const od::ParseResult& r);
    void end_background_load(const QString& path, const od::ParseResult& r);
    void fill_tree();
    void filter_tree(const QString& text);
    void select_entry(QTreeWidgetItem* item);
    void on_read();
    void on_write();
    void on_type_or_shown_changed();
    void choose_and(const QString& caption, const QString& filter, const QString& start_folder,
                    const std::function<void(const QString&)>& then);
    void on_save_clicked();
    QString dcf_folder() const;
    void on_address_typed();

    bool typed_address(uint16_t& index, uint8_t& sub, uint16_t& type);
    void show_value(const QByteArray& bytes);
    void show_result(const canopen::SdoResult& result, const QString& what);
    void store_value(uint16_t index, uint8_t sub, const QByteArray& bytes);
    void forget_value(uint16_t index, uint8_t sub);
    // A restore reads the drive's state and RPDO mapping first, then asks.
    struct PendingRestore {
        od::Dictionary dcf;
        QString file;
        int node = 0;
        std::optional<uint16_t> statusword;
        od::MappedObjects mapped;
        int reads_left = 0;
    };
    void check_drive_before_restore();
    void read_rpdo_mapping(uint16_t index);
    void restore_read_done();
    void ask_and_restore();
    bool confirm_restore(const PendingRestore& p, const od::RestorePlan& plan,
                         const QStringList& notes);
    void run_restore(const od::RestorePlan& plan, int node);
    QStringList node_id_notes(const od::Dictionary& dcf, int node) const;
    // The DCF at `path`, or nothing after a message box naming its fault.
    std::optional<od::Dictionary> read_dcf(const QString& path);
    void start_batch(int total, const QString& title);
    void show_progress(int value, int maximum);
    void batch_step();
    void end_batch(const QString& summary);
    void add_report(const QString& line);
    void set_busy_controls(bool busy);

    od::Dictionary dictionary_;
    bool has_eds_ = false;
    std::map<uint32_t, QByteArray> values_;       // (index << 8 | sub) -> last read bytes
    std::map<uint32_t, QTreeWidgetItem*> items_;  // (index << 8 | sub) -> its row in the tree
    od::SdoQueue queue_;

    QString single_what_;  // the running single read or write, as its result names it
    int batch_total_ = 0;
    int batch_done_ = 0;
    int batch_failed_ = 0;
    int batch_not_written_ = 0;  // refused before sending: failed as well
    int batch_skipped_ = 0;      // process data a restore leaves alone
    std::optional<PendingRestore> pending_restore_;
    QString last_eds_folder_;
    // A load in a worker thread: the thread only reads the file and parses it.
    std::shared_ptr<od::ReadControl> loading_;
    std::thread loader_;
    QTimer* load_progress_ = nullptr;
    QString last_dcf_folder_;
    QString batch_title_;
    QElapsedTimer batch_clock_;
    // When the progress bar was last shown, on the clock the transfers run on.
    BusMicros progress_shown_at_{0};
    static constexpr int kProgressIntervalMs = 40;
    QStringList differences_;

    QLabel* eds_label_ = nullptr;
    QSpinBox* node_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* index_ = nullptr;
    QLineEdit* sub_ = nullptr;
    QComboBox* type_ = nullptr;
    QComboBox* shown_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLabel* raw_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* abort_ = nullptr;
    QLabel* entry_info_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* write_ = nullptr;
    QPushButton* read_all_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* nmt_ = nullptr;
    nmt_window* nmt_panel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
    QByteArray shown_bytes_;

    // The layouts that turn from a row into a column when the window is narrow.
    QSplitter* splitter_ = nullptr;
    QBoxLayout* top_bar_ = nullptr;
    QGridLayout* batch_bar_ = nullptr;
    QSize side_by_side_minimum_;
    QSize stacked_minimum_;
};

#endif
