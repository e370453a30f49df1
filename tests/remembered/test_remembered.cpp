// Inputs remembered between runs: what the user typed or chose in one
// window's life is there in the next one, read from one INI file.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "link/link_state.h"
#include "monitor/export_table.h"
#include "node/Set_node.h"
#include "shell/remembered.h"
#include "shell/window_sizing.h"
#include "tests/export/small_disk.h"
#include "tests/support/scan_warm_up.h"
#include "tests/support/test_support.h"

using testing_support::MessageRecorder;
using testing_support::reset_world;

namespace {

// Looks up a widget by object name and type; qFatal ends the whole test run when it is missing, so
// a renamed widget fails loudly instead of giving a null pointer.
template <typename T>
T* child(QWidget* window, const char* name) {
    T* w = window->findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no child %s", name);
    return w;
}

void type_into(QWidget* window, const char* field, const QString& text) {
    QLineEdit* edit = child<QLineEdit>(window, field);
    // Selecting all first makes the typed text replace whatever the field holds, such as a
    // remembered value, instead of being appended to it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Scans, its warm-up without pauses, and lets the warm-up end, which lists
// what answered.
void scan(Set_node& node) {
    testing_support::make_warm_up_instant(node);
    child<QPushButton>(&node, "Scan")->click();
    testing_support::finish_warm_up(node);
    // The hidden progress bar shows the warm-up has ended; a failure here returns only from this
    // helper, so callers check QTest::currentTestFailed() afterwards.
    QVERIFY(child<QProgressBar>(&node, "progressBar")->isHidden());
}

// Six headers with six matching widths and one row whose cells show their column index; the
// content only has to be exportable.
ExportTable one_row_table() {
    ExportTable t;
    t.headers = QStringList{"a", "b", "c", "d", "e", "f"};
    t.column_widths = {90, 200, 100, 120, 250, 317};
    t.row_count = 1;
    t.cell = [](int, int c) { return QString::number(c); };
    return t;
}

}  // namespace

class TestRemembered : public QObject {
    Q_OBJECT
private slots:
    // The temporary folder outlives each test, so removing the INI file gives every test an empty
    // store; nodes 3, 17 and 20 are on the bus.
    void init() {
        QVERIFY(dir_.isValid());
        file_ = dir_.filePath("config/tarvolo.ini");
        QFile::remove(file_);
        remembered::use_file(file_);
        reset_world({3, 17, 20});
        set_logical_dpi_override(0);
    }
    // An empty path detaches the store, so nothing a later test does writes into the temporary
    // folder.
    void cleanup() { remembered::use_file(QString()); }

    void default_file_is_in_the_config_folder() {
        // The expected path is the config folder under XDG_CONFIG_HOME, then the application's own
        // folder and file.
        qputenv("XDG_CONFIG_HOME", dir_.filePath("xdg").toLocal8Bit());
        QCOMPARE(remembered::default_file(), dir_.filePath("xdg/tarvolo/tarvolo.ini"));
    }

    void node_window_inputs_survive_a_restart() {
        MessageRecorder boxes;
        {
            Set_node node;
            type_into(&node, "Min", "15");
            type_into(&node, "Max", "20");
            QComboBox* protocol = child<QComboBox>(&node, "comboBox");
            QCOMPARE(protocol->currentIndex(), 0);
            QTest::keyClick(protocol, Qt::Key_Down);  // the user picks the second protocol
            const QString chosen = protocol->currentText();
            scan(node);
            if (QTest::currentTestFailed()) return;
            // With Min 15 and Max 20 the scan skips node 3, so the list holds 17 then 20 and row 1
            // is node 20.
            child<QListWidget>(&node, "listWidget_2")->setCurrentRow(1);  // node 20
            child<QPushButton>(&node, "Connect")->click();
            QCOMPARE(link_state.node_id, 20);
            type_into(&node, "cycle_period", "500");
            child<QPushButton>(&node, "Disconnect")->click();
            // Read while the window is still open, this shows the protocol was written when it
            // changed, not only when the window closed.
            QCOMPARE(QSettings(file_, QSettings::IniFormat).value("node/protocol").toString(),
                     chosen);
        }
        remembered::use_file(file_);  // a new run reads the file afresh
        reset_world({3, 17, 20});
        Set_node node;
        QCOMPARE(child<QLineEdit>(&node, "Min")->text(), QString("15"));
        QCOMPARE(child<QLineEdit>(&node, "Max")->text(), QString("20"));
        QCOMPARE(child<QComboBox>(&node, "comboBox")->currentIndex(), 1);
        QVERIFY(child<QLineEdit>(&node, "cycle_period")->text().isEmpty());  // until connected
        scan(node);
        if (QTest::currentTestFailed()) return;
        child<QPushButton>(&node, "Connect")->click();  // no row picked: the last node
        QCOMPARE(link_state.node_id, 20);
        QCOMPARE(child<QLineEdit>(&node, "cycle_period")->text(), QString("500"));
        QVERIFY(boxes.messages().isEmpty());
    }

