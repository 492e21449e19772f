/*
 * Keeps one state per display and camera rule and sends it to the rule's target whenever it
 * changes. Source signals (route, input label, output label) go through OnRoute, OnInputLabel and
 * OnOutputLabel to Recompute, which marks only slots whose state really changed as dirty.
 * PostFlush then queues one Flush for after the current event, and Flush sends each dirty target
 * once through SendTarget. Tally lamps are kept as per-input counts, so a route change only
 * touches the inputs it moves. fPoll wakes the engine for each repeat, and nothing is sent before
 * Start or after Stop.
 */
#include "display/uDisplayEngine.h"

#include "display/uDisplaySource.h"
#include "display/uUmdPackets.h"

#include <QMap>
#include <QMetaObject>

#include <algorithm>

namespace {

// Index into an input's count array: red 0, green 1, anything else 2; tally rules always carry
// red, green or amber, because CheckDisplayRules rejects a tally with no lamp.
int LampSlot(TTallyColour lamp) {
    return lamp == TTallyColour::tcRed ? 0 : lamp == TTallyColour::tcGreen ? 1 : 2;
}

// Red over green over amber: an input on program and preview is on air.
TTallyColour LampOf(const std::array<int, 3>& counts) {
    if (counts[0] > 0)
        return TTallyColour::tcRed;
    if (counts[1] > 0)
        return TTallyColour::tcGreen;
    if (counts[2] > 0)
        return TTallyColour::tcAmber;
    return TTallyColour::tcOff;
}

// One tally bit of a 3.1 packet per lamp; off sets none and returns 0.
std::uint8_t Tsl31Tallies(TTallyColour lamp) {
    switch (lamp) {
    case TTallyColour::tcRed:
        return Tsl31Tally1;
    case TTallyColour::tcGreen:
        return Tsl31Tally2;
    case TTallyColour::tcAmber:
        return Tsl31Tally3;
    case TTallyColour::tcOff:
        break;
    }
    return 0;
}

// A hub port number as operators count it (the hub's number + 1); other text as it is.
QString OperatorNumber(const QString& hubNumber) {
    // "7" becomes "8"; text that is not a whole number fails toInt and comes back unchanged.
    bool ok = false;
    const int n = hubNumber.toInt(&ok);
    return ok ? QString::number(n + 1) : hubNumber;
}

// Removes one occurrence by moving the last element into its place, so the cost does not depend on
// the list's length: [4, 9, 2] without 4 becomes [2, 9]. An emptied list is erased so the table
// holds only inputs that something actually shows.
void RemoveFrom(QHash<QString, QList<int>>& table, const QString& key, int value) {
    const auto it = table.find(key);
    if (it == table.end())
        return;
    QList<int>& list = *it;
    const qsizetype at = list.indexOf(value);
    if (at >= 0) {
        list[at] = list.last(); // order means nothing here
        list.removeLast();
    }
    if (list.isEmpty())
        table.erase(it);
}

// ("display_", "mon7") gives "[display_mon7]", the section header the rules file uses.
QString SectionOf(const char* prefix, const QString& name) {
    return QStringLiteral("[%1%2]").arg(QLatin1String(prefix), name);
}

} // namespace

