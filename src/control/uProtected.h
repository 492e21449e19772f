#pragma once
// Protected outputs: outputs the operator marked as on air, remembered per hub (QSettings key
// "protected/<hub ID>", see uOperatorSettings.h).
//
// A route this panel would put on a protected output needs the operator's confirmation first: the
// window asks NeedConfirmation before it sends, and sends only what the operator confirmed. When
// anybody else changes a protected output's route, or takes its lock (the lock becomes "L"), a
// warning is raised at once (Warned) with the output, the input before and after, the time and the
// route that puts the old input back. A warning is active for WarningMs (the output's heading
// flashes meanwhile), measured on the TClock; Tick drops the expired ones. An output has at most one
// active warning: a further change renews it (time, new input) and keeps the input that was on air
// before the first, so at most one warning per protected output is ever held. Changes this panel made
// and the hub confirmed (TRouteRequests), and the hub describing its state when a connection comes
// up, never warn (see TChangeOrigins).
//
// The marks belong to the hub the model describes, by its identity (TVideoHub::Identity: its Unique
// ID, or address, model and counts when it has none): when another hub comes, that hub's marks are
// loaded (its active warnings are dropped); a Disconnect keeps them. Marks are saved at once; a hub
// without a Unique ID keeps its marks for the run only, never another hub's.
//
// Listens to the change classifier (TChangeOrigins). Never sends anything to the hub.

#include "common/uDueTime.h"
#include "control/uChangeOrigins.h"
#include "control/uClock.h"
#include "control/uHistory.h"
#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

struct TProtectedWarning {
    QString output;          // the hub's output port number
    QString oldInput;        // the input before the change ("" = none), hub port number
    QString newInput;        // the input after it (the same as oldInput when the lock was taken)
    bool lockTaken = false;  // another client took the lock (newInput says whether the route moved too)
    QDateTime time;          // when the hub reported it
    qint64 at = 0;           // the same on the TClock
    TVideoHubRoutes restore; // output -> oldInput; empty when the route is still oldInput or there was none
};

class TProtectedOutputs : public QObject {
    Q_OBJECT
public:
    static constexpr int WarningMs = 10000;

    // hub, classifier and settings outlive the object.
    TProtectedOutputs(TVideoHub& hub, TChangeOrigins& classifier, QSettings& settings,
                      TClock clock = SteadyClock(), TWallClock wallClock = SystemWallClock());

    bool IsProtected(const QString& output) const { return fProtected.contains(output); }
    // The protected outputs of this hub, in port number order.
    QStringList Protected() const;
    // Marks or unmarks an output and saves the marks of the current hub.
    void SetProtected(const QString& output, bool on);

    // The protected outputs among routes (output -> input) whose route would change, in port number
    // order: when not empty, the window asks the operator before sending.
    QStringList NeedConfirmation(const TVideoHubRoutes& routes) const;
    // "Output 3 Program is on air. Change its route?" (or "Outputs 3 Program, 5 are on air. Change
    // their routes?").
    static QString ConfirmationText(const QStringList& outputs, const TVideoHub& hub);

    // The status bar's words for a warning: "On air: output 3 Program was switched from 2 Camera 2 to
    // 5 Camera 5 at 14:02:11" (with "none" for no input), or "On air: output 3 Program was locked by
    // another client at 14:02:11" (and the switch, when its route moved too).
    static QString WarningText(const TProtectedWarning& warning, const TVideoHub& hub);

    // The active warnings, newest first, and the age of one in milliseconds.
    QList<TProtectedWarning> Warnings() const;
    qint64 AgeMs(const TProtectedWarning& warning) const;
    // Whether the output has an active warning (its heading flashes).
    bool IsWarning(const QString& output) const;
    // Drops the warnings that have expired; call it from the window's tick.
    void Tick();
    // Milliseconds until Tick drops the next warning (NoDue when none is active).
    qint64 NextDueMs() const;

signals:
    void Warned(const TProtectedWarning& warning);
    // Warnings expired or were dropped.
    void WarningsChanged();
    // Marks were set, cleared or loaded for another hub.
    void ProtectedChanged();

private:
    void HubChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins);
    void Warn(const THubChange& change, bool lockTaken, qint64 now, const QDateTime& time);
    void LoadFor(const QString& hubID);

    TVideoHub& fHub;
    QSettings& fSettings;
    TClock fClock;
    TWallClock fWallClock;
    QString fHubID; // the identity whose marks are held
    QHash<QString, QSet<QString>> fRunMarks; // marks of hubs without a Unique ID, for this run
    QSet<QString> fProtected;
    QList<TProtectedWarning> fWarnings; // oldest first
};
