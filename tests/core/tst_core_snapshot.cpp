// The hub snapshot file: written in a fixed order, read back equal, read by the hub's own parser
// (a hub object fed a snapshot's blocks holds the same state), bad input refused or skipped line by
// line with the line named, files written atomically and read within bounds.

#include "common/uQuarvelError.h"
#include "control/uHubSnapshot.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "test_main.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_snapshot {

namespace {

// A fixed time for every snapshot the tests build. Snapshots taken of different hub objects
// therefore compare equal, and written bytes can be checked against literal "Taken:" lines.
const QDateTime kTaken = QDateTime(QDate(2026, 12, 13), QTime(14, 5, 0), Qt::UTC);

// Reads a fixture whole from the fixtures folder. A missing fixture stops the whole test program
// through qFatal rather than failing one test.
QByteArray FixtureBytes(const char* name) {
    QFile f(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", name);
    return f.readAll();
}

// A small hub with every level and something in every block.
THubSnapshot SmallHub() {
    // The five counts follow the level order video outputs, monitoring outputs, serial ports,
    // processing units, frame buffers. That order is the one the indexing below relies on:
    // video[2] needs 3 outputs, serial[3] needs 4 ports, frame buffer [2] needs 3.
    THubSnapshot s = EmptySnapshot(4, {3, 2, 4, 2, 3}, kTaken);
    s.protocolVersion = QStringLiteral("2.8");
    // The friendly name holds a non-ASCII letter, so writing and reading must carry UTF-8 through
    // unchanged.
    s.device = {{QStringLiteral("Device present"), QStringLiteral("true")},
                {QStringLiteral("Model name"), QStringLiteral("Test Hub")},
                {QStringLiteral("Friendly name"), QStringLiteral("Studio Ä")},
                {QStringLiteral("Unique ID"), QStringLiteral("A1B2C3D4E5F6")}};
    s.inputs[0].label = QStringLiteral("Cam 1");
    s.inputs[1].label = QString();                       // an empty label
    s.inputs[2].label = QStringLiteral("  two blanks "); // blanks kept at both ends
    s.inputs[3].status = THubPortStatus::hpsOptical;
    // Level returns a reference into the snapshot, so these edits change s itself.
    auto& video = s.Level(TPortLevel::plVideo);
    video[0].route = QStringLiteral("3");
    // Route "0" names input 0; it is not the same as no route, which the writer leaves out of the
    // routing block.
    video[1].route = QStringLiteral("0");
    video[1].lock = TVideoHubIOLock::vhlLocked;
    video[2].takeMode = true;
    video[2].status = THubPortStatus::hpsNone;
    s.Level(TPortLevel::plMonitoring)[1].route = QStringLiteral("2");
    auto& serial = s.Level(TPortLevel::plSerial);
    // Serial ports 0 and 2 are linked from both ends. A link given from one end only is skipped
    // when read (see badInput), so a one-sided link here would break the round trip.
    serial[0].route = QStringLiteral("2");
    serial[2].route = QStringLiteral("0");
    serial[1].direction = TSerialDirection::sdSlave;
    serial[3].status = THubPortStatus::hpsRS422;
    serial[3].lock = TVideoHubIOLock::vhlOwned;
    s.Level(TPortLevel::plProcessing)[0].route = QStringLiteral("1");
    s.Level(TPortLevel::plFrameBuffer)[2].route = QStringLiteral("17");
    // The trailing blank in "failed " must survive writing and reading like the label blanks
    // above.
    s.alarms = {{QStringLiteral("Fan 1"), QStringLiteral("ok")},
                {QStringLiteral("PSU"), QStringLiteral("failed ")}};
    s.configuration = {{QStringLiteral("Take Mode"), QStringLiteral("false")}};
    return s;
}

// The hub state after feeding bytes, as a snapshot.
THubSnapshot HubFed(const QByteArray& bytes) {
    // Feeds the bytes to a fresh hub without a network and takes its state with kTaken. Two hubs
    // fed the same blocks thus yield equal snapshots.
    TVideoHub hub;
    TVideoHubTestAccess::FeedAndApply(hub, bytes);
    return SnapshotOfHub(hub, kTaken);
}

// A snapshot file: the header block and the given blocks (LF line ends, as a person might type).
QByteArray File(const QByteArray& blocks,
                const QByteArray& device = "VIDEOHUB DEVICE:\nVideo inputs: 4\n"
                                           "Video outputs: 4\nSerial ports: 4\n\n") {
    return "QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\n" + device + blocks +
           "END PRELUDE:\n\n";
}

} // namespace

class tst_core_snapshot : public QObject {
    Q_OBJECT
private slots:
    void writesBlocksInFixedOrder();
    void roundTrip_data();
    void roundTrip();
    void hubParserReadsSnapshot();
    void badInput_data();
    void badInput();
    void refused_data();
    void refused();
    void files();
};

// The whole file of a small hub, byte for byte: the header, then the hub's blocks in their order.
void tst_core_snapshot::writesBlocksInFixedOrder() {
    // Two inputs and video outputs, one monitoring output, two serial ports, one processing unit
    // and one frame buffer. Only video output 1 gets a route.
    THubSnapshot s = EmptySnapshot(2, {2, 1, 2, 1, 1}, kTaken);
    s.device = {{QStringLiteral("Device present"), QStringLiteral("true")}};
    s.Level(TPortLevel::plVideo)[1].route = QStringLiteral("0");
    s.Level(TPortLevel::plSerial)[0].direction = TSerialDirection::sdAuto;
    s.configuration = {{QStringLiteral("Take Mode"), QStringLiteral("true")}};
    // Each port left unset gets its default label, and every lock line reads "U". Video output 0
    // has no route and so no line, while each unrouted serial port is written as "-1". No
    // monitoring or processing routing block appears, since none is routed here. The writer ends
    // lines with CR LF, though the reader also takes LF.
    const QByteArray expected =
        "QUARVEL SNAPSHOT:\r\nVersion: 1\r\nTaken: 2026-12-13T14:05:00Z\r\n\r\n"
        "VIDEOHUB DEVICE:\r\nDevice present: true\r\nVideo inputs: 2\r\n"
        "Video processing units: 1\r\nVideo outputs: 2\r\nVideo monitoring outputs: 1\r\n"
        "Serial ports: 2\r\n\r\n"
        "INPUT LABELS:\r\n0 Input 1\r\n1 Input 2\r\n\r\n"
        "OUTPUT LABELS:\r\n0 Output 1\r\n1 Output 2\r\n\r\n"
        "VIDEO OUTPUT ROUTING:\r\n1 0\r\n\r\n"
        "VIDEO OUTPUT LOCKS:\r\n0 U\r\n1 U\r\n\r\n"
        "MONITORING OUTPUT LABELS:\r\n0 Monitor 1\r\n\r\n"
        "MONITORING OUTPUT LOCKS:\r\n0 U\r\n\r\n"
        "SERIAL PORT LABELS:\r\n0 Serial 1\r\n1 Serial 2\r\n\r\n"
        "SERIAL PORT ROUTING:\r\n0 -1\r\n1 -1\r\n\r\n"
        "SERIAL PORT LOCKS:\r\n0 U\r\n1 U\r\n\r\n"
        "PROCESSING UNIT LOCKS:\r\n0 U\r\n\r\n"
        "FRAME LABELS:\r\n0 Frame 1\r\n\r\n"
        "FRAME BUFFER LOCKS:\r\n0 U\r\n\r\n"
        "SERIAL PORT DIRECTIONS:\r\n0 auto\r\n\r\n"
        "CONFIGURATION:\r\nTake Mode: true\r\n\r\n"
        "END PRELUDE:\r\n\r\n";
    // A byte-for-byte match pins down both the block order and every line within a block.
    QCOMPARE(SnapshotBytes(s), expected);
}

void tst_core_snapshot::roundTrip_data() {
    QTest::addColumn<QByteArray>("bytes"); // the snapshot written
    THubSnapshot small = SmallHub();
    // Each row holds the bytes as written; roundTrip reads them and writes them again.
    QTest::newRow("small hub, every level") << SnapshotBytes(small);
    THubSnapshot withMs = small;
    // 250 ms past the whole second: the bytes only come back equal if the "Taken:" line keeps the
    // milliseconds.
    withMs.taken = kTaken.addMSecs(250);
    QTest::newRow("time with milliseconds") << SnapshotBytes(withMs);
    // Zero ports on every level still makes a readable snapshot.
    QTest::newRow("no ports at all") << SnapshotBytes(EmptySnapshot(0, {0, 0, 0, 0, 0}, kTaken));
    // A snapshot taken from a hub object fed a fixture, not built by hand, so every field the hub
    // parser fills is covered.
    QTest::newRow("288 hub with serial links, from the hub object")
        << SnapshotBytes(HubFed(FixtureBytes("hub-288-levels.txt")));
    QTest::newRow("12 x 12 hub, from the hub object") << SnapshotBytes(HubFed(FixtureBytes("hub-12x12.txt")));
}

// Written and read back: the same snapshot, nothing reported, and writing it again gives the same bytes.
void tst_core_snapshot::roundTrip() {
    QFETCH(QByteArray, bytes);
    const TSnapshotRead read = ReadSnapshotBytes(bytes);
    // An empty problems list means the reader skipped no line of what the writer produced.
    QCOMPARE(read.problems, QStringList());
    // Writing what was read gives the same bytes, so reading keeps everything the writer puts out.
    QCOMPARE(SnapshotBytes(read.snapshot), bytes);
    const TSnapshotRead again = ReadSnapshotBytes(SnapshotBytes(read.snapshot));
    // A second read of the rewritten bytes gives an equal snapshot.
    QVERIFY(again.snapshot == read.snapshot);
}

// A snapshot is the hub's own protocol: a hub object fed its blocks holds what the first hub held.
void tst_core_snapshot::hubParserReadsSnapshot() {
    // The 288 fixture fills every level, serial included, and reports alarms. The checks below
    // only prove something if these blocks are present.
    const THubSnapshot first = HubFed(FixtureBytes("hub-288-levels.txt"));
    QCOMPARE(first.InputCount(), 288);
    QCOMPARE(first.Count(TPortLevel::plSerial), 288);
    QVERIFY(!first.alarms.isEmpty());
    const QByteArray bytes = SnapshotBytes(first);
    // The header block is one no hub object knows: it passes over it.
    const THubSnapshot second = HubFed(bytes);
    QVERIFY(second == first);
    // The snapshot reader and the hub parser agree on the same bytes.
    QCOMPARE(ReadSnapshotBytes(bytes).snapshot, first);
    // An offline hub: the same snapshot applied without a connection, its changes published.
    TVideoHub offline;
    QSignalSpy published(&offline, &TVideoHub::Changed);
    // ApplyStatusBytes applies blocks without a connection and emits Changed at least once for
    // them.
    offline.ApplyStatusBytes(bytes);
    QVERIFY(published.size() >= 1);
    QVERIFY(SnapshotOfHub(offline, kTaken) == first);
    // Later blocks still apply to the offline hub one by one, as edits made offline.
    offline.ApplyStatusBytes("OUTPUT LABELS:\n3 Edited offline\n\n");
    QCOMPARE(offline.Outputs().value(QStringLiteral("3"))->xlabel, QStringLiteral("Edited offline"));
    // And a snapshot of a changed hub differs where it changed.
    TVideoHub hub;
    // A routing block after "END PRELUDE:" still reaches this hub, unlike the snapshot reader,
    // which skips blocks after the end (see badInput).
    TVideoHubTestAccess::FeedAndApply(hub, bytes + "VIDEO OUTPUT ROUTING:\n5 7\n\n");
    const THubSnapshot changed = SnapshotOfHub(hub, kTaken);
    QCOMPARE(changed.Level(TPortLevel::plVideo)[5].route, QStringLiteral("7"));
    QVERIFY(!(changed == first));
}

void tst_core_snapshot::badInput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("problems");
    // A fact is written as "in", "out" or "serial", a port number, and route, lock or label, then
    // "=" and the expected value.
    QTest::addColumn<QString>("fact"); // what was read as far as sound: "out 1 route=2" and the like
    QTest::newRow("port beyond the count")
        << File("VIDEO OUTPUT ROUTING:\n1 2\n9 1\n\n")
        << QStringList{"Line 12: port 9 is beyond the 4 video outputs of this snapshot; the line was skipped"}
        << "out 1 route=2";
    QTest::newRow("duplicate line") << File("OUTPUT LABELS:\n1 First\n1 Second\n\n")
                                    << QStringList{"Line 12: a second line for port 1; the line was skipped"}
                                    << "out 1 label=First";
    QTest::newRow("duplicate line in a second block of the same kind")
        << File("OUTPUT LABELS:\n1 First\n\nOUTPUT LABELS:\n1 Second\n2 Two\n\n")
        << QStringList{"Line 14: a second line for port 1; the line was skipped"} << "out 2 label=Two";
    QTest::newRow("unknown block")
        << File("FAVOURITE COLOURS:\n1 blue\n\nINPUT LABELS:\n0 Cam\n\n")
        << QStringList{"Line 10: \"FAVOURITE COLOURS:\" is no block of a hub snapshot; the block was skipped"}
        << "in 0 label=Cam";
    QTest::newRow("route from an input the hub lacks")
        << File("VIDEO OUTPUT ROUTING:\n0 4\n1 x\n2 3\n\n")
        << QStringList{"Line 11: \"4\" is not a video input of this snapshot; the line was skipped",
                       "Line 12: \"x\" is not a video input of this snapshot; the line was skipped"}
        << "out 2 route=3";
    // "0 1" is skipped because port 1 names 2 as its partner. The pair "1 2" and "2 1" agrees and
    // is kept, and port 0 is left with no route.
    QTest::newRow("serial link from one end only")
        << File("SERIAL PORT ROUTING:\n0 1\n1 2\n2 1\n\n")
        << QStringList{"Line 11: serial port 0 is linked to 1, but 1 is not linked to 0; the line was "
                       "skipped"}
        << "serial 0 route=";
    QTest::newRow("serial port linked to itself")
        << File("SERIAL PORT ROUTING:\n3 3\n\n")
        << QStringList{"Line 11: \"3\" is not another serial port of this snapshot, or -1; the line was "
                       "skipped"}
        << "serial 3 route=";
    // Each bad line is reported on its own; the good "1 L" after them is still read.
    QTest::newRow("bad lock letter and line without a blank")
        << File("VIDEO OUTPUT LOCKS:\n0 X\nnonsense\n1 L\n\n")
        << QStringList{"Line 11: \"X\" is not a lock (O, L or U); the line was skipped",
                       "Line 12: expected a port number, a blank and a value; the line was skipped"}
        << "out 1 lock=L";
    QTest::newRow("truncated: no end")
        << QByteArray("QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\nVIDEOHUB DEVICE:\n"
                      "Video inputs: 2\nVideo outputs: 2\n\nOUTPUT LABELS:\n0 A\n1 B")
        << QStringList{"Line 11: the snapshot ends without \"END PRELUDE:\": it may have been cut short"}
        << "out 1 label=B";
    QTest::newRow("block after the end") << (File("") + "INPUT LABELS:\n0 Late\n\n")
                                         << QStringList{"Line 12: a block after \"END PRELUDE:\", which ends "
                                                        "a snapshot; the block was skipped"}
                                         << "in 0 label=0";
    QTest::newRow("level the hub lacks")
        << File("MONITORING OUTPUT LABELS:\n0 Mon\n\n")
        << QStringList{"Line 10: the snapshot has no monitoring outputs; the block was skipped"}
        << "out 0 label=0";
    QTest::newRow("network settings are never kept")
        << File("NETWORK:\nStatic Addresses: 10.0.0.5\n\n")
        << QStringList{"Line 10: the hub's network settings are not kept in a snapshot; the block was "
                       "skipped"}
        << "out 0 label=0";
    // A UTF-8 byte-order mark before the header and CR LF line ends give no problems, and the
    // non-ASCII label reads back intact.
    QTest::newRow("byte-order mark and CR LF are fine")
        << QByteArray(
               "\xEF\xBB\xBFQUARVEL SNAPSHOT:\r\nVersion: 1\r\nTaken: 2026-12-13T14:05:00Z\r\n\r\n"
               "VIDEOHUB DEVICE:\r\nVideo inputs: 1\r\nVideo outputs: 1\r\n\r\nOUTPUT LABELS:\r\n0 Ä\r\n\r\n"
               "END PRELUDE:\r\n\r\n")
        << QStringList() << "out 0 label=Ä";
}

