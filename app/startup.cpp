/*
 * Turns the arguments into a CommandLine, stopping at the first error, and builds the texts
 * printed for --help and --version. It also finds the CAN interfaces the kernel reports and the
 * QtSerialBus plugins installed, without opening or loading anything. From these, together with
 * the bus setting, it composes the lines shown under the adapter warning. bus_setting_problem's
 * result is meant to be passed as `problem` to adapter_warning_details.
 */
#include "app/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include "shell/documents.h"
#include "tarvolo_version.h"

// Printed to stdout for --help, and to stderr below an argument error.
const char kUsage[] =
    "usage: tarvolo [--bus BUS] [--lang en|zh] [--watch-drives on|off] [--version]\n"
    "  --bus BUS    the CAN bus, as TARVOLO_BUS: sim, sim:1,3,17, socketcan:can0,\n"
    "               virtualcan:can0 or any QtSerialBus PLUGIN:INTERFACE\n"
    "  --lang LANG  the language of the windows: en (English) or zh (Chinese)\n"
    "  --watch-drives on|off\n"
    "               on: a CANopen drive the program enables watches the program's\n"
    "               heartbeat and stops itself when it ends (remembered; off at first)\n"
    "  --version    print the version and where the lookup files and the manual are\n";

namespace {

// Splits "--name=value" or takes the next argument as the value.
bool take_value(const QStringList& arguments, int& i, const QString& name, QString& value,
                QString& error) {
    // "--bus=sim" gives "sim" and leaves i alone. "--bus sim" moves i past "sim", so the caller's
    // loop does not read it as an argument. A bare "--bus" at the end is an error.
    const QString& a = arguments[i];
    if (a.startsWith(name + '=')) {
        value = a.mid(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
    } else {
        error = QStringLiteral("%1 needs a value").arg(name);
        return false;
    }
    // An empty value is an error whichever way it came: "--bus=" or an empty next argument.
    if (value.isEmpty()) error = QStringLiteral("%1 needs a value").arg(name);
    return !value.isEmpty();
}

// Either an exact match or name plus '=', so "--busy" is not taken for "--bus".
bool is_option(const QString& a, const QString& name) {
    return a == name || a.startsWith(name + '=');
}

}  // namespace

CommandLine read_command_line(const QStringList& arguments) {
    CommandLine line;
    // The loop ends at the first error. A repeated option keeps its last value: "--bus a --bus b"
    // gives "b".
    for (int i = 1; i < arguments.size() && line.error.isEmpty(); ++i) {
        const QString& a = arguments[i];
        if (is_option(a, QStringLiteral("--bus"))) {
            take_value(arguments, i, QStringLiteral("--bus"), line.bus, line.error);
        } else if (is_option(a, QStringLiteral("--lang"))) {
            // The value is checked only when it was read; otherwise take_value's error stands.
            // "--lang fr" gives "--lang takes en or zh, not 'fr'".
            if (take_value(arguments, i, QStringLiteral("--lang"), line.language, line.error) &&
                line.language != QLatin1String("en") && line.language != QLatin1String("zh"))
                line.error = QStringLiteral("--lang takes en or zh, not '%1'").arg(line.language);
        } else if (is_option(a, QStringLiteral("--watch-drives"))) {
            if (take_value(arguments, i, QStringLiteral("--watch-drives"), line.watch_drives,
                           line.error) &&
                line.watch_drives != QLatin1String("on") &&
                line.watch_drives != QLatin1String("off"))
                line.error = QStringLiteral("--watch-drives takes on or off, not '%1'")
                                 .arg(line.watch_drives);
        } else if (a == QLatin1String("--version")) {
            line.version = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            line.help = true;
        } else {
            // Anything else, a plain word included, is an error.
            line.error = QStringLiteral("unknown argument '%1'").arg(a);
        }
    }
    return line;
}

// One line per file. An existing file is shown as an absolute path, even when found relative to
// the working directory; otherwise "not found", as in "Err.xml: not found".
QString version_report() {
    QString report = QStringLiteral("Tarvolo " TARVOLO_VERSION "\n");
    const QString manual = QStringLiteral("Tarvolo用户手册_Ver1.1.pdf");
    const QStringList documents = {QStringLiteral("Err.xml"),
                                   QStringLiteral("CAN_information.xml"),
                                   QStringLiteral("CANopen_Error.xml"),
                                   QStringLiteral("CANopen_information.xml"),
                                   QStringLiteral("SDO_Abort.xml"),
                                   QStringLiteral("tarvolo-sim.eds"),
                                   manual};
    for (const QString& name : documents) {
        // Only the manual is looked for with find_manual; every other document uses find_document.
        const QString path = name == manual ? find_manual(name) : find_document(name);
        const QString where = QFileInfo::exists(path) ? QFileInfo(path).absoluteFilePath()
                                                      : QStringLiteral("not found");
        report += QStringLiteral("%1: %2\n").arg(name, where);
    }
    return report;
}

QStringList available_can_interfaces() {
    // ARPHRD_CAN in /sys/class/net/NAME/type: only interfaces that exist,
    // without loading a QtSerialBus plugin.
    QStringList found;
    const QDir net(QStringLiteral("/sys/class/net"));
    for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile type(net.filePath(name + QStringLiteral("/type")));
        // trimmed() drops the newline that ends the sysfs value. A vcan0 of that type is listed as
        // "socketcan:vcan0", in name order.
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "280")
            found << QStringLiteral("socketcan:") + name;
    }
    return found;
}

