/*
 * Runs each parsed quarvel-cli command against a connected hub and turns the result into an exit
 * status. RunCli parses the arguments and prints help, version or usage errors. It reads any
 * command file before a connection is opened, then either runs the hubs and tally commands, which
 * need no session of the --hub hub, or opens a TCliSession and hands it to RunCliCommand. Listing
 * commands print hub state as text lines or as one JSON object; route, lock and load commands send
 * requests and step the session until the hub confirms, refuses or the time-out passes. Failures
 * travel as ECliFailure exceptions carrying their exit status, and RunCli turns them into a
 * message on standard error.
 */
#include "cli/uCliCommands.h"

#include "cli/uCliFormat.h"
#include "cli/uCliHubs.h"
#include "cli/uCliSnapshot.h"
#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "control/uPortNames.h"
#include "control/uRouteRequests.h"
#include "control/uWakeTimer.h"
#include "display/uDisplayEngine.h"
#include "display/uDisplayRules.h"
#include "display/uDisplaySource.h"
#include "hub/uHubCommands.h"
#include "hub/uHubStatusText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSettings>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// ------------------------------------------------------------------------------------ output

void PrintLines(TCliIO& io, const QStringList& lines) {
    // Each line goes to io.out on its own call, so the output sink always receives whole lines.
    for (const QString& line : lines)
        io.out(line);
}

// Listing commands build both the text lines and the JSON object, and this chooses which one is
// printed; JSON output is always a single object.
void PrintListing(TCliIO& io, bool json, const QStringList& lines, const QJsonObject& object) {
    if (json)
        PrintJson(io, object);
    else
        PrintLines(io, lines);
}

// ------------------------------------------------------------------------------------ port names

