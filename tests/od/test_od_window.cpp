// The object-dictionary window against a node with an SDO server: browse and
// search the EDS, read and write by type (a string by segmented transfer),
// abort meanings, read-all with its progress and cancel, save a DCF, restore
// it and compare.
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "od/od_window.h"
#include "od/values.h"
#include "tests/od/dictionary_node.h"
#include "tests/support/test_support.h"

using testing_support::DictionaryNode;

namespace {

// Packs the value low byte first, the byte order SDO payloads use, so u16(100) gives 64h 00h, the
// two bytes a 16-bit entry holds on the node.
QByteArray u16(uint16_t v) {
    return QByteArray() + char(v & 0xFF) + char(v >> 8);
}
// Four bytes, low byte first, of the two's-complement value: i32(-5) gives FB FF FF FF, which the
// hex view later shows as 0xFFFFFFFB.
QByteArray i32(int32_t v) {
    QByteArray b(4, '\0');
    // The shift works on the unsigned copy so a negative value shifts in zeros; byte i takes bits
    // 8i to 8i+7 of the value.
    for (int i = 0; i < 4; ++i) b[i] = char(uint32_t(v) >> (8 * i));
    return b;
}

// The EDS every slot loads: six top-level objects, one of them (1018) a record with two
// sub-entries, so the tree holds eight items. The DataType codes are those of CiA 301: 0x0009
// VISIBLE_STRING, 0x0006 UNSIGNED16, 0x0005 UNSIGNED8, 0x0007 UNSIGNED32, 0x0004 INTEGER32. Entry
// 1008 is const, so writing it must fail.
const char kSheet[] =
    "[1008]\nParameterName=Manufacturer device name\nDataType=0x0009\nAccessType=const\n"
    "[1018]\nParameterName=Identity object\nObjectType=0x9\nSubNumber=2\n"
    "[1018sub0]\nParameterName=Number of entries\nDataType=0x0005\nAccessType=ro\n"
    "[1018sub1]\nParameterName=Vendor-ID\nDataType=0x0007\nAccessType=ro\n"
    "[2000]\nParameterName=Gain\nDataType=0x0006\nAccessType=rw\n"
    "[2001]\nParameterName=Offset\nDataType=0x0004\nAccessType=rw\n"
    "[2002]\nParameterName=Axis name\nDataType=0x0009\nAccessType=rw\n"
    "[2003]\nParameterName=Limit\nDataType=0x0006\nAccessType=rw\n";

// Each slot runs against a fresh simulated bus holding one DictionaryNode at node 1 and a window
// aimed at it; init builds both, and cleanup drops the window before the recorder it reports to.
class OdWindowTest : public QObject {
    Q_OBJECT
private:
    // Holds the EDS and DCF files the slots write, so the file dialogs' start paths can be checked
    // against its folder.
    QTemporaryDir dir_;
    std::unique_ptr<od_window> window_;
    // Not owning: the bus takes the node in add_drive, and this pointer lets the slots read and
    // change its objects behind the window's back.
    DictionaryNode* node_ = nullptr;
    // Captures the message boxes the window raises, so a slot can read their texts and preset
    // answers instead of blocking on a dialog.
    std::unique_ptr<testing_support::MessageRecorder> messages_;

