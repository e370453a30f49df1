// A CANopen control window on a simulated bus, connected as the node
// window would leave it, with helpers to press its buttons and read its
// monitor feed.
#ifndef TARVOLO_TESTS_CANOPEN_WINDOW_FIXTURE_H
#define TARVOLO_TESTS_CANOPEN_WINDOW_FIXTURE_H

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "canopen/control_CANopen.h"
#include "link/link_state.h"
#include "tests/canopen/fake_node.h"
#include "tests/support/test_support.h"

namespace testing_support {

// The steps of the guided set-up, in order.
inline QStringList setup_steps() {
    return {"Stop_remote_node",  "Reset_communication", "Operating_mode", "Set_velocity",
            "Disable_Sync",      "Set_cycle_period",    "TPDO_MAP",       "RPDO_MAP",
            "Start_remote_node", "Enable_Sync",         "Enable"};
}

// The link state the node window leaves after connecting `node_id` with CANopen.
inline void connect_node_as_node_window(int node_id) {
    link_state.protocol = protocol_canopen();
    link_state.node_id = node_id;
    link_state.canopen_base_id = 0x600 + node_id;
    link_state.custom_cob_id = 0x640 + node_id;
    link_state.node_connected = 1;
    link_state.firmware_has_canopen = 1;
    link_state.comm_cycle_us = 1000;
}

struct CanopenWindow {
    std::unique_ptr<control_CANopen> window = std::make_unique<control_CANopen>();
    std::unique_ptr<QSignalSpy> feed;

    CanopenWindow() {
        feed = std::make_unique<QSignalSpy>(window.get(), &control_CANopen::senddata);
    }

    QPushButton* button(const QString& name) const { return window->findChild<QPushButton*>(name); }
    QLineEdit* field(const QString& name) const { return window->findChild<QLineEdit*>(name); }
    QLabel* label(const QString& name) const { return window->findChild<QLabel*>(name); }
    QComboBox* selector() const { return window->findChild<QComboBox*>("comboBox"); }

    void click(const QString& name) const {
        QPushButton* b = button(name);
        QVERIFY2(b, qPrintable(name));
        b->click();
    }
    bool green(const QString& name) const {
        return button(name)->styleSheet() == QStringLiteral("background-color:rgb(0,255,0)");
    }

    // The user picks a mode in the selector.
    void select_mode(int index) const {
        selector()->setCurrentIndex(index);
        // The text form of the signal is the one the window's slot takes.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        emit selector()->activated(selector()->currentText());
        QT_WARNING_POP
    }

    // Clicks the steps from the first up to, not including, `step`.
    void run_steps_before(const QString& step) const {
        for (const QString& s : setup_steps()) {
            if (s == step) return;
            if (!button(s)->isEnabled()) continue;  // skipped step (torque modes)
            click(s);
        }
    }
    void run_all_steps() const {
        for (const QString& s : setup_steps())
            if (button(s)->isEnabled()) click(s);
    }

    // Comments of the frames sent while the monitor was open, in order.
    QStringList sent_comments() const { return testing_support::feed_of(*feed).sent_comments(); }
};

// A world with one scripted node connected and its profile parameters set.
inline FakeNode* fake_node_world(int node_id) {
    reset_world({});
    auto node = std::make_unique<FakeNode>(node_id);
    FakeNode* raw = node.get();
    bus().add_drive(std::move(node));
    raw->set(0x6083, 1000);
    raw->set(0x6084, 2000);
    raw->set(0x6081, 500);
    raw->set(0x6075, 3000);
    connect_node_as_node_window(node_id);
    return raw;
}

}  // namespace testing_support

#endif