// A message's first letter in capitals.
QString Capitalized(QString text) {
    // Empty text is returned unchanged, because indexing its first character would be out of
    // range.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The one port a lookup found; a usage error naming the problem otherwise. count: the ports there are.
QString ResolvedPort(const TPortLookupResult& found, const QString& text, const QString& direction,
                     qsizetype count) {
    // Only plFound returns. Every other outcome becomes an ECliFailure with status ceUsage, so a
    // caller can use the result without checking it.
    switch (found.outcome) {
    case TPortLookup::plFound:
        // The first match's port number is taken as the resolved port.
        return found.matches.constFirst().port;
    case TPortLookup::plUnknown:
        throw ECliFailure(ceUsage, QStringLiteral("No %1 is named \"%2\"").arg(direction, text));
    case TPortLookup::plAmbiguous: {
        QStringList candidates;
        // Each candidate is named with its number and label, so the user can retype the one they
        // meant.
        for (const TPortMatch& match : found.matches)
            candidates.append(PortName(direction, {match.port, match.label}));
        throw ECliFailure(ceUsage,
                          QStringLiteral("%1 \"%2\" is ambiguous: it may be %3")
                              .arg(Capitalized(direction), text, candidates.join(QStringLiteral(", "))));
    }
    case TPortLookup::plOutOfRange:
        throw ECliFailure(
            ceUsage, count == 0 ? QStringLiteral("There is no %1 %2: the hub has no %1s").arg(direction, text)
                                : QStringLiteral("There is no %1 %2: the hub's %1s are numbered 1 to %3")
                                      .arg(direction, text.trimmed())
                                      .arg(count));
    // plEmpty, and any outcome the switch does not name, falls out to the empty-name error below.
    case TPortLookup::plEmpty:
        break;
    }
    throw ECliFailure(ceUsage, QStringLiteral("An empty %1 name was given").arg(direction));
}

// When nothing single matches, ResolvedPort throws before value() is reached, so callers
// dereference the returned pointer directly.
TVideoHubIO* ResolvePort(const TVideoHubIOTable& table, const QString& text, const QString& direction) {
    return table.value(ResolvedPort(LookupPort(table, text), text, direction, table.size()));
}

// A port of a level other than video, by number or label.
const THubLevelPort* ResolveLevelPort(const TVideoHub& hub, TPortLevel level, const QString& text) {
    // The third LookupPort argument is false only on the processing level; every other level
    // passes true.
    const THubLevelTable& table = hub.Levels().Level(level);
    const QString number = ResolvedPort(LookupPort(table, text, level != TPortLevel::plProcessing), text,
                                        PortLevelPortWord(level), table.Count());
    // Find is given the number the lookup resolved, and callers dereference the result.
    return table.Find(number);
}

// What a route's source on a level is, as the hub writes it: a video input for monitoring outputs and
// processing units, another serial port or "none" (-1) for serial ports, a number from 1 for frame
// buffers.
QString ResolveLevelSource(const TVideoHub& hub, TPortLevel level, const QString& text) {
    // Serial sources accept "none" in any letter case, with surrounding spaces allowed. This is
    // checked before any lookup, so "none" is never taken as a label and maps to SerialNotLinked's
    // text.
    switch (level) {
    case TPortLevel::plSerial:
        if (text.trimmed().compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0)
            return SerialNotLinked.toString();
        return ResolveLevelPort(hub, level, text)->number;
    case TPortLevel::plFrameBuffer: {
        // Frame buffers accept only a number. Operator number n (counted from 1) is sent as n - 1,
        // so "3" becomes "2"; any text for which LevelPortNumber gives less than 1 is a usage
        // error.
        const int n = LevelPortNumber(text.trimmed());
        if (n < 1)
            throw ECliFailure(
                ceUsage, QStringLiteral("A frame buffer is routed to a number from 1, not \"%1\"").arg(text));
        return QString::number(n - 1);
    }
    case TPortLevel::plVideo:
    case TPortLevel::plMonitoring:
    case TPortLevel::plProcessing:
        break;
    }
    // Video, monitoring and processing sources are all video inputs, resolved by number or label
    // in the input table.
    return ResolvePort(hub.Inputs(), text, QStringLiteral("input"))->id;
}

// ------------------------------------------------------------------------------------ requests

// Sends the routes (output port number -> input port number, all naming existing ports) as one
// routing block, waits for the hub to settle each, prints each in the given order and names every
// one not confirmed on standard error.
// Sends routes of one level (destination -> source) through the session and follows each until it
// is settled or the time-out ends: a route already in force counts as confirmed; one never settled
// is missing from the result (not confirmed).
QHash<QString, TRouteOutcome> SendAndFollow(TCliSession& session, const TCliInvocation& invocation,
                                            TPortLevel level, const TVideoHubRoutes& wanted,
                                            TVideoHubRoutes& sent) {
    // Both waits of the request tracker take the command line's time-out.
    TRouteRequests& requests = session.HubSession().Requests();
    requests.SetWaits(invocation.timeoutMs, invocation.timeoutMs);
    QHash<QString, TRouteOutcome> outcomes;
    // This object is the connection's context. Destroying it when the function returns disconnects
    // the lambda, which captures locals by reference.
    const QObject listening; // the connection ends with it
    QObject::connect(&requests, &TRouteRequests::Settled, &listening,
                     [&](const TPortKey& output, const QString& input, TRouteOutcome outcome) {
                         if (output.level == level && wanted.value(output.number) == input)
                             outcomes.insert(output.number, outcome);
                     });
    // The connection is made before SendRoutes, so a settlement emitted during the send is not
    // missed. SendRoutes returns the routes it actually sent.
    sent = session.HubSession().SendRoutes(level, wanted);
    // A wanted route that SendRoutes left out was already in force, so it is marked confirmed at
    // once.
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        if (!sent.contains(it.key()))
            outcomes.insert(it.key(), TRouteOutcome::rroConfirmed); // in force already
    // Each step calls Tick to drive the tracker's waits. The loop ends when every wanted
    // destination has an outcome or when the deadline passes.
    session.StepUntil(
        [&] {
            requests.Tick();
            return outcomes.size() == wanted.size();
        },
        QDeadlineTimer(invocation.timeoutMs));
    // The result is keyed by destination number. A destination missing from it did not settle in
    // time.
    return outcomes;
}

// The routes arrive in the order the user gave them. The hash of wanted routes loses that order,
// so the report loop walks the list instead.
TCliExit RequestRoutes(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                       const QList<QPair<QString, QString>>& routes) {
    TVideoHub& hub = session.Hub();
    TVideoHubRoutes wanted;
    for (const auto& [output, input] : routes)
        wanted.insert(output, input);
    TVideoHubRoutes sent;
    const QHash<QString, TRouteOutcome> outcomes =
        SendAndFollow(session, invocation, TPortLevel::plVideo, wanted, sent);

    TCliExit status = ceDone;
    QJsonArray reports;
    for (const auto& [output, input] : routes) {
        // A destination with no outcome is reported as rroNotConfirmed. The sent flag tells
        // whether a request went out or the route was already in force.
        const TCliRouteReport report{PortOf(hub.Outputs(), output), PortOf(hub.Inputs(), input),
                                     outcomes.value(output, TRouteOutcome::rroNotConfirmed),
                                     sent.contains(output)};
        // Any outcome other than confirmed is named on standard error and sets the exit status to
        // ceNotConfirmed. Its report is still printed like the others.
        if (report.outcome != TRouteOutcome::rroConfirmed) {
            Complain(io, RouteReportProblem(report));
            status = ceNotConfirmed;
        }
        if (invocation.json)
            reports.append(RouteReportJson(report));
        else
            io.out(RouteReportLine(report));
    }
    // In JSON mode all reports are gathered and printed after the loop as one object.
    if (invocation.json)
        PrintJson(io, {{QStringLiteral("routes"), reports}});
    return status;
}

// Routes of a level other than video: one block of the level; each route is confirmed when the hub
// reports it on its destination (a serial link: on the port named first; the hub reports both ends).
TCliExit RequestLevelRoutes(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                            const QList<QPair<QString, QString>>& routes) {
    TVideoHub& hub = session.Hub();
    const TPortLevel level = invocation.level;
    TVideoHubRoutes wanted;
    for (const auto& [port, source] : routes)
        wanted.insert(port, source);
    TVideoHubRoutes sent;
    const QHash<QString, TRouteOutcome> outcomes = SendAndFollow(session, invocation, level, wanted, sent);

    TCliExit status = ceDone;
    QJsonArray reports;
    const QString word = PortLevelPortWord(level);
    for (const auto& [port, source] : routes) {
        // The destination may be missing from the level table when the report is made; it is then
        // reported by its number with an empty label.
        const THubLevelPort* record = hub.Levels().Port({level, port});
        const TCliPort destination = record ? LevelPortOf(level, *record) : TCliPort{port, QString()};
        const TCliPort from = LevelSourceOf(hub, level, source);
        const TRouteOutcome outcome = outcomes.value(port, TRouteOutcome::rroNotConfirmed);
        if (outcome != TRouteOutcome::rroConfirmed) {
            // A source equal to SerialNotLinked is an unlink, named by its port alone. Other
            // routes name their source by level: another serial port, a frame buffer's number, or
            // a video input.
            const QString what = source == SerialNotLinked
                                     ? QStringLiteral("Unlinking %1").arg(PortName(word, destination))
                                     : QStringLiteral("Route from %1 to %2")
                                           .arg(level == TPortLevel::plSerial ? PortName(word, from)
                                                : level == TPortLevel::plFrameBuffer
                                                    ? QStringLiteral("number ") + OperatorNumber(source)
                                                    : PortName(QStringLiteral("input"), from),
                                                PortName(word, destination));
            // Refused, dropped and unsettled routes get different endings. For example, a refused
            // route reads "… was refused by the hub", and a dropped one reads "… was not sent".
            Complain(io,
                     what + (outcome == TRouteOutcome::rroRefused ? QStringLiteral(" was refused by the hub")
                             : outcome == TRouteOutcome::rroDropped
                                 ? QStringLiteral(" was not sent")
                                 : QStringLiteral(" was not confirmed by the hub")));
            status = ceNotConfirmed;
        }
        if (invocation.json)
            reports.append(QJsonObject{{QStringLiteral("port"), PortJson(destination)},
                                       {QStringLiteral("source"), PortJson(from)},
                                       {QStringLiteral("outcome"), OutcomeJsonWord(outcome)},
                                       {QStringLiteral("sent"), sent.contains(port)}});
        else
            io.out(TextLine(PortFields(destination) + PortFields(from) << OutcomeWord(outcome)));
    }
    if (invocation.json)
        PrintJson(io, {{QStringLiteral("level"), PortLevelWord(level)}, {QStringLiteral("routes"), reports}});
    return status;
}

TCliExit RouteCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation) {
    TVideoHub& hub = session.Hub();
    // On levels other than video, destinations are resolved in the level table and sources through
    // ResolveLevelSource. Every pair is resolved and checked before anything is sent, so one bad
    // pair sends nothing.
    if (invocation.level != TPortLevel::plVideo) {
        QList<QPair<QString, QString>> routes;
        QSet<QString> ports;
        for (const TCliRoutePair& pair : invocation.routes) {
            const THubLevelPort* port = ResolveLevelPort(hub, invocation.level, pair.destination);
            const QString source = ResolveLevelSource(hub, invocation.level, pair.source);
            // The duplicate check uses the resolved number, so "3" and a label of port 3 count as
            // the same port.
            if (ports.contains(port->number))
                throw ECliFailure(ceUsage,
                                  Capitalized(QStringLiteral("%1 is given more than once")
                                                  .arg(PortName(PortLevelPortWord(invocation.level),
                                                                LevelPortOf(invocation.level, *port)))));
            // A serial port whose source resolves to its own number is refused as a usage error.
            if (invocation.level == TPortLevel::plSerial && source == port->number)
                throw ECliFailure(ceUsage,
                                  Capitalized(QStringLiteral("%1 cannot be linked to itself")
                                                  .arg(PortName(PortLevelPortWord(invocation.level),
                                                                LevelPortOf(invocation.level, *port)))));
            ports.insert(port->number);
            routes.append({port->number, source});
        }
        return RequestLevelRoutes(session, io, invocation, routes);
    }
    QList<QPair<QString, QString>> routes;
    QSet<QString> outputs;
    for (const TCliRoutePair& pair : invocation.routes) {
        const TVideoHubIO* output = ResolvePort(hub.Outputs(), pair.destination, QStringLiteral("output"));
        const TVideoHubIO* input = ResolvePort(hub.Inputs(), pair.source, QStringLiteral("input"));
        // Video outputs follow the same duplicate rule, by resolved id. Sources may repeat, since
        // one input can feed many outputs.
        if (outputs.contains(output->id))
            throw ECliFailure(ceUsage, Capitalized(QStringLiteral("%1 is given more than once")
                                                       .arg(PortName(QStringLiteral("output"),
                                                                     PortOf(hub.Outputs(), output->id)))));
        outputs.insert(output->id);
        routes.append({output->id, input->id});
    }
    return RequestRoutes(session, io, invocation, routes);
}

