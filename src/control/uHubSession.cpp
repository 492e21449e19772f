/*
 * Owns the model of one hub and the helpers built on it (route requests, change classifier, take
 * stage, history, undo, protected outputs, port finder) and turns their signals into notices and
 * state signals of its own. Routes go through SendRoutes, or are staged by ChooseRoutes in take
 * mode; either way consent is asked for protected outputs before anything is sent. Label and lock
 * requests are tracked per port by command tag until the hub reports the change, refuses it, or a
 * wait runs out. Maintain must be called by NextDueMs to drive those waits. Locks this panel held
 * that changed without its asking are kept as lost locks.
 */
#include "control/uHubSession.h"

#include "common/uProfileFiles.h"
#include "control/uPortNames.h"
#include "hub/uHubCommands.h"

#include <algorithm>
#include <optional>

namespace {

// Lock values as change records carry them: "O" held by this panel, "U" unlocked; "L" below means
// another client holds it.
const QString LockOwnedLetter = QStringLiteral("O");
const QString LockUnlockedLetter = QStringLiteral("U");

// Every kind other than an input label reads "output".
QString PortWord(THubChangeKind kind) {
    return kind == THubChangeKind::hckInputLabel ? QStringLiteral("input") : QStringLiteral("output");
}

// What the routes that undoing (or redoing) the latest step would send: its confirmed routes nobody
// changed since.
TPortRoutes RoutesOfLatestStep(const std::deque<TUndoStep>& steps) {
    // Only the newest step counts; routes never confirmed, changed since, or without a before
    // value are left out, so consent is asked only for outputs the step would send.
    TPortRoutes routes;
    if (steps.empty())
        return routes;
    for (const TUndoRoute& r : steps.back().routes)
        if (r.confirmed && !r.changedSince && !r.before.isEmpty())
            routes.insert(r.output, r.before);
    return routes;
}

// "Output Program is locked by another client" for video (by label, as the window has always said
// it), "Serial port 3 VTR is locked by another client" on the other levels.
QString LockedTextOf(const TVideoHub& hub, const TPortKey& output) {
    // Video outputs are named by label, or by their number when the hub reports no such output.
    if (output.level == TPortLevel::plVideo) {
        const TVideoHubIO* r = hub.Outputs().value(output.number);
        return TTakeStage::LockedText(r ? r->xlabel : output.number);
    }
    QString name = PortKeyName(hub, output);
    // Upper-cases the first letter of PortKeyName's text to start the sentence.
    name[0] = name[0].toUpper();
    return name + QStringLiteral(" is locked by another client");
}

} // namespace

THubSession::THubSession(QSettings& settings, TClock clock, TWallClock wallClock)
    : fSettings(settings), fClock(clock) {
    // Each helper takes references to the ones made before it, so this order is required; the
    // destructor releases them in reverse.
    fHub = std::make_unique<TVideoHub>();
    fRequests = std::make_unique<TRouteRequests>(*fHub, clock);
    fClassifier = std::make_unique<TChangeOrigins>(*fHub, *fRequests);
    fStage = std::make_unique<TTakeStage>(*fHub, *fRequests, clock);
    fHistory = std::make_unique<THistory>(*fHub, *fClassifier, wallClock, clock);
    fUndo = std::make_unique<TUndo>(*fHub, *fRequests, *fClassifier);
    fProtected = std::make_unique<TProtectedOutputs>(*fHub, *fClassifier, fSettings, clock, wallClock);
    fFinder = std::make_unique<TPortFinder>();

    connect(fHub.get(), &TVideoHub::Activity, this, &THubSession::Activity);

    connect(fUndo.get(), &TUndo::StepsChanged, this,
            [this] { emit UndoStateChanged(fUndo->CanUndo(), fUndo->CanRedo()); });
    connect(fStage.get(), &TTakeStage::StagedChanged, this,
            [this] { emit StagedCountChanged(fStage->Count()); });
    // Dropped commands were never sent, so their port requests end as "was not sent".
    connect(fHub.get(), &TVideoHub::CommandsDropped, this,
            [this](int count, THubDropReason reason, const QList<quint64>& tags) {
                emit Notice(TVideoHub::DroppedText(count, reason));
                PortRequestsEnded(tags, false);
            });
    connect(fHub.get(), &TVideoHub::CommandWritten, this, &THubSession::PortRequestWritten);
    // Answers lost after sending end as "was not confirmed by the hub".
    connect(fHub.get(), &TVideoHub::AnswersLost, this,
            [this](const QList<quint64>& tags) { PortRequestsEnded(tags, true); });
    connect(fRequests.get(), &TRouteRequests::Settled, this, &THubSession::SayRouteOutcome);
    connect(fHub.get(), &TVideoHub::CommandAnswered, this, &THubSession::PortRequestAnswered);
    // LocksChanged runs before PortRequestsChanged so that a pending lock request of this panel
    // for the port is still listed and the change is not taken for a lost lock.
    connect(fClassifier.get(), &TChangeOrigins::Classified, this,
            [this](const THubChanges& changes, const QList<TChangeOrigin>& origins) {
                LocksChanged(changes, origins);
                PortRequestsChanged(changes);
            });
    connect(fClassifier.get(), &TChangeOrigins::StartedOver, this, [this] {
        if (fLostLocks.isEmpty())
            return;
        // LostLocksChanged is emitted only when there was something to clear.
        fLostLocks.clear(); // another hub: those locks were the other one's
        emit LostLocksChanged(0);
    });
}

