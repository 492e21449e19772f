// A program that sleeps while nothing is pending: the wake timer keeps its gap and never runs on
// its own; an idle connected session reports no due time before its probe and is not stepped; what
// the hub sends wakes it at once; and every deadline (a request's answer, the stall detector, the
// wait for the device block) still fires while nothing else happens.

#include "control/uHubSession.h"
#include "control/uWakeTimer.h"
#include "control_test_support.h"
#include "hub_test_access.h"
#include "loopback_hub.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace tst_core_sleep {

namespace {

using Access = TVideoHubTestAccess;

// Steps a session the way the programs do: on its activity and at its next due time, never on a
// periodic timer. Counts the steps.
struct TSleepingSession {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat};
    THubSession session{settings};
    TVideoHub& hub = session.Hub();
    TWakeTimer wake{10};
    int steps = 0;

    TSleepingSession() {
        QObject::connect(&session, &THubSession::Activity, &wake, &TWakeTimer::Wake);
        QObject::connect(&wake, &TWakeTimer::Due, &session, [this] {
            ++steps;
            session.Maintain();
            wake.WakeIn(session.NextDueMs());
        });
    }
    void Connect(const TLoopbackHub& peer) {
        hub.SetAddr(QStringLiteral("127.0.0.1"));
        hub.SetPort(QString::number(peer.Port()));
        hub.Connect();
    }
    // Connected to peer, described, and what the connect stirred has settled.
    bool ConnectSettled(const TLoopbackHub& peer, int ports) {
        Connect(peer);
        if (!QTest::qWaitFor([&] { return Described(ports); }, WaitMs))
            return false;
        QTest::qWait(100);
        return true;
    }
    bool Described(int ports) const {
        const TVideoHubIO* output = hub.Outputs().value(QString::number(ports - 1));
        return hub.IsConnected() && output && !output->route.isEmpty() && !hub.HoldingCommands();
    }
};

} // namespace

class TestSleep : public QObject {
    Q_OBJECT
private slots:
    void wakeTimerKeepsItsGap();
    void wakeASliverEarlyStepsAtOnce();
    void stepNowOrWakeStepsInsideTheCall();
    void bytesArrivedOnlyFromTheEventLoop();
    void idleConnectedSessionSleepsUntilTheProbe();
    void hubChangeWakesTheSession();
    void deadlinesFireWhileAsleep_data();
    void deadlinesFireWhileAsleep();
    void disconnectedSessionHasNothingDue();
};

// Wakes within the gap come together in one step; the timer is never armed after a step unless
// asked again; a due time later than one armed does not delay it.
void TestSleep::wakeTimerKeepsItsGap() {
    TWakeTimer wake(50);
    int steps = 0;
    connect(&wake, &TWakeTimer::Due, this, [&] { ++steps; });
    QVERIFY(!wake.Armed());
    wake.Wake();
    QTRY_COMPARE_WITH_TIMEOUT(steps, 1, 1000);
    QVERIFY(!wake.Armed());
    QElapsedTimer sinceStep;
    sinceStep.start();
    wake.Wake();
    wake.Wake();
    wake.WakeIn(10000); // later than the wake armed: changes nothing
    QVERIFY(wake.Armed());
    QTRY_COMPARE_WITH_TIMEOUT(steps, 2, 1000);
    QVERIFY2(sinceStep.elapsed() >= 45, "a second step came before the gap had passed");
    QVERIFY(!wake.Armed());
    wake.WakeIn(NoDue);
    QVERIFY(!wake.Armed());
    QTest::qWait(120);
    QCOMPARE(steps, 2);
}