// Hand-edited files: each bad line is skipped and named, the rest is read.
void tst_core_snapshot::badInput() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, problems);
    QFETCH(QString, fact);
    const TSnapshotRead read = ReadSnapshotBytes(bytes);
    QCOMPARE(read.problems, problems);
    // The words before the first "=": kind, port number and field.
    const QStringList w = fact.section(u'=', 0, 0).split(u' ');
    // Everything after the first "=" is the value, which may be empty, as in "route=".
    const QString expected = fact.section(u'=', 1);
    // "in" picks the inputs and "serial" the serial level; any other kind is read as a video
    // output.
    const THubSnapshotPort& port = w[0] == u"in" ? read.snapshot.inputs.at(w[1].toUInt())
                                   : w[0] == u"serial"
                                       ? read.snapshot.Level(TPortLevel::plSerial).at(w[1].toUInt())
                                       : read.snapshot.Level(TPortLevel::plVideo).at(w[1].toUInt());
    // A lock is compared by its letter; any field other than route or lock is the label.
    const QString actual = w[2] == u"route"  ? port.route
                           : w[2] == u"lock" ? LockLetter(port.lock)
                                             : port.label;
    QCOMPARE(actual, expected);
    // What was read as far as sound is itself a sound snapshot.
    QCOMPARE(ReadSnapshotBytes(SnapshotBytes(read.snapshot)).problems, QStringList());
}