THubSession::~THubSession() {
    // The listeners go before what they listen to.
    fFinder.reset();
    fProtected.reset();
    fUndo.reset();
    fHistory.reset();
    fStage.reset();
    fClassifier.reset();
    fRequests.reset();
    // The hub goes last, as every helper holds a reference to it.
    fHub.reset();
}

void THubSession::Maintain() {
    fHub->Maintain();
    fRequests->Tick();
    fProtected->Tick();
    PortRequestsTick();
    // An expired stage is reported as a notice; tseNone says nothing.
    if (const TStageExpiry expiry = fStage->Tick(); expiry != TStageExpiry::tseNone)
        emit Notice(TTakeStage::ExpiryText(expiry));
    const bool connected = fHub->IsConnected();
    // LinkStateChanged fires only when the state differs from the last Maintain.
    if (connected != fWasConnected) {
        fWasConnected = connected;
        emit LinkStateChanged(connected);
    }
}

qint64 THubSession::NextDueMs() const {
    // The earliest due time among hub, route requests, protected outputs, port requests and stage.
    qint64 due = fHub->NextDueMs();
    due = EarlierDue(due, fRequests->NextDueMs());
    due = EarlierDue(due, fProtected->NextDueMs());
    due = EarlierDue(due, PortRequestsDueMs());
    due = EarlierDue(due, fStage->NextDueMs());
    return due;
}

QString THubSession::LinkDownText(const QString& action) {
    return QStringLiteral("%1: nothing was sent, the link to the hub is down").arg(action);
}

bool THubSession::Consent(const QList<TPortKey>& onAir) {
    // With no protected output involved, nothing is asked; with no consent handler set, the answer
    // is no.
    if (onAir.isEmpty())
        return true;
    return fConsent && fConsent->ConfirmProtected(TProtectedOutputs::ConfirmationText(onAir, *fHub));
}

// ---------------------------------------------------------------------------------------- routes

TPortRoutes THubSession::SendRoutes(const TPortRoutes& routes) {
    // Declined outputs are removed and the rest still sent: with three routes and one declined
    // on-air output, two go out. The result is what TUndo::Request returns, or empty when nothing
    // is left.
    TPortRoutes toSend = routes;
    const QList<TPortKey> onAir = fProtected->NeedConfirmation(routes);
    if (!Consent(onAir))
        for (const TPortKey& output : onAir)
            toSend.remove(output);
    if (toSend.isEmpty())
        return {};
    return fUndo->Request(toSend);
}

TVideoHubRoutes THubSession::SendRoutes(const TVideoHubRoutes& routes) {
    return RoutesOfLevel(SendRoutes(VideoPortRoutes(routes)), TPortLevel::plVideo);
}

TVideoHubRoutes THubSession::SendRoutes(TPortLevel level, const TVideoHubRoutes& routes) {
    TPortRoutes keyed;
    // The same numbers keyed on the given level, then converted back to that level's routes.
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        keyed.insert(TPortKey(level, it.key()), it.value());
    return RoutesOfLevel(SendRoutes(keyed), level);
}

void THubSession::SetTakeMode(bool on) {
    // TakeModeChanged fires only on an actual change.
    if (on == fTakeMode)
        return;
    fTakeMode = on;
    emit TakeModeChanged(on);
}

