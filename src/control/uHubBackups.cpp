/*
 * Hub and link signals set flags through OnChanges and OnLink, and Tick and NextDueMs read those
 * flags with the same checks. Write clears the pending flags and sets fWriting, then posts the
 * disk work to a worker object on fThread. The worker picks a free name, writes, prunes and posts
 * Written back to this object's thread. Written clears fWriting; on failure it sets
 * fRetryAtChange, which holds both Tick and NextDueMs until OnChanges sees the next change.
 */
#include "control/uHubBackups.h"

#include "common/uDueTime.h"
#include "common/uQuarvelError.h"
#include "control/uHubSession.h"
#include "control/uHubSnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Hyphens in the time part keep colons out of file names. The pattern is as long as the stamp it
// yields (19 characters), so FilesIn parses that many leading characters of a name.
const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH-mm-ss");

// Declared ahead so Files() can use it; the worker in Write also calls it to prune.
QList<THubBackupFile> FilesIn(const QString& folder);

} // namespace

QString DefaultBackupsRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/backups");
}

THubBackups::THubBackups(THubSession& session, QString root, TClock clock, TWallClock wallClock)
    : fSession(session), fRoot(std::move(root)), fClock(std::move(clock)), fWallClock(std::move(wallClock)) {
    // A batch counts as one change unless every change in it is hckDeviceCleared, and OnChanges
    // runs at most once per batch.
    connect(&session.Hub(), &TVideoHub::Changed, this, [this](const THubChanges& changes) {
        for (const THubChange& change : changes)
            if (change.kind != THubChangeKind::hckDeviceCleared) {
                OnChanges();
                return;
            }
    });
    connect(&session, &THubSession::LinkStateChanged, this, &THubBackups::OnLink);
    // The worker has no parent so it can move to fThread; the finished connection deletes it once
    // the thread stops.
    fWorker = new QObject;
    fWorker->moveToThread(&fThread);
    connect(&fThread, &QThread::finished, fWorker, &QObject::deleteLater);
    fThread.setObjectName(QStringLiteral("Backups"));
    fThread.start(QThread::LowPriority);
}

// quit ends the thread's event loop and wait blocks until it has stopped, so no disk work is still
// running there when the members are destroyed.
THubBackups::~THubBackups() {
    fThread.quit();
    fThread.wait();
}

void THubBackups::SetEnabled(bool on) {
    fEnabled = on;
}

void THubBackups::SetKeep(int count) {
    // Zero or a negative count becomes 1, so pruning leaves at least the newest file.
    fKeep = std::max(1, count);
}

void THubBackups::OnLink(bool connected) {
    // A disconnect drops a pending connection backup and a connect arms one; resetting fLastChange
    // starts the QuietMs wait from the link event.
    fConnectionBackupDue = connected;
    fLastChange = fClock();
}

void THubBackups::OnChanges() {
    fChanged = true;
    fLastChange = fClock();
    // After a failed write, the first change makes a backup due at once, not IntervalMs after the
    // failed attempt whose time Write already stored in fLastBackup.
    if (fRetryAtChange) {
        fRetryAtChange = false;
        fHasBackup = false; // due at once
    }
}

