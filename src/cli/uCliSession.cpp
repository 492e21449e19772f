/*
 * Drives a hub session from the command line. Step and StepUntil poll Maintain at a fixed StepMs
 * pace, while Poll and Sleep let a loop block until the session reports activity, a due time
 * arrives or WakeUp is called. Open connects and then waits in two stages against one deadline:
 * first for the device block, then for the PING answer or a quiet spell with every route known.
 * Open reports failure by throwing ECliFailure with ceConnect; a skipped block during polling only
 * goes to standard error.
 */
#include "cli/uCliSession.h"

#include "cli/uCliFormat.h"
#include "cli/uCliResult.h"
#include "common/uQuarvelError.h"

#include "control/uWakeTimer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

TCliSession::TCliSession(THubSession& hub, TCliIO& io) : fSession(hub), fHub(hub.Hub()), fIO(io) {}

TCliSession::~TCliSession() = default;

// The flag is set even when no sleep is under way, so a WakeUp between sleeps is not lost: the
// next Sleep sees it and returns at once.
void TCliSession::WakeUp() {
    fWakeUp = true;
    if (fSleep)
        fSleep->quit();
}

void TCliSession::Poll() {
    try {
        fSession.Maintain();
    } catch (const EQuarvelError& e) {
        fIO.err(QStringLiteral("The hub sent a block that was skipped: ") + e.Message());
    }
}

// The wake timer is created on the first Sleep and tied to the session's Activity signal, so
// activity ends the wait.
void TCliSession::Sleep(qint64 maxWaitMs) {
    if (!fWake) {
        fWake = std::make_unique<TWakeTimer>(StepMs);
        QObject::connect(&fSession, &THubSession::Activity, fWake.get(), &TWakeTimer::Wake);
    }
    QCoreApplication::processEvents(); // activity from before arms the timer now
    // A pending WakeUp, set earlier or during the processEvents above, skips the wait entirely and
    // is consumed.
    if (fWakeUp) {
        fWakeUp = false;
        return;
    }
    // EarlierDue picks the sooner of the session's next due time and the caller's bound.
    fWake->WakeIn(EarlierDue(fSession.NextDueMs(), maxWaitMs));
    QEventLoop sleep;
    const QMetaObject::Connection due = QObject::connect(fWake.get(), &TWakeTimer::Due, &sleep, &QEventLoop::quit);
    // fSleep points at this stack loop only while exec runs, so WakeUp can quit it; it is cleared
    // before the loop goes out of scope.
    fSleep = &sleep;
    sleep.exec();
    fSleep = nullptr;
    // A WakeUp that ended this sleep is cleared so that it does not also skip the next one.
    fWakeUp = false;
    QObject::disconnect(due);
}

QString TCliSession::SecondsText(int ms) {
    // Dividing by 1000.0 keeps the fraction: 5000 gives "5 s" and 500 gives "0.5 s".
    return QString::number(ms / 1000.0) + QStringLiteral(" s");
}

void TCliSession::Step() {
    try {
        fSession.Maintain();
    } catch (const EQuarvelError& e) {
        fIO.err(QStringLiteral("The hub sent a block that was skipped: ") + e.Message());
    }
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    QThread::msleep(StepMs);
}

bool TCliSession::StepUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        Step();
    }
    return true;
}

// An empty route means none has been reported yet for that output; a hub with no outputs counts as
// fully known.
bool TCliSession::AllRoutesKnown() const {
    for (const TVideoHubIO* output : fHub.Outputs())
        if (output->route.isEmpty())
            return false;
    return true;
}

void TCliSession::Open(const QString& address, const QString& port, int timeoutMs) {
    fLinkName = HubLinkName(address, port);
    fHub.SetAddr(address);
    fHub.SetPort(port);
    fHub.Connect();
    const QDeadlineTimer deadline(timeoutMs);

    const bool described = StepUntil(
        [&] { return fHub.IsConnected() && !fHub.HoldingCommands() && !fHub.DeviceInfo().isEmpty(); },
        deadline);
    if (!described) {
        // A link that came up but stayed silent gets its own message, apart from one that never
        // connected.
        if (fHub.IsConnected())
            throw ECliFailure(ceConnect,
                              QStringLiteral("Connected to %1, but the hub did not describe itself within %2")
                                  .arg(fLinkName, SecondsText(timeoutMs)));
        const QString why =
            fHub.ConnectionError().isEmpty() ? QStringLiteral("no answer") : fHub.ConnectionError();
        throw ECliFailure(ceConnect, QStringLiteral("Could not connect to %1 within %2: %3")
                                         .arg(fLinkName, SecondsText(timeoutMs), why));
    }

    bool answered = false;
    QElapsedTimer sinceChange;
    sinceChange.start();
    // The returned tag picks this PING out among the answers CommandAnswered reports.
    const quint64 ping = fHub.SendRawCommand({QStringLiteral("PING:"), QString()});
    // Both lambdas capture locals by reference; tying them to this stack object drops the
    // connections when Open returns, before the locals go away.
    const QObject listening; // the connections end with it
    QObject::connect(&fHub, &TVideoHub::CommandAnswered, &listening,
                     [&](quint64 tag, bool) { answered = answered || tag == ping; });
    // Every change restarts the quiet period, so the fallback needs QuietMs (300 ms) without any
    // change.
    QObject::connect(&fHub, &TVideoHub::Changed, &listening,
                     [&](const THubChanges&) { sinceChange.restart(); });
    const bool settled = StepUntil(
        [&] { return answered || (AllRoutesKnown() && sinceChange.elapsed() >= QuietMs); }, deadline);
    // Running out of time is accepted when every route is known; only missing routing fails.
    if (!settled && !AllRoutesKnown())
        throw ECliFailure(ceConnect,
                          QStringLiteral("Connected to %1, but the hub did not send its routing within %2")
                              .arg(fLinkName, SecondsText(timeoutMs)));
}
