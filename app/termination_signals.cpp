#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

namespace {

// The handler may only write to a descriptor; the event loop reads the
// other end and does the closing in the GUI thread.
int signal_pipe[2] = {-1, -1};
QPointer<QSocketNotifier> notifier;

bool open_signal_pipe() {
    if (signal_pipe[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return false;
    // Neither end may ever block: not the handler, not the event loop.
    for (int fd : signal_pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

extern "C" void on_termination_signal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(signal_pipe[0], &byte, 1);
    (void)ignored;
}

}  // namespace

void close_on_termination_signals(QWidget* main_window) {
    if (!open_signal_pipe()) return;
    delete notifier;  // a later main window replaces an earlier one
    notifier =
        new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QPointer<QWidget> window(main_window);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [window] {
        char bytes[16];
        while (::read(signal_pipe[1], bytes, sizeof bytes) > 0) {
        }
        if (window) window->close();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