void THubSession::ChooseRoutes(const TPortRoutes& routes) {
    // Outside take mode routes go out at once; in take mode they are staged in sorted order and
    // consent is asked later by TakeStaged.
    if (!fTakeMode) {
        SendRoutes(routes);
        return;
    }
    for (const TPortKey& output : SortedKeys(routes))
        if (fStage->Stage(output, routes.value(output)) == TStageResult::tsrLocked)
            emit Notice(LockedTextOf(*fHub, output));
}

void THubSession::RestoreBefore(quint64 serial) {
    const TPortRoutes routes = fHistory->RoutesBefore(serial);
    // An empty result has two causes that Find tells apart: the serial is known and routing
    // already matches, or the change has left the history.
    if (routes.isEmpty()) {
        emit Notice(fHistory->Find(serial)
                        ? QStringLiteral("Every output is routed as it was before that change")
                        : QStringLiteral("That change is no longer in the history of this hub"));
        return;
    }
    // Take mode and a cleared stage so the stage holds only the restore; nothing is sent until
    // Take.
    SetTakeMode(true);
    fStage->Clear();
    const TStageManyResult result = fStage->StageMany(routes);
    QString text =
        result.changed.size() == 1
            ? QStringLiteral("1 route staged to restore the routing as it was")
            : QStringLiteral("%1 routes staged to restore the routing as it was").arg(result.changed.size());
    if (!result.locked.isEmpty())
        text += QStringLiteral("; %1 locked by another client left out").arg(result.locked.size());
    emit Notice(text);
}

void THubSession::TakeStaged() {
    const TPortRoutes staged = fStage->Staged();
    if (staged.isEmpty())
        return;
    // Returns before Take, so the staged routes stay and the take can be tried again.
    if (!fHub->IsConnected()) {
        emit Notice(LinkDownText(QStringLiteral("Take")));
        return;
    }
    // Declining cancels the whole take, unlike SendRoutes, which drops only the declined outputs.
    if (!Consent(fProtected->NeedConfirmation(staged))) {
        emit Notice(QStringLiteral("Take cancelled: nothing was sent"));
        return;
    }
    const TTakeResult result = fStage->Take();
    // The routes actually sent become an undo step; Taken reports both the staged and the sent
    // routes.
    fUndo->Track(result.sent);
    for (const TPortKey& output : result.locked)
        emit Notice(LockedTextOf(*fHub, output));
    emit Taken(staged, result.sent);
}

void THubSession::UndoLast() {
    if (!fHub->IsConnected()) {
        emit Notice(LinkDownText(QStringLiteral("Undo")));
        return;
    }
    // Declining returns without a notice; nothing is undone.
    if (!Consent(fProtected->NeedConfirmation(RoutesOfLatestStep(fUndo->UndoSteps()))))
        return;
    emit Notice(TUndo::ResultText(QStringLiteral("Undo"), fUndo->Undo(), *fHub));
}

void THubSession::RedoLast() {
    if (!fHub->IsConnected()) {
        emit Notice(LinkDownText(QStringLiteral("Redo")));
        return;
    }
    if (!Consent(fProtected->NeedConfirmation(RoutesOfLatestStep(fUndo->RedoSteps()))))
        return;
    emit Notice(TUndo::ResultText(QStringLiteral("Redo"), fUndo->Redo(), *fHub));
}

void THubSession::RestoreWarning(const TProtectedWarning& warning) {
    if (warning.restore.isEmpty())
        return;
    // A port locked by another client gets the locked notice instead; the restore is requested
    // without asking consent.
    if (fHub->PortState(warning.output).lock == TVideoHubIOLock::vhlLocked) {
        emit Notice(LockedTextOf(*fHub, warning.output));
        return;
    }
    fUndo->Request(warning.restore);
}

void THubSession::SayRouteOutcome(const TPortKey& output, const QString& input, TRouteOutcome outcome) {
    // Confirmed and replaced requests need no notice.
    if (outcome == TRouteOutcome::rroConfirmed || outcome == TRouteOutcome::rroReplaced)
        return;
    if (output.level == TPortLevel::plVideo) {
        const TVideoHubIO* in = fHub->Inputs().value(input);
        const TVideoHubIO* out = fHub->Outputs().value(output.number);
        emit Notice(
            TRouteRequests::OutcomeText(outcome, in ? in->xlabel : input, out ? out->xlabel : output.number));
        return;
    }
    // Other levels: the ports by level word and number, as their labels may repeat across levels.
    QString source;
    // Serial sources are serial ports, or "no serial port" for SerialNotLinked; frame buffers are
    // numbers; other levels take a video input as source.
    if (output.level == TPortLevel::plSerial)
        source = input == SerialNotLinked ? QStringLiteral("no serial port")
                                          : PortKeyName(*fHub, {output.level, input});
    else if (output.level == TPortLevel::plFrameBuffer)
        source = OperatorNumber(input);
    else
        source = QStringLiteral("input ") + NumberAndLabel(fHub->Inputs(), input);
    emit Notice(TRouteRequests::OutcomeText(outcome, source, PortKeyName(*fHub, output)));
}

