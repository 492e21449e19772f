/*
 * Keeps a map from destination port to the staged source number. Stage and StageMany resolve each
 * input through the hub model's SourceFor and check the output's current route and lock before
 * storing it. Take passes the whole map, minus outputs locked since, to TRouteRequests in one
 * call, then empties it. Tick and the hub's Changed signal empty or trim the map on their own.
 * Operator changes go through Changed, which stamps the idle clock, while emptying and hub-driven
 * trimming emit StagedChanged directly and leave that stamp alone.
 */
#include "control/uTakeStage.h"

#include <algorithm>

namespace {

// Sorting by PortKeyLess gives StagedChanged and the result lists one fixed order, whatever order
// the hash yields its keys in.
QList<TPortKey> InPortOrder(QList<TPortKey> ports) {
    std::sort(ports.begin(), ports.end(), PortKeyLess);
    return ports;
}

} // namespace

TTakeStage::TTakeStage(TVideoHub& hub, TRouteRequests& requests, TClock clock)
    : fHub(hub), fRequests(requests), fClock(std::move(clock)), fWasConnected(hub.IsConnected()) {
    connect(&fHub, &TVideoHub::Changed, this, &TTakeStage::HubChanged);
}

TStageResult TTakeStage::Stage(const TPortKey& output, const QString& input) {
    const TVideoHub::TPortState out = fHub.PortState(output);
    // An output the model lacks skips SourceFor. Either way, an empty source means tsrUnknown, and
    // what gets stored is the resolved source rather than the raw input.
    const QString source = out.found ? fHub.SourceFor(output, input) : QString();
    if (source.isEmpty())
        return TStageResult::tsrUnknown;
    const auto staged = fStaged.constFind(output);
    const bool hadStaged = staged != fStaged.cend();
    // The toggle test runs before the route and lock tests, which is what lets a locked output
    // still be unstaged.
    if (hadStaged && *staged == source) {
        fStaged.erase(staged);
        Changed({output});
        return TStageResult::tsrUnstaged;
    }
    // The in-force test also runs before the lock test. When nothing was staged, no Changed is
    // emitted and the idle time is not restarted.
    if (out.route == source) {
        if (hadStaged) {
            fStaged.erase(staged);
            Changed({output});
        }
        return TStageResult::tsrInForce;
    }
    if (out.lock == TVideoHubIOLock::vhlLocked)
        return TStageResult::tsrLocked;
    // insert overwrites any earlier entry. For example, output 3 staged with source 5, then staged
    // with 7, holds 7 and gives tsrReplaced.
    fStaged.insert(output, source);
    Changed({output});
    return hadStaged ? TStageResult::tsrReplaced : TStageResult::tsrStaged;
}

TStageManyResult TTakeStage::StageMany(const TPortRoutes& routes) {
    TStageManyResult result;
    for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
        const TVideoHub::TPortState out = fHub.PortState(it.key());
        const QString source = out.found ? fHub.SourceFor(it.key(), it.value()) : QString();
        if (source.isEmpty()) {
            result.unknown.append(it.key());
            continue;
        }
        if (out.route == source) {
            // remove returns how many entries went, so the output is reported only when something
            // was really staged for it.
            if (fStaged.remove(it.key()))
                result.changed.append(it.key());
            continue;
        }
        const auto staged = fStaged.constFind(it.key());
        // Unlike Stage, an equal entry is set rather than toggled: nothing changes and the output
        // is not reported.
        if (staged != fStaged.cend() && *staged == source)
            continue;
        if (out.lock == TVideoHubIOLock::vhlLocked) {
            result.locked.append(it.key());
            continue;
        }
        fStaged.insert(it.key(), source);
        result.changed.append(it.key());
    }
    result.changed = InPortOrder(result.changed);
    result.locked = InPortOrder(result.locked);
    result.unknown = InPortOrder(result.unknown);
    // A set that changes nothing does not restart the idle time.
    if (!result.changed.isEmpty())
        Changed(result.changed);
    return result;
}

