/*
 * Keeps every frame in a bounded TraceStore and, in the deque shown_, the sequence numbers of
 * those the filter and search let through, in rising order. The table view sees only a window of
 * shown_: rows_on_screen_ rows from view_first_. append and adopt_file feed the store, the
 * per-identifier counts and, for live frames only, the bus-load meter. When the store lets its
 * oldest frames go, trim_shown_to_store drops their rows, and while live, follow_newest grows the
 * window at its end while let_oldest_rows_go cuts it at its start. Text is made only in data(),
 * for the rows a view asks for.
 */
#include "trace/trace_model.h"

#include <QDateTime>
#include <algorithm>
#include <cctype>

#include "trace/bus_load.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// Two upper-case hex digits per byte, bytes spaced: data 00 02 of length 2 gives "00 02".
std::string data_text(const TraceFrame& f) {
    // A remote frame with the length it asks for, as candump writes it: "R8".
    if (f.remote()) return f.length ? "R" + std::to_string(int(f.length)) : "R";
    std::string s;
    // The i < 8 bound keeps a length above 8 from reading past data.
    for (int i = 0; i < f.length && i < 8; ++i) {
        if (i) s.push_back(' ');
        s.push_back(kHex[f.data[i] >> 4]);
        s.push_back(kHex[f.data[i] & 0xF]);
    }
    return s;
}

std::string id_text(const TraceFrame& f) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, f.extended() ? "%08X" : "%03X", f.id);
    return buffer;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TraceModel::TraceModel(QObject* parent, size_t max_frames)
    : QAbstractTableModel(parent), store_(max_frames) {}

int TraceModel::rowCount(const QModelIndex& parent) const {
    // The view is told only of the window, never of all of shown_.
    return parent.isValid() ? 0 : rows_on_screen_;
}

int TraceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TraceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Time:
            return QStringLiteral("时间/Time");
        case Direction:
            return QStringLiteral("方向/Dir");
        case Identifier:
            return QStringLiteral("帧ID/ID");
        case Length:
            return QStringLiteral("长度/DLC");
        case Data:
            return QStringLiteral("数据/Data");
        case Meaning:
            return QStringLiteral("含义/Meaning");
        case Node:
            return QStringLiteral("节点/Node");
        default:
            return {};
    }
}

frame_meaning::Meaning TraceModel::meaning(const TraceFrame& frame) const {
    return frame_meaning::of(frame, error_text_);
}

QString TraceModel::time_text(const TraceFrame& f) const {
    if (absolute_time_) {
        // Milliseconds go through QDateTime, and the three digits below them are added by hand:
        // time_us ending in 249713 gives ".249" and then "713".
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(f.time_us / 1000));
        return t.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz")) +
               QString::number(f.time_us % 1000).rightJustified(3, '0');
    }
    // Relative to the first frame since the last clear; a frame older than it shows a sign: d =
    // -1500000 gives "-1.500000".
    const int64_t d = static_cast<int64_t>(f.time_us - origin_us_);
    const int64_t magnitude = d < 0 ? -d : d;
    return QStringLiteral("%1%2.%3")
        .arg(d < 0 ? "-" : "")
        .arg(magnitude / 1000000)
        .arg(magnitude % 1000000, 6, 10, QChar('0'));
}

QVariant TraceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_on_screen_) return {};
    // While rows of frames the store just let go are being removed, a view
    // may still ask for them.
    if (seq_at_row(index.row()) < store_.first_seq()) return {};
    const TraceFrame& f = frame_at_row(index.row());
    if (role == Qt::TextAlignmentRole && index.column() != Meaning && index.column() != Data)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Time:
            return time_text(f);
        case Direction:
            return f.transmitted() ? QStringLiteral("Tx") : QStringLiteral("Rx");
        case Identifier:
            return QString::fromStdString(id_text(f));
        case Length:
            return int(f.length);
        case Data:
            return QString::fromStdString(data_text(f));
        case Meaning:
            return QString::fromStdString(meaning(f).text);
        case Node: {
            const int node = meaning(f).node;
            return node ? QVariant(node) : QVariant(QString());
        }
        default:
            return {};
    }
}

bool TraceModel::passes(const TraceFrame& f) const {
    if (!filter_.passes(f.id)) return false;
    if (search_.empty()) return true;
    // For a Tx frame 641 with data 00 02 the text is "641 00 02 <meaning> tx"; search_ is already
    // lower case, so the search ignores case.
    const std::string text = lower(id_text(f) + " " + data_text(f) + " " + meaning(f).text +
                                   (f.transmitted() ? " tx" : " rx"));
    return text.find(search_) != std::string::npos;
}