TCliExit LockCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation) {
    TVideoHub& hub = session.Hub();
    const TPortLevel level = invocation.level;
    // key.number is filled below with the resolved output id or level port number. Resolution
    // throws a usage error before anything is sent.
    TPortKey key{level, QString()};
    QString direction = QStringLiteral("output");
    if (level == TPortLevel::plVideo) {
        key.number = ResolvePort(hub.Outputs(), invocation.destination, direction)->id;
    } else {
        direction = PortLevelPortWord(level);
        key.number = ResolveLevelPort(hub, level, invocation.destination)->number;
    }
    // The port's lock now, and its name as the listings show it.
    const auto lockOf = [&] {
        if (level == TPortLevel::plVideo)
            return hub.Outputs().value(key.number)->lock;
        const THubLevelPort* port = hub.Levels().Port(key);
        return port ? port->lock : TVideoHubIOLock::vhlUnlocked;
    };
    const auto portOf = [&] {
        if (level == TPortLevel::plVideo)
            return PortOf(hub.Outputs(), key.number);
        const THubLevelPort* port = hub.Levels().Port(key);
        return port ? LevelPortOf(level, *port) : TCliPort{key.number, QString()};
    };
    // The command defaults to lock; unlock and force-unlock choose the other operations.
    // operationName uses an underscore for JSON, and messages turn it into a dash.
    TVideoHubIOLockOperation operation = TVideoHubIOLockOperation::vhloLock;
    QString operationName = QStringLiteral("lock");
    if (invocation.command == TCliCommandKind::cckUnlock) {
        operation = TVideoHubIOLockOperation::vhloUnlock;
        operationName = QStringLiteral("unlock");
    } else if (invocation.command == TCliCommandKind::cckForceUnlock) {
        operation = TVideoHubIOLockOperation::vhloForceUnlock;
        operationName = QStringLiteral("force_unlock");
    }
    // Lock aims at vhlOwned; unlock and force-unlock both aim at vhlUnlocked.
    const TVideoHubIOLock target = operation == TVideoHubIOLockOperation::vhloLock
                                       ? TVideoHubIOLock::vhlOwned
                                       : TVideoHubIOLock::vhlUnlocked;
    // If the port already has the target lock, nothing is sent. The outcome is then confirmed, and
    // JSON reports sent as false.
    const bool send = lockOf() != target;
    std::optional<TRouteOutcome> outcome;
    if (!send) {
        outcome = TRouteOutcome::rroConfirmed;
    } else {
        const QString targetLetter = LockLetter(target);
        // tag stays 0 until SetLock returns. The handlers compare against it by reference, so they
        // match this command only after the assignment.
        quint64 tag = 0;
        const QObject listening; // the connections end with it
        // A negative answer for this tag marks the command refused, even if another outcome was
        // already set.
        QObject::connect(&hub, &TVideoHub::CommandAnswered, &listening, [&](quint64 answered, bool ack) {
            if (answered == tag && !ack)
                outcome = TRouteOutcome::rroRefused;
        });
        // Confirmation comes from the hub reporting this port's lock on this level changing to the
        // target letter, not from the acknowledgement. An outcome already set is kept.
        QObject::connect(&hub, &TVideoHub::Changed, &listening, [&](const THubChanges& changes) {
            for (const THubChange& change : changes)
                if (change.kind == THubChangeKind::hckLock && change.level == level &&
                    change.key == key.number && change.after == targetLetter && !outcome)
                    outcome = TRouteOutcome::rroConfirmed;
        });
        // A dropped command never left, so it is reported as not sent.
        QObject::connect(&hub, &TVideoHub::CommandsDropped, &listening,
                         [&](int, THubDropReason, const QList<quint64>& tags) {
                             if (!outcome && tags.contains(tag))
                                 outcome = TRouteOutcome::rroDropped;
                         });
        // A lost answer leaves the result unknown, so it is reported as not confirmed.
        QObject::connect(&hub, &TVideoHub::AnswersLost, &listening, [&](const QList<quint64>& tags) {
            if (!outcome && tags.contains(tag))
                outcome = TRouteOutcome::rroNotConfirmed;
        });
        tag = session.HubSession().SetLock(key, operation);
        // The session steps until a handler sets an outcome or the time-out passes. If none is
        // set, the result is read as not confirmed below.
        session.StepUntil([&] { return outcome.has_value(); }, QDeadlineTimer(invocation.timeoutMs));
    }
    const TRouteOutcome result = outcome.value_or(TRouteOutcome::rroNotConfirmed);
    const TCliPort port = portOf();
    const TVideoHubIOLock lock = lockOf();
    if (invocation.json) {
        QJsonObject object{{level == TPortLevel::plVideo ? QStringLiteral("output") : QStringLiteral("port"),
                            PortJson(port)},
                           {QStringLiteral("operation"), operationName},
                           {QStringLiteral("lock"), LockJsonText(lock)},
                           {QStringLiteral("outcome"), OutcomeJsonWord(result)},
                           {QStringLiteral("sent"), send}};
        if (level != TPortLevel::plVideo)
            object.insert(QStringLiteral("level"), PortLevelWord(level));
        PrintJson(io, object);
    } else {
        io.out(TextLine({OperatorNumber(port.port), port.label, LockText(lock), OutcomeWord(result)}));
    }
    // Only a confirmed result returns ceDone. Every other result is named on standard error and
    // returns ceNotConfirmed.
    if (result == TRouteOutcome::rroConfirmed)
        return ceDone;
    QString operationText = operationName;
    operationText.replace(u'_', u'-');
    // The message starts as, for example, "lock of output 3 was refused by the hub". A dropped
    // command replaces it with "… was not sent", and an unconfirmed one adds the lock state the
    // hub now reports.
    QString problem = QStringLiteral("%1 of %2 was %3 by the hub")
                          .arg(operationText, PortName(direction, port),
                               result == TRouteOutcome::rroRefused ? QStringLiteral("refused")
                                                                   : QStringLiteral("not confirmed"));
    if (result == TRouteOutcome::rroDropped)
        problem = QStringLiteral("%1 of %2 was not sent").arg(operationText, PortName(direction, port));
    else if (result == TRouteOutcome::rroNotConfirmed)
        problem += QStringLiteral(" (it reports: %1)").arg(LockText(lock));
    Complain(io, Capitalized(problem));
    return ceNotConfirmed;
}