TTakeResult TTakeStage::Take() {
    TTakeResult result;
    if (fStaged.isEmpty())
        return result;
    // Locks are read again at take time, since another client may have locked an output after it
    // was staged.
    for (auto it = fStaged.cbegin(); it != fStaged.cend(); ++it)
        if (fHub.PortState(it.key()).lock == TVideoHubIOLock::vhlLocked)
            result.locked.append(it.key());
    // The stage goes out as it is unless another client has locked some of its outputs since.
    TPortRoutes unlocked;
    // The copy is made only when something must be left out; otherwise fStaged goes out as it is.
    if (!result.locked.isEmpty()) {
        unlocked = fStaged;
        for (const TPortKey& output : std::as_const(result.locked))
            unlocked.remove(output);
    }
    // Throws before anything is queued when the hub takes no more commands: the stage stays.
    result.sent = fRequests.Request(result.locked.isEmpty() ? fStaged : unlocked);
    result.locked = InPortOrder(result.locked);
    // Empty also drops the locked entries, although they were not sent.
    Empty();
    return result;
}

void TTakeStage::Clear() {
    if (!fStaged.isEmpty())
        Empty();
}

TStageExpiry TTakeStage::Tick() {
    const bool connected = fHub.IsConnected();
    const bool lost = fWasConnected && !connected;
    // fWasConnected is updated before the empty check, so a drop seen while nothing was staged is
    // not reported at a later Tick. Routes staged offline therefore survive until the link comes
    // up and goes down again.
    fWasConnected = connected;
    if (fStaged.isEmpty())
        return TStageExpiry::tseNone;
    // Link loss is checked before idle time, so it wins when both apply.
    if (lost) {
        Empty();
        return TStageExpiry::tseLinkLost;
    }
    // For example, with fTouched at 10000 and the clock at 70000, the difference reaches
    // IdleClearMs and the result is tseIdle.
    if (fClock() - fTouched >= IdleClearMs) {
        Empty();
        return TStageExpiry::tseIdle;
    }
    return TStageExpiry::tseNone;
}

bool TTakeStage::IsStaged(const TPortKey& output, const QString& input) const {
    const auto staged = fStaged.constFind(output);
    return staged != fStaged.cend() && *staged == input;
}

QString TTakeStage::StatusText() const {
    if (fStaged.isEmpty())
        return QString();
    const QString routes =
        fStaged.size() == 1 ? QStringLiteral("1 route") : QStringLiteral("%1 routes").arg(Count());
    return routes + QStringLiteral(" staged: Enter to take, Escape to clear");
}

QString TTakeStage::LockedText(const QString& outputName) {
    return QStringLiteral("Output %1 is locked by another client").arg(outputName);
}

QString TTakeStage::ExpiryText(TStageExpiry expiry) {
    switch (expiry) {
    case TStageExpiry::tseNone:
        return QString();
    case TStageExpiry::tseIdle:
        return QStringLiteral("Staged routes cleared: untouched for %1 s").arg(IdleClearMs / 1000);
    case TStageExpiry::tseLinkLost:
        return QStringLiteral("Staged routes cleared: the link to the hub was lost");
    }
    // This line is reached only for a value outside the enum's three cases.
    return QString();
}

// Disconnect empties the stage: what was staged was meant for the link just closed (a link lost
// clears the device table too, and is left to Tick, which says so). A staged route the hub now
// reports in force has nothing left to do.
void TTakeStage::HubChanged(const THubChanges& changes) {
    if (fStaged.isEmpty())
        return;
    const bool cleared = !fHub.ShouldBeConnected() &&
                         std::any_of(changes.cbegin(), changes.cend(), [](const THubChange& change) {
                             return change.kind == THubChangeKind::hckDeviceCleared;
                         });
    if (cleared) {
        Empty();
        return;
    }
    QList<TPortKey> inForce;
    for (const THubChange& change : changes) {
        if (change.kind != THubChangeKind::hckRoute)
            continue;
        const TPortKey key(change.level, change.key);
        const auto staged = fStaged.constFind(key);
        // Only a route whose new source equals the staged one removes the entry; a different route
        // leaves it staged.
        if (staged != fStaged.cend() && *staged == change.after) {
            fStaged.erase(staged);
            inForce.append(key);
        }
    }
    // Not the operator's touch: the idle time runs on.
    if (!inForce.isEmpty())
        emit StagedChanged(InPortOrder(inForce));
}

void TTakeStage::Empty() {
    // The keys are taken before clear(), so the signal names every output that lost its staged
    // cell.
    const QList<TPortKey> outputs = InPortOrder(fStaged.keys());
    fStaged.clear();
    emit StagedChanged(outputs);
}

void TTakeStage::Changed(const QList<TPortKey>& outputs) {
    fTouched = fClock();
    emit StagedChanged(outputs);
}
