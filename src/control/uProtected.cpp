/*
 * Keeps the operator's on-air marks for the hub the model describes, and raises warnings when
 * someone else moves or locks a marked output. The constructor hooks the change classifier, whose
 * classified batches reach HubChanged. HubChanged first reloads the marks when the hub's identity
 * has changed, then passes each foreign route or lock change on a marked port to Warn. Marks live
 * in fProtected and are saved through the operator settings or kept in fRunMarks, keyed by fHubID.
 * Warnings live in fWarnings, oldest first, and expire after WarningMs on fClock; Warn and Tick
 * prune them and the readers filter them.
 */
#include "control/uProtected.h"

#include "common/uProfileFiles.h"
#include "control/uOperatorSettings.h"
#include "control/uPortNames.h"

#include <algorithm>

TProtectedOutputs::TProtectedOutputs(TVideoHub& hub, TChangeOrigins& classifier, QSettings& settings,
                                     TClock clock, TWallClock wallClock)
    : fHub(hub), fSettings(settings), fClock(std::move(clock)), fWallClock(std::move(wallClock)) {
    connect(&classifier, &TChangeOrigins::Classified, this, &TProtectedOutputs::HubChanged);
    // With no identity yet, no marks are loaded and fHubID stays empty until the first change
    // batch after the hub identifies itself.
    if (!fHub.Identity().isEmpty())
        LoadFor(fHub.Identity());
}

QList<TPortKey> TProtectedOutputs::Protected() const {
    // QSet has no order, so the list is sorted to give callers and the saved setting a stable
    // order.
    QList<TPortKey> outputs(fProtected.cbegin(), fProtected.cend());
    std::sort(outputs.begin(), outputs.end(), PortKeyLess);
    return outputs;
}

void TProtectedOutputs::SetProtected(const TPortKey& output, bool on) {
    // Setting a mark that is already set, or clearing one that is not, changes nothing and emits
    // nothing.
    if (on == fProtected.contains(output))
        return;
    if (on)
        fProtected.insert(output);
    else
        fProtected.remove(output);
    // Marks reach the settings only when the held identity is the hub's ID(); otherwise, including
    // while no identity is held, the whole set is kept in fRunMarks for this run under fHubID.
    if (!fHubID.isEmpty() && fHubID == fHub.ID()) {
        QStringList saved;
        for (const TPortKey& key : Protected())
            saved.append(PortKeyText(key));
        SetProtectedOutputsSetting(fSettings, fHubID, saved);
    } else {
        fRunMarks.insert(fHubID, fProtected);
    }
    emit ProtectedChanged();
}

void TProtectedOutputs::LoadFor(const QString& hubID) {
    fHubID = hubID;
    // The same test as in SetProtected picks the store, so marks are read back from where they
    // were written; saved texts that PortKeyFromText rejects are skipped.
    if (hubID == fHub.ID()) {
        fProtected.clear();
        for (const QString& text : ProtectedOutputsSetting(fSettings, hubID))
            if (const std::optional<TPortKey> key = PortKeyFromText(text))
                fProtected.insert(*key);
    } else {
        // A hub not seen before in this run gets an empty set from value().
        fProtected = fRunMarks.value(hubID);
    }
    // The warnings concern the previous hub's outputs, so they are dropped; WarningsChanged is
    // emitted only when there were some.
    if (!fWarnings.isEmpty()) {
        fWarnings.clear();
        emit WarningsChanged();
    }
    emit ProtectedChanged();
}

QList<TPortKey> TProtectedOutputs::NeedConfirmation(const TPortRoutes& routes) const {
    QList<TPortKey> outputs;
    if (fProtected.isEmpty())
        return outputs;
    // Only routes onto marked ports count; a port the model does not know, or whose route already
    // equals the requested source, needs no confirmation. Example: output 3 is marked and on input
    // 2; routes {3:2, 4:9} give none, {3:5} gives [3].
    for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
        if (!fProtected.contains(it.key()))
            continue;
        const TVideoHub::TPortState output = fHub.PortState(it.key());
        if (output.found && output.route != it.value())
            outputs.append(it.key());
    }
    std::sort(outputs.begin(), outputs.end(), PortKeyLess);
    return outputs;
}

QString TProtectedOutputs::ConfirmationText(const QList<TPortKey>& outputs, const TVideoHub& hub) {
    QStringList names;
    for (const TPortKey& output : outputs)
        names.append(output.level == TPortLevel::plVideo ? NumberAndLabel(hub.Outputs(), output.number)
                                                         : PortKeyName(hub, output));
    // A lone non-video name opens the sentence, so its first letter is raised: "Monitoring output
    // 2 Desk is on air."
    if (names.size() == 1 && outputs.first().level != TPortLevel::plVideo) {
        QString name = names.first();
        name[0] = name[0].toUpper();
        return QStringLiteral("%1 is on air. Change its route?").arg(name);
    }
    if (names.size() == 1)
        return QStringLiteral("Output %1 is on air. Change its route?").arg(names.first());
    return QStringLiteral("Outputs %1 are on air. Change their routes?")
        .arg(names.join(QStringLiteral(", ")));
}

