// The rows of a traffic monitor, kept compactly: a monitor keeps every frame.
// A row is built in a scratch buffer while its cells arrive and is then
// copied once, at its exact size, into a store of large blocks. Each cell is
// a short length header followed by its UTF-8 text; texts that recur (the
// direction, the comments of the windows) are kept once and referred to.
#ifndef TARVOLO_MONITOR_MONITOR_TABLE_MODEL_H
#define TARVOLO_MONITOR_MONITOR_TABLE_MODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class MonitorTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 6;

    explicit MonitorTableModel(const QStringList& headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Text of a cell; empty for a cell never set or outside the table.
    QString text(int row, int column) const;
    QString header(int column) const { return headers_.value(column); }

    // Puts `text` into a cell; rows up to `row` are added as needed, so no
    // text is lost whatever the placement counters say.
    void set_text(int row, int column, const QString& text);
    void append_row();
    // Back to one empty row; the headers stay.
    void clear_to_one_row();

private:
    using Cells = std::array<QByteArray, kColumns>;
    // Where a finished row's bytes start in the store; kOpen while the row is
    // still being written (its cells are then in open_rows_).
    struct RowRef {
        uint32_t block = kOpen;
        uint32_t offset = 0;
    };
    static constexpr uint32_t kOpen = UINT32_MAX;

    Cells cells_of(int row) const;
    void store_row(int row, const Cells& cells);
    void encode_cell(int column, const QByteArray& utf8);
    char* allocate(size_t size, RowRef& where);
    QByteArray decode_cell(const uint8_t*& p) const;

    QStringList headers_;
    std::deque<RowRef> rows_;         // a deque grows without copying the rows already held
    std::map<int, Cells> open_rows_;  // rows not complete yet (usually just the last one)
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_used_ = 0;              // bytes used in the last block
    size_t block_size_ = 0;              // size of the last block
    std::string scratch_;                // the row being encoded
    std::vector<QByteArray> recurring_;  // texts kept once
    QHash<QByteArray, uint32_t> recurring_index_;
};

#endif
