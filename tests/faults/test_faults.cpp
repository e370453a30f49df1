// Faults end to end on the simulated bus, through the real windows: the
// adapter pulled out in the middle of a poll, a move and a scan; drives that
// answer late, twice, or with another node's frames in between; SDO aborts;
// damaged lookup files. Each time: nothing crashes or hangs, the window locks
// or reports as it should, and it comes back once the drive or adapter does.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "canopen/control_CANopen.h"
#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "node/Set_node.h"
#include "shell/documents.h"
#include "shell/windows.h"
#include "sim/bus.h"
#include "tests/support/scan_warm_up.h"
#include "tests/support/test_support.h"

using testing_support::bus;
using testing_support::MessageRecorder;
using testing_support::reset_world;
using testing_support::sent_frames;

namespace {

// Pulls the adapter out while the bus carries the n-th frame the program
// sends from the moment it is armed (the other drives' answers do not
// count): that frame still reaches the drives, but its replies are never
// read, as when the cable goes in the middle of an exchange.
class PlugPuller : public sim::Drive {
public:
    static constexpr int kUnusedNodeId = 120;
    PlugPuller() : sim::Drive(kUnusedNodeId, 1231) {}
    void arm(int nth_frame) {
        frames_left_ = nth_frame;
        counted_ = bus().outside_frames();
    }
    void on_frame(const sim::Frame&, std::vector<sim::Frame>&) override {
        if (bus().outside_frames() == counted_) return;  // another drive's frame
        counted_ = bus().outside_frames();
        if (frames_left_ > 0 && --frames_left_ == 0) bus().failures().unplugged = true;
    }

private:
    int frames_left_ = 0;
    uint64_t counted_ = 0;
};

PlugPuller* add_plug_puller() {
    auto puller = std::make_unique<PlugPuller>();
    PlugPuller* raw = puller.get();
    bus().add_drive(std::move(puller));
    return raw;
}

void set_unplugged(bool unplugged) {
    bus().failures().unplugged = unplugged;
}

// The drive's reply to a custom-protocol request, as another node would send it.
sim::Frame foreign_reply(int node_id, uint32_t value) {
    return sim::Frame::make(
        0x5C0 + static_cast<uint32_t>(node_id),
        {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}

const QString kNoDriveText = QStringLiteral("未找到正确ID号请重新扫描");
const QString kOpenFailedText = QStringLiteral("打开CAN设备失败，CAN通道被占用或未连接设备...\n");

}  // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void unplugged_during_custom_poll_data();
    void unplugged_during_custom_poll();
    void unplugged_during_absolute_move_data();
    void unplugged_during_absolute_move();
    void unplugged_during_scan();
    void unplugged_at_scan_reports_and_recovers();
    void unplugged_during_canopen_poll();

    void late_drive_locks_then_reads_right_once_on_time();
    void late_drive_at_connect_reports_no_drive();
    void duplicated_replies_data();
    void duplicated_replies();
    void foreign_frame_never_answers_for_a_silent_drive();
    void sdo_abort_in_poll_and_read_back();

    void damaged_error_table_data();
    void damaged_error_table();
    void damaged_canopen_error_table_data();
    void damaged_canopen_error_table();

private:
    template <typename T>
    static T* child(QWidget* window, const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no child %s", name);
        return w;
    }
    QString custom_readout(const char* name) const {
        return child<QLabel>(custom_.get(), name)->text();
    }
    bool custom_unlocked() const { return child<QPushButton>(custom_.get(), "apply")->isEnabled(); }
    bool canopen_unlocked() const {
        return child<QComboBox>(canopen_.get(), "comboBox")->isEnabled();
    }
    void scan_all();
    void connect_node(int node_id, const QString& protocol);
    void connect_custom(int node_id);
    void connect_canopen(int node_id);
    void use_document_copy();

    std::unique_ptr<MessageRecorder> boxes_;
    std::unique_ptr<control_CAN> custom_;
    std::unique_ptr<control_CANopen> canopen_;
    std::unique_ptr<Set_node> node_;
    std::unique_ptr<QTemporaryDir> documents_;
    QString program_dir_;
};

void TestFaults::init() {
    reset_world({1, 3, 17});
    boxes_ = std::make_unique<MessageRecorder>();
    custom_ = std::make_unique<control_CAN>();
    canopen_ = std::make_unique<control_CANopen>();
    custom_control_window = custom_.get();
    canopen_control_window = canopen_.get();
    node_ = std::make_unique<Set_node>();
    testing_support::make_warm_up_instant(*node_);
    node_window = node_.get();
    program_dir_ = QDir::currentPath();
}

void TestFaults::cleanup() {
    use_document_folders({});
    QDir::setCurrent(program_dir_);
    documents_.reset();
    node_window = nullptr;
    custom_control_window = nullptr;
    canopen_control_window = nullptr;
    node_.reset();
    canopen_.reset();
    custom_.reset();
    boxes_.reset();
    set_unplugged(false);
}

// The node window's own scan loop, without the warm-up thread.
void TestFaults::scan_all() {
    child<QLineEdit>(node_.get(), "Min")->setText("1");
    child<QLineEdit>(node_.get(), "Max")->setText("64");
    node_->scan_node();
}

void TestFaults::connect_node(int node_id, const QString& protocol) {
    scan_all();
    QComboBox* protocols = child<QComboBox>(node_.get(), "comboBox");
    protocols->setCurrentText(protocol);
    QListWidget* list = child<QListWidget>(node_.get(), "listWidget_2");
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->text().endsWith(QStringLiteral(" ") + QString::number(node_id)))
            list->setCurrentRow(row);
    child<QPushButton>(node_.get(), "Connect")->click();
}