// Every alarm; each one not "ok" is named on standard error and makes the exit status 4.
TCliExit AlarmsCommand(const TVideoHub& hub, TCliIO& io, bool json) {
    // The full listing is printed first. Then each raised alarm is named on standard error, and
    // any raised alarm makes the status ceNotConfirmed.
    PrintListing(io, json, AlarmLines(hub), AlarmsJson(hub));
    const QList<THubProperty> raised = hub.Levels().AlarmsRaised();
    for (const THubProperty& alarm : raised)
        Complain(io, QStringLiteral("Alarm \"%1\": %2").arg(alarm.name, alarm.value));
    return raised.isEmpty() ? ceDone : ceNotConfirmed;
}

// ------------------------------------------------------------------------------------ files

TCliExit SaveFile(TCliIO& io, const TCliInvocation& invocation, const QStringList& lines) {
    // A write failure becomes ceFile with the writer's message. On success, text mode prints
    // nothing, and JSON mode prints the absolute path and the line count.
    try {
        WriteTextFileLines(invocation.fileName, lines);
    } catch (const EQuarvelError& e) {
        throw ECliFailure(ceFile, e.Message());
    }
    if (invocation.json)
        PrintJson(io, {{QStringLiteral("file"), QFileInfo(invocation.fileName).absoluteFilePath()},
                       {QStringLiteral("lines"), lines.size()}});
    return ceDone;
}

TCliExit LoadRoutingCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                            const TPortTextTable& profile) {
    TVideoHub& hub = session.Hub();
    // Outputs are sorted with PortNumberLess, so routes go out and are reported in port order
    // rather than the table's order.
    QStringList outputs = profile.keys();
    std::sort(outputs.begin(), outputs.end(), PortNumberLess);
    QList<QPair<QString, QString>> routes;
    for (const QString& output : outputs) {
        const QString input = profile.value(output);
        // As in the window, a line that names no port of this hub is skipped; here it is said.
        if (!hub.Outputs().contains(output))
            Complain(io, QStringLiteral("Skipped the line for output %1: the hub has no such output")
                             .arg(OperatorNumber(output)));
        else if (!hub.Inputs().contains(input))
            Complain(io, QStringLiteral("Skipped the line for output %1: the hub has no input %2")
                             .arg(OperatorNumber(output),
                                  input.isEmpty() ? QStringLiteral("\"\"") : OperatorNumber(input)));
        else
            routes.append({output, input});
    }
    // A profile made for another hub must not look like a load that worked.
    if (routes.isEmpty() && !outputs.isEmpty())
        throw ECliFailure(ceNotConfirmed,
                          QStringLiteral("Nothing in \"%1\" fits this hub: %2 skipped, nothing was sent")
                              .arg(QFileInfo(invocation.fileName).absoluteFilePath(),
                                   outputs.size() == 1
                                       ? QStringLiteral("its one line was")
                                       : QStringLiteral("all %1 lines were").arg(outputs.size())));
    // Routes that fit this hub take the same request path as the route command. Skipped lines are
    // reported, but they do not change the exit status by themselves. An empty profile arrives
    // here with no routes, sends nothing and returns ceDone.
    return RequestRoutes(session, io, invocation, routes);
}

