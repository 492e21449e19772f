#pragma once
// Undo and redo of this panel's route changes and takes (Ctrl+Z, Ctrl+Shift+Z).
//
// Routes of every level count alike, each keyed by its destination port (TPortKey); an undo sends
// one block per level.
//
// Each route request or take of this panel (Request, or Track with what TRouteRequests::Request
// sent) is one step: its outputs with the input each had before and the one it was given. Only
// routes the hub confirms count: a route stays in its step while pending and leaves it when it is
// refused, not confirmed or dropped (an empty step goes). A route's "before" is what the hub's change
// record says the confirmed route replaced.
//
// Undo takes the latest step and sends one routing block that puts each of its outputs back on the
// input it had before, except the outputs somebody changed since (another client, the hub's front
// panel, or a request of this panel that Track was not told of): those are left as they are and
// named in the result. The routes sent become a redo step, again counted as the hub confirms them;
// Redo does the same the other way. A new step of the panel empties the redo steps. A route still
// waiting for the hub when its step is undone is not undone (it stays as the hub decides).
//
// Steps belong to the hub they were made on: when the hub model starts describing a hub with another
// Unique ID (TChangeOrigins::Generation), both lists are emptied; they are not kept per hub and do
// not come back with the first hub. A reconnect to the same hub keeps them, and what changed while the
// link was down counts as changed since. At most StepLimit steps are kept each way.
//
// Listens to the change classifier (TChangeOrigins). Sends only through TRouteRequests, so an undo is
// confirmed like any other request.

#include "control/uChangeOrigins.h"
#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>

struct TUndoRoute {
    TPortKey output;
    QString before; // the input before the step ("" until confirmed, or when the hub had reported none)
    QString after;  // the input the step put on the output
    bool confirmed = false;
    bool changedSince = false; // somebody else changed the output after the step
};

struct TUndoStep {
    QList<TUndoRoute> routes;
};

struct TUndoResult {
    bool nothing = false; // no step to undo or redo
    bool waiting = false; // the latest step has no route the hub has confirmed yet; nothing was done
    TPortRoutes sent;     // destination -> source, the routes sent
    QList<TPortKey> left; // destinations left as they are (changed since), in PortKeyLess order
};

class TUndo : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype StepLimit = 1000;

    // hub, requests and the classifier outlive the undo lists.
    TUndo(TVideoHub& hub, TRouteRequests& requests, TChangeOrigins& classifier);

    // Sends routes through TRouteRequests and records what it sent as one step. Returns it.
    TPortRoutes Request(const TPortRoutes& routes);
    TVideoHubRoutes Request(const TVideoHubRoutes& videoRoutes) {
        return RoutesOfLevel(Request(VideoPortRoutes(videoRoutes)), TPortLevel::plVideo);
    }
    // Records as one step routes this panel has just sent with TRouteRequests::Request (its result).
    void Track(const TPortRoutes& sent);

    bool CanUndo() const { return !fUndo.empty(); }
    bool CanRedo() const { return !fRedo.empty(); }
    TUndoResult Undo();
    TUndoResult Redo();

    // The steps, oldest first (for the window's menu state and for tests).
    const std::deque<TUndoStep>& UndoSteps() const { return fUndo; }
    const std::deque<TUndoStep>& RedoSteps() const { return fRedo; }

    // The status bar's text for a result: "Undo: 2 routes sent. Left as they are, changed elsewhere
    // since: output 4 Program." and the like. action is "Undo" or "Redo".
    static QString ResultText(const QString& action, const TUndoResult& result, const TVideoHub& hub);

signals:
    // A step came, went or changed (the session tells its views whether undo and redo can run).
    void StepsChanged();

private:
    void HubChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins);
    void Settled(const TPortKey& output, const QString& input, TRouteOutcome outcome);
    void Push(std::deque<TUndoStep>& steps, const TPortRoutes& sent);
    TUndoResult Revert(std::deque<TUndoStep>& from, std::deque<TUndoStep>& to);
    TUndoRoute* PendingRoute(const TPortKey& output, const QString& input);
    void DropEmptySteps();
    void Clear();

    TVideoHub& fHub;
    TRouteRequests& fRequests;
    const TChangeOrigins& fOrigins;
    quint32 fGeneration = 0;
    std::deque<TUndoStep> fUndo; // the latest at the back
    std::deque<TUndoStep> fRedo;
};
