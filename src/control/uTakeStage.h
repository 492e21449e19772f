#pragma once
// Take mode: routes the operator stages first and sends together.
//
// The stage holds at most one source per destination port (TPortKey -> the source's number), for any
// number of destinations on any levels; only destinations the hub model has, and sources their level
// can take (TVideoHub::SourceFor), can be staged, so the stage never holds more entries than the hub
// has destinations. Take sends one block per level. It never changes the hub model and sends nothing
// until Take.
//
// Rules of Stage(output, input), in order:
//   - an output or input the model does not have is refused (tsrUnknown);
//   - the input already staged for that output is removed (a toggle; allowed on a locked output, so
//     a mark can always be taken back);
//   - the output's current route stages nothing, and removes what was staged for that output;
//   - an output locked by another client (vhlLocked) is refused (tsrLocked); this client's own lock
//     (vhlOwned) is no obstacle;
//   - otherwise the input is staged, replacing another staged input of that output.
//
// Take sends every staged route that still changes something, on an output not locked by another
// client, as ONE routing block through TRouteRequests (so each becomes pending, then confirmed or
// refused), and empties the stage. When the block cannot be queued (EQuarvelError: the hub's bound
// of waiting commands) nothing is sent and the stage is kept.
//
// The stage empties by itself when it was left untouched (no change to it) for IdleClearMs, when
// the link to the hub is lost (both seen by Tick, which the window calls on its tick: a link that
// was up at the last Tick and is down now), and when the hub's device table is emptied
// (Disconnect). Staging while no link is up is allowed: the routes go out once it is. A route the
// hub reports in force is no longer staged. Every change to the stage is reported through
// StagedChanged, with the outputs whose staged cells must be repainted.

#include "control/uClock.h"
#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

// What one Stage call did.
enum class TStageResult : std::uint8_t {
    tsrStaged,   // the output had nothing staged; now it has this input
    tsrReplaced, // the output had another input staged; this one replaced it
    tsrUnstaged, // this input was staged for the output: staging it again removed it
    tsrInForce,  // the output takes this input already: nothing staged (a staged input removed)
    tsrLocked,   // the output is locked by another client: refused, nothing changed
    tsrUnknown   // the model has no such output or input: refused, nothing changed
};

// Why Tick emptied the stage.
enum class TStageExpiry : std::uint8_t {
    tseNone,    // the stage was not emptied
    tseIdle,    // untouched for IdleClearMs
    tseLinkLost // the connection to the hub went down
};

struct TStageManyResult {
    QList<TPortKey> changed; // destinations whose staged source changed, in PortKeyLess order
    QList<TPortKey> locked;  // skipped: locked by another client (PortKeyLess order)
    QList<TPortKey> unknown; // skipped: the model has no such destination or source (PortKeyLess order)
};

struct TTakeResult {
    TPortRoutes sent;       // the routes of the blocks sent, one per level (empty: no block)
    QList<TPortKey> locked; // staged destinations locked by another client since; not sent
};

class TTakeStage : public QObject {
    Q_OBJECT
public:
    static constexpr int IdleClearMs = 60000;

    // The stage reads the hub model and sends through requests; both must outlive it.
    TTakeStage(TVideoHub& hub, TRouteRequests& requests, TClock clock = SteadyClock());

    // Stages (or unstages) one route by the rules above. Port numbers are the hub's.
    TStageResult Stage(const TPortKey& output, const QString& input);
    TStageResult Stage(const QString& videoOutput, const QString& input) {
        return Stage(TPortKey::Video(videoOutput), input);
    }
    // Stages a whole set (a salvo preview, "restore as it was") on top of what is staged: each entry
    // is set, never toggled; an entry in force removes that output's staged input. Locked and
    // unknown entries are skipped and reported. One StagedChanged for the whole set.
    TStageManyResult StageMany(const TPortRoutes& routes);
    TStageManyResult StageMany(const TVideoHubRoutes& videoRoutes) {
        return StageMany(VideoPortRoutes(videoRoutes));
    }
    // Sends the stage as one block and empties it (see above). Returns what was sent.
    TTakeResult Take();
    // Empties the stage (Escape, Disconnect).
    void Clear();
    // The window's tick: empties the stage when it expired or the link was lost, and says why.
    TStageExpiry Tick();

    const TPortRoutes& Staged() const { return fStaged; }
    // The source staged for a destination, "" when none.
    QString StagedInput(const TPortKey& output) const { return fStaged.value(output); }
    QString StagedInput(const QString& videoOutput) const {
        return StagedInput(TPortKey::Video(videoOutput));
    }
    bool IsStaged(const TPortKey& output, const QString& input) const;
    bool IsStaged(const QString& videoOutput, const QString& input) const {
        return IsStaged(TPortKey::Video(videoOutput), input);
    }
    int Count() const { return int(fStaged.size()); }
    // "3 routes staged: Enter to take, Escape to clear"; "" when nothing is staged.
    QString StatusText() const;

    // "Output NAME is locked by another client": the window's text for tsrLocked.
    static QString LockedText(const QString& outputName);
    // The status bar's text when Tick emptied the stage; "" for tseNone.
    static QString ExpiryText(TStageExpiry expiry);

signals:
    // The staged source of these destinations changed (PortKeyLess order): repaint their cells.
    void StagedChanged(const QList<TPortKey>& outputs);

private:
    void HubChanged(const THubChanges& changes);
    // Empties the stage and reports the outputs it held.
    void Empty();
    void Changed(const QList<TPortKey>& outputs); // an operator's change: restarts the idle time

    TVideoHub& fHub;
    TRouteRequests& fRequests;
    TClock fClock;
    TPortRoutes fStaged;
    qint64 fTouched = 0;        // when the stage last changed
    bool fWasConnected = false; // the link's state at the last Tick
};
