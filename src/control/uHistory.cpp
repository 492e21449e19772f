/*
 * Records each batch the classifier publishes as entries in a bounded ring and serves them to the
 * history panel, CSV export, output tool tips and undo. HubChanged turns each classified record
 * into an entry. It takes the origin from the classifier, or from a pending note this panel made
 * for a label or lock change. Labels are resolved as they stood when each change was made, not as
 * the model holds them after the batch. Entries are addressed by serial number: serials run from 1
 * to fTotal, and IndexOfSerial maps a kept serial to its ring slot, so Newest, Find, Rows,
 * LastSources and RoutesBefore all read through it.
 */
#include "control/uHistory.h"

#include "common/uCsv.h"
#include "control/uPortNames.h"
#include "hub/uHubCommands.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace {

// The lock letters, shared by every entry that holds one.
const QString LockUnlocked = QStringLiteral("U");
const QString LockOwned = QStringLiteral("O");
const QString LockLocked = QStringLiteral("L");

// Returns one of the shared constants so every entry's lock letter shares its text; any letter
// other than "O" or "L", including an empty one, reads as unlocked.
const QString& SharedLockLetter(const QString& letter) {
    if (letter == LockOwned)
        return LockOwned;
    if (letter == LockLocked)
        return LockLocked;
    return LockUnlocked;
}

// A filter as typed, prepared once for many entries.
struct TPortFilter {
    QString text;
    bool number = false;
    qulonglong operatorNumber = 0;

    // The filter is a number only when every character is a digit; toULongLong clears number again
    // when the digits overflow, so such a filter then matches by label alone.
    explicit TPortFilter(const QString& typed) : text(typed.trimmed()) {
        number = !text.isEmpty() &&
                 std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (number)
            operatorNumber = text.toULongLong(&number);
    }

    bool Matches(const THistoryEntry& e) const {
        if (text.isEmpty())
            return true;
        if (number) {
            bool ok = false;
            const qulonglong port = e.port.toULongLong(&ok);
            // Operator numbers count from 1 and the hub's from 0: typed "3" matches the entry
            // whose port is "2".
            if (ok && port + 1 == operatorNumber)
                return true;
        }
        if (e.portLabel.contains(text, Qt::CaseInsensitive))
            return true;
        // A label change's portLabel is its new label, so testing before as well lets it match by
        // its old label too.
        const bool labelChange =
            e.kind == THubChangeKind::hckOutputLabel || e.kind == THubChangeKind::hckInputLabel;
        return labelChange && e.before.contains(text, Qt::CaseInsensitive);
    }
};

// An empty input is a route to no source (also a serial port that is not linked, see
// FillLevelEntry).
QString RouteText(const QString& input, const QString& label) {
    if (input.isEmpty())
        return QStringLiteral("none");
    return NumberAndLabel(input, label);
}

QString LockText(const QString& letter) {
    if (letter == LockOwned)
        return QStringLiteral("Locked by this panel");
    if (letter == LockLocked)
        return QStringLiteral("Locked by another client");
    return QStringLiteral("Unlocked");
}

QString ChangeText(THubChangeKind kind) {
    switch (kind) {
    case THubChangeKind::hckRoute:
        return QStringLiteral("Route");
    case THubChangeKind::hckLock:
        return QStringLiteral("Lock");
    case THubChangeKind::hckOutputLabel:
        return QStringLiteral("Output label");
    case THubChangeKind::hckInputLabel:
        return QStringLiteral("Input label");
    default:
        return QString();
    }
}

QString OriginText(THistoryOrigin origin) {
    return origin == THistoryOrigin::hoThisPanel ? QStringLiteral("this panel") : QStringLiteral("elsewhere");
}

QDateTime LocalTime(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
}

} // namespace

THistory::THistory(TVideoHub& hub, TChangeOrigins& classifier, TWallClock wallClock, TClock clock)
    : fHub(hub), fOrigins(classifier), fOutputs(hub.Outputs()), fInputs(hub.Inputs()),
      fWallClock(std::move(wallClock)), fClock(std::move(clock)) {
    // Only Classified is listened to, so every batch arrives after the route requests have settled
    // what it confirms.
    connect(&classifier, &TChangeOrigins::Classified, this, &THistory::HubChanged);
}

