// The hub model's change records: every change a block applies is reported once, in the order
// applied, with the port or key and the value before and after; what repeats the model reports
// nothing.

#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "common/uQuarvelError.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_changes {

namespace {

// Gives each change kind the word Describe prints; a port added is split into "added input" and
// "added output" by its portKind, so the expected lists can tell the two apart.
QString KindName(const THubChange& c) {
    switch (c.kind) {
    case THubChangeKind::hckInputLabel:
        return QStringLiteral("input label");
    case THubChangeKind::hckOutputLabel:
        return QStringLiteral("output label");
    case THubChangeKind::hckRoute:
        return QStringLiteral("route");
    case THubChangeKind::hckLock:
        return QStringLiteral("lock");
    case THubChangeKind::hckDeviceProperty:
        return QStringLiteral("device");
    case THubChangeKind::hckPortAdded:
        return c.portKind == TVideoHubIOKind::vhkInput ? QStringLiteral("added input")
                                                       : QStringLiteral("added output");
    case THubChangeKind::hckProtocolVersion:
        return QStringLiteral("version");
    case THubChangeKind::hckDeviceCleared:
        return QStringLiteral("cleared");
    case THubChangeKind::hckPortRemoved:
        return QStringLiteral("removed");
    case THubChangeKind::hckSerialDirection:
        return QStringLiteral("serial direction");
    case THubChangeKind::hckPortStatus:
        return QStringLiteral("port status");
    case THubChangeKind::hckAlarm:
        return QStringLiteral("alarm");
    case THubChangeKind::hckConfiguration:
        return QStringLiteral("configuration");
    case THubChangeKind::hckTakeMode:
        return QStringLiteral("take mode");
    case THubChangeKind::hckDumpEnded:
        return QStringLiteral("dump ended");
    }
    // Reached only by a kind value outside the cases above, since every listed case returns; the
    // "?" then shows in a failing comparison instead of an empty word.
    return QStringLiteral("?");
}

// "route 3: [1] -> [5]": brackets show blanks at the ends of values.
QStringList Describe(const THubChanges& changes) {
    // Each change becomes "kind key: [before] -> [after]"; a change with an empty key, as the
    // protocol version, reads "version : [] -> [2.8]", with the space before the colon kept.
    QStringList out;
    for (const THubChange& c : changes)
        out.append(QStringLiteral("%1 %2: [%3] -> [%4]").arg(KindName(c), c.key, c.before, c.after));
    return out;
}

// Records every emission of Changed.
struct TChangeLog {
    QList<THubChanges> emissions;
    // Each emission is kept as one entry, so emissions.size() counts emissions while All() counts
    // the changes inside them; the hub is the connection's context, so logging stops when the hub
    // goes.
    explicit TChangeLog(TVideoHub& hub) {
        QObject::connect(&hub, &TVideoHub::Changed, &hub,
                         [this](const THubChanges& changes) { emissions.append(changes); });
    }
    // Flattens every emission, in the order emitted, into one described list, so a row can compare
    // changes without caring how they were grouped into emissions.
    QStringList All() const {
        QStringList out;
        for (const THubChanges& e : emissions)
            out += Describe(e);
        return out;
    }
};

// A hub with unique ID AB12, two inputs and one output; applied on an empty model it yields six
// changes: three device properties, then inputs 0 and 1, then output 0.
const QByteArray Device21 = "VIDEOHUB DEVICE:\nUnique ID: AB12\nVideo inputs: 2\nVideo outputs: 1\n\n";

} // namespace

class TestChanges : public QObject {
    Q_OBJECT
private slots:
    void records_data();
    void records();
    void oneEmissionPerStepAndNoneForNothing();
    void badBlockStillPublishesEarlierChanges();
    void disconnectClearsDeviceTable();
    void deviceVersionMovesForTheDeviceOnly_data();
    void deviceVersionMovesForTheDeviceOnly();
};

