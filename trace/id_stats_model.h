// The per-identifier view of the trace: one row per identifier with its
// newest data, how many frames came and how many in the last second, like an
// overwrite mode. Refreshed on demand, not per frame.
#ifndef TARVOLO_TRACE_ID_STATS_MODEL_H
#define TARVOLO_TRACE_ID_STATS_MODEL_H

#include <QAbstractTableModel>
#include <vector>

class TraceModel;

class IdStatsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Identifier, Count, Rate, Data, Meaning, Node, LastTime, ColumnCount };

    explicit IdStatsModel(const TraceModel& trace, QObject* parent = nullptr);

    // Takes the counts again; the second for the rates ends at `end_us`.
    void refresh(uint64_t end_us);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        uint32_t key;
        uint64_t count;
        uint64_t last_second;
        uint64_t last_seq;
    };
    const TraceModel& trace_;
    std::vector<Row> rows_;
};

#endif
