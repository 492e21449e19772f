/*
 * Pushes the selected differences of a comparison, labels and routes on each level, to the hub and
 * follows each item until the hub settles it. Start groups the selected, pushable items into one
 * table per kind and level; Send confirms items the hub already holds, sends the rest through the
 * session and records each item's block tag in fTagOf and each block's written, acknowledged and
 * since state in fBlocks. Hub signals then move items on: a matching reported change confirms, NAK
 * refuses, a dropped block means not sent, a lost answer means not confirmed, and Tick settles
 * items whose wait ran out. fSending counts items in spSending, and Done is emitted when it
 * reaches zero.
 */
#include "control/uSnapshotPush.h"

#include "common/uQuarvelError.h"
#include "control/uHubSession.h"
#include "control/uPortNames.h"

#include <QMap>

namespace {

// The separators keep kind, level and port apart, so an item and a reported change for the same
// destination build the same key.
QString ItemKey(TCompareKind kind, TPortLevel level, const QString& port) {
    return QString::number(int(kind)) + u'/' + QString::number(int(level)) + u'/' + port;
}

QString DestinationName(TPortLevel level, const QString& port) {
    return (level == TPortLevel::plVideo ? QStringLiteral("video ") : QString()) + PortLevelPortWord(level) +
           u' ' + OperatorNumber(port);
}

} // namespace

// A set level excludes items of other levels; device and count differences are never selected.
bool TPushFilter::Selects(const TCompareItem& item) const {
    if (level && item.level != *level)
        return false;
    switch (item.kind) {
    case TCompareKind::ckInputLabel:
    case TCompareKind::ckLabel:
        return labels;
    case TCompareKind::ckRoute:
        return routes;
    case TCompareKind::ckDevice:
    case TCompareKind::ckCount:
        break;
    }
    return false;
}

QString TPushPreview::Text() const {
    const auto many = [](qsizetype n, const char* one, const char* more) {
        return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : more);
    };
    // Only what changes is named: "Push 2 routes?", not "Push 0 labels and 2 routes?".
    QStringList what;
    // Labels are named also when both counts are zero, so the text reads "Push 0 labels?" rather
    // than "Push ?". Labels 1 and routes 2 give "Push 1 label and 2 routes?".
    if (labels > 0 || routes == 0)
        what << many(labels, "label", "labels");
    if (routes > 0)
        what << many(routes, "route", "routes");
    QString text = QStringLiteral("Push %1?").arg(what.join(QStringLiteral(" and ")));
    if (!onAir.isEmpty())
        text += QStringLiteral(" %1 on air would be switched: %2.")
                    .arg(many(onAir.size(), "protected output", "protected outputs"),
                         onAir.join(QStringLiteral(", ")));
    if (!lockedElsewhere.isEmpty())
        text += QStringLiteral(" %1 locked by another client will not change: %2.")
                    .arg(many(lockedElsewhere.size(), "destination", "destinations"),
                         lockedElsewhere.join(QStringLiteral(", ")));
    // Unpushable differences are only counted, not listed.
    if (!missing.isEmpty())
        text += QStringLiteral(" %1 cannot be pushed: the hub lacks the port.")
                    .arg(many(missing.size(), "difference", "differences"));
    return text;
}

TSnapshotPush::TSnapshotPush(THubSession& session, QList<TCompareItem> items, TClock clock)
    : fSession(session), fClock(std::move(clock)), fItems(std::move(items)) {
    TVideoHub& hub = session.Hub();
    connect(&hub, &TVideoHub::Changed, this, &TSnapshotPush::OnChanges);
    connect(&hub, &TVideoHub::CommandAnswered, this, &TSnapshotPush::OnAnswered);
    connect(&hub, &TVideoHub::CommandWritten, this, &TSnapshotPush::OnWritten);
    // The drop count and reason are ignored; only the tags matter.
    connect(&hub, &TVideoHub::CommandsDropped, this, [this](int, THubDropReason, const QList<quint64>& tags) {
        OnEnded(tags, TPushState::spNotSent);
    });
    connect(&hub, &TVideoHub::AnswersLost, this,
            [this](const QList<quint64>& tags) { OnEnded(tags, TPushState::spNotConfirmed); });
}

int TSnapshotPush::Count(TPushState state) const {
    int n = 0;
    for (const TCompareItem& item : fItems)
        if (item.state == state)
            ++n;
    return n;
}

// Input labels come from the input record, video outputs from the output record, and other levels
// from the level's port; a port the hub lacks gives an empty string.
QString TSnapshotPush::HubValue(const TCompareItem& item) const {
    const TVideoHub& hub = fSession.Hub();
    if (item.kind == TCompareKind::ckInputLabel) {
        const TVideoHubIO* r = hub.Inputs().value(item.port);
        return r ? r->xlabel : QString();
    }
    if (item.level == TPortLevel::plVideo) {
        const TVideoHubIO* r = hub.Outputs().value(item.port);
        return !r ? QString() : item.kind == TCompareKind::ckRoute ? r->route : r->xlabel;
    }
    const THubLevelPort* port = hub.Levels().Port({item.level, item.port});
    return !port ? QString() : item.kind == TCompareKind::ckRoute ? port->route : port->label;
}

