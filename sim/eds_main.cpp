// tarvolo-sim-eds FILE: writes the simulated drive's EDS (run by the build).
#include <cstdio>
#include <fstream>

#include "sim/eds.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: tarvolo-sim-eds FILE\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << sim::simulated_drive_eds();
    out.close();
    if (!out) {
        std::fprintf(stderr, "tarvolo-sim-eds: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
