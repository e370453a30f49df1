/*
 * Builds the per-identifier table from the trace model's identifier counts and the frames of one
 * second, and formats each row from the newest frame of its identifier. refresh() rebuilds the
 * rows and tells the view whether only values changed or the set of rows did; data() fetches the
 * frame from the store by its sequence number.
 */
#include "trace/id_stats_model.h"

#include <algorithm>

#include "trace/trace_model.h"

IdStatsModel::IdStatsModel(const TraceModel& trace, QObject* parent)
    : QAbstractTableModel(parent), trace_(trace) {}

void IdStatsModel::refresh(uint64_t end_us) {
    const auto recent = trace_.frames_in_last_second(end_us);
    std::vector<Row> rows;
    rows.reserve(trace_.id_counts().size());
    for (const auto& [key, c] : trace_.id_counts()) {
        // Bit 31 of a key marks an extended identifier, so it is masked off before the filter sees
        // it.
        if (!trace_.filter().passes(key & 0x7FFFFFFF)) continue;
        const auto r = recent.find(key);
        rows.push_back({key, c.count, r == recent.end() ? 0 : r->second, c.last_seq});
    }
    // Sorting by key puts standard identifiers before extended ones and lets the old and new rows
    // be compared by position.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    // With the same keys in the same order, the cells change in place, so the view keeps its
    // selection and scroll instead of being reset.
    if (rows.size() == rows_.size() &&
        std::equal(rows.begin(), rows.end(), rows_.begin(),
                   [](const Row& a, const Row& b) { return a.key == b.key; })) {
        rows_ = std::move(rows);
        if (!rows_.empty())
            emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int IdStatsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}
int IdStatsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant IdStatsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Identifier:
            return QStringLiteral("帧ID/ID");
        case Count:
            return QStringLiteral("帧数/Count");
        case Rate:
            return QStringLiteral("帧/秒 Rate/s");
        case Data:
            return QStringLiteral("最新数据/Last data");
        case Meaning:
            return QStringLiteral("含义/Meaning");
        case Node:
            return QStringLiteral("节点/Node");
        case LastTime:
            return QStringLiteral("最新时间/Last time");
        default:
            return {};
    }
}

QVariant IdStatsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[index.row()];
    if (role == Qt::TextAlignmentRole && index.column() != Meaning && index.column() != Data)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    // The trace model formats the newest frame of this identifier.
    const TraceFrame& f = trace_.store().at(row.last_seq);
    switch (index.column()) {
        case Identifier:
            // Key 0x641 shows as 641, and key 0x80000641 as 00000641.
            return QString::number(row.key & 0x7FFFFFFF, 16)
                .toUpper()
                .rightJustified((row.key & 0x80000000u) ? 8 : 3, '0');
        case Count:
            return QString::number(row.count);
        case Rate:
            return QString::number(row.last_second);
        case Data: {
            if (f.remote()) return QStringLiteral("R");
            QString s;
            for (int i = 0; i < f.length; ++i)
                s += QStringLiteral("%1 ").arg(f.data[i], 2, 16, QChar('0')).toUpper();
            return s.trimmed();
        }
        case Meaning:
            return QString::fromStdString(trace_.meaning(f).text);
        case Node: {
            const int node = trace_.meaning(f).node;
            // Node 0 means none and shows as an empty cell.
            return node ? QVariant(node) : QVariant(QString());
        }
        case LastTime:
            // This is seconds since the oldest frame still in the store: a frame 1,500,000 µs
            // later shows 1.500000.
            return QString::number(
                double(f.time_us - trace_.store().at(trace_.store().first_seq()).time_us) / 1e6,
                'f', 6);
        default:
            return {};
    }
}
