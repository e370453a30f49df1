// The bus trace window as a user works it, against the simulated bus: the
// program's own exchanges and foreign frames side by side, decoded; filter,
// search, pause, the per-identifier view; save, load and replay; opened from
// a monitor and from the main window; and over a virtual bus, the same frames
// as tarvolo-cli dump captures from a second process.
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QCanBus>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

#include "app/Tarvolo.h"
#include "custom/custom_exchange.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "shell/windows.h"
#include "tests/export/small_disk.h"
#include "tests/support/test_support.h"
#include "trace/bus_load.h"
#include "trace/id_stats_model.h"
#include "trace/trace_delegate.h"
#include "trace/trace_load.h"
#include "trace/trace_model.h"
#include "trace/trace_replay.h"
#include "trace/trace_window.h"

using namespace testing_support;

namespace {

QString cell(const QAbstractItemModel* m, int row, int column) {
    return m->data(m->index(row, column), Qt::DisplayRole).toString();
}

// "Tx 641 00 02 | ReadPosition | 1" for one row of the frame table.
QString row_text(const TraceModel* m, int row) {
    return QString("%1 %2 %3 | %4 | %5")
        .arg(cell(m, row, TraceModel::Direction), cell(m, row, TraceModel::Identifier),
             cell(m, row, TraceModel::Data), cell(m, row, TraceModel::Meaning),
             cell(m, row, TraceModel::Node))
        .trimmed();
}

QStringList rows(const TraceModel* m) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << row_text(m, r);
    return out;
}

void type_and_enter(TraceWindow* w, const char* edit, const QString& text) {
    QLineEdit* e = w->findChild<QLineEdit*>(edit);
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Return);
}

void write_file(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Lets the load the Load button started end: its thread is joined, its result taken.
void finish_load(TraceWindow* w) {
    w->join_loader();
    QCoreApplication::sendPostedEvents(w, QEvent::MetaCall);
}

// A poll with foreign traffic around it: the drive's reply, a heartbeat and
// an emergency of another node, an SDO exchange between others.
void make_traffic() {
    const uint8_t read_position[2] = {0x00, 0x02};
    QVERIFY(exchange_frame(0x641, read_position, 2, QString(), 0, nullptr));
    bus().inject(sim::Frame::make(0x705, {0x05}));
    bus().inject(sim::Frame::make(0x085, {0x10, 0x23, 0x01, 0, 0, 0, 0, 0}));
    bus().inject(sim::Frame::make(0x605, {0x40, 0x64, 0x60, 0x00, 0, 0, 0, 0}));
    bus().inject(sim::Frame::make(0x585, {0x80, 0x64, 0x60, 0x00, 0x00, 0x00, 0x02, 0x06}));
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// While it lives, the process may map at most `headroom` bytes beyond what it
// maps now (not under the address sanitizer, whose shadow memory needs more).
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(long long headroom) {
#if !defined(UNDER_ADDRESS_SANITIZER)
        long long pages = 0;
        QFile statm("/proc/self/statm");
        if (!statm.open(QIODevice::ReadOnly) || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        pages = statm.readAll().split(' ').value(0).toLongLong();
        rlimit limit = saved_;
        limit.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + headroom);
        set_ = setrlimit(RLIMIT_AS, &limit) == 0;
#else
        (void)headroom;
#endif
    }
    ~AddressSpaceLimit() {
        if (set_) setrlimit(RLIMIT_AS, &saved_);
    }

private:
    rlimit saved_{};
    bool set_ = false;
};

// Frames whose first data bytes number them, so each row names its frame.
std::vector<TraceFrame> numbered(uint64_t first, size_t count) {
    std::vector<TraceFrame> frames(count);
    for (size_t i = 0; i < count; ++i) {
        frames[i].id = 0x181;
        frames[i].length = 4;
        frames[i].time_us = 1000 * (first + i);
        const uint32_t number = uint32_t(first + i);
        std::memcpy(frames[i].data, &number, 4);
    }
    return frames;
}

}  // namespace

class TestTraceWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<size_t>("size_t"); }
    void init() {
        reset_world({1, 3});
        show_trace_window();
    }
    void cleanup() {
        destroy_trace_window();
        dialogs::set_save_file_handler(nullptr);
        dialogs::set_open_file_handler(nullptr);
    }

    void every_frame_on_the_bus_is_listed_and_decoded() {
        TraceWindow* w = trace_window();
        QVERIFY(w->findChild<QPushButton*>("record_button")->isChecked());
        make_traffic();
        w->drain();
        const QStringList listed = rows(w->model());
        QCOMPARE(listed.size(), 6);
        QCOMPARE(listed[0], QString("Tx 641 00 02 | ReadPosition | 1"));
        QVERIFY2(listed[1].startsWith("Rx 5C1 ") && listed[1].contains("| ReadPosition = "),
                 qPrintable(listed[1]));
        QCOMPARE(listed[2], QString("Rx 705 05 | heartbeat: operational | 5"));
        QCOMPARE(listed[3], QString("Rx 085 10 23 01 00 00 00 00 00 | EMCY 2310h "
                                    "持续过流/Continuous over-current, register 01h | 5"));
        QCOMPARE(listed[4], QString("Rx 605 40 64 60 00 00 00 00 00 | SDO read 6064:00 | 5"));
        QCOMPARE(listed[5],
                 QString("Rx 585 80 64 60 00 00 00 02 06 | SDO abort 6064:00, code "
                         "06020000h object does not exist in the object dictionary | 5"));
        // Relative times start at 0 and never run backwards.
        QCOMPARE(cell(w->model(), 0, TraceModel::Time), QString("0.000000"));
        QVERIFY(cell(w->model(), 5, TraceModel::Time).toDouble() >= 0);
        QCOMPARE(w->dropped(), 0ull);
    }

    void filter_search_and_pause() {
        TraceWindow* w = trace_window();
        make_traffic();
        w->drain();
        type_and_enter(w, "filter_edit", "!580:780 !5C0:7C0");
        QCOMPARE(w->model()->rowCount(), 4);
        type_and_enter(w, "filter_edit", "700:780");
        QCOMPARE(rows(w->model()), QStringList{"Rx 705 05 | heartbeat: operational | 5"});
        // A filter that does not parse is marked and changes nothing.
        type_and_enter(w, "filter_edit", "70G");
        QCOMPARE(w->model()->rowCount(), 1);
        QVERIFY(!w->findChild<QLineEdit*>("filter_edit")->toolTip().isEmpty());
        type_and_enter(w, "filter_edit", "");
        type_and_enter(w, "search_edit", "over-current");
        QCOMPARE(w->model()->rowCount(), 1);
        QVERIFY(row_text(w->model(), 0).contains("EMCY"));
        type_and_enter(w, "search_edit", "");
        QCOMPARE(w->model()->rowCount(), 6);

        // Paused: frames are still taken in, the table waits.
        w->findChild<QPushButton*>("pause_button")->click();
        bus().inject(sim::Frame::make(0x181, {0x37, 0x02}));
        w->drain();
        QCOMPARE(w->model()->rowCount(), 6);
        QCOMPARE(int(w->model()->store().size()), 7);
        w->findChild<QPushButton*>("pause_button")->click();
        QCOMPARE(w->model()->rowCount(), 7);
        QCOMPARE(row_text(w->model(), 6), QString("Rx 181 37 02 | TPDO1 | 1"));

        w->findChild<QPushButton*>("clear_button")->click();
        QCOMPARE(w->model()->rowCount(), 0);
    }

    void per_identifier_view_counts_each_identifier() {
        TraceWindow* w = trace_window();
        for (int i = 0; i < 3; ++i) make_traffic();
        bus().inject(sim::Frame::make(0x705, {0x7F}));
        w->drain();
        w->findChild<QCheckBox*>("per_id")->setChecked(true);
        IdStatsModel* ids = w->id_stats();
        ids->refresh(w->model()->newest_time_us());
        QStringList listed;
        for (int r = 0; r < ids->rowCount(); ++r)
            listed << QString("%1 x%2 %3 | %4")
                          .arg(cell(ids, r, IdStatsModel::Identifier),
                               cell(ids, r, IdStatsModel::Count), cell(ids, r, IdStatsModel::Data),
                               cell(ids, r, IdStatsModel::Meaning));
        QCOMPARE(listed.size(), 6);
        QCOMPARE(listed[0], QString("085 x3 10 23 01 00 00 00 00 00 | EMCY 2310h "
                                    "持续过流/Continuous over-current, register 01h"));
        QCOMPARE(listed[4], QString("641 x3 00 02 | ReadPosition"));
        QCOMPARE(listed[5], QString("705 x4 7F | heartbeat: pre-operational"));
        // All of it within the last second: the rate equals the count.
        QCOMPARE(cell(ids, 5, IdStatsModel::Rate), QString("4"));
    }

    // The table view keeps a record per row; it knows only a window of the
    // newest rows, which follows the capture, and older rows are reached by
    // moving the window. The model tester checks every row signal.
    void the_view_knows_a_window_that_follows_the_newest_rows() {
        TraceModel model(nullptr, 2 * TraceStore::kChunkFrames);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.set_view_rows(64);  // may run over by 2 before the oldest go
        uint64_t seq = 0;
        for (int batch = 0; batch < 50; ++batch, seq += 7) {
            const auto frames = numbered(seq, 7);
            model.append(frames.data(), frames.size());
            const int rows = model.rowCount();
            QVERIFY2(rows <= 66 && rows >= std::min<int>(64, int(seq + 7)),
                     qPrintable(QString::number(rows)));
            QCOMPARE(model.seq_at_row(rows - 1), seq + 6);  // the newest frame is the last row
            QCOMPARE(model.view_first() + size_t(rows), model.shown().size());
        }
        QVERIFY(model.at_newest());

        // Moved to the oldest rows: new frames wait outside the window.
        model.show_rows_from(0);
        QVERIFY(!model.at_newest());
        QCOMPARE(model.seq_at_row(0), 0ull);
        const int rows = model.rowCount();
        auto more = numbered(seq, 10);
        model.append(more.data(), more.size());
        seq += 10;
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.seq_at_row(0), 0ull);
        QCOMPARE(model.row_of_seq(seq - 1), -1);
        QCOMPARE(model.row_of_seq(5), 5);

        // Moved past the end: clamped to the newest full window, which follows again.
        model.show_rows_from(size_t(-1) / 2);
        QVERIFY(model.at_newest());
        QCOMPARE(model.rowCount(), 64);
        QCOMPARE(model.seq_at_row(63), seq - 1);
        more = numbered(seq, 1);
        model.append(more.data(), 1);
        QCOMPARE(model.seq_at_row(model.rowCount() - 1), seq);
        ++seq;

        // A filter starts over at the newest rows.
        model.show_rows_from(0);
        trace_filter::Filter all;
        model.set_filter(all, QString());
        QVERIFY(model.at_newest());
        QCOMPARE(model.rowCount(), 64);

        // The store lets its oldest chunk go: the window's rows of it go too.
        model.show_rows_from(0);
        const auto flood = numbered(seq, 2 * TraceStore::kChunkFrames);
        model.append(flood.data(), flood.size());
        QVERIFY(model.store().discarded() > 0);
        QVERIFY(model.at_newest());  // its rows were all discarded: back to the newest
        QCOMPARE(model.seq_at_row(model.rowCount() - 1), model.store().end_seq() - 1);
    }

    // Each row's text is laid out once: a repaint draws what was laid out, a
    // new row at the bottom is the only one laid out anew, and a change of
    // the texts (absolute time) or a cleared trace lays them out again.
    void a_row_is_laid_out_once() {
        TraceWindow* w = trace_window();
        auto* table = w->findChild<QTableView*>("frame_table");
        auto* delegate = qobject_cast<TraceDelegate*>(table->itemDelegate());
        QVERIFY(delegate);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // The view lays its rows out on the event loop, then paints.
        auto paint = [table] {
            QCoreApplication::processEvents();
            table->viewport()->repaint();
        };
        auto frames = numbered(0, 200);
        w->model()->append(frames.data(), frames.size());
        table->scrollToBottom();
        paint();
        const int visible = table->viewport()->height() / table->rowHeight(0);
        const uint64_t first = delegate->layouts();
        QVERIFY(first >= uint64_t(visible - 1) * TraceModel::ColumnCount);
        QVERIFY(first <= uint64_t(visible + 2) * TraceModel::ColumnCount);
        paint();
        QCOMPARE(delegate->layouts(), first);
        frames = numbered(200, 1);
        w->model()->append(frames.data(), 1);
        table->scrollToBottom();
        paint();
        QVERIFY(delegate->layouts() > first);
        QVERIFY(delegate->layouts() <= first + 2 * TraceModel::ColumnCount);
        // Times shown another way: the table shows the new texts.
        const QImage relative = table->viewport()->grab().toImage();
        w->findChild<QCheckBox*>("absolute_time")->setChecked(true);
        paint();
        QVERIFY(table->viewport()->grab().toImage() != relative);
        // A cleared trace numbers its frames anew: nothing laid out before is drawn.
        w->model()->clear();
        frames = numbered(5000, 200);
        w->model()->append(frames.data(), frames.size());
        table->scrollToBottom();
        paint();
        QVERIFY(delegate->layouts() >= uint64_t(visible - 1) * TraceModel::ColumnCount);
    }

    // Reading older rows with auto-scroll off: the row at the top stays at
    // the top while the oldest rows leave the table, and the page buttons
    // move over rows the table no longer holds.
    void reading_back_keeps_the_row_in_view() {
        TraceWindow* w = trace_window();
        w->resize(1100, 640);
        TraceModel* m = w->model();
        m->set_view_rows(200);
        w->findChild<QCheckBox*>("auto_scroll")->setChecked(false);
        auto inject = [&](int n) {
            for (int i = 0; i < n; ++i) bus().inject(sim::Frame::make(0x181, {uint8_t(i)}));
            w->drain();
            QCoreApplication::processEvents();  // the table lays its rows out
        };
        inject(200);
        auto* table = w->findChild<QTableView*>("frame_table");
        table->scrollTo(m->index(150, 0), QAbstractItemView::PositionAtTop);
        const uint64_t top = m->seq_at_row(table->rowAt(0));
        QCOMPARE(top, 150u);
        inject(100);  // over 200 + 6: the oldest rows go
        QVERIFY(m->view_first() > 0);
        QCOMPARE(m->seq_at_row(table->rowAt(0)), top);

        auto* earlier = w->findChild<QPushButton*>("earlier_button");
        auto* later = w->findChild<QPushButton*>("later_button");
        QTRY_VERIFY(earlier->isEnabled());
        QVERIFY(!later->isEnabled());
        earlier->click();
        QCOMPARE(m->view_first(), 0u);
        QCOMPARE(m->seq_at_row(table->rowAt(0)), top);
        QVERIFY(later->isEnabled());
        QVERIFY(w->findChild<QLabel*>("status_label")->text().contains("1–200"));
        later->click();
        QVERIFY(m->at_newest());
        QVERIFY(!later->isEnabled());
    }

    // Bits of the frames in the last second of trace time, at 1000 kbit/s.
    void bus_load_counts_the_last_second() {
        TraceModel model;
        std::vector<TraceFrame> frames(3000);
        uint64_t bits_recent = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            TraceFrame& f = frames[i];
            f.id = 0x181;
            f.length = 8;
            f.data[0] = uint8_t(i);
            f.time_us = 10000000 + i * 1000;  // 1000 frames per second for 3 s
            if (f.time_us > 10000000 + 2999 * 1000 - 1000000)
                bits_recent += bus_load::frame_bits(f.id, false, false, 8, f.data);
        }
        model.append(frames.data(), frames.size());
        QCOMPARE(model.bus_load(), double(bits_recent) / 1e6);
        QVERIFY(model.bus_load() > 0.111 && model.bus_load() < 0.135);
        QCOMPARE(model.bus_load(50000000), 0.0);  // long after: the bus is idle
    }

    void save_and_load_both_formats() {
        TraceWindow* w = trace_window();
        make_traffic();
        w->drain();
        QTemporaryDir dir;
        type_and_enter(w, "filter_edit", "580:780");
        struct Case {
            const char* name;
            const char* filter;
            int lines;
        } cases[] = {{"all.log", "candump 日志/log, 全部帧/all frames (*.log)", 6},
                     {"shown.log", "candump 日志/log, 显示的帧/shown frames (*.log)", 2},
                     {"all.csv", "CSV, 全部帧/all frames (*.csv)", 7},
                     {"shown.csv", "CSV, 显示的帧/shown frames (*.csv)", 3}};
        for (const Case& c : cases) {
            const QString path = dir.filePath(c.name);
            dialogs::set_save_file_handler([&](const dialogs::SaveFileRequest&, QString* chosen) {
                *chosen = QString::fromUtf8(c.filter);
                return path;
            });
            w->findChild<QPushButton*>("save_button")->click();
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = f.readAll().split('\n');
            QCOMPARE(lines.size() - 1, c.lines);
            if (QByteArray(c.name).endsWith(".csv"))
                QVERIFY(lines[0].startsWith("time_s,direction"));
        }
        const QStringList before = [&] {
            type_and_enter(w, "filter_edit", "");
            return rows(w->model());
        }();
        for (const char* name : {"all.log", "all.csv"}) {
            w->findChild<QPushButton*>("clear_button")->click();
            const QString path = dir.filePath(name);
            dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest&) { return path; });
            w->findChild<QPushButton*>("load_button")->click();
            finish_load(w);
            QCOMPARE(rows(w->model()), before);
            // A loaded file is shown on its own: recording is off.
            QVERIFY(!w->findChild<QPushButton*>("record_button")->isChecked());
        }
    }

    void a_malformed_file_is_refused_and_the_trace_kept() {
        TraceWindow* w = trace_window();
        make_traffic();
        w->drain();
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.log");
        write_file(path, "(1.000000) can0 641#0002\n(1.000100) can0 641#00020\n");
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest&) { return path; });
        MessageRecorder boxes;
        w->findChild<QPushButton*>("load_button")->click();
        finish_load(w);
        QCOMPARE(boxes.titles(), QStringList{"错误"});
        QVERIFY2(boxes.texts()[0].contains("line 2"), qPrintable(boxes.texts()[0]));
        QCOMPARE(w->model()->rowCount(), 6);
        QVERIFY(w->findChild<QPushButton*>("record_button")->isChecked());
    }

    // The Load button reads the file in a thread of its own while the live
    // capture goes on; a cancelled load leaves the trace as it was, a
    // finished one replaces it.
    void a_load_in_the_background_replaces_the_trace_only_when_done() {
        TraceWindow* w = trace_window();
        make_traffic();
        w->drain();
        QTemporaryDir dir;
        const QString path = dir.filePath("file.log");
        write_file(path, "(1.000000) can0 181#01\n(2.000000) can0 181#02\n");
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest&) { return path; });
        QPushButton* load = w->findChild<QPushButton*>("load_button");
        QPushButton* record = w->findChild<QPushButton*>("record_button");

        load->click();
        QVERIFY(w->loading());
        QVERIFY(!load->isEnabled());
        make_traffic();  // the bus goes on while the file is read
        w->drain();
        QCOMPARE(w->model()->rowCount(), 12);
        w->cancel_load();
        finish_load(w);  // the thread's late result is dropped
        QVERIFY(!w->loading());
        QCOMPARE(w->model()->rowCount(), 12);
        QVERIFY(record->isChecked());
        QCOMPARE(w->offline_file(), QString());
        QVERIFY(load->isEnabled());
        QVERIFY(!w->findChild<QWidget*>("load_progress")->isVisible());

        load->click();
        finish_load(w);
        QVERIFY(!w->loading());
        QCOMPARE(w->model()->rowCount(), 2);
        QCOMPARE(cell(w->model(), 1, TraceModel::Data), QString("02"));
        QCOMPARE(w->offline_file(), QString("file.log"));
        QVERIFY(!record->isChecked());

        // The reading itself: a cancelled one stops before its next piece,
        // a finished one reports all of the file read.
        trace_load::LoadControl cancelled;
        cancelled.cancel = true;
        const trace_load::LoadedTrace stopped = trace_load::read_trace_file(path, 1000, &cancelled);
        QVERIFY(stopped.cancelled && !stopped.frames);
        trace_load::LoadControl control;
        const trace_load::LoadedTrace read = trace_load::read_trace_file(path, 1000, &control);
        QVERIFY(read.frames && read.frames->size() == 2);
        QCOMPARE(control.progress.load(), trace_load::LoadControl::kDone);
    }

    // The replay keeps the log's spacing, shortening pauses above one second.
    void replay_schedule_keeps_the_timing() {
        std::vector<TraceFrame> frames(4);
        const uint64_t times[] = {5000000, 5000000, 5030000, 9000000};
        for (int i = 0; i < 4; ++i) frames[i].time_us = times[i];
        QCOMPARE(TraceReplay::schedule(frames), (std::vector<uint64_t>{0, 0, 30000, 1030000}));
        frames[3].time_us = 1;  // a clock step backwards: no waiting
        QCOMPARE(TraceReplay::schedule(frames).back(), 30000ull);
    }

    // Received frames go back on the bus only when asked for; asked, a
    // replay sends every shown frame and can be stopped.
    void replay_sends_the_shown_frames_and_can_be_stopped() {
        TraceWindow* w = trace_window();
        MessageRecorder boxes;
        w->findChild<QCheckBox*>("replay_received")->setChecked(true);
        QTemporaryDir dir;
        const QString path = dir.filePath("replay.log");
        write_file(path,
                   "(100.000000) can0 000#0101\n(100.002000) can0 080#\n"
                   "(100.004000) can0 701#R\n(100.006000) can0 12345678#AABB\n");
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest&) { return path; });
        w->findChild<QPushButton*>("load_button")->click();
        finish_load(w);
        QCOMPARE(w->model()->rowCount(), 4);
        bus().clear_transmitted();
        QSignalSpy done(w->replay(), &TraceReplay::finished);
        w->findChild<QPushButton*>("replay_button")->click();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done[0][0].value<size_t>(), size_t(4));
        QCOMPARE(done[0][1].toBool(), false);
        QCOMPARE(sent_frames(), QStringList({"0 01 01", "80", "701 R", "12345678 AA BB"}));

        // A long log, stopped after its first frame.
        write_file(path, "(1.0) can0 181#01\n(2.0) can0 181#02\n(3.0) can0 181#03\n");
        w->findChild<QPushButton*>("load_button")->click();
        finish_load(w);
        bus().clear_transmitted();
        w->findChild<QPushButton*>("replay_button")->click();
        QCOMPARE(sent_frames(), QStringList{"181 01"});
        QVERIFY(w->findChild<QPushButton*>("stop_button")->isEnabled());
        w->findChild<QPushButton*>("stop_button")->click();
        QCOMPARE(done.count(), 2);
        QCOMPARE(done[1][0].value<size_t>(), size_t(1));
        QTest::qWait(50);
        QCOMPARE(sent_frames(), QStringList{"181 01"});
        QVERIFY(w->findChild<QPushButton*>("replay_button")->isEnabled());
    }

    // A log of a running bus holds what the drives sent (an NMT stop from
    // another master, heartbeats): nothing goes on the bus before the
    // question, which names the count, identifiers and bus, is answered Yes;
    // then only the frames this program sent, of the identifiers chosen.
    void replay_asks_first_and_sends_only_what_was_chosen() {
        TraceWindow* w = trace_window();
        QTemporaryDir dir;
        const QString path = dir.filePath("machine.log");
        write_file(path,
                   "(1.000000) can0 000#0201\n(1.001000) can0 701#05\n"
                   "(1.002000) can0 181#01 T\n(1.003000) can0 201#0F00 T\n");
        dialogs::set_open_file_handler([&](const dialogs::SaveFileRequest&) { return path; });
        w->findChild<QPushButton*>("load_button")->click();
        finish_load(w);
        // Shown as the file it is, not as the bus.
        QVERIFY2(w->windowTitle().contains("machine.log") && w->windowTitle().contains("offline"),
                 qPrintable(w->windowTitle()));
        QVERIFY(
            w->findChild<QLabel*>("status_label")->text().startsWith("离线/Offline: machine.log"));
        bus().clear_transmitted();

        MessageRecorder boxes;
        boxes.answer_next(QMessageBox::No);
        w->findChild<QPushButton*>("replay_button")->click();
        QVERIFY(!w->replay()->running());
        QCOMPARE(sent_frames(), QStringList());
        QCOMPARE(boxes.messages().size(), 1);
        const dialogs::MessageRequest asked = boxes.messages()[0];
        QVERIFY2(asked.text.contains("Send 2 frames onto the bus sim"), qPrintable(asked.text));
        QVERIFY2(asked.informative_text.contains("181, 201"), qPrintable(asked.informative_text));
        QCOMPARE(asked.default_button, QMessageBox::No);
        QVERIFY(!w->replay()->active());

        QSignalSpy done(w->replay(), &TraceReplay::finished);
        w->findChild<QPushButton*>("replay_button")->click();  // answered Yes
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(sent_frames(), QStringList({"181 01", "201 0F 00"}));

        // One identifier, received frames included, frame by frame, looping:
        // asked once, one frame per Step.
        w->findChild<QCheckBox*>("replay_received")->setChecked(true);
        w->findChild<QLineEdit*>("replay_ids")->setText("000");
        w->findChild<QCheckBox*>("replay_loop")->setChecked(true);
        boxes.clear();
        bus().clear_transmitted();
        QPushButton* step = w->findChild<QPushButton*>("step_button");
        step->click();
        QCOMPARE(boxes.messages().size(), 1);
        QVERIFY2(boxes.messages()[0].text.contains("Send 1 frames"),
                 qPrintable(boxes.messages()[0].text));
        QCOMPARE(sent_frames(), QStringList{"0 02 01"});
        step->click();
        QCOMPARE(sent_frames(), QStringList({"0 02 01", "0 02 01"}));
        QCOMPARE(boxes.messages().size(), 1);
        w->findChild<QPushButton*>("stop_button")->click();
        QVERIFY(!w->replay()->active());

        // Live again: the file's name goes.
        w->findChild<QPushButton*>("record_button")->click();
        QCOMPARE(w->windowTitle(), QString("总线跟踪"));
    }

    // Esc, the emergency stop, ends a replay before it stops the drive.
    void the_emergency_stop_ends_a_replay() {
        Tarvolo main_window;  // sets what Esc does
        TraceWindow* w = trace_window();
        MessageRecorder boxes;
        QTemporaryDir dir;
        const QString path = dir.filePath("slow.log");
        write_file(path, "(1.0) can0 181#01 T\n(2.0) can0 181#02 T\n(3.0) can0 181#03 T\n");
        QVERIFY(w->load_from(path, nullptr));
        bus().clear_transmitted();
        w->findChild<QPushButton*>("replay_button")->click();
        QCOMPARE(sent_frames(), QStringList{"181 01"});
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w->findChild<QTableView*>("frame_table"), Qt::Key_Escape);
        QVERIFY(!w->replay()->active() && !w->replay()->running());
        QCOMPARE(sent_frames(), QStringList{"181 01"});
    }

    // A file of frames that share one time stamp is not the bus: the bus
    // load and the rates are the live capture's only.
    void a_loaded_file_counts_for_no_bus_load() {
        TraceWindow* w = trace_window();
        QTemporaryDir dir;
        const QString path = dir.filePath("one_instant.log");
        QByteArray text;
        for (int i = 0; i < 20000; ++i) text += "(5.000000) can0 181#0102030405060708\n";
        write_file(path, text);
        QVERIFY(w->load_from(path, nullptr));
        QCOMPARE(w->model()->bus_load(), 0.0);
        // Nor is it scanned for the per-identifier rates.
        QVERIFY(w->model()->frames_in_last_second(5000000).empty());
        QVERIFY2(w->findChild<QLabel*>("status_label")->text().contains("Bus load – %"),
                 qPrintable(w->findChild<QLabel*>("status_label")->text()));
    }

    // A gigabyte of blank lines once reserved a row per line and killed the
    // program. Read in pieces, the file costs memory for its frames only:
    // under an address-space limit far below a row per line it is refused
    // as holding no frames, and the live capture stays.
    void a_file_of_blank_lines_is_refused_within_bounded_memory() {
        TraceWindow* w = trace_window();
        make_traffic();
        w->drain();
        QTemporaryDir dir;
        const QString path = dir.filePath("blank.log");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray blank(1 << 20, '\n');
            for (int i = 0; i < 64; ++i) QVERIFY(f.write(blank) == blank.size());
        }
        QString error;
        bool loaded = true;
        {
            AddressSpaceLimit limit(256LL << 20);
            loaded = w->load_from(path, &error);
        }
        QVERIFY(!loaded);
        QVERIFY2(error.contains("no frames"), qPrintable(error));
        QCOMPARE(w->model()->rowCount(), 6);
        QVERIFY(w->findChild<QPushButton*>("record_button")->isChecked());
    }

    // On a full disk the earlier log keeps every byte and the box names the
    // reason; a save to a new file leaves no file.
    void a_failed_save_keeps_the_earlier_file() {
        TraceWindow* w = trace_window();
        make_traffic();
        w->drain();
        QTemporaryDir dir;
        const QString earlier = dir.filePath("earlier.log");
        const QByteArray good = "(1.000000) can0 181#01\n";
        write_file(earlier, good);
        for (const QString& path : {earlier, dir.filePath("new.log")}) {
            dialogs::set_save_file_handler([&](const dialogs::SaveFileRequest&, QString* chosen) {
                *chosen = QStringLiteral("candump 日志/log, 全部帧/all frames (*.log)");
                return path;
            });
            MessageRecorder boxes;
            {
                small_disk::Full full(dir.path(), 100);
                w->findChild<QPushButton*>("save_button")->click();
            }
            QCOMPARE(boxes.titles(), QStringList{"错误"});
            QVERIFY2(boxes.texts()[0].contains("No space left"), qPrintable(boxes.texts()[0]));
        }
        QFile f(earlier);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), good);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"earlier.log"});
    }

    void opened_from_a_monitor_and_from_the_main_window() {
        destroy_trace_window();
        Tarvolo main_window;
        main_window.show();
        for (monitor* m : {custom_monitor, canopen_monitor}) {
            destroy_trace_window();
            m->show();
            QPushButton* button = m->findChild<QPushButton*>("trace_button");
            QVERIFY(button);
            QCOMPARE(button->text(), QString("总线跟踪 Bus trace"));
            button->click();
            QVERIFY(existing_trace_window() && existing_trace_window()->isVisible());
            QCOMPARE(existing_trace_window()->windowTitle(), QString("总线跟踪"));
            m->close();
        }

        destroy_trace_window();
        main_window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main_window));
        QTest::keyClick(&main_window, Qt::Key_T, Qt::ControlModifier);
        QVERIFY(existing_trace_window() && existing_trace_window()->isVisible());
        main_window.close();  // closes the trace too, so that the program can end
        QVERIFY(!existing_trace_window()->isVisible());
    }

    // With drives polling over a virtual bus and another client flooding it,
    // the window lists what tarvolo-cli dump, in a second process, captures.
    void same_frames_as_tarvolo_cli_dump() {
        if (!QCanBus::instance()->plugins().contains("virtualcan")) QSKIP("no virtualcan plugin");
        destroy_trace_window();
        close_adapter();
        const QByteArray url = "tcp://127.0.0.1:35522/can0";
        std::unique_ptr<QCanBusDevice> peer(QCanBus::instance()->createDevice("virtualcan", url));
        QVERIFY(peer && peer->connectDevice());
        QTRY_COMPARE(peer->state(), QCanBusDevice::ConnectedState);
        qputenv("TARVOLO_BUS", "virtualcan:" + url);
        open_adapter();
        QCOMPARE(link_state.error_code, 0);
        link_state.device_open = 1;
        show_trace_window();
        TraceWindow* w = trace_window();

        QTemporaryDir dir;
        const QString log_path = dir.filePath("cli.log");
        QProcess dump;
        dump.start(QCoreApplication::applicationDirPath() + "/tarvolo-cli",
                   {"--bus", "virtualcan:" + url, "dump", "--log", log_path, "--count", "1000"});
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += dump.readAllStandardError()).contains("reading the bus"),
                                  said.constData(), 10000);
        for (int i = 0; i < 1000; ++i) {
            peer->writeFrame(QCanBusFrame(0x181 + i % 5, QByteArray(8, char(i))));
            if (i % 100 == 99) QTest::qWait(10);
        }
        // The bus lives in this process: keep its event loop running while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(dump.state() == QProcess::NotRunning, 20000);
        QCOMPARE(dump.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT((w->drain(), w->model()->rowCount() == 1000), 10000);

        QFile file(log_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList cli_frames;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) cli_frames << QString(line.split(' ')[2]);
        QStringList window_frames;
        for (int r = 0; r < w->model()->rowCount(); ++r)
            window_frames << cell(w->model(), r, TraceModel::Identifier) + "#" +
                                 cell(w->model(), r, TraceModel::Data).remove(' ');
        QCOMPARE(window_frames, cli_frames);
        QCOMPARE(w->dropped(), 0ull);
        close_adapter();
        peer->disconnectDevice();
    }
};

QTEST_MAIN(TestTraceWindow)
#include "test_trace_window.moc"