// A hub that sends every gap, give or take its timer's jitter, costs one wake-up per send: a wake
// that comes less than a tenth of the gap early steps at once, one that comes earlier waits.
void TestSleep::wakeASliverEarlyStepsAtOnce() {
    TWakeTimer wake(1000);
    QCOMPARE(wake.GapSlackMs(), 100);
    QElapsedTimer sinceStep;
    connect(&wake, &TWakeTimer::Due, this, [&] { sinceStep.start(); });
    wake.Wake();
    QTRY_VERIFY_WITH_TIMEOUT(sinceStep.isValid(), 1000);
    QTest::qWait(300);
    wake.Wake();
    QVERIFY2(wake.RemainingMs() >= 1000 - sinceStep.elapsed() - 100 - 5,
             qPrintable(QString::number(wake.RemainingMs())));
    wake.Stop();
    while (sinceStep.elapsed() < 930)
        QTest::qWait(5);
    const qint64 early = sinceStep.elapsed();
    wake.Wake();
    if (early >= 1000)
        QSKIP("the machine was too busy to wake within the slack");
    QCOMPARE(wake.RemainingMs(), 0);
}

// Bytes told from the event loop step at once, inside the call, when the gap allows; within the
// gap they wait for it like any wake; a step armed for later stays armed.
void TestSleep::stepNowOrWakeStepsInsideTheCall() {
    TWakeTimer wake(50);
    int steps = 0;
    connect(&wake, &TWakeTimer::Due, this, [&] { ++steps; });
    wake.StepNowOrWake();
    QCOMPARE(steps, 1);
    QVERIFY(!wake.Armed());
    QElapsedTimer sinceStep;
    sinceStep.start();
    wake.StepNowOrWake();
    QCOMPARE(steps, 1);
    QVERIFY(wake.Armed());
    QTRY_COMPARE_WITH_TIMEOUT(steps, 2, 1000);
    QVERIFY2(sinceStep.elapsed() >= 40, "a second step came before the gap had passed");
    wake.WakeIn(10000);
    QTest::qWait(60);
    wake.StepNowOrWake();
    QCOMPARE(steps, 3);
    QVERIFY2(wake.Armed() && wake.RemainingMs() > 5000, "the step due later was dropped");
}

