/*
 * Turns quarvel-cli's argument list into a TCliInvocation. A QCommandLineParser takes the options,
 * the first positional argument is looked up in the command table, the remaining operands are
 * checked against that command's arity, and then each option is checked against the commands it
 * may go with. Help and version return before any other check. Every other refusal comes back as a
 * usage-error invocation whose text is the reason, and only a run outcome carries a command. The
 * same command table drives both the lookup and the help listing, so adding a row there adds a
 * command in both places.
 */
#include "cli/uCliArgs.h"

#include <QCommandLineParser>
#include <cmath>

namespace {

// How many arguments a command takes after its name.
enum class TArity : std::uint8_t { None, One, Pairs };

// One command's row. The synopsis is either empty or starts with a space, because it is appended
// straight after the name in the help ("  route DEST SOURCE ...") and in the arity error messages
// ("lock takes one argument: DEST").
struct TCommandEntry {
    const char* name;
    TCliCommandKind kind;
    TArity arity;
    const char* synopsis; // the arguments, for the help
    const char* summary;
};

// Rows are listed in help order, and FindCommand returns the first row whose name matches, so
// every name must differ. The arity column alone decides how operands are checked and stored.
// Lock, unlock and force-unlock are the exceptions: they also have arity One, but their operand
// goes to destination, not fileName.
constexpr TCommandEntry kCommands[] = {
    {"status", TCliCommandKind::cckStatus, TArity::None, "",
     "The hub's model, name, ID, protocol version, port counts of every level, Device present and take "
     "mode."},
    {"routes", TCliCommandKind::cckRoutes, TArity::None, "", "Every output and the input routed to it."},
    {"labels", TCliCommandKind::cckLabels, TArity::None, "", "Every input's and output's label."},
    {"locks", TCliCommandKind::cckLocks, TArity::None, "", "Every output's lock."},
    {"dump", TCliCommandKind::cckDump, TArity::None, "",
     "All of the above on every level, the hub's device properties, hardware status, alarms and "
     "configuration."},
    {"route", TCliCommandKind::cckRoute, TArity::Pairs, " DEST SOURCE [DEST SOURCE ...]",
     "Route each SOURCE input to its DEST output in one block; wait until the hub confirms each."},
    {"lock", TCliCommandKind::cckLock, TArity::One, " DEST", "Lock an output for this client."},
    {"unlock", TCliCommandKind::cckUnlock, TArity::One, " DEST", "Unlock an output this client locked."},
    {"force-unlock", TCliCommandKind::cckForceUnlock, TArity::One, " DEST",
     "Unlock an output whoever locked it."},
    {"save-routing", TCliCommandKind::cckSaveRouting, TArity::One, " FILE",
     "Save the routing to a profile file."},
    {"load-routing", TCliCommandKind::cckLoadRouting, TArity::One, " FILE",
     "Send a profile file's routing in one block; wait until the hub confirms each route."},
    {"save-labels", TCliCommandKind::cckSaveLabels, TArity::One, " FILE",
     "Save all labels to a labels file."},
    {"load-labels", TCliCommandKind::cckLoadLabels, TArity::One, " FILE",
     "Send a labels file to the hub; wait for its answer to each block."},
    {"watch", TCliCommandKind::cckWatch, TArity::None, "",
     "Print every change the hub reports until interrupted or --duration has passed."},
    {"alarms", TCliCommandKind::cckAlarms, TArity::None, "",
     "Every alarm the hub reports and its value; exit status 4 when any is not \"ok\"."},
    {"tally", TCliCommandKind::cckTally, TArity::None, "",
     "Run the display and tally rules of the --rules files (each names its hub) until interrupted or "
     "--duration has passed; no --hub."},
    {"snapshot", TCliCommandKind::cckSnapshot, TArity::One, " FILE",
     "Save the hub's whole state (every level's labels, routes and locks, the device block, serial "
     "directions, hardware status, alarms and configuration) to a snapshot file (.hubsnap)."},
    {"diff", TCliCommandKind::cckDiff, TArity::One, " FILE",
     "Print every difference between the hub and a snapshot file (labels and routes of every level; "
     "device fields, which push never sends); exit status 6 when there are differences."},
    {"push", TCliCommandKind::cckPush, TArity::One, " FILE [--labels] [--routes] [--level LEVEL]",
     "Send a snapshot's labels and routes that differ from the hub's, one block per table; wait until "
     "the hub confirms each."},
    {"hubs", TCliCommandKind::cckHubs, TArity::None, "",
     "Every hub of the window's hub list with its state, each tried at once within --timeout (no --hub)."},
};

// The commands --level is for.
bool TakesLevel(TCliCommandKind kind) {
    // Only the commands listed here accept --level; for any other command ParseCliArguments
    // refuses a valid --level word.
    switch (kind) {
    case TCliCommandKind::cckRoutes:
    case TCliCommandKind::cckLabels:
    case TCliCommandKind::cckLocks:
    case TCliCommandKind::cckRoute:
    case TCliCommandKind::cckLock:
    case TCliCommandKind::cckUnlock:
    case TCliCommandKind::cckForceUnlock:
    case TCliCommandKind::cckPush:
        return true;
    default:
        return false;
    }
}

// An exact, case-sensitive match against each name in table order. For example, "Route" or "route
// " finds nothing and gives null, which the caller reports as an unknown command.
const TCommandEntry* FindCommand(const QString& name) {
    for (const TCommandEntry& entry : kCommands)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

// Each command gives two lines, name plus synopsis and then its summary indented six spaces. The
// level and exit-status paragraphs follow in fixed text.
QString CommandsHelp() {
    QString text = QStringLiteral("\nCommands (DEST is an output, SOURCE an input: a number counted from 1,\n"
                                  "or a label, whole or a unique part of it):\n");
    for (const TCommandEntry& entry : kCommands) {
        text +=
            QStringLiteral("  %1%2\n      %3\n")
                .arg(QLatin1String(entry.name), QLatin1String(entry.synopsis), QLatin1String(entry.summary));
    }
    text += QStringLiteral(
        "\nLevels (--level; video when none is given): video, monitoring (monitoring outputs,\n"
        "fed from video inputs), serial (serial ports, linked point to point: \"route\n"
        "--level serial 17 21\" links ports 17 and 21, \"route --level serial 17 none\"\n"
        "unlinks 17), processing (processing units, fed from video inputs; no labels),\n"
        "frames (frame buffers, routed to a number).\n");
    text += QStringLiteral("\nExit status: 0 done; 2 wrong usage; 3 could not connect within the time-out,\n"
                           "or a watch ended with the link lost; 4 the hub refused or did not confirm\n"
                           "something, or nothing in a routing profile fits this hub; 5 a file could not\n"
                           "be read or written (a snapshot that cannot be read sends nothing); 6 diff\n"
                           "found differences.\n");
    return text;
}

// Seconds as typed ("5", "0.5") to milliseconds, within (0, LongestWaitMs]. -1 when not such a number.
int SecondsToMs(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    // NaN and infinity are refused before the multiplication. The upper bound is checked while the
    // value is still a double, so the int conversion below cannot overflow.
    if (!ok || !std::isfinite(seconds) || seconds <= 0 ||
        seconds * 1000 > double(TCliInvocation::LongestWaitMs))
        return -1;
    // The value is rounded up, so a positive fraction never becomes 0 ms. For example, "0.0001"
    // gives 0.1, which becomes 1; "1.0005" gives 1000.5, which becomes 1001; "5" gives 5000.
    return std::max(1, int(std::ceil(seconds * 1000)));
}

// Every other field keeps its default; callers return this at once, so no half-filled invocation
// leaves the parser.
TCliInvocation UsageError(const QString& reason) {
    TCliInvocation result;
    result.outcome = TCliParseOutcome::cpoUsageError;
    result.text = reason;
    return result;
}

} // namespace

// The short usage reminder; the full listing comes from --help through ParseCliArguments.
QString CliUsageLine() {
    return QStringLiteral(
        "Usage: quarvel-cli --hub NAME|ADDRESS[:PORT] [--timeout SECONDS] [--json] [--level LEVEL] "
        "COMMAND [ARGUMENTS...]\nTry 'quarvel-cli --help' for the commands and options.");
}

// Checks run in a fixed order, and the first failure wins. The order is: parse errors, help,
// version, repeated options, command and operands, hub, timeout, duration, push flags, level. So
// "quarvel-cli --help bogus" still shows help, and a bad --timeout on a tally without --rules
// reports the missing rules first.
TCliInvocation ParseCliArguments(const QStringList& args) {
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption hub(QStringLiteral("hub"),
                                 QStringLiteral("The hub: a name from the window's hub list (Hub > Hubs…), or "
                                                "its address, with its port when it is not 9990."),
                                 QStringLiteral("NAME|ADDRESS[:PORT]"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("How long to wait for the connection and for each confirmation (default 5)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption json(
        QStringLiteral("json"), QStringLiteral("Machine-readable output: JSON (watch: one object a line)."));
    const QCommandLineOption duration(
        QStringLiteral("duration"),
        QStringLiteral("watch, tally: stop after this long (default: until interrupted)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption level(
        QStringLiteral("level"),
        QStringLiteral("The level for routes, labels, locks, route, lock, unlock and force-unlock: video "
                       "(default), monitoring, serial, processing or frames."),
        QStringLiteral("LEVEL"));
    const QCommandLineOption rules(
        QStringLiteral("rules"),
        QStringLiteral("tally: a display and tally rule file (repeatable, one hub each)."),
        QStringLiteral("FILE"));
    const QCommandLineOption labelsOnly(QStringLiteral("labels"), QStringLiteral("push: the labels (with "
                                                                                 "--routes: both; default both)."));
    const QCommandLineOption routesOnly(QStringLiteral("routes"), QStringLiteral("push: the routes (with "
                                                                                 "--labels: both; default both)."));
    // Every option must be registered before parse, or the parser treats it as unknown and parse
    // fails.
    for (const QCommandLineOption* option :
         {&help, &version, &hub, &timeout, &json, &duration, &level, &rules, &labelsOnly, &routesOnly})
        parser.addOption(*option);

    // An unknown option, or an option that needs a value but has none, fails here with the
    // parser's own wording as the reason.
    if (!parser.parse(args))
        return UsageError(parser.errorText());

    TCliInvocation result;
    // Checked before the command and --hub, so help needs neither. The parser's help text is cut
    // at "Options:" so its generated usage line gives way to this program's own; if that heading
    // is absent, the whole text is kept.
    if (parser.isSet(help)) {
        const QString options = parser.helpText();
        const qsizetype at = options.indexOf(QStringLiteral("Options:"));
        result.outcome = TCliParseOutcome::cpoHelp;
        result.text =
            QStringLiteral("Usage: quarvel-cli --hub NAME|ADDRESS[:PORT] [options] COMMAND [ARGUMENTS...]\n"
                           "Controls a video crosspoint router (the hub) over TCP, for scripts.\n\n") +
            (at < 0 ? options : options.mid(at)) + CommandsHelp();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = TCliParseOutcome::cpoVersion;
        result.text = QStringLiteral("quarvel-cli " QUARVEL_VERSION);
        return result;
    }
    // Single-valued options given twice are refused rather than letting value() pick one. --rules
    // is left out because tally takes several, and --json, --labels and --routes are flags.
    for (const QCommandLineOption* option : {&hub, &timeout, &duration, &level})
        if (parser.values(*option).size() > 1)
            return UsageError(
                QStringLiteral("--%1 is given more than once").arg(option->names().constFirst()));

    const QStringList positionals = parser.positionalArguments();
    if (positionals.isEmpty())
        return UsageError(QStringLiteral("No command given"));
    const TCommandEntry* entry = FindCommand(positionals.constFirst());
    if (!entry)
        return UsageError(QStringLiteral("Unknown command \"%1\"").arg(positionals.constFirst()));
    // Operands are what follow the command name; options may appear anywhere, since the parser has
    // already taken them out.
    const QStringList operands = positionals.mid(1);
    const QString name = QLatin1String(entry->name);
    switch (entry->arity) {
    case TArity::None:
        if (!operands.isEmpty())
            return UsageError(QStringLiteral("%1 takes no arguments").arg(name));
        break;
    case TArity::One:
        if (operands.size() != 1)
            return UsageError(
                QStringLiteral("%1 takes one argument:%2").arg(name, QLatin1String(entry->synopsis)));
        // A whitespace-only operand such as "" or "  " is refused, so destination and fileName are
        // never blank.
        if (operands.constFirst().trimmed().isEmpty())
            return UsageError(QStringLiteral("%1 needs a non-empty argument").arg(name));
        break;
    case TArity::Pairs:
        // Operands must come in whole pairs, each DEST before its SOURCE. For example, "route 1 2
        // 3" has three operands and is refused, while "route 1 2 3 4" gives the routes (1,2) and
        // (3,4).
        if (operands.isEmpty() || operands.size() % 2 != 0)
            return UsageError(
                QStringLiteral("%1 takes pairs of arguments:%2").arg(name, QLatin1String(entry->synopsis)));
        for (qsizetype i = 0; i < operands.size(); i += 2)
            result.routes.append({operands.at(i), operands.at(i + 1)});
        break;
    }
    // constFirst is reached here only for arity One, which the switch above has already checked
    // holds exactly one operand.
    if (entry->kind == TCliCommandKind::cckLock || entry->kind == TCliCommandKind::cckUnlock ||
        entry->kind == TCliCommandKind::cckForceUnlock)
        result.destination = operands.constFirst();
    else if (entry->arity == TArity::One)
        result.fileName = operands.constFirst();

    QString error;
    // --rules is refused everywhere but tally, even though tally is the only command that reads
    // it.
    if (parser.isSet(rules) && entry->kind != TCliCommandKind::cckTally)
        return UsageError(QStringLiteral("--rules is for tally only"));
    // Tally and hubs take their hubs from elsewhere, so --hub is refused for both; every other
    // command requires it.
    if (entry->kind == TCliCommandKind::cckTally) {
        if (parser.isSet(hub))
            return UsageError(QStringLiteral("tally takes its hubs from the rule files: no --hub"));
        result.ruleFiles = parser.values(rules);
        if (result.ruleFiles.isEmpty())
            return UsageError(QStringLiteral("tally needs at least one --rules FILE"));
    } else if (entry->kind == TCliCommandKind::cckHubs) {
        if (parser.isSet(hub))
            return UsageError(QStringLiteral("hubs tries every hub of the hub list: no --hub"));
    } else {
        if (!parser.isSet(hub))
            return UsageError(QStringLiteral("No hub given: --hub NAME or ADDRESS[:PORT] is required"));
        // A name from the hub list is looked up when the command runs; anything else must be an
        // address.
        result.hubText = parser.value(hub);
        // The address is parsed now, so a malformed address fails as wrong usage before anything
        // connects. hubText is kept as well, for a name that must still be looked up.
        if (!ParseHubAddress(result.hubText, result.hubAddress, result.hubPort, error))
            return UsageError(error);
    }
    // When --timeout is absent, timeoutMs keeps the invocation's default. A given value goes
    // through SecondsToMs, whose -1 means refused.
    if (parser.isSet(timeout)) {
        result.timeoutMs = SecondsToMs(parser.value(timeout));
        if (result.timeoutMs < 0)
            return UsageError(
                QStringLiteral("--timeout \"%1\" is not a number of seconds above 0 and up to a day")
                    .arg(parser.value(timeout)));
    }
    // The command is checked before the value, so a valid --duration on the wrong command names
    // the command as the fault.
    if (parser.isSet(duration)) {
        if (entry->kind != TCliCommandKind::cckWatch && entry->kind != TCliCommandKind::cckTally)
            return UsageError(QStringLiteral("--duration is for watch and tally only"));
        result.durationMs = SecondsToMs(parser.value(duration));
        if (result.durationMs < 0)
            return UsageError(
                QStringLiteral("--duration \"%1\" is not a number of seconds above 0 and up to a day")
                    .arg(parser.value(duration)));
    }
    if ((parser.isSet(labelsOnly) || parser.isSet(routesOnly)) && entry->kind != TCliCommandKind::cckPush)
        return UsageError(QStringLiteral("--labels and --routes are for push only"));
    // Each field is set only when at least one of the flags is given, and then a flag that was not
    // given becomes false. For example, "push f --labels" sends labels only, while with neither
    // flag both fields keep their defaults.
    if (parser.isSet(labelsOnly) || parser.isSet(routesOnly)) {
        result.pushLabels = parser.isSet(labelsOnly);
        result.pushRoutes = parser.isSet(routesOnly);
    }
    // The word is checked first, so a misspelt level is reported as such even on a command that
    // takes no level.
    if (parser.isSet(level)) {
        const QString word = parser.value(level);
        const std::optional<TPortLevel> chosen = PortLevelFromWord(word);
        if (!chosen)
            return UsageError(QStringLiteral("--level \"%1\" is not a level: video, monitoring, serial, "
                                             "processing or frames")
                                  .arg(word));
        if (!TakesLevel(entry->kind))
            return UsageError(QStringLiteral("--level is for routes, labels, locks, route, lock, unlock, "
                                             "force-unlock and push"));
        // Processing units have no labels, so the labels command cannot list them. Push with the
        // processing level is not refused here.
        if (*chosen == TPortLevel::plProcessing && entry->kind == TCliCommandKind::cckLabels)
            return UsageError(QStringLiteral("Processing units have no labels"));
        result.level = *chosen;
        result.levelGiven = true;
    }
    // The command and the run outcome are set only once every check has passed, so a usage error
    // never carries a runnable command.
    result.json = parser.isSet(json);
    result.command = entry->kind;
    result.outcome = TCliParseOutcome::cpoRun;
    return result;
}