void THistory::NoteRequest(THubChangeKind kind, const QString& port, const QString& value, TPortLevel level) {
    const qint64 now = fClock();
    // Stale notes are pruned here, on each new request, so the list stays short; TakeNote only
    // skips them.
    fNotes.removeIf([now](const TNote& n) { return now - n.at > NoteWaitMs; });
    const bool label = kind == THubChangeKind::hckOutputLabel || kind == THubChangeKind::hckInputLabel;
    // Labels are stored without line ends so that they compare equal to the label the hub reports
    // back.
    fNotes.append({kind, level, port, label ? WithoutLineEnds(value) : value, now});
}

void THistory::NoteLock(const TPortKey& output, TVideoHubIOLockOperation op) {
    NoteRequest(THubChangeKind::hckLock, output.number,
                op == TVideoHubIOLockOperation::vhloLock ? LockOwned : LockUnlocked, output.level);
}

// Takes the first fresh note that matches kind, level, port and resulting value exactly, and
// removes it so that each note attributes one change at most.
bool THistory::TakeNote(const THubChange& change, qint64 now) {
    for (qsizetype i = 0; i < fNotes.size(); ++i) {
        const TNote& n = fNotes[i];
        if (now - n.at > NoteWaitMs)
            continue;
        if (n.kind == change.kind && n.level == change.level && n.port == change.key &&
            n.value == change.after) {
            fNotes.removeAt(i);
            return true;
        }
    }
    return false;
}

namespace {

// The labels a route or lock change had when it was made, where a label change later in the same
// batch has changed them since (the model holds every label as it is after the whole batch).
struct TLabelsThen {
    std::optional<QString> port, before, after;
};

// Returns an empty vector when the batch changes no label; LabelThen then falls back to the
// model's records, which hold the right labels in that case.
std::vector<TLabelsThen> LabelsThen(const THubChanges& changes) {
    const bool labels = std::any_of(changes.cbegin(), changes.cend(), [](const THubChange& c) {
        return c.kind == THubChangeKind::hckOutputLabel || c.kind == THubChangeKind::hckInputLabel;
    });
    if (!labels)
        return {};
    // Example: batch [route of output 1, output 1 label "A"→"B"]. Walking back, the label change
    // stores outputs["1"]="A" first, so the route at index 0 gets port label "A" while the model
    // already holds "B".
    std::vector<TLabelsThen> then(size_t(changes.size()));
    // Walking back from the end: a port's label just after change i is the label its first later
    // label change replaced, or the model's when it has none.
    QHash<QString, QString> outputs, inputs;
    auto find = [](const QHash<QString, QString>& labels, const QString& port) -> std::optional<QString> {
        const auto it = labels.constFind(port);
        return it == labels.cend() ? std::nullopt : std::optional<QString>(*it);
    };
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        const THubChange& c = changes[i];
        if (c.level != TPortLevel::plVideo)
            continue; // other levels take their labels from the model (HubChanged)
        switch (c.kind) {
        case THubChangeKind::hckRoute:
            then[size_t(i)] = {find(outputs, c.key), find(inputs, c.before), find(inputs, c.after)};
            break;
        case THubChangeKind::hckLock:
            then[size_t(i)].port = find(outputs, c.key);
            break;
        case THubChangeKind::hckOutputLabel:
            outputs.insert(c.key, c.before);
            break;
        case THubChangeKind::hckInputLabel:
            inputs.insert(c.key, c.before);
            break;
        default:
            break;
        }
    }
    return then;
}

// which picks one of the three labels by pointer to member; without a recorded label it takes the
// model record's, or "" when the port has no record.
QString LabelThen(const std::vector<TLabelsThen>& then, qsizetype i,
                  std::optional<QString> TLabelsThen::*which, const TVideoHubIO* record) {
    if (!then.empty() && (then[size_t(i)].*which).has_value())
        return *(then[size_t(i)].*which);
    return record ? record->xlabel : QString();
}

} // namespace

