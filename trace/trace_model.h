// The trace's frames as a virtual table: only the rows on screen are ever
// turned into text. Holds the filter, the search text, the per-identifier
// counts and the bus-load estimate.
//
// A table view keeps a record per row and grows it by doubling; at millions
// of rows each growth stalled the window for a tenth of a second and every
// scroll walked all of them. So the view knows a window of at most about
// view_rows() of the shown rows: live, the window follows the newest rows and
// lets the oldest go in steps; older rows are reached by moving the window.
#ifndef TARVOLO_TRACE_TRACE_MODEL_H
#define TARVOLO_TRACE_TRACE_MODEL_H

#include <QAbstractTableModel>
#include <QString>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "canopen/canopen_decode.h"
#include "trace/bus_load.h"
#include "trace/frame_meaning.h"
#include "trace/trace_filter.h"
#include "trace/trace_store.h"

class TraceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Direction, Identifier, Length, Data, Meaning, Node, ColumnCount };
    static constexpr size_t kMaxFrames = 5000000;
    static constexpr size_t kViewRows = 1000000;

    explicit TraceModel(QObject* parent = nullptr, size_t max_frames = kMaxFrames);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // New frames in bus order: from the live capture, or from a file, whose
    // frames count for no bus load (their time is not the bus's now).
    enum class Source { Live, File };
    void append(const TraceFrame* frames, size_t count, Source source = Source::Live);
    // Replaces the trace by a file's frames, read (and their replies matched)
    // elsewhere: the store is taken over, not copied. Its bound must be this
    // model's.
    void adopt_file(TraceStore&& frames);
    void clear();

    // Frozen: rows keep coming into the trace but the table shows no new ones
    // until unfrozen (the Pause button).
    void set_frozen(bool frozen);
    bool frozen() const { return frozen_; }

    void set_filter(const trace_filter::Filter& filter, const QString& search);
    void set_absolute_time(bool absolute);
    void set_error_text(canopen_decode::ErrorText error_text) {
        error_text_ = std::move(error_text);
    }

    const TraceStore& store() const { return store_; }
    // Sequence numbers of the frames the filter and search let through.
    const std::deque<uint64_t>& shown() const { return shown_; }
    const TraceFrame& frame_at_row(int row) const { return store_.at(seq_at_row(row)); }
    uint64_t seq_at_row(int row) const { return shown_[view_first_ + size_t(row)]; }
    // The row showing frame `seq`, or -1 when it is not in the view's window.
    int row_of_seq(uint64_t seq) const;

    // The view's window: rows [view_first(), view_first() + rowCount()) of shown().
    size_t view_first() const { return view_first_; }
    size_t view_rows() const { return view_rows_; }
    void set_view_rows(size_t rows);
    // Moves the window to start at shown row `first` (clamped so that it is
    // full where it can be). A window ending at the newest row follows it.
    void show_rows_from(size_t first);
    bool at_newest() const { return at_newest_; }
    frame_meaning::Meaning meaning(const TraceFrame& frame) const;

    struct IdCount {
        uint64_t count = 0;
        uint64_t last_seq = 0;
    };
    // Key: identifier, bit 31 set for an extended one.
    const std::unordered_map<uint32_t, IdCount>& id_counts() const { return id_counts_; }
    static uint32_t id_key(const TraceFrame& f) { return f.id | (f.extended() ? 0x80000000u : 0); }

    // Bus load of the live capture over the second that ends at `end_us` (0:
    // the newest live frame's time): bits on the wire / 1,000,000, as a
    // fraction. Kept as frames come, so a reading costs the same at any size.
    double bus_load(uint64_t end_us = 0) const { return load_meter_.load(end_us); }

    // Frames per identifier key of the live capture in the second ending at
    // `end_us` (a file's frames are never scanned: their time is not now).
    std::unordered_map<uint32_t, uint64_t> frames_in_last_second(uint64_t end_us) const;
    // The newest frame's time (0 when empty).
    uint64_t newest_time_us() const {
        return store_.empty() ? 0 : store_.at(store_.end_seq() - 1).time_us;
    }
    const trace_filter::Filter& filter() const { return filter_; }

private:
    bool passes(const TraceFrame& f) const;
    void rebuild_shown();
    void trim_shown_to_store();
    void follow_newest();
    void let_oldest_rows_go();
    void reset_window_to_newest();
    QString time_text(const TraceFrame& f) const;

    TraceStore store_;
    // A deque: growing never copies (nor touches anew) the rows already there,
    // which at millions of rows stalled the GUI thread for a quarter second.
    std::deque<uint64_t> shown_;
    size_t view_rows_ = kViewRows;
    size_t view_first_ = 0;   // index in shown_ of the view's first row
    int rows_on_screen_ = 0;  // rows the view knows about
    bool at_newest_ = true;   // the window ends at the newest shown row and follows it
    bool frozen_ = false;
    bool absolute_time_ = false;
    uint64_t origin_us_ = 0;  // time of the first frame since the last clear
    bool has_origin_ = false;
    trace_filter::Filter filter_;
    std::string search_;  // lower case; empty: no search
    frame_meaning::ReplyMatcher matcher_;
    std::unordered_map<uint32_t, IdCount> id_counts_;
    bus_load::Meter load_meter_;
    uint64_t live_from_seq_ = 0;  // frames before this one came from a file
    canopen_decode::ErrorText error_text_;
};

#endif
