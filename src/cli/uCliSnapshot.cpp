/*
 * Carries out the snapshot, diff and push commands by taking the hub's current state as a snapshot
 * and either writing it to a file or comparing it with one read from a file. ReadCliSnapshot reads
 * the file for diff and push, returns nothing for other commands and turns read failures into
 * ceFile. Diff reports a file's problems and goes on, while push refuses such a file outright.
 * Push hands the comparison to TSnapshotPush, advances it from the session's step loop and then
 * reports each selected item's end state. The exit status follows from what differed or what was
 * not confirmed.
 */
#include "cli/uCliSnapshot.h"

#include "cli/uCliCommands.h"
#include "cli/uCliFormat.h"
#include "common/uQuarvelError.h"
#include "control/uHubCompare.h"
#include "control/uPortNames.h"
#include "control/uSnapshotPush.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The absolute path names the file in messages and JSON whatever the working directory is.
QString PathOf(const TCliInvocation& invocation) {
    return QFileInfo(invocation.fileName).absoluteFilePath();
}

// An item as JSON: kind, level, port (the operator's number; a device field's name), the two values,
// whether a push can send it, its note and, once pushed, its state.
QJsonObject ItemJson(const TCompareItem& item) {
    // The text is built from a copy whose note and state are left empty, so it describes only the
    // difference; note and outcome go into fields of their own.
    QJsonObject object{
        {QStringLiteral("kind"), CompareKindWord(item.kind)},
        {QStringLiteral("text"),
         CompareItemText(
             {item.kind, item.level, item.port, item.current, item.wanted, item.pushable, {}, {}})},
        {QStringLiteral("current"), item.current},
        {QStringLiteral("wanted"), item.wanted},
        {QStringLiteral("pushable"), item.pushable}};
    // Device items carry a field name in port rather than a port number, hence "name" in place of
    // level and number.
    if (item.kind == TCompareKind::ckDevice) {
        object.insert(QStringLiteral("name"), item.port);
    } else {
        // Input label items are reported under the level "input" rather than their level's word.
        object.insert(QStringLiteral("level"), item.kind == TCompareKind::ckInputLabel
                                                   ? QStringLiteral("input")
                                                   : PortLevelWord(item.level));
        // Count items get no "number" field; for every other item, OperatorNumber gives the port
        // as counted from 1.
        if (item.kind != TCompareKind::ckCount)
            object.insert(QStringLiteral("number"), OperatorNumber(item.port).toInt());
    }
    if (!item.note.isEmpty())
        object.insert(QStringLiteral("note"), item.note);
    // The outcome appears only once a push has set a state; spaces in its word become underscores,
    // like the other snake-case JSON words.
    if (item.state != TPushState::spNone)
        object.insert(QStringLiteral("outcome"), PushStateWord(item.state).replace(u' ', u'_'));
    return object;
}

QJsonObject CountsJson(const TCompareCounts& counts) {
    QJsonObject levels;
    // One entry per level, keyed by the level's word, holds its label and route counts; "total"
    // comes from Total().
    for (int l = 0; l < PortLevelCount; ++l)
        levels.insert(PortLevelWord(TPortLevel(l)),
                      QJsonObject{{QStringLiteral("labels"), counts.levels[size_t(l)].labels},
                                  {QStringLiteral("routes"), counts.levels[size_t(l)].routes}});
    return {{QStringLiteral("device"), counts.device},
            {QStringLiteral("levels"), levels},
            {QStringLiteral("total"), counts.Total()}};
}

} // namespace

std::optional<TSnapshotRead> ReadCliSnapshot(const TCliInvocation& invocation) {
    if (invocation.command != TCliCommandKind::cckDiff && invocation.command != TCliCommandKind::cckPush)
        return std::nullopt;
    TSnapshotRead read;
    try {
        read = ReadSnapshotFile(invocation.fileName);
    } catch (const EQuarvelError& e) {
        // Read errors become ceFile, and the message adds that nothing was sent.
        throw ECliFailure(ceFile, e.Message() + QStringLiteral("; nothing was sent"));
    }
    // Diff accepts a file with problems, but push stops on any of them, naming the absolute path
    // and joining the problems with "; ".
    if (invocation.command == TCliCommandKind::cckPush && !read.problems.isEmpty())
        throw ECliFailure(ceFile, QStringLiteral("%1: %2; nothing was sent")
                                      .arg(PathOf(invocation), read.problems.join(QStringLiteral("; "))));
    return read;
}