QString THubBackups::FolderName(const QString& identity) {
    if (identity.isEmpty())
        return QString();
    // Up to 64 ASCII letters and digits are used upper-cased ("a1b2" becomes "A1B2"); anything
    // else is hashed, so the same identity always maps to the same folder.
    const bool plain =
        identity.size() <= 64 && std::all_of(identity.cbegin(), identity.cend(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        });
    if (plain)
        return identity.toUpper();
    return QStringLiteral("hub-") +
           QString::fromLatin1(
               QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString THubBackups::Folder() const {
    const QString name = FolderName(fSession.Hub().Identity());
    return name.isEmpty() ? QString() : fRoot + u'/' + name;
}

QList<THubBackupFile> THubBackups::Files() const {
    const QString folder = Folder();
    return folder.isEmpty() ? QList<THubBackupFile>() : FilesIn(folder);
}

namespace {

// The backups in a folder, newest first (only files named as backups are).
QList<THubBackupFile> FilesIn(const QString& folder) {
    QList<THubBackupFile> files;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*") + QLatin1String(SnapshotFileExt)}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : entries) {
        // fromString yields a local time, but the name holds UTC, so the date and time are
        // re-stamped as UTC without any conversion.
        const QDateTime local = QDateTime::fromString(info.fileName().left(kTimeFormat.size()), kTimeFormat);
        if (!local.isValid())
            continue; // not one of ours
        files.append({info.absoluteFilePath(), QDateTime(local.date(), local.time(), Qt::UTC)});
    }
    // Newest first; in one second, "-3" before "-2" before the plain name.
    const auto sequence = [](const QString& path) {
        const QString name = QFileInfo(path).completeBaseName();
        const qsizetype dash = name.indexOf(QStringLiteral("Z-"));
        return dash < 0 ? 1 : name.mid(dash + 2).toInt();
    };
    std::sort(files.begin(), files.end(), [&](const THubBackupFile& a, const THubBackupFile& b) {
        if (a.taken != b.taken)
            return a.taken > b.taken;
        return sequence(a.path) > sequence(b.path);
    });
    return files;
}

} // namespace

void THubBackups::Tick() {
    // Only OnChanges clears fRetryAtChange, so after a failure nothing is written until the hub
    // changes; fWriting limits writing to one backup at a time.
    if (!fEnabled || fRetryAtChange || fWriting)
        return;
    const TVideoHub& hub = fSession.Hub();
    if (!hub.IsConnected() || hub.Identity().isEmpty())
        return;
    const qint64 now = fClock();
    if (fConnectionBackupDue) {
        // Either the hub ended its dump or QuietMs passed since the link came up or the last
        // change. Until then the hourly check below is not reached.
        if (hub.Levels().DumpEnded() || now - fLastChange >= QuietMs) {
            fConnectionBackupDue = false;
            Write();
        }
        return;
    }
    // The first backup since start, or since a failure, is due at once; later ones wait IntervalMs
    // of steady-clock time after the previous one.
    if (fChanged && (!fHasBackup || now - fLastBackup >= IntervalMs))
        Write();
}

qint64 THubBackups::NextDueMs() const {
    // Same checks in the same order as Tick, so the wake-up time follows Tick's decisions.
    if (!fEnabled || fRetryAtChange || fWriting)
        return NoDue;
    const TVideoHub& hub = fSession.Hub();
    if (!hub.IsConnected() || hub.Identity().isEmpty())
        return NoDue;
    const qint64 now = fClock();
    if (fConnectionBackupDue)
        return hub.Levels().DumpEnded() ? 0 : DueAfter(now - fLastChange, QuietMs);
    if (!fChanged)
        return NoDue;
    return fHasBackup ? DueAfter(now - fLastBackup, IntervalMs) : 0;
}

void THubBackups::Write() {
    const QDateTime taken = fWallClock().toUTC();
    const QString folder = Folder();
    const QString stem = folder + u'/' + taken.toString(kTimeFormat) + u'Z';
    // The flags are set before the work is queued, so Ticks during the write return at once; a
    // failure is handled later in Written.
    fChanged = false;
    fLastBackup = fClock();
    fHasBackup = true;
    fWriting = true;
    // Taken here, in the tick; everything that waits for the disk goes to the backups' thread.
    const THubSnapshot snapshot = SnapshotOfHub(fSession.Hub(), taken);
    // Copied, so a SetKeep during the write does not change this write's pruning.
    const int keep = fKeep;
    QMetaObject::invokeMethod(
        fWorker,
        [this, folder, stem, snapshot, keep] {
            QString path = stem + QLatin1String(SnapshotFileExt);
            QString error;
            try {
                // A taken name gets "-2", "-3" and so on: two backups in one second give "…Z" and
                // "…Z-2".
                for (int n = 2; QFileInfo::exists(path); ++n)
                    path = stem + u'-' + QString::number(n) + QLatin1String(SnapshotFileExt);
                if (!QDir().mkpath(folder))
                    throw EQuarvelError(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
                WriteSnapshotFile(path, snapshot);
                const QList<THubBackupFile> files = FilesIn(folder);
                // FilesIn lists newest first, so with keep 50 and 52 files the entries at indices
                // 50 and 51, the two oldest, are removed.
                for (qsizetype i = keep; i < files.size(); ++i)
                    QFile::remove(files[i].path);
            } catch (const EQuarvelError& e) {
                error = e.Message();
            }
            // Back on the object's thread; the destructor waits for this thread, so the object is there.
            QMetaObject::invokeMethod(
                this, [this, path, error] { Written(path, error); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void THubBackups::Written(const QString& path, const QString& error) {
    fWriting = false;
    if (!error.isEmpty()) {
        // Tick and NextDueMs stay idle until OnChanges. fFailureSaid allows one message per run of
        // failures and is reset by the next success.
        fRetryAtChange = true;
        if (!fFailureSaid) {
            fFailureSaid = true;
            const QString name = fSession.Name().isEmpty() ? fSession.Hub().ID() : fSession.Name();
            emit BackupFailed(QStringLiteral("Backup of %1 failed: %2. It is tried again at the next change.")
                                  .arg(name, error));
        }
        return;
    }
    fFailureSaid = false;
    emit BackupWritten(path);
}