// ------------------------------------------------------------------------------- lost locks

void THubSession::LocksChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins) {
    // The count before, so LostLocksChanged fires only when the set changed.
    const qsizetype before = fLostLocks.size();
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const THubChange& change = changes[i];
        if (change.kind != THubChangeKind::hckLock)
            continue;
        const TPortKey key(change.level, change.key);
        // This panel holds the lock now, so it is no longer lost.
        if (change.after == LockOwnedLetter) {
            fLostLocks.remove(key);
            continue;
        }
        // A loss needs the lock to have been this panel's ("O") and the change not to come from
        // this panel or from a lock request of this panel still pending for that port.
        if (change.before != LockOwnedLetter || origins.value(i) == TChangeOrigin::coThisPanel ||
            std::any_of(fPortRequests.cbegin(), fPortRequests.cend(), [&](const TPortRequest& r) {
                return r.kind == THubChangeKind::hckLock && r.level == change.level && r.port == change.key;
            }))
            continue;
        fLostLocks.insert(key);
        emit Notice(
            QStringLiteral("The lock this panel held on %1 is gone (%2); Hub > Lock again takes it back")
                .arg(PortKeyName(*fHub, key), change.after == QLatin1String("L")
                                                  ? QStringLiteral("another client holds it now")
                                                  : QStringLiteral("the hub released it")));
    }
    if (fLostLocks.size() != before)
        emit LostLocksChanged(int(fLostLocks.size()));
}

QList<TPortKey> THubSession::LostLocks() const {
    QList<TPortKey> outputs(fLostLocks.cbegin(), fLostLocks.cend());
    // Sorted with PortKeyLess so callers get a stable order from the hash set.
    std::sort(outputs.begin(), outputs.end(), PortKeyLess);
    return outputs;
}

int THubSession::LockAgain() {
    // Returns how many lock requests were sent (nonzero tag); the lost set is cleared even for
    // those that were not.
    const QList<TPortKey> outputs = LostLocks();
    int asked = 0;
    for (const TPortKey& output : outputs)
        if (SetLock(output, TVideoHubIOLockOperation::vhloLock) != 0)
            ++asked;
    fLostLocks.clear();
    if (!outputs.isEmpty())
        emit LostLocksChanged(0);
    return asked;
}

// ------------------------------------------------------------------------------- labels, locks

quint64 THubSession::SetLabels(TVideoHubIOKind kind, const QHash<QString, QString>& labels) {
    // A tag of 0 means nothing was sent; callers and TrackPortRequest treat it so.
    if (labels.isEmpty())
        return 0;
    const bool input = kind == TVideoHubIOKind::vhkInput;
    QStringList ports = labels.keys();
    // Ports in PortNumberLess order; the block ends with an empty line, which the empty QString at
    // the end adds.
    std::sort(ports.begin(), ports.end(), PortNumberLess);
    QStringList lines{input ? QStringLiteral("INPUT LABELS:") : QStringLiteral("OUTPUT LABELS:")};
    for (const QString& port : ports)
        lines.append(port + u' ' + WithoutLineEnds(labels.value(port)));
    lines.append(QString());
    const quint64 tag = fHub->SendRawCommand(lines);
    const THubChangeKind changeKind = input ? THubChangeKind::hckInputLabel : THubChangeKind::hckOutputLabel;
    // All ports share one tag, so a single answer from the hub settles all of them.
    for (const QString& port : ports) {
        fHistory->NoteRequest(changeKind, port, labels.value(port));
        TrackPortRequest(changeKind, port, WithoutLineEnds(labels.value(port)), tag);
    }
    return tag;
}