// Uses the same selection as Start. A selected item that cannot be pushed goes to missing; a route
// onto a locked destination still counts in routes and is also listed as locked elsewhere.
TPushPreview TSnapshotPush::Preview(const TPushFilter& filter) const {
    TPushPreview preview;
    const TVideoHub& hub = fSession.Hub();
    TVideoHubRoutes video;
    for (const TCompareItem& item : fItems) {
        if (!filter.Selects(item))
            continue;
        if (!item.pushable) {
            preview.missing.append(CompareItemText(item));
            continue;
        }
        if (item.kind != TCompareKind::ckRoute) {
            ++preview.labels;
            continue;
        }
        ++preview.routes;
        // Defaults to unlocked, so a destination the hub lacks is not listed as locked.
        TVideoHubIOLock lock = TVideoHubIOLock::vhlUnlocked;
        if (item.level == TPortLevel::plVideo) {
            video.insert(item.port, item.wanted);
            if (const TVideoHubIO* r = hub.Outputs().value(item.port))
                lock = r->lock;
        } else if (const THubLevelPort* port = hub.Levels().Port({item.level, item.port})) {
            lock = port->lock;
        }
        if (lock == TVideoHubIOLock::vhlLocked)
            preview.lockedElsewhere.append(DestinationName(item.level, item.port));
    }
    // Only video routes are checked against protection, so onAir lists protected video outputs
    // only.
    for (const TPortKey& output : fSession.Protected().NeedConfirmation(video))
        preview.onAir.append(NumberAndLabel(hub.Outputs(), output.number));
    return preview;
}

// A push starts once; a later call sends nothing and returns 0. The return value is the number of
// items left sending.
int TSnapshotPush::Start(const TPushFilter& filter) {
    if (fStarted)
        return 0;
    fStarted = true;
    // One block per table: (kind, level) in the order of the items.
    QMap<int, QList<int>> tables;
    // kind * PortLevelCount + level gives each kind and level its own key, and the QMap sends the
    // tables in ascending key order: by kind first, then by level.
    for (int i = 0; i < fItems.size(); ++i) {
        const TCompareItem& item = fItems[i];
        if (item.pushable && filter.Selects(item))
            tables[int(item.kind) * PortLevelCount + int(item.level)].append(i);
    }
    for (const QList<int>& indexes : tables)
        Send(indexes);
    // When nothing is left sending (nothing selected, all already held, or every send failed),
    // Done is emitted at once so the caller is not left waiting.
    if (fSending == 0)
        emit Done();
    return Count(TPushState::spSending);
}

void TSnapshotPush::Send(const QList<int>& indexes) {
    const TCompareItem& first = fItems[indexes.first()];
    const TPortLevel level = first.level;
    QHash<QString, QString> values;
    for (const int i : indexes)
        values.insert(fItems[i].port, fItems[i].wanted);
    // What the hub holds already needs no block.
    for (const int i : indexes)
        if (HubValue(fItems[i]) == fItems[i].wanted) {
            values.remove(fItems[i].port);
            Settle(i, TPushState::spConfirmed);
        }
    if (values.isEmpty())
        return;
    // A port missing from this map, or mapped to 0, had no block sent for it.
    QHash<QString, quint64> tags; // port -> tag of the block that carries it
    try {
        if (first.kind == TCompareKind::ckRoute) {
            // The route requests follow every level's routes; each carries its block's tag.
            const TVideoHubRoutes sent = fSession.SendRoutes(level, values);
            for (auto it = sent.cbegin(); it != sent.cend(); ++it)
                tags.insert(it.key(), fSession.Requests().Pending().value(TPortKey(level, it.key())).tag);
        } else {
            // One label block carries every value, so all its ports share one tag; a tag of 0
            // means no block went out and every item is settled as not sent below.
            const quint64 tag = first.kind == TCompareKind::ckInputLabel
                                    ? fSession.SetLabels(TVideoHubIOKind::vhkInput, values)
                                    : fSession.SetLevelLabels(level, values);
            if (tag != 0)
                for (auto it = values.cbegin(); it != values.cend(); ++it)
                    tags.insert(it.key(), tag);
        }
    } catch (const EQuarvelError& e) {
        // Items already confirmed above keep that state; the others take the error's message.
        for (const int i : indexes)
            if (fItems[i].state == TPushState::spNone)
                Settle(i, TPushState::spNotSent, e.Message());
        return;
    }
    const qint64 now = fClock();
    for (const int i : indexes) {
        TCompareItem& item = fItems[i];
        if (item.state != TPushState::spNone)
            continue;
        const quint64 tag = tags.value(item.port);
        // For a route, the single route is checked again: if protection still asks for
        // confirmation, the operator declined it; otherwise, and for every label, the hub lacked
        // the port or source.
        if (tag == 0) {
            // Left out: a protected output the operator declined, or a port or source the hub lacks.
            Settle(i, TPushState::spNotSent,
                   item.kind != TCompareKind::ckRoute ||
                           fSession.Protected().NeedConfirmation(TPortRoutes{{{level, item.port}, item.wanted}}).isEmpty()
                       ? QStringLiteral("the hub has no such port or source")
                       : QStringLiteral("protected output, not switched"));
            continue;
        }
        fTagOf.insert(i, tag);
        // Items of one block share its entry; only the first creates it, so a later item cannot
        // reset its state. Starting neither written nor acknowledged makes Tick wait for the link.
        if (!fBlocks.contains(tag))
            fBlocks.insert(tag, {false, false, now});
        item.state = TPushState::spSending;
        item.note.clear();
        ++fSending;
        emit ItemChanged(i);
    }
}

