#pragma once
// Where a change the hub reports comes from, as the operator logic (history, undo, protected outputs)
// needs to know it: this panel, somewhere else (another client, the hub's front panel), or no change
// at all but the hub describing its state.
//
// The hub describing its state: the first value a hub reports for a port's route, lock or label
// (after the connection to a hub came up, the model's value was only a placeholder or another hub's).
// Only a value that replaces one this hub reported before is a change. "This hub" is the hub of the
// latest "Unique ID" reported; a new ID starts over (Generation() grows). Hubs without a Unique ID
// count as one hub. A label that a record was created with counts as reported when it differs from
// the port number (the placeholder a port gets from the hub's port counts); a label equal to its port
// number is not seen as reported, so its first change is taken for state. An output's lock counts as
// reported once a lock record came for it, or once its route was reported in an earlier batch: an
// unlocked output gets no lock record, as "U" is also the model's default. (A first description whose
// lock block reaches a later polling step than its routing block shows its locked outputs as
// changes.)
//
// This panel: a route change that confirms a route this panel requested (TRouteRequests reports it
// confirmed while the same change batch is delivered), and a lock that becomes "O" (the hub reports
// "O" only to the client that holds the lock). Everything else is elsewhere; finer attribution of
// labels and locks is the history's.
//
// Use: construct after the TRouteRequests object (it confirms routes from its own slot on
// TVideoHub::Changed, which must run first), and call Classify once with every batch the hub emits,
// from a slot connected to TVideoHub::Changed. What the hub model holds at construction counts as
// reported (so an object made while a hub is connected takes its next changes for changes).

#include "control/uPortIndex.h"
#include "control/uRouteRequests.h"
#include "hub/uHubChanges.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

enum class TChangeOrigin : std::uint8_t {
    coHubState,  // not a change: the hub describing its state, or no port value (device, ports added)
    coThisPanel, // confirms this panel's request
    coElsewhere  // another client or the hub itself
};

class TChangeOrigins : public QObject {
    Q_OBJECT
public:
    TChangeOrigins(const TVideoHub& hub, TRouteRequests& requests, QObject* parent = nullptr);

    // The origin of each record of one batch, in order. Forgets the batch's confirmations after.
    QList<TChangeOrigin> Classify(const THubChanges& changes);

    // The hub whose values are known ("" when it has no Unique ID), and how many times another hub
    // took its place.
    const QString& HubID() const { return fHubID; }
    quint32 Generation() const { return fGeneration; }

private:
    TChangeOrigin Origin(const THubChange& change);
    TPortSet* Reported(const THubChange& change);

    QHash<QString, QString> fConfirmed; // output -> input confirmed as this panel's, this batch
    TPortSet fRoutes, fLocks, fOutputLabels, fInputLabels; // ports whose value was reported
    TPortSet fRoutesFirstThisBatch;
    QString fHubID;
    quint32 fGeneration = 0;
};
