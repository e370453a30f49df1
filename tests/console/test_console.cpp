/*
 * Drives the free-form frame console through its real widgets. Each slot types an identifier and a
 * data text, clicks send, and then checks three things: the frames the simulated bus recorded, the
 * rows added to the three-column table, and any message box the recorder caught. init builds a new
 * console and resets the world with no drives, so the only replies are frames a test injects
 * itself. The data rows also call parse_frame_data directly, so the parser and the window must
 * agree on every text.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "console/custom_send.h"
#include "console/frame_text.h"
#include "link/link_state.h"
#include "tests/support/test_support.h"

using testing_support::MessageRecorder;
using testing_support::sent_frames;

namespace {

QStringList row_texts(QTableWidget* table, int row) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        QTableWidgetItem* item = table->item(row, c);
        out << (item ? item->text() : QString("<none>"));
    }
    return out;
}

}  // namespace

class TestConsole : public QObject {
    Q_OBJECT

private:
    // Owned by the test: init creates it and cleanup deletes it, so each slot starts with an empty
    // table and an unchecked remote box.
    custom_send* console = nullptr;
    // Each helper looks its widget up by object name on every call; a renamed widget gives null
    // and the test crashes at first use.
    QLineEdit* id_field() { return console->findChild<QLineEdit*>("COB_ID"); }
    QLineEdit* data_field() { return console->findChild<QLineEdit*>("data"); }
    QCheckBox* remote_box() { return console->findChild<QCheckBox*>("checkBox"); }
    QTableWidget* table() { return console->findChild<QTableWidget*>("tableWidget"); }
    void click(const char* name) { console->findChild<QPushButton*>(name)->click(); }
    // Both fields are filled before the click because the send handler reads the identifier and
    // the data when the button is pressed.
    void send(const QString& id, const QString& data) {
        id_field()->setText(id);
        data_field()->setText(data);
        click("send");
    }

private slots:
    void init() {
        // No drives: only what a test injects comes back.
        testing_support::reset_world({});
        // A new console per slot keeps rows, field texts and the remote box from carrying over
        // between tests.
        console = new custom_send;
    }
    // Deleting here, not in init, lets each slot inspect the window after its last click.
    void cleanup() {
        delete console;
        console = nullptr;
    }

    // Pins the fixed form: the window title, the label texts, widths and font size, the button
    // captions, the three header labels, an empty table and a table that cannot be edited.
    void form_texts() {
        QCOMPARE(console->windowTitle(), QStringLiteral("自定义数据收发"));
        auto* label = console->findChild<QLabel*>("label");
        auto* label_2 = console->findChild<QLabel*>("label_2");
        QCOMPARE(label->text(), QStringLiteral("帧ID\nFrame ID       "));
        QCOMPARE(label_2->text(), QStringLiteral("Data         "));
        QCOMPARE(label->minimumWidth(), 105);
        QCOMPARE(label->maximumWidth(), 105);
        QCOMPARE(label_2->maximumWidth(), 105);
        QCOMPARE(label_2->font().pointSize(), 11);
        QCOMPARE(remote_box()->text(), QStringLiteral("远程帧\nRemote"));
        QVERIFY(!remote_box()->isChecked());
        QCOMPARE(console->findChild<QPushButton*>("send")->text(), QStringLiteral("发送\nSend"));
        QCOMPARE(console->findChild<QPushButton*>("clear")->text(), QStringLiteral("清空\nClear"));
        QCOMPARE(table()->columnCount(), 3);
        QCOMPARE(table()->rowCount(), 0);
        QStringList headers;
        for (int c = 0; c < 3; ++c) headers << table()->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({"帧ID/Frame ID", "状态/Status", "数据/Data"}));
        QCOMPARE(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    // Each blank starts a new field and an empty field sends 00, so "11 22 " gives 11 22 00 and "1
    // 2" gives 01 00 02. A field that is not hexadecimal, like GG, also sends 00 and the text
    // stays valid. A field longer than two digits is refused, and so are nine fields; eight blanks
    // alone make nine empty ones. A tab is not a separator, so "1\t2" is one three-character
    // field.
    void data_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("bytes");  // as sent: upper-case pairs
        QTest::newRow("three values") << "11 22 33" << true << "11 22 33";
        QTest::newRow("lower case") << "0a 1b" << true << "0A 1B";
        QTest::newRow("single digit") << "1" << true << "01";
        QTest::newRow("trailing blank") << "11 22 " << true << "11 22 00";
        QTest::newRow("leading blank") << " 11" << true << "00 11";
        QTest::newRow("double blank") << "1  2" << true << "01 00 02";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("not hexadecimal") << "GG 12" << true << "00 12";
        QTest::newRow("eight values") << "1 2 3 4 5 6 7 ff" << true << "01 02 03 04 05 06 07 FF";
        QTest::newRow("three digits") << "123" << false << "";
        QTest::newRow("long second value") << "11 2233" << false << "";
        QTest::newRow("nine values") << "1 2 3 4 5 6 7 8 9" << false << "";
        QTest::newRow("nine empty values") << "        " << false << "";
        QTest::newRow("tab is not a separator") << "1\t2" << false << "";
    }
    // The pure parser and the window agree: what the parser accepts goes out
    // byte for byte, what it refuses raises the box and sends nothing.
    void data_text() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, bytes);

        // The parser is checked alone first. Even for a refused text its length must not pass
        // eight.
        const FrameData parsed = parse_frame_data(text);
        QCOMPARE(parsed.valid, valid);
        QVERIFY(parsed.length <= 8);

        MessageRecorder recorder;
        // The identifier is a fixed valid one, so only the data text decides whether the frame
        // goes out.
        send("601", text);
        // A refused text raises one Question-icon box with only an Ok button, and leaves both the
        // bus and the table untouched.
        if (!valid) {
            QCOMPARE(recorder.messages().size(), 1);
            const dialogs::MessageRequest& box = recorder.messages().first();
            QCOMPARE(box.title, QStringLiteral("错误"));
            QCOMPARE(box.text, QStringLiteral("输入数据格式错误"));
            QCOMPARE(box.icon, QMessageBox::Question);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QVERIFY(sent_frames().isEmpty());
            QCOMPARE(table()->rowCount(), 0);
            return;
        }
        QVERIFY(recorder.messages().isEmpty());
        // Data text that yields no bytes sends the identifier alone, so the expected frame is
        // "601" with no trailing blank.
        const QString expected = bytes.isEmpty() ? QString("601") : "601 " + bytes;
        QCOMPARE(sent_frames(), QStringList{expected});
        QCOMPARE(table()->rowCount(), 1);
        // The row shows the typed text upper-cased, not the re-formatted bytes: " 11" stays " 11"
        // in the row while the frame carries 00 11.
        QCOMPARE(row_texts(table(), 0), QStringList({"601", "发送成功", text.toUpper()}));
    }

    // Only a hexadecimal 11-bit identifier is sent; anything else raises the
    // format-error box, since it used to go out as identifier 0 (the NMT
    // broadcast that, with 81 00, resets every node on the bus).
    void identifier_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent_id");  // empty: refused
        QTest::newRow("plain") << "601"
                               << "601";
        QTest::newRow("lower case stays in the row") << "7ff"
                                                     << "7FF";
        QTest::newRow("zero typed on purpose") << "0"
                                               << "0";
        // Leading zeros are dropped in the sent identifier, so twelve typed characters pass when
        // the value fits. 800 is one past 7FF and is refused.
        QTest::newRow("leading zeros") << "000000000601"
                                       << "601";
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("not hexadecimal") << "xyz" << QString();
        QTest::newRow("negative") << "-1" << QString();
        QTest::newRow("Chinese numerals") << "六〇一" << QString();
        QTest::newRow("above 11 bits") << "800" << QString();
        QTest::newRow("too long for 32 bits") << "1234567890123" << QString();
    }
    // The data is always 81 00, so each row shows which identifier that frame would reach. A
    // refused identifier must produce exactly one error box and no frame or row.
    void identifier() {
        QFETCH(QString, typed);
        QFETCH(QString, sent_id);
        MessageRecorder recorder;
        send(typed, "81 00");
        if (sent_id.isEmpty()) {
            QCOMPARE(recorder.titles(), QStringList{"错误"});
            QCOMPARE(recorder.texts(), QStringList{"输入数据格式错误"});
            QVERIFY(sent_frames().isEmpty());
            QCOMPARE(table()->rowCount(), 0);
            return;
        }
        QVERIFY(recorder.messages().isEmpty());
        QCOMPARE(sent_frames(), QStringList{sent_id + " 81 00"});
        // The first column keeps the identifier as typed, so "7ff" and "000000000601" appear there
        // unchanged while the frame carries 7FF and 601.
        QCOMPARE(table()->item(0, 0)->text(), typed);
    }

    // With the remote box checked the frame carries the R mark and still the two typed bytes, as
    // the name of the slot says.
    void remote_frame_keeps_typed_length() {
        remote_box()->setChecked(true);
        send("601", "00 00");
        QCOMPARE(sent_frames(), QStringList{"601 R 00 00"});
    }

    // Frames waiting before the send are listed as replies: the console does
    // not empty the receive buffer first. Nothing reaches a monitor.
    void replies_are_listed() {
        // The monitor flag is raised to show the replies still go only to the table. The two
        // injected frames come back as rows 1 and 2 in the order they were queued.
        link_state.monitor_open = 1;
        testing_support::bus().inject(sim::Frame::make(0x581, {0x43, 0x00, 0x10, 0x00}));
        testing_support::bus().inject(sim::Frame::make(0x1A, {}));
        send("601", "40 00 10 00");
        QCOMPARE(table()->rowCount(), 3);
        QCOMPARE(row_texts(table(), 0), QStringList({"601", "发送成功", "40 00 10 00"}));
        // Received bytes are each followed by a blank, so a 4-byte reply ends in a space and the
        // empty frame 0x1A shows an empty cell.
        QCOMPARE(row_texts(table(), 1), QStringList({"581", "接收", "43 00 10 00 "}));
        QCOMPARE(row_texts(table(), 2), QStringList({"1A", "接收", ""}));
        // After the exchange the shared link state holds frame_number 1 and reply_length 0.
        QCOMPARE(link_state.frame_number, 1u);
        QCOMPARE(link_state.reply_length, 0);
    }

    void transmit_failure_is_silent() {
        // The world is reset with the bus transmission failing. The console then adds no row and
        // shows no box.
        testing_support::reset_world({}, false);
        MessageRecorder recorder;
        send("601", "01");
        QCOMPARE(table()->rowCount(), 0);
        QVERIFY(recorder.messages().isEmpty());
    }

    // Clear empties the table, so the next send writes row 0 instead of continuing after the two
    // earlier rows.
    void clear_then_send_starts_at_row_zero() {
        testing_support::bus().inject(sim::Frame::make(0x581, {0x01}));
        send("601", "01");
        QCOMPARE(table()->rowCount(), 2);
        click("clear");
        QCOMPARE(table()->rowCount(), 0);
        send("602", "02");
        QCOMPARE(table()->rowCount(), 1);
        QCOMPARE(row_texts(table(), 0), QStringList({"602", "发送成功", "02"}));
    }

    // console_shown in the shared link state follows show and close. Closing only hides the
    // window; the sent row survives.
    void shown_flag_follows_show_and_close() {
        console->show();
        QCOMPARE(link_state.console_shown, uint8_t(1));
        send("601", "01");
        console->close();
        QCOMPARE(link_state.console_shown, uint8_t(0));
        QVERIFY(!console->isVisible());
        QCOMPARE(table()->rowCount(), 1);  // closing keeps the table
    }
};

QTEST_MAIN(TestConsole)
#include "test_console.moc"
