#pragma once
// The program's command line: the usual --help and --version, the two
// positional arguments the window takes (argument 1 the hub address, argument
// 2 "auto"), and --hub [NAME=]ADDRESS[:PORT], repeatable: hubs for this run,
// each connected at start (the first is shown). Qt's own options (-platform, -style, ...) are taken out by
// QApplication before this parser sees the arguments.

#include "control/uHubList.h"
#include <QString>
#include <QStringList>
#include <cstdint>

enum class TCommandLineOutcome : std::uint8_t { Run, Help, Version, Error };

struct TCommandLine {
    TCommandLineOutcome outcome = TCommandLineOutcome::Error;
    // Run: the positional arguments in order, empty ones kept (an empty
    // argument 1 still leaves "auto" as argument 2).
    QStringList positionals;
    // Run: the hubs of --hub, in order.
    QList<THubEntry> hubs;
    // Help: the help text; Version: "<name> <version>"; Error: the reason.
    QString text;
};

// Parses the arguments (args[0] is the program) with the application's name
// and version as set on QCoreApplication. An unknown option is an error, never
// skipped. Never exits and never prints.
TCommandLine ParseCommandLine(const QStringList& args);
