// Automatic backups of a hub, with a clock the test moves on: one on each connection once the hub's
// state is in, then at most once an hour while something changed, only the newest kept, a folder per
// hub, a failed write said once and tried again at the next change, none while turned off; the
// writing itself off the tick's thread.

#include "control/uHubBackups.h"
#include "control/uHubSession.h"
#include "control/uHubSnapshot.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_backups {

namespace {

constexpr int Ports = 8;

struct TRig {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat};
    TTestClocks clocks;
    THubSession session{settings, clocks.Steady(), clocks.Wall()};
    TVideoHub& hub = session.Hub();
    TLoopbackHub peer{HubDescription(QStringLiteral("A1B2C3D4E5F6"), Ports)};
    THubBackups backups{session, dir.filePath(QStringLiteral("backups")), clocks.Steady(), clocks.Wall()};
    QStringList written;
    QStringList failed;

    TRig() {
        QObject::connect(&backups, &THubBackups::BackupWritten, [this](const QString& p) { written << p; });
        QObject::connect(&backups, &THubBackups::BackupFailed, [this](const QString& m) { failed << m; });
    }
    bool Connect() {
        if (!ConnectToLoopback(hub, peer, Ports))
            return false;
        session.Maintain(); // the session sees the link come up
        return true;
    }
    // Time passes, the session polls and the backups tick.
    // (A backup is written on the backups' thread: the rig waits, bounded, until it is done.)
    void Pass(qint64 ms) {
        clocks.Advance(ms);
        session.Maintain();
        backups.Tick();
        QVERIFY(QTest::qWaitFor([this] { return !backups.Writing(); }, WaitMs));
    }
    void Change(int output, int input) { Access::FeedAndApply(hub, RoutingBlockOf({{output, input}})); }
    QStringList Names() const {
        QStringList names;
        for (const THubBackupFile& f : backups.Files())
            names << QFileInfo(f.path).fileName();
        return names;
    }
};

} // namespace

class tst_core_backups : public QObject {
    Q_OBJECT
private slots:
    void connectionThenHourly();
    void newestKept();
    void failureSaidOnceAndRetriedAtChange();
    void turnedOff();
    void writtenOffTheTicksThread();
    void folderNames_data();
    void folderNames();
};

void tst_core_backups::connectionThenHourly() {
    TRig rig;
    QVERIFY(rig.Connect());
    rig.Pass(100);
    QCOMPARE(rig.written.size(), 0); // the hub's state may still be coming
    rig.Pass(THubBackups::QuietMs);
    QCOMPARE(rig.Names(), QStringList{"2024-05-01T14-00-01Z.hubsnap"});
    QCOMPARE(rig.backups.Folder(), rig.dir.filePath(QStringLiteral("backups/A1B2C3D4E5F6")));
    // The file is the hub's snapshot.
    QCOMPARE(ReadSnapshotFile(rig.written.first()).snapshot, SnapshotOfHub(rig.hub, rig.clocks.wall));

    // Nothing changed: no backup, however long.
    rig.Pass(3 * THubBackups::IntervalMs);
    QCOMPARE(rig.written.size(), 1);
    // A change: the next backup waits for the hour since the last one.
    rig.Change(2, 5);
    rig.Pass(1000);
    QCOMPARE(rig.written.size(), 2); // the last backup was more than an hour ago
    rig.Change(3, 5);
    rig.Pass(THubBackups::IntervalMs / 2);
    rig.Change(4, 5);
    rig.Pass(THubBackups::IntervalMs / 2 - 1000);
    QCOMPARE(rig.written.size(), 2);
    rig.Pass(1000);
    QCOMPARE(rig.written.size(), 3);
    QCOMPARE(ReadSnapshotFile(rig.written.last()).snapshot.Level(TPortLevel::plVideo)[4].route,
             QStringLiteral("5"));
    // A new connection is backed up again.
    rig.hub.Disconnect();
    rig.session.Maintain();
    QVERIFY(rig.Connect());
    rig.Pass(THubBackups::QuietMs);
    QCOMPARE(rig.written.size(), 4);
    QCOMPARE(rig.backups.Files().first().path, rig.written.last());
}

