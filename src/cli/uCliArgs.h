#pragma once
// quarvel-cli's command line: arguments in, a parsed invocation or a usage error out.
//
//   quarvel-cli --hub NAME|ADDRESS[:PORT] [--timeout SECONDS] [--json] [--level LEVEL] COMMAND [ARGUMENTS...]
//
// Options may stand before or after the command and its arguments.
// A pure function: it never exits, never prints and needs no hub. Everything it can check without
// the hub (the command, the number of its arguments, the address and the numbers) it checks; port
// names are looked up later, on the hub's own labels.

#include "hub/uPortKey.h"
#include "transport/uHubAddress.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

enum class TCliCommandKind : std::uint8_t {
    cckStatus,
    cckRoutes,
    cckLabels,
    cckLocks,
    cckDump,
    cckRoute,
    cckLock,
    cckUnlock,
    cckForceUnlock,
    cckSaveRouting,
    cckLoadRouting,
    cckSaveLabels,
    cckLoadLabels,
    cckWatch,
    cckAlarms,
    cckHubs,
    cckTally,
    cckSnapshot,
    cckDiff,
    cckPush
};

enum class TCliParseOutcome : std::uint8_t {
    cpoRun,       // a command to run on the hub
    cpoHelp,      // --help: text holds the help
    cpoVersion,   // --version: text holds "quarvel-cli VERSION"
    cpoUsageError // text holds the reason
};

// One DEST SOURCE pair of the route command, as typed.
struct TCliRoutePair {
    QString destination; // an output (or the level's port): operator number (from 1) or label
    QString source;      // an input (a serial port, or "none"; a frame buffer's number): number or label
    bool operator==(const TCliRoutePair&) const = default;
};

struct TCliInvocation {
    TCliParseOutcome outcome = TCliParseOutcome::cpoUsageError;
    QString text;

    // cpoRun only:
    TCliCommandKind command = TCliCommandKind::cckStatus;
    QString hubText;                  // --hub as given: a name from the hub list, or an address
    QString hubAddress;               // host name or IP address (IPv6 without brackets)
    QString hubPort;                  // decimal 1..65535; "9990" when none was given
    int timeoutMs = DefaultTimeoutMs; // for connecting and for each confirmation
    bool json = false;                // machine-readable output
    TPortLevel level =
        TPortLevel::plVideo;     // --level: routes, labels, locks, route, lock, unlock, force-unlock
    QList<TCliRoutePair> routes; // route
    QString destination;         // lock, unlock, force-unlock
    QString fileName;            // save-routing, load-routing, save-labels, load-labels, snapshot, diff, push
    bool levelGiven = false;     // --level was given (push: only that level; otherwise every level)
    bool pushLabels = true;      // push: the labels (--labels or --routes alone chooses)
    bool pushRoutes = true;      // push: the routes
    int durationMs = 0;          // watch, tally: 0 runs until interrupted
    QStringList ruleFiles;       // tally: the display and tally rule files (--rules)

    static constexpr int DefaultTimeoutMs = 5000;
    // Bound on --timeout and --duration: a day.
    static constexpr int LongestWaitMs = 24 * 60 * 60 * 1000;
};

// Parses the arguments (args[0] is the program and is skipped). Never exits, never prints.
TCliInvocation ParseCliArguments(const QStringList& args);

// The one-line usage and the pointer to --help, for usage errors on standard error.
QString CliUsageLine();

// ParseHubAddress: transport/uHubAddress.h.
