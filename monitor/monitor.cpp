/*
 * Shows monitor records as table rows: each record arrives as six successive strings through
 * recedata, which places them by the shared cell counters into a MonitorTableModel. The counters,
 * the model and link_state.frame_number restart together on clearing and on close, so that the
 * next record again lands in row 0 as number 1. The buttons switch link_state.monitor_enabled,
 * clear, export through run_export and open the bus trace.
 */
#include "monitor/monitor.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "link/link_state.h"
#include "monitor/export_table.h"
#include "monitor/monitor_table_model.h"
#include "shell/window_sizing.h"
#include "shell/windows.h"
#include "ui_monitor.h"

uint32_t cell_count = 0;
uint32_t cell_row = 0;
uint32_t cell_column = 0;

namespace {

QStringList column_headers() {
    return {QStringLiteral("数据/Data"),        QStringLiteral("时间/Time"),
            QStringLiteral("状态/Status"),      QStringLiteral("帧ID/Frame ID"),
            QStringLiteral("报文数据/Message"), QStringLiteral("注释/State")};
}
const int kColumnWidths[monitor::kColumns] = {90, 200, 100, 120, 250, 100};

void reset_placement() {
    cell_count = 0;
    cell_row = 0;
    cell_column = 0;
}

}  // namespace

monitor::monitor(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::monitor),
      rows_(new MonitorTableModel(column_headers(), this)) {
    ui->setupUi(this);
    set_up_table();
    ui->label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setWindowTitle(tr("数据监控"));
    // Below the Export button, in the status bar, so that no button of the
    // window moves or changes size.
    auto* trace_button = new QPushButton(QStringLiteral("总线跟踪 Bus trace"), this);
    trace_button->setObjectName(QStringLiteral("trace_button"));
    statusBar()->addPermanentWidget(trace_button);
    connect(trace_button, &QPushButton::clicked, this, &monitor::open_bus_trace);
    resize(width(), scaled_height_for_dpi(primary_logical_dpi(), height()));
}

monitor::~monitor() {
    delete ui;
}

void monitor::set_up_table() {
    QTableView* t = ui->tableWidget;
    t->setModel(rows_);
    for (int c = 0; c < kColumns; ++c) t->setColumnWidth(c, kColumnWidths[c]);
    t->setFocusPolicy(Qt::NoFocus);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    // Every row is 50 high: one default size instead of a size per row.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(kRowHeight);
    t->horizontalHeader()->setStretchLastSection(true);
}

// The row comes from the running count and the column wraps after six; e.g. after the first
// record, count 6 and column 6 put the seventh string in row 1, column 0, once a row is appended.
// The model starts with one row, so the first record needs no append.
void monitor::recedata(QString str) {
    cell_row = cell_count / kColumns;
    if (cell_column > kColumns - 1) {
        cell_column %= kColumns;
        rows_->append_row();
    }
    rows_->set_text(static_cast<int>(cell_row), static_cast<int>(cell_column), str);
    scroll_to_bottom_soon();
    ++cell_column;
    ++cell_count;
}

// A burst of strings shares one queued scroll: the flag drops further calls until the event loop
// runs the single-shot, so the view scrolls once per burst.
void monitor::scroll_to_bottom_soon() {
    if (scroll_pending_) return;
    scroll_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        scroll_pending_ = false;
        ui->tableWidget->scrollToBottom();
    });
}

void monitor::on_pushButton_clicked() {
    link_state.monitor_enabled = 1;
}

void monitor::on_pushButton_2_clicked() {
    link_state.monitor_enabled = 0;
}

void monitor::on_pushButton_3_clicked() {
    rows_->clear_to_one_row();
    reset_placement();
    link_state.frame_number = 1;
}

// The cell lambda reads the model through a pointer, so it holds only while the window lives; the
// partly filled last row is exported too.
void monitor::on_export_2_clicked() {
    const QTableView* t = ui->tableWidget;
    const MonitorTableModel* rows = rows_;
    ExportTable table;
    for (int c = 0; c < kColumns; ++c) {
        table.headers << rows->header(c);
        table.column_widths << t->columnWidth(c);
    }
    table.row_count = rows->rowCount();
    table.cell = [rows](int row, int column) { return rows->text(row, column); };
    run_export(this, table);
}

// close() runs closeEvent, which empties the table and also clears monitor_open.
void monitor::on_close_clicked() {
    close();
    link_state.monitor_open = 0;
}

// Emitting the third button's clicked signal runs on_pushButton_3_clicked through its by-name
// connection, which empties the table, so a reopened monitor starts empty and numbered from 1.
void monitor::closeEvent(QCloseEvent* event) {
    event->accept();
    emit ui->pushButton_3->clicked(false);
    reset_placement();
    link_state.frame_number = 1;
    link_state.monitor_open = 0;
}

void monitor::open_bus_trace() {
    show_bus_trace();
}