// Unlike badInput, these inputs are refused as a whole by an exception. The message gets the file
// name put in front of it in refused.
void tst_core_snapshot::refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray()
                           << "not a hub snapshot (it does not begin with \"QUARVEL SNAPSHOT:\")";
    QTest::newRow("a labels file") << QByteArray("OUTPUT LABELS:\n0 A\n\n")
                                   << "not a hub snapshot (it does not begin with \"QUARVEL SNAPSHOT:\")";
    QTest::newRow("not UTF-8") << File("OUTPUT LABELS:\n0 Caf\xE9\n\n")
                               << "line 11 is not UTF-8 text; a snapshot is UTF-8";
    // The length 22 is given because the embedded NUL would otherwise end the literal after "0 A".
    QTest::newRow("NUL byte") << File(QByteArray("OUTPUT LABELS:\n0 A\0B\n\n", 22))
                              << "not a text file (it holds NUL bytes)";
    QTest::newRow("other version")
        << QByteArray("QUARVEL SNAPSHOT:\nVersion: 2\nTaken: 2026-12-13T14:05:00Z\n\n")
        << "line 2: snapshot version 2 cannot be read by this Quarvel (it reads version 1)";
    QTest::newRow("no time") << QByteArray("QUARVEL SNAPSHOT:\nVersion: 1\n\n")
                             << "line 1: the snapshot's header needs a \"Version:\" and a \"Taken:\" line";
    QTest::newRow("bad time") << QByteArray("QUARVEL SNAPSHOT:\nVersion: 1\nTaken: yesterday\n\n")
                              << "line 3: \"yesterday\" is not a time such as 2026-12-13T14:05:00Z";
    QTest::newRow("no device block") << QByteArray(
                                            "QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\n")
                                     << "the snapshot holds no \"VIDEOHUB DEVICE:\" block";
    // 5000 is above the upper bound of 4096 that the message names.
    QTest::newRow("count too large") << File("", "VIDEOHUB DEVICE:\nVideo inputs: 5000\n\n")
                                     << "line 6: \"Video inputs\" must be a whole number from 0 to 4096";
    QTest::newRow("count not a number") << File("", "VIDEOHUB DEVICE:\nVideo outputs: -3\n\n")
                                        << "line 6: \"Video outputs\" must be a whole number from 0 to 4096";
    // These bytes also lack the header, yet the size message is the one expected, so the size is
    // checked before anything else.
    QTest::newRow("too large") << QByteArray(SnapshotSizeLimit + 1, 'a')
                               << "larger than 64 MiB, too large for a snapshot";
}

