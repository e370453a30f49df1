// Shows the scope of the custom-protocol window during a move on the
// simulated bus, with fast sampling and the step response armed, for a look
// at the real widgets (run under Xvfb and take a screenshot).
//   scope_preview [MILLISECONDS] [torque] [PICTURE.png]
// With "torque", the move is a torque-control set-point (the target drawn
// against the current) instead of an absolute move. With a .png path, the
// scope's Save PNG picture is written there just before the end.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "scope/scope_window.h"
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
    window.show();
    window.findChild<QLineEdit*>("speed")->setText("20000");
    window.findChild<QLineEdit*>("acceleration")->setText("40000");
    window.findChild<QLineEdit*>("deceleration")->setText("40000");
    window.findChild<QLineEdit*>("absolute_position")->setText("30000");
    window.findChild<QPushButton*>("enable")->click();
    window.findChild<QPushButton*>("apply")->click();
    window.findChild<QPushButton*>("scope_button")->click();
    scope::ScopeWindow* scope = window.scope_window();
    scope->move(0, 0);  // at its own size, as a user first sees it
    scope->set_fast_sampling(true);
    scope->set_view(0, 3);
    const bool torque = argc > 2 && QString(argv[2]) == "torque";
    if (torque) {
        window.findChild<QPushButton*>("choose_mode")->click();
        window.findChild<QLineEdit*>("analog_value")->setText("800");
    }
    QTimer::singleShot(300, [&] {
        scope->arm_step_response(true);
        window.findChild<QPushButton*>(torque ? "set_parameter" : "move_to")->click();
    });
    QTimer::singleShot(2600, [&] {
        scope->set_cursor(0, 0.8);
        scope->set_cursor(1, 1.3);
    });
    const int end_ms = argc > 1 ? QString(argv[1]).toInt() : 8000;
    const QString picture =
        argc > 1 && QString(argv[argc - 1]).endsWith(".png") ? argv[argc - 1] : "";
    if (!picture.isEmpty())
        QTimer::singleShot(std::max(0, end_ms - 200), [&] { scope->export_png(picture); });
    QTimer::singleShot(end_ms, &app, &QApplication::quit);
    return app.exec();
}