// The first line of each block a command holds, as the hub object counts the blocks it sends.
QStringList BlockHeaders(const QStringList& lines) {
    // Blocks are split with the same CommandBlocks the hub object uses, so the number of answers
    // to wait for matches the number of blocks sent. A block with no newline keeps its whole text
    // as the header, since left(-1) returns everything.
    QStringList headers;
    for (const QByteArray& block : CommandBlocks(RawCommand(lines).toUtf8()))
        headers.append(QString::fromUtf8(block.left(block.indexOf('\n'))));
    return headers;
}

TCliExit LoadLabelsCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                           const QStringList& lines) {
    TVideoHub& hub = session.Hub();
    const QStringList headers = BlockHeaders(lines);
    // Answers are paired with blocks by arrival order: the i-th answer for this tag is reported
    // against the i-th header.
    QList<bool> answers;
    // A file with no blocks sends nothing, prints no block lines and returns ceDone.
    if (!headers.isEmpty()) {
        quint64 tag = 0;
        const QObject listening; // the connection ends with it
        QObject::connect(&hub, &TVideoHub::CommandAnswered, &listening, [&](quint64 answered, bool ack) {
            if (answered == tag)
                answers.append(ack);
        });
        tag = session.HubSession().SendLabelBlocks(lines);
        // The wait uses >=, so extra answers cannot hold it open.
        session.StepUntil([&] { return answers.size() >= headers.size(); },
                          QDeadlineTimer(invocation.timeoutMs));
    }
    TCliExit status = ceDone;
    QJsonArray blocks;
    const QString path = QFileInfo(invocation.fileName).absoluteFilePath();
    for (qsizetype i = 0; i < headers.size(); ++i) {
        // Blocks beyond the answers received are reported as "not answered". A block that is not
        // answered or is refused makes the status ceNotConfirmed.
        const bool answered = i < answers.size();
        const QString outcome = !answered       ? QStringLiteral("not answered")
                                : answers.at(i) ? QStringLiteral("acknowledged")
                                                : QStringLiteral("refused");
        if (!answered || !answers.at(i)) {
            status = ceNotConfirmed;
            Complain(io, answered
                             ? QStringLiteral("The hub refused block %1 (%2) of \"%3\"")
                                   .arg(i + 1)
                                   .arg(headers.at(i), path)
                             : QStringLiteral("The hub did not answer block %1 (%2) of \"%3\" within %4")
                                   .arg(i + 1)
                                   .arg(headers.at(i), path, TCliSession::SecondsText(invocation.timeoutMs)));
        }
        if (invocation.json)
            blocks.append(QJsonObject{{QStringLiteral("header"), headers.at(i)},
                                      {QStringLiteral("outcome"), QString(outcome).replace(u' ', u'_')}});
        else
            io.out(TextLine({headers.at(i), outcome}));
    }
    if (invocation.json)
        PrintJson(io, {{QStringLiteral("file"), path}, {QStringLiteral("blocks"), blocks}});
    return status;
}

// ------------------------------------------------------------------------------------ watch

volatile std::sig_atomic_t gStopRequested = 0;
// The write end is kept as a sig_atomic_t so the signal handler can read it. The value -1 tells
// the handler there is no pipe.
volatile std::sig_atomic_t gStopPipe = -1; // the write end of the stop pipe, -1 when none

// The signal handler only sets a flag and writes one byte. It saves and restores errno, so the
// interrupted code never sees an errno set by write.
void RequestStop(int) {
    gStopRequested = 1;
#ifdef Q_OS_UNIX
    const int saved = errno;
    if (gStopPipe >= 0) {
        const char byte = 1;
        // The write result is ignored. The pipe is nonblocking, and a pipe that is full already
        // holds a byte that will wake the watch.
        [[maybe_unused]] const ssize_t written = ::write(gStopPipe, &byte, 1);
    }
    errno = saved;
#endif
}

// SIGINT and SIGTERM end the watch cleanly while it lives; the handlers before it come back after.
// On POSIX systems the handler also writes a byte to a pipe, so that a sleeping watch wakes at once
// (OnStop); elsewhere the watch looks at the request at least every StopCheckMs.
class TStopSignals {
public:
    static constexpr int StopCheckMs = 100;

    // Any earlier request is cleared, so a new watch or tally does not end at once.
    TStopSignals() {
        gStopRequested = 0;
#ifdef Q_OS_UNIX
        int fds[2];
        // If pipe() fails, no notifier is made, and the loop falls back to checking the flag every
        // StopCheckMs.
        if (::pipe(fds) == 0) {
            for (int fd : fds) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            fRead = fds[0];
            gStopPipe = fds[1];
            fNotifier = std::make_unique<QSocketNotifier>(fRead, QSocketNotifier::Read);
        }
#endif
        // The handlers are installed after gStopPipe is set, so even an early signal finds the
        // write end ready.
        fInterrupt = std::signal(SIGINT, RequestStop);
        fTerminate = std::signal(SIGTERM, RequestStop);
    }
    ~TStopSignals() {
        // If installing a handler failed with SIG_ERR, the default handler is restored instead of
        // SIG_ERR.
        std::signal(SIGINT, fInterrupt == SIG_ERR ? SIG_DFL : fInterrupt);
        std::signal(SIGTERM, fTerminate == SIG_ERR ? SIG_DFL : fTerminate);
#ifdef Q_OS_UNIX
        // The notifier is destroyed before the descriptor it watches is closed.
        fNotifier.reset();
        // fRead is 0 or more only when the pipe was made, and gStopPipe then holds its write end.
        if (fRead >= 0) {
            ::close(gStopPipe);
            gStopPipe = -1;
            ::close(fRead);
        }
#endif
    }
    // Calls stop when a stop is requested (at once where the pipe exists).
    void OnStop(const QObject* context, const std::function<void()>& stop) const {
        // Without a pipe nothing is connected, and callers rely on MaxSleepMs to bound each sleep.
        if (!fNotifier)
            return;
        QObject::connect(fNotifier.get(), &QSocketNotifier::activated, context, [this, stop] {
#ifdef Q_OS_UNIX
            char bytes[16];
            // All pending bytes are drained, so the notifier does not fire again for signals
            // already handled.
            while (::read(fRead, bytes, sizeof bytes) > 0) {
            }
#endif
            stop();
        });
    }
    // How long a sleep may last before the request is looked at (NoDue: the pipe wakes it).
    qint64 MaxSleepMs() const { return fNotifier ? NoDue : StopCheckMs; }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;
    bool StopRequested() const { return gStopRequested != 0; }

private:
    // These fields hold the handlers in force before construction; the destructor puts them back.
    void (*fInterrupt)(int);
    void (*fTerminate)(int);
    int fRead = -1;
    std::unique_ptr<QSocketNotifier> fNotifier;
};

