// What the program takes from its command line, and the help that the
// adapter warning gives when the bus cannot be opened.
#ifndef TARVOLO_APP_STARTUP_H
#define TARVOLO_APP_STARTUP_H

#include <QString>
#include <QStringList>

struct CommandLine {
    QString bus;           // --bus VALUE: the same values as TARVOLO_BUS
    QString language;      // --lang VALUE: "en" or "zh"
    QString watch_drives;  // --watch-drives on|off: drives the program enables watch its heartbeat
    QString error;         // not empty: the arguments could not be read
    bool help = false;
    bool version = false;  // --version: print the version and where the documents are
};

// Reads --bus VALUE, --bus=VALUE, --lang VALUE, --lang=VALUE, --watch-drives on|off,
// --version and --help;
// `arguments` starts with the program's name, as QCoreApplication gives it.
CommandLine read_command_line(const QStringList& arguments);
extern const char kUsage[];

// The version and, for each document the program reads, the file it found
// (or "not found"), one per line.
QString version_report();

// The CAN interfaces this machine has, as socketcan:NAME (the network
// interfaces of type CAN, vcan included); a USB adapter with a Linux driver
// is one of them.
QStringList available_can_interfaces();

// The QtSerialBus plugins installed, by their files (libqt<NAME>bus.so in
// Qt's canbus plugin folder): "socketcan", "virtualcan", … Nothing is loaded.
QStringList installed_can_plugins();

// What is wrong with the bus setting `bus` (TARVOLO_BUS or --bus) itself,
// given the QtSerialBus plugins there are; empty when it has the form of a
// bus and names a plugin that exists (opening it may still fail).
QString bus_setting_problem(const QString& bus, const QStringList& plugins);

// The lines shown below the adapter warning, in the language in use: what
// was wrong with the setting (`problem`) or else why the adapter did not open
// (`reason`), the interfaces there are, and how to choose one, the simulated
// drives first when the setting was wrong or no interface exists.
QString adapter_warning_details(const QString& problem, const QString& reason,
                                const QStringList& interfaces);

#endif