namespace {
// A source in words: the video input's number and label for video, monitoring and processing, the
// partner's for serial ports, the number for frame buffers; "none" for none.
QString NamedSource(const TVideoHub& hub, TPortLevel level, const QString& source) {
    // An empty source, or a serial port's not-linked value, reads "none".
    if (source.isEmpty() || (level == TPortLevel::plSerial && source == SerialNotLinked))
        return QStringLiteral("none");
    if (level == TPortLevel::plSerial) {
        const THubLevelPort* partner = hub.Levels().Port({level, source});
        // A serial partner whose label equals its number has no label of its own, so only its
        // number is shown.
        return NumberAndLabel(source,
                              partner && partner->label != partner->number ? partner->label : QString());
    }
    if (level == TPortLevel::plFrameBuffer)
        return OperatorNumber(source);
    return NumberAndLabel(hub.Inputs(), source);
}
} // namespace

QString TProtectedOutputs::WarningText(const TProtectedWarning& warning, const TVideoHub& hub) {
    const TPortLevel level = warning.output.level;
    const QString output = PortKeyName(hub, warning.output);
    const QString at = warning.time.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    // moved is false when the route stayed put, as after a lock was taken with no switch.
    const bool moved = warning.oldInput != warning.newInput;
    const QString from = NamedSource(hub, level, warning.oldInput);
    const QString to = NamedSource(hub, level, warning.newInput);
    if (warning.lockTaken && moved)
        return QStringLiteral("On air: %1 was locked by another client and switched from %2 to %3 at %4")
            .arg(output, from, to, at);
    if (warning.lockTaken)
        return QStringLiteral("On air: %1 was locked by another client at %2").arg(output, at);
    return QStringLiteral("On air: %1 was switched from %2 to %3 at %4").arg(output, from, to, at);
}

void TProtectedOutputs::HubChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins) {
    // Reloading before the loop makes the new hub's marks, not the previous hub's, decide which
    // changes of this batch warn.
    if (!fHub.Identity().isEmpty() && fHub.Identity() != fHubID)
        LoadFor(fHub.Identity());
    if (fProtected.isEmpty())
        return;
    qint64 now = 0;
    QDateTime time;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const THubChange& change = changes[i];
        // origins is read by the same index as changes, so it must hold at least as many entries;
        // only changes made elsewhere warn.
        if (origins[i] != TChangeOrigin::coElsewhere ||
            !fProtected.contains(TPortKey(change.level, change.key)))
            continue;
        // Only a lock becoming "L" warns; a lock being released is skipped, and so is any other
        // change kind.
        const bool lockTaken = change.kind == THubChangeKind::hckLock && change.after == QLatin1String("L");
        if (change.kind != THubChangeKind::hckRoute && !lockTaken)
            continue;
        // Both clocks are read once, at the first warning of the batch, so every warning from one
        // batch carries the same times.
        if (time.isNull()) {
            now = fClock();
            time = fWallClock();
        }
        Warn(change, lockTaken, now, time);
    }
}

// One warning per output: another change while it is active renews it and keeps the input that was on
// air before the first one, so the route to restore stays the one the operator wants back.
void TProtectedOutputs::Warn(const THubChange& change, bool lockTaken, qint64 now, const QDateTime& time) {
    // Expired warnings are pruned first, so a change after WarningMs starts a fresh warning with a
    // new oldInput instead of renewing the old one.
    fWarnings.removeIf([now](const TProtectedWarning& w) { return now - w.at >= WarningMs; });
    const TPortKey key(change.level, change.key);
    const QString current = fHub.PortState(key).route;
    const auto active = std::find_if(fWarnings.begin(), fWarnings.end(),
                                     [&](const TProtectedWarning& w) { return w.output == key; });
    TProtectedWarning w;
    if (active != fWarnings.end()) {
        w = *active;
        fWarnings.erase(active);
    } else {
        w.output = key;
        // A lock change carries no route, so the output's current route in the model stands for
        // the input.
        w.oldInput = lockTaken ? current : change.before;
    }
    // Example: output 3 on input 2 is switched to 5, then to 7 within WarningMs. The first warning
    // holds 2 to 5 with restore {3:2}, and the renewal holds 2 to 7 with the same restore. A
    // switch back to 2 leaves restore empty.
    w.newInput = lockTaken ? current : change.after;
    // Once any change in a warning's life took the lock, lockTaken stays true through later
    // renewals.
    w.lockTaken = w.lockTaken || lockTaken;
    w.restore.clear();
    if (!w.oldInput.isEmpty() && w.oldInput != w.newInput)
        w.restore.insert(w.output, w.oldInput);
    w.time = time;
    w.at = now;
    // The renewed warning moves to the end, which keeps fWarnings ordered by at, oldest first.
    fWarnings.append(w);
    emit Warned(w);
}

QList<TProtectedWarning> TProtectedOutputs::Warnings() const {
    const qint64 now = fClock();
    QList<TProtectedWarning> active;
    // Walking backwards gives newest first; expired entries are skipped here but left for Tick to
    // remove, as this method is const.
    for (auto it = fWarnings.crbegin(); it != fWarnings.crend(); ++it)
        if (now - it->at < WarningMs)
            active.append(*it);
    return active;
}

qint64 TProtectedOutputs::AgeMs(const TProtectedWarning& warning) const {
    return fClock() - warning.at;
}

bool TProtectedOutputs::IsWarning(const TPortKey& output) const {
    const qint64 now = fClock();
    return std::any_of(fWarnings.cbegin(), fWarnings.cend(), [&](const TProtectedWarning& w) {
        return w.output == output && now - w.at < WarningMs;
    });
}

void TProtectedOutputs::Tick() {
    if (fWarnings.isEmpty())
        return;
    const qint64 now = fClock();
    // WarningsChanged is emitted only when at least one warning expired.
    if (fWarnings.removeIf([now](const TProtectedWarning& w) { return now - w.at >= WarningMs; }) > 0)
        emit WarningsChanged();
}
