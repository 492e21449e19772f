#pragma once
// The display engine: the rules of one hub applied to what its source reports, sent to the targets.
//
// A display rule shows its pattern for the input routed to its output; a camera rule shows its
// pattern for its input. Either shows its idle text with lamps off while its output is routed to
// nothing or the hub is not live, never an older name. Lamps: an input routed to a tally output
// takes that output's lamp, red over green over amber; a display rule lights the lamp of the input
// it shows, a camera rule that of its input. On a 5.0 display the lamp is the text tally; on a 3.1
// display red is tally 1, green tally 2 and amber tally 3.
//
// Cost: every change is looked up by its port in tables built once from the rules (rules by output,
// cameras by input, displays by the input they show now), so a change costs a few hash look-ups and
// nothing grows with the number of rules. What changed is sent once the current event has been
// handled (the same tick of the event loop), every display's state is sent again every RepeatMs, and
// each display appears at most once per send: one 5.0 packet per target and screen when it fits
// 2048 bytes, as few as hold it when not; one 3.1 packet per display.

#include "control/uClock.h"
#include "display/uDisplayRules.h"
#include "display/uUmdSender.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class TDisplaySource;

// What one display shows.
struct TDisplayState {
    QString text;
    TTallyColour lamp = TTallyColour::tcOff;
    bool idle = true; // the idle text (routed to nothing, or the hub not live)

    bool operator==(const TDisplayState&) const = default;
};

// A display or camera rule as the dialog shows it.
struct TDisplayStatus {
    QString section; // "[display_mon7]", "[camera_3]"
    TUmdDisplayAddress address;
    TDisplayState shows;  // what it shows now
    QString input;        // the hub's number of the input it shows, "" when none
    QDateTime lastSend;   // when its state last went out (invalid: never)
    QString lastError;    // its target's last error, "" when none
    bool failing = false; // its target fails now
};

// A tally rule as the dialog shows it.
struct TTallyStatus {
    QString section; // "[tally_program]"
    TPortKey output;
    TTallyColour lamp;
    QString input; // routed to the output now ("" none, or not live)
};

class TDisplayEngine : public QObject {
    Q_OBJECT
public:
    using TSenderFactory = std::function<std::unique_ptr<TUmdSender>(const TUmdTarget&)>;

    // rules must be sound (as ParseDisplayRules returns them). The factory makes one sender per
    // target (default: MakeUmdSender). Nothing is sent before Start.
    TDisplayEngine(TDisplaySource& source, const TDisplayRules& rules, TSenderFactory factory = {},
                   TClock clock = SteadyClock(), QObject* parent = nullptr);
    ~TDisplayEngine() override;

    // Reads everything from the source, starts the senders and sends every display's state.
    void Start();
    // Sends nothing more (senders stay, connections close when the engine goes).
    void Stop();
    bool IsRunning() const { return fRunning; }

    int RepeatMs() const { return fRepeatMs; }
    void SetRepeatMs(int ms); // clamped to RepeatMsMin..RepeatMsMax

    // Sends what changed and, when due, every display's state. Runs by itself after each change and
    // when the repeat falls due (the engine sleeps in between: the source says what changes, and its
    // Poll is asked once more at each repeat); an owner may call it at the end of its own tick.
    void Flush();

    int DisplayCount() const { return int(fSlots.size()); }
    TDisplayStatus DisplayStatus(int i) const;
    int TallyCount() const { return int(fTallies.size()); }
    TTallyStatus TallyStatus(int i) const;
    // The lamp an input has from the tally rules now (off when the hub is not live).
    TTallyColour InputLamp(const QString& input) const;
    QList<const TUmdSender*> Senders() const;

    // Counters for tests and benchmarks: changes looked at, displays recomputed, packets sent.
    quint64 ChangesSeen() const { return fChangesSeen; }
    quint64 Recomputed() const { return fRecomputed; }
    quint64 PacketsSent() const { return fPacketsSent; }

signals:
    // What a display shows or a target's status changed (for the dialog; at most once per Flush).
    void StatusChanged();
    // A target began to fail (once, until it sends again): for the status bar.
    void TargetFailed(const QString& message);
    void TargetRecovered(const QString& url);

private:
    struct TSlot {
        bool camera = false;
        QString section;
        TUmdDisplayAddress address;
        TTextPattern pattern;
        QString idleText;
        int brightness = 3;
        TPortKey output; // display rules
        QString input;   // camera rules: its input; display rules: the input shown now
        int target = 0;
        TDisplayState state;
        bool dirty = false;
        QDateTime lastSend;
    };
    struct TTally {
        QString section;
        TPortKey output;
        TTallyColour lamp;
        QString input; // routed now (only while live)
    };
    struct TTarget {
        std::unique_ptr<TUmdSender> sender;
        QList<int> members; // its displays
        QList<int> dirty;
    };

    void Reset();
    void OnRoute(const TPortKey& output);
    void OnInputLabel(const QString& input);
    void OnOutputLabel(const TPortKey& output);
    void SetShownInput(int slot, const QString& input);
    void SetTallyInput(int tally, const QString& input);
    void CountLamp(const QString& input, TTallyColour lamp, int delta);
    void InputLampChanged(const QString& input);
    void Recompute(int slot);
    void MarkDirty(int slot);
    void MarkTargetDirty(int target);
    void PostFlush();
    void Poll();
    void ArmPoll();
    void SendTarget(TTarget& target);

    TDisplaySource& fSource;
    TClock fClock;
    std::vector<TSlot> fSlots;
    std::vector<TTally> fTallies;
    std::vector<TTarget> fTargets;
    QHash<TPortKey, QList<int>> fSlotsByOutput;     // display rules by their output
    QHash<TPortKey, QList<int>> fTalliesByOutput;   // tally rules by their output
    QHash<QString, QList<int>> fCamerasByInput;     // camera rules by their input
    QHash<QString, QList<int>> fSlotsShowing;       // display rules by the input they show now
    QHash<QString, std::array<int, 3>> fLampCounts; // input -> tally outputs on it: red, green, amber
    QList<int> fDirtyTargets;
    bool fLive = false;
    QString fHubName;
    bool fRunning = false;
    bool fFlushPosted = false;
    bool fStatusChanged = false;
    int fRepeatMs = DefaultRepeatMs;
    qint64 fLastRepeat = 0;
    QTimer fPoll; // single shot, armed for the next repeat while running
    quint64 fChangesSeen = 0;
    quint64 fRecomputed = 0;
    quint64 fPacketsSent = 0;
};