void TraceModel::append(const TraceFrame* frames, size_t count, Source source) {
    if (count == 0) return;
    // Compared after the loop to tell whether the store let frames go during this batch.
    const uint64_t first_before = store_.first_seq();
    for (size_t i = 0; i < count; ++i) {
        TraceFrame f = frames[i];
        matcher_.mark(f);
        if (!has_origin_) {
            origin_us_ = f.time_us;
            has_origin_ = true;
        }
        // Taken before the append: end_seq() is the number the new frame gets, so shown_ stays in
        // rising order.
        const uint64_t seq = store_.end_seq();
        store_.append(f);
        IdCount& c = id_counts_[id_key(f)];
        ++c.count;
        c.last_seq = seq;
        if (passes(f)) shown_.push_back(seq);
        if (source == Source::Live)
            load_meter_.add(f.time_us,
                            bus_load::frame_bits(f.id, f.extended(), f.remote(), f.length, f.data));
    }
    // Frames up to here came from a file, so frames_in_last_second never counts them.
    if (source == Source::File) live_from_seq_ = store_.end_seq();
    if (store_.first_seq() != first_before) trim_shown_to_store();
    // Frozen or scrolled back, the window stays put while shown_ keeps growing.
    if (!frozen_ && at_newest_) follow_newest();
}

// Drops the rows of frames the store let go, and with them the view's rows
// that showed them.
void TraceModel::trim_shown_to_store() {
    // shown_ is sorted, so this counts the entries whose frames are gone. With view_first_ = 3,
    // removed = 5 and 10 rows on screen, rows 0..1 are lost, view_first_ becomes 0 and 8 rows
    // remain.
    const size_t removed =
        size_t(std::lower_bound(shown_.begin(), shown_.end(), store_.first_seq()) - shown_.begin());
    const size_t lost =
        removed > view_first_ ? std::min(removed - view_first_, size_t(rows_on_screen_)) : 0;
    if (lost) beginRemoveRows(QModelIndex(), 0, int(lost) - 1);
    shown_.erase(shown_.begin(), shown_.begin() + std::ptrdiff_t(removed));
    view_first_ = removed > view_first_ ? 0 : view_first_ - removed;
    rows_on_screen_ -= int(lost);
    if (lost) endRemoveRows();
    // An emptied window follows the newest rows again.
    if (rows_on_screen_ == 0) at_newest_ = true;
    // Counts stay with the frames still held.
    for (auto it = id_counts_.begin(); it != id_counts_.end();) {
        if (it->second.last_seq < store_.first_seq())
            it = id_counts_.erase(it);
        else
            ++it;
    }
}

// Shows the rows added since the view last grew; beyond the window's size
// the oldest of them go.
void TraceModel::follow_newest() {
    const size_t end = view_first_ + size_t(rows_on_screen_);
    // Nothing pending beyond the window's end.
    if (end >= shown_.size()) return;
    const size_t pending = shown_.size() - end;
    if (pending >= view_rows_) {  // the whole window would be new: one reset is cheaper
        reset_window_to_newest();
        return;
    }
    // The pending rows go at the window's end: 100 rows and 5 pending insert rows 100..104.
    beginInsertRows(QModelIndex(), rows_on_screen_, rows_on_screen_ + int(pending) - 1);
    rows_on_screen_ += int(pending);
    endInsertRows();
    let_oldest_rows_go();
}

// The window may run over its size by a 32nd, so the oldest rows go in steps
// rather than with every batch (removing rows moves the view's record). A
// million and a 32nd stays below 2^20 rows, where the view's record would
// double once more.
void TraceModel::let_oldest_rows_go() {
    // With 1,000,000 view rows, nothing goes until the window holds more than 1,031,250 rows; then
    // it is cut back to exactly 1,000,000.
    if (size_t(rows_on_screen_) <= view_rows_ + view_rows_ / 32) return;
    const int excess = rows_on_screen_ - int(view_rows_);
    beginRemoveRows(QModelIndex(), 0, excess - 1);
    view_first_ += size_t(excess);
    rows_on_screen_ -= excess;
    endRemoveRows();
}

void TraceModel::reset_window_to_newest() {
    beginResetModel();
    // The newest min(view_rows_, shown_.size()) rows; an empty shown_ gives an empty window at 0.
    rows_on_screen_ = int(std::min(view_rows_, shown_.size()));
    view_first_ = shown_.size() - size_t(rows_on_screen_);
    at_newest_ = true;
    endResetModel();
}

