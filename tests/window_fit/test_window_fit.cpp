// Windows that fit the screen: each opens where its place is when it fits
// there, otherwise moved (never resized) just enough; on a 1366 x 768 screen
// every button of every window is on the screen.
#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Tarvolo.h"
#include "canopen/control_CANopen.h"
#include "console/custom_send.h"
#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "node/Set_node.h"
#include "od/nmt_window.h"
#include "od/od_window.h"
#include "scope/scope_window.h"
#include "shell/remembered.h"
#include "shell/window_placement.h"
#include "shell/windows.h"
#include "tests/support/test_support.h"
#include "trace/trace_window.h"

namespace {

// The button is looked up by object name anywhere under the main window; when it is missing,
// QVERIFY2 fails the test and returns only from this helper.
void click(Tarvolo& w, const char* name) {
    auto* b = w.findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    b->click();
}

// What of the shown windows lies outside `screen`: windows and buttons by name.
QStringList off_screen(const QRect& screen) {
    // Only visible top-level QMainWindows are checked, by frame geometry, so the title bar and
    // borders must fit as well.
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
        // isVisibleTo(w) skips buttons hidden inside the window; each remaining button is placed
        // on screen through mapToGlobal. A window can be listed once for itself and again for each
        // of its buttons.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(w)) continue;
            const QRect on_screen(b->mapToGlobal(QPoint(0, 0)), b->size());
            if (!screen.contains(on_screen)) out << w->windowTitle() + " / " + b->objectName();
        }
    }
    return out;
}

// T defaults to QAbstractButton; any widget type with a click method can be named instead.
template <typename T = QAbstractButton>
void click_in(QWidget* window, const char* name) {
    auto* b = window->findChild<T*>(name);
    QVERIFY2(b, name);
    b->click();
}

// What the node window leaves after connecting node 3 by CANopen.
void connect_canopen_node() {
    // These are the same link_state values the 1366 x 768 test sets by hand for node 3.
    link_state.protocol = protocol_canopen();
    link_state.node_connected = 1;
    link_state.node_id = 3;
    link_state.custom_cob_id = 0x643;
    link_state.canopen_base_id = 0x603;
    link_state.firmware_has_canopen = 1;
}

// A window opened on demand: on the screen, and clear of the opener's
// buttons and fields (clear of the whole opener wherever there is room).
QString misplaced(QWidget* window, QWidget* opener, const QRect& screen) {
    // An empty string means well placed; anything else is the reason, such as "not shown", "off
    // the screen" or "covers …".
    if (!window || !window->isVisible()) return QStringLiteral("not shown");
    const QRect frame = window->frameGeometry();
    if (!screen.contains(frame)) return QStringLiteral("off the screen");
    QStringList covered;
    for (QWidget* c : opener->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                             qobject_cast<QComboBox*>(c);
        // Only buttons, line edits and combo boxes in the opener's own window count, so controls
        // of child windows that belong to another window are not taken as covered.
        if (control && c->window() == opener && c->isVisibleTo(opener) &&
            frame.intersects(QRect(c->mapToGlobal(QPoint(0, 0)), c->size())))
            covered << c->objectName();
    }
    return covered.isEmpty() ? QString() : "covers " + covered.join(", ");
}

}  // namespace