void THistory::HubChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins) {
    const std::vector<TLabelsThen> then = LabelsThen(changes);
    qint64 msecs = 0;
    bool timed = false;
    qsizetype added = 0;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const THubChange& change = changes[i];
        // The history's rows are routes, labels and locks (other records classify as the hub's state).
        if (change.kind == THubChangeKind::hckPortAdded && change.level == TPortLevel::plVideo)
            (change.portKind == TVideoHubIOKind::vhkInput ? fInputs : fOutputs).Added(change.key);
        if (origins[i] == TChangeOrigin::coHubState)
            continue;
        if (change.kind != THubChangeKind::hckRoute && change.kind != THubChangeKind::hckLock &&
            change.kind != THubChangeKind::hckOutputLabel && change.kind != THubChangeKind::hckInputLabel)
            continue;
        // The wall clock is read once per batch, and only once an entry is actually recorded, so
        // all entries of one batch share a time.
        if (!timed) {
            msecs = fWallClock().toMSecsSinceEpoch();
            timed = true;
        }
        THistoryEntry e;
        e.msecs = msecs;
        e.kind = change.kind;
        e.generation = fOrigins.Generation();
        e.origin = origins[i] == TChangeOrigin::coThisPanel ? THistoryOrigin::hoThisPanel
                                                            : THistoryOrigin::hoElsewhere;
        // Route origins are fully settled by the classifier; only label and lock changes
        // classified as elsewhere may be claimed by a note. Checking for notes first avoids
        // reading the clock.
        if (e.origin == THistoryOrigin::hoElsewhere && change.kind != THubChangeKind::hckRoute &&
            !fNotes.isEmpty() && TakeNote(change, fClock()))
            e.origin = THistoryOrigin::hoThisPanel;
        e.level = change.level;
        if (change.level != TPortLevel::plVideo) {
            FillLevelEntry(e, change);
            Append(std::move(e));
            ++added;
            continue;
        }
        // Port numbers and labels are taken from the model's records, whose texts they share.
        const bool input = change.kind == THubChangeKind::hckInputLabel;
        const TVideoHubIO* port = (input ? fInputs : fOutputs).Find(change.key);
        // Using the record's id shares its text; the change's own key is the fallback when the
        // model has no such port.
        e.port = port ? port->id : change.key;
        switch (change.kind) {
        case THubChangeKind::hckRoute: {
            const TVideoHubIO* from = fInputs.Find(change.before);
            const TVideoHubIO* to = fInputs.Find(change.after);
            e.before = from ? from->id : change.before;
            e.after = to ? to->id : change.after;
            e.beforeLabel = LabelThen(then, i, &TLabelsThen::before, from);
            e.afterLabel = LabelThen(then, i, &TLabelsThen::after, to);
            e.portLabel = LabelThen(then, i, &TLabelsThen::port, port);
            break;
        }
        case THubChangeKind::hckLock:
            e.before = SharedLockLetter(change.before);
            e.after = SharedLockLetter(change.after);
            e.portLabel = LabelThen(then, i, &TLabelsThen::port, port);
            break;
        default: // labels
            e.before = change.before;
            e.after = change.after;
            e.portLabel = change.after;
            break;
        }
        Append(std::move(e));
        ++added;
    }
    // The panel is told only when at least one entry was added, not for batches that were all hub
    // state.
    if (added > 0)
        emit Recorded(added);
}

// A change of a level other than video: labels from the level's records (the sources' from the video
// inputs or the level's own ports, as the level routes).
void THistory::FillLevelEntry(THistoryEntry& e, const THubChange& change) const {
    // Labels come from the level's own records: a serial route's sources from the serial ports it
    // links to, frame buffer sources get no label, and any other level's sources come from the
    // video inputs.
    const THubLevels& levels = fHub.Levels();
    const THubLevelPort* port = levels.Port({change.level, change.key});
    e.port = change.key;
    auto sourceLabel = [&](const QString& source) -> QString {
        if (change.level == TPortLevel::plSerial) {
            const THubLevelPort* partner = levels.Port({change.level, source});
            return partner ? partner->label : QString();
        }
        if (change.level == TPortLevel::plFrameBuffer)
            return QString();
        const TVideoHubIO* input = fInputs.Find(source);
        return input ? input->xlabel : QString();
    };
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        // SerialNotLinked becomes "" so the row reads "none" and LastSources skips it;
        // RoutesBefore turns "" back into SerialNotLinked.
        e.before = change.level == TPortLevel::plSerial && change.before == SerialNotLinked ? QString()
                                                                                            : change.before;
        e.after = change.level == TPortLevel::plSerial && change.after == SerialNotLinked ? QString()
                                                                                          : change.after;
        e.beforeLabel = sourceLabel(e.before);
        e.afterLabel = sourceLabel(e.after);
        e.portLabel = port ? port->label : QString();
        break;
    case THubChangeKind::hckLock:
        e.before = SharedLockLetter(change.before);
        e.after = SharedLockLetter(change.after);
        e.portLabel = port ? port->label : QString();
        break;
    default: // labels
        e.before = change.before;
        e.after = change.after;
        e.portLabel = change.after;
        break;
    }
}

