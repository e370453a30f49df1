// Shows the control window on the simulated bus during an absolute move, for
// a look at the real widgets (run under Xvfb and take a screenshot).
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "shell/fonts.h"
#include "tests/support/test_support.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    testing_support::reset_world({1});
    testing_support::bus().use_manual_clock(false);
    link_state.protocol = protocol_custom();
    link_state.node_id = 1;
    link_state.custom_cob_id = 0x641;
    link_state.node_connected = 1;

    control_CAN window;
    window.move(0, 0);
    window.show();
    window.findChild<QLineEdit*>("speed")->setText("3000");
    window.findChild<QLineEdit*>("absolute_position")->setText("30000");
    window.findChild<QPushButton*>("enable")->click();
    window.findChild<QPushButton*>("apply")->click();
    window.findChild<QPushButton*>("move_to")->click();
    QTimer::singleShot(argc > 1 ? QString(argv[1]).toInt() : 8000, &app, &QApplication::quit);
    return app.exec();
}
