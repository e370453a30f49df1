// The first transmit PDO read back into values, for the mapping of each operating mode.
#include <QtTest>

#include "canopen/tpdo_samples.h"

using canopen::decode_tpdo1;

// Feeds decode_tpdo1 hand-made frames and prints which of the five values each mode's mapping
// fills, absent ones as "-".
class TestTpdoSamples : public QObject {
    Q_OBJECT
private slots:
    void decodes_the_mapping_of_each_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>(
            "values");  // "statusword position velocity torque current", "-" absent
        // Statusword 1237h = 4663 then position FFFFFFFEh = -2, both little-endian; profile and
        // interpolated position share this mapping.
        const QByteArray status_and_minus_two = QByteArray::fromHex("3712FEFFFFFF");
        QTest::newRow("profile position") << 0 << status_and_minus_two << "4663 -2 - - -";
        // Seven bytes: statusword 0237h = 567 and position 00001388h = 5000, plus a last byte that
        // none of the five printed values uses.
        QTest::newRow("cyclic position")
            << 3 << QByteArray::fromHex("37028813000000") << "567 5000 - - -";
        QTest::newRow("interpolated position") << 6 << status_and_minus_two << "4663 -2 - - -";
        QTest::newRow("profile velocity")
            << 1 << QByteArray::fromHex("3702D4FEFFFF") << "567 - -300 - -";
        QTest::newRow("cyclic velocity")
            << 4 << QByteArray::fromHex("370210270000") << "567 - 10000 - -";
        // Profile torque maps a 16-bit torque after the statusword: FF38h = -200 per mille.
        QTest::newRow("profile torque") << 2 << QByteArray::fromHex("370238FF") << "567 - - -200 -";
        // Cyclic torque adds a 16-bit current after the torque: 0064h = 100 and FF38h = -200.
        QTest::newRow("cyclic torque")
            << 5 << QByteArray::fromHex("3702640038FF") << "567 - - 100 -200";
    }
    void decodes_the_mapping_of_each_mode() {
        QFETCH(int, mode);
        QFETCH(QByteArray, frame);
        const auto s =
            decode_tpdo1(mode, reinterpret_cast<const uint8_t*>(frame.constData()), frame.size());
        QVERIFY(s.has_value());
        auto text = [](const auto& v) { return v ? QString::number(*v) : QString("-"); };
        QTEST(QString("%1 %2 %3 %4 %5")
                  .arg(s->statusword)
                  .arg(text(s->position), text(s->velocity), text(s->torque_permille),
                       text(s->current_permille)),
              "values");
    }

    void refuses_short_frames_and_unknown_modes() {
        // Each mode needs its mapping's full length: five bytes are too few for modes 0 and 5,
        // four are enough for mode 2 but three are not, and modes 7 and -1 are refused at any
        // length.
        const uint8_t frame[8] = {0x37, 0x02, 1, 2, 3, 4, 5, 6};
        QVERIFY(!decode_tpdo1(0, frame, 5));
        QVERIFY(!decode_tpdo1(5, frame, 5));
        QVERIFY(decode_tpdo1(2, frame, 4));
        QVERIFY(!decode_tpdo1(2, frame, 3));
        QVERIFY(!decode_tpdo1(7, frame, 8));
        QVERIFY(!decode_tpdo1(-1, frame, 8));
    }
};

QTEST_GUILESS_MAIN(TestTpdoSamples)
#include "test_tpdo_samples.moc"
