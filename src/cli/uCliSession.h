#pragma once
// quarvel-cli's link to the hub: connects, waits until the hub's initial state is in, and steps the
// hub object (its Maintain) from a plain loop until a condition holds or a deadline passes. Owns
// nothing but the wiring: the hub session (its hub object, requests and sending path) is the
// caller's.
//
// The initial state is in when the hub's device block has arrived and the hub has answered a
// "PING:" sent after it: the hub sends its whole state right after the connect, before it answers
// anything, so the answer comes after the last block of it. A hub that does not answer is taken as
// settled once every output's route is known and nothing has changed for QuietMs.

#include "control/uHubSession.h"
#include "hub/uVideoHubProtocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

class QEventLoop;
class TWakeTimer;

// Where the commands write: results to standard output, diagnostics to standard error. One call,
// one line (without its line end).
struct TCliIO {
    std::function<void(const QString& line)> out;
    std::function<void(const QString& line)> err;
};

class TCliSession {
public:
    static constexpr int StepMs = 10;
    static constexpr int QuietMs = 300;

    TCliSession(THubSession& hub, TCliIO& io);
    ~TCliSession();

    // Connects to address:port and waits, at most timeoutMs, until the hub's initial state is in.
    // Throws ECliFailure (ceConnect) with the reason when it is not.
    void Open(const QString& address, const QString& port, int timeoutMs);

    // One polling step: the hub object's Maintain, Qt's pending events, then a pause of StepMs. A
    // block from the hub that is not valid UTF-8 is reported on standard error and skipped.
    void Step();
    // The hub object's Maintain alone (a block that is not valid UTF-8 is reported and skipped).
    void Poll();
    // Sleeps until the hub has work (its activity, or the earliest due time of what is pending),
    // WakeUp is called, or maxWaitMs has passed (NoDue: no bound); Qt's events are handled
    // meanwhile. Returns no sooner than StepMs after the previous return. Needs the
    // QCoreApplication. A loop of Poll and Sleep costs nothing while nothing happens.
    void Sleep(qint64 maxWaitMs);
    // Ends the sleep under way now (or makes the next one return at once).
    void WakeUp();
    // Steps until done() holds (checked first) or the deadline has passed; returns done().
    bool StepUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline);

    // "ADDRESS:PORT" of the hub asked for.
    QString LinkName() const { return fLinkName; }
    TVideoHub& Hub() { return fHub; }
    // The hub's session: every route, label and lock goes through its sending path.
    THubSession& HubSession() { return fSession; }

    // "5 s", "0.5 s".
    static QString SecondsText(int ms);

private:
    bool AllRoutesKnown() const;

    THubSession& fSession;
    TVideoHub& fHub;
    TCliIO& fIO;
    QString fLinkName;
    std::unique_ptr<TWakeTimer> fWake;
    QEventLoop* fSleep = nullptr; // the sleep under way
    bool fWakeUp = false;
};