TDisplayEngine::TDisplayEngine(TDisplaySource& source, const TDisplayRules& rules, TSenderFactory factory,
                               TClock clock, QObject* parent)
    : QObject(parent), fSource(source), fClock(std::move(clock)) {
    CheckDisplayRules(rules); // nothing is ever sent for unsound rules
    if (!factory)
        factory = MakeUmdSender;
    fRepeatMs = rules.repeatMs;

    // Rules that name the same target share one entry in fTargets and so one sender; targetIndex
    // maps each distinct target to that entry's index.
    QHash<TUmdTarget, int> targetIndex;
    const auto targetOf = [&](const TUmdTarget& target) {
        const auto it = targetIndex.constFind(target);
        if (it != targetIndex.cend())
            return *it;
        const int t = int(fTargets.size());
        targetIndex.insert(target, t);
        TTarget entry;
        entry.sender = factory(target);
        TUmdSender* sender = entry.sender.get();
        fTargets.push_back(std::move(entry));
        // A sender that reports Ready has each of its displays sent again in full.
        connect(sender, &TUmdSender::Ready, this, [this, t] { MarkTargetDirty(t); });
        connect(sender, &TUmdSender::Failed, this, [this](const QString& message) {
            fStatusChanged = true;
            emit TargetFailed(message);
        });
        // The raw sender pointer stays valid because its unique_ptr in fTargets lives as long as
        // the engine.
        connect(sender, &TUmdSender::Recovered, this, [this, sender] {
            fStatusChanged = true;
            emit TargetRecovered(sender->Target().Url());
        });
        return t;
    };
    // A slot's index is its position in fSlots, and every table refers to slots by that index.
    const auto addSlot = [&](TSlot slot) {
        const int i = int(fSlots.size());
        slot.target = targetOf(slot.address.target);
        fTargets[size_t(slot.target)].members.append(i);
        // Starting with the idle text, idle flag and lamp off means the first Recompute of a slot
        // that stays idle finds no change and sends nothing for it.
        slot.state.text = slot.idleText;
        fSlots.push_back(std::move(slot));
        return i;
    };
    for (const TDisplayRule& r : rules.displays) {
        TSlot slot;
        slot.section = SectionOf("display_", r.name);
        slot.address = r.display;
        // The rules were checked above, so Parse succeeds here; value_or only supplies a type for
        // the optional.
        slot.pattern = TTextPattern::Parse(r.text, true, nullptr).value_or(TTextPattern());
        slot.idleText = r.idleText;
        slot.brightness = r.brightness;
        slot.output = r.output;
        fSlotsByOutput[r.output].append(addSlot(std::move(slot)));
    }
    for (const TCameraRule& r : rules.cameras) {
        TSlot slot;
        slot.camera = true;
        slot.section = SectionOf("camera_", r.name);
        slot.address = r.display;
        // Camera patterns are parsed without the output fields, because a camera has no output.
        slot.pattern = TTextPattern::Parse(r.text, false, nullptr).value_or(TTextPattern());
        slot.idleText = r.idleText;
        slot.brightness = r.brightness;
        slot.input = r.input;
        fCamerasByInput[r.input].append(addSlot(std::move(slot)));
    }
    for (const TTallyRule& r : rules.tallies) {
        fTalliesByOutput[r.output].append(int(fTallies.size()));
        fTallies.push_back({SectionOf("tally_", r.name), r.output, r.lamp, QString()});
    }

    connect(&fSource, &TDisplaySource::RouteChanged, this, &TDisplayEngine::OnRoute);
    connect(&fSource, &TDisplaySource::InputLabelChanged, this, &TDisplayEngine::OnInputLabel);
    connect(&fSource, &TDisplaySource::OutputLabelChanged, this, &TDisplayEngine::OnOutputLabel);
    // A reset from the source is followed only while running; Start does its own Reset.
    connect(&fSource, &TDisplaySource::Reset, this, [this] {
        if (fRunning)
            Reset();
    });
    fPoll.setSingleShot(true);
    connect(&fPoll, &QTimer::timeout, this, &TDisplayEngine::Poll);
}

TDisplayEngine::~TDisplayEngine() = default;

// Order matters: Reset reads routes and labels, the senders start, every display is marked dirty,
// the repeat clock restarts at now, and Flush sends it all at once.
void TDisplayEngine::Start() {
    if (fRunning)
        return;
    fRunning = true;
    Reset();
    for (TTarget& t : fTargets)
        t.sender->Start();
    for (int t = 0; t < int(fTargets.size()); ++t)
        MarkTargetDirty(t);
    fLastRepeat = fClock();
    Flush();
}

