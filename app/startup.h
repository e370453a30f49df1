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

// The bus settings that QtSerialBus offers on this machine, as PLUGIN:INTERFACE.
QStringList available_can_interfaces();

// The lines shown below the adapter warning: why the adapter did not open,
// the interfaces found, and how to choose one.
QString adapter_warning_details(const QString& reason, const QStringList& interfaces);

#endif