void TestFaults::connect_custom(int node_id) {
    custom_->show();
    connect_node(node_id, protocol_custom());
    QVERIFY(custom_unlocked());
    QCOMPARE(link_state.custom_polling, 1);
}

void TestFaults::connect_canopen(int node_id) {
    canopen_->show();
    connect_node(node_id, protocol_canopen());
    QVERIFY(canopen_unlocked());
    QCOMPARE(link_state.canopen_polling, 1);
}

// The lookup files are read from ./Document: work on a copy that may be damaged.
void TestFaults::use_document_copy() {
    documents_ = std::make_unique<QTemporaryDir>();
    QVERIFY(documents_->isValid());
    QDir(documents_->path()).mkdir("Document");
    for (const QString& name : QDir(program_dir_ + "/Document").entryList({"*.xml"}, QDir::Files))
        QVERIFY(QFile::copy(program_dir_ + "/Document/" + name,
                            documents_->path() + "/Document/" + name));
    QVERIFY(QDir::setCurrent(documents_->path()));
    // The copy is the only folder the lookup files are found in, so that a
    // file damaged or removed there is not replaced by the one beside the
    // program.
    use_document_folders({documents_->path()});
}

// ---- Adapter pulled out ------------------------------------------------------------

void TestFaults::unplugged_during_custom_poll_data() {
    QTest::addColumn<int>("pulled_at");       // frame of the poll during which the plug goes
    QTest::addColumn<bool>("locks_at_once");  // only the first read is the link check
    QTest::newRow("ReadCurrent") << 1 << true;
    QTest::newRow("ReadActualSpeed") << 2 << false;
    QTest::newRow("ReadPosition") << 3 << false;
    QTest::newRow("ReadErrorCode") << 4 << false;
}

void TestFaults::unplugged_during_custom_poll() {
    QFETCH(int, pulled_at);
    QFETCH(bool, locks_at_once);
    connect_custom(1);
    custom_->thread();
    const QString position = custom_readout("position");
    QVERIFY(!position.isEmpty());

    add_plug_puller()->arm(pulled_at);
    custom_->thread();
    QCOMPARE(custom_unlocked(), !locks_at_once);
    if (!locks_at_once) {
        QCOMPARE(custom_readout("position"), position);  // stale, not some other reply
        custom_->thread();  // the next link check finds the adapter gone
    }
    QVERIFY(!custom_unlocked());
    QCOMPARE(link_state.custom_polling, 0);
    QVERIFY(custom_readout("position").isEmpty());
    QVERIFY(custom_readout("electricity").isEmpty());

    node_->off();  // keep-alive while the adapter is still out: stays locked
    QVERIFY(!custom_unlocked());
    set_unplugged(false);
    node_->off();
    QVERIFY(custom_unlocked());
    QCOMPARE(link_state.custom_polling, 1);
    custom_->thread();
    QCOMPARE(custom_readout("position"), position);
    QVERIFY(boxes_->messages().isEmpty());  // a lost drive shows as locked controls only
}