void TDisplayEngine::Stop() {
    if (!fRunning)
        return;
    // Lamps left lit by a program that no longer drives them would lie: every display goes idle.
    fLive = false;
    // With fLive false, Recompute yields the idle state for every slot. Those states are sent
    // right here, while fRunning still holds, because Flush and PostFlush do nothing once stopped.
    for (int i = 0; i < int(fSlots.size()); ++i)
        Recompute(i);
    for (const int t : std::as_const(fDirtyTargets))
        SendTarget(fTargets[size_t(t)]);
    fDirtyTargets.clear();
    fRunning = false;
    fPoll.stop();
}

// ArmPoll only brings the timer forward: cutting the repeat from 1000 to 200 with 800 ms left
// re-arms it at once. A longer repeat keeps the earlier wake, and that Flush re-arms for the true
// due time.
void TDisplayEngine::SetRepeatMs(int ms) {
    fRepeatMs = std::clamp(ms, RepeatMsMin, RepeatMsMax);
    ArmPoll();
}

// Rebuilds the lamp counts and the table of shown inputs from scratch: each tally whose output is
// routed adds one to its input's lamp slot.
void TDisplayEngine::Reset() {
    fLive = fSource.IsLive();
    fHubName = fSource.HubName();
    fLampCounts.clear();
    for (TTally& t : fTallies) {
        t.input = fLive ? fSource.Route(t.output) : QString();
        if (!t.input.isEmpty())
            ++fLampCounts[t.input][size_t(LampSlot(t.lamp))];
    }
    fSlotsShowing.clear();
    for (int i = 0; i < int(fSlots.size()); ++i) {
        TSlot& s = fSlots[size_t(i)];
        // Camera slots keep the input from their rule; only display slots follow routes.
        if (!s.camera) {
            s.input = fLive ? fSource.Route(s.output) : QString();
            if (!s.input.isEmpty())
                fSlotsShowing[s.input].append(i);
        }
        Recompute(i);
    }
    fStatusChanged = true;
}

void TDisplayEngine::OnRoute(const TPortKey& output) {
    ++fChangesSeen;
    if (!fRunning || !fLive)
        return; // idle until live; Reset then reads everything
    // An output that no rule uses costs these two look-ups and nothing more.
    const auto tallies = fTalliesByOutput.constFind(output);
    const auto shown = fSlotsByOutput.constFind(output);
    if (tallies == fTalliesByOutput.cend() && shown == fSlotsByOutput.cend())
        return;
    const QString input = fSource.Route(output);
    // Tallies go first, so the lamp counts are current when the displays on this output are
    // recomputed.
    if (tallies != fTalliesByOutput.cend())
        for (const int t : *tallies)
            SetTallyInput(t, input);
    if (shown != fSlotsByOutput.cend())
        for (const int s : *shown) {
            SetShownInput(s, input);
            Recompute(s);
        }
}

void TDisplayEngine::OnInputLabel(const QString& input) {
    ++fChangesSeen;
    if (!fRunning || !fLive)
        return;
    // A label shows on cameras of that input and on displays now routed from it.
    for (const int s : fCamerasByInput.value(input))
        Recompute(s);
    for (const int s : fSlotsShowing.value(input))
        Recompute(s);
}

void TDisplayEngine::OnOutputLabel(const TPortKey& output) {
    ++fChangesSeen;
    if (!fRunning || !fLive)
        return;
    // Only patterns holding the output label field can change with it.
    for (const int s : fSlotsByOutput.value(output))
        if (fSlots[size_t(s)].pattern.Uses(TTextField::tfOutputLabel))
            Recompute(s);
}

// Keeps fSlotsShowing matching each display slot's input; an empty input has no entry.
void TDisplayEngine::SetShownInput(int slot, const QString& input) {
    TSlot& s = fSlots[size_t(slot)];
    if (s.input == input)
        return;
    if (!s.input.isEmpty())
        RemoveFrom(fSlotsShowing, s.input, slot);
    s.input = input;
    if (!input.isEmpty())
        fSlotsShowing[input].append(slot);
}

// Moves one count of this tally's lamp from the old input to the new one; TallyStatus shows the
// input, so the status changes too.
void TDisplayEngine::SetTallyInput(int tally, const QString& input) {
    TTally& t = fTallies[size_t(tally)];
    if (t.input == input)
        return;
    const QString old = t.input;
    t.input = input;
    fStatusChanged = true;
    if (!old.isEmpty())
        CountLamp(old, t.lamp, -1);
    if (!input.isEmpty())
        CountLamp(input, t.lamp, +1);
}