void tst_core_snapshot::refused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // The read must throw; if it returns, QFAIL marks the row failed.
    try {
        ReadSnapshotBytes(bytes, QStringLiteral("show.hubsnap"));
        QFAIL("read");
    } catch (const EQuarvelError& e) {
        // The name passed to ReadSnapshotBytes leads the message, followed by ": ".
        QCOMPARE(e.Message(), QStringLiteral("show.hubsnap: ") + message);
    }
}

// Atomic writing, the file's refusals, and reading what was written.
void tst_core_snapshot::files() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("show.hubsnap"));
    const THubSnapshot s = SmallHub();
    WriteSnapshotFile(path, s);
    // A file written and read back holds the same snapshot.
    QCOMPARE(ReadSnapshotFile(path).snapshot, s);
    // A failed save leaves the old file as it was.
    const QString folder = dir.filePath(QStringLiteral("folder.hubsnap"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY_THROWS_EXCEPTION(EQuarvelError,
                             WriteSnapshotFile(folder + QStringLiteral("/no/such/x.hubsnap"), s));
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, WriteSnapshotFile(folder, s));
    // After both failed writes, the file saved first still reads back equal.
    QCOMPARE(ReadSnapshotFile(path).snapshot, s);

    // Gives the error message of reading the file, or an empty string if the read succeeds.
    const auto messageOf = [](const QString& file) {
        try {
            ReadSnapshotFile(file);
        } catch (const EQuarvelError& e) {
            return e.Message();
        }
        return QString();
    };
    QVERIFY(messageOf(dir.filePath(QStringLiteral("none.hubsnap")))
                .startsWith(QStringLiteral("Cannot open file")));
    QFile big(dir.filePath(QStringLiteral("big.hubsnap")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // One byte over the limit. The file-level message differs from the one for bytes and names the
    // file in quotes.
    big.resize(SnapshotSizeLimit + 1);
    big.close();
    QCOMPARE(messageOf(big.fileName()),
             QStringLiteral("File larger than 64 MiB: \"%1\"").arg(big.fileName()));
    QFile binary(dir.filePath(QStringLiteral("binary.hubsnap")));
    QVERIFY(binary.open(QIODevice::WriteOnly));
    // A valid snapshot followed by four NUL bytes is refused as a whole, not read up to the NULs.
    binary.write(SnapshotBytes(s) + QByteArray(4, '\0'));
    binary.close();
    QCOMPARE(messageOf(binary.fileName()), QStringLiteral("Not a text file: \"%1\"").arg(binary.fileName()));
}

} // namespace tst_core_snapshot

QUARVEL_TEST_GUILESS_MAIN(tst_core_snapshot, tst_core_snapshot::tst_core_snapshot)
#include "tst_core_snapshot.moc"
