#pragma once
// The wake-up of a program that sleeps when nothing is pending: a single-shot timer that is armed
// only for the earliest due time of pending work (WakeIn) or by outside activity (Wake), and then
// emits Due once. Steps come at most once every MinGapMs (less a tenth, the slack that spares a
// second wake-up for activity that comes a sliver early), so a burst of activity is handled together
// in one step, and a step asked for never waits longer than MinGapMs after the activity that asked.
//
// Owns one QTimer (Timer(), a precise single-shot timer), which is never left running while
// nothing is due: an owner that does not re-arm it after a step lets the program sleep. Runs on the
// thread that owns it; needs a running event loop (the steps themselves do not).

#include <QElapsedTimer>
#include <QObject>

class QTimer;

class TWakeTimer : public QObject {
    Q_OBJECT
public:
    explicit TWakeTimer(int minGapMs, QObject* parent = nullptr);

    // A step as soon as the gap after the last one allows.
    void Wake() { WakeIn(0); }
    // The step itself, now (Due emitted before this returns), when the gap allows one; else as
    // Wake. For activity told from the top of the event loop (bytes a socket has just read), where
    // a hop through the timer would cost a second pass of the loop for every message; never from
    // inside a step. A step armed for later stays armed (the step re-arms it, see Due).
    void StepNowOrWake();
    // A step no later than ms from now (or than the gap allows); NoDue (< 0) asks for nothing.
    // A step armed earlier stays armed.
    void WakeIn(qint64 ms);
    // Whether a step is armed, and in how many milliseconds.
    bool Armed() const;
    qint64 RemainingMs() const;
    // Disarms until the next Wake or WakeIn.
    void Stop();

    int MinGapMs() const { return fMinGapMs; }
    // How much earlier than the gap a step may come: a tenth of it.
    int GapSlackMs() const { return fMinGapMs / 10; }
    void SetMinGapMs(int ms) { fMinGapMs = ms; }
    // Steps run so far.
    quint64 Steps() const { return fSteps; }
    QTimer* Timer() const { return fTimer; }

signals:
    // Time for a step. The receiver steps and re-arms with the due time of what is left.
    void Due();

private:
    void Fire();
    void Step();

    QTimer* fTimer;
    int fMinGapMs;
    QElapsedTimer fClock;      // the program's time, since this object was made
    qint64 fLastStep = -1;     // fClock time of the last step (-1: none yet)
    qint64 fTarget = -1;       // fClock time the timer is armed for (-1: not armed)
    quint64 fSteps = 0;
};
