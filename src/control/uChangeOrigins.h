#pragma once
// Where a change the hub reports comes from, as the operator logic (history, undo, protected outputs)
// needs to know it: this panel, somewhere else (another client, the hub's front panel), or no change
// at all but the hub describing its state.
//
// The hub describing its state: the first value a hub reports for a port's route, lock or label
// (after the connection to a hub came up, the model's value was only a placeholder or another hub's).
// Only a value that replaces one this hub reported before is a change. "This hub" is the hub of the
// latest identity (TVideoHub::Identity: its "Unique ID", or, for a hub without one, its address,
// model and port counts); another hub starts over (Generation() grows). A label that a record was created
// with counts as reported when it differs from the port number (the placeholder a port gets from the hub's
// port counts); a label equal to its port number is not seen as reported, so its first change is taken for
// state. An output's lock counts as reported once a lock record came for it, or once its route was reported
// in an earlier batch: an unlocked output gets no lock record, as "U" is also the model's default. (A first
// description whose lock block reaches a later polling step than its routing block shows its locked outputs
// as changes.)
//
// This panel: a route change that confirms a route this panel requested (TRouteRequests reports it
// confirmed while the same change batch is delivered), and a lock that becomes "O" (the hub reports
// "O" only to the client that holds the lock). Everything else is elsewhere; finer attribution of
// labels and locks is the history's.
//
// The one classifier of a hub's changes: it alone listens to TVideoHub::Changed. For each batch it
// first lets the route requests settle what the batch confirms (TRouteRequests::ApplyChanges), then
// classifies every record once and publishes the batch with its origins (Classified). History, undo
// and protected outputs listen to Classified, so no rule depends on the order slots run in. What the
// hub model holds at construction counts as reported (so an object made while a hub is connected
// takes its next changes for changes).
//
// Every level is classified by the same rules, each level's ports apart (serial port 3 is not video
// output 3); a route of any level is this panel's when the route requests confirm it.

#include "control/uPortIndex.h"
#include "control/uRouteRequests.h"
#include "hub/uHubChanges.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>

enum class TChangeOrigin : std::uint8_t {
    coHubState,  // not a change: the hub describing its state, or no port value (device, ports added)
    coThisPanel, // confirms this panel's request
    coElsewhere  // another client or the hub itself
};

class TChangeOrigins : public QObject {
    Q_OBJECT
public:
    TChangeOrigins(TVideoHub& hub, TRouteRequests& requests, QObject* parent = nullptr);

    // The origin of each record of one batch, in order. Forgets the batch's confirmations after.
    // (Called for every batch the hub publishes; tests may call it with batches of their own.)
    QList<TChangeOrigin> Classify(const THubChanges& changes);

    // The hub whose values are known ("" when it has no Unique ID), and how many times another hub
    // took its place.
    const QString& HubID() const { return fHubID; }
    quint32 Generation() const { return fGeneration; }

signals:
    // One batch of the hub's changes, in the order applied, with the origin of each record; the route
    // requests have settled what it confirms before this is emitted.
    void Classified(const THubChanges& changes, const QList<TChangeOrigin>& origins);
    // Another hub took the place of the one whose values were known (Generation() grew).
    void StartedOver();

private:
    TChangeOrigin Origin(const THubChange& change);
    void StartOver();
    // The ports of one level whose values were reported.
    struct TReported {
        TPortSet routes, locks, outputLabels, inputLabels;
        TPortSet routesFirstThisBatch;
        void Clear();
    };
    TPortSet* Reported(const THubChange& change);

    TPortRoutes fConfirmed; // destination -> source confirmed as this panel's, this batch
    std::array<TReported, PortLevelCount> fReported; // by level
    QString fHubID;
    QString fIdentity;   // the hub's identity (TVideoHub::Identity) as last told
    QString fSwitchedTo; // a Unique ID whose arrival started over, until its identity is told
    quint32 fGeneration = 0;
};
