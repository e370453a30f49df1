// The live status readouts of the control windows (position, speed,
// current) share one look: a red frame around the value.
#ifndef TARVOLO_SHELL_READOUTS_H
#define TARVOLO_SHELL_READOUTS_H

#include <QLabel>
#include <QString>
#include <initializer_list>

inline void frame_as_readouts(std::initializer_list<QLabel*> readouts) {
    for (QLabel* readout : readouts)
        readout->setStyleSheet(QStringLiteral("border:2px solid red;"));
}

#endif
