#pragma once
// The engine of one hub, handed to every view of it (the window and its panels, quarvel-cli, the
// server). A session owns, for one hub: the connection and model (TVideoHub), the route requests,
// the change classifier, the take stage, the history, undo, the protected outputs and the port
// finder. Views take a session; nothing takes the window.
//
// One sending path per kind of request: SendRoutes, SetLabels and SetLock. Each records its origin
// for the history ("this panel"), asks about protected outputs through the consent the view gives
// (IProtectedConsent; without one, routes onto protected outputs are not sent), records undo, and
// follows the request until the hub has answered it: a refusal, a request the hub never confirms
// and one dropped before it reached the hub are said in words (Notice), for labels and locks as for
// routes. Nothing else in the program sends route, label or lock blocks.
//
// While the link is down, a click still queues its request (shown as waiting for the link, sent
// when the link to the same hub is back); a take, an undo, a redo and a salvo take say that the link
// is down and send nothing, so nothing happens later that the operator no longer expects.
//
// State is pushed: UndoStateChanged, StagedCountChanged and LinkStateChanged follow the engine, so
// views never poll. Maintain is the session's polling step. It need not run on a timer: NextDueMs
// says when it next has work without outside activity (the hub's deadlines, the time-outs of
// requests, stage and warnings), and Activity says that outside activity came (the hub's socket, a
// command queued). Its owners (the window, the command-line tool, the server) run it on both and
// let the program sleep in between.
//
// Widget-free: the core, the window and the command-line tool share it.

#include "control/uChangeOrigins.h"
#include "control/uClock.h"
#include "control/uHistory.h"
#include "control/uPortFinder.h"
#include "control/uProtected.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "control/uUndo.h"
#include "hub/uVideoHubProtocol.h"

#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <memory>

// The operator's consent to switching outputs marked on air. The window asks in a dialog; a script
// or a test answers as it likes.
class IProtectedConsent {
public:
    virtual ~IProtectedConsent() = default;
    // question: "Output 3 Program is on air. Change its route?" and the like. True to go on.
    virtual bool ConfirmProtected(const QString& question) = 0;
};

// A label or lock request the session follows until the hub has answered it.
struct TPortRequest {
    THubChangeKind kind = THubChangeKind::hckOutputLabel; // hckInputLabel, hckOutputLabel or hckLock
    QString port;                                         // the hub's port number
    QString value;                                        // the label, or the lock letter expected
    quint64 tag = 0;
    bool acknowledged = false;
    bool written = false; // the block has left for the hub (the answer's time runs from then)
    qint64 since = 0;     // the time the block was written, then the ACK's
    TPortLevel level = TPortLevel::plVideo; // the port's level
};

class THubSession : public QObject {
    Q_OBJECT
public:
    // settings: the program's settings (protected outputs, salvo folder); it outlives the session.
    explicit THubSession(QSettings& settings, TClock clock = SteadyClock(),
                         TWallClock wallClock = SystemWallClock());
    ~THubSession() override;

    // The hub's name as the hub bar shows it ("" until one is given).
    const QString& Name() const { return fName; }
    void SetName(const QString& name) { fName = name; }

    TVideoHub& Hub() const { return *fHub; }
    TRouteRequests& Requests() const { return *fRequests; }
    TChangeOrigins& Classifier() const { return *fClassifier; }
    TTakeStage& Stage() const { return *fStage; }
    THistory& History() const { return *fHistory; }
    TUndo& Undo() const { return *fUndo; }
    TProtectedOutputs& Protected() const { return *fProtected; }
    TPortFinder& Finder() const { return *fFinder; }
    QSettings& Settings() const { return fSettings; }

    // Who answers "on air" questions; not owned. Null: routes onto protected outputs are not sent.
    void SetConsent(IProtectedConsent* consent) { fConsent = consent; }
    IProtectedConsent* ConsentGiver() const { return fConsent; }

    // One polling step: the hub, then the time-outs of requests, stage and warnings.
    void Maintain();
    // Milliseconds until Maintain next has work without outside activity (0: now; NoDue: none).
    qint64 NextDueMs() const;

    // Sends the routes (destination -> source, any levels) that change something as one routing
    // block per level, after asking about protected outputs among them (declined ones are left out);
    // what is sent is one undo step, and the route requests follow each route to its outcome.
    // Returns what was sent.
    TPortRoutes SendRoutes(const TPortRoutes& routes);
    // The same for video routes (output -> input).
    TVideoHubRoutes SendRoutes(const TVideoHubRoutes& routes);
    // Renames ports of one table (input or output, port number -> label) in one label block.
    // Returns the block's tag (0: nothing sent).
    quint64 SetLabels(TVideoHubIOKind kind, const QHash<QString, QString>& labels);
    // Sends the lines of a labels file (the hub's own label blocks) as they stand; every label in
    // them is followed like SetLabels'.
    quint64 SendLabelBlocks(const QStringList& lines);
    // Locks, unlocks or force-unlocks a video output.
    quint64 SetLock(const QString& output, TVideoHubIOLockOperation op) {
        return SetLock(TPortKey::Video(output), op);
    }

