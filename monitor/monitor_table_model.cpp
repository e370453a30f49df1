/*
 * Holds the monitor's rows as a Qt table model with compact storage. A row being filled stays in
 * open_rows_ as six UTF-8 arrays; when its last cell arrives, store_row encodes the cells into
 * scratch_ and copies them into large blocks, noting the place in rows_. Each cell is a varint
 * header followed by its bytes, or by nothing when the header indexes the recurring_ table of
 * repeated texts. Reads decode a stored row cell by cell from its start.
 */
#include "monitor/monitor_table_model.h"

#include <cstring>

namespace {

// Blocks are 1 MiB (1 << 20 bytes); a row larger than that gets a block of exactly its size.
constexpr size_t kBlockSize = 1 << 20;
// Texts kept once: at most this many, each at most this long, and only of
// the columns whose texts recur (direction and comment).
constexpr size_t kMaxRecurring = 4096;
constexpr int kMaxRecurringLength = 1024;
bool column_recurs(int column) {
    return column == 2 || column == 5;
}

// Seven bits per byte, lowest first, high bit set while more follow; e.g. 300 becomes 0xAC 0x02.
void put_varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

uint64_t get_varint(const uint8_t*& p) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return value;
    }
}

}  // namespace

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

// Cells vary in length, so reaching a column decodes every cell before it; kOpen rows come from
// open_rows_, or read as empty when absent there.
QString MonitorTableModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns) return QString();
    const RowRef& ref = rows_[static_cast<size_t>(row)];
    if (ref.block == kOpen) {
        const auto open = open_rows_.find(row);
        return open == open_rows_.end() ? QString() : QString::fromUtf8(open->second[column]);
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(blocks_[ref.block].get() + ref.offset);
    for (int c = 0; c < column; ++c) decode_cell(p);
    return QString::fromUtf8(decode_cell(p));
}

// Low bit 1: the rest indexes recurring_. Low bit 0: the rest is a byte count, e.g. header 6 means
// three bytes follow, and the result points into the block without copying, so it lives only as
// long as the block.
QByteArray MonitorTableModel::decode_cell(const uint8_t*& p) const {
    const uint64_t header = get_varint(p);
    if (header & 1) return recurring_[header >> 1];
    const size_t length = header >> 1;
    const char* text = reinterpret_cast<const char*>(p);
    p += length;
    return QByteArray::fromRawData(text, static_cast<int>(length));
}

MonitorTableModel::Cells MonitorTableModel::cells_of(int row) const {
    Cells cells;
    const RowRef& ref = rows_[static_cast<size_t>(row)];
    if (ref.block == kOpen) {
        const auto open = open_rows_.find(row);
        if (open != open_rows_.end()) cells = open->second;
        return cells;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(blocks_[ref.block].get() + ref.offset);
    for (int c = 0; c < kColumns; ++c) {
        cells[c] = decode_cell(p);
        cells[c].detach();  // a copy: the row's old bytes are left behind
    }
    return cells;
}

// In columns 2 and 5, a known text, or a new one while fewer than 4096 are kept, is written as
// index << 1 | 1; the table's first entry gives the single byte 0x01. Other columns, longer texts
// and new texts once the table is full go inline as length << 1 and the bytes.
void MonitorTableModel::encode_cell(int column, const QByteArray& utf8) {
    if (column_recurs(column) && utf8.size() <= kMaxRecurringLength) {
        auto known = recurring_index_.constFind(utf8);
        if (known == recurring_index_.constEnd() && recurring_.size() < kMaxRecurring) {
            known = recurring_index_.insert(utf8, static_cast<uint32_t>(recurring_.size()));
            recurring_.push_back(utf8);
        }
        if (known != recurring_index_.constEnd()) {
            put_varint(scratch_, (static_cast<uint64_t>(known.value()) << 1) | 1);
            return;
        }
    }
    put_varint(scratch_, static_cast<uint64_t>(utf8.size()) << 1);
    scratch_.append(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// Bump allocation: a row that does not fit in what is left of the current block starts a new one,
// and the rest of the old block stays unused; nothing is freed before clear_to_one_row.
char* MonitorTableModel::allocate(size_t size, RowRef& where) {
    if (blocks_.empty() || block_used_ + size > block_size_) {
        block_size_ = std::max(kBlockSize, size);
        blocks_.emplace_back(new char[block_size_]);
        block_used_ = 0;
    }
    where.block = static_cast<uint32_t>(blocks_.size() - 1);
    where.offset = static_cast<uint32_t>(block_used_);
    block_used_ += size;
    return blocks_.back().get() + where.offset;
}

// Storing a row again writes all six cells anew at a fresh place; the bytes of its earlier copy
// remain in their block.
void MonitorTableModel::store_row(int row, const Cells& cells) {
    scratch_.clear();
    for (int c = 0; c < kColumns; ++c) encode_cell(c, cells[c]);
    RowRef& ref = rows_[static_cast<size_t>(row)];
    std::memcpy(allocate(scratch_.size(), ref), scratch_.data(), scratch_.size());
}

void MonitorTableModel::set_text(int row, int column, const QString& text) {
    if (row < 0 || column < 0 || column >= kColumns) return;
    while (row >= rowCount()) append_row();
    Cells cells;
    auto open = open_rows_.find(row);
    if (open != open_rows_.end()) {
        open->second[column] = text.toUtf8();
        cells = open->second;
    } else {
        // A stored row is decoded into owned copies, edited, and below stored again whole.
        cells = cells_of(row);
        cells[column] = text.toUtf8();
    }
    // A row is written left to right: when its last cell arrives it is
    // complete and goes to the store; until then it stays open.
    if (column == kColumns - 1 || rows_[static_cast<size_t>(row)].block != kOpen) {
        open_rows_.erase(row);
        store_row(row, cells);
    } else if (open == open_rows_.end()) {
        open_rows_.emplace(row, cells);
    }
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
    // Row 0 is kept and emptied, so the first record after a clear needs no append; blocks and the
    // recurring table are dropped together with the rows that referred to them.
    rows_.front() = RowRef();
    open_rows_.clear();
    blocks_.clear();
    block_used_ = block_size_ = 0;
    recurring_.clear();
    recurring_index_.clear();
    emit dataChanged(index(0, 0), index(0, kColumns - 1), {Qt::DisplayRole});
}