void THistory::Append(THistoryEntry&& entry) {
    // fTotal grows on every append, full or not, so it is always the serial of the newest entry.
    ++fTotal;
    const qsizetype size = Count();
    if (size < Limit) {
        // Growth below Limit reserves double the size, at least 1024 and at most Limit, so the
        // ring never reserves more than Limit slots.
        if (fRing.size() == fRing.capacity())
            fRing.reserve(size_t(std::min<qsizetype>(std::max<qsizetype>(2 * size, 1024), Limit)));
        fRing.push_back(std::move(entry));
        return;
    }
    // Once full, the oldest entry sits at fHead; it is overwritten and fHead moves on to the next
    // oldest.
    fRing[size_t(fHead)] = std::move(entry);
    fHead = (fHead + 1) % Limit;
}

qsizetype THistory::IndexOfSerial(quint64 serial) const {
    const auto size = quint64(fRing.size());
    // Kept serials run from fTotal - size + 1 to fTotal; serial 0, a future serial or an older one
    // is not kept. After Clear, size is 0, so every serial fails here.
    if (serial == 0 || serial > fTotal || serial + size <= fTotal)
        return -1;
    // Example: size 4, fTotal 10, fHead 2 keeps serials 7 to 10. Serial 8 has offset 1, slot
    // (2+1)%4 = 3; serial 10 has slot 1, just before the head.
    const quint64 offset = serial - (fTotal - size + 1);
    return qsizetype((quint64(fHead) + offset) % size);
}

const THistoryEntry& THistory::Newest(qsizetype i) const {
    Q_ASSERT(i >= 0 && i < Count());
    // The i-th newest has serial fTotal - i, which is always kept because i < Count().
    return fRing[size_t(IndexOfSerial(fTotal - quint64(i)))];
}

const THistoryEntry* THistory::Find(quint64 serial) const {
    const qsizetype i = IndexOfSerial(serial);
    return i < 0 ? nullptr : &fRing[size_t(i)];
}

bool THistory::Matches(const THistoryEntry& entry, const QString& filter) {
    return TPortFilter(filter).Matches(entry);
}

QList<quint64> THistory::Matching(const QString& filter) const {
    const TPortFilter f(filter);
    QList<quint64> serials;
    for (qsizetype i = 0; i < Count(); ++i)
        if (f.Matches(Newest(i)))
            serials.append(fTotal - quint64(i));
    return serials;
}

THistoryRow THistory::Row(quint64 serial) const {
    const THistoryEntry* e = Find(serial);
    return e ? Row(*e, serial) : THistoryRow();
}

THistoryRow THistory::Row(const THistoryEntry& e, quint64 serial) const {
    THistoryRow row;
    row.serial = serial;
    row.time = LocalTime(e.msecs);
    if (e.level == TPortLevel::plVideo) {
        row.port =
            (e.kind == THubChangeKind::hckInputLabel ? QStringLiteral("Input ") : QStringLiteral("Output ")) +
            OperatorNumber(e.port);
        row.change = ChangeText(e.kind);
    } else {
        QString word = PortLevelPortWord(e.level);
        // Only the first letter of the level's word is raised, to start the cell.
        word[0] = word[0].toUpper();
        row.port = word + u' ' + OperatorNumber(e.port);
        // On levels other than video a port has a single kind of label, so an output label change
        // reads "Label".
        row.change = e.kind == THubChangeKind::hckOutputLabel ? QStringLiteral("Label") : ChangeText(e.kind);
    }
    row.portLabel = e.portLabel;
    switch (e.kind) {
    case THubChangeKind::hckRoute:
        row.before = RouteText(e.before, e.beforeLabel);
        row.after = RouteText(e.after, e.afterLabel);
        break;
    case THubChangeKind::hckLock:
        row.before = LockText(e.before);
        row.after = LockText(e.after);
        break;
    default:
        row.before = e.before;
        row.after = e.after;
        break;
    }
    row.by = OriginText(e.origin);
    return row;
}