    void without_a_file_nothing_is_remembered() {
        remembered::use_file(QString());
        {
            Set_node node;
            type_into(&node, "Min", "15");
        }
        remembered::use_file(file_);
        Set_node node;
        // "1" is the field's value when nothing was remembered; the 15 typed without a file was
        // never stored.
        QCOMPARE(child<QLineEdit>(&node, "Min")->text(), QString("1"));
        QVERIFY(!QFile::exists(file_));
    }

    void export_opens_in_the_last_folder_and_type() {
        const QString folder = dir_.filePath("exports");
        QVERIFY(QDir().mkpath(folder));
        QList<dialogs::SaveFileRequest> asked;
        // Every request is recorded, and each answer picks the .xlsx filter and the name run1 in
        // the exports folder.
        dialogs::set_save_file_handler([&](const dialogs::SaveFileRequest& r, QString* filter) {
            asked << r;
            *filter = QStringLiteral("Excel 2007 Files(*.xlsx)");
            return folder + "/run1";
        });
        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::No);
        boxes.answer_next(QMessageBox::No);
        run_export(nullptr, one_row_table());
        QVERIFY(QFile::exists(folder + "/run1.xlsx"));
        run_export(nullptr, one_row_table());
        dialogs::set_save_file_handler(nullptr);
        QCOMPARE(asked.size(), 2);
        // The first export starts from the current folder with the .xls filter; the second starts
        // in the folder last saved to, with the type chosen there.
        QCOMPARE(asked[0].start_path, QString("./Tarvolo_data.xls"));
        QCOMPARE(asked[0].selected_filter, QString("Excel Files(*.xls)"));
        QCOMPARE(asked[1].start_path, folder + "/Tarvolo_data.xls");
        QCOMPARE(asked[1].selected_filter, QString("Excel 2007 Files(*.xlsx)"));
    }

    // The disk fills: the earlier file keeps every byte, the failure is said
    // once (not at every keystroke), and the next change with room again
    // writes all that was remembered meanwhile.
    void full_disk_keeps_the_earlier_file() {
        // Written while the disk has room, so an earlier file exists to compare against.
        remembered::set_value("node/scan_from", "5");
        auto bytes_of = [this] {
            QFile f(file_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray earlier = bytes_of();
        QVERIFY(earlier.contains("scan_from=5"));
        MessageRecorder boxes;
        {
            // While this object lives the folder has room for only 10 bytes, so both of the
            // following writes are refused.
            const small_disk::Full full(dir_.path(), 10);
            remembered::set_value("node/scan_from", "6");
            remembered::set_value("node/scan_to", "9");
        }
        QCOMPARE(bytes_of(), earlier);
        // The hidden-file listing also shows that no leftover temporary file was kept beside the
        // INI file.
        QCOMPARE(QDir(dir_.filePath("config")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"tarvolo.ini"});
        // QTRY_COMPARE waits for the message to appear; two refused writes still give exactly one
        // message.
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().first().contains(file_) &&
                     boxes.texts().first().contains("space", Qt::CaseInsensitive),
                 qPrintable(boxes.texts().first()));
        // With room again, this single change also writes the 6 and 9 that were refused earlier.
        remembered::set_value("node/cycle", "500");
        const QSettings now(file_, QSettings::IniFormat);
        QCOMPARE(now.value("node/scan_from").toString(), QString("6"));
        QCOMPARE(now.value("node/scan_to").toString(), QString("9"));
    }

private:
    // Created once with the test object, so all tests share this folder.
    QTemporaryDir dir_;
    QString file_;
};

QTEST_MAIN(TestRemembered)
#include "test_remembered.moc"