void tst_core_backups::newestKept() {
    TRig rig;
    rig.backups.SetKeep(3);
    QVERIFY(rig.Connect());
    rig.Pass(THubBackups::QuietMs);
    for (int k = 1; k <= 5; ++k) {
        rig.Change(1, k);
        rig.Pass(THubBackups::IntervalMs);
    }
    QCOMPARE(rig.written.size(), 6);
    QCOMPARE(rig.backups.Files().size(), 3);
    QCOMPARE(rig.backups.Files().first().path, rig.written.last());
    QCOMPARE(rig.backups.Files().last().path, rig.written.at(3));
    const QTime now = rig.clocks.wall.time();
    QCOMPARE(rig.backups.Files().first().taken,
             QDateTime(rig.clocks.wall.date(), QTime(now.hour(), now.minute(), now.second()), Qt::UTC));
}

void tst_core_backups::failureSaidOnceAndRetriedAtChange() {
    TRig rig;
    // The backups root is a file: no folder can be made there.
    QFile blocker(rig.dir.filePath(QStringLiteral("backups")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(rig.Connect());
    rig.Pass(THubBackups::QuietMs);
    QCOMPARE(rig.failed.size(), 1);
    QVERIFY2(
        rig.failed.first().startsWith(QStringLiteral("Backup of A1B2C3D4E5F6 failed: Cannot create folder")),
        qPrintable(rig.failed.first()));
    QVERIFY(rig.failed.first().endsWith(QStringLiteral("It is tried again at the next change.")));
    // No loop: nothing is tried until a change, and a second failure is not said again.
    rig.Pass(2 * THubBackups::IntervalMs);
    rig.Change(1, 2);
    rig.Pass(10);
    QCOMPARE(rig.failed.size(), 1);
    QVERIFY(rig.written.isEmpty());
    // The disk has room again: the next change is backed up at once.
    QVERIFY(QFile::remove(blocker.fileName()));
    rig.Change(1, 3);
    rig.Pass(10);
    QCOMPARE(rig.written.size(), 1);
}

void tst_core_backups::turnedOff() {
    TRig rig;
    rig.backups.SetEnabled(false);
    QVERIFY(rig.Connect());
    rig.Pass(THubBackups::QuietMs);
    rig.Change(1, 2);
    rig.Pass(THubBackups::IntervalMs);
    QVERIFY(rig.written.isEmpty());
    QVERIFY(!QFileInfo::exists(rig.dir.filePath(QStringLiteral("backups"))));
}

// The tick only takes the snapshot: the file appears once the backups' thread has written it.
void tst_core_backups::writtenOffTheTicksThread() {
    TRig rig;
    QVERIFY(rig.Connect());
    rig.clocks.Advance(THubBackups::QuietMs);
    rig.session.Maintain();
    QThread* writer = nullptr;
    QObject::connect(&rig.backups, &THubBackups::BackupWritten, [&] { writer = QThread::currentThread(); });
    rig.backups.Tick();
    QVERIFY(rig.backups.Writing());
    QVERIFY(rig.written.isEmpty()); // not from inside the tick
    QTRY_VERIFY_WITH_TIMEOUT(!rig.backups.Writing(), WaitMs);
    QCOMPARE(rig.written.size(), 1);
    QCOMPARE(writer, QThread::currentThread()); // said on the object's own thread
    // A change right after it waits for the hour.
    rig.Change(1, 2);
    rig.backups.Tick();
    QVERIFY(!rig.backups.Writing());
}

void tst_core_backups::folderNames_data() {
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("folder"); // "hub-" for a hashed name
    QTest::newRow("unique ID") << "a1b2c3d4e5f6"
                               << "A1B2C3D4E5F6";
    QTest::newRow("no ID: address and model") << "\n10.0.0.5\n9990\nHub\n12\n12"
                                              << "hub-";
    QTest::newRow("a path in the ID") << "../../etc"
                                      << "hub-";
    QTest::newRow("none yet") << ""
                              << "";
}

void tst_core_backups::folderNames() {
    QFETCH(QString, identity);
    QFETCH(QString, folder);
    const QString name = THubBackups::FolderName(identity);
    if (folder == u"hub-") {
        QVERIFY(name.startsWith(folder));
        QCOMPARE(name.size(), 20);
        QVERIFY(name != THubBackups::FolderName(identity + u'x'));
    } else {
        QCOMPARE(name, folder);
    }
}

} // namespace tst_core_backups

QUARVEL_TEST_GUILESS_MAIN(tst_core_backups, tst_core_backups::tst_core_backups)
#include "tst_core_backups.moc"
