/*
 * Draws trace table cells from cached QStaticText layouts, held in two hash generations keyed by
 * frame sequence number and column. cell() finds or lays out the text, eliding it to the column
 * width, and paint() only fills the selection and draws the laid-out text centered or
 * left-aligned.
 */
#include "trace/trace_delegate.h"

#include <QPainter>

#include "trace/trace_model.h"

namespace {

constexpr int kMargin = 3;  // the item view's text margin, kept so the table looks the same

Qt::Alignment alignment_of(int column) {
    return column == TraceModel::Data || column == TraceModel::Meaning
               ? Qt::AlignLeft | Qt::AlignVCenter
               : Qt::AlignCenter;
}

}  // namespace

TraceDelegate::TraceDelegate(const TraceModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

void TraceDelegate::forget() {
    newer_.clear();
    older_.clear();
    layouts_ = 0;
}

const TraceDelegate::Cell& TraceDelegate::cell(const QModelIndex& index,
                                               const QStyleOptionViewItem& option) const {
    const uint64_t key =
        model_.seq_at_row(index.row()) * TraceModel::ColumnCount + uint64_t(index.column());
    const int width = option.rect.width() - 2 * kMargin;
    auto it = newer_.find(key);
    if (it == newer_.end()) {
        const auto old = older_.find(key);
        // A hit in the older generation is copied into the newer one, so it outlives the next
        // swap.
        if (old != older_.end()) it = newer_.insert(key, *old);
    }
    // A cell laid out for another width is laid out again, for example after its column is
    // resized.
    if (it != newer_.end() && it->width == width) return *it;
    // The swap drops the older generation whole, and what was newer becomes older.
    if (newer_.size() >= kCachedCells) {
        older_.swap(newer_);
        newer_.clear();
    }
    Cell c;
    c.width = width;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString shown = option.fontMetrics.horizontalAdvance(text) > width
                              ? option.fontMetrics.elidedText(text, Qt::ElideRight, width)
                              : text;
    c.text.setText(shown);
    c.text.setTextFormat(Qt::PlainText);
    c.text.prepare(QTransform(), option.font);
    ++layouts_;
    return *newer_.insert(key, c);
}

void TraceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    // A row whose frame the store just let go may still be asked for.
    if (!index.isValid() || model_.seq_at_row(index.row()) < model_.store().first_seq()) return;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected) painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    const Cell& c = cell(index, option);
    const QSizeF size = c.text.size();
    const QRect inner = option.rect.adjusted(kMargin, 0, -kMargin, 0);
    const Qt::Alignment align = alignment_of(index.column());
    // Data and Meaning start at the margin; other columns center the laid-out width in the inner
    // rect.
    const qreal x =
        align & Qt::AlignLeft ? inner.left() : inner.left() + (inner.width() - size.width()) / 2;
    const qreal y = inner.top() + (inner.height() - size.height()) / 2;
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawStaticText(QPointF(x, y), c.text);
    painter->restore();
}
