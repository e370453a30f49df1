#include <QApplication>

#include "app/Tarvolo.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    return run_tarvolo(app);
}