TCliExit WatchCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation) {
    TVideoHub& hub = session.Hub();
    // The stop signals are set up first, so signals are caught for the whole watch and the old
    // handlers return even if the watch throws.
    const TStopSignals stopSignals;
    const QObject listening; // the connection ends with it
    // Each reported change is printed as it arrives, one line per change. JSON mode uses compact
    // single-line objects, so every line is one complete document.
    QObject::connect(&hub, &TVideoHub::Changed, &listening, [&](const THubChanges& changes) {
        const QDateTime now = QDateTime::currentDateTime();
        for (const THubChange& change : changes) {
            // A broken link empties the device table and the next connection describes the hub
            // again: that is the hub describing itself, not a change anybody made.
            const bool deviceText = change.kind == THubChangeKind::hckDeviceProperty ||
                                    change.kind == THubChangeKind::hckProtocolVersion;
            // Device text changing from one non-empty value to another is still printed. Only the
            // clearing of the table and values appearing or vanishing are skipped.
            if (change.kind == THubChangeKind::hckDeviceCleared ||
                (deviceText && (change.before.isEmpty() || change.after.isEmpty())))
                continue;
            io.out(invocation.json
                       ? QString::fromUtf8(
                             QJsonDocument(ChangeJson(change, hub, now)).toJson(QJsonDocument::Compact))
                       : ChangeLine(change, hub, now));
        }
    });
    // A duration of 0 means the watch has no end of its own.
    const QDeadlineTimer end = invocation.durationMs > 0 ? QDeadlineTimer(invocation.durationMs)
                                                         : QDeadlineTimer(QDeadlineTimer::Forever);
    // This holds the link state as last seen, compared after each poll to find losses and
    // reconnects.
    bool connected = hub.IsConnected();
    // "Connected to MODEL at …" waits for the hub to describe itself on the new link (a broken link
    // emptied the device table), at most the time commands are held for it.
    QElapsedTimer describing;
    int losses = 0;
    // The watch sleeps until the hub has work; a stop and the end of the watch wake it.
    stopSignals.OnStop(&listening, [&session] { session.WakeUp(); });
    // The first pass polls without sleeping, so anything already pending is handled before the
    // first wait.
    bool first = true;
    while (!stopSignals.StopRequested() && !end.hasExpired()) {
        if (!first) {
            // The sleep lasts no longer than the smallest of three bounds: the stop check (none
            // with the pipe), the time left in the watch, and the rest of the describe wait. Each
            // of these is then acted on when it is due.
            qint64 maxSleep = stopSignals.MaxSleepMs();
            if (!end.isForever())
                maxSleep = EarlierDue(maxSleep, std::max<qint64>(0, end.remainingTime()));
            if (describing.isValid())
                maxSleep = EarlierDue(maxSleep, DueAfter(describing.elapsed(), TVideoHub::DeviceWaitMs));
            session.Sleep(maxSleep);
            // The stop and end are checked again after the sleep, so either one ends the watch
            // without another poll.
            if (stopSignals.StopRequested() || end.hasExpired())
                break;
        }
        first = false;
        session.Poll();
        // After a reconnect, the status text is printed once the hub has described itself, or once
        // DeviceWaitMs passes without a description.
        if (describing.isValid() && (hub.IsConnected() && (!hub.DeviceInfo().isEmpty() ||
                                                           describing.hasExpired(TVideoHub::DeviceWaitMs)))) {
            describing.invalidate();
            Complain(io, LinkStatusText(hub));
        }
        // Nothing more is done unless the link state changed since the last pass.
        if (connected == hub.IsConnected())
            continue;
        connected = hub.IsConnected();
        if (!connected)
            ++losses;
        // "Link to ADDRESS:PORT lost (closed by the hub). Reconnecting…", then "Connected to …".
        if (connected) {
            // A new link starts the describe wait instead of being announced at once.
            describing.start();
            continue;
        }
        // A loss cancels any pending describe wait and is announced at once.
        describing.invalidate();
        Complain(io, LinkStatusText(hub));
    }
    // A watch that ends blind has not seen every change: a script must not take it for a whole one.
    if (!connected)
        throw ECliFailure(ceConnect,
                          QStringLiteral("The link to %1 was lost %2 and was not back when the watch ended")
                              .arg(session.LinkName(), losses == 1 ? QStringLiteral("once")
                                                                   : QStringLiteral("%1 times").arg(losses)));
    // This is reached only when the link is up as the watch ends, however many losses happened
    // along the way.
    return ceDone;
}