quint64 THubSession::SendLabelBlocks(const QStringList& lines) {
    // Empty when LabelsCommandLines keeps nothing, and then nothing is sent.
    const QStringList blocks = LabelsCommandLines(lines);
    if (blocks.isEmpty())
        return 0;
    const quint64 tag = fHub->SendRawCommand(blocks);
    // Every item line under a label header is a label this panel asked for.
    THubChangeKind kind = THubChangeKind::hckInputLabel;
    bool inLabelBlock = false;
    // A header line opens a block and an empty line closes it; each line inside is "PORT LABEL",
    // e.g. "3 Camera 3" gives port "3" and label "Camera 3". Lines without a space, or starting
    // with one, are skipped.
    for (const QString& line : blocks) {
        if (line.isEmpty()) {
            inLabelBlock = false;
        } else if (line == QLatin1String("INPUT LABELS:") || line == QLatin1String("OUTPUT LABELS:")) {
            inLabelBlock = true;
            // The first letter tells INPUT LABELS from OUTPUT LABELS.
            kind = line.startsWith(u'I') ? THubChangeKind::hckInputLabel : THubChangeKind::hckOutputLabel;
        } else if (inLabelBlock) {
            const qsizetype space = line.indexOf(u' ');
            if (space <= 0)
                continue;
            const QString port = line.left(space);
            const QString label = line.mid(space + 1);
            fHistory->NoteRequest(kind, port, label);
            TrackPortRequest(kind, port, label, tag);
        }
    }
    return tag;
}

quint64 THubSession::SetLabel(const TPortKey& port, const QString& label) {
    // Labels of video ports are set as output labels.
    if (port.level == TPortLevel::plVideo)
        return SetLabels(TVideoHubIOKind::vhkOutput, {{port.number, label}});
    const THubLevelPort* record = fHub->Levels().Port(port);
    if (!record)
        return 0;
    // The request is tracked under the record's number, which change records carry as their key.
    const QString number = record->number;
    const quint64 tag = fHub->SetLevelLabel(port, label);
    // History notes only a request that was sent; TrackPortRequest ignores tag 0 by itself.
    if (tag != 0)
        fHistory->NoteRequest(THubChangeKind::hckOutputLabel, number, label, port.level);
    TrackPortRequest(THubChangeKind::hckOutputLabel, number, WithoutLineEnds(label), tag, port.level);
    return tag;
}

quint64 THubSession::SetLevelLabels(TPortLevel level, const QHash<QString, QString>& labels) {
    if (level == TPortLevel::plVideo)
        return SetLabels(TVideoHubIOKind::vhkOutput, labels);
    const QStringView header = LevelHeaders(level).labels;
    // A level without a labels header gets nothing sent.
    if (header.isEmpty())
        return 0;
    QStringList ports;
    // Only ports whose record exists with exactly that number are sent; other keys are dropped.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        if (const THubLevelPort* record = fHub->Levels().Port({level, it.key()});
            record && record->number == it.key())
            ports.append(it.key());
    if (ports.isEmpty())
        return 0;
    std::sort(ports.begin(), ports.end(), PortNumberLess);
    QStringList lines{header.toString()};
    for (const QString& port : ports)
        lines.append(port + u' ' + WithoutLineEnds(labels.value(port)));
    lines.append(QString());
    const quint64 tag = fHub->SendRawCommand(lines);
    for (const QString& port : ports)
        TrackPortRequest(THubChangeKind::hckOutputLabel, port, WithoutLineEnds(labels.value(port)), tag,
                         level);
    return tag;
}

quint64 THubSession::SetLock(const TPortKey& port, TVideoHubIOLockOperation op) {
    QString number;
    quint64 tag = 0;
    if (port.level == TPortLevel::plVideo) {
        TVideoHubIO* record = fHub->Outputs().value(port.number);
        if (!record)
            return 0;
        // Video locks are tracked under the record's id.
        number = record->id;
        tag = fHub->SetOutputLock(record, op);
    } else {
        const THubLevelPort* record = fHub->Levels().Port(port);
        if (!record)
            return 0;
        number = record->number;
        tag = fHub->SetLevelLock(port, op);
    }
    if (tag != 0)
        fHistory->NoteLock({port.level, number}, op);
    // The expected after value is "O" for a lock and "U" for an unlock, matched later by
    // PortRequestsChanged.
    TrackPortRequest(THubChangeKind::hckLock, number,
                     op == TVideoHubIOLockOperation::vhloLock ? LockOwnedLetter : LockUnlockedLetter, tag,
                     port.level);
    return tag;
}

void THubSession::TrackPortRequest(THubChangeKind kind, const QString& port, const QString& value,
                                   quint64 tag, TPortLevel level) {
    if (tag == 0)
        return;
    // A newer request for the same port and kind takes the place of the older one.
    fPortRequests.removeIf(
        [&](const TPortRequest& r) { return r.kind == kind && r.port == port && r.level == level; });
    // Starts neither written nor acknowledged; since is reset when either happens.
    fPortRequests.append({kind, port, value, tag, false, false, fClock(), level});
}