QList<THistoryRow> THistory::Rows(const QString& filter, qsizetype max) const {
    const TPortFilter f(filter);
    QList<THistoryRow> rows;
    // max bounds the matching rows, not the entries scanned; a negative max lists them all.
    for (qsizetype i = 0; i < Count() && (max < 0 || rows.size() < max); ++i) {
        const THistoryEntry& e = Newest(i);
        if (f.Matches(e))
            rows.append(Row(e, fTotal - quint64(i)));
    }
    return rows;
}

QList<QStringList> THistory::CsvRecords(const QString& filter) const {
    // The header row comes first, then one record per matching row, newest first.
    QList<QStringList> records{{QStringLiteral("Time"), QStringLiteral("Port"), QStringLiteral("Label"),
                                QStringLiteral("Change"), QStringLiteral("Before"), QStringLiteral("After"),
                                QStringLiteral("By")}};
    for (const THistoryRow& r : Rows(filter))
        records.append({r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), r.port, r.portLabel,
                        r.change, r.before, r.after, r.by});
    return records;
}

void THistory::ExportCsv(const QString& fileName, const QString& filter) const {
    WriteCsvFile(fileName, CsvRecords(filter));
}

QList<THistorySource> THistory::LastSources(const TPortKey& output, int count) const {
    QList<THistorySource> sources;
    const quint32 generation = fOrigins.Generation();
    for (qsizetype i = 0; i < Count() && sources.size() < count; ++i) {
        const THistoryEntry& e = Newest(i);
        // Only route changes of this destination made on the current hub count, and a change to no
        // source is skipped, so the list holds real sources only.
        if (e.kind != THubChangeKind::hckRoute || e.level != output.level || e.port != output.number ||
            e.generation != generation || e.after.isEmpty())
            continue;
        sources.append({e.after, e.afterLabel, LocalTime(e.msecs), e.origin});
    }
    return sources;
}

QString THistory::SourcesToolTip(const TPortKey& output) const {
    // The local date decides whether a source's time is shown with or without its date.
    const QDate today = fWallClock().toLocalTime().date();
    QStringList lines;
    for (const THistorySource& s : LastSources(output)) {
        const QString when = s.time.date() == today ? s.time.toString(QStringLiteral("HH:mm:ss"))
                                                    : s.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        lines.append(QStringLiteral("%1 since %2 (%3)")
                         .arg(RouteText(s.input, s.inputLabel), when, OriginText(s.origin)));
    }
    return lines.join(u'\n');
}

TPortRoutes THistory::RoutesBefore(quint64 serial) const {
    const THistoryEntry* first = Find(serial);
    const quint32 generation = fOrigins.Generation();
    // Changes made on an earlier hub say nothing about the current one's routing.
    if (!first || first->generation != generation)
        return {};
    // Each destination's route just before the change: what its earliest route change from then on
    // replaced.
    TPortRoutes before;
    // Every serial from a kept serial up to fTotal is also kept, so IndexOfSerial never yields -1
    // here. Example: 5: out 1 2→3, 6: out 1 3→4; from serial 5 out 1 wants "2", the value its
    // earliest later change replaced.
    for (quint64 s = serial; s <= fTotal; ++s) {
        const THistoryEntry& e = fRing[size_t(IndexOfSerial(s))];
        if (e.kind == THubChangeKind::hckRoute && e.generation == generation && !before.contains(e.Port()))
            before.insert(e.Port(), e.before);
    }
    TPortRoutes routes;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // A serial port that was not linked before is unlinked again.
        const QString wanted = it.value().isEmpty() && it.key().level == TPortLevel::plSerial
                                   ? SerialNotLinked.toString()
                                   : it.value();
        if (wanted.isEmpty())
            continue;
        // A destination is restored only when the model knows it, a source for the wanted value
        // exists, and that source differs from the current route.
        const TVideoHub::TPortState now = fHub.PortState(it.key());
        const QString source = fHub.SourceFor(it.key(), wanted);
        if (now.found && !source.isEmpty() && now.route != source)
            routes.insert(it.key(), source);
    }
    return routes;
}

void THistory::Clear() {
    // Swapping with an empty vector frees the ring's memory, unlike clear(). fTotal and the notes
    // are kept, so serials continue where they left off.
    std::vector<THistoryEntry>().swap(fRing);
    fHead = 0;
}
