/*
 * Turns the argument list into a TCommandLine without exiting or printing. It registers help,
 * version and the repeatable --hub option, plus two positional arguments, then lets
 * QCommandLineParser parse. A parse failure returns the parser's error text with the outcome left
 * at Error. Otherwise help wins over version, and a plain run parses each --hub value with
 * ParseHubArgument, stopping at the first bad value or when one more would pass
 * THubList::HubLimit. Positional arguments are passed through as given for the caller to
 * interpret.
 */
#include "ui/uCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

TCommandLine ParseCommandLine(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A control panel for a video crosspoint router (the hub) controlled over TCP."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption hub(QStringLiteral("hub"),
                                 QStringLiteral("A hub for this run, connected at start: [NAME=]ADDRESS[:PORT]. "
                                                "Repeatable; the first is shown."),
                                 QStringLiteral("hub"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(hub);
    parser.addPositionalArgument(
        QStringLiteral("address"),
        QStringLiteral("The hub's address, ADDRESS or ADDRESS:PORT (port 9990 when none is given)."),
        QStringLiteral("[ADDRESS[:PORT]]"));
    parser.addPositionalArgument(QStringLiteral("auto"),
                                 QStringLiteral("Connect at start: exactly \"auto\", in lower case."),
                                 QStringLiteral("[auto]"));

    TCommandLine result;
    // parse, not process, so an unknown option comes back as error text instead of ending the
    // program.
    if (!parser.parse(args)) {
        result.text = parser.errorText();
        return result;
    }
    // Help is checked before version, so giving both shows the help.
    if (parser.isSet(help)) {
        result.outcome = TCommandLineOutcome::Help;
        result.text = parser.helpText();
    } else if (parser.isSet(version)) {
        result.outcome = TCommandLineOutcome::Version;
        result.text = QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion();
    } else {
        for (const QString& text : parser.values(hub)) {
            QString error;
            const std::optional<THubEntry> entry = ParseHubArgument(text, error);
            if (!entry) {
                result.text = error;
                return result;
            }
            // Checked before appending: with a limit of N, the (N+1)th --hub returns with the
            // outcome still Error, even though the first N were parsed.
            if (result.hubs.size() >= THubList::HubLimit) {
                result.text = QStringLiteral("At most %1 hubs can be given").arg(THubList::HubLimit);
                return result;
            }
            result.hubs.append(*entry);
        }
        result.outcome = TCommandLineOutcome::Run;
        // Kept as given, empty ones included; whether argument 2 is exactly "auto" is not checked
        // here.
        result.positionals = parser.positionalArguments();
    }
    return result;
}
