// The program: the main window on one hub. Argument 1 is the hub address
// ("address" or "address:port"), argument 2 "auto" connects at start-up.
// --help and --version print to standard output and exit 0; an unknown option
// is a usage error (standard error, exit 2).

#include "ui/uQuarvelWindow.h"
#include "ui/uCommandLine.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // QApplication takes Qt's own options (-platform, -style, ...) out of the
    // arguments before ours are parsed.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarvel"));
    // No application display name: Qt would append it to every dialog's caption ("Rename input
    // port — Quarvel"), and the captions are to read exactly as given. The error box's caption
    // falls back to the application name.
    QApplication::setApplicationVersion(QStringLiteral(QUARVEL_VERSION));
    // Matches the installed quarvel.desktop, so desktops show its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quarvel"));

    const TCommandLine commandLine = ParseCommandLine(QApplication::arguments());
    switch (commandLine.outcome) {
    case TCommandLineOutcome::Help:
    case TCommandLineOutcome::Version: {
        QString out = commandLine.text;
        if (!out.endsWith(u'\n'))
            out += u'\n';
        std::fputs(qPrintable(out), stdout);
        return 0;
    }
    case TCommandLineOutcome::Error:
        std::fprintf(stderr, "quarvel: %s\nTry 'quarvel --help' for the options.\n",
                     qPrintable(commandLine.text));
        return 2;
    case TCommandLineOutcome::Run:
        break;
    }

    // The window keeps its own taskbar entry: it is a top-level window.
    TQuarvelWindow window(commandLine.positionals, commandLine.hubs);
    window.show();
    return QApplication::exec();
}
