// The offline hub: a hub model fed a connection dump without a network, whose commands are answered
// in-process as a hub would answer them, so the session's requests, history and undo work on it
// unchanged; locks are shown but never changed.

#include "common/uQuarvelError.h"
#include "control/uHubSession.h"
#include "control/uOfflineHubs.h"
#include "control_test_support.h"
#include "hub/uHubStatusText.h"
#include "hub/uOfflineHub.h"
#include "test_main.h"

#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_offline {

namespace {

// Fixture for one offline hub session. Members are built in declaration order, so the temporary
// directory must come before the settings file inside it, and the clocks before the session that
// takes them. The settings file lives in the temporary directory and goes away with the fixture.
struct TOffline {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat};
    TTestClocks clocks;
    // The session reads time only from the test clocks, through their steady and wall sources, so
    // waits pass only when Pass advances them.
    THubSession session{settings, clocks.Steady(), clocks.Wall()};
    // A reference into the session's own hub; it stays valid only as long as the session member
    // does.
    TVideoHub& hub = session.Hub();
    // Every text the session emits through Notice, in order, so tests can check which messages
    // appeared or that none did.
    QStringList notices;

    // The Notice handler is connected before the hub is opened, so notices raised while opening
    // are also caught. One Maintain step then runs so the hub is settled before a test starts.
    explicit TOffline(const THubSnapshot& snapshot) {
        QObject::connect(&session, &THubSession::Notice, [this](const QString& text) { notices << text; });
        OpenOfflineHub(session, snapshot);
        session.Maintain();
    }
    // One polling step. It advances both clocks by ms (10 by default), then lets the session
    // answer and confirm whatever it queued. Tests call it after each request and before checking
    // the result.
    void Pass(qint64 ms = 10) {
        clocks.Advance(ms);
        session.Maintain();
    }
    // The output must exist in the hub's table, because the record is dereferenced. An output with
    // no route set yet reads as an empty string.
    QString Route(const QString& output) const { return hub.Outputs().value(output)->route; }
    // Reads the route of the serial port at index port. A serial port with no link reads "-1", not
    // an empty string.
    QString SerialRoute(int port) const { return hub.Levels().Level(TPortLevel::plSerial).At(port).route; }
};

// Opens a fixture on a fresh snapshot with the given sizes, named "Truck B" and stamped with the
// current UTC time. Monitoring and serial counts default to zero.
TOffline MakeEmpty(int inputs, int outputs, int monitoring = 0, int serial = 0) {
    return TOffline(NewOfflineSnapshot({inputs, outputs, monitoring, serial}, QStringLiteral("Truck B"),
                                       QDateTime::currentDateTimeUtc()));
}

// The sizes of a hub as a data table's columns.
void SizeColumns() {
    // These columns are shared by the accepted-sizes and refused-sizes data tables, so both tables
    // give each level's count in the same order.
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("monitoring");
    QTest::addColumn<int>("serial");
}

} // namespace

class TestOffline : public QObject {
    Q_OBJECT
private slots:
    void emptyHubHasItsSizesAndDefaultLabels_data();
    void emptyHubHasItsSizesAndDefaultLabels();
    void sizesOutsideTheBoundsAreRefused_data();
    void sizesOutsideTheBoundsAreRefused();
    void clickRoutesAtOnceAndUndoes();
    void renamesRenameOnEveryLevel();
    void locksAreShownButNotChanged();
    void serialLinksAreReportedFromBothEnds();
    void answers_data();
    void answers();
    void linkCommandsChangeNothing();
    void takeWorksOffline();
};

// Rows run from the smallest hub (1 x 1 with no monitoring or serial ports) to 4096 on every
// level. The refused rows further down sit just outside these limits.
void TestOffline::emptyHubHasItsSizesAndDefaultLabels_data() {
    SizeColumns();
    QTest::newRow("smallest") << 1 << 1 << 0 << 0;
    QTest::newRow("120 x 120") << 120 << 120 << 4 << 8;
    QTest::newRow("uneven") << 40 << 7 << 3 << 2;
    QTest::newRow("largest") << 4096 << 4096 << 4096 << 4096;
}

