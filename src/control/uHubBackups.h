#pragma once
// Automatic backups of one hub: a snapshot file (uHubSnapshot.h) on every connection, and then at
// most once an IntervalMs while something changed, into a folder of its own per hub under the
// backups root, named by the time taken; only the Keep() newest files stay.
//
// One object per session; it only reads the hub and writes files, and never sends. On by default;
// the window turns it off per hub (SetEnabled, from the hub list's setting) and sets how many are
// kept. Tick() is the polling step (the window's tick): the connection's backup is taken once the
// hub has sent its whole state (END PRELUDE, or for older hubs QuietMs without a change), and the
// hourly one when the last was IntervalMs ago and a change came since.
//
// The folder: the hub's "Unique ID" (letters and digits only), or for a hub without one "hub-" and
// 16 hex digits of a hash of its identity (address, port, model and counts), so a folder name never
// holds what a peer chose. Files: "2026-12-13T14-05-00Z.hubsnap" (UTC; "-2", "-3" ... added when a
// second one falls in the same second). A write that fails is said once (BackupFailed) until one
// works again, and retried at the next change, never in a loop: a full disk is not filled further.
//
// Never blocking the window: the tick only takes the snapshot from the hub object (a fraction of a
// millisecond at 288 × 288); encoding, the atomic write (which waits for the disk) and removing old
// files happen on a thread of the object's own, one backup at a time. BackupWritten and
// BackupFailed come back on the object's thread. The destructor waits for a write under way.

#include "control/uClock.h"
#include "control/uHistory.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

class THubSession;

struct THubBackupFile {
    QString path;
    QDateTime taken; // from the file's name (UTC)
};

class THubBackups : public QObject {
    Q_OBJECT
public:
    static constexpr int KeepDefault = 50;
    static constexpr qint64 IntervalMs = 60LL * 60 * 1000;
    static constexpr qint64 QuietMs = 1000;

    // root: the folder that holds a folder per hub (DefaultBackupsRoot() in the program).
    THubBackups(THubSession& session, QString root, TClock clock = SteadyClock(),
                TWallClock wallClock = SystemWallClock());
    ~THubBackups() override;

    bool Enabled() const { return fEnabled; }
    void SetEnabled(bool on);
    int Keep() const { return fKeep; }
    void SetKeep(int count); // at least 1

    void Tick();
    // Milliseconds until Tick has a backup to take (NoDue: none until the hub changes or connects),
    // so that a program that sleeps when idle wakes for the hourly backup.
    qint64 NextDueMs() const;
    // Whether a backup is being written now.
    bool Writing() const { return fWriting; }

    // This hub's folder ("" until the hub has said which hub it is), and its backups, newest first.
    QString Folder() const;
    QList<THubBackupFile> Files() const;
    // The folder name for a hub identity (TVideoHub::Identity()).
    static QString FolderName(const QString& identity);

signals:
    void BackupWritten(const QString& path);
    // "Backup of HUB failed: REASON. It is tried again at the next change." Said once until a
    // backup works again.
    void BackupFailed(const QString& message);

private:
    void OnChanges();
    void OnLink(bool connected);
    void Write();
    void Written(const QString& path, const QString& error);

    THubSession& fSession;
    QString fRoot;
    TClock fClock;
    TWallClock fWallClock;
    bool fEnabled = true;
    int fKeep = KeepDefault;
    bool fConnectionBackupDue = false; // the link came up: back up once its state is in
    bool fChanged = false;             // something changed since the last backup
    bool fRetryAtChange = false;       // the last write failed: wait for a change
    bool fFailureSaid = false;
    qint64 fLastChange = 0;
    qint64 fLastBackup = 0;
    bool fHasBackup = false;
    bool fWriting = false;
    QThread fThread;
    QObject* fWorker = nullptr; // lives on fThread; deleted when the thread ends
};

// QStandardPaths::AppDataLocation + "/backups".
QString DefaultBackupsRoot();
