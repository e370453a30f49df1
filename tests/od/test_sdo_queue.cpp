// The window's SDO queue: the requests on the bus and the results handed to
// the callbacks are those of the same transfers run one after the other with
// the blocking client, while a callback runs with the next request already on
// the bus; a callback may queue more transfers or cancel them all.
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

#include "canopen/sdo_client.h"
#include "od/sdo_queue.h"
#include "tests/od/dictionary_node.h"
#include "tests/support/test_support.h"

using canopen::SdoResult;
using canopen::SdoTransfer;
using testing_support::DictionaryNode;
using testing_support::sent_frames;

namespace {

QByteArray u16(uint16_t v) {
    return QByteArray() + char(v & 0xFF) + char(v >> 8);
}

// Expedited and segmented, upload and download, and one the node refuses.
std::vector<SdoTransfer> mixed_transfers() {
    return {
        SdoTransfer::upload(1, 0x2000, 0),
        SdoTransfer::upload(1, 0x2002, 0),  // segmented
        SdoTransfer::download(1, 0x2003, 0, u16(9)),
        SdoTransfer::download(1, 0x2002, 0, "Spindle, the long axis"),  // segmented
        SdoTransfer::upload(1, 0x2100, 0),                              // no such object
        SdoTransfer::upload(1, 0x2002, 0),
    };
}

struct Outcome {
    SdoResult::Outcome outcome;
    uint32_t abort_code;
    QByteArray data;
    bool operator==(const Outcome& o) const {
        return outcome == o.outcome && abort_code == o.abort_code && data == o.data;
    }
};
Outcome outcome_of(const SdoResult& r) {
    return {r.outcome, r.abort_code, r.data};
}

// A node that sends each reply twice, the second time when the next request
// comes in: the repeat arrives after that request went out, as on a bus where a
// gateway or a second path delivers frames again.
class RepeatingNode : public DictionaryNode {
public:
    using DictionaryNode::DictionaryNode;
    void on_frame(const sim::Frame& f, std::vector<sim::Frame>& replies) override {
        if (f.id != 0x600u + uint32_t(node_id())) return;
        replies.insert(replies.end(), previous_.begin(), previous_.end());
        const size_t before = replies.size();
        DictionaryNode::on_frame(f, replies);
        previous_.assign(replies.begin() + long(before), replies.end());
    }

private:
    std::vector<sim::Frame> previous_;
};

}  // namespace

class SdoQueueTest : public QObject {
    Q_OBJECT
private:
    DictionaryNode* node_ = nullptr;

    // A fresh bus with node 1 holding the objects of mixed_transfers().
    template <typename Node = DictionaryNode>
    void fresh_node() {
        testing_support::reset_world({});
        auto node = std::make_unique<Node>(1);
        node_ = node.get();
        node_->set(0x2000, 0, u16(100));
        node_->set(0x2002, 0, "Axis 2, the long one", true, true);
        node_->set(0x2003, 0, u16(7));
        testing_support::bus().add_drive(std::move(node));
    }
    static void run_to_end(od::SdoQueue& queue) {
        QSignalSpy drained(&queue, &od::SdoQueue::drained);
        QVERIFY(queue.idle() || drained.wait(5000));
        QVERIFY(queue.idle());
    }

private slots:
    void same_requests_and_results_as_one_after_the_other() {
        fresh_node();
        canopen::SdoClient client(1);
        std::vector<Outcome> expected;
        std::vector<int> frames_after;  // frames on the bus when each transfer has ended
        for (const SdoTransfer& t : mixed_transfers()) {
            expected.push_back(outcome_of(client.run(t)));
            frames_after.push_back(sent_frames().size());
        }
        const QStringList expected_frames = sent_frames();
        QVERIFY(expected_frames.size() > int(expected.size()));  // segments were exchanged

        fresh_node();
        od::SdoQueue queue;
        std::vector<Outcome> got;
        std::vector<int> frames_at_callback;
        for (const SdoTransfer& t : mixed_transfers())
            queue.add(t, [&](const SdoResult& r) {
                got.push_back(outcome_of(r));
                frames_at_callback.push_back(sent_frames().size());
            });
        run_to_end(queue);

        QCOMPARE(sent_frames(), expected_frames);
        QVERIFY(got == expected);
        QCOMPARE(node_->get(0x2002, 0), QByteArray("Spindle, the long axis"));
        // A callback runs with the next transfer's first request already sent,
        // unless its tick was nearly over (a stalled machine); the last one
        // has no next transfer.
        QCOMPARE(frames_at_callback.size(), frames_after.size());
        int ran_ahead = 0;
        for (size_t i = 0; i < frames_after.size(); ++i) {
            const int ahead = frames_at_callback[i] - frames_after[i];
            QVERIFY2(ahead == 0 || (ahead == 1 && i + 1 < frames_after.size()),
                     qPrintable(QString("callback %1: %2 frames ahead").arg(i).arg(ahead)));
            ran_ahead += ahead;
        }
        QVERIFY(ran_ahead > 0);
    }

