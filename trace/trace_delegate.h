// Paints the cells of the trace's frame table from text laid out once per
// row: each cell's text is shaped into a QStaticText when its row first
// shows and drawn from there on every repaint, instead of the item view's way
// (a dozen model queries and a fresh text layout per cell and repaint, which
// at 8,000 frames/s cost the window about a fifth of a core).
#ifndef TARVOLO_TRACE_TRACE_DELEGATE_H
#define TARVOLO_TRACE_TRACE_DELEGATE_H

#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <cstdint>

class TraceModel;

class TraceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Kept laid out: about ten screens of rows of every column.
    static constexpr int kCachedCells = 4096;

    TraceDelegate(const TraceModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Texts laid out since the last forget(): a test sees a row laid out once.
    uint64_t layouts() const { return layouts_; }
    // Drops every laid-out text (the texts of the rows changed: time shown
    // another way, or the trace cleared and its frames numbered anew).
    void forget();

private:
    struct Cell {
        QStaticText text;
        int width = 0;  // the column width it was elided for
    };
    const Cell& cell(const QModelIndex& index, const QStyleOptionViewItem& option) const;

    const TraceModel& model_;
    // Two generations: when the newer one is full, it becomes the older one,
    // so the rows on screen stay laid out across the switch.
    mutable QHash<uint64_t, Cell> newer_, older_;
    mutable uint64_t layouts_ = 0;
};

#endif