void TestOffline::emptyHubHasItsSizesAndDefaultLabels() {
    QFETCH(int, inputs);
    QFETCH(int, outputs);
    QFETCH(int, monitoring);
    QFETCH(int, serial);
    TOffline o = MakeEmpty(inputs, outputs, monitoring, serial);
    // An offline hub also reports itself connected and holds no commands, so the session treats it
    // as a live hub.
    QVERIFY(o.hub.IsOffline());
    QVERIFY(o.hub.IsConnected());
    QVERIFY(!o.hub.HoldingCommands());
    QCOMPARE(o.hub.Inputs().size(), inputs);
    QCOMPARE(o.hub.Outputs().size(), outputs);
    QCOMPARE(o.hub.Levels().Count(TPortLevel::plMonitoring), monitoring);
    QCOMPARE(o.hub.Levels().Count(TPortLevel::plSerial), serial);
    // The snapshot's name appears in the device information as "Friendly name", compared after
    // trimming.
    QCOMPARE(o.hub.DeviceInfo().value(QStringLiteral("Friendly name")).trimmed(), QStringLiteral("Truck B"));
    // Default labels count from 1 while port IDs count from 0. For example, with 120 inputs, port
    // "119" is labelled "Input 120".
    QCOMPARE(o.hub.Inputs().value(QString::number(inputs - 1))->xlabel,
             QStringLiteral("Input %1").arg(inputs));
    QCOMPARE(o.hub.Outputs().value(QString::number(outputs - 1))->xlabel,
             QStringLiteral("Output %1").arg(outputs));
    // A new hub has no video routes, so even the last output reads empty.
    QCOMPARE(o.Route(QString::number(outputs - 1)), QString());
    if (monitoring > 0) {
        const THubLevelPort& last = o.hub.Levels().Level(TPortLevel::plMonitoring).At(monitoring - 1);
        QCOMPARE(last.label, QStringLiteral("Monitor %1").arg(monitoring));
        QCOMPARE(last.route, QString());
    }
    if (serial > 0) {
        QCOMPARE(o.hub.Levels().Level(TPortLevel::plSerial).At(serial - 1).label,
                 QStringLiteral("Serial %1").arg(serial));
        // An unlinked serial port reads "-1", unlike video and monitoring ports, which read empty.
        QCOMPARE(o.SerialRoute(serial - 1), QStringLiteral("-1"));
    }
    // The status dump counts as ended straight after opening, so nothing waits for more status.
    QVERIFY(o.hub.Levels().DumpEnded());
    QCOMPARE(LinkStatusText(o.hub),
             QStringLiteral("Offline hub: changes stay in this program until saved or pushed to a hub"));
    // Opening an empty hub raises no notice.
    QCOMPARE(o.notices, QStringList());
}

void TestOffline::sizesOutsideTheBoundsAreRefused_data() {
    SizeColumns();
    // Each row puts exactly one size outside the bounds: zero or 4097 inputs or outputs, 4097
    // monitoring ports, or -1 serial ports.
    QTest::newRow("no inputs") << 0 << 12 << 0 << 0;
    QTest::newRow("too many inputs") << 4097 << 12 << 0 << 0;
    QTest::newRow("no outputs") << 12 << 0 << 0 << 0;
    QTest::newRow("too many outputs") << 12 << 4097 << 0 << 0;
    QTest::newRow("negative serial") << 12 << 12 << 0 << -1;
    QTest::newRow("too many monitoring") << 12 << 12 << 4097 << 0;
}

void TestOffline::sizesOutsideTheBoundsAreRefused() {
    QFETCH(int, inputs);
    QFETCH(int, outputs);
    QFETCH(int, monitoring);
    QFETCH(int, serial);
    // The name and time are empty here, so only the sizes decide whether the snapshot is refused.
    // The error is thrown while the snapshot is being built, before any hub exists.
    QVERIFY_THROWS_EXCEPTION(EQuarvelError,
                             NewOfflineSnapshot({inputs, outputs, monitoring, serial}, QString(), {}));
}

