// Not a test: the windows opened on demand beside their openers, as a user
// at the screen sees them (run under Xvfb and take a screenshot).
//   placement_preview custom|scope|od|nmt|trace [MILLISECONDS]
// custom: the custom-protocol window and its scope; scope, od: the CANopen
// window and its scope or object dictionary; nmt: the object dictionary and
// its NMT panel; trace: the CANopen monitor and the bus trace it opens.
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <algorithm>

#include "app/Tarvolo.h"
#include "canopen/control_CANopen.h"
#include "custom/control_CAN.h"
#include "link/link_state.h"
#include "monitor/monitor.h"
#include "od/od_window.h"
#include "scope/scope_window.h"
#include "shell/fonts.h"
#include "shell/windows.h"
#include "tests/support/test_support.h"

namespace {

void click(QWidget* window, const char* name) {
    if (auto* b = window->findChild<QAbstractButton*>(name)) b->click();
}

}  // namespace

// Leaves only `keep` shown, so that a screenshot shows one window and its opener.
void show_only(std::initializer_list<QWidget*> keep) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && std::find(keep.begin(), keep.end(), w) == keep.end()) w->hide();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    testing_support::reset_world({3}, false);
    const QString stage = argc > 1 ? QString(argv[1]) : QStringLiteral("scope");
    const bool canopen = stage != "custom";
    Tarvolo w;
    w.show();
    click(&w, "connect_device");
    link_state.protocol = canopen ? protocol_canopen() : protocol_custom();
    link_state.node_connected = 1;
    link_state.node_id = 3;
    link_state.custom_cob_id = 0x643;
    link_state.canopen_base_id = 0x603;
    link_state.firmware_has_canopen = 1;
    click(&w, "sport");
    if (stage == "trace") click(&w, "monitoring");
    QTimer::singleShot(500, [&] {
        if (stage == "custom") {
            click(custom_control_window, "scope_button");
            show_only({&w, custom_control_window, custom_control_window->scope_window()});
        } else if (stage == "scope") {
            click(canopen_control_window, "scope_button");
            show_only({&w, canopen_control_window, canopen_control_window->scope_window()});
        } else if (stage == "od" || stage == "nmt") {
            click(canopen_control_window, "Object_dictionary");
            if (stage == "nmt") click(object_dictionary_window, "nmt_panel");
        } else if (stage == "trace") {
            canopen_monitor->activateWindow();
        }
    });
    if (stage == "trace") QTimer::singleShot(1000, [&] { click(canopen_monitor, "trace_button"); });
    QTimer::singleShot(argc > 2 ? QString(argv[2]).toInt() : 5000, &app, &QApplication::quit);
    return app.exec();
}