void TestChanges::records_data() {
    // The model is set up with before (which may be empty) before the log is attached, so a row
    // can test what repeats or moves a value that already exists.
    QTest::addColumn<QByteArray>("before"); // applied first; its records are not looked at
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");

    // Device property values keep the space after the colon ("[ AB12]"); the ports the counts make
    // follow the properties, inputs before outputs, each with its number as its first label.
    QTest::newRow("device block fills the records from the counts")
        << QByteArray() << Device21
        << QStringList{"device Unique ID: [] -> [ AB12]", "device Video inputs: [] -> [ 2]",
                       "device Video outputs: [] -> [ 1]", "added input 0: [] -> [0]",
                       "added input 1: [] -> [1]", "added output 0: [] -> [0]"};
    QTest::newRow("the same device block again") << Device21 << Device21 << QStringList{};
    // Going from 2 to 3 inputs adds only input 2; inputs 0 and 1 already exist and are not
    // reported again.
    QTest::newRow("a larger count adds the new records only")
        << Device21 << QByteArray("VIDEOHUB DEVICE:\nVideo inputs: 3\n\n")
        << QStringList{"device Video inputs: [ 2] -> [ 3]", "added input 2: [] -> [2]"};
    // The property's own record still shows the drop from 2 to 1, but no port record follows it.
    QTest::newRow("a smaller count removes nothing")
        << Device21 << QByteArray("VIDEOHUB DEVICE:\nVideo inputs: 1\n\n")
        << QStringList{"device Video inputs: [ 2] -> [ 1]"};
    QTest::newRow("device block of a header alone") << Device21 << QByteArray("VIDEOHUB DEVICE:\n\n")
                                                    << QStringList{};
    // An input's first label is its number, so the record's before is "1".
    QTest::newRow("input label") << Device21 << QByteArray("INPUT LABELS:\n1 Camera 2\n\n")
                                 << QStringList{"input label 1: [1] -> [Camera 2]"};
    QTest::newRow("a label that repeats the current one")
        << Device21 + "INPUT LABELS:\n1 Camera 2\n\n" << QByteArray("INPUT LABELS:\n1 Camera 2\n\n")
        << QStringList{};
    // Output 4 lies beyond the one output counted: the label line adds it with the label as its
    // first value, in a single record, and outputs 1 to 3 are not made.
    QTest::newRow("output label naming a new port")
        << Device21 << QByteArray("OUTPUT LABELS:\n4 Monitor\n\n")
        << QStringList{"added output 4: [] -> [Monitor]"};
    // Each line of a block is applied on its own, so the second record's before is the first one's
    // after.
    QTest::newRow("two lines for one port, in order")
        << Device21 << QByteArray("OUTPUT LABELS:\n0 A\n0 B\n\n")
        << QStringList{"output label 0: [0] -> [A]", "output label 0: [A] -> [B]"};
    QTest::newRow("first route") << Device21 << QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n\n")
                                 << QStringList{"route 0: [] -> [1]"};
    QTest::newRow("route moves") << Device21 + "VIDEO OUTPUT ROUTING:\n0 1\n\n"
                                 << QByteArray("VIDEO OUTPUT ROUTING:\n0 0\n\n")
                                 << QStringList{"route 0: [1] -> [0]"};
    QTest::newRow("route repeats") << Device21 + "VIDEO OUTPUT ROUTING:\n0 1\n\n"
                                   << QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n\n") << QStringList{};
    // With no device block applied first, routing output 7 first adds it (label "7"), then records
    // its route with an empty before.
    QTest::newRow("route on a port not yet known")
        << QByteArray() << QByteArray("VIDEO OUTPUT ROUTING:\n7 3\n\n")
        << QStringList{"added output 7: [] -> [7]", "route 7: [] -> [3]"};
    // An output with no lock line yet reads "U", so the record runs from U to L.
    QTest::newRow("lock taken by another client") << Device21 << QByteArray("VIDEO OUTPUT LOCKS:\n0 L\n\n")
                                                  << QStringList{"lock 0: [U] -> [L]"};
    QTest::newRow("lock released") << Device21 + "VIDEO OUTPUT LOCKS:\n0 O\n\n"
                                   << QByteArray("VIDEO OUTPUT LOCKS:\n0 U\n\n")
                                   << QStringList{"lock 0: [O] -> [U]"};
    // On an output still at "U", the letter X leaves nothing to report.
    QTest::newRow("unknown lock letter on an unlocked output")
        << Device21 << QByteArray("VIDEO OUTPUT LOCKS:\n0 X\n\n") << QStringList{};
    // The protocol version has no key, hence "version :" with a space before the colon.
    QTest::newRow("protocol version") << QByteArray() << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n")
                                      << QStringList{"version : [] -> [2.8]"};
    QTest::newRow("protocol version repeats")
        << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n") << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n")
        << QStringList{};
    // None of these three blocks changes a value the model reports, so no record appears.
    QTest::newRow("blocks the model does not use") << Device21 << QByteArray("ACK\n\nNAK\n\nCONFIGURATION:\nx\n\n")
                                                   << QStringList{};
    // A label line holding a number alone yields no record for input 1.
    QTest::newRow("line without its blank") << Device21 << QByteArray("INPUT LABELS:\n1\n\n") << QStringList{};
    // All four blocks go in one feed; their records keep the order received, and output 0's route
    // is reported twice, once going to input 1 and once going back to 0.
    QTest::newRow("several blocks in the order received")
        << Device21
        << QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n\nINPUT LABELS:\n0 Cam\n\nVIDEO OUTPUT LOCKS:\n0 O\n\n"
                      "VIDEO OUTPUT ROUTING:\n0 0\n\n")
        << QStringList{"route 0: [] -> [1]", "input label 0: [0] -> [Cam]", "lock 0: [U] -> [O]",
                       "route 0: [1] -> [0]"};
}

