// The rows of a traffic monitor, kept compactly: a monitor keeps every frame,
// so each row is one UTF-8 buffer holding its six cells back to back.
#ifndef TARVOLO_MONITOR_MONITOR_TABLE_MODEL_H
#define TARVOLO_MONITOR_MONITOR_TABLE_MODEL_H

#include <QAbstractTableModel>
#include <QByteArray>
#include <QStringList>
#include <array>
#include <deque>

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
    // The six cells of a row as UTF-8 in one buffer; cell c ends at ends[c].
    struct Row {
        QByteArray utf8;
        std::array<int, kColumns> ends{};
        int begin(int column) const { return column == 0 ? 0 : ends[column - 1]; }
    };
    static void replace_cell(Row& row, int column, const QByteArray& utf8);

    QStringList headers_;
    std::deque<Row> rows_;  // a deque grows without copying the rows already held
};

#endif