TCliExit SnapshotCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation) {
    const THubSnapshot snapshot = SnapshotOfHub(session.Hub(), QDateTime::currentDateTimeUtc());
    try {
        WriteSnapshotFile(invocation.fileName, snapshot);
    } catch (const EQuarvelError& e) {
        throw ECliFailure(ceFile, e.Message());
    }
    if (invocation.json) {
        // The counts hold the inputs plus one entry per level, keyed by the level's word.
        QJsonObject counts{{QStringLiteral("inputs"), snapshot.InputCount()}};
        for (int l = 0; l < PortLevelCount; ++l)
            counts.insert(PortLevelWord(TPortLevel(l)), snapshot.Count(TPortLevel(l)));
        PrintJson(io, {{QStringLiteral("file"), PathOf(invocation)},
                       {QStringLiteral("taken"), snapshot.taken.toString(Qt::ISODate)},
                       {QStringLiteral("id"), snapshot.ID()},
                       {QStringLiteral("counts"), counts}});
    }
    return ceDone;
}

TCliExit DiffCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                     const TSnapshotRead& file) {
    // Problems in the file are reported first but do not change the exit status.
    for (const QString& problem : file.problems)
        Complain(io, PathOf(invocation) + QStringLiteral(": ") + problem);
    const QList<TCompareItem> items =
        CompareSnapshots(SnapshotOfHub(session.Hub(), QDateTime::currentDateTimeUtc()), file.snapshot);
    const TCompareCounts counts = CountItems(items);
    if (invocation.json) {
        QJsonArray array;
        for (const TCompareItem& item : items)
            array.append(ItemJson(item));
        PrintJson(io, {{QStringLiteral("file"), PathOf(invocation)},
                       {QStringLiteral("differences"), array},
                       {QStringLiteral("counts"), CountsJson(counts)},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(file.problems)}});
    } else {
        for (const TCompareItem& item : items)
            io.out(TextLine({CompareItemText(item)}));
    }
    // Any item at all, of any kind, gives exit 6.
    return items.isEmpty() ? ceDone : ceDifferences;
}

TCliExit PushCommand(TCliSession& session, TCliIO& io, const TCliInvocation& invocation,
                     const TSnapshotRead& file) {
    const THubSnapshot hub = SnapshotOfHub(session.Hub(), QDateTime::currentDateTimeUtc());
    // A snapshot that looks like another hub's only draws a warning; the push goes ahead.
    if (const QString warning = OtherHubWarning(hub, file.snapshot); !warning.isEmpty())
        Complain(io, warning + QStringLiteral(" Pushing all the same."));
    TPushFilter filter;
    filter.labels = invocation.pushLabels;
    filter.routes = invocation.pushRoutes;
    if (invocation.levelGiven)
        filter.level = invocation.level;
    TSnapshotPush push(session.HubSession(), CompareSnapshots(hub, file.snapshot));
    // Both waits take the command's time-out.
    push.SetWaits(invocation.timeoutMs, invocation.timeoutMs);
    push.Start(filter);
    // Tick runs before each Finished check, so the push moves on once per step; the deadline is
    // twice the time-out (5000 ms gives 10000 ms), which leaves room for both waits set above.
    session.StepUntil(
        [&] {
            push.Tick();
            return push.Finished();
        },
        QDeadlineTimer(2 * qint64(invocation.timeoutMs)));

    TCliExit status = ceDone;
    QJsonArray array;
    for (const TCompareItem& item : push.Items()) {
        // Items the filter does not select are neither reported nor counted toward the status.
        if (!filter.Selects(item))
            continue;
        const QString text = CompareItemText(
            {item.kind, item.level, item.port, item.current, item.wanted, item.pushable, {}, {}});
        TPushState state = item.state;
        // An item still sending when the deadline passed is reported as not confirmed.
        if (state == TPushState::spSending)
            state = TPushState::spNotConfirmed; // the time ran out
        // A selected item that cannot be pushed always yields exit 4, with its note as the reason.
        if (!item.pushable) {
            Complain(io, text + QStringLiteral(" cannot be pushed: ") + item.note);
            status = ceNotConfirmed;
        } else if (state != TPushState::spConfirmed) {
            // The note is added in parentheses for every failure except a refusal.
            Complain(io, text +
                             (state == TPushState::spRefused ? QStringLiteral(" was refused by the hub")
                              : state == TPushState::spNotSent
                                  ? QStringLiteral(" was not sent")
                                  : QStringLiteral(" was not confirmed by the hub")) +
                             (item.note.isEmpty() || state == TPushState::spRefused
                                  ? QString()
                                  : QStringLiteral(" (") + item.note + u')'));
            status = ceNotConfirmed;
        }
        TCompareItem shown = item;
        // Items that cannot be pushed are shown as not sent, whatever state they hold.
        shown.state = item.pushable ? state : TPushState::spNotSent;
        if (invocation.json)
            array.append(ItemJson(shown));
        else
            io.out(TextLine({text, PushStateWord(shown.state)}));
    }
    // In JSON, all items go out together in one object after the loop.
    if (invocation.json)
        PrintJson(io, {{QStringLiteral("file"), PathOf(invocation)}, {QStringLiteral("pushed"), array}});
    return status;
}