    // Writes the text to a file in the temporary folder and returns its path; WriteOnly truncates,
    // so a second call with the same name replaces the contents.
    QString file(const QString& name, const QByteArray& text) {
        const QString path = dir_.path() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    // A missing widget name ends the whole run through qFatal, since every later step would only
    // dereference a null pointer.
    template <typename T>
    T* child(const char* name) {
        T* w = window_->findChild<T*>(QLatin1String(name));
        if (!w) qFatal("no widget %s", name);
        return w;
    }
    // The spy is connected before busy() is checked, so a batch that ends between the check and
    // the wait still counts; with no batch running it returns at once, otherwise it waits up to 10
    // s.
    void wait_for_batch() {
        QSignalSpy finished(window_.get(), &od_window::batch_finished);
        if (window_->busy()) QVERIFY(finished.wait(10000));
    }
    // One read or write through the widgets, run to its end.
    void run_single(QPushButton* button) {
        // The result label ends with an ellipsis while the transfer runs; up to 100 event-loop
        // passes let it finish, after which the slot's own comparisons decide.
        button->click();
        for (int i = 0; i < 100 && child<QLabel>("result")->text().endsWith("…"); ++i)
            QCoreApplication::processEvents();
    }
    // Matches the item text exactly and searches sub-items too, so "1018:01" can be chosen;
    // exactly one match is required.
    void select(const QString& index_text) {
        const auto found = child<QTreeWidget>("tree")->findItems(
            index_text, Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        child<QTreeWidget>("tree")->setCurrentItem(found.first());
    }

private slots:
    void init() {
        // The list of drives is empty here, so the only node on the bus is the DictionaryNode
        // added below.
        testing_support::reset_world({});
        auto node = std::make_unique<DictionaryNode>(1);
        node_ = node.get();
        // Longer than four bytes, so reading it needs a segmented upload rather than an expedited
        // one.
        node_->set(0x1008, 0, "Tarvolo simulated drive", false, true);
        node_->set(0x1018, 0, QByteArray(1, '\x01'), false);
        node_->set(0x1018, 1, i32(0x0000ABCD), false);
        node_->set(0x2000, 0, u16(100));
        node_->set(0x2001, 0, i32(-5));
        node_->set(0x2002, 0, "X axis", true, true);
        node_->set(0x2003, 0, u16(7));
        testing_support::bus().add_drive(std::move(node));
        messages_ = std::make_unique<testing_support::MessageRecorder>();
        window_ = std::make_unique<od_window>();
        // Set before the EDS is loaded, so every transfer of the slot goes to node 1.
        child<QSpinBox>("node_id")->setValue(1);
        QVERIFY(window_->load_eds(file("drive.eds", kSheet)));
    }
    void cleanup() {
        window_.reset();
        messages_.reset();
    }

    void tree_and_search() {
        QTreeWidget* tree = child<QTreeWidget>("tree");
        // Six objects at top level; the second is 1018 with its two sub-entries.
        QCOMPARE(tree->topLevelItemCount(), 6);
        QCOMPARE(tree->topLevelItem(1)->childCount(), 2);
        auto visible = [&] {
            QStringList out;
            for (QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::NotHidden); *it; ++it)
                out << (*it)->text(0);
            return out;
        };
        // Matching ignores case ("vendor" finds Vendor-ID), and the parent 1018 stays visible
        // above its matching sub-entry.
        child<QLineEdit>("search")->setText("vendor");
        QCOMPARE(visible(), QStringList({"1018", "1018:01"}));
        // A 0x-prefixed text matches indexes that start with it, so only the four 200xh objects
        // remain.
        child<QLineEdit>("search")->setText("0x200");
        QCOMPARE(visible(), QStringList({"2000", "2001", "2002", "2003"}));
        child<QLineEdit>("search")->clear();
        // Clearing the search shows all eight items again: six objects plus the two sub-entries of
        // 1018.
        QCOMPARE(visible().size(), 8);
    }

    void read_and_write_by_type() {
        // A string read by segmented upload, then written back longer by segmented download.
        select("1008");
        run_single(child<QPushButton>("read"));
        QCOMPARE(child<QLineEdit>("value")->text(), QStringLiteral("Tarvolo simulated drive"));
        QVERIFY(child<QLabel>("raw")->text().startsWith("54 61 72 76"));
        select("2002");
        // Twenty characters, more than an expedited download carries, so the write goes segmented.
        child<QLineEdit>("value")->setText("Axis 2, the long one");
        run_single(child<QPushButton>("write"));
        // An empty abort label means the node accepted the write.
        QCOMPARE(child<QLabel>("abort")->text(), QString());
        QCOMPARE(node_->get(0x2002, 0), QByteArray("Axis 2, the long one"));

        // A signed integer, shown in decimal and in hex.
        select("2001");
        run_single(child<QPushButton>("read"));
        QCOMPARE(child<QLineEdit>("value")->text(), QStringLiteral("-5"));
        // Switching to hex re-renders the value already read; no new transfer is made.
        child<QComboBox>("shown")->setCurrentIndex(1);
        QCOMPARE(child<QLineEdit>("value")->text(), QStringLiteral("0xFFFFFFFB"));
        child<QLineEdit>("value")->setText("-300");
        run_single(child<QPushButton>("write"));
        QCOMPARE(node_->get(0x2001, 0), i32(-300));

        // Generic entry: typed index, sub-index and type, no tree selection needed.
        child<QLineEdit>("index")->setText("0x2000");
        child<QLineEdit>("sub")->setText("0");
        child<QComboBox>("type")->setCurrentText("UNSIGNED16");
        // 70000 is above 65535, the largest UNSIGNED16, so the range check refuses it before
        // anything is sent: one message box, and the node keeps 100.
        child<QLineEdit>("value")->setText("70000");
        // A plain click suffices, as nothing goes on the bus to wait for.
        child<QPushButton>("write")->click();
        QCOMPARE(messages_->texts().size(), 1);
        QVERIFY(messages_->texts().first().contains("outside UNSIGNED16"));
        QCOMPARE(node_->get(0x2000, 0), u16(100));
    }

    void aborts_show_their_meaning() {
        select("1008");
        child<QLineEdit>("value")->setText("new name");
        // The write still goes out; it is the node that refuses and answers with its abort code,
        // shown with its meaning.
        run_single(child<QPushButton>("write"));
        QVERIFY(child<QLabel>("result")->text().contains("失败/failed"));
        QCOMPARE(child<QLabel>("abort")->text(),
                 QStringLiteral("节点中止/aborted by the node 06010002h: 试图写只读对象/Attempt to "
                                "write a read only object"));
        // 3000h is neither in the EDS nor on the node, so the node aborts with 06020000h, object
        // does not exist.
        child<QLineEdit>("index")->setText("3000");
        run_single(child<QPushButton>("read"));
        QVERIFY(child<QLabel>("abort")->text().contains("06020000h"));
    }

    void save_change_restore_compare() {
        // Seven entries: 1008, 1018:00, 1018:01 and 2000 to 2003, so the bar ends at 7 with none
        // failed.
        window_->read_all();  // seven entries: may end within its first slice
        wait_for_batch();
        QCOMPARE(child<QProgressBar>("progress")->value(), 7);
        QVERIFY2(window_->report().contains("7 完成/done, 0 失败/failed"),
                 qPrintable(window_->report()));
        const QString dcf = dir_.path() + "/drive.dcf";
        // The DCF takes the values read just above.
        QVERIFY(window_->save_dcf(dcf));

        // Three values change on the drive; 2003 keeps 7 but stops accepting writes, so the
        // compare below finds three differences, not four.
        node_->set(0x2000, 0, u16(1));
        node_->set(0x2001, 0, i32(2));
        node_->set(0x2002, 0, "changed", true, true);
        node_->objects[DictionaryNode::key(0x2003, 0)].writable =
            false;  // the drive refuses this one
        window_->compare_dcf(dcf);
        wait_for_batch();
        QVERIFY2(window_->report().contains("比较/Compare: 3 处差异/differences"),
                 qPrintable(window_->report()));
        QVERIFY(window_->report().contains(
            "不同/Differs 2002:00 Axis name: 驱动器/drive changed, 文件/file X axis"));
        // Numbers are printed as the tree shows them.
        QVERIFY2(
            window_->report().contains("不同/Differs 2000:00 Gain: 驱动器/drive 1, 文件/file 100"),
            qPrintable(window_->report()));

        // 2003 now differs from the file and is still refused, so restoring writes 2000 to 2002,
        // skips the read-only 1008 and 1018, and lists 2003 as failed.
        node_->set(0x2003, 0, u16(9), false);
        window_->restore_dcf(dcf);
        wait_for_batch();
        // Read-only entries are not written; the refused one is listed and the rest still written.
        QVERIFY2(window_->report().contains("恢复DCF/Restore: 3 完成/done, 1 失败/failed"),
                 qPrintable(window_->report()));
        QVERIFY(
            window_->report().contains("2003:00 Limit: 节点中止/aborted by the node 06010002h"));
        QCOMPARE(node_->get(0x2000, 0), u16(100));
        QCOMPARE(node_->get(0x2001, 0), i32(-5));
        QCOMPARE(node_->get(0x2002, 0), QByteArray("X axis"));

        // With 2003 back to 7, every value matches the file again.
        node_->set(0x2003, 0, u16(7));
        // The report grows across batches, so only the text after this offset belongs to the next
        // compare.
        const int before = window_->report().size();
        window_->compare_dcf(dcf);
        wait_for_batch();
        const QString last = window_->report().mid(before);
        QVERIFY2(
            last.contains("比较/Compare: 无差异/no difference") && !last.contains("不同/Differs"),
            qPrintable(last));
    }

    // $NODEID is the node the DCF goes to, whatever NodeID the file gives; a
    // value that does not fit its type is not written and counts as failed.
    void dcf_values_resolve_for_the_target_node_data() {
        // Each row gives a commissioning section to put before the DCF's objects and the note the
        // window must print about the node ID it uses.
        QTest::addColumn<QString>("commissioning");
        QTest::addColumn<QString>("note");
        QTest::newRow("no NodeID") << ""
                                   << "no valid NodeID: $NODEID is taken as node 1";
        // 200 lies outside the node IDs CANopen allows (1 to 127), so it is treated as if none
        // were given.
        QTest::newRow("invalid NodeID") << "[DeviceComissioning]\nNodeID=200\n"
                                        << "no valid NodeID: $NODEID is taken as node 1";
        QTest::newRow("NodeID of another node")
            << "[DeviceComissioning]\nNodeID=5\n"
            << "saved from node 5 and the target is node 1: $NODEID is taken as 1";
    }
    void dcf_values_resolve_for_the_target_node() {
        QFETCH(QString, commissioning);
        QFETCH(QString, note);
        // For target node 1, $NODEID+0x100 gives 0x101 in every row. 0x1FFFF is 131071, above
        // 65535, so 2003 is not written and stays 7.
        const QString dcf =
            file("values.dcf", commissioning.toLatin1() +
                                   "[2000]\nParameterName=Gain\nDataType=0x0006\nAccessType=rw\n"
                                   "ParameterValue=$NODEID+0x100\n"
                                   "[2003]\nParameterName=Limit\nDataType=0x0006\nAccessType=rw\n"
                                   "ParameterValue=0x1FFFF\n");
        window_->restore_dcf(dcf);
        wait_for_batch();
        QCOMPARE(node_->get(0x2000, 0), u16(0x101));
        QCOMPARE(node_->get(0x2003, 0), u16(7));
        // The note reaches the user twice: in the last message box and in the report.
        QVERIFY2(messages_->messages().last().informative_text.contains(note),
                 qPrintable(messages_->messages().last().informative_text));
        const QString report = window_->report();
        QVERIFY2(report.contains(note) &&
                     report.contains(
                         "未写入/Not written: 2003:00 Limit: \"0x1FFFF\" = 131071 is outside "
                         "UNSIGNED16") &&
                     report.contains("恢复DCF/Restore: 1 完成/done, 1 失败/failed (1 未写入/not "
                                     "written)"),
                 qPrintable(report));

        // After the restore, 2000 holds 0x101 and matches the file, so the compare lists only
        // 2003, with the file value marked invalid.
        const int before = report.size();
        window_->compare_dcf(dcf);
        wait_for_batch();
        const QString compared = window_->report().mid(before);
        QVERIFY2(
            compared.contains(note) &&
                compared.contains("不同/Differs 2003:00 Limit: 驱动器/drive 7, 文件值无效/file "
                                  "value invalid: \"0x1FFFF\" = 131071 is outside UNSIGNED16") &&
                !compared.contains("2000:00") &&
                compared.contains("比较/Compare: 1 处差异/differences"),
            qPrintable(compared));
    }

    void typed_index_takes_its_type_from_the_eds() {
        QComboBox* type = child<QComboBox>("type");
        // Selecting a tree item sets the type from the EDS, VISIBLE_STRING for 0x0009.
        select("2002");
        QCOMPARE(type->currentText(), QStringLiteral("VISIBLE_STRING"));
        QLineEdit* index = child<QLineEdit>("index");
        index->clear();
        // keyClicks types one character at a time, so the type lookup runs on each edit; once the
        // text reads 2000 the type follows the EDS.
        QTest::keyClicks(index, "2000");
        QCOMPARE(type->currentText(), QStringLiteral("UNSIGNED16"));
        run_single(child<QPushButton>("read"));
        QCOMPARE(child<QLineEdit>("value")->text(), QStringLiteral("100"));
        // An index the EDS does not describe is read as bytes, not by the type shown before.
        node_->set(0x3000, 0, i32(0x01020304));
        index->clear();
        QTest::keyClicks(index, "3000");
        // An unknown type also clears the value box, so an old value is not written under the
        // wrong type.
        QCOMPARE(type->currentText(), QStringLiteral("未知/unknown"));
        QCOMPARE(child<QLineEdit>("value")->text(), QString());
        run_single(child<QPushButton>("read"));
        QCOMPARE(child<QLineEdit>("value")->text(), QStringLiteral("04 03 02 01"));
    }

    // A failed read must not leave the earlier value in the value box, the raw label or the tree's
    // value column (column 4).
    void failed_read_clears_the_old_value() {
        select("2000");
        run_single(child<QPushButton>("read"));
        QCOMPARE(child<QLineEdit>("value")->text(), QStringLiteral("100"));
        QTreeWidgetItem* row = child<QTreeWidget>("tree")->currentItem();
        QCOMPARE(row->text(4), QStringLiteral("100"));
        // With the object gone the node answers the next read with abort 06020000h.
        node_->objects.erase(DictionaryNode::key(0x2000, 0));
        run_single(child<QPushButton>("read"));
        QVERIFY(child<QLabel>("abort")->text().contains("06020000h"));
        QCOMPARE(child<QLineEdit>("value")->text(), QString());
        QCOMPARE(child<QLabel>("raw")->text(), QString());
        QCOMPARE(row->text(4), QString());
        // read_value gives nothing for the entry once its read has failed.
        QVERIFY(!window_->read_value(0x2000, 0));
    }

    void file_dialogs_start_where_the_files_are() {
        QList<dialogs::SaveFileRequest> asked;
        // Both handlers stand in for the real file dialogs: they record each request and return an
        // empty path, as a user pressing Cancel would.
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest& r) {
            asked << r;
            return QString();
        });
        dialogs::set_save_file_handler([&](const dialogs::SaveFileRequest& r, QString*) {
            asked << r;
            return QString();
        });
        child<QPushButton>("load_eds")->click();
        child<QPushButton>("save_dcf")->click();
        // Called directly, so no dialog is asked; it only moves the folder the next DCF dialog
        // starts in.
        window_->compare_dcf(file("elsewhere.dcf",
                                  "[2000]\nParameterName=Gain\nDataType=0x0006\n"
                                  "AccessType=rw\nParameterValue=100\n"));
        wait_for_batch();
        child<QPushButton>("save_dcf")->click();
        child<QPushButton>("restore_dcf")->click();
        dialogs::set_open_file_handler(nullptr);
        dialogs::set_save_file_handler(nullptr);
        // Four dialogs: load, save, save again after the compare, and restore.
        QCOMPARE(asked.size(), 4);
        // The EDS loaded last came from the test's folder; before any, the program's Document/.
        QCOMPARE(asked[0].start_path, QFileInfo(dir_.path()).absoluteFilePath());
        // The default DCF name is node, the node ID, an underscore and today's ISO date; before
        // any DCF was used it sits in the current directory, afterwards in the folder of the DCF
        // compared.
        const QString name =
            QStringLiteral("node1_%1.dcf").arg(QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(asked[1].start_path, QDir::current().filePath(name));
        QCOMPARE(asked[2].start_path, QDir(dir_.path()).filePath(name));
        QCOMPARE(asked[3].start_path, QFileInfo(dir_.path()).absoluteFilePath());
        // A new window with no EDS loaded starts its open dialog in the Document folder beside the
        // program.
        od_window fresh;
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest& r) {
            asked << r;
            return QString();
        });
        fresh.findChild<QPushButton*>("load_eds")->click();
        dialogs::set_open_file_handler(nullptr);
        QCOMPARE(asked.last().start_path,
                 QCoreApplication::applicationDirPath() + QStringLiteral("/Document"));
    }

    // The Load button reads in a worker thread: the window stays live, and
    // Cancel keeps the EDS loaded before.
    void load_button_loads_in_the_background_and_cancels() {
        QByteArray sheet;
        // 30000 objects with hex indexes from 1 up, enough that the parse cannot finish before the
        // cancel a few lines on.
        for (int i = 1; i <= 30000; ++i)
            sheet += QStringLiteral("[%1]\nParameterName=P%1\nDataType=0x0006\nAccessType=rw\n")
                         .arg(i, 0, 16)
                         .toLatin1();
        const QString large = file("large.eds", sheet);
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest&) { return large; });
        QSignalSpy finished(window_.get(), &od_window::batch_finished);
        child<QPushButton>("load_eds")->click();
        // The click returns at once with the parse still running in its worker.
        QVERIFY(window_->busy());
        QVERIFY(child<QPushButton>("cancel")->isEnabled());
        child<QPushButton>("cancel")->click();  // before the result can arrive
        // Cancel ends the batch at once and sends batch_finished itself, once.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!window_->busy());
        QCOMPARE(window_->dictionary().objects.size(), size_t(6));
        // Once the worker is joined its result waits in the event queue; processing it must change
        // nothing: six objects, no second batch_finished, no message.
        window_->join_loader();  // the cancelled parse's result is now queued
        QCoreApplication::processEvents();
        QCOMPARE(window_->dictionary().objects.size(), size_t(6));
        QCOMPARE(finished.size(), 1);  // the cancelled load says nothing more
        QVERIFY(messages_->texts().isEmpty());

        child<QPushButton>("load_eds")->click();
        dialogs::set_open_file_handler(nullptr);
        // The handler is cleared only after the click has asked it; this load runs to its end.
        QVERIFY(finished.wait(20000));
        QCOMPARE(window_->dictionary().objects.size(), size_t(30000));
        QCOMPARE(child<QTreeWidget>("tree")->topLevelItemCount(), 30000);
        QCOMPARE(child<QProgressBar>("progress")->value(),
                 child<QProgressBar>("progress")->maximum());
        // Exactly one load line, for the finished load; the cancelled one left none.
        QVERIFY2(window_->report().count("加载EDS/Load EDS large.eds: 30000 个条目/entries") == 1,
                 qPrintable(window_->report()));
    }

    void read_all_keeps_the_window_live_and_cancels() {
        // A larger dictionary and a node that takes 1 ms per request, so the
        // read-all spans many timer ticks.
        node_->latency = std::chrono::milliseconds(1);
        QByteArray sheet;
        for (int i = 0; i < 200; ++i) {
            sheet += QStringLiteral("[%1]\nParameterName=P%1\nDataType=0x0006\nAccessType=rw\n")
                         .arg(0x3000 + i, 0, 16)
                         .toLatin1();
            // Each entry holds its own offset from 3000h, so 200 distinct values are read.
            node_->set(uint16_t(0x3000 + i), 0, u16(uint16_t(i)));
        }
        QVERIFY(window_->load_eds(file("large.eds", sheet)));
        int other_timer_fired = 0;
        QTimer other;
        connect(&other, &QTimer::timeout, [&] { ++other_timer_fired; });
        // A zero-interval timer fires whenever the event loop runs, so its count shows whether
        // read_all yields between transfers.
        other.start(0);
        window_->read_all();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QTRY_VERIFY(child<QProgressBar>("progress")->value() > 0);  // shown every 40 ms
        QVERIFY(window_->busy());
        QVERIFY(!child<QPushButton>("read_all")->isEnabled());
        QVERIFY(other_timer_fired >= 2);  // the event loop ran between the transfers
        // The cancel sends at most the abort of a transfer still on the bus, then nothing.
        const QString last_request = testing_support::sent_frames().last();
        testing_support::bus().clear_transmitted();
        child<QPushButton>("cancel")->click();
        const QStringList at_cancel = testing_support::sent_frames();
        // At most one frame: the abort, with abort code bytes 00 00 00 08, of a transfer still
        // open when Cancel came.
        QVERIFY(at_cancel.size() <= 1);
        if (!at_cancel.isEmpty())  // 601 80 <index and sub of the last request> 00 00 00 08
            QCOMPARE(at_cancel.first(), "601 80" + last_request.mid(6, 9) + " 00 00 00 08");
        // The node's request count now must still hold 50 ms later, proving nothing was queued
        // behind the cancel.
        const int requests = node_->sdo_requests;
        QVERIFY(!window_->busy());
        QVERIFY(window_->report().contains("已取消/cancelled after"));
        QVERIFY(child<QProgressBar>("progress")->value() < 200);
        // The report's count and the progress bar must agree on where reading stopped.
        QVERIFY(window_->report().contains(  // the bar shows where the read-all stopped
            QStringLiteral("cancelled after %1 of 200")
                .arg(child<QProgressBar>("progress")->value())));
        QTest::qWait(50);
        QCOMPARE(node_->sdo_requests, requests);  // nothing more was sent
        QVERIFY(child<QPushButton>("read_all")->isEnabled());
    }

    // A single read of a node that stays silent: Cancel, or closing the
    // window, ends it with its abort on the bus, and nothing is sent after.
    void a_single_read_ends_on_cancel_or_close_data() {
        // Both rows run the same slot; only the way the read is ended differs.
        QTest::addColumn<bool>("close");
        QTest::newRow("Cancel") << false;
        QTest::newRow("window closed") << true;
    }
    void a_single_read_ends_on_cancel_or_close() {
        QFETCH(bool, close);
        // Node 1 answers nothing, so the read waits with its request open until the test ends it.
        testing_support::bus().set_silent(1, true);
        select("1008");
        testing_support::bus().clear_transmitted();
        child<QPushButton>("read")->click();
        // The initiate-upload request for 1008:00, command byte 40h; while it runs, Read is
        // disabled and Cancel enabled.
        QCOMPARE(testing_support::sent_frames(), QStringList{"601 40 08 10 00 00 00 00 00"});
        QVERIFY(child<QPushButton>("cancel")->isEnabled());
        QVERIFY(!child<QPushButton>("read")->isEnabled());

        if (close)
            window_->close();
        else
            child<QPushButton>("cancel")->click();
        // The request, then the abort for the same index and sub-index; closing the window ends
        // the read just as Cancel does.
        const QStringList ended = {"601 40 08 10 00 00 00 00 00", "601 80 08 10 00 00 00 00 08"};
        QCOMPARE(testing_support::sent_frames(), ended);
        QVERIFY(!window_->busy());
        QCOMPARE(child<QLabel>("result")->text(),
                 QStringLiteral("读取/Read 1008:00: 已取消/cancelled"));
        QVERIFY(!child<QPushButton>("cancel")->isEnabled());
        QVERIFY(child<QPushButton>("read")->isEnabled());
        // Further event-loop passes send nothing more: no retry and no timeout frame after the
        // abort.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QCOMPARE(testing_support::sent_frames(), ended);
    }

    void malformed_eds_is_refused_with_its_line() {
        QVERIFY(!window_->load_eds(
            file("bad.eds", "[2000]\nParameterName=x\nDataType=0x0006\nAccessType=maybe\n")));
        QCOMPARE(messages_->texts().size(), 1);
        // The refusal names the line and key at fault: AccessType sits on the file's fourth line.
        QVERIFY(messages_->texts().first().contains("line 4: AccessType \"maybe\""));
        // A refused EDS leaves the dictionary loaded in init in place.
        QCOMPARE(window_->dictionary().objects.size(), size_t(6));  // the loaded one stays
    }
};

}  // namespace

// QTEST_MAIN builds the application object and runs every private slot, calling init before and
// cleanup after each, and each data row separately.
QTEST_MAIN(OdWindowTest)
#include "test_od_window.moc"
