// Windows that fit the screen: each opens where its place is when it fits
// there, otherwise moved (never resized) just enough; on a 1366 x 768 screen
// every button of every window is on the screen.
#include <QAbstractButton>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QtTest>

#include "app/Tarvolo.h"
#include "canopen/control_CANopen.h"
#include "console/custom_send.h"
#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "node/Set_node.h"
#include "shell/window_placement.h"
#include "shell/windows.h"
#include "tests/support/test_support.h"

namespace {

void click(Tarvolo& w, const char* name) {
    auto* b = w.findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    b->click();
}

// What of the shown windows lies outside `screen`: windows and buttons by name.
QStringList off_screen(const QRect& screen) {
    QStringList out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !qobject_cast<QMainWindow*>(w)) continue;
        if (!screen.contains(w->frameGeometry()))
            out << QString("%1 at %2,%3 %4x%5")
                       .arg(w->windowTitle())
                       .arg(w->frameGeometry().x())
                       .arg(w->frameGeometry().y())
                       .arg(w->frameGeometry().width())
                       .arg(w->frameGeometry().height());
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(w)) continue;
            const QRect on_screen(b->mapToGlobal(QPoint(0, 0)), b->size());
            if (!screen.contains(on_screen)) out << w->windowTitle() + " / " + b->objectName();
        }
    }
    return out;
}

}  // namespace

class TestWindowFit : public QObject {
    Q_OBJECT
private slots:
    void fitted_position_data() {
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("placed");
        const QRect screen(0, 0, 1366, 768);
        QTest::newRow("fits") << QPoint(0, 250) << QSize(730, 400) << screen << QPoint(0, 250);
        QTest::newRow("fits to the last pixel")
            << QPoint(636, 168) << QSize(730, 600) << screen << QPoint(636, 168);
        QTest::newRow("below the bottom edge")
            << QPoint(0, 250) << QSize(730, 610) << screen << QPoint(0, 158);
        QTest::newRow("past the right and bottom edges")
            << QPoint(730, 250) << QSize(1076, 553) << screen << QPoint(290, 215);
        QTest::newRow("larger than the screen: top-left corner kept on it")
            << QPoint(0, 250) << QSize(1460, 1220) << screen << QPoint(0, 0);
        QTest::newRow("task bar at the top")
            << QPoint(0, 10) << QSize(300, 200) << QRect(0, 30, 1366, 738) << QPoint(0, 30);
        QTest::newRow("second screen to the right")
            << QPoint(1366 + 1800, 0) << QSize(300, 200) << QRect(1366, 0, 1920, 1080)
            << QPoint(1366 + 1620, 0);
    }
    void fitted_position() {
        QFETCH(QPoint, wanted);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QPoint, placed);
        QCOMPARE(::fitted_position(wanted, size, available), placed);
    }

    // Every window the main window opens, for both protocols, as a user at a
    // 1366 x 768 screen sees them.
    void every_button_is_on_a_1366_by_768_screen() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(screen.size(), QSize(1366, 768));
        testing_support::reset_world({3}, false);
        Tarvolo w;
        w.show();
        QCOMPARE(link_state.device_open, 1);
        link_state.protocol = protocol_custom();
        link_state.node_connected = 1;
        link_state.node_id = 3;
        link_state.custom_cob_id = 0x643;
        link_state.canopen_base_id = 0x603;
        link_state.firmware_has_canopen = 1;
        for (const char* button : {"connect_device", "sport", "monitoring", "custom_send"})
            click(w, button);
        QVERIFY(custom_control_window->isVisible());
        QVERIFY(custom_monitor->isVisible());
        QVERIFY(console_window->isVisible());
        QVERIFY(node_window->isVisible());
        QStringList outside = off_screen(screen);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join("; ")));

        custom_control_window->close();
        link_state.protocol = protocol_canopen();
        click(w, "sport");
        click(w, "monitoring");
        QVERIFY(canopen_control_window->isVisible());
        QVERIFY(canopen_monitor->isVisible());
        outside = off_screen(screen);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join("; ")));
        w.close();
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