// Only a change in an input's winning lamp recomputes anything. With red 1 and green 1 the lamp is
// red; removing the green leaves red, so no display is touched. All counts at zero give off, and
// the entry is dropped.
void TDisplayEngine::CountLamp(const QString& input, TTallyColour lamp, int delta) {
    auto it = fLampCounts.find(input);
    if (it == fLampCounts.end())
        it = fLampCounts.insert(input, {0, 0, 0});
    const TTallyColour before = LampOf(*it);
    (*it)[size_t(LampSlot(lamp))] += delta;
    const TTallyColour after = LampOf(*it);
    if (after == TTallyColour::tcOff)
        fLampCounts.erase(it);
    if (after != before)
        InputLampChanged(input);
}

void TDisplayEngine::InputLampChanged(const QString& input) {
    for (const int s : fCamerasByInput.value(input))
        Recompute(s);
    for (const int s : fSlotsShowing.value(input))
        Recompute(s);
}

// Off whenever the hub is not live, whatever the counts say.
TTallyColour TDisplayEngine::InputLamp(const QString& input) const {
    if (!fLive)
        return TTallyColour::tcOff;
    const auto it = fLampCounts.constFind(input);
    return it == fLampCounts.cend() ? TTallyColour::tcOff : LampOf(*it);
}

void TDisplayEngine::Recompute(int slot) {
    ++fRecomputed;
    TSlot& s = fSlots[size_t(slot)];
    TDisplayState state;
    // Idle when the hub is not live or the display's output is routed to nothing.
    if (!fLive || s.input.isEmpty()) {
        state.text = s.idleText;
    } else {
        // Only the fields the pattern uses are fetched: a hub "4" shown by {input_number} becomes
        // "5".
        TTextValues v;
        if (s.pattern.Uses(TTextField::tfInputLabel))
            v.inputLabel = fSource.InputLabel(s.input);
        if (s.pattern.Uses(TTextField::tfInputNumber))
            v.inputNumber = OperatorNumber(s.input);
        if (s.pattern.Uses(TTextField::tfOutputLabel))
            v.outputLabel = fSource.OutputLabel(s.output);
        if (s.pattern.Uses(TTextField::tfOutputNumber))
            v.outputNumber = OperatorNumber(s.output.number);
        v.hubName = fHubName;
        state.text = s.pattern.Render(v);
        state.lamp = InputLamp(s.input);
        state.idle = false;
    }
    // An unchanged state marks nothing dirty and sends nothing; this keeps change traffic to what
    // displays actually show.
    if (state == s.state)
        return;
    s.state = std::move(state);
    fStatusChanged = true;
    MarkDirty(slot);
}

// The dirty flag keeps a slot to at most one entry in its target's list, and a target joins
// fDirtyTargets only when its list goes from empty to non-empty.
void TDisplayEngine::MarkDirty(int slot) {
    TSlot& s = fSlots[size_t(slot)];
    if (s.dirty)
        return;
    s.dirty = true;
    TTarget& t = fTargets[size_t(s.target)];
    if (t.dirty.isEmpty())
        fDirtyTargets.append(s.target);
    t.dirty.append(slot);
    PostFlush();
}

void TDisplayEngine::MarkTargetDirty(int target) {
    for (const int s : std::as_const(fTargets[size_t(target)].members))
        MarkDirty(s);
}

void TDisplayEngine::PostFlush() {
    // At most one flush is queued at a time; while stopped, none is.
    if (!fRunning || fFlushPosted)
        return;
    fFlushPosted = true;
    // After the event being handled (a hub tick can report changes more than once): one send of
    // each display, however many changes touched it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            fFlushPosted = false;
            Flush();
        },
        Qt::QueuedConnection);
}

// Runs when fPoll fires: the source is asked once more, and then what changed and any due repeat
// are sent.
void TDisplayEngine::Poll() {
    fSource.Poll();
    Flush();
}

