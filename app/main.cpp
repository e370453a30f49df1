#include <QApplication>

#include "app/Tarvolo.h"
#include "app/fonts.h"
#include "link/link_state.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    install_cjk_font_substitution();
    Tarvolo w;
    w.show();
    if (link_state.start_ok == 0) return 0;
    return app.exec();
}
