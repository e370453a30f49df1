// Shows the CANopen control window on the simulated bus during a profile
// position move, for a look at the real widgets (run under Xvfb and take a
// screenshot). A second argument "esc" sends the emergency stop after 2 s.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "canopen/control_CANopen.h"
#include "link/link_state.h"
#include "shell/fonts.h"
#include "tests/support/test_support.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    testing_support::reset_world({1});
    testing_support::bus().use_manual_clock(false);
    link_state.protocol = protocol_canopen();
    link_state.node_id = 1;
    link_state.canopen_base_id = 0x601;
    link_state.custom_cob_id = 0x641;
    link_state.node_connected = 1;
    link_state.firmware_has_canopen = 1;
    link_state.comm_cycle_us = 1000;

    control_CANopen window;
    static_cast<QWidget&>(window).move(0, 0);
    window.show();
    window.casuals();
    for (const char* step : {"Stop_remote_node", "Reset_communication", "Operating_mode",
                             "Set_velocity", "Disable_Sync", "Set_cycle_period", "TPDO_MAP",
                             "RPDO_MAP", "Start_remote_node", "Enable_Sync", "Enable"})
        window.findChild<QPushButton*>(step)->click();
    window.findChild<QLineEdit*>("PP_Velocity")->setText("3000");
    window.findChild<QLineEdit*>("Target_position")->setText("30000");
    window.findChild<QPushButton*>("sure")->click();
    window.findChild<QPushButton*>("Move_to")->click();
    if (argc > 2 && QString(argv[2]) == QLatin1String("esc"))
        QTimer::singleShot(2000, &window, [&window] {
            window.stop_and_disable(control_CANopen::SafetyStop::Always);
        });
    QTimer::singleShot(argc > 1 ? QString(argv[1]).toInt() : 8000, &app, &QApplication::quit);
    return app.exec();
}