// Each private slot is a test; a slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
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
        // 250 + 610 = 860 passes 768, so y moves up to 768 - 610 = 158 and x stays.
        QTest::newRow("below the bottom edge")
            << QPoint(0, 250) << QSize(730, 610) << screen << QPoint(0, 158);
        // 730 + 1076 passes 1366, giving x = 1366 - 1076 = 290; 250 + 553 passes 768, giving y =
        // 768 - 553 = 215.
        QTest::newRow("past the right and bottom edges")
            << QPoint(730, 250) << QSize(1076, 553) << screen << QPoint(290, 215);
        QTest::newRow("larger than the screen: top-left corner kept on it")
            << QPoint(0, 250) << QSize(1460, 1220) << screen << QPoint(0, 0);
        // y 10 lies above the available top at 30, so it is raised to 30.
        QTest::newRow("task bar at the top")
            << QPoint(0, 10) << QSize(300, 200) << QRect(0, 30, 1366, 738) << QPoint(0, 30);
        // The second screen ends at 1366 + 1920 = 3286, so x = 3286 - 300 = 1366 + 1620.
        QTest::newRow("second screen to the right")
            << QPoint(1366 + 1800, 0) << QSize(300, 200) << QRect(1366, 0, 1920, 1080)
            << QPoint(1366 + 1620, 0);
    }
    void fitted_position() {
        QFETCH(QPoint, wanted);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QPoint, placed);
        // The leading :: reaches the free function, which the slot of the same name would
        // otherwise hide; beside_rect below does the same.
        QCOMPARE(::fitted_position(wanted, size, available), placed);
    }

    void beside_rect_data() {
        QTest::addColumn<QRect>("opener");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QVector<QRect>>("controls");
        QTest::addColumn<QRect>("placed");
        const QSize no_minimum(0, 0);
        const QVector<QRect> none;
        // The opener ends at x 600, and 500 fits in the 766 pixels to its right.
        QTest::newRow("right of the opener") << QRect(0, 0, 600, 500) << QSize(500, 400)
                                             << no_minimum << none << QRect(600, 0, 500, 400);
        // Right of the opener only 1366 - 1300 = 66 is free, so the window goes left to x = 800 -
        // 600 = 200.
        QTest::newRow("left when the right is too narrow")
            << QRect(800, 100, 500, 400) << QSize(600, 300) << no_minimum << none
            << QRect(200, 100, 600, 300);
        // The sides give 300 and 266, both under 700, so it drops below at y 400 and keeps the
        // opener's x.
        QTest::newRow("below when neither side is wide enough")
            << QRect(300, 0, 800, 400) << QSize(700, 300) << no_minimum << none
            << QRect(300, 400, 700, 300);
        // The opener reaches the bottom at 400 + 368 = 768, so the window goes above: y = 400 -
        // 300 = 100.
        QTest::newRow("above when nothing else holds it")
            << QRect(300, 400, 800, 368) << QSize(700, 300) << no_minimum << none
            << QRect(300, 100, 700, 300);
        // Level with the opener it would reach 500 + 400 = 900, so y is held at 768 - 400 = 368.
        QTest::newRow("level with the opener as far as the screen allows")
            << QRect(0, 500, 600, 200) << QSize(500, 400) << no_minimum << none
            << QRect(600, 368, 500, 400);
        // Only 366 is free to the right and 68 below, so the width shrinks to 366, which stays
        // above its minimum of 300.
        QTest::newRow("shrunk to the side with most room")
            << QRect(0, 0, 1000, 700) << QSize(1100, 640) << QSize(300, 200) << none
            << QRect(1000, 0, 366, 640);
        // The 383 pixels to the right meet the minimum width of 380; the height grows to the
        // minimum 700, and y = 768 - 700 = 68.
        QTest::newRow("narrower and so taller, up to its minimum")
            << QRect(0, 250, 983, 420) << QSize(1100, 640) << QSize(380, 700) << none
            << QRect(983, 68, 383, 700);
        // 1300 x 740 of the screen taken: the minimum size where it covers
        // the fewest controls, then the least of the opener.
        const QRect big(0, 0, 1300, 740);
        // At the bottom-right corner (966, 468) the overlap is 334 x 272, less than 400 x 272 at
        // the bottom-left or 334 x 300 at the top-right.
        QTest::newRow("no room: the least of the opener")
            << big << QSize(600, 400) << QSize(400, 300) << none << QRect(966, 468, 400, 300);
        // Both controls lie at x 1100, so the right-hand corners would cover one each, and the
        // bottom-left, covering neither, wins.
        QTest::newRow("no room: clear of the controls")
            << big << QSize(600, 400) << QSize(400, 300)
            << QVector<QRect>{QRect(1100, 600, 80, 30), QRect(1100, 100, 80, 30)}
            << QRect(0, 468, 400, 300);
    }
    void beside_rect() {
        QFETCH(QRect, opener);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        QFETCH(QVector<QRect>, controls);
        QFETCH(QRect, placed);
        // All rows share a 1366 x 768 screen starting at 0, 0.
        QCOMPARE(::beside_rect(opener, size, minimum, QRect(0, 0, 1366, 768), controls), placed);
    }

    // Every window the main window opens, for both protocols, as a user at a
    // 1366 x 768 screen sees them.
    void every_button_is_on_a_1366_by_768_screen() {
        // The test fails unless the primary screen's available area is exactly 1366 x 768, so it
        // needs a screen of that size.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(screen.size(), QSize(1366, 768));
        testing_support::reset_world({3}, false);
        Tarvolo w;
        w.show();
        // reset_world must leave the device open, or the buttons clicked below would not open
        // their windows.
        QCOMPARE(link_state.device_open, 1);
        link_state.protocol = protocol_custom();
        link_state.node_connected = 1;
        link_state.node_id = 3;
        link_state.custom_cob_id = 0x643;
        link_state.canopen_base_id = 0x603;
        link_state.firmware_has_canopen = 1;
        // The clicks open the control window for the protocol set above, then the monitor and the
        // console.
        for (const char* button : {"connect_device", "sport", "monitoring", "custom_send"})
            click(w, button);
        QVERIFY(custom_control_window->isVisible());
        QVERIFY(custom_monitor->isVisible());
        QVERIFY(console_window->isVisible());
        QVERIFY(node_window->isVisible());
        QStringList outside = off_screen(screen);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join("; ")));

        // The custom window is closed and the protocol switched, so that sport now opens the
        // CANopen window and the check covers both protocols.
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

    // The scope, object dictionary, NMT panel and bus trace open beside the
    // window that opened them, never over it; where the user leaves one is
    // where it opens in the next run.
    void windows_opened_on_demand_open_beside_their_opener() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QTemporaryDir dir;
        // Remembered places go to a file in the temporary directory, so the test starts empty and
        // touches no other settings; the empty path at the end switches that off again.
        remembered::use_file(dir.filePath("tarvolo.ini"));
        testing_support::MessageRecorder boxes;
        testing_support::reset_world({3}, false);
        QPoint moved_scope;
        QSize moved_size;
        {
            Tarvolo w;
            w.show();
            click(w, "connect_device");
            connect_canopen_node();
            click(w, "sport");
            click(w, "monitoring");
            QWidget* control = canopen_control_window;
            QVERIFY(control->isVisible());
            click_in(control, "scope_button");
            QWidget* scope = canopen_control_window->scope_window();
            QCOMPARE(misplaced(scope, control, screen), QString());
            click_in(control, "Object_dictionary");
            // Only the narrow strip right of the CANopen window is free: the
            // object dictionary opens there, stacked, clear of every control.
            QCOMPARE(misplaced(object_dictionary_window, control, screen), QString());
            QVERIFY(!object_dictionary_window->side_by_side());
            click_in(object_dictionary_window, "nmt_panel");
            QCOMPARE(misplaced(object_dictionary_window->findChild<nmt_window*>(),
                               object_dictionary_window, screen),
                     QString());
            // The monitor must be the active window before its trace button is clicked.
            canopen_monitor->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(canopen_monitor));
            click_in(canopen_monitor, "trace_button");
            QCOMPARE(misplaced(existing_trace_window(), canopen_monitor, screen), QString());
            const QStringList outside = off_screen(screen);
            QVERIFY2(outside.isEmpty(), qPrintable(outside.join("; ")));

            // Narrower and moved within its own place: still clear of the opener.
            scope->resize(scope->size() - QSize(40, 0));
            moved_scope = scope->pos() + QPoint(20, 0);
            scope->move(moved_scope);
            moved_size = scope->size();
            scope->close();
            w.close();
        }
        // In the second run the scope must open at exactly the position and size it was left with.
        testing_support::reset_world({3}, false);
        Tarvolo w;
        w.show();
        click(w, "connect_device");
        connect_canopen_node();
        click(w, "sport");
        click_in(canopen_control_window, "scope_button");
        QCOMPARE(canopen_control_window->scope_window()->pos(), moved_scope);
        QCOMPARE(canopen_control_window->scope_window()->size(), moved_size);
        w.close();
        remembered::use_file(QString());
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
