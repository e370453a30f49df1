// The object-dictionary window against the simulated drive, with the EDS the
// build writes from the drive's own object table: read and write (a string by
// segmented transfer), the abort meaning of a refused write, read-all, save a
// DCF, change the drive, restore the DCF and compare, and a broken copy of the
// EDS refused with the line at fault.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "link/dispatcher.h"
#include "od/nmt_window.h"
#include "od/od_window.h"
#include "od/sdo_queue.h"
#include "sim/drive.h"
#include "tests/canopen/window_fixture.h"
#include "tests/export/small_disk.h"
#include "tests/support/test_support.h"
#include "trace/trace_model.h"
#include "trace/trace_window.h"

namespace {

QString shipped_eds() {
    return QCoreApplication::applicationDirPath() + "/Document/tarvolo-sim.eds";
}

class OdWithDriveTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    std::unique_ptr<od_window> window_;
    std::unique_ptr<testing_support::MessageRecorder> messages_;

    template <typename T>
    T* child(const char* name) {
        T* w = window_->findChild<T*>(QLatin1String(name));
        if (!w) qFatal("no widget %s", name);
        return w;
    }
    const sim::ObjectEntry& drive_entry(uint16_t index, uint8_t sub = 0) {
        const sim::ObjectEntry* e =
            testing_support::bus().drive(1)->canopen()->dictionary().find(index, sub);
        if (!e) qFatal("the drive has no %04X:%02X", index, sub);
        return *e;
    }
    void select(const QString& index_text) {
        const auto found = child<QTreeWidget>("tree")->findItems(
            index_text, Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        child<QTreeWidget>("tree")->setCurrentItem(found.first());
    }
    // One read or write through the widgets, run to its end.
    void run_single(const char* button) {
        child<QPushButton>(button)->click();
        for (int i = 0; i < 1000 && child<QLabel>("result")->text().endsWith("…"); ++i)
            QCoreApplication::processEvents();
        QVERIFY(!child<QLabel>("result")->text().endsWith("…"));
    }
    void wait_for_batch() {
        QSignalSpy finished(window_.get(), &od_window::batch_finished);
        if (window_->busy()) QVERIFY(finished.wait(10000));
    }
    QString last_report_since(int before) { return window_->report().mid(before); }
    // One write through the window, as the engineer would type it.
    void write(const QString& index_text, const QString& value) {
        select(index_text);
        child<QLineEdit>("value")->setText(value);
        run_single("write");
        QCOMPARE(child<QLabel>("abort")->text(), QString());
    }
    uint16_t statusword() { return uint16_t(drive_entry(0x6041).read()); }
    // A DCF saved from the drive while it runs a profile position move: its
    // controlword 001Fh, its mode and its target are in the file.
    QString dcf_of_a_running_drive() {
        write("6060", "1");
        for (const char* controlword : {"6", "7", "15"}) write("6040", controlword);
        write("607A", "30000");
        write("6040", "31");
        testing_support::bus().advance(std::chrono::milliseconds(200));
        window_->read_all();
        wait_for_batch();
        const QString dcf = dir_.path() + "/running.dcf";
        if (!window_->save_dcf(dcf)) qFatal("DCF not saved");
        return dcf;
    }

private slots:
    void init() {
        testing_support::reset_world({1});
        messages_ = std::make_unique<testing_support::MessageRecorder>();
        window_ = std::make_unique<od_window>();
        child<QSpinBox>("node_id")->setValue(1);
        QVERIFY2(window_->load_eds(shipped_eds()), qPrintable(messages_->texts().join('\n')));
    }
    void cleanup() {
        window_.reset();
        messages_.reset();
    }

    void read_and_write_objects_of_the_drive() {
        // The axis name is longer than four bytes: uploaded in segments.
        select("2000");
        run_single("read");
        QCOMPARE(child<QLineEdit>("value")->text(),
                 QString::fromStdString(drive_entry(0x2000).read_text()));
        QVERIFY(!child<QLineEdit>("value")->text().isEmpty());

        // A new name by segmented download, seen by the drive.
        testing_support::bus().clear_transmitted();
        child<QLineEdit>("value")->setText("Shoulder joint, axis 3");
        run_single("write");
        QCOMPARE(child<QLabel>("abort")->text(), QString());
        QCOMPARE(drive_entry(0x2000).read_text(), std::string("Shoulder joint, axis 3"));
        const QStringList sent = testing_support::sent_frames();
        QVERIFY2(sent.size() >= 4 && sent.first().startsWith("601 21 00 20 00 16"),
                 qPrintable(sent.join('\n')));

        // An integer by expedited transfer, both ways.
        select("1017");
        child<QLineEdit>("value")->setText("250");
        run_single("write");
        QCOMPARE(drive_entry(0x1017).read(), 250u);
        select("6081");
        run_single("read");
        QCOMPARE(child<QLineEdit>("value")->text(), QString::number(drive_entry(0x6081).read()));
    }

    void read_only_write_shows_the_abort_meaning() {
        const uint32_t device_type = drive_entry(0x1000).read();
        select("1000");
        child<QLineEdit>("value")->setText("0x12345678");
        run_single("write");
        QVERIFY(child<QLabel>("result")->text().contains("失败/failed"));
        QCOMPARE(child<QLabel>("abort")->text(),
                 QStringLiteral("节点中止/aborted by the node 06010002h: 试图写只读对象/Attempt to "
                                "write a read only object"));
        QCOMPARE(drive_entry(0x1000).read(), device_type);
    }

    // The disk fills while saving over an earlier DCF, or a new one: the
    // failure is said with its reason, nothing is reported as saved, and the
    // folder holds what it held before.
    void full_disk_keeps_the_earlier_dcf() {
        window_->read_all();
        wait_for_batch();
        const QString earlier = dir_.path() + "/earlier.dcf";
        QVERIFY(window_->save_dcf(earlier));
        QFile saved(earlier);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray earlier_bytes = saved.readAll();
        const QStringList files_before = QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden);
        const int report_before = window_->report().size();
        for (const QString& path : {earlier, dir_.path() + "/new.dcf"}) {
            messages_->clear();
            {
                const small_disk::Full full(dir_.path(), 4096);
                QVERIFY(!window_->save_dcf(path));
            }
            QCOMPARE(messages_->titles(), QStringList{"错误"});
            QVERIFY2(messages_->texts().first().contains("space", Qt::CaseInsensitive),
                     qPrintable(messages_->texts().first()));
        }
        QVERIFY(!last_report_since(report_before).contains("保存DCF/Saved"));
        QFile after(earlier);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), earlier_bytes);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), files_before);
    }

    void save_change_restore_compare() {
        window_->read_all();
        wait_for_batch();
        QVERIFY2(window_->report().contains(" 0 失败/failed"), qPrintable(window_->report()));
        const QString dcf = dir_.path() + "/drive.dcf";
        QVERIFY(window_->save_dcf(dcf));

        // Change a string, a communication object and a drive parameter.
        const std::string name = drive_entry(0x2000).read_text();
        const uint32_t heartbeat = drive_entry(0x1017).read();
        const uint32_t velocity = drive_entry(0x6081).read();
        QCOMPARE(drive_entry(0x2000).write_text("changed by hand"), 0u);
        QCOMPARE(drive_entry(0x1017).write(1000), 0u);
        QCOMPARE(drive_entry(0x6081).write(velocity + 77), 0u);
        int before = window_->report().size();
        window_->compare_dcf(dcf);
        wait_for_batch();
        QString report = last_report_since(before);
        QVERIFY2(report.contains("比较/Compare: 3 处差异/differences"), qPrintable(report));
        QVERIFY(report.contains("不同/Differs 2000:00 Axis name: 驱动器/drive changed by hand"));

        before = window_->report().size();
        window_->restore_dcf(dcf);
        wait_for_batch();
        report = last_report_since(before);
        QVERIFY2(report.contains("恢复DCF/Restore") && report.contains(" 0 失败/failed"),
                 qPrintable(report));
        QCOMPARE(drive_entry(0x2000).read_text(), name);
        QCOMPARE(drive_entry(0x1017).read(), heartbeat);
        QCOMPARE(drive_entry(0x6081).read(), velocity);

        before = window_->report().size();
        window_->compare_dcf(dcf);
        wait_for_batch();
        report = last_report_since(before);
        QVERIFY2(report.contains("比较/Compare: 无差异/no difference") &&
                     !report.contains("不同/Differs"),
                 qPrintable(report));
    }

    // The CANopen window polls the node while a read-all of its strings runs:
    // each tick of the read-all does one exchange here and the poll is asked
    // between every two, yet every segment reaches its transfer (the poll reads
    // the node only between transfers).
    void segmented_read_all_beside_the_polling_canopen_window() {
        const QString strings = dir_.path() + "/strings.eds";
        QFile eds(strings);
        QVERIFY(eds.open(QIODevice::WriteOnly));
        for (const char* index : {"1008", "1009", "100A", "2000"})
            eds.write(QByteArray("[") + index + "]\nParameterName=Text " + index +
                      "\nDataType=0x0009\nAccessType=ro\n");
        eds.close();
        QVERIFY(window_->load_eds(strings));
        testing_support::connect_node_as_node_window(1);
        testing_support::CanopenWindow canopen;
        canopen.window->casuals();
        QVERIFY(canopen.window->polling());
        window_->findChild<od::SdoQueue*>()->set_slice(std::chrono::milliseconds(0));

        int polls_that_read = 0;
        window_->read_all();
        while (window_->busy()) {
            testing_support::bus().clear_transmitted();
            canopen.window->tim();
            if (!testing_support::sent_frames().isEmpty()) ++polls_that_read;
            QCoreApplication::processEvents();
        }
        QVERIFY2(window_->report().contains("4 完成/done, 0 失败/failed"),
                 qPrintable(window_->report()));
        for (const uint16_t index : {0x1008, 0x1009, 0x100A, 0x2000}) {
            const QByteArray* value = window_->read_value(index, 0);
            QVERIFY(value);
            QCOMPARE(*value, QByteArray::fromStdString(drive_entry(index).read_text()));
        }
        QVERIFY(polls_that_read >= 3);  // between the four transfers
        QVERIFY(canopen.window->polling());
    }

    // A minute of bus time on one drive: the CANopen window polls every second,
    // the object-dictionary window reads the whole dictionary over and over, the
    // NMT panel follows the drive's heartbeat (every 100 ms), and for the second
    // half the drive sends every reply twice. No reply is lost or taken by the
    // wrong listener: every read-all ends without a failure and with the drive's
    // own values, every poll shows the drive's position, and the window never
    // takes the node for lost.
    void busy_minute_on_one_drive_loses_no_reply() {
        testing_support::connect_node_as_node_window(1);
        testing_support::CanopenWindow canopen;
        canopen.window->casuals();
        QVERIFY(canopen.window->polling());
        QVERIFY(drive_entry(0x1017).write(100) == 0);
        nmt_window panel;
        panel.show();
        TraceWindow trace;
        trace.show();  // records from its first show
        const uint64_t sent_before = testing_support::bus().outside_frames();
        auto* clock = dynamic_cast<ManualClockPort*>(&FrameDispatcher::instance().port());
        QVERIFY(clock);

        const QRegularExpression summary(QStringLiteral("(\\d+) 完成/done, (\\d+) 失败/failed"));
        int read_alls = 0, polls = 0;
        const auto check_read_all = [&] {
            const QString report = window_->report().right(600);  // the last batch's summary
            QRegularExpressionMatch last;
            for (auto it = summary.globalMatch(report); it.hasNext();) last = it.next();
            QVERIFY2(last.hasMatch(), qPrintable(report));
            QCOMPARE(last.captured(2), QStringLiteral("0"));
            QCOMPARE(*window_->read_value(0x1008, 0),
                     QByteArray::fromStdString(drive_entry(0x1008).read_text()));
            QCOMPARE(*window_->read_value(0x1017, 0), QByteArray::fromHex("6400"));
            ++read_alls;
        };
        window_->read_all();
        for (int ms = 0; ms < 60000; ms += 10) {
            if (ms == 30000) testing_support::bus().set_duplicate_replies(1, true);
            testing_support::bus().advance(std::chrono::milliseconds(10));
            clock->advance(std::chrono::milliseconds(10));
            if (ms % 1000 == 0) {
                canopen.window->tim();
                QVERIFY(canopen.window->polling());
                QCOMPARE(canopen.label("position")->text(),
                         QString::number(int32_t(drive_entry(0x6064).read())));
                ++polls;
            }
            QCoreApplication::processEvents();
            panel.poll();
            trace.drain();
            if (ms % 2000 == 1990) {  // a read-all every two seconds
                QVERIFY(!window_->busy());
                check_read_all();
                window_->read_all();
            }
        }
        testing_support::bus().set_duplicate_replies(1, false);
        QCOMPARE(polls, 60);
        QCOMPARE(read_alls, 30);
        // The trace heard every frame the program sent, and lost none.
        trace.drain();
        const TraceStore& store = trace.model()->store();
        size_t traced_sent = 0;
        for (uint64_t seq = store.first_seq(); seq < store.end_seq(); ++seq)
            traced_sent += store.at(seq).transmitted() ? 1 : 0;
        QCOMPARE(uint64_t(traced_sent), testing_support::bus().outside_frames() - sent_before);
        QCOMPARE(trace.dropped(), uint64_t(0));
        const auto* states = panel.findChild<QTableWidget*>("nmt_states");
        QVERIFY(states && states->rowCount() == 1);
        QVERIFY2(!states->item(0, 1)->text().startsWith(QStringLiteral("丢失")),
                 qPrintable(states->item(0, 1)->text()));
    }

    void restore_leaves_a_disabled_drive_disabled_and_still() {
        const QString dcf = dcf_of_a_running_drive();
        write("6040", "6");  // shut down: the power stage is off
        testing_support::bus().advance(std::chrono::seconds(1));
        const int32_t position = testing_support::bus().drive(1)->position();
        QCOMPARE(statusword() & 0x6F, 0x21);
        QVERIFY(position != 30000);
        const int before = window_->report().size();
        messages_->clear();

        window_->restore_dcf(dcf);
        wait_for_batch();
        testing_support::bus().advance(std::chrono::seconds(2));
        QCOMPARE(statusword() & 0x6F, 0x21);
        QCOMPARE(testing_support::bus().drive(1)->position(), position);
        QCOMPARE(drive_entry(0x6040).read(), 6u);
        // Asked once, naming the node and the count of writes.
        QCOMPARE(messages_->texts().size(), 1);
        QVERIFY2(messages_->texts().first().contains(
                     QRegularExpression("Restore running.dcf onto node 1: \\d+ parameter writes")),
                 qPrintable(messages_->texts().first()));
        const QString report = last_report_since(before);
        for (const char* skipped : {"跳过/Skipped 6040:00 Controlword: the controlword",
                                    "跳过/Skipped 6060:00 Modes of operation: a set-point",
                                    "跳过/Skipped 607A:00 Target position: a set-point"})
            QVERIFY2(report.contains(QString::fromUtf8(skipped)), qPrintable(report));
        QVERIFY2(report.contains(" 0 失败/failed, "), qPrintable(report));
    }

    void restore_onto_an_enabled_drive_is_asked_twice() {
        const QString dcf = dcf_of_a_running_drive();
        QCOMPARE(drive_entry(0x1017).write(1000), 0u);
        QCOMPARE(statusword() & 0x6F, 0x27);
        messages_->clear();
        messages_->answer_next(QMessageBox::Yes);
        messages_->answer_next(QMessageBox::No);
        testing_support::bus().clear_transmitted();
        window_->restore_dcf(dcf);
        wait_for_batch();
        QCOMPARE(messages_->texts().size(), 2);
        QVERIFY2(messages_->texts().last().contains("Node 1 is enabled (statusword"),
                 qPrintable(messages_->texts().last()));
        for (const QString& frame : testing_support::sent_frames())  // reads only: 40h
            QVERIFY2(!frame.startsWith("601 ") || frame.startsWith("601 40") ||
                         frame.startsWith("601 60"),
                     qPrintable(frame));
        QCOMPARE(drive_entry(0x1017).read(), 1000u);
        QVERIFY(window_->report().contains("the drive is enabled, nothing written"));

        messages_->clear();  // Yes to both: the parameters are written, the drive stays as it is
        window_->restore_dcf(dcf);
        wait_for_batch();
        QCOMPARE(messages_->texts().size(), 2);
        QVERIFY(drive_entry(0x1017).read() != 1000u);
        QCOMPARE(statusword() & 0x6F, 0x27);
    }

    void malformed_copy_of_the_eds_names_its_line_data() {
        QTest::addColumn<QString>("find");
        QTest::addColumn<QString>("replace");
        QTest::addColumn<QString>("expected");
        QTest::newRow("access type") << "[2000]\nParameterName=Axis name\nObjectType=0x7\n"
                                        "DataType=0x0009\nAccessType=rw"
                                     << "[2000]\nParameterName=Axis name\nObjectType=0x7\n"
                                        "DataType=0x0009\nAccessType=sometimes"
                                     << "AccessType \"sometimes\"";
        QTest::newRow("section header") << "[2000]"
                                        << "[2000"
                                        << "neither [section] nor key=value";
        QTest::newRow("data type") << "[2000]\nParameterName=Axis name\nObjectType=0x7\n"
                                      "DataType=0x0009"
                                   << "[2000]\nParameterName=Axis name\nObjectType=0x7\n"
                                      "DataType=nine"
                                   << "DataType \"nine\"";
    }
    void malformed_copy_of_the_eds_names_its_line() {
        QFETCH(QString, find);
        QFETCH(QString, replace);
        QFETCH(QString, expected);
        QFile shipped(shipped_eds());
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(shipped.readAll()).replace("\r\n", "\n");
        const int at = text.indexOf(find);
        QVERIFY(at > 0);
        // The fault is on the last line of the replaced text.
        const int line = text.left(at).count('\n') + replace.count('\n') + 1;
        text.replace(at, find.size(), replace);
        const QString path = dir_.path() + "/broken.eds";
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(text.toUtf8());
        broken.close();

        const size_t objects = window_->dictionary().objects.size();
        QVERIFY(!window_->load_eds(path));
        QCOMPARE(messages_->texts().size(), 1);
        const QString message = messages_->texts().first();
        QVERIFY2(message.contains("broken.eds") &&
                     message.contains(QStringLiteral("line %1: ").arg(line)) &&
                     message.contains(expected),
                 qPrintable(message));
        QCOMPARE(window_->dictionary().objects.size(), objects);  // the loaded EDS stays
    }
};

}  // namespace

QTEST_MAIN(OdWithDriveTest)
#include "test_od_with_drive.moc"
