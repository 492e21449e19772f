/*
 * Follows each route this panel asks of the hub, per destination port, until it settles, and
 * reports each settlement through Settled. Request and RequestRoute send through the hub model and
 * record a pending entry holding the input, the command's tag, written and acknowledged flags and
 * a since time. The hub's written, answered, dropped and lost signals move or settle entries by
 * tag. ApplyChanges confirms entries from reported route changes, and Tick settles those that have
 * waited too long. A settled entry is removed, and an output holds at most one pending request.
 */
#include "control/uRouteRequests.h"

TRouteRequests::TRouteRequests(TVideoHub& hub, TClock clock) : fHub(hub), fClock(std::move(clock)) {
    connect(&fHub, &TVideoHub::CommandAnswered, this, &TRouteRequests::Answered);
    connect(&fHub, &TVideoHub::CommandWritten, this, &TRouteRequests::Written);
    connect(&fHub, &TVideoHub::CommandsDropped, this,
            [this](int, THubDropReason, const QList<quint64>& tags) { Dropped(tags); });
    connect(&fHub, &TVideoHub::AnswersLost, this, &TRouteRequests::AnswersLost);
}

TPortRoutes TRouteRequests::Request(const TPortRoutes& routes) {
    TPortRoutes sentAll;
    // Each level goes out as its own command; a tag of 0 means nothing was sent for that level, so
    // nothing is tracked for it.
    for (const TPortLevel level : LevelsOf(routes)) {
        TVideoHubRoutes sent;
        const TVideoHubRoutes ofLevel = RoutesOfLevel(routes, level);
        const quint64 tag = level == TPortLevel::plVideo ? fHub.SetRoutes(ofLevel, &sent)
                                                         : fHub.SetLevelRoutes(level, ofLevel, &sent);
        if (tag == 0)
            continue;
        const qint64 now = fClock();
        for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
            const TPortKey key(level, it.key());
            // Only the routes the hub model reports in sent are tracked and returned, which may be
            // fewer than were asked for.
            sentAll.insert(key, it.value());
            Track(key, {it.value(), tag, false, false, now});
        }
    }
    return sentAll;
}

TVideoHubRoutes TRouteRequests::Request(const TVideoHubRoutes& routes) {
    return RoutesOfLevel(Request(VideoPortRoutes(routes)), TPortLevel::plVideo);
}

bool TRouteRequests::RequestRoute(TVideoHubIO* output, TVideoHubIO* input) {
    if (!output || !input)
        return false;
    const quint64 tag = fHub.SetRoute(output, input);
    if (tag == 0)
        return false;
    Track(TPortKey::Video(output->id), {input->id, tag, false, false, fClock()});
    return true;
}

void TRouteRequests::Track(const TPortKey& output, const TPending& pending) {
    // A newer request for a different input settles the older one as replaced before it is
    // announced; repeating the same input only takes the new tag and time.
    if (const auto it = fPending.constFind(output); it != fPending.cend() && it->input != pending.input) {
        const QString replaced = it->input;
        fPending.insert(output, pending);
        emit Settled(output, replaced, TRouteOutcome::rroReplaced);
    } else {
        fPending.insert(output, pending);
    }
    emit Requested(output, pending.input);
}

void TRouteRequests::ApplyChanges(const THubChanges& changes) {
    for (const THubChange& change : changes) {
        // Only route changes can confirm; a change to some other input leaves the request pending
        // until Tick runs out its wait.
        if (change.kind != THubChangeKind::hckRoute || fPending.isEmpty())
            continue;
        const TPortKey key(change.level, change.key);
        const auto it = fPending.constFind(key);
        if (it != fPending.cend() && it->input == change.after)
            Settle(key, TRouteOutcome::rroConfirmed);
    }
}

void TRouteRequests::Answered(quint64 tag, bool acknowledged) {
    const qint64 now = fClock();
    // Outputs are gathered first because Settle removes entries from fPending, which the loop
    // walks.
    QList<TPortKey> refused;
    for (auto it = fPending.begin(); it != fPending.end(); ++it) {
        if (it->tag != tag)
            continue;
        if (!acknowledged) {
            refused.append(it.key());
        } else if (!it->acknowledged) {
            it->acknowledged = true;
            it->since = now;
        }
    }
    for (const TPortKey& output : refused)
        Settle(output, TRouteOutcome::rroRefused);
}

void TRouteRequests::Written(quint64 tag) {
    const qint64 now = fClock();
    for (TPending& pending : fPending)
        if (pending.tag == tag && !pending.written) {
            pending.written = true;
            pending.since = now;
        }
}

// Blocks dropped before they were sent never reach the hub.
void TRouteRequests::Dropped(const QList<quint64>& tags) {
    QList<TPortKey> gone;
    for (auto it = fPending.cbegin(); it != fPending.cend(); ++it)
        if (!it->acknowledged && tags.contains(it->tag))
            gone.append(it.key());
    for (const TPortKey& output : gone)
        Settle(output, TRouteOutcome::rroDropped);
}

// The link ended after these blocks left and before the hub answered: whether the hub did them is
// not known until it reports the routes.
void TRouteRequests::AnswersLost(const QList<quint64>& tags) {
    QList<TPortKey> lost;
    for (auto it = fPending.cbegin(); it != fPending.cend(); ++it)
        if (!it->acknowledged && tags.contains(it->tag))
            lost.append(it.key());
    for (const TPortKey& output : lost)
        Settle(output, TRouteOutcome::rroNotConfirmed);
}

void TRouteRequests::Tick() {
    if (fPending.isEmpty())
        return;
    const qint64 now = fClock();
    QList<TPortKey> late;
    for (auto it = fPending.cbegin(); it != fPending.cend(); ++it) {
        // Unwritten requests have no deadline yet. A written request waits fAnswerWaitMs for the
        // answer and an acknowledged one waits fConfirmWaitMs for the route change, each counted
        // from since.
        if (!it->written && !it->acknowledged)
            continue; // waiting for the link: the answer's time has not begun
        const qint64 wait = it->acknowledged ? fConfirmWaitMs : fAnswerWaitMs;
        if (now - it->since >= wait)
            late.append(it.key());
    }
    for (const TPortKey& output : late)
        Settle(output, TRouteOutcome::rroNotConfirmed);
}

void TRouteRequests::Settle(const TPortKey& output, TRouteOutcome outcome) {
    // take removes the entry; every caller passes a key read from fPending, so the reported input
    // is the pending one.
    const TPending pending = fPending.take(output);
    emit Settled(output, pending.input, outcome);
}

QString TRouteRequests::OutcomeText(TRouteOutcome outcome, const QString& inputName,
                                    const QString& outputName) {
    switch (outcome) {
    case TRouteOutcome::rroConfirmed:
        return QStringLiteral("Route from %1 to %2 confirmed by the hub").arg(inputName, outputName);
    case TRouteOutcome::rroRefused:
        return QStringLiteral("Route from %1 to %2 was refused by the hub").arg(inputName, outputName);
    case TRouteOutcome::rroNotConfirmed:
        return QStringLiteral("Route from %1 to %2 was not confirmed by the hub").arg(inputName, outputName);
    case TRouteOutcome::rroDropped:
        return QStringLiteral("Route from %1 to %2 was not sent").arg(inputName, outputName);
    case TRouteOutcome::rroReplaced:
        return QStringLiteral("Route from %1 to %2 was replaced by a newer request")
            .arg(inputName, outputName);
    }
    // Reached only for a value outside the enum's named outcomes.
    return QString();
}
