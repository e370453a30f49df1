// Loading an EDS of 2,000 entries (1,000 VAR objects and 100 RECORDs of ten
// sub-indices, as a large drive's data sheet has): the file read and parsed
// into the object dictionary, median of the runs. Baseline in the same run:
// only reading the file and splitting it into lines (the floor any reader pays).
//   bench_eds [RUNS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "od/eds.h"

namespace {

QByteArray var_section(uint16_t index, const char* name) {
    return QStringLiteral(
               "[%1]\nParameterName=%2 %1\nObjectType=0x7\nDataType=0x0007\nAccessType=rw\n"
               "DefaultValue=0x00000000\nLowLimit=0\nHighLimit=0xFFFF\nPDOMapping=1\n\n")
        .arg(index, 4, 16, QLatin1Char('0'))
        .arg(QLatin1String(name))
        .toUpper()
        .toLatin1();
}

QByteArray large_sheet() {
    QByteArray text = "[FileInfo]\nFileName=large.eds\nDescription=2000 entries, bench\n\n";
    text += "[ManufacturerObjects]\nSupportedObjects=1100\n";
    for (int i = 0; i < 1100; ++i)
        text += QByteArray::number(i + 1) + "=0x" + QByteArray::number(0x2000 + i, 16) + "\n";
    text += "\n";
    for (int i = 0; i < 1000; ++i) text += var_section(uint16_t(0x2000 + i), "Parameter");
    for (int r = 0; r < 100; ++r) {
        const QByteArray hex = QByteArray::number(0x2000 + 1000 + r, 16).toUpper();
        text += "[" + hex + "]\nParameterName=Record " + hex + "\nObjectType=0x9\nSubNumber=10\n\n";
        for (int s = 0; s < 10; ++s)
            text += "[" + hex + "sub" + QByteArray::number(s, 16).toUpper() +
                    "]\nParameterName=Field " + QByteArray::number(s) +
                    "\nDataType=0x0006\nAccessType=rw\nDefaultValue=" + QByteArray::number(s) +
                    "\nPDOMapping=0\n\n";
    }
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
    QTemporaryDir dir;
    const QString path = dir.path() + "/large.eds";
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(large_sheet()) < 0) return 1;
    out.close();

    std::vector<double> load_ms, baseline_ms;
    size_t entries = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QList<QByteArray> lines = f.readAll().split('\n');
        baseline_ms.push_back(t.nsecsElapsed() / 1e6);
        if (lines.isEmpty()) return 1;

        t.restart();
        const od::ParseResult r = od::read_eds_file(path);
        load_ms.push_back(t.nsecsElapsed() / 1e6);
        if (!r.ok()) {
            std::printf("parse failed: %s\n", qPrintable(r.error->text()));
            return 1;
        }
        entries = r.dictionary.entry_count();
    }
    std::printf("EDS of %zu entries, %lld bytes, %d runs\n", entries, QFile(path).size(), runs);
    std::printf("load (read + parse): median %.2f ms, max %.2f ms  (bound 100 ms)\n",
                median(load_ms), *std::max_element(load_ms.begin(), load_ms.end()));
    std::printf("baseline (read + split lines): median %.2f ms\n", median(baseline_ms));
    return 0;
}
