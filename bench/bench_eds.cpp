// Loading EDS files: a large drive's data sheet (1,000 VAR objects and 100
// RECORDs of ten sub-indices) and three hostile ones — 100,000 keys in one
// section, 65,535 objects listed, 100,000 entries (400 RECORDs of 250
// sub-indices). For each: the file read and parsed into the object dictionary
// (median of the runs), the peak memory the parse adds, and the object-dictionary
// window's whole load (parse and tree). Baselines in the same run: reading the
// file and splitting it into lines, and a plain INI read of it (libinih with a
// handler that only counts keys), the floor any EDS reader pays.
//   bench_eds [RUNS] [CASE]   (QT_QPA_PLATFORM=offscreen for the window's figures;
//                              CASE 1..4 runs only that file)
#include <ini.h>
#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "od/eds.h"
#include "od/od_window.h"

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

QByteArray record_sections(uint16_t index, int subs) {
    const QByteArray hex = QByteArray::number(index, 16).toUpper();
    QByteArray text = "[" + hex + "]\nParameterName=Record " + hex +
                      "\nObjectType=0x9\nSubNumber=" + QByteArray::number(subs) + "\n\n";
    for (int s = 0; s < subs; ++s)
        text += "[" + hex + "sub" + QByteArray::number(s, 16).toUpper() +
                "]\nParameterName=Field " + QByteArray::number(s) +
                "\nDataType=0x0006\nAccessType=rw\nDefaultValue=" + QByteArray::number(s) +
                "\nPDOMapping=0\n\n";
    return text;
}

QByteArray object_list(const char* list, int first, int count) {
    QByteArray text =
        "[" + QByteArray(list) + "]\nSupportedObjects=" + QByteArray::number(count) + "\n";
    for (int i = 0; i < count; ++i)
        text += QByteArray::number(i + 1) + "=0x" + QByteArray::number(first + i, 16) + "\n";
    return text + "\n";
}

QByteArray large_drive() {
    QByteArray text = "[FileInfo]\nFileName=large.eds\nDescription=2000 entries, bench\n\n";
    text += object_list("ManufacturerObjects", 0x2000, 1100);
    for (int i = 0; i < 1000; ++i) text += var_section(uint16_t(0x2000 + i), "Parameter");
    for (int r = 0; r < 100; ++r) text += record_sections(uint16_t(0x2000 + 1000 + r), 10);
    return text;
}

QByteArray keys_in_one_section() {
    QByteArray text = "[FileInfo]\nFileName=keys.eds\n";
    for (int i = 0; i < 100000; ++i) text += "Key" + QByteArray::number(i) + "=value\n";
    return text + "\n" + var_section(0x2000, "Parameter");
}

QByteArray objects_listed() {
    QByteArray text = object_list("OptionalObjects", 1, 0xFFFF);
    for (int i = 1; i <= 0xFFFF; ++i) text += var_section(uint16_t(i), "Object");
    return text;
}

QByteArray entries_in_records() {
    QByteArray text = object_list("ManufacturerObjects", 0x2000, 400);
    for (int r = 0; r < 400; ++r) text += record_sections(uint16_t(0x2000 + r), 250);
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// The peak resident memory `work` adds, in MiB: the kernel's high-water mark is
// reset first (clear_refs 5), so each case is measured on its own.
double peak_added_mib(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    work();
    return (status_kib("VmHWM:") - before) / 1024.0;
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall time of `work`; its processor time is added to `cpu`, when given:
// on a shared machine the wall time also holds the waits for a core.
double time_ms(const std::function<void()>& work, std::vector<double>* cpu = nullptr) {
    QElapsedTimer t;
    const double cpu_start = cpu_ms();
    t.start();
    work();
    if (cpu) cpu->push_back(cpu_ms() - cpu_start);
    return t.nsecsElapsed() / 1e6;
}

int count_key(void* user, const char*, const char*, const char*) {
    ++*static_cast<long*>(user);
    return 1;
}

struct Case {
    const char* name;
    QByteArray (*make)();
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir dir;
    const Case cases[] = {{"large drive, 2,000 entries", large_drive},
                          {"100,000 keys in one section", keys_in_one_section},
                          {"65,535 objects listed", objects_listed},
                          {"100,000 entries in 400 records", entries_in_records}};
    std::printf("%-32s %10s %9s %9s %9s %10s %10s %9s\n", "file", "bytes", "entries", "lines ms",
                "inih ms", "parse ms", "parse max", "peak MiB");
    const int only = argc > 2 ? atoi(argv[2]) : 0;
    for (const Case& c : cases) {
        if (only > 0 && &c != &cases[only - 1]) continue;
        const QString path = dir.path() + "/sheet.eds";
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(c.make()) < 0) return 1;
        out.close();
        // Memory first, before the timed runs have left freed pages to the allocator.
        malloc_trim(0);
        const double peak = peak_added_mib([&] {
            const od::ParseResult r = od::read_eds_file(path);
            if (!r.ok()) std::exit(1);
        });
        std::vector<double> parse_ms, parse_cpu_ms, lines_ms, inih_ms, window_cpu_ms;
        size_t entries = 0;
        for (int i = 0; i < runs; ++i) {
            lines_ms.push_back(time_ms([&] {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                if (f.readAll().split('\n').isEmpty()) std::abort();
            }));
            inih_ms.push_back(time_ms([&] {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                long keys = 0;
                ini_parse_string(f.readAll().constData(), count_key, &keys);
                if (keys == 0) std::abort();
            }));
            parse_ms.push_back(time_ms(
                [&] {
                    const od::ParseResult r = od::read_eds_file(path);
                    if (!r.ok()) {
                        std::printf("parse failed: %s\n", qPrintable(r.error->text()));
                        std::exit(1);
                    }
                    entries = r.dictionary.entry_count();
                },
                &parse_cpu_ms));
        }
        std::printf("%-32s %10lld %9zu %9.1f %9.1f %10.1f %10.1f %9.1f\n", c.name,
                    QFile(path).size(), entries, median(lines_ms), median(inih_ms),
                    median(parse_ms), *std::max_element(parse_ms.begin(), parse_ms.end()), peak);
        std::vector<double> window_ms;
        for (int i = 0; i < std::min(runs, 3); ++i) {
            od_window window;
            window_ms.push_back(time_ms(
                [&] {
                    if (!window.load_eds(path)) std::exit(1);
                },
                &window_cpu_ms));
        }
        std::printf(
            "%-32s parse CPU median %.1f ms; window load (parse + tree): median %.1f ms, "
            "CPU %.1f ms\n",
            "", median(parse_cpu_ms), median(window_ms), median(window_cpu_ms));
    }
    return 0;
}
