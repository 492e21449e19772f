#pragma once
// The history of the hub's changes for the whole run: every route, label and lock change the hub
// reports on every level (each change keyed by its port: level and number) (not device properties, not ports
// added, not the hub describing its state when a connection comes up: see TChangeOrigins), with its
// wall-clock time and who made it.
//
// Who made it: "this panel" for a route change that confirms a route this panel requested
// (TRouteRequests reports it confirmed in the same change batch), for a label or lock change this
// panel announced with NoteRequest at most NoteWaitMs before the hub reported exactly that change
// (each note is used once), and for a lock that becomes "O" (the hub reports "O" only to the client
// holding the lock). Everything else is "elsewhere": another client, the hub's front panel, or a
// request of this panel the hub refused and then carried out anyway.
//
// At most Limit changes are kept: a ring, the oldest drop off. Each change has a serial number that
// never changes; rows of changes that dropped off are no longer found. Texts are shared with the hub
// model's records, so a route change costs the ring slot and little more.
//
// Listens to the change classifier (TChangeOrigins). Never sends anything to the hub.

#include "control/uChangeOrigins.h"
#include "control/uClock.h"
#include "control/uPortIndex.h"
#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

// The wall clock the history reads (tests pass their own).
using TWallClock = std::function<QDateTime()>;
inline TWallClock SystemWallClock() {
    return [] { return QDateTime::currentDateTimeUtc(); };
}

enum class THistoryOrigin : std::uint8_t { hoThisPanel, hoElsewhere };

// One recorded change, in the hub's terms.
struct THistoryEntry {
    qint64 msecs = 0; // the time, milliseconds since 1970-01-01 UTC
    QString port;     // the hub's port number (zero-based)
    QString before;   // route: input port number ("" = none); label: the text; lock: "U", "O" or "L"
    QString after;
    // The labels as they were when the change was made (a later change of a label leaves them be).
    QString portLabel;   // the port's label at the time (for a label change: the new label)
    QString beforeLabel; // routes only: the labels of the inputs before and after
    QString afterLabel;
    quint32 generation = 0; // TChangeOrigins::Generation() then: which hub it happened on
    THubChangeKind kind = THubChangeKind::hckRoute; // route, lock, output label or input label
    THistoryOrigin origin = THistoryOrigin::hoElsewhere;
    TPortLevel level = TPortLevel::plVideo; // the port's level

    TPortKey Port() const { return {level, port}; }
};

// One change as the history panel shows it.
struct THistoryRow {
    quint64 serial = 0;
    QDateTime time;    // local time
    QString port;      // "Output 3", "Input 3", "Monitoring output 3", "Serial port 3"... (counted from 1)
    QString portLabel; // the port's label at the time
    QString change;    // "Route", "Lock", "Output label", "Input label" or (other levels) "Label"
    QString before;    // routes: "2 Camera 2" (input number and label) or "none"; labels: the text;
    QString after;     // locks: "Unlocked", "Locked by this panel" or "Locked by another client"
    QString by;        // "this panel" or "elsewhere"
};

// One source an output had, for the output heading's tool tip.
struct THistorySource {
    QString input;      // the hub's input port number
    QString inputLabel; // its label at the time
    QDateTime time;     // when the output took it (local time)
    THistoryOrigin origin = THistoryOrigin::hoElsewhere;
};

