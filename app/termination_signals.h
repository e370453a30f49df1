// SIGINT and SIGTERM end the program the way closing its main window does,
// so that a drive left moving is stopped and disabled first.
#ifndef TARVOLO_APP_TERMINATION_SIGNALS_H
#define TARVOLO_APP_TERMINATION_SIGNALS_H

class QWidget;

// From now on SIGINT and SIGTERM close `main_window` in the event loop and
// then end the loop. Call once, with the main window of the run.
void close_on_termination_signals(QWidget* main_window);

#endif
