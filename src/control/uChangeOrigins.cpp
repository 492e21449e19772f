/*
 * Tells for each hub change whether this panel made it, something elsewhere did, or it merely
 * states what the hub had. For each port level it keeps the ports whose routes, locks and labels
 * the hub has already reported. A first report is hub state. A change to a reported port counts as
 * elsewhere, unless it is a route this panel got confirmed or an owned lock. Each Changed batch
 * updates the route requests, classifies every change and emits Classified. A new identity or
 * Unique ID starts over: the generation rises and every set is emptied.
 */
#include "control/uChangeOrigins.h"

#include "common/uTextHelpers.h"
#include "hub/uDeviceKeys.h"

namespace {
const QString OwnedLockLetter = QStringLiteral("O");
} // namespace

TChangeOrigins::TChangeOrigins(TVideoHub& hub, TRouteRequests& requests, QObject* parent)
    : QObject(parent), fHubID(hub.ID()) {
    // Seeds what the hub has already shown, so the next changes to these ports are not taken for
    // first reports. That covers a label that differs from its port number, and a route that is
    // present together with its lock.
    TReported& video = fReported[size_t(TPortLevel::plVideo)];
    for (const TVideoHubIO* output : hub.Outputs()) {
        if (output->xlabel != output->id)
            video.outputLabels.Insert(output->id);
        if (!output->route.isEmpty()) {
            video.routes.Insert(output->id);
            video.locks.Insert(output->id);
        }
    }
    for (const TVideoHubIO* input : hub.Inputs())
        if (input->xlabel != input->id)
            video.inputLabels.Insert(input->id);
    // Levels 1 and up come from the hub's level tables, where only output labels, routes and locks
    // are seeded.
    for (int l = 1; l < PortLevelCount; ++l) {
        TReported& level = fReported[size_t(l)];
        for (const THubLevelPort& port : hub.Levels().Level(TPortLevel(l))) {
            if (port.label != port.number)
                level.outputLabels.Insert(port.number);
            if (!port.route.isEmpty()) {
                level.routes.Insert(port.number);
                level.locks.Insert(port.number);
            }
        }
    }
    // A confirmed request waits in fConfirmed for the next Classify, where a matching route change
    // is counted as this panel's. That batch drops it whether it matched or not.
    connect(&requests, &TRouteRequests::Settled, this,
            [this](const TPortKey& output, const QString& input, TRouteOutcome outcome) {
                if (outcome == TRouteOutcome::rroConfirmed)
                    fConfirmed.insert(output, input);
            });
    // Another hub, also one without a Unique ID (told by its address, model and counts): what was
    // known of the one before is not this hub's.
    fIdentity = hub.Identity();
    connect(&hub, &TVideoHub::IdentityChanged, this, [this](const QString& identity) {
        const QString previous = fIdentity;
        fIdentity = identity;
        // When a Unique ID change has already started over, Origin stores the new ID in
        // fSwitchedTo. The identity change that follows is then skipped, so the sets are not
        // cleared twice.
        const bool seen = identity == fSwitchedTo; // the Unique ID's change started over already
        fSwitchedTo.clear();
        if (previous.isEmpty() || previous == identity || seen)
            return;
        StartOver();
    });
    connect(&hub, &TVideoHub::Changed, this, [this, &requests](const THubChanges& changes) {
        requests.ApplyChanges(changes);
        const QList<TChangeOrigin> origins = Classify(changes);
        emit Classified(changes, origins);
    });
}

QList<TChangeOrigin> TChangeOrigins::Classify(const THubChanges& changes) {
    QList<TChangeOrigin> origins;
    origins.reserve(changes.size());
    for (const THubChange& change : changes)
        origins.append(Origin(change));
    // Confirmations and first-route marks last for one batch only.
    fConfirmed.clear();
    for (TReported& level : fReported)
        level.routesFirstThisBatch.Clear();
    return origins;
}

void TChangeOrigins::TReported::Clear() {
    routes.Clear();
    locks.Clear();
    outputLabels.Clear();
    inputLabels.Clear();
    routesFirstThisBatch.Clear();
}

void TChangeOrigins::StartOver() {
    ++fGeneration;
    emit StartedOver();
    for (TReported& level : fReported)
        level.Clear();
}

TPortSet* TChangeOrigins::Reported(const THubChange& change) {
    TReported& level = fReported[size_t(change.level)];
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        return &level.routes;
    case THubChangeKind::hckLock:
        return &level.locks;
    case THubChangeKind::hckOutputLabel:
        return &level.outputLabels;
    case THubChangeKind::hckInputLabel:
        return &level.inputLabels;
    default:
        return nullptr;
    }
}

TChangeOrigin TChangeOrigins::Origin(const THubChange& change) {
    // A new non-empty Unique ID means another hub and starts over. When no ID was known yet, it is
    // only recorded.
    if (change.kind == THubChangeKind::hckDeviceProperty && change.key == kUniqueIDKey) {
        const QString id = TrimLowChars(change.after);
        if (!id.isEmpty() && id != fHubID) {
            if (!fHubID.isEmpty()) {
                StartOver();
                fSwitchedTo = id;
            }
            fHubID = id;
        }
        return TChangeOrigin::coHubState;
    }
    TReported& level = fReported[size_t(change.level)];
    if (change.kind == THubChangeKind::hckPortRemoved) {
        // A port the count brings back later starts with nothing reported.
        for (TPortSet* set : {&level.routes, &level.locks, &level.outputLabels, &level.inputLabels})
            set->Remove(change.key);
        return TChangeOrigin::coHubState;
    }
    if (change.kind == THubChangeKind::hckPortAdded) {
        // A new port whose label differs from its number has that label counted as reported.
        if (change.after != change.key)
            (change.portKind == TVideoHubIOKind::vhkInput ? level.inputLabels : level.outputLabels)
                .Insert(change.key);
        return TChangeOrigin::coHubState;
    }
    // Kinds without a set, such as other device properties, are hub state.
    TPortSet* reported = Reported(change);
    if (!reported)
        return TChangeOrigin::coHubState;

    bool known = reported->Contains(change.key);
    if (!known) {
        reported->Insert(change.key);
        if (change.kind == THubChangeKind::hckRoute)
            level.routesFirstThisBatch.Insert(change.key);
        // "U" is the model's default and a real state alike: an unlocked output gets no lock record.
        // Its lock counts as reported once its route was, in an earlier batch (the hub describes
        // routes and locks together when a connection comes up).
        if (change.kind == THubChangeKind::hckLock)
            known = level.routes.Contains(change.key) && !level.routesFirstThisBatch.Contains(change.key);
    }
    bool ours = false;
    if (change.kind == THubChangeKind::hckRoute) {
        // A route this panel asked for is its change even where the hub had reported none before.
        const auto it = fConfirmed.constFind(TPortKey(change.level, change.key));
        if (it != fConfirmed.cend() && it.value() == change.after) {
            fConfirmed.erase(it);
            ours = true;
        }
    } else if (change.kind == THubChangeKind::hckLock) {
        // An "O" lock is this panel's only when that port's lock was already known; a first report
        // stays hub state.
        ours = known && change.after == OwnedLockLetter;
    }
    if (ours)
        return TChangeOrigin::coThisPanel;
    // A change to something already reported came from elsewhere; a first report only describes
    // the hub.
    return known ? TChangeOrigin::coElsewhere : TChangeOrigin::coHubState;
}