    // The routes of one level (destination number -> source, as TVideoHub::SetLevelRoutes takes
    // them; serial "-1" unlinks), as SendRoutes above.
    TVideoHubRoutes SendRoutes(TPortLevel level, const TVideoHubRoutes& routes);
    // The label of a port of any level (video: the output's), and the lock of a destination of any
    // level, followed until the hub has answered and recorded for the history as this panel's.
    quint64 SetLabel(const TPortKey& port, const QString& label);
    // Renames ports of one level (port number -> label; video: the outputs) in one label block of the
    // level, each label followed like SetLabels'. Ports the level lacks are left out; returns the
    // block's tag (0: nothing sent, also for processing units, which have no labels).
    quint64 SetLevelLabels(TPortLevel level, const QHash<QString, QString>& labels);
    quint64 SetLock(const TPortKey& port, TVideoHubIOLockOperation op);

    // Take mode (off at start): routes the operator chooses are staged instead of sent.
    bool TakeMode() const { return fTakeMode; }
    void SetTakeMode(bool on);
    // Stages (take mode on) every output whose route differs from what it was just before history
    // change serial; says so (Notice).
    void RestoreBefore(quint64 serial);
    // A route the operator chose: staged in take mode, sent otherwise.
    void ChooseRoute(const TPortKey& output, const QString& input) { ChooseRoutes(TPortRoutes{{output, input}}); }
    // Routes the operator chose together (a video route and the serial link that follows it): staged
    // in take mode, sent otherwise as one change (one block per level, one undo step).
    void ChooseRoutes(const TPortRoutes& routes);
    void ChooseRoute(const QString& output, const QString& input) {
        ChooseRoute(TPortKey::Video(output), input);
    }

    // Takes the stage as one block (asking first about protected outputs); one undo step.
    void TakeStaged();
    // Undo and redo of this panel's latest route change or take; the result is said (Notice).
    void UndoLast();
    void RedoLast();
    // The warning's Restore: routes the output back (pressing Restore is the consent).
    void RestoreWarning(const TProtectedWarning& warning);

    // Locks this panel held that are gone without its asking (a hub releases them when the link
    // breaks, or another client forced them open): each is said (Notice) and kept here, in port
    // key order, until LockAgain takes them back or this panel changes that lock itself.
    QList<TPortKey> LostLocks() const;
    // Hub > Lock again: asks the hub for every lost lock again. Returns how many were asked for.
    int LockAgain();

    // Whether the link is up; the words the hub bar shows for the link.
    bool IsConnected() const { return fHub->IsConnected(); }
    // The label and lock requests not answered yet.
    const QList<TPortRequest>& PortRequests() const { return fPortRequests; }

    // "Not sent: the link to the hub is down" (take, undo, redo, salvo take while the link is down).
    static QString LinkDownText(const QString& action);

    // How long a label or lock waits for the hub's change after its ACK.
    static constexpr int ConfirmWaitMs = TRouteRequests::ConfirmWaitMs;

signals:
    // Work for Maintain came from outside (see TVideoHub::Activity).
    void Activity(bool bytesArrived = false);
    // Something the operator should read in the status bar.
    void Notice(const QString& text);
    void UndoStateChanged(bool canUndo, bool canRedo);
    void StagedCountChanged(int count);
    // The link came up or went down.
    void LinkStateChanged(bool connected);
    void TakeModeChanged(bool on);
    // The lost locks came or went (LostLocks).
    void LostLocksChanged(int count);
    // A take sent the stage: what was staged and what was sent.
    void Taken(const TPortRoutes& staged, const TPortRoutes& sent);

private:
    bool Consent(const QList<TPortKey>& onAir);
    void TrackPortRequest(THubChangeKind kind, const QString& port, const QString& value, quint64 tag,
                          TPortLevel level = TPortLevel::plVideo);
    void PortRequestsChanged(const THubChanges& changes);
    void LocksChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins);
    void PortRequestAnswered(quint64 tag, bool acknowledged);
    void PortRequestWritten(quint64 tag);
    void PortRequestsEnded(const QList<quint64>& tags, bool sent);
    void PortRequestsTick();
    qint64 PortRequestsDueMs() const;
    QString PortRequestName(const TPortRequest& request) const;
    void SayRouteOutcome(const TPortKey& output, const QString& input, TRouteOutcome outcome);

    QSettings& fSettings;
    TClock fClock;
    QString fName;
    IProtectedConsent* fConsent = nullptr;
    bool fTakeMode = false;
    bool fWasConnected = false;
    QList<TPortRequest> fPortRequests;
    QSet<TPortKey> fLostLocks;

    // Made in this order, released in reverse.
    std::unique_ptr<TVideoHub> fHub;
    std::unique_ptr<TRouteRequests> fRequests;
    std::unique_ptr<TChangeOrigins> fClassifier;
    std::unique_ptr<TTakeStage> fStage;
    std::unique_ptr<THistory> fHistory;
    std::unique_ptr<TUndo> fUndo;
    std::unique_ptr<TProtectedOutputs> fProtected;
    std::unique_ptr<TPortFinder> fFinder;
};
