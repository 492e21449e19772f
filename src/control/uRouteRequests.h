#pragma once
// Routes this panel asked for, from the request until the hub has settled them.
//
// A requested route is pending until a routing block reports that output on the requested input
// (confirmed). The hub answers every command block with "ACK" or "NAK": on NAK the block's routes
// are refused; when no confirming routing block has come ConfirmWaitMs after the ACK, they are not
// confirmed (a hub ACKs a route onto an output another client has locked and ignores it). A request
// the hub never answers counts as not confirmed AnswerWaitMs after its block was written to the
// link: while the link is down a request waits for the link (WaitingForLink) and no deadline runs,
// so a request is never reported "not confirmed" and then carried out later. Requests whose block
// was dropped before it was sent are dropped; those whose link ended before the hub answered are not
// confirmed. A new request for an output replaces its pending one (settled as replaced).
//
// Requests are keyed by destination port (TPortKey), on every level: a monitoring output, a serial
// port and a video output of the same number are three requests. A serial link is confirmed when the
// hub reports the requested port on the requested partner (the hub reports both ends; the other
// end's report is not needed).
//
// Tick() must be called regularly (the window's tick) for the time-outs; time comes from a TClock.

#include "control/uClock.h"
#include "hub/uVideoHubProtocol.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>

enum class TRouteOutcome : std::uint8_t {
    rroConfirmed,    // the hub reported the route
    rroRefused,      // the hub answered NAK
    rroNotConfirmed, // ACK (or no answer) and no routing block in time
    rroDropped,      // the block was dropped before it reached the hub
    rroReplaced      // a newer request for the same output took its place
};

class TRouteRequests : public QObject {
    Q_OBJECT
public:
    static constexpr int ConfirmWaitMs = 2000;
    static constexpr int AnswerWaitMs = 10000;

    struct TPending {
        QString input;   // the input's port number
        quint64 tag = 0; // the command block's tag
        bool acknowledged = false;
        bool written = false; // the block has left for the hub
        qint64 since = 0;     // the time the block was written, then the ACK's
    };

    explicit TRouteRequests(TVideoHub& hub, TClock clock = SteadyClock());

    // Sends one routing block per level with the routes (destination -> source) that change
    // something, and tracks each. Returns those it sent. May throw EQuarvelError (the hub's bound;
    // blocks of levels before the one that threw stay sent and tracked).
    TPortRoutes Request(const TPortRoutes& routes);
    // The same for video routes (output port number -> input port number).
    TVideoHubRoutes Request(const TVideoHubRoutes& routes);
    // The same for one pair of records; false when nothing was sent (already in force).
    bool RequestRoute(TVideoHubIO* output, TVideoHubIO* input);

    // How long a route waits for its routing block after the ACK, and for the hub's answer at all
    // (ConfirmWaitMs and AnswerWaitMs unless set; the command-line tool's --timeout sets both).
    // Applies to what is pending and to later requests.
    void SetWaits(int confirmWaitMs, int answerWaitMs) {
        fConfirmWaitMs = confirmWaitMs;
        fAnswerWaitMs = answerWaitMs;
    }

    // The pending requests by destination port.
    const QHash<TPortKey, TPending>& Pending() const { return fPending; }
    bool IsPending(const TPortKey& output) const { return fPending.contains(output); }
    // Whether the output's request still waits for the link (its block not written yet).
    bool WaitingForLink(const TPortKey& output) const {
        const auto it = fPending.constFind(output);
        return it != fPending.cend() && !it->written;
    }

    // Settles what has timed out.
    void Tick();
    // Settles the requests a batch of the hub's changes confirms. The change classifier
    // (TChangeOrigins) calls it for every batch, before it classifies the batch.
    void ApplyChanges(const THubChanges& changes);

    // "Route from INPUT to OUTPUT was refused by the hub" and the like, with the labels given.
    static QString OutcomeText(TRouteOutcome outcome, const QString& inputName, const QString& outputName);

signals:
    // A route was sent and is pending now.
    void Requested(const TPortKey& output, const QString& input);
    // A pending route was settled; it is no longer pending.
    void Settled(const TPortKey& output, const QString& input, TRouteOutcome outcome);

private:
    void Answered(quint64 tag, bool acknowledged);
    void Written(quint64 tag);
    void Dropped(const QList<quint64>& tags);
    void AnswersLost(const QList<quint64>& tags);
    void Settle(const TPortKey& output, TRouteOutcome outcome);
    void Track(const TPortKey& output, const TPending& pending);

    TVideoHub& fHub;
    TClock fClock;
    QHash<TPortKey, TPending> fPending;
    int fConfirmWaitMs = ConfirmWaitMs;
    int fAnswerWaitMs = AnswerWaitMs;
};
