// tarvolo-sim-eds FILE: writes the simulated drive's EDS (run by the build).
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

#include "shell/save_file.h"
#include "sim/eds.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: tarvolo-sim-eds FILE\n", stderr);
        return 2;
    }
    // Written whole or not at all, so that a failed build never leaves a cut
    // EDS that a later build would take as up to date.
    const std::string eds = sim::simulated_drive_eds();
    QString error;
    if (!save_file(QFile::decodeName(argv[1]), QByteArray(eds.data(), int(eds.size())), error)) {
        std::fprintf(stderr, "tarvolo-sim-eds: cannot write %s: %s\n", argv[1],
                     error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
