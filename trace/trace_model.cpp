#include "trace/trace_model.h"

#include <QDateTime>
#include <algorithm>
#include <cctype>

#include "trace/bus_load.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string data_text(const TraceFrame& f) {
    if (f.remote()) return "R";
    std::string s;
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
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(f.time_us / 1000));
        return t.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz")) +
               QString::number(f.time_us % 1000).rightJustified(3, '0');
    }
    const int64_t d = static_cast<int64_t>(f.time_us - origin_us_);
    const int64_t magnitude = d < 0 ? -d : d;
    return QStringLiteral("%1%2.%3")
        .arg(d < 0 ? "-" : "")
        .arg(magnitude / 1000000)
        .arg(magnitude % 1000000, 6, 10, QChar('0'));
}

QVariant TraceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_on_screen_) return {};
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
    const std::string text = lower(id_text(f) + " " + data_text(f) + " " + meaning(f).text +
                                   (f.transmitted() ? " tx" : " rx"));
    return text.find(search_) != std::string::npos;
}

void TraceModel::append(const TraceFrame* frames, size_t count) {
    if (count == 0) return;
    const uint64_t first_before = store_.first_seq();
    for (size_t i = 0; i < count; ++i) {
        TraceFrame f = frames[i];
        matcher_.mark(f);
        if (!has_origin_) {
            origin_us_ = f.time_us;
            has_origin_ = true;
        }
        const uint64_t seq = store_.end_seq();
        store_.append(f);
        IdCount& c = id_counts_[id_key(f)];
        ++c.count;
        c.last_seq = seq;
        if (passes(f)) shown_.push_back(seq);
    }
    if (store_.first_seq() != first_before) {
        beginResetModel();
        trim_shown_to_store();
        rows_on_screen_ =
            frozen_ ? std::min<int>(rows_on_screen_, int(shown_.size())) : int(shown_.size());
        endResetModel();
        return;
    }
    if (frozen_ || int(shown_.size()) == rows_on_screen_) return;
    beginInsertRows(QModelIndex(), rows_on_screen_, int(shown_.size()) - 1);
    rows_on_screen_ = int(shown_.size());
    endInsertRows();
}

void TraceModel::trim_shown_to_store() {
    const auto keep = std::lower_bound(shown_.begin(), shown_.end(), store_.first_seq());
    const int removed = int(keep - shown_.begin());
    shown_.erase(shown_.begin(), keep);
    rows_on_screen_ = std::max(0, rows_on_screen_ - removed);
    // Counts stay with the frames still held.
    for (auto it = id_counts_.begin(); it != id_counts_.end();) {
        if (it->second.last_seq < store_.first_seq())
            it = id_counts_.erase(it);
        else
            ++it;
    }
}

void TraceModel::clear() {
    beginResetModel();
    store_.clear();
    shown_.clear();
    shown_.shrink_to_fit();
    id_counts_.clear();
    matcher_.reset();
    rows_on_screen_ = 0;
    has_origin_ = false;
    endResetModel();
}

void TraceModel::set_frozen(bool frozen) {
    frozen_ = frozen;
    if (frozen_ || int(shown_.size()) == rows_on_screen_) return;
    beginInsertRows(QModelIndex(), rows_on_screen_, int(shown_.size()) - 1);
    rows_on_screen_ = int(shown_.size());
    endInsertRows();
}

void TraceModel::rebuild_shown() {
    beginResetModel();
    shown_.clear();
    if (filter_.pairs.empty() && search_.empty()) {
        shown_.resize(store_.size());
        for (size_t i = 0; i < shown_.size(); ++i) shown_[i] = store_.first_seq() + i;
    } else {
        for (uint64_t seq = store_.first_seq(); seq < store_.end_seq(); ++seq)
            if (passes(store_.at(seq))) shown_.push_back(seq);
    }
    rows_on_screen_ = int(shown_.size());
    endResetModel();
}

void TraceModel::set_filter(const trace_filter::Filter& filter, const QString& search) {
    filter_ = filter;
    search_ = lower(search.trimmed().toStdString());
    rebuild_shown();
}

void TraceModel::set_absolute_time(bool absolute) {
    absolute_time_ = absolute;
    if (rows_on_screen_ > 0) emit dataChanged(index(0, Time), index(rows_on_screen_ - 1, Time));
}

double TraceModel::bus_load(uint64_t end_us) const {
    if (store_.empty()) return 0;
    if (end_us == 0) end_us = store_.at(store_.end_seq() - 1).time_us;
    const uint64_t start_us = end_us > 1000000 ? end_us - 1000000 : 0;
    uint64_t bits = 0;
    for (uint64_t seq = store_.end_seq(); seq > store_.first_seq();) {
        const TraceFrame& f = store_.at(--seq);
        if (f.time_us > end_us) continue;
        if (f.time_us <= start_us) break;
        bits += static_cast<uint64_t>(
            bus_load::frame_bits(f.id, f.extended(), f.remote(), f.length, f.data));
    }
    return static_cast<double>(bits) / bus_load::kBitRate;
}

std::unordered_map<uint32_t, uint64_t> TraceModel::frames_in_last_second(uint64_t end_us) const {
    const uint64_t start_us = end_us > 1000000 ? end_us - 1000000 : 0;
    std::unordered_map<uint32_t, uint64_t> n;
    for (uint64_t seq = store_.end_seq(); seq > store_.first_seq();) {
        const TraceFrame& f = store_.at(--seq);
        if (f.time_us > end_us) continue;
        if (f.time_us <= start_us) break;
        ++n[id_key(f)];
    }
    return n;
}
