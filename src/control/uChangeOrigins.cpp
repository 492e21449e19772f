#include "control/uChangeOrigins.h"

#include "common/uTextHelpers.h"

namespace {
const QString UniqueIDKey = QStringLiteral("Unique ID");
const QString OwnedLockLetter = QStringLiteral("O");
} // namespace

TChangeOrigins::TChangeOrigins(TVideoHub& hub, TRouteRequests& requests, QObject* parent)
    : QObject(parent), fHubID(hub.ID()) {
    for (const TVideoHubIO* output : hub.Outputs()) {
        if (output->xlabel != output->id)
            fOutputLabels.Insert(output->id);
        if (!output->route.isEmpty()) {
            fRoutes.Insert(output->id);
            fLocks.Insert(output->id);
        }
    }
    for (const TVideoHubIO* input : hub.Inputs())
        if (input->xlabel != input->id)
            fInputLabels.Insert(input->id);
    connect(&requests, &TRouteRequests::Settled, this,
            [this](const QString& output, const QString& input, TRouteOutcome outcome) {
                if (outcome == TRouteOutcome::rroConfirmed)
                    fConfirmed.insert(output, input);
            });
    // Another hub, also one without a Unique ID (told by its address, model and counts): what was
    // known of the one before is not this hub's.
    fIdentity = hub.Identity();
    connect(&hub, &TVideoHub::IdentityChanged, this, [this](const QString& identity) {
        const QString previous = fIdentity;
        fIdentity = identity;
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
    fConfirmed.clear();
    fRoutesFirstThisBatch.Clear();
    return origins;
}

void TChangeOrigins::StartOver() {
    ++fGeneration;
    emit StartedOver();
    fRoutes.Clear();
    fLocks.Clear();
    fOutputLabels.Clear();
    fInputLabels.Clear();
    fRoutesFirstThisBatch.Clear();
}

TPortSet* TChangeOrigins::Reported(const THubChange& change) {
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        return &fRoutes;
    case THubChangeKind::hckLock:
        return &fLocks;
    case THubChangeKind::hckOutputLabel:
        return &fOutputLabels;
    case THubChangeKind::hckInputLabel:
        return &fInputLabels;
    default:
        return nullptr;
    }
}

TChangeOrigin TChangeOrigins::Origin(const THubChange& change) {
    if (change.kind == THubChangeKind::hckDeviceProperty && change.key == UniqueIDKey) {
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
    if (change.kind == THubChangeKind::hckPortAdded) {
        if (change.after != change.key)
            (change.portKind == TVideoHubIOKind::vhkInput ? fInputLabels : fOutputLabels).Insert(change.key);
        return TChangeOrigin::coHubState;
    }
    TPortSet* reported = Reported(change);
    if (!reported)
        return TChangeOrigin::coHubState;

    bool known = reported->Contains(change.key);
    if (!known) {
        reported->Insert(change.key);
        if (change.kind == THubChangeKind::hckRoute)
            fRoutesFirstThisBatch.Insert(change.key);
        // "U" is the model's default and a real state alike: an unlocked output gets no lock record.
        // Its lock counts as reported once its route was, in an earlier batch (the hub describes
        // routes and locks together when a connection comes up).
        if (change.kind == THubChangeKind::hckLock)
            known = fRoutes.Contains(change.key) && !fRoutesFirstThisBatch.Contains(change.key);
    }
    bool ours = false;
    if (change.kind == THubChangeKind::hckRoute) {
        // A route this panel asked for is its change even where the hub had reported none before.
        const auto it = fConfirmed.constFind(change.key);
        if (it != fConfirmed.cend() && it.value() == change.after) {
            fConfirmed.erase(it);
            ours = true;
        }
    } else if (change.kind == THubChangeKind::hckLock) {
        ours = known && change.after == OwnedLockLetter;
    }
    if (ours)
        return TChangeOrigin::coThisPanel;
    return known ? TChangeOrigin::coElsewhere : TChangeOrigin::coHubState;
}