void TestChanges::records() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    TVideoHub hub;
    // Applied before the log exists, so the changes of before stay out of the comparison.
    Access::FeedAndApply(hub, before);
    TChangeLog log(hub);
    Access::FeedAndApply(hub, bytes);
    QCOMPARE(log.All(), expected);
}

// One step publishes all its changes at once; a step or block that changes nothing publishes
// nothing.
void TestChanges::oneEmissionPerStepAndNoneForNothing() {
    TVideoHub hub;
    TChangeLog log(hub);
    // Seven changes in one emission: Device21's six and input 0's label.
    Access::FeedAndApply(hub, Device21 + "INPUT LABELS:\n0 Cam\n\n");
    QCOMPARE(log.emissions.size(), 1);
    QCOMPARE(log.emissions[0].size(), 7);
    // The same bytes again change nothing, and no empty emission is sent for them.
    Access::FeedAndApply(hub, Device21 + "INPUT LABELS:\n0 Cam\n\n");
    QCOMPARE(log.emissions.size(), 1);
    hub.Maintain(); // never connected: nothing comes, nothing changes
    QCOMPARE(log.emissions.size(), 1);
}

// A block that is not valid UTF-8 ends the step, but what the blocks before it changed is reported.
void TestChanges::badBlockStillPublishesEarlierChanges() {
    TVideoHub hub;
    TChangeLog log(hub);
    // Feed only queues the three blocks; the second holds the byte 0xFF, so its text is not valid
    // UTF-8.
    Access::Feed(hub, "INPUT LABELS:\n0 A\n\nINPUT LABELS:\n1 \xFF\n\nINPUT LABELS:\n2 C\n\n");
    // Apply throws at the second block, after the first has already been applied.
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, Access::Apply(hub));
    // The first block's change was published before the throw; with no device block, labelling
    // input 0 adds it.
    QCOMPARE(log.All(), QStringList{"added input 0: [] -> [A]"});
    // Applying again goes on with the third block: input 2 is added, and input 1 from the bad
    // block never is.
    Access::Apply(hub);
    QCOMPARE(log.All(), (QStringList{"added input 0: [] -> [A]", "added input 2: [] -> [C]"}));
}