class THistory : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype Limit = 100000;
    static constexpr int NoteWaitMs = 5000;
    static constexpr int SourceCount = 3;

    // Records the batches the classifier publishes; hub and classifier outlive the history.
    THistory(TVideoHub& hub, TChangeOrigins& classifier, TWallClock wallClock = SystemWallClock(),
             TClock clock = SteadyClock());

    // This panel asked for a label or lock change: kind hckInputLabel, hckOutputLabel or hckLock;
    // value the label as requested (CR and LF count as blanks, as the hub receives them) or the lock
    // letter the hub will report. NoteLock does the same for a lock operation ("O", or "U" for an
    // unlock or a forced unlock).
    void NoteRequest(THubChangeKind kind, const QString& port, const QString& value,
                     TPortLevel level = TPortLevel::plVideo);
    void NoteLock(const TPortKey& output, TVideoHubIOLockOperation op);

    // How many changes are kept, and how many were ever recorded (the latest serial; serials count
    // from 1).
    qsizetype Count() const { return qsizetype(fRing.size()); }
    quint64 Total() const { return fTotal; }
    // The i-th newest change (0 = the latest); i < Count().
    const THistoryEntry& Newest(qsizetype i) const;
    // The change with that serial, nullptr when it dropped off (or never was).
    const THistoryEntry* Find(quint64 serial) const;

    // Whether a change belongs to a port filter as the operator types it: empty matches all; else the
    // port's operator number equals the text, or the port's label at the time contains it (letter
    // case and blanks at both ends ignored; a label change matches by its old or new label).
    static bool Matches(const THistoryEntry& entry, const QString& filter);
    // The serials of the changes that match, newest first.
    QList<quint64> Matching(const QString& filter) const;
    // The row of a kept change; a row with serial 0 and no time when it dropped off.
    THistoryRow Row(quint64 serial) const;
    THistoryRow Row(const THistoryEntry& entry, quint64 serial) const;
    // The matching rows, newest first, at most max of them (-1: all).
    QList<THistoryRow> Rows(const QString& filter = QString(), qsizetype max = -1) const;

    // The matching changes as CSV (header "Time,Port,Label,Change,Before,After,By", newest first;
    // time as "yyyy-MM-dd HH:mm:ss.zzz", local; labels as they were at the time of each change, a cell
    // that a spreadsheet would run as a formula made plain text as CsvField does), written atomically
    // as WriteCsvFile does. Throws
    // EQuarvelError when the file cannot be written.
    QList<QStringList> CsvRecords(const QString& filter = QString()) const;
    void ExportCsv(const QString& fileName, const QString& filter = QString()) const;

    // The latest sources of a destination, newest first (the one in force first), at most count.
    QList<THistorySource> LastSources(const TPortKey& output, int count = SourceCount) const;
    // Those sources as tool tip lines: "2 Camera 2 since 14:02:11 (this panel)".
    QString SourcesToolTip(const TPortKey& output) const;
    QString SourcesToolTip(const QString& videoOutput) const {
        return SourcesToolTip(TPortKey::Video(videoOutput));
    }

    // The routing as it was just before change serial, for every output whose route differs from it
    // now, on every level: destination -> source, ready to stage and take. Empty when the change
    // dropped off, was made on another hub than the one whose values the hub model holds now, or
    // nothing differs.
    TPortRoutes RoutesBefore(quint64 serial) const;

    // Forgets every change (serials go on).
    void Clear();

signals:
    // Changes were recorded (count of them); the history panel refreshes.
    void Recorded(qsizetype count);

private:
    struct TNote {
        THubChangeKind kind;
        TPortLevel level;
        QString port;
        QString value;
        qint64 at;
    };

    void HubChanged(const THubChanges& changes, const QList<TChangeOrigin>& origins);
    bool TakeNote(const THubChange& change, qint64 now);
    void FillLevelEntry(THistoryEntry& e, const THubChange& change) const;
    void Append(THistoryEntry&& entry);
    qsizetype IndexOfSerial(quint64 serial) const; // -1 when not kept

    TVideoHub& fHub;
    const TChangeOrigins& fOrigins;
    TPortRecords fOutputs; // the hub model's records, found without hashing
    TPortRecords fInputs;
    TWallClock fWallClock;
    TClock fClock;
    std::vector<THistoryEntry> fRing; // oldest at fHead once full
    qsizetype fHead = 0;
    quint64 fTotal = 0;
    QList<TNote> fNotes;
};