void TDisplayEngine::Flush() {
    if (!fRunning)
        return;
    const qint64 now = fClock();
    // With repeat 1000, last repeat at 5000 and now 6000, the repeat is due, so every display of
    // every target is marked for sending.
    if (now - fLastRepeat >= fRepeatMs) {
        fLastRepeat = now;
        for (int t = 0; t < int(fTargets.size()); ++t)
            MarkTargetDirty(t);
    }
    for (const int t : std::as_const(fDirtyTargets))
        SendTarget(fTargets[size_t(t)]);
    fDirtyTargets.clear();
    // StatusChanged comes at most once per Flush, however many changes set the flag.
    if (fStatusChanged) {
        fStatusChanged = false;
        emit StatusChanged();
    }
    ArmPoll();
}

void TDisplayEngine::ArmPoll() {
    if (!fRunning)
        return;
    // Last repeat 5000, repeat 1000, now 5300 gives 700 ms; an overdue repeat gives 0. An armed
    // timer that will fire sooner is left alone.
    const qint64 due = std::clamp<qint64>(fLastRepeat + fRepeatMs - fClock(), 0, RepeatMsMax);
    if (!fPoll.isActive() || fPoll.remainingTime() > due)
        fPoll.start(int(due));
}

void TDisplayEngine::SendTarget(TTarget& target) {
    TUmdSender& sender = *target.sender;
    bool allSent = true;
    // 3.1 gets one packet per dirty display. 5.0 groups dirty displays by screen, and the builder
    // returns as many packets as one screen's messages need.
    if (sender.Target().IsTsl31()) {
        for (const int i : std::as_const(target.dirty)) {
            const TSlot& s = fSlots[size_t(i)];
            allSent &= sender.Send(
                BuildTsl31Packet(s.address.index, Tsl31Tallies(s.state.lamp), s.brightness, s.state.text));
            ++fPacketsSent;
        }
    } else {
        QMap<quint16, QList<TTsl5Message>> byScreen;
        for (const int i : std::as_const(target.dirty)) {
            const TSlot& s = fSlots[size_t(i)];
            TTsl5Message m;
            m.index = s.address.index;
            m.textTally = s.state.lamp;
            m.brightness = s.brightness;
            m.text = s.state.text;
            byScreen[s.address.screen].append(m);
        }
        for (auto it = byScreen.cbegin(); it != byScreen.cend(); ++it)
            for (const QByteArray& packet : BuildTsl5Packets(it.key(), Tsl5EncodingFor(*it), *it)) {
                allSent &= sender.Send(packet);
                ++fPacketsSent;
            }
    }
    // lastSend is only updated when every packet of this target was accepted; in any case the
    // dirty flags clear, so the next MarkDirty queues the slot again.
    const QDateTime sent = allSent ? sender.LastSend() : QDateTime();
    for (const int i : std::as_const(target.dirty)) {
        TSlot& s = fSlots[size_t(i)];
        s.dirty = false;
        if (sent.isValid())
            s.lastSend = sent;
    }
    target.dirty.clear();
}

TDisplayStatus TDisplayEngine::DisplayStatus(int i) const {
    const TSlot& s = fSlots[size_t(i)];
    const TUmdSender& sender = *fTargets[size_t(s.target)].sender;
    TDisplayStatus status;
    status.section = s.section;
    status.address = s.address;
    status.shows = s.state;
    // An idle display reports no input, even when its slot still records one.
    status.input = s.state.idle ? QString() : s.input;
    status.lastSend = s.lastSend;
    status.lastError = sender.LastError();
    status.failing = sender.IsFailing();
    return status;
}

TTallyStatus TDisplayEngine::TallyStatus(int i) const {
    const TTally& t = fTallies[size_t(i)];
    return {t.section, t.output, t.lamp, t.input};
}

QList<const TUmdSender*> TDisplayEngine::Senders() const {
    QList<const TUmdSender*> senders;
    for (const TTarget& t : fTargets)
        senders.append(t.sender.get());
    return senders;
}
