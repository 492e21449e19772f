/*
 * Keeps two deques of steps, each step a list of routes with the output, the input before and
 * after, and two flags. Request and Track push a new undo step built from what TRouteRequests
 * accepted. Settled removes routes that can no longer be confirmed. HubChanged, fed by the
 * classifier with each change's origin, marks this panel's pending routes confirmed along with
 * their before value, and marks confirmed routes whose output moved by other means as changed
 * since. Revert turns the newest step of one list into a request and pushes what was sent onto the
 * other list.
 */
#include "control/uUndo.h"

#include "common/uProfileFiles.h"
#include "control/uPortNames.h"

#include <algorithm>

TUndo::TUndo(TVideoHub& hub, TRouteRequests& requests, TChangeOrigins& classifier)
    : fHub(hub), fRequests(requests), fOrigins(classifier), fGeneration(classifier.Generation()) {
    connect(&fRequests, &TRouteRequests::Settled, this, &TUndo::Settled);
    connect(&classifier, &TChangeOrigins::Classified, this, &TUndo::HubChanged);
    connect(&classifier, &TChangeOrigins::StartedOver, this, [this] {
        // The generation is refreshed first, so the next HubChanged does not clear the lists
        // again.
        fGeneration = fOrigins.Generation();
        Clear();
    });
}

TPortRoutes TUndo::Request(const TPortRoutes& routes) {
    const TPortRoutes sent = fRequests.Request(routes);
    Track(sent);
    return sent;
}

void TUndo::Track(const TPortRoutes& sent) {
    // When nothing was sent, no step is added and the redo steps are kept.
    if (sent.isEmpty())
        return;
    // Only new steps clear redo. Revert calls Push directly, so an undo fills redo without
    // emptying it.
    fRedo.clear();
    Push(fUndo, sent);
}

void TUndo::Push(std::deque<TUndoStep>& steps, const TPortRoutes& sent) {
    // A new request for an output replaces its pending one (TRouteRequests settles that as replaced;
    // dropped here as well, so a step never waits for a route nobody follows).
    for (std::deque<TUndoStep>* list : {&fUndo, &fRedo})
        for (TUndoStep& step : *list)
            step.routes.removeIf(
                [&sent](const TUndoRoute& r) { return !r.confirmed && sent.contains(r.output); });
    DropEmptySteps();
    TUndoStep step;
    // before stays empty until HubChanged reads it from the hub's change record.
    for (const TPortKey& output : SortedKeys(sent))
        step.routes.append({output, QString(), sent.value(output), false, false});
    steps.push_back(std::move(step));
    // Over StepLimit, the oldest steps go from the front.
    while (qsizetype(steps.size()) > StepLimit)
        steps.pop_front();
    emit StepsChanged();
}

// This returns the first unconfirmed match, searching undo then redo, by output and requested
// input.
TUndoRoute* TUndo::PendingRoute(const TPortKey& output, const QString& input) {
    for (std::deque<TUndoStep>* list : {&fUndo, &fRedo})
        for (TUndoStep& step : *list)
            for (TUndoRoute& r : step.routes)
                if (!r.confirmed && r.output == output && r.after == input)
                    return &r;
    return nullptr;
}

void TUndo::DropEmptySteps() {
    for (std::deque<TUndoStep>* list : {&fUndo, &fRedo})
        std::erase_if(*list, [](const TUndoStep& s) { return s.routes.isEmpty(); });
}

void TUndo::Settled(const TPortKey& output, const QString& input, TRouteOutcome outcome) {
    // A confirmation is taken from the change batch it comes with (HubChanged), in order. Anything
    // else (refused, not confirmed, dropped, replaced) settles the route for good; and a route of the
    // output that TRouteRequests no longer follows can never settle, so it goes too.
    const TRouteRequests::TPending following = fRequests.Pending().value(output);
    // value() yields a default TPending for an output that is not followed; followed keeps that
    // default's input out of the comparison.
    const bool followed = fRequests.IsPending(output);
    for (std::deque<TUndoStep>* list : {&fUndo, &fRedo})
        for (TUndoStep& step : *list)
            step.routes.removeIf([&](const TUndoRoute& r) {
                if (r.confirmed || r.output != output)
                    return false;
                if (r.after == input)
                    return outcome != TRouteOutcome::rroConfirmed;
                // For example, with 4→6 pending and Settled(4, 9, replaced) arriving while
                // TRouteRequests still follows 4→6, the 4→6 route is kept.
                return !followed || following.input != r.after;
            });
    DropEmptySteps();
    emit StepsChanged();
}