// A click's route is confirmed by the next polling step, recorded as this panel's, and undone and
// redone as on a live hub.
void TestOffline::clickRoutesAtOnceAndUndoes() {
    TOffline o = MakeEmpty(8, 8);
    // The first route, output 2 from input 1, is confirmed by one Pass. It gives the later undo a
    // state to return to.
    o.session.SendRoutes({{"2", "1"}});
    o.Pass();
    QCOMPARE(o.Route("2"), QStringLiteral("1"));
    // SendRoutes returns the requests it made, here one. That request stays pending until the next
    // Pass answers it.
    QCOMPARE(o.session.SendRoutes({{"2", "5"}}).size(), 1);
    QVERIFY(o.session.Requests().IsPending(TPortKey::Video("2")));
    o.Pass();
    QCOMPARE(o.Route("2"), QStringLiteral("5"));
    QVERIFY(!o.session.Requests().IsPending(TPortKey::Video("2")));
    // There are two history entries, one for each confirmed route. The newest one is marked as
    // coming from this panel.
    QCOMPARE(o.session.History().Count(), 2);
    QCOMPARE(o.session.History().Newest(0).origin, THistoryOrigin::hoThisPanel);
    QVERIFY(o.session.Undo().CanUndo());

    // Undo and redo each need a Pass before the hub shows their route: first back to input 1, then
    // forward to input 5.
    o.session.UndoLast();
    o.Pass();
    QCOMPARE(o.Route("2"), QStringLiteral("1"));
    o.session.RedoLast();
    o.Pass();
    QCOMPARE(o.Route("2"), QStringLiteral("5"));
    // Long after, nothing is said to be unconfirmed: every request was answered and confirmed.
    o.Pass(10 * TRouteRequests::AnswerWaitMs);
    for (const QString& n : o.notices)
        QVERIFY2(!n.contains(QStringLiteral("not confirmed")) && !n.contains(QStringLiteral("refused")),
                 qPrintable(n));
}

void TestOffline::renamesRenameOnEveryLevel() {
    // Four inputs and outputs, two monitoring ports and two serial ports, so labels can be written
    // on every level.
    TOffline o = MakeEmpty(4, 4, 2, 2);
    // A nonzero result means a request was made. Markup in a label is stored as text, unchanged.
    QVERIFY(o.session.SetLabels(TVideoHubIOKind::vhkInput, {{"1", "Camera 2"}, {"3", "<b>VT</b>"}}) != 0);
    // The line break arrives in the hub as a blank, so the label is read back as "Desk monitor".
    QVERIFY(o.session.SetLabel({TPortLevel::plMonitoring, "1"}, QStringLiteral("Desk\nmonitor")) != 0);
    QVERIFY(o.session.SetLabel({TPortLevel::plSerial, "0"}, QStringLiteral("VTR A")) != 0);
    o.Pass();
    QCOMPARE(o.hub.Inputs().value("1")->xlabel, QStringLiteral("Camera 2"));
    QCOMPARE(o.hub.Inputs().value("3")->xlabel, QStringLiteral("<b>VT</b>"));
    QCOMPARE(o.hub.Levels().Level(TPortLevel::plMonitoring).At(1).label, QStringLiteral("Desk monitor"));
    QCOMPARE(o.hub.Levels().Level(TPortLevel::plSerial).At(0).label, QStringLiteral("VTR A"));
    // After one Pass no per-port request is still open: the monitoring and serial renames were
    // answered and confirmed.
    QVERIFY(o.session.PortRequests().isEmpty());
    // Waiting ten confirm periods raises no notice about the renames.
    o.Pass(10 * THubSession::ConfirmWaitMs);
    QCOMPARE(o.notices, QStringList());
}