void TestChanges::disconnectClearsDeviceTable() {
    TVideoHub hub;
    // Sets version 2.8 and the Device21 table before the log is attached, so only what Disconnect
    // does is logged.
    Access::FeedAndApply(hub, "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n" + Device21);
    TChangeLog log(hub);
    // One emission with two changes: the device table cleared, with the unique ID as its before
    // and no leading space, and the protocol version emptied.
    hub.Disconnect();
    QCOMPARE(log.All(), (QStringList{"cleared : [AB12] -> []", "version : [2.8] -> []"}));
    hub.Disconnect(); // nothing left to clear
    QCOMPARE(log.emissions.size(), 1);
    // The records stay; only the device table and the version went.
    QCOMPARE(hub.Inputs().size(), 2);
    QVERIFY(hub.DeviceInfo().isEmpty());
}

// The device version, what the window's device text and alarm summary are made again from, moves
// for a change of anything but a port's route, label or lock, and only then.
void TestChanges::deviceVersionMovesForTheDeviceOnly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("moves");
    // Sets a monitoring output count of 2, so the monitoring route row carries a device change
    // along with its route.
    const QByteArray monitoring = "VIDEOHUB DEVICE:\nVideo monitoring outputs: 2\n\n";
    QTest::newRow("route") << QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n\n") << false;
    QTest::newRow("input label") << QByteArray("INPUT LABELS:\n1 Camera 2\n\n") << false;
    QTest::newRow("lock") << QByteArray("VIDEO OUTPUT LOCKS:\n0 L\n\n") << false;
    QTest::newRow("monitoring route")
        << monitoring + "VIDEO MONITORING OUTPUT ROUTING:\n1 1\n\n" << true; // the count moves it
    QTest::newRow("device property") << QByteArray("VIDEOHUB DEVICE:\nModel name: Desk\n\n") << true;
    QTest::newRow("port added by a label") << QByteArray("OUTPUT LABELS:\n4 Monitor\n\n") << true;
    QTest::newRow("alarm") << QByteArray("ALARM STATUS:\nFan 1: failed\n\n") << true;
    QTest::newRow("configuration") << QByteArray("CONFIGURATION:\nTake Mode: true\n\n") << true;
    QTest::newRow("protocol version") << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n") << true;
    // Device21 again changes nothing, so neither version may move.
    QTest::newRow("nothing new") << Device21 << false;
}

void TestChanges::deviceVersionMovesForTheDeviceOnly() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, moves);
    TVideoHub hub;
    Access::FeedAndApply(hub, Device21);
    // Both versions are read after Device21, so each row measures only its own bytes.
    const quint64 before = hub.DeviceVersion();
    const quint64 modelBefore = hub.ModelVersion();
    Access::FeedAndApply(hub, bytes);
    // A row passes only if DeviceVersion moved exactly when moves says it should.
    QCOMPARE(hub.DeviceVersion() != before, moves);
    // Whenever the device version moves, the model version must move too; the converse is not
    // checked here.
    if (moves)
        QVERIFY(hub.ModelVersion() != modelBefore);
    // A level route after the count is known moves the model but not the device.
    if (QTest::currentDataTag() == QByteArray("monitoring route")) {
        // The monitoring count is known by now, so this second route must leave the device version
        // where the row's own bytes left it.
        const quint64 known = hub.DeviceVersion();
        Access::FeedAndApply(hub, "VIDEO MONITORING OUTPUT ROUTING:\n1 0\n\n");
        QCOMPARE(hub.DeviceVersion(), known);
    }
}

} // namespace tst_core_changes

QUARVEL_TEST_GUILESS_MAIN(tst_core_changes, tst_core_changes::TestChanges)
#include "tst_core_changes.moc"