// The hub's bytes are told as arrived (a receiver may step at once) only from the event loop's
// own notification: bytes that a session's step finds waiting in the kernel are told as plain
// activity, so nobody steps inside a step.
void TestSleep::bytesArrivedOnlyFromTheEventLoop() {
    TLoopbackHub peer(StraightThroughPrelude(QStringLiteral("AAAA00000001"), 12));
    TSleepingSession s;
    QVERIFY(s.ConnectSettled(peer, 12));
    QList<bool> told;
    connect(&s.session, &THubSession::Activity, this, [&](bool bytesArrived) { told.append(bytesArrived); });

    peer.Send("VIDEO OUTPUT ROUTING:\n3 7\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(told.contains(true), WaitMs);

    // Bytes that wait in the kernel while the loop does not run are found by the step itself.
    told.clear();
    peer.Send("VIDEO OUTPUT ROUTING:\n4 8\n\n");
    QElapsedTimer waited;
    waited.start();
    while (s.hub.Outputs().value(QStringLiteral("4"))->route != QStringLiteral("8") && waited.elapsed() < WaitMs) {
        QThread::msleep(20);
        s.session.Maintain();
    }
    QCOMPARE(s.hub.Outputs().value(QStringLiteral("4"))->route, QStringLiteral("8"));
    QVERIFY2(!told.contains(true), "bytes found inside a step were told as arrived from the event loop");
}

// Connected, described and idle: the next due time is the probe's, seconds away, and nothing steps
// the session meanwhile.
void TestSleep::idleConnectedSessionSleepsUntilTheProbe() {
    TLoopbackHub peer(StraightThroughPrelude(QStringLiteral("AAAA00000001"), 12));
    TSleepingSession s;
    QVERIFY(s.ConnectSettled(peer, 12));
    const int stepsBefore = s.steps;
    QTest::qWait(500);
    QCOMPARE(s.steps, stepsBefore);
    const qint64 due = s.session.NextDueMs();
    QVERIFY2(due > 1000 && due <= TTextProtocol::ProbeIdleMs, qPrintable(QString::number(due)));
    QVERIFY(s.wake.Armed());
    QVERIFY2(s.wake.RemainingMs() > 1000, qPrintable(QString::number(s.wake.RemainingMs())));
}

// What the hub sends wakes the sleeping session, which applies it within a step or two.
void TestSleep::hubChangeWakesTheSession() {
    TLoopbackHub peer(StraightThroughPrelude(QStringLiteral("AAAA00000001"), 12));
    TSleepingSession s;
    QVERIFY(s.ConnectSettled(peer, 12));
    const int stepsBefore = s.steps;
    QElapsedTimer sent;
    sent.start();
    peer.Send("VIDEO OUTPUT ROUTING:\n3 7\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(s.hub.Outputs().value(QStringLiteral("3"))->route, QStringLiteral("7"), WaitMs);
    QVERIFY2(sent.elapsed() < 1000, "the change waited for a deadline instead of waking the session");
    QVERIFY(s.steps - stepsBefore <= 3);
}

void TestSleep::deadlinesFireWhileAsleep_data() {
    QTest::addColumn<QString>("deadline");
    QTest::newRow("a route the hub never answers") << "request";
    QTest::newRow("a hub that stalls") << "stall";
    QTest::newRow("a hub that does not describe itself") << "device";
}

// Nothing from outside wakes the session: each deadline fires all the same, on time, with a handful
// of steps instead of a tick every 10 ms.
void TestSleep::deadlinesFireWhileAsleep() {
    QFETCH(QString, deadline);
    const bool describes = deadline != QLatin1String("device");
    TLoopbackHub peer(describes ? StraightThroughPrelude(QStringLiteral("AAAA00000001"), 12) : QByteArray());
    TSleepingSession s;
    QStringList notices;
    connect(&s.session, &THubSession::Notice, this, [&](const QString& text) { notices << text; });
    if (deadline == QLatin1String("stall"))
        Access::SetProbeTimings(s.hub, 300, 300);
    if (deadline == QLatin1String("device"))
        Access::SetDeviceWait(s.hub, 300);
    s.Connect(peer);
    if (describes)
        QTRY_VERIFY_WITH_TIMEOUT(s.Described(12), WaitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(s.hub.IsConnected() && s.hub.HoldingCommands(), WaitMs);
    const int stepsBefore = s.steps;
    QElapsedTimer clock;
    clock.start();
    qint64 firedAfter = -1;
    if (deadline == QLatin1String("request")) {
        s.session.Requests().SetWaits(300, 300);
        QCOMPARE(s.session.SendRoutes({{"3", "7"}}).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!s.session.Requests().IsPending(TPortKey::Video("3")), WaitMs);
        firedAfter = clock.elapsed();
        QCOMPARE(notices, QStringList{QStringLiteral("Route from In 7 to Out 3 was not confirmed by the hub")});
    } else if (deadline == QLatin1String("stall")) {
        QTRY_VERIFY_WITH_TIMEOUT(!s.hub.IsConnected(), WaitMs);
        firedAfter = clock.elapsed();
        QCOMPARE(s.hub.LinkBreak(), TLinkBreak::tlbNoAnswer);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!s.hub.HoldingCommands(), WaitMs);
        firedAfter = clock.elapsed();
    }
    QVERIFY2(firedAfter >= 250 && firedAfter < 2000, qPrintable(QString::number(firedAfter)));
    QVERIFY2(s.steps - stepsBefore <= 12, qPrintable(QString::number(s.steps - stepsBefore)));
}

// Without the wish to connect nothing is due, and a hub left alone reports nothing.
void TestSleep::disconnectedSessionHasNothingDue() {
    TSleepingSession s;
    QCOMPARE(s.hub.NextDueMs(), NoDue);
    QCOMPARE(s.session.NextDueMs(), NoDue);
    TLoopbackHub peer(StraightThroughPrelude(QStringLiteral("AAAA00000001"), 12));
    s.Connect(peer);
    QTRY_VERIFY_WITH_TIMEOUT(s.Described(12), WaitMs);
    s.hub.Disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(!s.wake.Armed(), WaitMs);
    QCOMPARE(s.session.NextDueMs(), NoDue);
    const int steps = s.steps;
    QTest::qWait(200);
    QCOMPARE(s.steps, steps);
}

} // namespace tst_core_sleep

QUARVEL_TEST_GUILESS_MAIN(tst_core_sleep, tst_core_sleep::TestSleep)
#include "tst_core_sleep.moc"