QStringList installed_can_plugins() {
    QStringList names;
    const QDir folder(QLibraryInfo::location(QLibraryInfo::PluginsPath) +
                      QStringLiteral("/canbus"));
    for (const QString& file :
         folder.entryList({QStringLiteral("libqt*bus.so")}, QDir::Files, QDir::Name))
        names << file.mid(int(sizeof("libqt")) - 1).chopped(int(sizeof("bus.so")) - 1);
    return names;
}

// Empty, "sim" and any "sim:…" pass. "can0" (no colon), ":can0" and "socketcan:" fail on form.
// "peak:pcan0" with plugins {socketcan, virtualcan} fails, listing both plugins.
QString bus_setting_problem(const QString& bus, const QStringList& plugins) {
    if (bus.isEmpty() || bus == QLatin1String("sim")) return QString();
    if (bus.startsWith(QLatin1String("sim:"))) return QString();  // the library judges the IDs
    const int colon = bus.indexOf(':');
    if (colon <= 0 || colon == bus.size() - 1)
        return QCoreApplication::translate("Tarvolo", "“%1”不是 sim、sim:节点号 或 插件:接口")
            .arg(bus);
    const QString plugin = bus.left(colon);
    if (!plugins.contains(plugin))
        return QCoreApplication::translate("Tarvolo", "没有名为“%1”的总线插件（有：%2）")
            .arg(plugin, plugins.join(QStringLiteral(", ")));
    return QString();
}

QString adapter_warning_details(const QString& problem, const QString& reason,
                                const QStringList& interfaces) {
    // With a problem, the adapter's own reason follows it in parentheses instead of being the
    // heading.
    QString text = problem.isEmpty()
                       ? QCoreApplication::translate("Tarvolo", "原因：%1\n\n").arg(reason)
                       : QCoreApplication::translate(
                             "Tarvolo", "总线设置（TARVOLO_BUS 或 --bus）有误：%1\n(%2)\n\n")
                             .arg(problem, reason);
    text += QCoreApplication::translate("Tarvolo", "本机的 CAN 接口：\n");
    if (interfaces.isEmpty()) text += QCoreApplication::translate("Tarvolo", "  （无）\n");
    for (const QString& name : interfaces) text += QStringLiteral("  %1\n").arg(name);
    text += QLatin1Char('\n');
    // Choosing an interface is suggested first only when the setting was sound and interfaces
    // exist; otherwise the simulated drives come first.
    if (problem.isEmpty() && !interfaces.isEmpty())
        text += QCoreApplication::translate(
            "Tarvolo",
            "用 TARVOLO_BUS 或 --bus 选择上面的一个接口；没有驱动器时用 --bus sim "
            "试用模拟驱动器。");
    else
        text += QCoreApplication::translate(
            "Tarvolo",
            "没有适配器时用 --bus sim 试用模拟驱动器；有适配器时用 TARVOLO_BUS 或 "
            "--bus 选择它的接口。");
    return text;
}