    // Every reply repeated after the next request: each repeat is passed over
    // and reported, and the transfers end as with a node that speaks once.
    void a_node_repeating_its_replies_changes_no_result() {
        fresh_node();
        std::vector<Outcome> expected;
        {
            od::SdoQueue queue;
            for (const SdoTransfer& t : mixed_transfers())
                queue.add(t, [&](const SdoResult& r) { expected.push_back(outcome_of(r)); });
            run_to_end(queue);
        }
        const QStringList expected_frames = sent_frames();

        fresh_node<RepeatingNode>();
        od::SdoQueue queue;
        QSignalSpy passed_over(&queue, &od::SdoQueue::passed_over);
        std::vector<Outcome> got;
        for (const SdoTransfer& t : mixed_transfers())
            queue.add(t, [&](const SdoResult& r) { got.push_back(outcome_of(r)); });
        run_to_end(queue);
        QCOMPARE(sent_frames(), expected_frames);
        QVERIFY(got == expected);
        // Every request but the first met the repeat of the reply before it.
        int repeats = 0;
        for (const QList<QVariant>& signal : passed_over) {
            const QString text = signal.first().toString();
            QVERIFY2(text.contains("answer no request of this transfer: 581 "), qPrintable(text));
            repeats += text.section(' ', 1, 1).toInt();
        }
        QCOMPARE(repeats, expected_frames.size() - 1);
    }

    void a_callback_queues_more_at_the_back() {
        fresh_node();
        od::SdoQueue queue;
        QStringList order;
        auto note = [&order](const QString& name) {
            return
                [&order, name](const SdoResult& r) { order << name + (r.ok() ? "" : " failed"); };
        };
        queue.add(SdoTransfer::upload(1, 0x2000, 0), [&](const SdoResult& r) {
            note("2000")(r);
            queue.add(SdoTransfer::upload(1, 0x2003, 0), note("2003 added"));
        });
        queue.add(SdoTransfer::upload(1, 0x2002, 0), note("2002"));
        run_to_end(queue);
        QCOMPARE(order, QStringList({"2000", "2002", "2003 added"}));
        QCOMPARE(sent_frames().first(), QStringLiteral("601 40 00 20 00 00 00 00 00"));
        QCOMPARE(sent_frames().last(), QStringLiteral("601 40 03 20 00 00 00 00 00"));
    }

    // A batch started by a click runs its first slice at once, before the
    // event loop; asked again from a callback, nothing runs inside it.
    void run_now_works_at_once_but_never_inside_a_callback() {
        fresh_node();
        od::SdoQueue queue;
        QStringList order;
        queue.add(SdoTransfer::upload(1, 0x2000, 0), [&](const SdoResult& r) {
            order << "enter 2000";
            queue.run_now();
            order << (r.ok() ? "leave 2000" : "2000 failed");
        });
        queue.add(SdoTransfer::upload(1, 0x2002, 0),
                  [&](const SdoResult& r) { order << (r.ok() ? "2002" : "2002 failed"); });
        queue.run_now();  // the in-process bus answers well within one slice
        QCOMPARE(order, QStringList({"enter 2000", "leave 2000", "2002"}));
        QVERIFY(queue.idle());
    }

    void a_cancel_in_a_callback_stops_everything() {
        fresh_node();
        od::SdoQueue queue;
        QSignalSpy drained(&queue, &od::SdoQueue::drained);
        QStringList called;
        queue.add(SdoTransfer::upload(1, 0x2000, 0), [&](const SdoResult&) {
            called << "2000";
            queue.cancel_all();
        });
        queue.add(SdoTransfer::upload(1, 0x2003, 0), [&](const SdoResult&) { called << "2003"; });
        queue.add(SdoTransfer::upload(1, 0x2002, 0), [&](const SdoResult&) { called << "2002"; });
        QVERIFY(drained.wait(5000));
        QTest::qWait(30);
        QCOMPARE(called, QStringList({"2000"}));
        QVERIFY(queue.idle());
        // The second upload was on the bus (unless the tick was nearly over): it
        // is aborted. The third is never sent.
        const QStringList first_only = {"601 40 00 20 00 00 00 00 00"};
        const QStringList second_aborted =
            first_only + QStringList{"601 40 03 20 00 00 00 00 00", "601 80 03 20 00 00 00 00 08"};
        QVERIFY2(sent_frames() == second_aborted || sent_frames() == first_only,
                 qPrintable(sent_frames().join(", ")));
    }
};

QTEST_MAIN(SdoQueueTest)
#include "test_sdo_queue.moc"
