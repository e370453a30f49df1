/*
 * Sends one frame typed into the window (identifier, data and remote flag) through the link's
 * exchange. It adds a table row for the sent frame and one row for each frame received during the
 * 5 ms wait. Showing and closing the window set link_state.console_shown to 1 and 0. When the
 * input does not parse, or the frame is not sent, no row is added.
 */
#include "console/custom_send.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QShowEvent>
#include <algorithm>

#include "console/frame_text.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/monitor_record.h"
#include "shell/dialogs.h"
#include "ui_custom_send.h"

namespace {

// The console waits a little less than the control windows' exchange.
constexpr int kReplyWaitMs = 5;

}  // namespace

custom_send::custom_send(QWidget* parent) : QMainWindow(parent), ui(new Ui::custom_send) {
    ui->setupUi(this);
    setWindowTitle(tr("自定义数据收发"));
    ui->tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
}

custom_send::~custom_send() {
    delete ui;
}

// Both fields are checked before anything is sent, and either one being invalid gives the same
// input error dialog.
void custom_send::on_send_clicked() {
    const QString data_text = ui->data->text();
    const FrameData data = parse_frame_data(data_text);
    const QString id_text = ui->COB_ID->text();
    const std::optional<uint32_t> id = parse_frame_id(id_text);
    if (!data.valid || !id) {
        dialogs::input_error(this, tr("输入数据格式错误"));
        return;
    }

    // Unlike the control windows' exchange, frames already waiting are not
    // passed over: they are listed as replies too. Every frame of the wait is
    // listed. Nothing goes to a monitor.
    ExchangeRequest request;
    request.id = *id;
    // The request points into `data`, which stays alive until the exchange call returns.
    request.data = data.bytes.data();
    request.length = data.length;
    request.remote = ui->checkBox->isChecked() ? 1 : 0;
    request.wait_ms = kReplyWaitMs;
    request.include_waiting = true;
    const ExchangeResult result = exchange(request);
    // A frame that was not sent adds no row, and this method shows nothing for it.
    if (!result.sent) return;

    // The sent row shows the data as typed, in upper case. Received rows are formatted from the
    // frames themselves.
    append_row(id_text, tr("发送成功"), data_text.toUpper());
    for (const CanFrame& f : result.received)
        append_row(format_frame_id(f.id), tr("接收"), format_frame_data(f.data.data(), f.length));
}

void custom_send::append_row(const QString& id, const QString& status, const QString& data) {
    QTableWidget* table = ui->tableWidget;
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(id));
    table->setItem(row, 1, new QTableWidgetItem(status));
    table->setItem(row, 2, new QTableWidgetItem(data));
}

void custom_send::on_clear_clicked() {
    // clearContents alone would leave empty rows behind. Removing from the last row down keeps the
    // remaining indices valid.
    ui->tableWidget->clearContents();
    for (int row = ui->tableWidget->rowCount() - 1; row >= 0; --row)
        ui->tableWidget->removeRow(row);
}

void custom_send::showEvent(QShowEvent* event) {
    link_state.console_shown = 1;
    QMainWindow::showEvent(event);
}

// Accepts the close directly, without calling QMainWindow::closeEvent.
void custom_send::closeEvent(QCloseEvent* event) {
    link_state.console_shown = 0;
    event->accept();
}