// The snapshot's locks are shown; asking to change one is refused and said, and the lock stays.
void TestOffline::locksAreShownButNotChanged() {
    // The snapshot is edited before the hub opens on it. Video entries 1 and 2 get the locked and
    // owned states, and the other two entries keep theirs.
    THubSnapshot snapshot = NewOfflineSnapshot({4, 4, 0, 0}, QStringLiteral("Locked"), {});
    snapshot.Level(TPortLevel::plVideo)[1].lock = TVideoHubIOLock::vhlLocked;
    snapshot.Level(TPortLevel::plVideo)[2].lock = TVideoHubIOLock::vhlOwned;
    TOffline o(snapshot);
    QCOMPARE(o.hub.Outputs().value("1")->lock, TVideoHubIOLock::vhlLocked);
    QCOMPARE(o.hub.Outputs().value("2")->lock, TVideoHubIOLock::vhlOwned);
    // SetLock still makes a request and returns nonzero. The refusal only comes back in the hub's
    // answer.
    QVERIFY(o.session.SetLock(QStringLiteral("1"), TVideoHubIOLockOperation::vhloForceUnlock) != 0);
    QVERIFY(o.session.SetLock(QStringLiteral("3"), TVideoHubIOLockOperation::vhloLock) != 0);
    o.Pass();
    QCOMPARE(o.hub.Outputs().value("1")->lock, TVideoHubIOLock::vhlLocked);
    QCOMPARE(o.hub.Outputs().value("3")->lock, TVideoHubIOLock::vhlUnlocked);
    // Notices name outputs by operator number (counted from 1) and label, so port "1" reads
    // "output 2 Output 2". There are exactly two notices, one for each lock request.
    QCOMPARE(o.notices,
             (QStringList{QStringLiteral("The lock change of output 2 Output 2 was refused by the hub"),
                          QStringLiteral("The lock change of output 4 Output 4 was refused by the hub")}));
}

// Linking a serial port reports both ends and unlinks the partners the new link takes away.
void TestOffline::serialLinksAreReportedFromBothEnds() {
    // With four serial ports, linking 0 to 1 sets the route at both ends, each pointing at the
    // other.
    TOffline o = MakeEmpty(2, 2, 0, 4);
    QCOMPARE(o.session.SendRoutes(TPortLevel::plSerial, {{"0", "1"}}).size(), 1);
    o.Pass();
    QCOMPARE(o.SerialRoute(0), QStringLiteral("1"));
    QCOMPARE(o.SerialRoute(1), QStringLiteral("0"));
    // Linking 2 to 1 takes port 1 away from port 0. Port 0 falls back to "-1", and ports 1 and 2
    // point at each other.
    QCOMPARE(o.session.SendRoutes(TPortLevel::plSerial, {{"2", "1"}}).size(), 1);
    o.Pass();
    QCOMPARE(o.SerialRoute(0), QStringLiteral("-1"));
    QCOMPARE(o.SerialRoute(1), QStringLiteral("2"));
    QCOMPARE(o.SerialRoute(2), QStringLiteral("1"));
    // A route of "-1" unlinks port 1, and its partner 2 reads "-1" as well.
    QCOMPARE(o.session.SendRoutes(TPortLevel::plSerial, {{"1", "-1"}}).size(), 1);
    o.Pass();
    QCOMPARE(o.SerialRoute(1), QStringLiteral("-1"));
    QCOMPARE(o.SerialRoute(2), QStringLiteral("-1"));
}