void TestFaults::unplugged_during_absolute_move_data() {
    // ReadMotionState, SetMotionMode, SetRelativeDistance, SetTargetPosition,
    // ReadMotionState, StartMotion: the plug goes during frame n.
    QTest::addColumn<int>("pulled_at");
    for (int n = 1; n <= 6; ++n) QTest::newRow(qPrintable(QString("frame %1").arg(n))) << n;
}

void TestFaults::unplugged_during_absolute_move() {
    QFETCH(int, pulled_at);
    connect_custom(1);
    child<QPushButton>(custom_.get(), "enable")->click();
    child<QLineEdit>(custom_.get(), "absolute_position")->setText("5000");
    bus().clear_transmitted();

    add_plug_puller()->arm(pulled_at);
    child<QPushButton>(custom_.get(), "move_to")->click();
    QCOMPARE(bus().transmitted().size(), size_t(pulled_at));  // nothing sent once the plug is out
    bus().advance(std::chrono::seconds(5));
    const bool started = pulled_at == 6;  // the StartMotion frame reached the drive
    QCOMPARE(bus().drive(1)->position(), started ? 5000 : 0);

    custom_->thread();
    QVERIFY(!custom_unlocked());
    set_unplugged(false);
    node_->off();
    QVERIFY(custom_unlocked());

    // After the reset the next move is complete again, mode included.
    child<QLineEdit>(custom_.get(), "absolute_position")->setText("-3000");
    child<QPushButton>(custom_.get(), "move_to")->click();
    bus().advance(std::chrono::seconds(5));
    QCOMPARE(bus().drive(1)->position(), -3000);
    QVERIFY(boxes_->messages().isEmpty());
}

void TestFaults::unplugged_during_scan() {
    add_plug_puller()->arm(10);  // during the probe of ID 10
    scan_all();
    QListWidget* list = child<QListWidget>(node_.get(), "listWidget_2");
    QCOMPARE(list->count(), 4);  // IDs 1 and 3 answered before, then nothing
    QVERIFY(list->item(0)->text().endsWith(" 1"));
    QVERIFY(list->item(1)->text().endsWith(" 3"));
    QVERIFY(boxes_->messages().isEmpty());

    set_unplugged(false);
    scan_all();
    QCOMPARE(list->count(), 6);
    list->setCurrentRow(2);
    child<QPushButton>(node_.get(), "Connect")->click();
    QCOMPARE(link_state.node_connected, 1);
    QCOMPARE(link_state.node_id, 17);
}

void TestFaults::unplugged_at_scan_reports_and_recovers() {
    set_unplugged(true);
    child<QPushButton>(node_.get(), "Scan")->click();  // reopens the adapter
    QCOMPARE(boxes_->texts(), QStringList{kOpenFailedText});
    QProgressBar* bar = child<QProgressBar>(node_.get(), "progressBar");
    testing_support::finish_warm_up(*node_);
    QVERIFY(bar->isHidden());
    QCOMPARE(child<QListWidget>(node_.get(), "listWidget_2")->count(), 0);

    set_unplugged(false);
    boxes_->clear();
    child<QPushButton>(node_.get(), "Scan")->click();
    QVERIFY(boxes_->messages().isEmpty());
    testing_support::finish_warm_up(*node_);
    QVERIFY(bar->isHidden());
    QCOMPARE(child<QListWidget>(node_.get(), "listWidget_2")->count(), 6);
    QCOMPARE(link_state.device_open, 1);
}

void TestFaults::unplugged_during_canopen_poll() {
    connect_canopen(1);
    canopen_->tim();
    const QString position = child<QLabel>(canopen_.get(), "position")->text();

    add_plug_puller()->arm(2);  // during the velocity read
    canopen_->tim();
    QVERIFY(!canopen_unlocked());
    QCOMPARE(link_state.canopen_polling, 0);
    QVERIFY(child<QLineEdit>(canopen_.get(), "PP_Velocity")->text().isEmpty());

    node_->off();
    QVERIFY(!canopen_unlocked());
    set_unplugged(false);
    node_->off();
    QVERIFY(canopen_unlocked());
    canopen_->tim();
    QCOMPARE(child<QLabel>(canopen_.get(), "position")->text(), position);
    QVERIFY(boxes_->messages().isEmpty());
}

