// The safe file writing moved to shell/ so that every window and tarvolo-cli
// share it; this header keeps the monitor's include working.
#ifndef TARVOLO_MONITOR_SAVE_FILE_H
#define TARVOLO_MONITOR_SAVE_FILE_H

#include "shell/save_file.h"

#endif