QString THubSession::PortRequestName(const TPortRequest& request) const {
    if (request.level != TPortLevel::plVideo) {
        const QString name = PortKeyName(*fHub, {request.level, request.port});
        return request.kind == THubChangeKind::hckLock ? QStringLiteral("The lock change of %1").arg(name)
                                                       : QStringLiteral("The new label of %1").arg(name);
    }
    if (request.kind == THubChangeKind::hckLock)
        return QStringLiteral("The lock change of output %1")
            .arg(NumberAndLabel(fHub->Outputs(), request.port));
    const bool input = request.kind == THubChangeKind::hckInputLabel;
    return QStringLiteral("The new label of %1 %2")
        .arg(PortWord(request.kind), NumberAndLabel(input ? fHub->Inputs() : fHub->Outputs(), request.port));
}

// A request ends only when the hub reports that kind, level and port with exactly the value asked
// for; another value leaves it waiting until PortRequestsTick gives up.
void THubSession::PortRequestsChanged(const THubChanges& changes) {
    if (fPortRequests.isEmpty())
        return;
    for (const THubChange& change : changes)
        fPortRequests.removeIf([&](const TPortRequest& r) {
            return r.kind == change.kind && r.level == change.level && r.port == change.key &&
                   r.value == change.after;
        });
}

void THubSession::PortRequestAnswered(quint64 tag, bool acknowledged) {
    const qint64 now = fClock();
    QStringList refused;
    // Walking backwards keeps removeAt from skipping entries; prepend then puts the refusals back
    // in list order.
    for (qsizetype i = fPortRequests.size() - 1; i >= 0; --i) {
        TPortRequest& r = fPortRequests[i];
        if (r.tag != tag)
            continue;
        if (!acknowledged) {
            refused.prepend(PortRequestName(r) + QStringLiteral(" was refused by the hub"));
            fPortRequests.removeAt(i);
        } else if (!r.acknowledged) {
            r.acknowledged = true;
            r.since = now;
        }
    }
    for (const QString& text : refused)
        emit Notice(text);
}

void THubSession::PortRequestWritten(quint64 tag) {
    const qint64 now = fClock();
    for (TPortRequest& r : fPortRequests)
        if (r.tag == tag && !r.written) {
            // Writing starts the AnswerWaitMs wait for the hub's answer.
            r.written = true;
            r.since = now;
        }
}

// Dropped before they were sent (sent false), or the link ended before the hub answered them.
void THubSession::PortRequestsEnded(const QList<quint64>& tags, bool sent) {
    QStringList ended;
    fPortRequests.removeIf([&](const TPortRequest& r) {
        // Acknowledged requests stay: the hub answered, and they still wait for the change report.
        if (r.acknowledged || !tags.contains(r.tag))
            return false;
        ended.append(PortRequestName(r) + (sent ? QStringLiteral(" was not confirmed by the hub")
                                                : QStringLiteral(" was not sent")));
        return true;
    });
    for (const QString& text : ended)
        emit Notice(text);
}

qint64 THubSession::PortRequestsDueMs() const {
    if (fPortRequests.isEmpty())
        return NoDue;
    const qint64 now = fClock();
    return EarliestDue(fPortRequests, [&](const TPortRequest& r) {
        // Not yet written, so no deadline until the link carries it.
        if (!r.written && !r.acknowledged)
            return NoDue; // waiting for the link
        return DueAfter(now - r.since, r.acknowledged ? ConfirmWaitMs : TRouteRequests::AnswerWaitMs);
    });
}

void THubSession::PortRequestsTick() {
    if (fPortRequests.isEmpty())
        return;
    const qint64 now = fClock();
    QStringList late;
    fPortRequests.removeIf([&](const TPortRequest& r) {
        if (!r.written && !r.acknowledged)
            return false; // waiting for the link
        // A request expires once the wait of its stage has passed since since; notices go out only
        // after removeIf has finished.
        const int wait = r.acknowledged ? ConfirmWaitMs : TRouteRequests::AnswerWaitMs;
        if (now - r.since < wait)
            return false;
        late.append(PortRequestName(r) + QStringLiteral(" was not confirmed by the hub"));
        return true;
    });
    for (const QString& text : late)
        emit Notice(text);
}
