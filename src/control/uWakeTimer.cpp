#include "control/uWakeTimer.h"

#include <QTimer>
#include <algorithm>

TWakeTimer::TWakeTimer(int minGapMs, QObject* parent)
    : QObject(parent), fTimer(new QTimer(this)), fMinGapMs(minGapMs) {
    fTimer->setSingleShot(true);
    fTimer->setTimerType(Qt::PreciseTimer);
    fTimer->setInterval(minGapMs);
    fClock.start();
    connect(fTimer, &QTimer::timeout, this, &TWakeTimer::Fire);
}

void TWakeTimer::WakeIn(qint64 ms) {
    if (ms < 0)
        return;
    const qint64 now = fClock.elapsed();
    qint64 target = now + ms;
    if (fLastStep >= 0)
        target = std::max(target, fLastStep + fMinGapMs);
    // A wake that falls a sliver short of the gap steps now: a hub that sends every 10 ms, give or
    // take its timer's jitter, would otherwise cost a second wake-up (a sleep of a fraction of a
    // millisecond) for each thing it sends.
    if (target > now && target - now <= GapSlackMs())
        target = now;
    // Someone may have started or stopped the timer itself (tests hold the steps that way).
    if (!fTimer->isActive())
        fTarget = -1;
    if (fTarget >= 0 && fTarget <= target)
        return;
    fTarget = target;
    fTimer->start(int(std::min<qint64>(std::max<qint64>(0, target - now), 24 * 3600 * 1000)));
}

void TWakeTimer::StepNowOrWake() {
    if (fLastStep >= 0 && fClock.elapsed() < fLastStep + fMinGapMs - GapSlackMs()) {
        Wake();
        return;
    }
    // A step armed for now would only repeat this one; one armed for later is still due then.
    if (fTarget >= 0 && fTarget <= fClock.elapsed())
        Stop();
    Step();
}

bool TWakeTimer::Armed() const {
    return fTimer->isActive();
}

qint64 TWakeTimer::RemainingMs() const {
    return fTimer->isActive() ? fTimer->remainingTime() : -1;
}

void TWakeTimer::Stop() {
    fTimer->stop();
    fTarget = -1;
}

void TWakeTimer::Fire() {
    fTarget = -1;
    Step();
}

void TWakeTimer::Step() {
    fLastStep = fClock.elapsed();
    ++fSteps;
    emit Due();
}