// "tally": one session and one display engine per rule file; every rule file is read (and found
// sound) before anything is sent. Hubs and targets reconnect by themselves; a target's failure is
// said once, until it works again.
TCliExit TallyCommand(const TCliInvocation& invocation, QSettings& settings, TCliIO& io) {
    // Every rule file is read before any session is made. An unreadable file stops the command
    // with ceFile and a message naming the file by its absolute path.
    QList<TDisplayRules> rules;
    for (const QString& file : invocation.ruleFiles) {
        try {
            rules.append(ReadDisplayRules(file));
        } catch (const EQuarvelError& e) {
            throw ECliFailure(ceFile,
                              QStringLiteral("%1: %2").arg(QFileInfo(file).absoluteFilePath(), e.Message()));
        }
    }
    // Members are destroyed in reverse order, engine first, then source, then session, so nothing
    // outlives what it reads from.
    struct TRun {
        std::unique_ptr<THubSession> session;
        std::unique_ptr<TVideoHubDisplaySource> source;
        std::unique_ptr<TDisplayEngine> engine;
    };
    std::vector<TRun> runs;
    const QObject listening; // the connections end with it
    for (qsizetype i = 0; i < rules.size(); ++i) {
        TRun run;
        // Each rule file gets its own session, built from the same settings.
        run.session = std::make_unique<THubSession>(settings);
        QString address, port, error;
        // A bad hub address in a rule file stops the command with ceFile, naming the file as it
        // was given.
        if (!ParseHubAddress(rules[i].hubAddress, address, port, error))
            throw ECliFailure(ceFile, QStringLiteral("%1: %2").arg(invocation.ruleFiles[i], error));
        run.session->Hub().SetAddr(address);
        run.session->Hub().SetPort(port);
        run.session->Hub().Connect();
        run.source = std::make_unique<TVideoHubDisplaySource>(run.session->Hub());
        run.engine = std::make_unique<TDisplayEngine>(*run.source, rules[i]);
        // Failure and recovery messages name the rule file without its directory.
        const QString file = QFileInfo(invocation.ruleFiles[i]).fileName();
        QObject::connect(
            run.engine.get(), &TDisplayEngine::TargetFailed, &listening,
            [&io, file](const QString& message) { Complain(io, file + QStringLiteral(": ") + message); });
        QObject::connect(run.engine.get(), &TDisplayEngine::TargetRecovered, &listening,
                         [&io, file](const QString& url) {
                             Complain(io, QStringLiteral("%1: %2 works again").arg(file, url));
                         });
        runs.push_back(std::move(run));
    }
    // Engines start only after every session has been told to connect and every engine is built.
    for (TRun& run : runs)
        run.engine->Start();
    const TStopSignals stopSignals;
    const QDeadlineTimer end = invocation.durationMs > 0 ? QDeadlineTimer(invocation.durationMs)
                                                         : QDeadlineTimer(QDeadlineTimer::Forever);
    // Sleeps between steps until a hub has work (its activity, or the earliest due time of what is
    // pending), a stop is asked for, or the run ends; the display engines' own timers and sockets
    // run meanwhile.
    TWakeTimer wake(TCliSession::StepMs);
    QEventLoop sleep;
    QObject::connect(&wake, &TWakeTimer::Due, &sleep, &QEventLoop::quit);
    for (TRun& run : runs)
        QObject::connect(run.session.get(), &THubSession::Activity, &wake, &TWakeTimer::Wake);
    // Where the pipe exists, a stop signal quits the nested loop at once.
    stopSignals.OnStop(&listening, [&sleep] { sleep.quit(); });
    while (!stopSignals.StopRequested() && !end.hasExpired()) {
        // Each round starts from the stop check bound, then takes the earlier of that and the time
        // left.
        qint64 due = stopSignals.MaxSleepMs();
        if (!end.isForever())
            due = EarlierDue(due, std::max<qint64>(0, end.remainingTime()));
        for (TRun& run : runs) {
            try {
                // A failure inside Maintain is reported and the loop goes on; that session is not
                // dropped.
                run.session->Maintain();
            } catch (const EQuarvelError& e) {
                Complain(io, QStringLiteral("The hub sent a block that was skipped: ") + e.Message());
            }
            // Each session's next due time can only shorten the sleep, never lengthen it.
            due = EarlierDue(due, run.session->NextDueMs());
        }
        // A stop that arrives during maintenance skips the next sleep.
        if (stopSignals.StopRequested())
            break;
        wake.WakeIn(due);
        // The nested event loop runs the engines' timers and sockets until the wake timer fires, a
        // session shows activity, or a stop arrives.
        sleep.exec();
        // The timer is stopped after each wake, so a due time from this round does not carry into
        // the next.
        wake.Stop();
    }
    // Displays go blank and lamps off: tally is never left lit by a program that no longer drives it.
    for (TRun& run : runs)
        run.engine->Stop();
    // The event loop gets one pass after the engines stop, before the runs are destroyed on
    // return.
    QCoreApplication::processEvents();
    // Tally ends with ceDone whenever its loop ends. Target failures along the way are only
    // reported.
    return ceDone;
}

} // namespace