// ---- Drives that answer oddly ---------------------------------------------------

void TestFaults::late_drive_locks_then_reads_right_once_on_time() {
    connect_custom(1);
    QLineEdit* speed = child<QLineEdit>(custom_.get(), "speed");
    speed->setText("1234");
    child<QLineEdit>(custom_.get(), "acceleration")->setText("56789");
    child<QLineEdit>(custom_.get(), "deceleration")->setText("43210");
    child<QPushButton>(custom_.get(), "apply")->click();

    bus().set_late(1, true);
    custom_->thread();  // the reply to ReadCurrent comes after the exchange gave up
    QVERIFY(!custom_unlocked());
    for (int i = 0; i < 3; ++i) {  // a late drive never crashes or hangs the keep-alive and poll
        node_->off();
        if (link_state.custom_polling) custom_->thread();
    }

    // Every reply read so far may belong to the request before; the user
    // closes and opens the window once the drive is on time again.
    bus().set_late(1, false);
    custom_->close();
    custom_->show();
    QVERIFY(custom_unlocked());
    QCOMPARE(speed->text(), QStringLiteral("1234"));
    QCOMPARE(child<QLineEdit>(custom_.get(), "acceleration")->text(), QStringLiteral("56789"));
    QCOMPARE(child<QLineEdit>(custom_.get(), "deceleration")->text(), QStringLiteral("43210"));
    custom_->thread();
    QCOMPARE(custom_readout("position"), QString::number(bus().drive(1)->position()));
    QCOMPARE(custom_readout("Error"), QStringLiteral("无错误/No error"));
}

void TestFaults::late_drive_at_connect_reports_no_drive() {
    scan_all();
    bus().set_late(3, true);
    QListWidget* list = child<QListWidget>(node_.get(), "listWidget_2");
    list->setCurrentRow(1);  // ID 3
    child<QPushButton>(node_.get(), "Connect")->click();
    QCOMPARE(boxes_->texts(), QStringList{kNoDriveText});
    QCOMPARE(link_state.node_connected, 0);

    bus().set_late(3, false);  // the held reply arrives inside the next exchange
    boxes_->clear();
    child<QPushButton>(node_.get(), "Connect")->click();
    QVERIFY(boxes_->messages().isEmpty());
    QCOMPARE(link_state.node_connected, 1);
    QCOMPARE(child<QLineEdit>(node_.get(), "Firmware")->text(), QStringLiteral("1231"));
}

void TestFaults::duplicated_replies_data() {
    QTest::addColumn<QString>("protocol");
    QTest::newRow("custom") << protocol_custom();
    QTest::newRow("CANopen") << protocol_canopen();
}

void TestFaults::duplicated_replies() {
    QFETCH(QString, protocol);
    bus().set_duplicate_replies(1, true);
    scan_all();
    QCOMPARE(child<QListWidget>(node_.get(), "listWidget_2")->count(), 6);  // each drive once

    link_state.monitor_open = 1;
    if (protocol == protocol_custom()) {
        connect_custom(1);
        QSignalSpy feed(custom_.get(), &control_CAN::senddata);
        child<QPushButton>(custom_.get(), "enable")->click();
        QCOMPARE(feed.count(), 3 * 6);  // the request and both replies
        custom_->thread();
        QCOMPARE(custom_readout("position"), QString::number(bus().drive(1)->position()));
        QCOMPARE(custom_readout("Error"), QStringLiteral("无错误/No error"));
    } else {
        connect_canopen(1);
        canopen_->tim();
        QVERIFY(canopen_unlocked());
        QCOMPARE(child<QLabel>(canopen_.get(), "Error_2")->text(), QStringLiteral("未检测到错误"));
    }
}

