#pragma once
// Protected outputs: destination ports of any level the operator marked as on air (keyed by TPortKey;
// a video output and monitoring output of the same number are two marks), remembered per hub
// (QSettings key "protected/<hub ID>", see uOperatorSettings.h; video outputs by number as before,
// other levels as "LEVEL NUMBER", PortKeyText).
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
    TPortKey output;        // the destination port
    QString oldInput;       // the input before the change ("" = none), hub port number
    QString newInput;       // the input after it (the same as oldInput when the lock was taken)
    bool lockTaken = false; // another client took the lock (newInput says whether the route moved too)
    QDateTime time;         // when the hub reported it
    qint64 at = 0;          // the same on the TClock
    TPortRoutes restore;    // output -> oldInput; empty when the route is still oldInput or there was none
};

class TProtectedOutputs : public QObject {
    Q_OBJECT
public:
    static constexpr int WarningMs = 10000;

    // hub, classifier and settings outlive the object.
    TProtectedOutputs(TVideoHub& hub, TChangeOrigins& classifier, QSettings& settings,
                      TClock clock = SteadyClock(), TWallClock wallClock = SystemWallClock());

    bool IsProtected(const TPortKey& output) const { return fProtected.contains(output); }
    bool IsProtected(const QString& videoOutput) const { return IsProtected(TPortKey::Video(videoOutput)); }
    // The protected outputs of this hub, in PortKeyLess order.
    QList<TPortKey> Protected() const;
    // Marks or unmarks an output and saves the marks of the current hub.
    void SetProtected(const TPortKey& output, bool on);
    void SetProtected(const QString& videoOutput, bool on) { SetProtected(TPortKey::Video(videoOutput), on); }

    // The protected outputs among routes (destination -> source) whose route would change, in
    // PortKeyLess order: when not empty, the window asks the operator before sending.
    QList<TPortKey> NeedConfirmation(const TPortRoutes& routes) const;
    QList<TPortKey> NeedConfirmation(const TVideoHubRoutes& videoRoutes) const {
        return NeedConfirmation(VideoPortRoutes(videoRoutes));
    }
    // "Output 3 Program is on air. Change its route?" (or "Outputs 3 Program, 5 are on air. Change
    // their routes?"; ports of other levels are named with their level: "monitoring output 2 Desk").
    static QString ConfirmationText(const QList<TPortKey>& outputs, const TVideoHub& hub);

    // The status bar's words for a warning: "On air: output 3 Program was switched from 2 Camera 2 to
    // 5 Camera 5 at 14:02:11" (with "none" for no input), or "On air: output 3 Program was locked by
    // another client at 14:02:11" (and the switch, when its route moved too).
    static QString WarningText(const TProtectedWarning& warning, const TVideoHub& hub);

    // The active warnings, newest first, and the age of one in milliseconds.
    QList<TProtectedWarning> Warnings() const;
    qint64 AgeMs(const TProtectedWarning& warning) const;
    // Whether the output has an active warning (its heading flashes).
    bool IsWarning(const TPortKey& output) const;
    bool IsWarning(const QString& videoOutput) const { return IsWarning(TPortKey::Video(videoOutput)); }
    // Drops the warnings that have expired; call it from the window's tick.
    void Tick();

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
    QString fHubID;                           // the identity whose marks are held
    QHash<QString, QSet<TPortKey>> fRunMarks; // marks of hubs without a Unique ID, for this run
    QSet<TPortKey> fProtected;
    QList<TProtectedWarning> fWarnings; // oldest first
};