// Removing the tag link means later signals for the block skip this item. fSending drops only when
// the item was sending, so Done comes at the transition to zero.
void TSnapshotPush::Settle(int index, TPushState state, const QString& note) {
    TCompareItem& item = fItems[index];
    const bool wasSending = item.state == TPushState::spSending;
    item.state = state;
    item.note = note;
    fTagOf.remove(index);
    emit ItemChanged(index);
    if (wasSending && --fSending == 0)
        emit Done();
}

void TSnapshotPush::OnChanges(const THubChanges& changes) {
    if (fSending == 0)
        return;
    // Within a batch the last value reported for a destination counts: a route reported as 3 then
    // 5, with 3 wanted, is not confirmed by this batch.
    QHash<QString, QString> reported; // item key -> the value reported last
    for (const THubChange& change : changes) {
        TCompareKind kind;
        if (change.kind == THubChangeKind::hckInputLabel)
            kind = TCompareKind::ckInputLabel;
        else if (change.kind == THubChangeKind::hckOutputLabel)
            kind = TCompareKind::ckLabel;
        else if (change.kind == THubChangeKind::hckRoute)
            kind = TCompareKind::ckRoute;
        else
            continue;
        reported.insert(ItemKey(kind, change.level, change.key), change.after);
    }
    if (reported.isEmpty())
        return;
    // The keys are copied because Settle removes entries from fTagOf while the loop runs.
    const QList<int> sending = fTagOf.keys();
    for (const int i : sending) {
        const TCompareItem& item = fItems[i];
        const auto it = reported.constFind(ItemKey(item.kind, item.level, item.port));
        if (it != reported.cend() && it.value() == item.wanted)
            Settle(i, TPushState::spConfirmed);
    }
}

void TSnapshotPush::OnAnswered(quint64 tag, bool acknowledged) {
    const auto block = fBlocks.find(tag);
    // Tags of blocks this push did not send are ignored.
    if (block == fBlocks.end())
        return;
    if (acknowledged) {
        block->acknowledged = true;
        // The ACK restarts the clock, so the confirm wait runs from the ACK.
        block->since = fClock();
        return;
    }
    const QList<int> sending = fTagOf.keys(tag);
    for (const int i : sending)
        Settle(i, TPushState::spRefused, QStringLiteral("refused by the hub"));
}

void TSnapshotPush::OnWritten(quint64 tag) {
    const auto block = fBlocks.find(tag);
    // Only the first write counts; when the ACK has already set since, the write does not move it.
    if (block != fBlocks.end() && !block->written) {
        block->written = true;
        if (!block->acknowledged)
            block->since = fClock();
    }
}

void TSnapshotPush::OnEnded(const QList<quint64>& tags, TPushState state) {
    for (const quint64 tag : tags) {
        const auto block = fBlocks.constFind(tag);
        if (block == fBlocks.cend() || block->acknowledged)
            continue; // after an ACK the change may still come: the wait decides
        // Every item still sending on the block gets the same state and note.
        const QList<int> sending = fTagOf.keys(tag);
        for (const int i : sending)
            Settle(i, state,
                   state == TPushState::spNotSent ? QStringLiteral("dropped before it reached the hub")
                                                  : QStringLiteral("the link ended before the hub answered"));
    }
}

void TSnapshotPush::Tick() {
    if (fSending == 0)
        return;
    const qint64 now = fClock();
    const QList<int> sending = fTagOf.keys();
    // The keys are copied because Settle removes entries during the loop.
    for (const int i : sending) {
        const TBlock block = fBlocks.value(fTagOf.value(i));
        if (!block.written && !block.acknowledged)
            continue; // waiting for the link
        // Acknowledged blocks wait fConfirmWaitMs from the ACK, written ones fAnswerWaitMs from
        // the write. For example, with a 10000 ms answer wait and a block written at 1000 ms,
        // nothing expires at 10999 and the item is settled at 11000.
        if (now - block.since < (block.acknowledged ? fConfirmWaitMs : fAnswerWaitMs))
            continue;
        // Before giving up, the hub model is checked once more, so a value that arrived without a
        // matching change batch still confirms.
        if (HubValue(fItems[i]) == fItems[i].wanted)
            Settle(i, TPushState::spConfirmed);
        else
            Settle(i, TPushState::spNotConfirmed,
                   block.acknowledged ? QStringLiteral("the hub did not report the change")
                                      : QStringLiteral("the hub did not answer"));
    }
}
