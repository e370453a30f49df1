#include "monitor/monitor_table_model.h"

MonitorTableModel::MonitorTableModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(headers), rows_(1) {}

int MonitorTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MonitorTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant MonitorTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
    return text(index.row(), index.column());
}

QVariant MonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal) return header(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags MonitorTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QString MonitorTableModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns) return QString();
    const Row& r = rows_[static_cast<size_t>(row)];
    const int begin = r.begin(column);
    return QString::fromUtf8(r.utf8.constData() + begin, r.ends[column] - begin);
}

void MonitorTableModel::replace_cell(Row& row, int column, const QByteArray& utf8) {
    const int begin = row.begin(column);
    const int delta = utf8.size() - (row.ends[column] - begin);
    row.utf8.replace(begin, row.ends[column] - begin, utf8);
    for (int c = column; c < kColumns; ++c) row.ends[c] += delta;
    // A row is written once, left to right: drop the growth room when it is complete.
    if (column == kColumns - 1) row.utf8.squeeze();
}

void MonitorTableModel::set_text(int row, int column, const QString& text) {
    if (row < 0 || column < 0 || column >= kColumns) return;
    while (row >= rowCount()) append_row();
    replace_cell(rows_[static_cast<size_t>(row)], column, text.toUtf8());
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void MonitorTableModel::append_row() {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    rows_.emplace_back();
    endInsertRows();
}

void MonitorTableModel::clear_to_one_row() {
    // Rows are removed rather than the model reset, which would also reset
    // the column widths of the view's header.
    if (rowCount() > 1) {
        beginRemoveRows(QModelIndex(), 1, rowCount() - 1);
        rows_.resize(1);
        endRemoveRows();
    }
    rows_.front() = Row();
    emit dataChanged(index(0, 0), index(0, kColumns - 1), {Qt::DisplayRole});
}
