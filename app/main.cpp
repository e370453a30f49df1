#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "app/Tarvolo.h"
#include "app/startup.h"
#include "canopen/drive_watch.h"
#include "shell/remembered.h"
#include "translations/language.h"

namespace {

// --help and --version answer without a display: no widgets are made.
bool asks_without_display(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") ||
            !std::strcmp(argv[i], "--version"))
            return true;
    return false;
}

// Whether Qt can show windows: an X or Wayland display, or a platform named
// on purpose (QT_QPA_PLATFORM=offscreen, -platform vnc). Without one Qt
// would abort with a message of several lines.
bool display_available(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "-platform")) return true;
    return false;
}

int answer(const CommandLine& line) {
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "tarvolo: %s\n", qPrintable(line.error));
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(version_report().toUtf8().constData(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is answered before a display is needed; without one,
    // a start that would open windows says so in one line.
    if (asks_without_display(argc, argv) || !display_available(argc, argv)) {
        QCoreApplication core(argc, argv);
        const CommandLine line = read_command_line(core.arguments());
        if (!line.error.isEmpty() || line.help || line.version) return answer(line);
        std::fputs(
            "tarvolo: no display (DISPLAY is not set); run it on a desktop, or under Xvfb "
            "with scripts/run --screenshot FILE.png\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    const CommandLine line = read_command_line(app.arguments());
    if (!line.error.isEmpty()) return answer(line);
    remembered::use_file(remembered::default_file());
    if (!line.language.isEmpty()) remembered::set_value(QStringLiteral("language"), line.language);
    if (!line.watch_drives.isEmpty())
        canopen::DriveWatch::switch_on(line.watch_drives == QLatin1String("on"));
    if (!use_language(choose_language(line.language)))
        std::fputs("tarvolo: the English translation is missing; the windows stay Chinese\n",
                   stderr);
    // The adapter library reads the bus from the environment when it opens.
    if (!line.bus.isEmpty()) qputenv("TARVOLO_BUS", line.bus.toLocal8Bit());
    return run_tarvolo(app);
}
