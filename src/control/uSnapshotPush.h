#pragma once
// Pushing compare items (uHubCompare.h) to a live hub: the preview, the sending and the following of
// each item to confirmed, refused or not confirmed. Used by the window's compare list and by
// quarvel-cli push.
//
// Sending goes through the session's one sending path, one block per table: the video inputs'
// labels (THubSession::SetLabels), each level's labels (SetLevelLabels), the video routes
// (SendRoutes: protected outputs are asked about once for all through the session's consent, and
// declined ones are left out) and each other level's routes (SendRoutes with the level). Only
// pushable items the filter selects are sent; the rest keep spNone.
//
// Following: an item is spSending from Start until the hub settles it. It is spConfirmed when a
// change record reports its port at the wanted value; spRefused when the hub answers its block NAK;
// spNotConfirmed when the hub answered ACK and no such change came within ConfirmWaitMs, when no
// answer came within AnswerWaitMs after the block was written, or when the link ended before the
// answer; spNotSent when it was left out or its block was dropped before it was sent. An item whose
// port already holds the wanted value when it would time out, or that the hub holds already at
// Start, is spConfirmed. While the link is down a block waits and no time runs. Time comes from
// the TClock; Tick must be called (the window's tick, the command-line loop).
//
// The push never changes the items' kind, port or values, only their state and note; it never
// sends anything but at Start.

#include "control/uClock.h"
#include "control/uHubCompare.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

class THubSession;

// Which items a push sends (quarvel-cli push --labels --routes --level LEVEL).
struct TPushFilter {
    bool labels = true;
    bool routes = true;
    std::optional<TPortLevel> level; // every level when empty

    bool Selects(const TCompareItem& item) const;
};

// What a push would do, shown before it starts ("a preview like a salvo's").
struct TPushPreview {
    int labels = 0;              // labels that would change
    int routes = 0;              // routes that would change
    QStringList lockedElsewhere; // destinations another client holds ("video output 3", ...)
    QStringList missing;         // what cannot be pushed: ports or sources the hub lacks
    QStringList onAir;           // protected outputs that would be switched (video)
    // "Push 3 labels and 5 routes?" ("Push 5 routes?" when no label changes, and so on), with what
    // else there is to know, one sentence each.
    QString Text() const;
};

class TSnapshotPush : public QObject {
    Q_OBJECT
public:
    static constexpr int ConfirmWaitMs = 2000;
    static constexpr int AnswerWaitMs = 10000;

    // session outlives the push; items are those of CompareSnapshots (against this hub).
    TSnapshotPush(THubSession& session, QList<TCompareItem> items, TClock clock = SteadyClock());

    TPushPreview Preview(const TPushFilter& filter = {}) const;
    // Sends the selected items (once; a second call does nothing). Returns how many were sent.
    int Start(const TPushFilter& filter = {});
    void Tick();
    // How long an item waits after its block's ACK, and for the answer at all (the command-line
    // tool's --timeout sets both).
    void SetWaits(int confirmWaitMs, int answerWaitMs) {
        fConfirmWaitMs = confirmWaitMs;
        fAnswerWaitMs = answerWaitMs;
    }

    const QList<TCompareItem>& Items() const { return fItems; }
    // Whether Start ran and no item is spSending any more.
    bool Finished() const { return fStarted && fSending == 0; }
    int Count(TPushState state) const;

signals:
    // An item's state changed (index into Items()).
    void ItemChanged(int index);
    // Every item sent is settled.
    void Done();

private:
    struct TBlock {
        bool written = false;
        bool acknowledged = false;
        qint64 since = 0;
    };
    void Settle(int index, TPushState state, const QString& note = QString());
    void Send(const QList<int>& indexes);
    void OnChanges(const THubChanges& changes);
    void OnAnswered(quint64 tag, bool acknowledged);
    void OnWritten(quint64 tag);
    void OnEnded(const QList<quint64>& tags, TPushState state);
    // The hub's value for the item's port now ("" when it lacks it).
    QString HubValue(const TCompareItem& item) const;

    THubSession& fSession;
    TClock fClock;
    QList<TCompareItem> fItems;
    QHash<int, quint64> fTagOf; // item index -> its block's tag
    QHash<quint64, TBlock> fBlocks;
    int fSending = 0;
    bool fStarted = false;
    int fConfirmWaitMs = ConfirmWaitMs;
    int fAnswerWaitMs = AnswerWaitMs;
};
