// The yardstick for the program's start: a minimal Qt Widgets program that
// shows one small window with four buttons and runs its event loop, linked
// against Qt Widgets only. Time a start of both from outside, each ended by
// SIGTERM once idle, e.g.
//   timeout -s TERM 1 bin/tarvolo --bus sim     against
//   timeout -s TERM 1 bench/bench_startup_minimal
// and compare the processor time (user + system) per start.
#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QToolButton>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* grid = new QGridLayout(central);
    for (int i = 0; i < 4; ++i) grid->addWidget(new QToolButton(central), i / 3, i % 3);
    window.setCentralWidget(central);
    window.setFixedSize(394, 337);
    window.show();
    return app.exec();
}
