/*
 * Browses a CANopen object dictionary loaded from an EDS file and reads and writes its entries
 * over SDO, one at a time or in batches. An EDS is parsed, either here or on a worker thread, into
 * dictionary_. fill_tree turns it into rows that each carry a packed index/sub key, and items_
 * maps those keys back to rows. Read and Write queue transfers on queue_, and their callbacks keep
 * the bytes in values_ and refresh the value column. Read all, Restore DCF and Compare DCF share
 * the batch_ counters and the progress bar, step through batch_step and finish in end_batch;
 * busy() gates every new operation. A restore first reads the statusword and the RPDO mappings,
 * then asks, then writes.
 */
#include "od/od_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <set>

#include "link/bytes.h"
#include "link/dispatcher.h"
#include "link/hex_text.h"
#include "link/link_state.h"
#include "od/nmt_window.h"
#include "od/restore_plan.h"
#include "od/values.h"
#include "shell/dialogs.h"
#include "shell/documents.h"
#include "shell/save_file.h"
#include "shell/window_placement.h"

using canopen::SdoResult;
using canopen::SdoTransfer;

namespace {

// Upper- and lower-case extensions are both listed, so either spelling matches wherever the file
// dialog compares case.
const QString kEdsFilter =
    QStringLiteral("EDS/DCF (*.eds *.dcf *.EDS *.DCF);;所有文件/All files (*)");
const QString kDcfFilter = QStringLiteral("DCF (*.dcf *.DCF);;所有文件/All files (*)");

// Packs the index into bits 8..23 and the sub-index into bits 0..7: 6064h:00 gives 0x606400 and
// 1600h:02 gives 0x160002. The largest key, 0xFFFFFF, is still a positive int, so -1 stays free to
// mark rows without a single entry.
constexpr uint32_t key_of(uint16_t index, uint8_t sub) {
    return (uint32_t(index) << 8) | sub;
}
// Keys are stored under this role on the index column; select_entry reads them back with toInt().
constexpr int kKeyRole = Qt::UserRole;
enum Column { kIndexColumn, kNameColumn, kTypeColumn, kAccessColumn, kValueColumn };

// Four upper-case hex digits with leading zeros: 0x1A0 gives "01A0".
QString hex4(uint16_t index) {
    return QString::number(index, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}
// Two upper-case hex digits: 5 gives "05".
QString hex2(uint8_t sub) {
    return QString::number(sub, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}
// The "index:sub" form used in the tree, in the report and in the messages, such as "6064:00".
QString address(uint16_t index, uint8_t sub) {
    return hex4(index) + QLatin1Char(':') + hex2(sub);
}

// "6064", "0x6064", "6064h": a hexadecimal number up to `max`.
bool parse_hex_field(const QString& text, uint32_t max, uint32_t& out) {
    // Leaves out untouched on failure. A value above max is refused as well: with max 0xFF, "100"
    // parses as 256 and is rejected.
    uint32_t v = 0;
    if (!parse_hex_number(text.trimmed().toStdString(), v) || v > max) return false;
    out = v;
    return true;
}

// Not a CiA 301 type: values are read and written as hex bytes.
constexpr uint16_t kUnknownType = 0;

// The order here is the order of the type combo box. Each item's data is its type code, which
// findData looks up when an entry is selected or an address is typed.
const uint16_t kEditableTypes[] = {
    od::Boolean,       od::Integer8,  od::Integer16,  od::Integer24,     od::Integer32,
    od::Integer64,     od::Unsigned8, od::Unsigned16, od::Unsigned24,    od::Unsigned32,
    od::Unsigned64,    od::Real32,    od::Real64,     od::VisibleString, od::OctetString,
    od::UnicodeString, od::Domain,
};

}  // namespace

// Every widget is built before measure_arrangements runs, because arrange() touches the splitter,
// tree, report and both bars. The resize comes after measuring, so that resizeEvent picks the
// arrangement for the starting width.
od_window::od_window(QWidget* parent) : QMainWindow(parent), queue_(this) {
    setWindowTitle(QStringLiteral("对象字典/Object dictionary"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(build_top_bar());
    splitter_ = new QSplitter(Qt::Horizontal, central);
    QSplitter* splitter = splitter_;
    tree_ = new QTreeWidget(splitter);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setHeaderLabels({QStringLiteral("索引/Index"), QStringLiteral("名称/Name"),
                            QStringLiteral("类型/Type"), QStringLiteral("访问/Access"),
                            QStringLiteral("值/Value")});
    tree_->setUniformRowHeights(true);
    tree_->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    tree_->header()->setStretchLastSection(false);
    splitter->addWidget(tree_);
    splitter->addWidget(build_entry_panel());
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);
    layout->addWidget(build_batch_bar());
    report_ = new QPlainTextEdit(central);
    report_->setObjectName(QStringLiteral("report"));
    report_->setReadOnly(true);
    // Lines beyond 5000 are dropped from the top, so long batches with many failures keep the
    // report bounded.
    report_->setMaximumBlockCount(5000);
    layout->addWidget(report_);
    setCentralWidget(central);
    // This leaves the side-by-side arrangement in place, because it is measured last; resizeEvent
    // stacks the window if it is narrower than that arrangement's minimum.
    measure_arrangements();
    resize(1100, 640);

    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { select_entry(item); });
    // When the queue empties, the controls follow busy() rather than simply turning on, since a
    // load or a restore check may still count as busy.
    connect(&queue_, &od::SdoQueue::drained, this, [this] { set_busy_controls(busy()); });
    connect(&queue_, &od::SdoQueue::passed_over, this, &od_window::add_report);
    // has_eds_ is still false here, so Save DCF and Read all stay disabled until an EDS is loaded.
    set_busy_controls(false);
}

QWidget* od_window::build_top_bar() {
    auto* bar = new QWidget(this);
    // A QBoxLayout rather than a fixed H or V layout, so that arrange() can turn the two halves
    // from side by side to stacked.
    top_bar_ = new QBoxLayout(QBoxLayout::LeftToRight, bar);
    top_bar_->setContentsMargins(0, 0, 0, 0);
    auto* file_row = new QHBoxLayout;
    auto* row = new QHBoxLayout;
    top_bar_->addLayout(file_row, 1);
    top_bar_->addLayout(row, 1);
    load_ = new QPushButton(QStringLiteral("加载EDS/Load EDS"), bar);
    load_->setObjectName(QStringLiteral("load_eds"));
    eds_label_ = new QLabel(
        QStringLiteral("无EDS：输入索引、子索引和类型/No EDS: type index, sub-index and type"),
        bar);
    eds_label_->setObjectName(QStringLiteral("eds_label"));
    node_ = new QSpinBox(bar);
    node_->setObjectName(QStringLiteral("node_id"));
    // The range of CANopen node IDs.
    node_->setRange(1, 127);
    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(QStringLiteral("搜索名称或索引/Search name or index"));
    search_->setClearButtonEnabled(true);
    eds_label_->setWordWrap(true);
    file_row->addWidget(load_);
    file_row->addWidget(eds_label_, 1);
    row->addWidget(new QLabel(QStringLiteral("节点/Node ID"), bar));
    row->addWidget(node_);
    row->addWidget(search_, 1);
    // Opens in the folder of the last EDS loaded; before that, in the folder of the data sheet
    // that find_document locates.
    connect(load_, &QPushButton::clicked, this, [this] {
        // The data sheets shipped with the program lie in its Document folder.
        const QString folder =
            !last_eds_folder_.isEmpty()
                ? last_eds_folder_
                : QFileInfo(find_document(QStringLiteral("tarvolo-sim.eds"))).absolutePath();
        choose_and(QStringLiteral("加载EDS/Load EDS"), kEdsFilter, folder,
                   [this](const QString& p) { load_eds_in_background(p); });
    });
    // Filtering runs on every change of the text, including when it is cleared, which shows every
    // row again.
    connect(search_, &QLineEdit::textChanged, this, &od_window::filter_tree);
    return bar;
}

// Builds the form for one entry: address, type, display base, value, the read and write buttons,
// and the result of the last transfer.
QWidget* od_window::build_entry_panel() {
    auto* panel = new QWidget(this);
    auto* form = new QFormLayout(panel);
    entry_info_ = new QLabel(panel);
    entry_info_->setObjectName(QStringLiteral("entry_info"));
    entry_info_->setWordWrap(true);
    index_ = new QLineEdit(panel);
    index_->setObjectName(QStringLiteral("index"));
    index_->setPlaceholderText(QStringLiteral("6064"));
    sub_ = new QLineEdit(QStringLiteral("00"), panel);
    sub_->setObjectName(QStringLiteral("sub"));
    type_ = new QComboBox(panel);
    type_->setObjectName(QStringLiteral("type"));
    // Item data holds the type code; the unknown type, code 0, is added last.
    for (uint16_t t : kEditableTypes) type_->addItem(od::type_name(t), t);
    // An index the loaded EDS does not describe: its bytes are shown as they came.
    type_->addItem(QStringLiteral("未知/unknown"), int(kUnknownType));
    // An address typed with no EDS loaded starts as UNSIGNED32.
    type_->setCurrentIndex(type_->findData(int(od::Unsigned32)));
    shown_ = new QComboBox(panel);
    shown_->setObjectName(QStringLiteral("shown"));
    shown_->addItem(QStringLiteral("十进制/Decimal"));
    // Index 1 is hex; show_value tests currentIndex() == 1 to choose od::Shown::Hex.
    shown_->addItem(QStringLiteral("十六进制/Hex"));
    value_ = new QLineEdit(panel);
    value_->setObjectName(QStringLiteral("value"));
    raw_ = new QLabel(panel);
    raw_->setObjectName(QStringLiteral("raw"));
    raw_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    raw_->setWordWrap(true);
    result_ = new QLabel(panel);
    result_->setObjectName(QStringLiteral("result"));
    result_->setWordWrap(true);
    abort_ = new QLabel(panel);
    abort_->setObjectName(QStringLiteral("abort"));
    abort_->setWordWrap(true);
    read_ = new QPushButton(QStringLiteral("读取/Read"), panel);
    read_->setObjectName(QStringLiteral("read"));
    write_ = new QPushButton(QStringLiteral("写入/Write"), panel);
    write_->setObjectName(QStringLiteral("write"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(read_);
    buttons->addWidget(write_);
    form->addRow(entry_info_);
    form->addRow(QStringLiteral("索引/Index (hex)"), index_);
    form->addRow(QStringLiteral("子索引/Sub (hex)"), sub_);
    form->addRow(QStringLiteral("类型/Type"), type_);
    form->addRow(QStringLiteral("显示/Shown as"), shown_);
    form->addRow(QStringLiteral("值/Value"), value_);
    form->addRow(buttons);
    form->addRow(QStringLiteral("原始字节/Raw bytes"), raw_);
    form->addRow(QStringLiteral("结果/Last result"), result_);
    form->addRow(QStringLiteral("中止/Abort"), abort_);
    // The last row, in room the form leaves free below its rows: nothing above it moves.
    nmt_ = new QPushButton(QStringLiteral("NMT/EMCY…"), panel);
    nmt_->setObjectName(QStringLiteral("nmt_panel"));
    nmt_->setToolTip(
        QStringLiteral("NMT状态、命令和紧急报文/NMT states, commands and emergency messages"));
    auto* nmt_row = new QHBoxLayout;
    nmt_row->addWidget(nmt_);
    nmt_row->addStretch(1);
    form->addRow(nmt_row);
    connect(read_, &QPushButton::clicked, this, &od_window::on_read);
    // textEdited fires only for the user's own edits, not for the setText calls in select_entry,
    // so picking a tree row does not reset the type to unknown.
    connect(index_, &QLineEdit::textEdited, this, &od_window::on_address_typed);
    connect(sub_, &QLineEdit::textEdited, this, &od_window::on_address_typed);
    connect(write_, &QPushButton::clicked, this, &od_window::on_write);
    connect(nmt_, &QPushButton::clicked, this, &od_window::open_nmt_panel);
    // Both combo boxes redraw the value held in shown_bytes_ with the new type or base, without a
    // new read.
    connect(type_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &od_window::on_type_or_shown_changed);
    connect(shown_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &od_window::on_type_or_shown_changed);
    return panel;
}

// A grid, so that arrange_batch_bar can move its cells between one row and two columns.
QWidget* od_window::build_batch_bar() {
    auto* bar = new QWidget(this);
    batch_bar_ = new QGridLayout(bar);
    batch_bar_->setContentsMargins(0, 0, 0, 0);
    read_all_ = new QPushButton(QStringLiteral("全部读取/Read all"), bar);
    read_all_->setObjectName(QStringLiteral("read_all"));
    cancel_ = new QPushButton(QStringLiteral("取消/Cancel"), bar);
    cancel_->setObjectName(QStringLiteral("cancel"));
    progress_ = new QProgressBar(bar);
    progress_->setObjectName(QStringLiteral("progress"));
    // Range 0..1 at value 0 shows an empty bar until a batch sets its own range.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    save_ = new QPushButton(QStringLiteral("保存DCF/Save DCF"), bar);
    save_->setObjectName(QStringLiteral("save_dcf"));
    restore_ = new QPushButton(QStringLiteral("恢复DCF/Restore DCF"), bar);
    restore_->setObjectName(QStringLiteral("restore_dcf"));
    compare_ = new QPushButton(QStringLiteral("与DCF比较/Compare with DCF"), bar);
    compare_->setObjectName(QStringLiteral("compare_dcf"));
    connect(read_all_, &QPushButton::clicked, this, &od_window::read_all);
    connect(cancel_, &QPushButton::clicked, this, &od_window::cancel);
    connect(save_, &QPushButton::clicked, this, &od_window::on_save_clicked);
    connect(restore_, &QPushButton::clicked, this, [this] {
        choose_and(QStringLiteral("恢复DCF/Restore DCF"), kDcfFilter, dcf_folder(),
                   [this](const QString& p) { restore_dcf(p); });
    });
    connect(compare_, &QPushButton::clicked, this, [this] {
        choose_and(QStringLiteral("与DCF比较/Compare with DCF"), kDcfFilter, dcf_folder(),
                   [this](const QString& p) { compare_dcf(p); });
    });
    return bar;
}

// The spin box is left alone while busy: it is disabled then, and its value names the node being
// worked on.
void od_window::showEvent(QShowEvent* event) {
    // Follow the node connected in the node window.
    const int node = link_state.node_id;
    if (node >= 1 && node <= 127 && !busy()) node_->setValue(node);
    QMainWindow::showEvent(event);
}

// Switches between the tree and entry panel side by side with the top bar in one row, and
// everything stacked vertically.
void od_window::arrange(bool side_by_side) {
    splitter_->setOrientation(side_by_side ? Qt::Horizontal : Qt::Vertical);
    // Stacked, the tree needs the height more than the report does: it
    // keeps a few rows and takes whatever height the entry panel leaves.
    report_->setFixedHeight(side_by_side ? 110 : 60);
    tree_->setMinimumHeight(side_by_side ? 0 : 100);
    // Stacked, the entry panel's Maximum policy keeps it from growing past its size hint, and the
    // spare height goes to the tree.
    splitter_->widget(1)->setSizePolicy(
        QSizePolicy::Preferred, side_by_side ? QSizePolicy::Preferred : QSizePolicy::Maximum);
    const auto direction = side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    top_bar_->setDirection(direction);
    arrange_batch_bar(side_by_side);
    // Taken at once, also while hidden, so that the sizes measured next are this arrangement's.
    for (QWidget* w : {top_bar_->parentWidget(), batch_bar_->parentWidget(),
                       static_cast<QWidget*>(splitter_), centralWidget()})
        w->updateGeometry();
    // Invalidating both layouts makes the next minimumSizeHint() compute from the arrangement just
    // set rather than a cached one.
    centralWidget()->layout()->invalidate();
    layout()->invalidate();
}

// One row; or, narrow, two columns with the progress bar and the widest
// button each across both.
void od_window::arrange_batch_bar(bool one_row) {
    struct Cell {
        QWidget* widget;
        int row, column, columns;
    };
    // Narrow: row 0 holds Read all and Cancel, row 1 the progress bar across both columns, row 2
    // Save and Restore, row 3 Compare across both.
    const std::vector<Cell> cells =
        one_row ? std::vector<Cell>{{read_all_, 0, 0, 1}, {cancel_, 0, 1, 1},  {progress_, 0, 2, 1},
                                    {save_, 0, 3, 1},     {restore_, 0, 4, 1}, {compare_, 0, 5, 1}}
                : std::vector<Cell>{{read_all_, 0, 0, 1}, {cancel_, 0, 1, 1},  {progress_, 1, 0, 2},
                                    {save_, 2, 0, 1},     {restore_, 2, 1, 1}, {compare_, 3, 0, 2}};
    // Each widget is taken out first, so it is placed only once, at its new cell.
    for (const Cell& c : cells) batch_bar_->removeWidget(c.widget);
    // Every stretch is reset, since the column that stretched in the other arrangement is not the
    // same one.
    for (int column = 0; column < 6; ++column) batch_bar_->setColumnStretch(column, 0);
    for (const Cell& c : cells) batch_bar_->addWidget(c.widget, c.row, c.column, 1, c.columns);
    // In one row only the progress bar's column, 2, takes spare width; in two columns both columns
    // share it equally.
    batch_bar_->setColumnStretch(one_row ? 2 : 0, 1);
    if (!one_row) batch_bar_->setColumnStretch(1, 1);
}

bool od_window::side_by_side() const {
    // The splitter's orientation is the record of the current arrangement; arrange() is the only
    // place shown that sets it.
    return splitter_->orientation() == Qt::Horizontal;
}

// The smallest size of each arrangement, taken once; the window may be made
// as narrow as the stacked one, and as low as the side-by-side one.
void od_window::measure_arrangements() {
    // QMainWindow's own hint is called explicitly, because this class's override returns the
    // stored value. Stacked is measured first, so the window is left side by side. Its minimum
    // size takes the stacked width, the narrower, and the side-by-side height, the lower.
    arrange(false);
    stacked_minimum_ = QMainWindow::minimumSizeHint();
    arrange(true);
    side_by_side_minimum_ = QMainWindow::minimumSizeHint();
    setMinimumSize(stacked_minimum_.width(), side_by_side_minimum_.height());
}

QSize od_window::minimumSizeHint() const {
    // A fixed value measured once, not recomputed from whichever arrangement is current.
    return stacked_minimum_;
}

void od_window::resizeEvent(QResizeEvent* event) {
    // For example, with a side-by-side minimum width of 900, a resize to 899 stacks the window and
    // raises its minimum height to the stacked one, and a resize to 900 puts it side by side
    // again.
    const bool wide = width() >= side_by_side_minimum_.width();
    if (wide != side_by_side()) {
        arrange(wide);
        // Stacked, the entry panel goes below the tree: the window needs more height.
        setMinimumHeight(wide ? side_by_side_minimum_.height() : stacked_minimum_.height());
    }
    QMainWindow::resizeEvent(event);
}

void od_window::closeEvent(QCloseEvent* event) {
    cancel();  // a closed window leaves no transfer running on the node
    // The NMT panel is its own top-level window, so it is closed here together with this one.
    if (nmt_panel_) nmt_panel_->close();
    QMainWindow::closeEvent(event);
}

void od_window::open_nmt_panel() {
    // Created once. Its target node is set only at creation, from the node selected at that
    // moment.
    if (!nmt_panel_) {
        nmt_panel_ = new nmt_window(this);
        nmt_panel_->setWindowFlag(Qt::Window);
        nmt_panel_->set_target(node_->value());
    }
    // The placement key names this panel, so show_beside can place it by that name.
    show_beside(nmt_panel_, this, QStringLiteral("nmt_panel"));
}

void od_window::choose_and(const QString& caption, const QString& filter,
                           const QString& start_folder,
                           const std::function<void(const QString&)>& then) {
    // An open dialog built from the same request type as the save dialog; a cancelled dialog
    // returns an empty path, and `then` is not called.
    dialogs::SaveFileRequest request;
    request.parent = this;
    request.caption = caption;
    request.start_path = start_folder;
    request.filters = filter;
    const QString path = dialogs::open_file_name(request);
    if (!path.isEmpty()) then(path);
}

// Where DCF files were last saved or opened; the working folder before that.
QString od_window::dcf_folder() const {
    return last_dcf_folder_.isEmpty() ? QDir::currentPath() : last_dcf_folder_;
}

void od_window::on_save_clicked() {
    dialogs::SaveFileRequest request;
    request.parent = this;
    request.caption = QStringLiteral("保存DCF/Save DCF");
    request.filters = kDcfFilter;
    // One file per drive and day: "node3_2026-12-14.dcf".
    request.start_path = QDir(dcf_folder())
                             .filePath(QStringLiteral("node%1_%2.dcf")
                                           .arg(node_->value())
                                           .arg(QDate::currentDate().toString(Qt::ISODate)));
    const QString path = dialogs::save_file_name(request);
    if (!path.isEmpty()) save_dcf(path);
}

// ---- The tree.

od_window::~od_window() {
    // The worker thread captures this: it is asked to stop at its next check and then joined, so
    // it cannot run on after the window's members are gone.
    if (loading_) loading_->cancel = true;
    join_loader();
}

// Parses on the calling thread and applies the result in the same way as a background load.
bool od_window::load_eds(const QString& path) {
    return use_eds(path, od::read_eds_file(path));
}

// Parses on a worker thread while a timer shows its progress. The outcome comes back to the GUI
// thread through a queued call, because dictionary_ and the widgets are used only there.
void od_window::load_eds_in_background(const QString& path) {
    if (busy()) return;
    join_loader();  // one that was cancelled
    loading_ = std::make_shared<od::ReadControl>();
    // A batch of one: cancel() then goes through end_batch, which flags the load as cancelled.
    batch_total_ = 1;
    batch_done_ = 0;
    batch_title_ = QStringLiteral("加载EDS/Load EDS");
    show_progress(0, od::ReadControl::kDone);
    set_busy_controls(true);
    if (!load_progress_) {
        load_progress_ = new QTimer(this);
        // The worker cannot touch widgets, so every 50 ms the GUI thread reads the progress it
        // writes into the shared ReadControl.
        load_progress_->setInterval(50);
        connect(load_progress_, &QTimer::timeout, this, [this] {
            if (loading_) show_progress(loading_->progress, od::ReadControl::kDone);
        });
    }
    load_progress_->start();
    // The thread and the queued call hold their own shared_ptr, so the ReadControl outlives
    // loading_.reset() in end_batch.
    const std::shared_ptr<od::ReadControl> control = loading_;
    loader_ = std::thread([this, control, path] {
        auto result = std::make_shared<od::ParseResult>(od::read_eds_file(path, control.get()));
        QMetaObject::invokeMethod(
            this,
            [this, control, path, result] {
                // Cancel ended the batch already; a later load has its own control.
                if (control->cancel || control != loading_) return;
                end_background_load(path, *result);
            },
            Qt::QueuedConnection);
    });
}

void od_window::end_background_load(const QString& path, const od::ParseResult& r) {
    // Stops polling and drops loading_ before joining; the thread has already posted this call, so
    // the join waits only for it to return.
    load_progress_->stop();
    loading_.reset();
    join_loader();
    // With the range at 0..kDone, this fills the bar when end_batch shows it.
    batch_done_ = od::ReadControl::kDone;  // the bar shows the end
    const bool ok = use_eds(path, r);
    end_batch(
        ok ? QStringLiteral("加载EDS/Load EDS %1: %2 个条目/entries")
                 .arg(QFileInfo(path).fileName())
                 .arg(dictionary_.entry_count())
           : QStringLiteral("加载EDS/Load EDS %1: 失败/failed").arg(QFileInfo(path).fileName()));
}

bool od_window::use_eds(const QString& path, const od::ParseResult& r) {
    // On failure the dictionary, the tree and the stored values are left as they were.
    if (!r.ok()) {
        dialogs::critical(this, QStringLiteral("EDS文件有误/The EDS file is malformed:\n%1\n%2")
                                    .arg(QFileInfo(path).fileName(), r.error->text()));
        return false;
    }
    dictionary_ = r.dictionary;
    has_eds_ = true;
    // Stored values belong to the previous dictionary's entries, so they are dropped.
    values_.clear();
    last_eds_folder_ = QFileInfo(path).absolutePath();
    eds_label_->setText(QStringLiteral("%1 — %2 个对象/objects, %3 个条目/entries")
                            .arg(QFileInfo(path).fileName())
                            .arg(dictionary_.objects.size())
                            .arg(dictionary_.entry_count()));
    for (const od::ParseError& w : r.warnings)
        add_report(
            QStringLiteral("EDS %1 警告/warning: %2").arg(QFileInfo(path).fileName(), w.text()));
    fill_tree();
    set_busy_controls(busy());
    return true;
}

// Builds one top-level row per object. An object with a single entry that is neither an ARRAY nor
// a RECORD carries that entry's key itself: 6064h gives row "6064" with key 0x606400. Any other
// object gets key -1 and one child per entry, so 1600h gives "1600:00", "1600:01" and so on.
// items_ maps each key to the row whose value column store_value fills.
void od_window::fill_tree() {
    tree_->clear();
    items_.clear();
    QList<QTreeWidgetItem*> top;
    for (const od::Object& o : dictionary_.objects) {
        auto* item = new QTreeWidgetItem;
        item->setText(kIndexColumn, hex4(o.index));
        item->setText(kNameColumn, o.name);
        const bool single =
            o.entries.size() == 1 && o.object_code != od::Array && o.object_code != od::Record;
        if (single) {
            const od::Entry& e = o.entries.front();
            item->setData(kIndexColumn, kKeyRole, key_of(e.index, e.sub));
            items_[key_of(e.index, e.sub)] = item;
            item->setText(kTypeColumn, od::type_name(e.data_type));
            item->setText(kAccessColumn, od::access_name(e.access));
        } else {
            item->setData(kIndexColumn, kKeyRole, -1);
            for (const od::Entry& e : o.entries) {
                auto* child = new QTreeWidgetItem(item);
                child->setText(kIndexColumn, address(e.index, e.sub));
                child->setText(kNameColumn, e.name);
                child->setText(kTypeColumn, od::type_name(e.data_type));
                child->setText(kAccessColumn, od::access_name(e.access));
                child->setData(kIndexColumn, kKeyRole, key_of(e.index, e.sub));
                items_[key_of(e.index, e.sub)] = child;
            }
        }
        top << item;
    }
    // Rows are added in one call, after all are built.
    tree_->addTopLevelItems(top);
    if (!search_->text().trimmed().isEmpty()) filter_tree(search_->text());  // new rows are shown
}

// Rows are hidden by their row numbers: a QTreeWidgetItem finds its own row by
// a linear search among its siblings, which made hiding each item of a large
// dictionary quadratic. Rows whose state stays are not touched.
void od_window::filter_tree(const QString& text) {
    // Names match anywhere in the text; the index column matches as a prefix after any "0x". For
    // example "0x60" becomes "60" and matches "6064" and "6064:00".
    QString needle = text.trimmed();
    QString hex = needle;
    if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) hex = hex.mid(2);
    auto matches = [&](QTreeWidgetItem* item) {
        return needle.isEmpty() || item->text(kNameColumn).contains(needle, Qt::CaseInsensitive) ||
               item->text(kIndexColumn).startsWith(hex, Qt::CaseInsensitive);
    };
    // setRowHidden is called only when the row's state actually changes.
    auto show_row = [this](int row, const QModelIndex& parent, bool shown) {
        if (tree_->isRowHidden(row, parent) == shown) tree_->setRowHidden(row, parent, !shown);
    };
    QAbstractItemModel* model = tree_->model();
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* object = tree_->topLevelItem(i);
        const QModelIndex object_index = model->index(i, 0);
        const bool object_matches = matches(object);
        bool child_matches = false;
        for (int c = 0; c < object->childCount(); ++c) {
            // A matching object shows all of its entries; otherwise each child shows only if it
            // matches.
            const bool m = object_matches || matches(object->child(c));
            show_row(c, object_index, m);
            child_matches |= m;
        }
        // An object row stays visible if it or any of its children matches.
        show_row(i, QModelIndex(), object_matches || child_matches);
        // Expands the object when only its children matched, so that they can be seen; rows are
        // never collapsed here.
        if (!needle.isEmpty() && child_matches && !object_matches) object->setExpanded(true);
    }
}

void od_window::select_entry(QTreeWidgetItem* item) {
    if (!item) return;
    // Object rows with children carry -1 and fill nothing. Otherwise key 0x606400 gives index
    // 0x6064, sub 0.
    const int key = item->data(kIndexColumn, kKeyRole).toInt();
    if (key < 0) return;
    const uint16_t index = uint16_t(key >> 8);
    const uint8_t sub = uint8_t(key & 0xFF);
    const od::Entry* e = dictionary_.entry(index, sub);
    if (!e) return;
    index_->setText(hex4(index));
    sub_->setText(hex2(sub));
    const int t = type_->findData(int(e->data_type));
    // A type missing from the combo box leaves it on its previous type.
    if (t >= 0) type_->setCurrentIndex(t);
    QString info =
        QStringLiteral("%1 %2\n%3, %4, PDO: %5")
            .arg(address(index, sub), e->name, od::type_name(e->data_type),
                 od::access_name(e->access),
                 e->pdo_mapping ? QStringLiteral("可映射/mappable") : QStringLiteral("否/no"));
    if (!e->default_value.isEmpty()) info += QStringLiteral("\n默认/Default: ") + e->default_value;
    if (!e->low_limit.isEmpty() || !e->high_limit.isEmpty())
        info += QStringLiteral("\n范围/Limits: %1 … %2").arg(e->low_limit, e->high_limit);
    entry_info_->setText(info);
    // Shows the last value read or written for the entry, if there is one; otherwise the value
    // fields are cleared.
    const QByteArray* v = read_value(index, sub);
    if (v)
        show_value(*v);
    else {
        value_->clear();
        raw_->clear();
        shown_bytes_.clear();
    }
}

// ---- One entry.

bool od_window::typed_address(uint16_t& index, uint8_t& sub, uint16_t& type) {
    uint32_t i = 0, s = 0;
    // Index 0 is refused along with anything above FFFF; each failure shows its own input error
    // and leaves the outputs unchanged.
    if (!parse_hex_field(index_->text(), 0xFFFF, i) || i == 0) {
        dialogs::input_error(
            this, QStringLiteral("索引须为1到FFFF的十六进制数/The index must be hex, 1 to FFFF"));
        return false;
    }
    if (!parse_hex_field(sub_->text(), 0xFF, s)) {
        dialogs::input_error(
            this, QStringLiteral("子索引须为0到FF的十六进制数/The sub-index must be hex, 0 to FF"));
        return false;
    }
    index = uint16_t(i);
    sub = uint8_t(s);
    // The type is the code held in the selected combo item, 0 for unknown.
    type = uint16_t(type_->currentData().toInt());
    return true;
}

// An index and sub-index typed by hand take their type from the loaded EDS;
// one it does not describe is read as bytes of unknown type, never by the
// type of the entry shown before.
void od_window::on_address_typed() {
    uint32_t index = 0, sub = 0;
    const od::Entry* e =
        parse_hex_field(index_->text(), 0xFFFF, index) && parse_hex_field(sub_->text(), 0xFF, sub)
            ? dictionary_.entry(uint16_t(index), uint8_t(sub))
            : nullptr;
    const int row = e ? type_->findData(int(e->data_type)) : -1;
    type_->setCurrentIndex(row >= 0 ? row : type_->findData(int(kUnknownType)));
    entry_info_->clear();
    // setText leaves isModified false, so a value from a read or a selection is cleared and only
    // one the user typed survives the address change.
    if (!value_->isModified()) value_->clear();  // a value read from another entry, not one typed
    raw_->clear();
    // A null array tells on_type_or_shown_changed there is nothing to redraw.
    shown_bytes_ = QByteArray();
}

// Reads the typed address as a single transfer. batch_total_ stays 0, so cancel() reports it with
// single_what_ and does not call end_batch.
void od_window::on_read() {
    uint16_t index = 0, type = 0;
    uint8_t sub = 0;
    if (!typed_address(index, sub, type) || busy()) return;
    queue_.set_node_id(node_->value());
    result_->setText(QStringLiteral("读取中/Reading…"));
    abort_->clear();
    single_what_ = QStringLiteral("读取/Read %1").arg(address(index, sub));
    set_busy_controls(true);
    queue_.add(SdoTransfer::upload(node_->value(), index, sub),
               [this, index, sub](const SdoResult& r) {
                   show_result(r, QStringLiteral("读取/Read %1").arg(address(index, sub)));
                   if (r.ok()) {
                       store_value(index, sub, r.data);
                       show_value(r.data);
                       return;
                   }
                   // The value shown before is not the drive's any more.
                   forget_value(index, sub);
                   value_->clear();
                   raw_->clear();
                   shown_bytes_ = QByteArray();
               });
    // Starts the queue at once rather than waiting for its next pass.
    queue_.run_now();
}

// Encodes the typed text by the selected type, given the node ID too; a value it refuses never
// reaches the queue.
void od_window::on_write() {
    uint16_t index = 0, type = 0;
    uint8_t sub = 0;
    if (!typed_address(index, sub, type) || busy()) return;
    const od::Encoded v = od::encode_value(type, value_->text(), node_->value());
    if (!v.ok()) {
        dialogs::input_error(this, QStringLiteral("值无效/Invalid value: %1").arg(v.error));
        return;
    }
    queue_.set_node_id(node_->value());
    // The bytes to be sent are shown before the transfer starts.
    raw_->setText(od::hex_bytes(v.bytes));
    result_->setText(QStringLiteral("写入中/Writing…"));
    abort_->clear();
    single_what_ = QStringLiteral("写入/Write %1").arg(address(index, sub));
    set_busy_controls(true);
    // A copy captured by the callback; v goes out of scope before the transfer ends.
    const QByteArray bytes = v.bytes;
    queue_.add(SdoTransfer::download(node_->value(), index, sub, bytes),
               [this, index, sub, bytes](const SdoResult& r) {
                   show_result(r, QStringLiteral("写入/Write %1").arg(address(index, sub)));
                   // On success the written bytes are kept as the entry's value without reading
                   // them back; a failed write leaves the stored value as it was.
                   if (r.ok()) store_value(index, sub, bytes);
               });
    queue_.run_now();
}

void od_window::on_type_or_shown_changed() {
    // Null bytes mean nothing has been shown since the address changed.
    if (!shown_bytes_.isNull()) show_value(shown_bytes_);
}

void od_window::show_value(const QByteArray& bytes) {
    shown_bytes_ = bytes;
    const uint16_t type = uint16_t(type_->currentData().toInt());
    value_->setText(od::format_value(
        type, bytes, shown_->currentIndex() == 1 ? od::Shown::Hex : od::Shown::Decimal));
    // For example 4 bytes show as their hex text followed by "(4 bytes)".
    raw_->setText(QStringLiteral("%1 (%2 字节/bytes)").arg(od::hex_bytes(bytes)).arg(bytes.size()));
}

void od_window::show_result(const SdoResult& r, const QString& what) {
    result_->setText(QStringLiteral("%1: %2").arg(
        what, r.ok() ? QStringLiteral("成功/OK") : QStringLiteral("失败/failed")));
    // The abort description is shown only for a failure and cleared on success.
    abort_->setText(r.ok() ? QString() : r.describe());
}

void od_window::store_value(uint16_t index, uint8_t sub, const QByteArray& bytes) {
    // Kept even for an address missing from the dictionary; the tree is updated only for entries
    // it lists, formatted by the entry's own type rather than the combo box's.
    values_[key_of(index, sub)] = bytes;
    const od::Entry* e = dictionary_.entry(index, sub);
    if (!e) return;
    auto item = items_.find(key_of(index, sub));
    if (item != items_.end())
        item->second->setText(kValueColumn, od::format_value(e->data_type, bytes));
}

void od_window::forget_value(uint16_t index, uint8_t sub) {
    values_.erase(key_of(index, sub));
    auto item = items_.find(key_of(index, sub));
    // Only the value column is blanked; the row stays.
    if (item != items_.end()) item->second->setText(kValueColumn, QString());
}

const QByteArray* od_window::read_value(uint16_t index, uint8_t sub) const {
    auto it = values_.find(key_of(index, sub));
    // Points into values_; it remains valid only until that map is next changed.
    return it == values_.end() ? nullptr : &it->second;
}

// ---- Batches.

void od_window::start_batch(int total, const QString& title) {
    // Resets every counter and the difference list. The range uses at least 1, because a 0..0
    // range makes a QProgressBar show a busy indicator instead of a bar.
    batch_total_ = total;
    batch_done_ = 0;
    batch_failed_ = 0;
    batch_not_written_ = 0;
    batch_skipped_ = 0;
    batch_title_ = title;
    differences_.clear();
    // The clock gives the elapsed milliseconds in the summary; progress_shown_at_ uses the
    // dispatcher's bus clock for throttling.
    batch_clock_.start();
    progress_shown_at_ = FrameDispatcher::instance().now();
    show_progress(0, std::max(total, 1));
    queue_.set_node_id(node_->value());
    set_busy_controls(true);
    add_report(QStringLiteral("%1: %2 …").arg(title).arg(total));
}

void od_window::show_progress(int value, int maximum) {
    // QProgressBar repaints itself at once, inside setValue() and setRange(),
    // whenever the shown percentage changes: a full style drawing that costs
    // more than an exchange on a fast bus. With its updates held the bar is
    // only marked, and painted with the rest of the window on the event
    // loop's next pass.
    progress_->setUpdatesEnabled(false);
    progress_->setRange(0, maximum);
    progress_->setValue(value);
    progress_->setUpdatesEnabled(true);
}

void od_window::batch_step() {
    // Every transfer counts one step, whether it succeeded or failed.
    ++batch_done_;
    // A changed bar costs a paint on the next pass of the event loop: change
    // it every kProgressIntervalMs (end_batch shows the end).
    const BusMicros now = FrameDispatcher::instance().now();
    if (now - progress_shown_at_ >= std::chrono::milliseconds(kProgressIntervalMs)) {
        show_progress(batch_done_, progress_->maximum());
        progress_shown_at_ = now;
    }
    // The summary is written only once every queued transfer has been counted.
    if (batch_done_ < batch_total_) return;
    // Values refused before sending failed as much as those the node refused.
    QString failed = QStringLiteral("%1 失败/failed").arg(batch_failed_ + batch_not_written_);
    if (batch_not_written_ > 0)
        failed += QStringLiteral(" (%1 未写入/not written)").arg(batch_not_written_);
    if (batch_skipped_ > 0) failed += QStringLiteral(", %1 跳过/skipped").arg(batch_skipped_);
    end_batch(QStringLiteral("%1: %2 完成/done, %3, %4 ms")
                  .arg(batch_title_)
                  .arg(batch_done_ - batch_failed_)
                  .arg(failed)
                  .arg(batch_clock_.elapsed()));
}

void od_window::end_batch(const QString& summary) {
    // The bar may lag behind while throttled, so the final count is drawn here.
    show_progress(batch_done_, progress_->maximum());  // where it stopped, also when cancelled
    // Zero marks that no batch runs; cancel() relies on it to tell single transfers from batches.
    batch_total_ = 0;
    pending_restore_.reset();  // a restore cancelled while it checked the drive
    if (loading_) {            // a load cancelled: its thread stops at its next check
        loading_->cancel = true;
        loading_.reset();
        load_progress_->stop();
    }
    add_report(summary);
    set_busy_controls(false);
    // The signal is emitted after the controls are re-enabled.
    emit batch_finished();
}

void od_window::cancel() {
    if (!busy()) return;
    // Queued transfers are dropped before the batch is ended, so no further callbacks count steps.
    queue_.cancel_all();
    if (batch_total_ == 0) {  // a single read or write: its callback is not called
        // A single transfer never reaches show_result, so its cancellation is shown here.
        result_->setText(QStringLiteral("%1: 已取消/cancelled").arg(single_what_));
        set_busy_controls(false);
        return;
    }
    // A restore still checking the drive also ends here, because restore_dcf made it a batch of
    // one.
    end_batch(QStringLiteral("%1: 已取消/cancelled after %2 of %3")
                  .arg(batch_title_)
                  .arg(batch_done_)
                  .arg(batch_total_));
}

void od_window::read_all() {
    if (busy()) return;
    if (!has_eds_) {
        dialogs::warning(this, QStringLiteral("请先加载EDS/Load an EDS first"));
        return;
    }
    // Collects every readable entry of every object; only their index and sub-index are kept in
    // the callbacks.
    std::vector<const od::Entry*> readable;
    for (const od::Object& o : dictionary_.objects)
        for (const od::Entry& e : o.entries)
            if (od::readable(e.access)) readable.push_back(&e);
    // Nothing readable starts no batch and writes no summary.
    if (readable.empty()) return;
    start_batch(int(readable.size()), QStringLiteral("全部读取/Read all"));
    const int node = node_->value();
    for (const od::Entry* e : readable) {
        const uint16_t index = e->index;
        const uint8_t sub = e->sub;
        queue_.add(SdoTransfer::upload(node, index, sub), [this, index, sub](const SdoResult& r) {
            if (r.ok())
                store_value(index, sub, r.data);
            else {
                // A failed read blanks any earlier value, so neither the tree nor a saved DCF
                // shows it as current.
                forget_value(index, sub);
                ++batch_failed_;
                add_report(QStringLiteral("%1: %2").arg(address(index, sub), r.describe()));
            }
            batch_step();
        });
    }
    queue_.run_now();
}

bool od_window::save_dcf(const QString& path) {
    if (!has_eds_) {
        dialogs::warning(this, QStringLiteral("请先加载EDS/Load an EDS first"));
        return false;
    }
    // Works on a copy. Every ParameterValue is cleared and then set only for entries with a stored
    // value, written as EDS text.
    od::Dictionary dcf = dictionary_;
    int with_value = 0;
    for (od::Object& o : dcf.objects)
        for (od::Entry& e : o.entries) {
            e.parameter_value.reset();
            if (const QByteArray* v = read_value(e.index, e.sub)) {
                e.parameter_value = od::eds_value_text(e.data_type, *v);
                ++with_value;
            }
        }
    // A DCF with no values is refused before any file is written.
    if (with_value == 0) {
        dialogs::warning(
            this,
            QStringLiteral("尚未读取任何值，请先全部读取/Nothing read yet: use Read all first"));
        return false;
    }
    QString error;
    // The node ID selected now is passed to write_eds along with the dictionary.
    if (!save_file(path, od::write_eds(dcf, node_->value()), error)) {
        dialogs::critical(this, QStringLiteral("无法写入/Cannot write %1: %2").arg(path, error));
        return false;
    }
    // Only a successful save moves the folder offered for DCF files.
    last_dcf_folder_ = QFileInfo(path).absolutePath();
    add_report(QStringLiteral("保存DCF/Saved %1 (%2 个值/values)")
                   .arg(QFileInfo(path).fileName())
                   .arg(with_value));
    return true;
}

std::optional<od::Dictionary> od_window::read_dcf(const QString& path) {
    // A DCF is parsed by the same reader as an EDS.
    od::ParseResult r = od::read_eds_file(path);
    if (r.ok()) return std::move(r.dictionary);
    dialogs::critical(this, QStringLiteral("DCF文件有误/The DCF file is malformed:\n%1\n%2")
                                .arg(QFileInfo(path).fileName(), r.error->text()));
    return std::nullopt;
}

// $NODEID is the node the DCF goes to; a DCF of another node is said, since its
// COB-IDs and other values written as plain numbers are that node's.
QStringList od_window::node_id_notes(const od::Dictionary& dcf, int node) const {
    // Returns at most one note. NodeID 0 means the DCF gave none; for example a DCF saved from
    // node 3 and restored to node 5 gets the note naming both.
    if (dcf.node_id == 0)
        return {
            QStringLiteral("DCF没有有效的NodeID：$NODEID按目标节点%1计算/The DCF gives no valid "
                           "NodeID: $NODEID is taken as node %1, the target")
                .arg(node)};
    if (dcf.node_id != node)
        return {
            QStringLiteral("注意：DCF保存自节点%1，目标为节点%2：$NODEID按%2计算，但以数字写出的值"
                           "（如COB-ID）仍属于节点%1/Note: the DCF was saved from node %1 and "
                           "the target is node %2: $NODEID is taken as %2, but values written "
                           "as plain numbers (COB-IDs) are still those of node %1")
                .arg(dcf.node_id)
                .arg(node)};
    return {};
}

void od_window::restore_dcf(const QString& path) {
    // Refused while another operation runs; a DCF that fails to parse starts nothing.
    if (busy()) return;
    std::optional<od::Dictionary> dcf = read_dcf(path);
    if (!dcf) return;
    last_dcf_folder_ = QFileInfo(path).absolutePath();
    PendingRestore p;
    p.dcf = std::move(*dcf);
    p.file = QFileInfo(path).fileName();
    p.node = node_->value();
    // The plan waits here until the drive's reads have finished.
    pending_restore_ = std::move(p);
    // Busy while the drive is checked; the batch of writes starts after the question.
    batch_total_ = 1;
    batch_done_ = 0;
    batch_title_ = QStringLiteral("恢复DCF/Restore");
    queue_.set_node_id(node_->value());
    set_busy_controls(true);
    add_report(QStringLiteral("恢复DCF/Restore %1 → 节点/node %2: 检查驱动器/checking the drive …")
                   .arg(pending_restore_->file)
                   .arg(pending_restore_->node));
    check_drive_before_restore();
    // The check's reads are queued first and then started at once.
    queue_.run_now();
}

// Reads the statusword and the RPDO mappings the data sheets know (1600h..1603h
// when they know none), so the restore can refuse process data and ask.
void od_window::check_drive_before_restore() {
    PendingRestore& p = *pending_restore_;
    // The union of the mapping indices both dictionaries list, so a mapping known to only one of
    // them is still read.
    std::set<uint16_t> mappings;
    for (const od::Dictionary* d : {&dictionary_, &p.dcf})
        for (const od::Object& o : d->objects)
            if (od::is_rpdo_mapping(o.index)) mappings.insert(o.index);
    if (mappings.empty())
        for (uint16_t i = 0x1600; i <= 0x1603; ++i) mappings.insert(i);
    // Counts the statusword read; each mapping read adds its own.
    p.reads_left = 1;
    queue_.add(SdoTransfer::upload(p.node, 0x6041, 0), [this](const SdoResult& r) {
        // The statusword is taken only when exactly 2 bytes came back, little-endian; otherwise it
        // stays unset and the question says the state is unknown.
        if (r.ok() && r.data.size() == 2)
            pending_restore_->statusword =
                load_u16_le(reinterpret_cast<const uint8_t*>(r.data.constData()), 2, 0);
        restore_read_done();
    });
    for (uint16_t index : mappings) read_rpdo_mapping(index);
}

// Reads sub 0 of a mapping and then each of its entries, adding the mapped objects to
// pending_restore_->mapped.
void od_window::read_rpdo_mapping(uint16_t index) {
    PendingRestore& p = *pending_restore_;
    ++p.reads_left;
    const int node = p.node;
    queue_.add(SdoTransfer::upload(node, index, 0), [this, node, index](const SdoResult& r) {
        // A failed or oddly sized sub 0 counts as no entries; the count is capped at 64.
        const int count = r.ok() && r.data.size() == 1 ? std::min(int(uint8_t(r.data[0])), 64) : 0;
        for (int sub = 1; sub <= count; ++sub) {
            // Each entry read is counted before it is queued, while this callback's own count is
            // still held, so the counter cannot reach 0 early.
            ++pending_restore_->reads_left;
            queue_.add(SdoTransfer::upload(node, index, uint8_t(sub)), [this](const SdoResult& e) {
                // Only 4-byte mapping entries are decoded; others still count down.
                if (e.ok() && e.data.size() == 4) {
                    const uint32_t entry =
                        load_u32_le(reinterpret_cast<const uint8_t*>(e.data.constData()), 4, 0);
                    if (const auto object = od::mapped_object(entry))
                        pending_restore_->mapped.insert(*object);
                }
                restore_read_done();
            });
        }
        // Released last: for a count of 2 the counter rises by 2 here and falls by 1.
        restore_read_done();
    });
}

void od_window::restore_read_done() {
    if (--pending_restore_->reads_left > 0) return;
    // The question is a modal box: asked from the event loop, not inside the queue's tick.
    QTimer::singleShot(0, this, [this] {
        // Checked again: a cancel may have ended the restore before the timer fires.
        if (pending_restore_ && pending_restore_->reads_left == 0) ask_and_restore();
    });
}

void od_window::ask_and_restore() {
    // Moved out and reset first, so nothing later refers to the pending state.
    const PendingRestore p = std::move(*pending_restore_);
    pending_restore_.reset();
    // The plan receives the objects found in the RPDO mappings.
    const od::RestorePlan plan = od::plan_restore(p.dcf, p.node, p.mapped);
    const QStringList notes = node_id_notes(p.dcf, p.node);
    for (const QString& n : notes) add_report(n);
    for (const od::SkippedEntry& e : plan.skipped)
        add_report(QStringLiteral("跳过/Skipped %1 %2: %3")
                       .arg(address(e.index, e.sub), e.name, e.reason));
    for (const QString& problem : plan.problems)
        add_report(QStringLiteral("未写入/Not written: ") + problem);
    // A file with nothing to write ends the batch of one without asking.
    if (plan.writes.empty()) {
        end_batch(
            QStringLiteral("恢复DCF/Restore: 文件中没有可写的值/no writable values in the file"));
        return;
    }
    // A refusal has already ended the batch inside confirm_restore.
    if (!confirm_restore(p, plan, notes)) return;
    run_restore(plan, p.node);
}

// Asks before anything is written; a drive with its power stage on is asked about twice.
bool od_window::confirm_restore(const PendingRestore& p, const od::RestorePlan& plan,
                                const QStringList& notes) {
    // Extra lines for the question: the node notes, and a note when the statusword could not be
    // read.
    QStringList details = notes;
    if (!p.statusword)
        details << QStringLiteral(
            "状态字6041h无法读取：驱动器状态未知/The statusword 6041h could "
            "not be read: the drive's state is unknown");
    dialogs::MessageRequest ask;
    ask.parent = this;
    ask.icon = QMessageBox::Question;
    ask.title = QStringLiteral("恢复DCF/Restore DCF");
    ask.text = QStringLiteral(
                   "将%1恢复到节点%2：写入%3个参数，跳过%4个过程数据/命令。开始？\n"
                   "Restore %1 onto node %2: %3 parameter writes, %4 process data or "
                   "commands skipped. Start?")
                   .arg(p.file)
                   .arg(p.node)
                   .arg(plan.writes.size())
                   .arg(plan.skipped.size());
    ask.informative_text = details.join(QLatin1Char('\n'));
    ask.buttons = QMessageBox::Yes | QMessageBox::No;
    // No is the default button, so Enter alone starts nothing.
    ask.default_button = QMessageBox::No;
    if (dialogs::message(ask) != QMessageBox::Yes) {
        end_batch(QStringLiteral("恢复DCF/Restore: 未开始/not started"));
        return false;
    }
    // The second question is asked only when the statusword was read and shows the drive enabled.
    if (!p.statusword || !od::drive_enabled(*p.statusword)) return true;
    ask.icon = QMessageBox::Warning;
    ask.text =
        QStringLiteral(
            "节点%1已使能（状态字%2h）。写入参数可能改变其运动。仍要恢复？\n"
            "Node %1 is enabled (statusword %2h). Writing its parameters may "
            "change how it moves. Restore anyway?")
            .arg(p.node)
            .arg(QString::number(*p.statusword, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    ask.informative_text.clear();
    if (dialogs::message(ask) != QMessageBox::Yes) {
        end_batch(
            QStringLiteral("恢复DCF/Restore: 驱动器已使能，未写入/the drive is enabled, "
                           "nothing written"));
        return false;
    }
    return true;
}

void od_window::run_restore(const od::RestorePlan& plan, int node) {
    // start_batch zeroes every counter, so the not-written and skipped counts are set after it.
    // Only planned writes are steps; problems and skipped entries appear only in the summary.
    start_batch(int(plan.writes.size()), QStringLiteral("恢复DCF/Restore"));
    batch_not_written_ = plan.problems.size();
    batch_skipped_ = int(plan.skipped.size());
    for (const od::PlannedWrite& w : plan.writes) {
        const uint16_t index = w.index;
        const uint8_t sub = w.sub;
        const QString name = w.name;
        queue_.add(SdoTransfer::download(node, index, sub, w.bytes), [this, index, sub,
                                                                      name](const SdoResult& r) {
            if (!r.ok()) {
                ++batch_failed_;
                add_report(
                    QStringLiteral("%1 %2: %3").arg(address(index, sub), name, r.describe()));
            }
            batch_step();
        });
    }
    queue_.run_now();
}

// Reads back each DCF value the device can give and reports each difference; failed reads are
// counted as failures, not as differences.
void od_window::compare_dcf(const QString& path) {
    if (busy()) return;
    const std::optional<od::Dictionary> dcf = read_dcf(path);
    if (!dcf) return;
    last_dcf_folder_ = QFileInfo(path).absolutePath();
    struct Check {
        uint16_t index;
        uint8_t sub;
        uint16_t type;
        QString name;
        od::Encoded expected;
        QString expected_text;
    };
    const int node = node_->value();
    std::vector<Check> checks;
    // Only entries that have a ParameterValue and are readable are checked; expected bytes are
    // encoded for the target node.
    for (const od::Object& o : dcf->objects)
        for (const od::Entry& e : o.entries)
            if (e.parameter_value && od::readable(e.access))
                checks.push_back({e.index, e.sub, e.data_type, e.name,
                                  od::encode_value(e.data_type, *e.parameter_value, node),
                                  *e.parameter_value});
    if (checks.empty()) {
        add_report(QStringLiteral("比较/Compare: 文件中没有值/no values in the file"));
        return;
    }
    start_batch(int(checks.size()), QStringLiteral("比较/Compare"));
    for (const QString& n : node_id_notes(*dcf, node)) add_report(n);
    for (const Check& c : checks) {
        queue_.add(SdoTransfer::upload(node, c.index, c.sub), [this, c](const SdoResult& res) {
            if (!res.ok()) {
                ++batch_failed_;
                add_report(QStringLiteral("%1 %2: %3")
                               .arg(address(c.index, c.sub), c.name, res.describe()));
            } else if (!c.expected.ok()) {
                // A file value that cannot be encoded counts as a difference once the drive has
                // answered.
                differences_ << address(c.index, c.sub);
                add_report(QStringLiteral("不同/Differs %1 %2: 驱动器/drive %3, 文件值无效/file "
                                          "value invalid: %4")
                               .arg(address(c.index, c.sub), c.name,
                                    od::format_value(c.type, res.data), c.expected.error));
            } else if (!od::same_value(c.type, od::eds_value_text(c.type, res.data),
                                       od::eds_value_text(c.type, c.expected.bytes))) {
                // Both printed as the tree shows values.
                differences_ << address(c.index, c.sub);
                add_report(QStringLiteral("不同/Differs %1 %2: 驱动器/drive %3, 文件/file %4")
                               .arg(address(c.index, c.sub), c.name,
                                    od::format_value(c.type, res.data),
                                    od::format_value(c.type, c.expected.bytes)));
            }
            // Written just before the last step, because that step ends the batch, so the count
            // comes before the summary line.
            if (batch_done_ + 1 == batch_total_)
                add_report(differences_.isEmpty()
                               ? QStringLiteral("比较/Compare: 无差异/no difference")
                               : QStringLiteral("比较/Compare: %1 处差异/differences")
                                     .arg(differences_.size()));
            batch_step();
        });
    }
    queue_.run_now();
}

void od_window::add_report(const QString& line) {
    // Every report line, including the queue's passed_over messages, is added through here.
    report_->appendPlainText(line);
}

QString od_window::report() const {
    // The whole text of the report area.
    return report_->toPlainText();
}

void od_window::set_busy_controls(bool busy_now) {
    // The node spin box is disabled too, so the node cannot change while a transfer runs.
    for (QWidget* w : std::initializer_list<QWidget*>{read_, write_, read_all_, restore_, compare_,
                                                      load_, node_})
        w->setEnabled(!busy_now);
    // Saving and reading all also need a loaded EDS; Read all is set again here, which replaces
    // its setting from the loop.
    save_->setEnabled(!busy_now && has_eds_);
    read_all_->setEnabled(!busy_now && has_eds_);
    // Cancel is enabled only while something runs.
    cancel_->setEnabled(busy_now);
}
