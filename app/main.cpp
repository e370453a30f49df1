#include <QApplication>
#include <cstdio>

#include "app/Tarvolo.h"
#include "app/startup.h"
#include "shell/remembered.h"
#include "translations/language.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const CommandLine line = read_command_line(app.arguments());
    if (line.help || !line.error.isEmpty()) {
        if (!line.error.isEmpty()) std::fprintf(stderr, "tarvolo: %s\n", qPrintable(line.error));
        std::fputs(kUsage, line.help ? stdout : stderr);
        return line.help ? 0 : 2;
    }
    if (line.version) {
        std::fputs(version_report().toUtf8().constData(), stdout);
        return 0;
    }
    remembered::use_file(remembered::default_file());
    if (!line.language.isEmpty()) remembered::set_value(QStringLiteral("language"), line.language);
    if (!use_language(choose_language(line.language)))
        std::fputs("tarvolo: the English translation is missing; the windows stay Chinese\n",
                   stderr);
    // The adapter library reads the bus from the environment when it opens.
    if (!line.bus.isEmpty()) qputenv("TARVOLO_BUS", line.bus.toLocal8Bit());
    return run_tarvolo(app);
}