void TestFaults::foreign_frame_never_answers_for_a_silent_drive() {
    connect_custom(1);
    bus().set_silent(1, true);
    const QString shown = custom_readout("electricity");
    bus().add_extra_frame(foreign_reply(3, 777));  // drive 3's frame lands in the link check
    custom_->thread();
    QVERIFY(!custom_unlocked());  // only drive 1's own reply answers for it
    QCOMPARE(custom_readout("electricity"), shown);

    bus().set_silent(1, false);
    node_->off();
    QVERIFY(custom_unlocked());
    custom_->thread();
    QCOMPARE(custom_readout("electricity"), QString::number(int(bus().drive(1)->current_ma())));
}

void TestFaults::sdo_abort_in_poll_and_read_back() {
    constexpr uint32_t kNoSuchObject = 0x06020000;
    bus().abort_next_sdo(1, kNoSuchObject);  // the read of 6083h at unlock
    connect_canopen(1);
    // A refused read is an answer (the window unlocks) but brings no value:
    // the field is left as it was, never filled with the abort code.
    QCOMPARE(child<QLineEdit>(canopen_.get(), "PP_Acceleration")->text(), QString());

    canopen_->tim();
    const QString position = child<QLabel>(canopen_.get(), "position")->text();
    bus().abort_next_sdo(1, kNoSuchObject);  // the position read of the poll
    canopen_->tim();
    QVERIFY(canopen_unlocked());  // an abort is an answer
    QCOMPARE(child<QLabel>(canopen_.get(), "position")->text(), position);
    canopen_->tim();
    QCOMPARE(child<QLabel>(canopen_.get(), "position")->text(),
             QString::number(bus().drive(1)->position()));
    QCOMPARE(child<QLabel>(canopen_.get(), "Error_2")->text(), QStringLiteral("未检测到错误"));
}

// ---- Damaged lookup files -------------------------------------------------------

namespace {

void add_damaged_files() {
    QTest::addColumn<QByteArray>("content");  // empty: the file is missing
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty") << QByteArray(" ");
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<\x01\x02", 6).repeated(200);
    QTest::newRow("truncated") << QByteArray(
        "<?xml version=\"1.0\"?><errors><error id=\"0\"><text>x</text></error><error id=");
    QTest::newRow("no root") << QByteArray("<?xml version=\"1.0\"?>");
    QTest::newRow("deep nesting") << QByteArray("<a>").repeated(100000);
    QTest::newRow("bad encoding") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"no-such\"?><e><error "
        "id=\"0\"><t>\xff\xfe</t></error></e>");
    QTest::newRow("entity bomb") << QByteArray(
        "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d "
        "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY f \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
        "<e><error id=\"0\"><t>&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;</t></error></e>");
}

void damage(const QString& path, const QByteArray& content) {
    QFile::remove(path);
    if (content.isEmpty()) return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

void TestFaults::damaged_error_table_data() {
    add_damaged_files();
}

void TestFaults::damaged_error_table() {
    QFETCH(QByteArray, content);
    use_document_copy();
    const QString path = QStringLiteral("./Document/Err.xml");
    QFile::copy(path, "./good.xml");
    connect_custom(1);

    damage(path, content);
    custom_->thread();
    QVERIFY(custom_unlocked());  // the poll goes on without texts
    QCOMPARE(custom_readout("position"), QString::number(bus().drive(1)->position()));
    QVERIFY(boxes_->messages().isEmpty());

    QFile::remove(path);
    QVERIFY(QFile::copy("./good.xml", path));
    custom_->thread();  // read afresh at every poll
    QCOMPARE(custom_readout("Error"), QStringLiteral("无错误/No error"));
}

void TestFaults::damaged_canopen_error_table_data() {
    add_damaged_files();
}

void TestFaults::damaged_canopen_error_table() {
    QFETCH(QByteArray, content);
    use_document_copy();
    const QString path = QStringLiteral("./Document/CANopen_Error.xml");
    QFile::copy(path, "./good.xml");
    connect_canopen(1);

    damage(path, content);
    canopen_->tim();
    QVERIFY(canopen_unlocked());  // an unknown status is no lost node
    QVERIFY(child<QLabel>(canopen_.get(), "Error_2")->text() != QStringLiteral("未检测到错误"));

    QFile::remove(path);
    QVERIFY(QFile::copy("./good.xml", path));
    canopen_->tim();
    QCOMPARE(child<QLabel>(canopen_.get(), "Error_2")->text(), QStringLiteral("未检测到错误"));
    QVERIFY(boxes_->messages().isEmpty());
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