void PrintJson(TCliIO& io, const QJsonObject& object) {
    // The text is trimmed so no trailing newline reaches io.out.
    io.out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

void Complain(TCliIO& io, const QString& message) {
    // Every message on standard error carries the program's prefix.
    io.err(QStringLiteral("quarvel-cli: ") + message);
}

// This runs before any connection is made, so a bad file fails without touching the hub.
// ReadCliSnapshot is called for every command.
TCliLoadedFile LoadCommandFile(const TCliInvocation& invocation) {
    TCliLoadedFile loaded;
    QStringList lines;
    loaded.snapshot = ReadCliSnapshot(invocation);
    // Only load-routing and load-labels read a text file here; other commands return after the
    // snapshot.
    if (invocation.command != TCliCommandKind::cckLoadRouting &&
        invocation.command != TCliCommandKind::cckLoadLabels)
        return loaded;
    try {
        // A read failure becomes ceFile with the reader's message.
        lines = ReadUserTextFile(invocation.fileName);
    } catch (const EQuarvelError& e) {
        throw ECliFailure(ceFile, e.Message());
    }
    if (invocation.command == TCliCommandKind::cckLoadLabels) {
        // Label lines are turned into command lines here, so the same text is later split into
        // blocks and sent.
        loaded.labelsLines = LabelsCommandLines(lines);
        return loaded;
    }
    try {
        // The whole file is parsed before anything is sent: a duplicate anywhere sends nothing.
        loaded.profile = ParseRoutingProfile(lines);
    } catch (const EQuarvelError& e) {
        throw ECliFailure(ceFile, QStringLiteral("Cannot load \"%1\": %2")
                                      .arg(QFileInfo(invocation.fileName).absoluteFilePath(), e.Message()));
    }
    return loaded;
}

TCliExit RunCliCommand(const TCliInvocation& invocation, const TCliLoadedFile& loaded, TCliSession& session,
                       TCliIO& io) {
    const TVideoHub& hub = session.Hub();
    const QString link = session.LinkName();
    const bool json = invocation.json;
    const TPortLevel level = invocation.level;
    // Listing commands always return ceDone; the other commands return their own status.
    switch (invocation.command) {
    case TCliCommandKind::cckStatus:
        PrintListing(io, json, StatusLines(hub, link), StatusJson(hub, link));
        return ceDone;
    case TCliCommandKind::cckRoutes:
        // Levels other than video have their own listings. The video level lists from the output
        // and input tables.
        if (level != TPortLevel::plVideo)
            PrintListing(io, json, LevelRouteLines(hub, level), LevelRoutesJson(hub, level));
        else
            PrintListing(io, json, RouteLines(hub), RoutesJson(hub));
        return ceDone;
    case TCliCommandKind::cckLabels:
        if (level != TPortLevel::plVideo)
            PrintListing(io, json, LevelLabelLines(hub, level), LevelLabelsJson(hub, level));
        else
            PrintListing(io, json, LabelLines(hub), LabelsJson(hub));
        return ceDone;
    case TCliCommandKind::cckLocks:
        if (level != TPortLevel::plVideo)
            PrintListing(io, json, LevelLockLines(hub, level), LevelLocksJson(hub, level));
        else
            PrintListing(io, json, LockLines(hub), LocksJson(hub));
        return ceDone;
    case TCliCommandKind::cckAlarms:
        return AlarmsCommand(hub, io, json);
    case TCliCommandKind::cckDump:
        PrintListing(io, json, DumpLines(hub, link), DumpJson(hub, link));
        return ceDone;
    case TCliCommandKind::cckRoute:
        return RouteCommand(session, io, invocation);
    case TCliCommandKind::cckLock:
    case TCliCommandKind::cckUnlock:
    case TCliCommandKind::cckForceUnlock:
        return LockCommand(session, io, invocation);
    case TCliCommandKind::cckSaveRouting:
        // Save-routing writes the outputs' current routes; save-labels writes the labels of both
        // outputs and inputs.
        return SaveFile(io, invocation, RoutingProfileLines(RouteTable(hub.Outputs())));
    case TCliCommandKind::cckLoadRouting:
        return LoadRoutingCommand(session, io, invocation, loaded.profile);
    case TCliCommandKind::cckSaveLabels:
        return SaveFile(io, invocation, LabelsFileLines(LabelTable(hub.Outputs()), LabelTable(hub.Inputs())));
    case TCliCommandKind::cckLoadLabels:
        return LoadLabelsCommand(session, io, invocation, loaded.labelsLines);
    case TCliCommandKind::cckWatch:
        return WatchCommand(session, io, invocation);
    case TCliCommandKind::cckSnapshot:
        return SnapshotCommand(session, io, invocation);
    case TCliCommandKind::cckDiff:
        // Diff and push dereference the snapshot that LoadCommandFile read earlier.
        return DiffCommand(session, io, invocation, *loaded.snapshot);
    case TCliCommandKind::cckPush:
        return PushCommand(session, io, invocation, *loaded.snapshot);
    case TCliCommandKind::cckHubs:
    case TCliCommandKind::cckTally:
        // Hubs and tally are handled in RunCli before a session opens, so reaching here returns
        // ceDone without doing anything.
        break; // run without a session of the command line's hub (RunCli)
    }
    return ceDone;
}

int RunCli(const QStringList& args, TCliIO& io) {
    const TCliInvocation invocation = ParseCliArguments(args);
    switch (invocation.outcome) {
    case TCliParseOutcome::cpoHelp:
    case TCliParseOutcome::cpoVersion:
        // The text is trimmed before splitting, so a trailing newline does not print an empty last
        // line.
        PrintLines(io, invocation.text.trimmed().split(u'\n'));
        return ceDone;
    case TCliParseOutcome::cpoUsageError:
        // A usage error prints its reason, then the usage line, and returns ceUsage.
        Complain(io, invocation.text);
        io.err(CliUsageLine());
        return ceUsage;
    case TCliParseOutcome::cpoRun:
        break;
    }
    try {
        // The command file is loaded before the settings are opened or any connection is made.
        const TCliLoadedFile loaded = LoadCommandFile(invocation);
        // The command-line tool has no one to ask about outputs on air: its requests are the
        // operator's explicit wish, so it consents.
        struct TCliConsent : IProtectedConsent {
            // Every protected output is consented to, with no question asked.
            bool ConfirmProtected(const QString&) override { return true; }
        } consent;
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarvel"),
                           QStringLiteral("quarvel"));
        // The saved hub list is used both by the hubs command and for resolving a --hub name.
        const THubList hubList = SavedHubList(settings);
        if (invocation.command == TCliCommandKind::cckHubs)
            return HubsCommand(hubList, settings, io, invocation.timeoutMs, invocation.json);
        if (invocation.command == TCliCommandKind::cckTally)
            return TallyCommand(invocation, settings, io);
        QString address = invocation.hubAddress;
        QString port = invocation.hubPort;
        // hubText is looked up in the saved list, and the parsed address and port are passed by
        // reference for the lookup to replace.
        ResolveHubName(hubList, invocation.hubText, address, port);
        THubSession hub(settings);
        // consent is declared before hub, so it outlives the session that points to it.
        hub.SetConsent(&consent);
        TCliSession session(hub, io);
        // Opening the connection uses the same time-out as the requests that follow.
        session.Open(address, port, invocation.timeoutMs);
        return RunCliCommand(invocation, loaded, session, io);
    } catch (const ECliFailure& failure) {
        Complain(io, failure.Message());
        // Usage failures found after parsing, such as unknown or repeated ports, also get the
        // usage line.
        if (failure.Status() == ceUsage)
            io.err(CliUsageLine());
        return failure.Status();
    } catch (const EQuarvelError& e) {
        // The connection's bound on waiting commands: the command was not sent.
        Complain(io, e.Message());
        // Any other EQuarvelError exits with ceNotConfirmed after its message is printed.
        return ceNotConfirmed;
    }
}