void TraceModel::show_rows_from(size_t first) {
    const size_t rows = std::min(view_rows_, shown_.size());
    // Keeps the window full where it can be: 50 shown rows, 20 view rows and first = 40 give 30.
    first = std::min(first, shown_.size() - rows);
    beginResetModel();
    view_first_ = first;
    rows_on_screen_ = int(rows);
    // A window ending at the last shown row follows new ones from now on.
    at_newest_ = first + rows == shown_.size();
    endResetModel();
}

void TraceModel::set_view_rows(size_t rows) {
    // At least one row, so that the window is never sized zero.
    view_rows_ = std::max<size_t>(rows, 1);
    reset_window_to_newest();
}

int TraceModel::row_of_seq(uint64_t seq) const {
    // shown_ is sorted, so a binary search within the window finds the row.
    const auto begin = shown_.begin() + std::ptrdiff_t(view_first_);
    const auto end = begin + rows_on_screen_;
    const auto it = std::lower_bound(begin, end, seq);
    return it != end && *it == seq ? int(it - begin) : -1;
}

void TraceModel::clear() {
    beginResetModel();
    store_.clear();
    shown_.clear();
    // Also gives back the deque's memory, which a million rows would otherwise keep.
    shown_.shrink_to_fit();
    id_counts_.clear();
    load_meter_.clear();
    matcher_.reset();
    rows_on_screen_ = 0;
    view_first_ = 0;
    at_newest_ = true;
    has_origin_ = false;
    endResetModel();
}

void TraceModel::adopt_file(TraceStore&& frames) {
    beginResetModel();
    store_ = std::move(frames);
    store_.forget_discarded();  // the window names what the file held beyond the bound
    id_counts_.clear();
    load_meter_.clear();
    matcher_.reset();
    // Counts are rebuilt from the frames the store still holds.
    for (uint64_t seq = store_.first_seq(); seq < store_.end_seq(); ++seq) {
        IdCount& c = id_counts_[id_key(store_.at(seq))];
        ++c.count;
        c.last_seq = seq;
    }
    has_origin_ = !store_.empty();
    // Time zero of the relative time column is the oldest frame kept.
    origin_us_ = has_origin_ ? store_.at(store_.first_seq()).time_us : 0;
    // Every adopted frame counts as a file frame, never as live bus traffic.
    live_from_seq_ = store_.end_seq();
    endResetModel();
    // Runs after this reset closes, as it opens its own reset.
    rebuild_shown();
}

void TraceModel::set_frozen(bool frozen) {
    frozen_ = frozen;
    // Unfreezing shows at once the rows that came in while frozen.
    if (!frozen_ && at_newest_) follow_newest();
}

void TraceModel::rebuild_shown() {
    beginResetModel();
    shown_.clear();
    // With no filter or search, every held frame is shown, so no frame is passed through passes().
    if (filter_.pairs.empty() && search_.empty()) {
        shown_.resize(store_.size());
        for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = store_.first_seq() + i;
    } else {
        for (uint64_t seq = store_.first_seq(); seq < store_.end_seq(); ++seq)
            if (passes(store_.at(seq))) shown_.push_back(seq);
    }
    rows_on_screen_ = int(std::min(view_rows_, shown_.size()));
    view_first_ = shown_.size() - size_t(rows_on_screen_);
    at_newest_ = true;
    endResetModel();
}

void TraceModel::set_filter(const trace_filter::Filter& filter, const QString& search) {
    filter_ = filter;
    search_ = lower(search.trimmed().toStdString());
    rebuild_shown();
}

void TraceModel::set_absolute_time(bool absolute) {
    absolute_time_ = absolute;
    // Only the Time column's text changes.
    if (rows_on_screen_ > 0) emit dataChanged(index(0, Time), index(rows_on_screen_ - 1, Time));
}

std::unordered_map<uint32_t, uint64_t> TraceModel::frames_in_last_second(uint64_t end_us) const {
    // Guards the subtraction; the counted span is (start_us, end_us], e.g. end_us 5,000,000 counts
    // times above 4,000,000 up to 5,000,000.
    const uint64_t start_us = end_us > 1000000 ? end_us - 1000000 : 0;
    std::unordered_map<uint32_t, uint64_t> n;
    const uint64_t oldest = std::max(store_.first_seq(), live_from_seq_);
    // Walks back from the newest frame: frames after end_us are skipped and the walk stops at the
    // first frame at or before start_us, never going below the first live frame still held.
    for (uint64_t seq = store_.end_seq(); seq > oldest;) {
        const TraceFrame& f = store_.at(--seq);
        if (f.time_us > end_us) continue;
        if (f.time_us <= start_us) break;
        ++n[id_key(f)];
    }
    return n;
}