// Each row pairs a command block with the exact bytes the offline hub answers. The hub has 4
// inputs, 4 outputs, 2 monitoring ports and 2 serial ports. An accepted block is answered "ACK"
// and a blank line, then the block echoed back with its closing blank line. A refused block gets
// only "NAK" and a blank line.
void TestOffline::answers_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("route") << QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n")
                           << QByteArray("ACK\n\nVIDEO OUTPUT ROUTING:\n1 2\n\n");
    // Output 9 does not exist, so the whole block is refused, including its valid first line "1
    // 2".
    QTest::newRow("one output beyond the hub")
        << QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n9 0\n") << QByteArray("NAK\n\n");
    // Input 4 is beyond a 4-input hub, whose inputs are 0 to 3.
    QTest::newRow("input beyond the hub")
        << QByteArray("VIDEO OUTPUT ROUTING:\n1 4\n") << QByteArray("NAK\n\n");
    // A label line needs a blank between the port number and the label; a port number alone is
    // refused.
    QTest::newRow("line without a blank") << QByteArray("INPUT LABELS:\n1\n") << QByteArray("NAK\n\n");
    QTest::newRow("label") << QByteArray("OUTPUT LABELS:\n3 Rec 1\n")
                           << QByteArray("ACK\n\nOUTPUT LABELS:\n3 Rec 1\n\n");
    QTest::newRow("monitoring route") << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n1 3\n")
                                      << QByteArray("ACK\n\nVIDEO MONITORING OUTPUT ROUTING:\n1 3\n\n");
    // Monitoring port 2 is beyond the two monitoring ports, 0 and 1.
    QTest::newRow("monitoring port beyond")
        << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n2 3\n") << QByteArray("NAK\n\n");
    QTest::newRow("serial onto itself") << QByteArray("SERIAL PORT ROUTING:\n1 1\n") << QByteArray("NAK\n\n");
    QTest::newRow("direction") << QByteArray("SERIAL PORT DIRECTIONS:\n0 slave\n")
                               << QByteArray("ACK\n\nSERIAL PORT DIRECTIONS:\n0 slave\n\n");
    QTest::newRow("bad direction") << QByteArray("SERIAL PORT DIRECTIONS:\n0 sideways\n")
                                   << QByteArray("NAK\n\n");
    // Lock commands and device blocks are refused here, even ones that are well formed.
    QTest::newRow("lock") << QByteArray("VIDEO OUTPUT LOCKS:\n0 O\n") << QByteArray("NAK\n\n");
    QTest::newRow("device") << QByteArray("VIDEOHUB DEVICE:\nVideo inputs: 99\n") << QByteArray("NAK\n\n");
    // A header with no lines is acknowledged without being echoed back.
    QTest::newRow("dump request") << QByteArray("VIDEO OUTPUT ROUTING:\n") << QByteArray("ACK\n\n");
    QTest::newRow("unknown") << QByteArray("SELF DESTRUCT:\n0 now\n") << QByteArray("NAK\n\n");
}

void TestOffline::answers() {
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, answer);
    TOffline o = MakeEmpty(4, 4, 2, 2);
    // The answer is taken straight from the hub model with OfflineAnswer, not through the session.
    QCOMPARE(OfflineAnswer(o.hub, block), answer);
}

void TestOffline::linkCommandsChangeNothing() {
    TOffline o = MakeEmpty(2, 2);
    // Disconnect and Connect leave the offline hub connected and keep its ports.
    o.hub.Disconnect();
    o.hub.Connect();
    o.Pass();
    QVERIFY(o.hub.IsConnected());
    QCOMPARE(o.hub.Outputs().size(), 2);
    // Opening offline again on a hub that is already offline throws.
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, o.hub.OpenOffline(QByteArray()));

    // This hub was given an address and port and Connect was called on it. After that, opening it
    // offline throws as well.
    TVideoHub live;
    live.SetAddr(QStringLiteral("127.0.0.1"));
    live.SetPort(QStringLiteral("1"));
    live.Connect();
    QVERIFY_THROWS_EXCEPTION(EQuarvelError,
                             live.OpenOffline(QByteArray("VIDEOHUB DEVICE:\nVideo inputs: 1\n\n")));
    live.Disconnect();
}

void TestOffline::takeWorksOffline() {
    TOffline o = MakeEmpty(4, 4);
    // In take mode, ChooseRoute only stages a route, so after a Pass output 0 is still unrouted.
    o.session.SetTakeMode(true);
    o.session.ChooseRoute(QStringLiteral("0"), QStringLiteral("3"));
    o.session.ChooseRoute(QStringLiteral("1"), QStringLiteral("2"));
    o.Pass();
    QCOMPARE(o.Route("0"), QString());
    // TakeStaged sends every staged route at once. After one Pass both outputs are routed and the
    // stage is empty.
    o.session.TakeStaged();
    o.Pass();
    QCOMPARE(o.Route("0"), QStringLiteral("3"));
    QCOMPARE(o.Route("1"), QStringLiteral("2"));
    QCOMPARE(o.session.Stage().Count(), 0);
}

} // namespace tst_core_offline

// Runs the test class without a GUI application.
QUARVEL_TEST_GUILESS_MAIN(tst_core_offline, tst_core_offline::TestOffline)
#include "tst_core_offline.moc"