void TUndo::HubChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins) {
    // A batch from a different hub is dropped whole after the clear; none of its changes touch the
    // lists.
    if (fOrigins.Generation() != fGeneration) {
        fGeneration = fOrigins.Generation();
        Clear();
        return;
    }
    bool changed = false;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const THubChange& change = changes[i];
        // origins is read by the same index as changes, so both lists must be the same length.
        if (change.kind != THubChangeKind::hckRoute || origins[i] == TChangeOrigin::coHubState)
            continue;
        const TPortKey key(change.level, change.key);
        // A change of this panel that matches no pending route falls through and counts as a
        // change made elsewhere.
        if (origins[i] == TChangeOrigin::coThisPanel) {
            if (TUndoRoute* r = PendingRoute(key, change.after)) {
                r->confirmed = true;
                r->before = change.before;
                changed = true;
                continue;
            }
        }
        // Somebody else (or a request nobody tracked) moved the output: no step may put it back.
        for (std::deque<TUndoStep>* list : {&fUndo, &fRedo})
            for (TUndoStep& step : *list)
                for (TUndoRoute& r : step.routes)
                    if (r.confirmed && r.output == key && !r.changedSince) {
                        // Setting the flag only once keeps repeated changes from emitting
                        // StepsChanged again.
                        r.changedSince = true;
                        changed = true;
                    }
    }
    if (changed)
        emit StepsChanged();
}

TUndoResult TUndo::Undo() {
    return Revert(fUndo, fRedo);
}

TUndoResult TUndo::Redo() {
    return Revert(fRedo, fUndo);
}

TUndoResult TUndo::Revert(std::deque<TUndoStep>& from, std::deque<TUndoStep>& to) {
    TUndoResult result;
    if (from.empty()) {
        result.nothing = true;
        return result;
    }
    const TUndoStep& step = from.back();
    // A step counts as waiting only when none of its routes are confirmed; with some confirmed,
    // the unconfirmed ones are just skipped.
    if (std::none_of(step.routes.cbegin(), step.routes.cend(),
                     [](const TUndoRoute& r) { return r.confirmed; })) {
        result.waiting = true;
        return result;
    }
    TPortRoutes back;
    for (const TUndoRoute& r : step.routes) {
        if (!r.confirmed)
            continue;
        // A confirmed route whose before is empty is neither sent nor listed as left.
        if (r.changedSince)
            result.left.append(r.output);
        else if (!r.before.isEmpty())
            back.insert(r.output, r.before);
    }
    // Sent before the step is taken off: when the hub object refuses the block, nothing is lost.
    result.sent = fRequests.Request(back);
    // The step is removed even when nothing was sent, for example when every output was changed
    // since.
    from.pop_back();
    if (result.sent.isEmpty())
        emit StepsChanged();
    else
        Push(to, result.sent);
    return result;
}

void TUndo::Clear() {
    // Emptying empty lists emits nothing.
    if (fUndo.empty() && fRedo.empty())
        return;
    fUndo.clear();
    fRedo.clear();
    emit StepsChanged();
}

QString TUndo::ResultText(const QString& action, const TUndoResult& result, const TVideoHub& hub) {
    if (result.nothing)
        return QStringLiteral("Nothing to %1").arg(action.toLower());
    if (result.waiting)
        return QStringLiteral("%1: the last change is still waiting for the hub").arg(action);
    QString text;
    if (result.sent.isEmpty())
        text = QStringLiteral("%1: no route sent.").arg(action);
    else if (result.sent.size() == 1)
        text = QStringLiteral("%1: 1 route sent.").arg(action);
    else
        text = QStringLiteral("%1: %2 routes sent.").arg(action).arg(result.sent.size());
    // The outputs are named through PortKeyName in the order Revert listed them.
    if (!result.left.isEmpty()) {
        QStringList names;
        for (const TPortKey& output : result.left)
            names.append(PortKeyName(hub, output));
        text += QStringLiteral(" Left as they are, changed elsewhere since: %1.")
                    .arg(names.join(QStringLiteral(", ")));
    }
    return text;
}
