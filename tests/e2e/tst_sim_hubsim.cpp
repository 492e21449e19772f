// The hub simulator, driven as a separate process over 127.0.0.1: what it sends on connect, how it
// answers and broadcasts requests, its lock model, its framing of command blocks, its options and
// its fault drills. Every wait is bounded and fails the test instead of hanging.

#include "hubsim_process.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tst_sim_hubsim {

namespace {

// Bound for every connect, read, write and process wait in this file, and the default timeout of
// Peer::Next and Peer::Raw; running past it fails the check in hand instead of blocking the run.
constexpr int WaitMs = 5000;

// The simulator as a child process on an ephemeral port.
// One client of the simulator, reading whole blocks.
class Peer {
public:
    // Turns off send coalescing so that a short request block leaves at once, then connects to the
    // loopback address and reports whether the connection came up within WaitMs.
    bool Connect(quint16 port) {
        fSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        fSocket.connectToHost(QHostAddress::LocalHost, port);
        return fSocket.waitForConnected(WaitMs);
    }

    // The next block, without its closing empty line: "HEADER\nitem\nitem".
    bool Next(QByteArray* block, int timeoutMs = WaitMs) {
        // One deadline covers the whole call, so a block that arrives in many small reads still
        // cannot take longer than timeoutMs; ReadSome waits only for the time left on it.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // A block ends at its first empty line, matched only as two LFs in a row; a CR LF
            // stream ("\r\n\r\n") never matches, which is why the CR LF drill reads with Raw
            // instead of Next.
            const qsizetype end = fBuffer.indexOf("\n\n");
            if (end >= 0) {
                *block = fBuffer.left(end);
                // Drops the block and its two LFs but keeps whatever followed, so several blocks
                // that came in one read are handed out one per call: from "ACK\n\nVIDEO OUTPUT
                // ROUTING:\n1 7\n\n" the first call returns "ACK" and the second the routing
                // block.
                fBuffer.remove(0, end + 2);
                return true;
            }
            // False on timeout or on a closed connection with nothing left to read; the bytes of a
            // half-received block stay in fBuffer.
            if (!ReadSome(deadline))
                return false;
        }
    }

    // Reads the prelude; returns its blocks in order.
    bool Prelude(QList<QByteArray>* blocks) {
        // Clears the list first, so a list reused for a second client holds only that client's
        // prelude. Each Next has its own WaitMs deadline, so the whole read may last longer than
        // WaitMs.
        blocks->clear();
        QByteArray block;
        while (Next(&block)) {
            blocks->append(block);
            // The prelude's last block is this header with no items; a connection that ends or
            // stalls before it makes Prelude return false.
            if (block == "END PRELUDE:")
                return true;
        }
        return false;
    }

    // For a hub that sends no end of the dump: sends "PING:" and returns the blocks before its "ACK".
    bool UntilPing(QList<QByteArray>* blocks) {
        // Relies on the hub answering in order: the PING's "ACK" can only come after the whole
        // dump. The first "ACK" ends the read, so this must be called before any other request is
        // written.
        blocks->clear();
        Write("PING:\n\n");
        QByteArray block;
        while (Next(&block)) {
            // The ACK itself is not returned; every block before it, the preamble first, is.
            if (block == "ACK")
                return true;
            blocks->append(block);
        }
        return false;
    }

    // Raw bytes: waits until at least `count` have arrived and takes exactly those.
    bool Raw(qsizetype count, QByteArray* bytes, int timeoutMs = WaitMs) {
        // Counts bytes and ignores framing, so exact CR, LF and empty-line placement can be
        // checked; bytes beyond `count` stay buffered for the next Next or Raw.
        const QDeadlineTimer deadline(timeoutMs);
        while (fBuffer.size() < count) {
            if (!ReadSome(deadline))
                return false;
        }
        *bytes = fBuffer.left(count);
        fBuffer.remove(0, count);
        return true;
    }

    // Blocks until the bytes are handed to the system or WaitMs runs out; the results are not
    // checked, so a failed write shows up only as a missing answer later.
    void Write(const QByteArray& bytes) {
        fSocket.write(bytes);
        fSocket.flush();
        fSocket.waitForBytesWritten(WaitMs);
    }

    // Exposed so that tests can abort, disconnect or check the state of the connection directly.
    QTcpSocket& Socket() { return fSocket; }
    // Counts the reads that delivered data; the dribble drill uses it to see that the bytes came
    // in many small pieces.
    int Reads() const { return fReads; }

private:
    // Takes bytes Qt has already buffered without waiting, even from a connection that has since
    // closed; only when none are there does it wait, and it gives up if the connection is gone or
    // the deadline has passed.
    bool ReadSome(const QDeadlineTimer& deadline) {
        if (fSocket.bytesAvailable() == 0) {
            if (fSocket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
                return false;
            // A wait that ends by data, error or timeout is judged alike by checking
            // bytesAvailable afterwards instead of the wait's return value.
            fSocket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
            if (fSocket.bytesAvailable() == 0)
                return false;
        }
        // Appends rather than replaces, so a partial block from an earlier read is completed by
        // this one.
        fBuffer += fSocket.readAll();
        ++fReads;
        return true;
    }

    QTcpSocket fSocket;
    // Bytes received but not yet handed out by Next or Raw.
    QByteArray fBuffer;
    int fReads = 0;
};

// Returns the first block whose first line is exactly `header`: requiring the newline, or the
// whole block, keeps a header from matching a longer first line that merely starts with it.
QByteArray Find(const QList<QByteArray>& blocks, const QByteArray& header) {
    for (const QByteArray& block : blocks) {
        if (block.startsWith(header + '\n') || block == header)
            return block;
    }
    // An empty result stands for "no such block"; tests check absence with isEmpty.
    return {};
}

// The first line of a block, or the whole block when it has a single line such as "ACK" or "END
// PRELUDE:".
QByteArray Header(const QByteArray& block) {
    const qsizetype end = block.indexOf('\n');
    return end < 0 ? block : block.left(end);
}

// Writes bytes to a file in dir and returns its path.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    // Returns an empty path when the file cannot be opened or fewer bytes than given were written;
    // callers check for that with isEmpty.
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return path;
}

// The simulator run with args that must be refused: exit status 2, the reason on standard error,
// nothing on standard output. Returns standard error.
QString Refusal(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(QUARVEL_HUBSIM_PATH), args + QStringList{"--listen", "127.0.0.1:0"});
    // Still running after WaitMs means the args were accepted; the process is killed and reaped so
    // it does not outlive the test, and the returned text cannot start with the program name the
    // caller looks for.
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        process.waitForFinished(WaitMs);
        return QStringLiteral("(still running)");
    }
    // Read before the checks so that the reason is part of every failure text below.
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // Any other exit, code or output gets a parenthesised prefix, so a caller checking that the
    // text starts with the program name fails and shows the exit code together with what was on
    // standard error.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 2 ||
        !process.readAllStandardOutput().isEmpty())
        return QStringLiteral("(exit %1, or something on standard output) ").arg(process.exitCode()) + errors;
    return errors;
}

// The lock table of a hub with no locks: for 3 outputs "VIDEO OUTPUT LOCKS:\n0 U\n1 U\n2 U"; for 0
// outputs the header alone.
QByteArray UnlockedBlock(int outputs) {
    QByteArray block = "VIDEO OUTPUT LOCKS:";
    for (int o = 0; o < outputs; ++o)
        block += '\n' + QByteArray::number(o) + " U";
    return block;
}

} // namespace

// The next block of `peer` must equal `expected`.
#define EXPECT_BLOCK(peer, expected)                                                                         \
    do {                                                                                                     \
        QByteArray got_;                                                                                     \
        QVERIFY2((peer).Next(&got_), "no block arrived in time");                                            \
        QCOMPARE(got_, QByteArray(expected));                                                                \
    } while (false)

// A "PING:" answered by the very next block: nothing else was waiting for `peer` before it.
#define EXPECT_NOTHING_PENDING(peer)                                                                         \
    do {                                                                                                     \
        (peer).Write("PING:\n\n");                                                                           \
        EXPECT_BLOCK(peer, "ACK");                                                                           \
    } while (false)

// Starts a fresh simulator through StartSim; on failure QVERIFY2 returns from the calling test
// function with the simulator's error, so the macro only works inside void test functions of
// TestHubSim.
#define START_SIM(...)                                                                                       \
    do {                                                                                                     \
        QString error_;                                                                                      \
        QVERIFY2(StartSim(QStringList{__VA_ARGS__}, &error_), qPrintable(error_));                           \
    } while (false)

// Connects to the current simulator and reads the full prelude into `blocks`; fails the test if
// either step does not finish in time.
#define CONNECT_WITH_PRELUDE(peer, blocks)                                                                   \
    do {                                                                                                     \
        QVERIFY2((peer).Connect(fSim->Port()), "cannot connect");                                            \
        QVERIFY2((peer).Prelude(&(blocks)), "no whole prelude");                                             \
    } while (false)

// Each test function starts its own simulator in fSim and talks to it through one or more Peer
// clients; cleanup stops and checks that simulator after every test function.
class TestHubSim : public QObject {
    Q_OBJECT

    std::unique_ptr<THubSimProcess> fSim;

    // Replaces any earlier simulator object; `error` is written only when the start fails.
    bool StartSim(const QStringList& args, QString* error) {
        fSim = std::make_unique<THubSimProcess>();
        if (fSim->Start(args))
            return true;
        *error = fSim->Error();
        return false;
    }

private slots:
    void cleanup();

    void prelude_data();
    void prelude();
    void largestHubSendsItsWholeState();
    void manyClientsAtOnce();

    void changeIsAckedAndBroadcast_data();
    void changeIsAckedAndBroadcast();
    void statusBlockHoldsOnlyTheChangedItems();
    void requestThatChangesNothingSendsNoStatusBlock_data();
    void requestThatChangesNothingSendsNoStatusBlock();
    void badRequestIsNakedAndChangesNothing_data();
    void badRequestIsNakedAndChangesNothing();
    void headerAloneIsAnsweredWithTheWholeBlock_data();
    void headerAloneIsAnsweredWithTheWholeBlock();
    void everyLevelIsDumped_data();
    void everyLevelIsDumped();
    void levelsAHubLacksAreNotSent_data();
    void levelsAHubLacksAreNotSent();
    void serialLinksAreReportedFromBothEnds_data();
    void serialLinksAreReportedFromBothEnds();
    void serialLinkLockedElsewhereChangesNothing();
    void protocolVersions_data();
    void protocolVersions();
    void hardwareStatusWithEveryCardFitted();
    void requestsOnPortsWithoutCards_data();
    void requestsOnPortsWithoutCards();
    void controlLineSendsABlockToEveryClient_data();
    void controlLineSendsABlockToEveryClient();
    void controlLineThatChangesNothingSendsNothing_data();
    void controlLineThatChangesNothingSendsNothing();
    void snapshotReproducesAHub_data();
    void snapshotReproducesAHub();
    void snapshotIsRefused_data();
    void snapshotIsRefused();
    void snapshotCountsAndOlderHubs();

    void lockIsOwnedByOneClientAndLockedForOthers();
    void forceUnlockFromAnyClient();
    void locksAreReleasedWhenTheOwnerDisconnects();
    void locksBelongToTheAddress_data();
    void locksBelongToTheAddress();
    void lockOnEveryLevel_data();
    void lockOnEveryLevel();
    void routingOnOutputLockedByAnotherClientChangesNothing();

    void commandFraming_data();
    void commandFraming();

    void badOptionsAreRejected_data();
    void badOptionsAreRejected();
    void helpListsEveryOption();
    void labelsFile_data();
    void labelsFile();
    void labelsFileNamingAMissingPortIsRejected();

    void crlfDrill();
    void dribbleDrill();
    void closingDrills_data();
    void closingDrills();
    void stallDrillKeepsTheSocketOpenAndServesOthers();
    void stalledClientThatLeavesReleasesItsLocks();
    void badUtf8Drill();
    void churnChangesRoutesButNotLockedOutputs();
    void churnLevelsReachesEveryLevel();

    void verboseWritesTheBlocks();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
};

// Also runs after a failed test function; a test that has already ended and released its simulator
// leaves fSim empty and is skipped here.
void TestHubSim::cleanup() {
    if (!fSim)
        return;
#ifndef Q_OS_UNIX
    fSim.reset(); // no stop signal to send to a console program here
    return;
#endif
    // Every run must end cleanly on the stop signal: a crash or a sanitizer report fails here.
    const bool stopped = fSim->Stop();
    // Whatever the simulator wrote on standard error becomes the failure message, so a crash
    // report or sanitizer output is shown.
    const QByteArray errors = fSim->Process().readAllStandardError();
    const auto status = fSim->Process().exitStatus();
    const int code = fSim->Process().exitCode();
    fSim.reset();
    QVERIFY2(stopped, "the simulator did not stop on SIGTERM");
    QVERIFY2(status == QProcess::NormalExit && code == 0, errors.constData());
}

// `outputs` is the output count used to build the expected lock table. The row with no args
// records the simulator's defaults: 12 inputs, 12 outputs, their labels and a routing where output
// n takes input n.
void TestHubSim::prelude_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("inputLabels");
    QTest::addColumn<QByteArray>("outputLabels");
    QTest::addColumn<QByteArray>("routing");
    QTest::addColumn<int>("outputs");

    // With 3 inputs and 5 outputs the expected routing wraps: outputs 3 and 4 take inputs 0 and 1,
    // output n taking input n modulo 3.
    QTest::newRow("3 x 5, named")
        << QStringList{"--inputs",     "3",       "--outputs",    "5",      "--id",
                       "0123456789AB", "--model", "Bench Router", "--name", "B\u00fchne 2"}
        << QByteArray("VIDEOHUB DEVICE:\nDevice present: true\nModel name: Bench Router\n"
                      "Friendly name: B\xC3\xBChne 2\nUnique ID: 0123456789AB\n"
                      "Video inputs: 3\nVideo processing units: 0\nVideo outputs: 5\n"
                      "Video monitoring outputs: 0\nSerial ports: 0")
        << QByteArray("INPUT LABELS:\n0 Input 1\n1 Input 2\n2 Input 3")
        << QByteArray("OUTPUT LABELS:\n0 Output 1\n1 Output 2\n2 Output 3\n3 Output 4\n"
                      "4 Output 5")
        << QByteArray("VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 0\n4 1") << 5;
    QTest::newRow("12 x 12 studio")
        << QStringList{}
        << QByteArray("VIDEOHUB DEVICE:\nDevice present: true\n"
                      "Model name: Hub Simulator 12x12\nFriendly name: Simulated Hub\n"
                      "Unique ID: 5D3A91C07E2B\nVideo inputs: 12\n"
                      "Video processing units: 0\nVideo outputs: 12\n"
                      "Video monitoring outputs: 0\nSerial ports: 0")
        << QByteArray("INPUT LABELS:\n0 Camera 1\n1 Camera 2\n2 Camera 3\n3 Camera 4\n"
                      "4 Playout A\n5 Playout B\n6 Graphics Fill\n7 Graphics Key\n"
                      "8 Remote Feed\n9 Replay\n10 Bars\n11 Black")
        << QByteArray("OUTPUT LABELS:\n0 Program Monitor\n1 Preview Monitor\n"
                      "2 Recorder 1\n3 Recorder 2\n4 Stream Encoder\n5 Multiview 1\n"
                      "6 Multiview 2\n7 Studio Monitor\n8 Confidence\n"
                      "9 Transmission\n10 Floor Monitor\n11 Test Out")
        << QByteArray("VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 3\n4 4\n5 5\n6 6\n7 7\n"
                      "8 8\n9 9\n10 10\n11 11")
        << 12;
}

// Compares the raw bytes rather than parsed blocks, so LF-only line ends and the empty line after
// every block, including the last, are checked too.
void TestHubSim::prelude() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, inputLabels);
    QFETCH(QByteArray, outputLabels);
    QFETCH(QByteArray, routing);
    QFETCH(int, outputs);
    START_SIM(args);
    Peer a;
    QVERIFY(a.Connect(fSim->Port()));

    // The exact bytes: every line ends with LF alone and every block with an empty line.
    const QByteArray expected = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n" + device + "\n\n" + inputLabels +
                                "\n\n" + outputLabels + "\n\n" + UnlockedBlock(outputs) + "\n\n" + routing +
                                "\n\n" + "CONFIGURATION:\nTake Mode: false\n\nEND PRELUDE:\n\n";
    QByteArray got;
    // Takes exactly the expected length; any extra byte after the prelude would stay buffered and
    // be seen by EXPECT_NOTHING_PENDING in place of its "ACK".
    QVERIFY2(a.Raw(expected.size(), &got), "the prelude is shorter than expected");
    QCOMPARE(got, expected);
    EXPECT_NOTHING_PENDING(a);
}

// 4096 is the largest count the options accept (4097 is refused). The prelude has 8 blocks:
// preamble, device, input labels, output labels, locks, routing, configuration and the end of the
// dump.
void TestHubSim::largestHubSendsItsWholeState() {
    START_SIM("--inputs", "4096", "--outputs", "4096");
    Peer a;
    QElapsedTimer clock;
    clock.start();
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    qInfo("4096 x 4096 prelude received in %lld ms", static_cast<long long>(clock.elapsed()));
    QCOMPARE(prelude.size(), 8);
    const QByteArray routing = Find(prelude, "VIDEO OUTPUT ROUTING:");
    // 4096 LFs means the header plus 4096 item lines, one per output.
    QCOMPARE(routing.count('\n'), 4096);
    QVERIFY(routing.endsWith("\n4095 4095"));
    QVERIFY(Find(prelude, "INPUT LABELS:").endsWith("\n4095 Input 4096"));
    QVERIFY(Find(prelude, "OUTPUT LABELS:").endsWith("\n4095 Output 4096"));
    // A route on the last output shows that the hub still answers normally after sending a dump of
    // this size.
    a.Write("VIDEO OUTPUT ROUTING:\n4095 17\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n4095 17");
}

// All 24 clients connect before any prelude is read, so 24 connections with queued dumps are open
// at the same time.
void TestHubSim::manyClientsAtOnce() {
    START_SIM();
    constexpr int Count = 24;
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < Count; ++i) {
        peers.push_back(std::make_unique<Peer>());
        QVERIFY(peers.back()->Connect(fSim->Port()));
    }
    QList<QByteArray> prelude;
    // The same list is refilled for each client; only that each whole prelude arrives is checked.
    for (auto& peer : peers)
        QVERIFY2(peer->Prelude(&prelude), "a client did not get its prelude");
    peers.front()->Write("VIDEO OUTPUT ROUTING:\n7 2\n\n");
    // The sender gets its "ACK" before its own copy of the status block; every client, the sender
    // included, then gets the same routing block.
    EXPECT_BLOCK(*peers.front(), "ACK");
    for (auto& peer : peers)
        EXPECT_BLOCK(*peer, "VIDEO OUTPUT ROUTING:\n7 2");
}

void TestHubSim::changeIsAckedAndBroadcast_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QStringList>("args");

    // Each row writes `item` under `header`; `args` gives the hub the levels the row needs, empty
    // for the default hub.
    QTest::newRow("route") << QByteArray("VIDEO OUTPUT ROUTING:") << QByteArray("3 5") << QStringList();
    // The UTF-8 of "Ü-Wagen  2 ": two blanks inside and one at the end are kept.
    QTest::newRow("input label, UTF-8 and blanks")
        << QByteArray("INPUT LABELS:") << QByteArray("3 \xC3\x9C-Wagen  2 ") << QStringList();
    // "摄像机 3" and a four-byte character.
    QTest::newRow("output label, CJK and emoji")
        << QByteArray("OUTPUT LABELS:")
        << QByteArray("11 \xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA 3 \xF0\x9F\x8E\xA5") << QStringList();
    // A label line with nothing after the blank sets an empty label and is not refused.
    QTest::newRow("empty label") << QByteArray("INPUT LABELS:") << QByteArray("6 ") << QStringList();
    QTest::newRow("markup kept as text")
        << QByteArray("OUTPUT LABELS:") << QByteArray("0 <b>&Rec</b>") << QStringList();
    // Every level's labels, routes and serial directions, on a hub that has them.
    const QStringList levels{"--monitoring", "3", "--serial", "4", "--processing", "2", "--frames", "2"};
    QTest::newRow("monitoring output label")
        << QByteArray("MONITORING OUTPUT LABELS:") << QByteArray("2 MV \xC3\x9C") << levels;
    QTest::newRow("monitoring output route")
        << QByteArray("VIDEO MONITORING OUTPUT ROUTING:") << QByteArray("1 11") << levels;
    QTest::newRow("serial port label")
        << QByteArray("SERIAL PORT LABELS:") << QByteArray("3 VTR 4") << levels;
    QTest::newRow("serial port direction")
        << QByteArray("SERIAL PORT DIRECTIONS:") << QByteArray("0 slave") << levels;
    QTest::newRow("processing unit route")
        << QByteArray("PROCESSING UNIT ROUTING:") << QByteArray("1 7") << levels;
    QTest::newRow("frame label") << QByteArray("FRAME LABELS:") << QByteArray("1 Still 2") << levels;
    QTest::newRow("frame buffer route") << QByteArray("FRAME BUFFER ROUTING:") << QByteArray("0 9") << levels;
}

// Checks three things for one request: the sender gets "ACK" then the change, the other client
// gets the change, and a later client's prelude holds the item.
void TestHubSim::changeIsAckedAndBroadcast() {
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, item);
    QFETCH(QStringList, args);
    START_SIM(args);
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);

    a.Write(header + '\n' + item + "\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, header + '\n' + item);
    EXPECT_BLOCK(b, header + '\n' + item);

    // The hub keeps it: a client connecting now finds it in its prelude, byte for byte.
    Peer c;
    CONNECT_WITH_PRELUDE(c, prelude);
    // Splitting into whole lines makes the item match only as a complete line, so blanks at the
    // end of a label must be kept exactly.
    QVERIFY2(Find(prelude, header).split('\n').contains(item), Find(prelude, header).constData());
}

// Expects the status block to list only items whose value ends up different, in port order rather
// than request order: 0 0 and 2 2 are already so, 4 goes to 9 and back to 4, leaving "1 7\n9 1"
// although 9 was asked for first.
void TestHubSim::statusBlockHoldsOnlyTheChangedItems() {
    START_SIM();
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    // 0 and 2 already take inputs 0 and 2; output 4 changes and changes back within the block.
    a.Write("VIDEO OUTPUT ROUTING:\n0 0\n9 1\n1 7\n2 2\n4 9\n4 4\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n1 7\n9 1");
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n1 7\n9 1");
    // Output 0's label is already "Program Monitor" on the default hub, so only output 1 is
    // reported.
    a.Write("OUTPUT LABELS:\n0 Program Monitor\n1 PVW\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "OUTPUT LABELS:\n1 PVW");
    EXPECT_BLOCK(b, "OUTPUT LABELS:\n1 PVW");
}

void TestHubSim::requestThatChangesNothingSendsNoStatusBlock_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("current route") << QByteArray("VIDEO OUTPUT ROUTING:\n5 5\n\n") << QStringList();
    QTest::newRow("current input label") << QByteArray("INPUT LABELS:\n0 Camera 1\n\n") << QStringList();
    QTest::newRow("current output label") << QByteArray("OUTPUT LABELS:\n11 Test Out\n\n") << QStringList();
    QTest::newRow("unlock an unlocked output") << QByteArray("VIDEO OUTPUT LOCKS:\n0 U\n\n") << QStringList();
    QTest::newRow("force an unlocked output") << QByteArray("VIDEO OUTPUT LOCKS:\n0 F\n\n") << QStringList();
    // Locked and unlocked within the same block: the end state equals the start, so nothing is
    // reported.
    QTest::newRow("lock and unlock in one block")
        << QByteArray("VIDEO OUTPUT LOCKS:\n3 O\n3 U\n\n") << QStringList();
    const QStringList levels{"--serial", "4", "--monitoring", "1"};
    QTest::newRow("unlink an unlinked serial port") << QByteArray("SERIAL PORT ROUTING:\n2 -1\n\n") << levels;
    // Port 0 is linked to 1 and then 1 is unlinked, which undoes the link, so the table ends as it
    // began.
    QTest::newRow("serial link and unlink in one block")
        << QByteArray("SERIAL PORT ROUTING:\n0 1\n1 -1\n\n") << levels;
    QTest::newRow("current serial direction") << QByteArray("SERIAL PORT DIRECTIONS:\n1 auto\n\n") << levels;
    QTest::newRow("current monitoring route")
        << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n0 0\n\n") << levels;
    QTest::newRow("unlock an unlocked serial port") << QByteArray("SERIAL PORT LOCKS:\n3 U\n\n") << levels;
}

// The "ACK" alone answers the request; the PING on each client then proves that no status block
// was queued. B's PING is written only after A's "ACK" has arrived, so any broadcast for A's
// request would already be ahead of it.
void TestHubSim::requestThatChangesNothingSendsNoStatusBlock() {
    QFETCH(QByteArray, request);
    QFETCH(QStringList, args);
    START_SIM(args);
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write(request);
    EXPECT_BLOCK(a, "ACK");
    EXPECT_NOTHING_PENDING(a);
    EXPECT_NOTHING_PENDING(b);
}

// Each row must draw "NAK" and leave the hub's state exactly as it was.
void TestHubSim::badRequestIsNakedAndChangesNothing_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown header") << QByteArray("FOO:\n1 2\n\n") << QStringList();
    QTest::newRow("unknown header alone") << QByteArray("FOO:\n\n") << QStringList();
    QTest::newRow("header in lower case") << QByteArray("video output routing:\n1 2\n\n") << QStringList();
    QTest::newRow("header with a trailing blank")
        << QByteArray("VIDEO OUTPUT ROUTING: \n1 2\n\n") << QStringList();
    QTest::newRow("line without a blank") << QByteArray("VIDEO OUTPUT ROUTING:\n1\n\n") << QStringList();
    QTest::newRow("output not a number") << QByteArray("VIDEO OUTPUT ROUTING:\nx 2\n\n") << QStringList();
    QTest::newRow("negative output") << QByteArray("VIDEO OUTPUT ROUTING:\n-1 2\n\n") << QStringList();
    QTest::newRow("line starting with a blank")
        << QByteArray("VIDEO OUTPUT ROUTING:\n 1 2\n\n") << QStringList();
    QTest::newRow("output out of range") << QByteArray("VIDEO OUTPUT ROUTING:\n12 2\n\n") << QStringList();
    QTest::newRow("huge output number")
        << QByteArray("VIDEO OUTPUT ROUTING:\n99999999999999999999 2\n\n") << QStringList();
    QTest::newRow("input out of range") << QByteArray("VIDEO OUTPUT ROUTING:\n1 12\n\n") << QStringList();
    QTest::newRow("input not a number") << QByteArray("VIDEO OUTPUT ROUTING:\n1 two\n\n") << QStringList();
    QTest::newRow("two blanks before the input")
        << QByteArray("VIDEO OUTPUT ROUTING:\n1  2\n\n") << QStringList();
    // A valid line before an invalid one is not carried out on its own: the whole block is
    // refused, which the prelude comparison in the test confirms.
    QTest::newRow("good line then bad line")
        << QByteArray("VIDEO OUTPUT ROUTING:\n1 7\n1 x\n\n") << QStringList();
    QTest::newRow("input label out of range") << QByteArray("INPUT LABELS:\n12 Extra\n\n") << QStringList();
    QTest::newRow("output label out of range") << QByteArray("OUTPUT LABELS:\n99 Extra\n\n") << QStringList();
    QTest::newRow("label line without a blank") << QByteArray("OUTPUT LABELS:\n0\n\n") << QStringList();
    QTest::newRow("label not UTF-8") << QByteArray("INPUT LABELS:\n0 Bad \xC3\x28 label\n\n")
                                     << QStringList();
    QTest::newRow("label with an overlong UTF-8 form")
        << QByteArray("INPUT LABELS:\n0 \xC0\xAF\n\n") << QStringList();
    QTest::newRow("good label then bad label")
        << QByteArray("INPUT LABELS:\n1 Fine\n0 \xFF\n\n") << QStringList();
    QTest::newRow("lock letter L") << QByteArray("VIDEO OUTPUT LOCKS:\n0 L\n\n") << QStringList();
    QTest::newRow("lock letter in lower case") << QByteArray("VIDEO OUTPUT LOCKS:\n0 o\n\n") << QStringList();
    QTest::newRow("two lock letters") << QByteArray("VIDEO OUTPUT LOCKS:\n0 OU\n\n") << QStringList();
    QTest::newRow("no lock letter") << QByteArray("VIDEO OUTPUT LOCKS:\n0 \n\n") << QStringList();
    QTest::newRow("lock out of range") << QByteArray("VIDEO OUTPUT LOCKS:\n12 O\n\n") << QStringList();
    QTest::newRow("ping with an item") << QByteArray("PING:\n0 1\n\n") << QStringList();
    QTest::newRow("device properties")
        << QByteArray("VIDEOHUB DEVICE:\nFriendly name: Other\n\n") << QStringList();

    // The other levels, on a hub that has them (serial port 4 and video output 6 have no card).
    const QStringList levels{
        "--monitoring",   "2",       "--serial", "4", "--processing", "1", "--frames", "2", "--unfitted",
        "out:6,serial:4", "--alarm", "Fan 1=ok"};
    // Rows that all run on the same hub with extra levels.
    const struct {
        const char* name;
        const char* request;
    } rows[] = {
        {"serial port linked to itself", "SERIAL PORT ROUTING:\n1 1\n\n"},
        {"serial partner out of range", "SERIAL PORT ROUTING:\n0 4\n\n"},
        {"serial partner -2", "SERIAL PORT ROUTING:\n0 -2\n\n"},
        {"serial partner none", "SERIAL PORT ROUTING:\n0 none\n\n"},
        {"serial link to a port without a card", "SERIAL PORT ROUTING:\n0 3\n\n"},
        {"serial link from a port without a card", "SERIAL PORT ROUTING:\n3 -1\n\n"},
        {"serial direction unknown", "SERIAL PORT DIRECTIONS:\n0 up\n\n"},
        {"serial direction of a port without a card", "SERIAL PORT DIRECTIONS:\n3 auto\n\n"},
        {"serial lock of a port without a card", "SERIAL PORT LOCKS:\n3 O\n\n"},
        {"monitoring output out of range", "VIDEO MONITORING OUTPUT ROUTING:\n2 0\n\n"},
        {"monitoring source out of range", "VIDEO MONITORING OUTPUT ROUTING:\n0 12\n\n"},
        {"monitoring route by a serial port number", "VIDEO MONITORING OUTPUT ROUTING:\n0 -1\n\n"},
        {"monitoring label out of range", "MONITORING OUTPUT LABELS:\n2 Extra\n\n"},
        {"processing units have no labels", "PROCESSING UNIT LABELS:\n0 Key\n\n"},
        {"processing unit out of range", "PROCESSING UNIT ROUTING:\n1 0\n\n"},
        {"frame buffer lock out of range", "FRAME BUFFER LOCKS:\n2 O\n\n"},
        {"route to an output without a card", "VIDEO OUTPUT ROUTING:\n5 0\n\n"},
        {"lock of an output without a card", "VIDEO OUTPUT LOCKS:\n5 O\n\n"},
        {"good route then an output without a card", "VIDEO OUTPUT ROUTING:\n1 3\n5 0\n\n"},
        {"hardware status is read only", "VIDEO INPUT STATUS:\n0 None\n\n"},
        {"alarms are read only", "ALARM STATUS:\nFan 1: failed\n\n"},
        {"configuration is read only", "CONFIGURATION:\nTake Mode: true\n\n"},
        {"end of the dump is no request", "END PRELUDE:\n0 1\n\n"},
    };
    // Every row of the table gets the same `levels`.
    for (const auto& row : rows)
        QTest::newRow(row.name) << QByteArray(row.request) << levels;
    // Blocks of levels a hub lacks are not known to it.
    QTest::newRow("monitoring route on a hub without")
        << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n0 0\n\n") << QStringList();
    QTest::newRow("serial link on a hub without")
        << QByteArray("SERIAL PORT ROUTING:\n0 -1\n\n") << QStringList();
}

// After the "NAK" and the empty queues, a new client's whole prelude must equal the one taken
// before the request, so no bad line changed anything.
void TestHubSim::badRequestIsNakedAndChangesNothing() {
    QFETCH(QByteArray, request);
    QFETCH(QStringList, args);
    START_SIM(args);
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write(request);
    EXPECT_BLOCK(a, "NAK");
    EXPECT_NOTHING_PENDING(a);
    EXPECT_NOTHING_PENDING(b);
    // The whole state is as it was.
    Peer c;
    QList<QByteArray> after;
    CONNECT_WITH_PRELUDE(c, after);
    // Compared with B's prelude, the last one read into `prelude` before the bad request.
    QCOMPARE(after, prelude);
}

void TestHubSim::headerAloneIsAnsweredWithTheWholeBlock_data() {
    QTest::addColumn<QByteArray>("header");
    // Every block of a default prelude except the end of the dump; each must come back whole when
    // its header is sent alone.
    for (const char* header : {"PROTOCOL PREAMBLE:", "VIDEOHUB DEVICE:", "INPUT LABELS:", "OUTPUT LABELS:",
                               "VIDEO OUTPUT LOCKS:", "VIDEO OUTPUT ROUTING:", "CONFIGURATION:"}) {
        QTest::newRow(header) << QByteArray(header);
    }
}

// The answer to a header alone is "ACK" followed by the same block the prelude carried, byte for
// byte.
void TestHubSim::headerAloneIsAnsweredWithTheWholeBlock() {
    QFETCH(QByteArray, header);
    START_SIM("--inputs", "5", "--outputs", "7");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    const QByteArray whole = Find(prelude, header);
    QVERIFY(!whole.isEmpty());
    a.Write(header + "\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, whole);
    EXPECT_NOTHING_PENDING(a);
}

void TestHubSim::lockIsOwnedByOneClientAndLockedForOthers() {
    // Two clients on this machine act as two stations.
    START_SIM("--lock-owner", "connection");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);

    // The owner sees "O" for the output it locked while every other connection sees "L" for the
    // same output.
    a.Write("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n2 O");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n2 L");

    // Each client's view of the whole table, asked for and in a new client's prelude.
    a.Write("VIDEO OUTPUT LOCKS:\n\n");
    EXPECT_BLOCK(a, "ACK");
    // The leading LF ties the replacement to the line of port 2, so that a line such as "12 U" on
    // a larger hub would be left alone.
    EXPECT_BLOCK(a, QByteArray(UnlockedBlock(12)).replace("\n2 U", "\n2 O"));
    Peer c;
    CONNECT_WITH_PRELUDE(c, prelude);
    // A client that joins later gets the same "L" view in its prelude, since another connection
    // owns the lock.
    QCOMPARE(Find(prelude, "VIDEO OUTPUT LOCKS:"), QByteArray(UnlockedBlock(12)).replace("\n2 U", "\n2 L"));

    // Another client can neither unlock nor take it.
    b.Write("VIDEO OUTPUT LOCKS:\n2 U\n\n");
    EXPECT_BLOCK(b, "ACK");
    b.Write("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_NOTHING_PENDING(b);
    EXPECT_NOTHING_PENDING(a);

    // The owner unlocks: everybody sees "U".
    a.Write("VIDEO OUTPUT LOCKS:\n2 U\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n2 U");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n2 U");
    EXPECT_BLOCK(c, "VIDEO OUTPUT LOCKS:\n2 U");
}

// "F" clears a lock whoever holds it, reported to every client as "U".
void TestHubSim::forceUnlockFromAnyClient() {
    START_SIM("--lock-owner", "connection");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write("VIDEO OUTPUT LOCKS:\n2 O\n3 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n2 O\n3 O");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n2 L\n3 L");

    b.Write("VIDEO OUTPUT LOCKS:\n3 F\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n3 U");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n3 U");

    // Now free, B may take it, and A sees it as locked by another.
    b.Write("VIDEO OUTPUT LOCKS:\n3 O\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n3 O");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n3 L");

    // The owner may force its own lock too.
    a.Write("VIDEO OUTPUT LOCKS:\n2 F\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n2 U");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n2 U");
}

// Locks are reported in port order although requested as 5 then 4. When A goes, only its locks are
// released, in one block to B.
void TestHubSim::locksAreReleasedWhenTheOwnerDisconnects() {
    START_SIM("--lock-owner", "connection", "--release-locks-on-close");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write("VIDEO OUTPUT LOCKS:\n5 O\n4 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n4 O\n5 O");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n4 L\n5 L");
    b.Write("VIDEO OUTPUT LOCKS:\n7 O\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n7 O");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n7 L");

    // Closes the connection at once without an orderly shutdown.
    a.Socket().abort();
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n4 U\n5 U");
    // B's own lock stays.
    Peer c;
    CONNECT_WITH_PRELUDE(c, prelude);
    // C is another connection, so B's surviving lock on output 7 appears to it as "L", while
    // output 4, freed from A, can be routed by C.
    QCOMPARE(Find(prelude, "VIDEO OUTPUT LOCKS:"), QByteArray(UnlockedBlock(12)).replace("\n7 U", "\n7 L"));
    c.Write("VIDEO OUTPUT ROUTING:\n4 0\n\n");
    EXPECT_BLOCK(c, "ACK");
    EXPECT_BLOCK(c, "VIDEO OUTPUT ROUTING:\n4 0");
}

// A route request on an output another connection has locked is acknowledged but not carried out,
// unlike the bad requests that draw "NAK".
void TestHubSim::routingOnOutputLockedByAnotherClientChangesNothing() {
    START_SIM("--lock-owner", "connection");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n2 O");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n2 L");

    b.Write("VIDEO OUTPUT ROUTING:\n2 9\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_NOTHING_PENDING(b);
    EXPECT_NOTHING_PENDING(a);

    // In a block with a free output, only the free one is carried out.
    b.Write("VIDEO OUTPUT ROUTING:\n2 9\n3 9\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n3 9");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n3 9");

    // The full table shows output 2 still on input 2 and output 3 on input 9.
    b.Write("VIDEO OUTPUT ROUTING:\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 9\n4 4\n5 5\n6 6\n7 7\n8 8\n9 9\n10 10\n11 11");

    // The owner may route it.
    a.Write("VIDEO OUTPUT ROUTING:\n2 9\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n2 9");
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n2 9");
}

void TestHubSim::commandFraming_data() {
    // Each row is a list of writes that together carry a routing block and an input labels block;
    // `label` is the label the second block must set.
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QByteArray>("label");

    QTest::newRow("two blocks in one write")
        << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n1 7\n\nINPUT LABELS:\n1 Neu\n\n"} << QByteArray("Neu");
    QTest::newRow("two blocks in one write, CR LF")
        << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\r\n1 7\r\n\r\nINPUT LABELS:\r\n1 Neu\r\n\r\n"}
        << QByteArray("Neu");
    QTest::newRow("one block split over two writes")
        << QList<QByteArray>{"VIDEO OUTPUT ROU", "TING:\n1 7\n\n", "INPUT LABELS:\n1 Neu\n", "\n"}
        << QByteArray("Neu");
    QTest::newRow("split between CR and LF")
        << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\r", "\n1 7\r\n\r", "\nINPUT LABELS:\r\n1 Neu\r\n\r", "\n"}
        << QByteArray("Neu");
    QTest::newRow("split inside a UTF-8 character")
        << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n1 7\n\nINPUT LABELS:\n1 \xC3", "\x9C\n\n"}
        << QByteArray("\xC3\x9C");
    // Empty lines before and between blocks, including a lone CR LF, are skipped and not taken as
    // empty blocks: the test expects exactly two answers and two status blocks.
    QTest::newRow("empty lines between blocks")
        << QList<QByteArray>{"\n\nVIDEO OUTPUT ROUTING:\n1 7\n\n\n\r\nINPUT LABELS:\n1 Neu\n\n"}
        << QByteArray("Neu");
    // Iterating a QByteArray yields its bytes without the terminating null, so each of them
    // becomes a one-byte write.
    QList<QByteArray> bytes;
    for (char c : QByteArray("VIDEO OUTPUT ROUTING:\r\n1 7\r\n\r\nINPUT LABELS:\n1 Neu\n\n"))
        bytes.append(QByteArray(1, c));
    QTest::newRow("byte by byte") << bytes << QByteArray("Neu");
}

void TestHubSim::commandFraming() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QByteArray, label);
    START_SIM();
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    for (const QByteArray& piece : writes) {
        a.Write(piece);
        // Pieces are spaced so the simulator sees them in separate reads: 5 ms when there are more
        // than 8 (the byte-by-byte row) to keep the run short, 50 ms otherwise, and no wait for a
        // single write.
        if (writes.size() > 1)
            QTest::qWait(writes.size() > 8 ? 5 : 50); // separate reads on the other side
    }
    // Both blocks are answered in order: "ACK" and status for the routing, then "ACK" and status
    // for the label.
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n1 7");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "INPUT LABELS:\n1 " + label);
    EXPECT_NOTHING_PENDING(a);
}

void TestHubSim::badOptionsAreRejected_data() {
    QTest::addColumn<QStringList>("args");
    // `mention` is text that the reason on standard error must contain.
    QTest::addColumn<QString>("mention");
    QTest::newRow("no outputs") << QStringList{"--outputs", "0"} << "--outputs";
    QTest::newRow("too many outputs") << QStringList{"--outputs", "4097"} << "--outputs";
    QTest::newRow("no inputs") << QStringList{"--inputs", "0"} << "--inputs";
    QTest::newRow("inputs not a number") << QStringList{"--inputs", "twelve"} << "--inputs";
    QTest::newRow("negative inputs") << QStringList{"--inputs", "-3"} << "--inputs";
    QTest::newRow("id in lower case") << QStringList{"--id", "5d3a91c07e2b"} << "--id";
    QTest::newRow("id too short") << QStringList{"--id", "5D3A91C07E2"} << "--id";
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << "--listen";
    QTest::newRow("listen on a bad address") << QStringList{"--listen", "300.1.1.1:9990"} << "--listen";
    QTest::newRow("listen on a bad port") << QStringList{"--listen", "127.0.0.1:70000"} << "--listen";
    QTest::newRow("dribble negative") << QStringList{"--dribble", "-1"} << "--dribble";
    QTest::newRow("churn not a number") << QStringList{"--churn", "fast"} << "--churn";
    QTest::newRow("drop-after negative") << QStringList{"--drop-after", "-1"} << "--drop-after";
    QTest::newRow("model on two lines") << QStringList{"--model", "A\nB"} << "--model";
    QTest::newRow("unknown option") << QStringList{"--colour"} << "colour";
    QTest::newRow("stray argument") << QStringList{"extra"} << "extra";
    QTest::newRow("missing labels file")
        << QStringList{"--labels", "/nonexistent/x.vhlabels"} << "x.vhlabels";
    QTest::newRow("negative monitoring outputs") << QStringList{"--monitoring", "-1"} << "--monitoring";
    QTest::newRow("too many serial ports") << QStringList{"--serial", "4097"} << "--serial";
    QTest::newRow("processing units not a number") << QStringList{"--processing", "two"} << "--processing";
    QTest::newRow("too many frame buffers") << QStringList{"--frames", "5000"} << "--frames";
    QTest::newRow("unknown protocol") << QStringList{"--protocol", "2.5"} << "--protocol";
    QTest::newRow("an ID on a hub that sends none")
        << QStringList{"--protocol", "2.3", "--id", "0123456789AB"} << "--id";
    QTest::newRow("unfitted port 0") << QStringList{"--unfitted", "in:0"} << "--unfitted";
    // On the default 12-output hub, output ports from 1 to 12 exist, so a range reaching 13 is
    // refused with the valid range named.
    QTest::newRow("unfitted beyond the count") << QStringList{"--unfitted", "out:5-13"} << "1 to 12";
    QTest::newRow("unfitted without a kind") << QStringList{"--unfitted", "3-5"} << "in:, out: or serial:";
    QTest::newRow("unfitted of an unknown kind") << QStringList{"--unfitted", "tape:1"} << "tape";
    // The default hub has no serial ports, so the valid range printed is "1 to 0".
    QTest::newRow("unfitted serial on a hub without") << QStringList{"--unfitted", "serial:1"} << "1 to 0";
    QTest::newRow("unfitted range backwards") << QStringList{"--unfitted", "in:5-3"} << "--unfitted";
    QTest::newRow("alarm without a value") << QStringList{"--alarm", "Fan 1"} << "--alarm";
    QTest::newRow("alarm name with a colon") << QStringList{"--alarm", "Fan:1=ok"} << "--alarm";
    QTest::newRow("alarm without a name") << QStringList{"--alarm", "=ok"} << "--alarm";
    QTest::newRow("unknown lock owner") << QStringList{"--lock-owner", "user"} << "--lock-owner";
    QTest::newRow("missing snapshot") << QStringList{"--snapshot", "/nonexistent/x.hubsnap"} << "x.hubsnap";
    // The snapshot file does not exist either, yet the expected reason is the combination with a
    // count.
    QTest::newRow("snapshot and a count")
        << QStringList{"--snapshot", "/nonexistent/x.hubsnap", "--inputs", "5"}
        << "--inputs cannot be combined";
    QTest::newRow("snapshot and labels")
        << QStringList{"--labels", "a.vhlabels", "--snapshot", "/nonexistent/x.hubsnap"} << "--labels";
}

// Runs the simulator without --listen; a refused option must end with exit code 2, the reason on
// standard error and nothing on standard output.
void TestHubSim::badOptionsAreRejected() {
    QFETCH(QStringList, args);
    QFETCH(QString, mention);
    QProcess process;
    process.start(QStringLiteral(QUARVEL_HUBSIM_PATH), args);
    QVERIFY(process.waitForFinished(WaitMs));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(mention), qPrintable(errors));
    QVERIFY2(process.readAllStandardOutput().isEmpty(), "nothing may reach standard output");
}

void TestHubSim::helpListsEveryOption() {
    QProcess process;
    process.start(QStringLiteral(QUARVEL_HUBSIM_PATH), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(WaitMs));
    QCOMPARE(process.exitCode(), 0);
    const QString help = QString::fromUtf8(process.readAllStandardOutput());
    // Besides the options, the last five entries are the forms of the control lines the simulator
    // accepts.
    for (const char* option : {"--listen",
                               "--inputs",
                               "--outputs",
                               "--id",
                               "--model",
                               "--name",
                               "--labels",
                               "--churn",
                               "--verbose",
                               "--crlf",
                               "--dribble",
                               "--drop-after",
                               "--reset-after",
                               "--stall-after",
                               "--bad-utf8",
                               "--monitoring",
                               "--serial",
                               "--processing",
                               "--frames",
                               "--unfitted",
                               "--hardware-status",
                               "--alarm",
                               "--protocol",
                               "--lock-owner",
                               "--release-locks-on-close",
                               "--snapshot",
                               "alarm NAME VALUE",
                               "unfit KIND RANGES",
                               "fit KIND RANGES",
                               "route [LEVEL] DEST SOURCE",
                               "label LEVEL PORT TEXT"}) {
        QVERIFY2(help.contains(QLatin1String(option)), option);
    }
}

void TestHubSim::labelsFile_data() {
    // All rows carry the same labels in different encodings and line ends; the labels named in the
    // file replace those defaults, and every other port keeps its default label.
    QTest::addColumn<QByteArray>("file");
    // What a save writes: UTF-8, CR LF after every line, outputs first.
    const QByteArray crlf = "OUTPUT LABELS:\r\n0 Haupt  Monitor \r\n2 \r\n\r\nINPUT LABELS:\r\n"
                            "3 Kamera S\xC3\xBC\x64\r\n11 \xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA\r\n\r\n";
    QTest::newRow("UTF-8, CR LF") << crlf;
    QTest::newRow("UTF-8 with byte-order mark") << QByteArray("\xEF\xBB\xBF") + crlf;
    // LF line ends, and the last byte is chopped, so the file ends with a single LF after the last
    // label and no closing empty line.
    QTest::newRow("LF, no closing empty line") << QByteArray(crlf).replace("\r\n", "\n").chopped(1);
    const QString text = QString::fromUtf8(crlf);
    // UTF-16 little-endian: the byte-order mark, then each UTF-16 code unit written low byte
    // first; iterating a QString yields code units, so a character outside the BMP would come out
    // as its surrogate pair.
    QByteArray utf16("\xFF\xFE");
    for (QChar ch : text) {
        utf16.append(static_cast<char>(ch.unicode() & 0xFF));
        utf16.append(static_cast<char>(ch.unicode() >> 8));
    }
    QTest::newRow("UTF-16 LE with byte-order mark") << utf16;
}

// Expects the blanks inside and at the end of "Haupt  Monitor " kept, output 2 set to an empty
// label, and every port the file leaves out still on its default label.
void TestHubSim::labelsFile() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("studio.vhlabels"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file), file.size());
    }
    START_SIM("--labels", path);
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QCOMPARE(Find(prelude, "OUTPUT LABELS:"),
             QByteArray("OUTPUT LABELS:\n0 Haupt  Monitor \n1 Preview Monitor\n2 \n3 Recorder 2\n"
                        "4 Stream Encoder\n5 Multiview 1\n6 Multiview 2\n7 Studio Monitor\n8 Confidence\n"
                        "9 Transmission\n10 Floor Monitor\n11 Test Out"));
    QCOMPARE(
        Find(prelude, "INPUT LABELS:"),
        QByteArray("INPUT LABELS:\n0 Camera 1\n1 Camera 2\n2 Camera 3\n3 Kamera S\xC3\xBC\x64\n4 Playout A\n"
                   "5 Playout B\n6 Graphics Fill\n7 Graphics Key\n8 Remote Feed\n9 Replay\n10 Bars\n"
                   "11 \xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA"));
}

// The default hub has inputs 0 to 11, so "12 Thirteenth" names a missing port; it is the fifth
// line of the file, counting the header, the label line, the empty line and the second header
// before it.
void TestHubSim::labelsFileNamingAMissingPortIsRejected() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.vhlabels"));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("OUTPUT LABELS:\r\n0 A\r\n\r\nINPUT LABELS:\r\n12 Thirteenth\r\n\r\n");
    }
    QProcess process;
    process.start(QStringLiteral(QUARVEL_HUBSIM_PATH), {QStringLiteral("--labels"), path});
    QVERIFY(process.waitForFinished(WaitMs));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(errors.contains(QStringLiteral("line 5")) && errors.contains(QStringLiteral("port 12")),
             qPrintable(errors));
}

// Blocks end in "\r\n\r\n", which Next never recognises, so the bytes are taken with Raw, one at a
// time after the first check, until the answer to the PING has arrived.
void TestHubSim::crlfDrill() {
    START_SIM("--crlf", "--inputs", "2", "--outputs", "3");
    Peer a;
    QVERIFY(a.Connect(fSim->Port()));
    const QByteArray expected = "PROTOCOL PREAMBLE:\r\nVersion: 2.8\r\n\r\nVIDEOHUB DEVICE:\r\n";
    QByteArray got;
    QVERIFY(a.Raw(expected.size(), &got));
    QCOMPARE(got, expected);
    // The PING is written while most of the prelude is still unread; its "ACK" must come after the
    // end of the dump.
    a.Write("PING:\n\n");
    // The rest of the prelude, then the answer: every LF has its CR.
    QVERIFY(a.Raw(1, &got));
    QByteArray all = got;
    while (!all.endsWith("ACK\r\n\r\n")) {
        QVERIFY2(a.Raw(1, &got), all.constData());
        all += got;
    }
    QVERIFY(all.contains("END PRELUDE:\r\n\r\nACK\r\n\r\n"));
    // Counting every LF, every CR and every CR LF pair: equal counts mean no LF stands without its
    // CR and no CR without its LF.
    QCOMPARE(all.count('\n'), all.count("\r\n"));
    QCOMPARE(all.count('\r'), all.count("\r\n"));
}

// The preamble is 33 bytes. The checks need at least 33 ms, half of 2 ms per byte, and at least 8
// reads (33 / 4), leaving room for timer slack and for bytes that come together.
void TestHubSim::dribbleDrill() {
    START_SIM("--dribble", "2", "--inputs", "1", "--outputs", "1");
    Peer a;
    QElapsedTimer clock;
    // The clock also runs during the connect; that only adds to the elapsed time, so the lower
    // bound is not made harder to meet.
    clock.start();
    QVERIFY(a.Connect(fSim->Port()));
    const QByteArray expected = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n";
    QByteArray got;
    QVERIFY(a.Raw(expected.size(), &got));
    QCOMPARE(got, expected);
    const qint64 elapsed = clock.elapsed();
    qInfo("%lld bytes in %d reads over %lld ms", static_cast<long long>(expected.size()), a.Reads(),
          static_cast<long long>(elapsed));
    // One byte each 2 ms: the bytes cannot all arrive at once.
    QVERIFY2(elapsed >= expected.size(), "the bytes came faster than one every 2 ms");
    QVERIFY2(a.Reads() >= expected.size() / 4, "the bytes did not come in small pieces");
    QList<QByteArray> rest;
    QVERIFY(a.Prelude(&rest));
    // After the preamble come the other 7 blocks of the prelude, the end of the dump last.
    QCOMPARE(rest.size(), 7);
}

void TestHubSim::closingDrills_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("reset");
    // Both drills close the connection after the second block a client sends; `reset` tells which
    // kind of close is expected.
    QTest::newRow("drop") << "--drop-after" << false;
    QTest::newRow("reset") << "--reset-after" << true;
}

void TestHubSim::closingDrills() {
#ifndef Q_OS_UNIX
    QSKIP("tells a reset from an orderly close through the POSIX socket calls");
#else
    QFETCH(QString, option);
    QFETCH(bool, reset);
    START_SIM(option, "2", "--inputs", "2", "--outputs", "2");

    // A plain socket, so that a reset (ECONNRESET) and an orderly close (end of file) can be told apart.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // Closes the socket on every way out of the test, including a failed check that returns early.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fSim->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    QByteArray received;
    int error = 0;
    bool ended = false;
    // Reads into `received` until `wanted` appears, the peer ends the connection, or WaitMs
    // passes. A zero from recv is an orderly close and leaves `error` at 0; a negative one stores
    // errno, such as ECONNRESET. A failed or timed-out poll ends the loop without setting `ended`.
    auto readUntil = [&](const QByteArray& wanted) {
        const QDeadlineTimer deadline(WaitMs);
        while (!received.contains(wanted) && !ended && !deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
                break;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                received.append(buffer, got);
            } else {
                ended = true;
                // errno is taken right after the failing recv, before any other call can change
                // it.
                error = got < 0 ? errno : 0;
            }
        }
        return received.contains(wanted);
    };
    QVERIFY(readUntil("END PRELUDE:\n\n"));
    // The PING is the first block, so it must be answered and the connection must stay open.
    QCOMPARE(::send(fd, "PING:\n\n", 7, 0), ssize_t(7));
    QVERIFY(readUntil("END PRELUDE:\n\nACK\n\n"));
    QVERIFY2(!ended, "closed after the first block");
    // 27 is the length of the routing request; this second block sets off the close.
    QCOMPARE(::send(fd, "VIDEO OUTPUT ROUTING:\n1 0\n\n", 27, 0), ssize_t(27));
    // The text never arrives, so this waits until the connection ends or WaitMs passes; the next
    // check tells which.
    readUntil("never arrives");
    QVERIFY2(ended, "still open after the second block");
    if (reset) {
        QCOMPARE(error, ECONNRESET);
    } else {
        // An orderly close comes after the answer and the status block of the second request.
        QCOMPARE(error, 0);
        // The last bytes before the close are the two answers, for the PING and the route, and the
        // status block of the route.
        QVERIFY(received.endsWith("END PRELUDE:\n\nACK\n\nACK\n\nVIDEO OUTPUT ROUTING:\n1 0\n\n"));
    }
    // The request that came before the close was carried out.
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(b, prelude);
    // On a 2 x 2 hub output 1 starts on input 1, so "1 0" is a real change, and it survives the
    // drop or reset of the client that asked for it.
    QCOMPARE(Find(prelude, "VIDEO OUTPUT ROUTING:"), QByteArray("VIDEO OUTPUT ROUTING:\n0 0\n1 0"));
#endif
}

// With a stall after one block, the first PING is answered and the second is not, while the
// connection stays open.
void TestHubSim::stallDrillKeepsTheSocketOpenAndServesOthers() {
    START_SIM("--stall-after", "1");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    EXPECT_NOTHING_PENDING(a); // the first block is still answered
    a.Write("PING:\n\n");
    QByteArray block;
    // Half a second is enough to show silence; a block arriving here is a failure and is printed.
    QVERIFY2(!a.Next(&block, 500), block.constData());
    QCOMPARE(a.Socket().state(), QAbstractSocket::ConnectedState);

    // The simulator itself goes on: others are served, and the stalled client gets nothing.
    Peer b;
    CONNECT_WITH_PRELUDE(b, prelude);
    b.Write("VIDEO OUTPUT ROUTING:\n1 7\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n1 7");
    // B's route is broadcast to the others but never reaches the stalled client.
    QVERIFY2(!a.Next(&block, 300), block.constData());
    QCOMPARE(a.Socket().state(), QAbstractSocket::ConnectedState);
}

void TestHubSim::stalledClientThatLeavesReleasesItsLocks() {
#ifndef Q_OS_LINUX
    QSKIP("the close of a stalled connection is watched for on Linux only");
#else
    // Linux only: the stall is set after two blocks, the lock request being the first and the PING
    // the second.
    START_SIM("--stall-after", "2", "--lock-owner", "connection", "--release-locks-on-close");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write("VIDEO OUTPUT LOCKS:\n3 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n3 O");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n3 L");
    EXPECT_NOTHING_PENDING(a); // the second block: A stalls after it
    // Bytes the stalled simulator never reads, then A goes away behind them.
    a.Write("VIDEO OUTPUT ROUTING:\n3 1\n\n");
    a.Socket().abort();
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n3 U");
    b.Write("VIDEO OUTPUT ROUTING:\n3 1\n\n");
    EXPECT_BLOCK(b, "ACK");
    // The release is real: B can now route output 3.
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n3 1");
#endif
}

// After the prelude the drill sends an INPUT LABELS block whose bytes are not valid UTF-8; the
// decoder must report an error on it.
void TestHubSim::badUtf8Drill() {
    START_SIM("--bad-utf8");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QByteArray block;
    QVERIFY(a.Next(&block));
    QVERIFY2(block.startsWith("INPUT LABELS:\n0 "), block.constData());
    QStringDecoder decoder(QStringConverter::Utf8);
    // Decoding is done only to set the decoder's error flag; the text itself is not used.
    const QString decoded = decoder(block);
    Q_UNUSED(decoded);
    QVERIFY2(decoder.hasError(), "the drill block is valid UTF-8");
    EXPECT_NOTHING_PENDING(a);
    // The hub's own label is untouched.
    a.Write("INPUT LABELS:\n\n");
    EXPECT_BLOCK(a, "ACK");
    QVERIFY(a.Next(&block));
    QVERIFY2(block.startsWith("INPUT LABELS:\n0 Camera 1\n1 "), block.constData());
}

// Starts from the default routing of 3 outputs over 4 inputs, outputs 0, 1 and 2 on inputs 0, 1
// and 2, and tracks every route the churn reports.
void TestHubSim::churnChangesRoutesButNotLockedOutputs() {
    START_SIM("--churn", "100", "--inputs", "4", "--outputs", "3");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QList<int> routes = {0, 1, 2};
    int changes = 0;
    QByteArray block;
    // Ten changed items are needed, not ten blocks; one block may carry several items.
    while (changes < 10) {
        QVERIFY2(a.Next(&block, 2000), "the churn made fewer than 10 changes in time");
        const QList<QByteArray> lines = block.split('\n');
        QCOMPARE(lines.first(), QByteArray("VIDEO OUTPUT ROUTING:"));
        for (const QByteArray& line : lines.mid(1)) {
            const QList<QByteArray> parts = line.split(' ');
            QCOMPARE(parts.size(), 2);
            bool ok1 = false;
            bool ok2 = false;
            const int output = parts[0].toInt(&ok1);
            const int input = parts[1].toInt(&ok2);
            QVERIFY(ok1 && ok2 && output >= 0 && output < 3 && input >= 0 && input < 4);
            // Each reported item must differ from the route last known for that output, so a churn
            // block may not repeat the current state.
            QVERIFY2(routes[output] != input, "a churn block reported a route that did not change");
            routes[output] = input;
            ++changes;
        }
    }
    // With every output locked, no further route may change.
    a.Write("VIDEO OUTPUT LOCKS:\n0 O\n1 O\n2 O\n\n");
    // Churn blocks can still arrive ahead of the "ACK", so blocks are skipped until it comes; the
    // lock status block follows right after it.
    do {
        QVERIFY(a.Next(&block));
    } while (block != "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n0 O\n1 O\n2 O");
    QTest::qWait(400); // forty changes would be due
    // No churn block came during the wait, so no route of a locked output changed.
    EXPECT_NOTHING_PENDING(a);
}

// --churn-levels: the changes go to every level the hub has, a serial link reported from both ends.
void TestHubSim::churnLevelsReachesEveryLevel() {
    // Stops after 200 blocks or once all five routing levels have been seen, whichever comes
    // first.
    START_SIM("--churn", "200", "--churn-levels", "--inputs", "4", "--outputs", "3", "--monitoring", "2",
              "--serial", "4", "--processing", "2", "--frames", "2");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QSet<QByteArray> headers;
    QByteArray block;
    for (int blocks = 0; blocks < 200 && headers.size() < 5; ++blocks) {
        QVERIFY2(a.Next(&block, 2000), "the churn stopped");
        const QList<QByteArray> lines = block.split('\n');
        headers.insert(lines.first());
        // Items are gathered by port; a partner of -1 means unlinked. Each linked port must name
        // its partner, and the partner's own line must name it back; -2 as the default stands for
        // "no line for that port", which no real item can hold.
        if (lines.first() == "SERIAL PORT ROUTING:") {
            // Every link made is reported from both ends in the same block.
            QHash<int, int> links;
            for (const QByteArray& line : lines.mid(1)) {
                const QList<QByteArray> parts = line.split(' ');
                QCOMPARE(parts.size(), 2);
                links.insert(parts[0].toInt(), parts[1].toInt());
            }
            for (auto it = links.cbegin(); it != links.cend(); ++it) {
                QVERIFY(it.key() != it.value());
                if (it.value() >= 0)
                    QCOMPARE(links.value(it.value(), -2), it.key());
            }
        }
    }
    // Exactly these five headers: a block of any other kind from the churn would make the sets
    // differ.
    QCOMPARE(headers, (QSet<QByteArray>{"VIDEO OUTPUT ROUTING:", "VIDEO MONITORING OUTPUT ROUTING:",
                                        "SERIAL PORT ROUTING:", "PROCESSING UNIT ROUTING:", "FRAME BUFFER ROUTING:"}));
}

// The log lines show each block from or to a client numbered from 1, with every line of the block
// indented by two blanks.
void TestHubSim::verboseWritesTheBlocks() {
    START_SIM("--verbose");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    a.Write("VIDEO OUTPUT ROUTING:\n1 7\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n1 7");
    // The log is written before the answer leaves, but the pipe is read only
    // when this side gets to it: wait (bounded) until the last entry is in.
    QByteArray log;
    const QDeadlineTimer deadline(WaitMs);
    while (!log.contains("to client 1:\n  VIDEO OUTPUT ROUTING:\n  1 7\n") && !deadline.hasExpired()) {
        // Short waits so that the deadline is checked often; each pass appends whatever standard
        // error has brought.
        fSim->Process().waitForReadyRead(50);
        log += fSim->Process().readAllStandardError();
    }
    QVERIFY2(log.contains("from client 1:\n  VIDEO OUTPUT ROUTING:\n  1 7\n"), log.constData());
    QVERIFY2(log.contains("to client 1:\n  END PRELUDE:\n"), log.constData());
    QVERIFY2(log.contains("to client 1:\n  ACK\n"), log.constData());
}

void TestHubSim::stopsCleanlyOnSignal_data() {
    QTest::addColumn<int>("signalNumber");
#ifdef Q_OS_UNIX
    // On other systems there are no rows, and the test skips.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

// The signal comes while a client is connected and holds a lock; the simulator must still exit
// normally with code 0 and close the client's connection.
void TestHubSim::stopsCleanlyOnSignal() {
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals");
#else
    QFETCH(int, signalNumber);
    START_SIM();
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    a.Write("VIDEO OUTPUT LOCKS:\n1 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n1 O");
    // Zero means the signal was delivered to the simulator's process.
    QCOMPARE(::kill(static_cast<pid_t>(fSim->Process().processId()), signalNumber), 0);
    QVERIFY(fSim->Process().waitForFinished(WaitMs));
    QCOMPARE(fSim->Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(fSim->Process().exitCode(), 0);
    // Either the connection has already been seen to close, or it closes within WaitMs.
    QVERIFY(a.Socket().state() == QAbstractSocket::UnconnectedState ||
            a.Socket().waitForDisconnected(WaitMs));
    // The process has already ended, so the object is released here and cleanup finds nothing to
    // stop.
    fSim.reset();
#endif
}

void TestHubSim::everyLevelIsDumped_data() {
    QTest::addColumn<QByteArray>("block");
    // Each row is one block the hub started by everyLevelIsDumped must send exactly as written.
    const struct {
        const char* name;
        const char* block;
    } rows[] = {
        {"device with the counts",
         "VIDEOHUB DEVICE:\nDevice present: true\nModel name: Hub Simulator 3x2\nFriendly name: Simulated "
         "Hub\n"
         "Unique ID: 5D3A91C07E2B\nVideo inputs: 3\nVideo processing units: 1\nVideo outputs: 2\n"
         "Video monitoring outputs: 2\nSerial ports: 3"},
        {"monitoring labels", "MONITORING OUTPUT LABELS:\n0 Monitor 1\n1 Monitor 2"},
        {"monitoring routing", "VIDEO MONITORING OUTPUT ROUTING:\n0 0\n1 1"},
        {"monitoring locks", "MONITORING OUTPUT LOCKS:\n0 U\n1 U"},
        {"serial labels", "SERIAL PORT LABELS:\n0 Serial 1\n1 Serial 2\n2 Serial 3"},
        {"serial routing", "SERIAL PORT ROUTING:\n0 -1\n1 -1\n2 -1"},
        {"serial locks", "SERIAL PORT LOCKS:\n0 U\n1 U\n2 U"},
        {"serial directions", "SERIAL PORT DIRECTIONS:\n0 auto\n1 auto\n2 auto"},
        {"processing routing", "PROCESSING UNIT ROUTING:\n0 0"},
        {"processing locks", "PROCESSING UNIT LOCKS:\n0 U"},
        {"frame labels", "FRAME LABELS:\n0 Frame 1\n1 Frame 2\n2 Frame 3\n3 Frame 4"},
        {"frame routing", "FRAME BUFFER ROUTING:\n0 0\n1 1\n2 2\n3 0"},
        {"frame locks", "FRAME BUFFER LOCKS:\n0 U\n1 U\n2 U\n3 U"},
        {"input status", "VIDEO INPUT STATUS:\n0 BNC\n1 BNC\n2 None"},
        {"output status", "VIDEO OUTPUT STATUS:\n0 None\n1 BNC"},
        {"serial status", "SERIAL PORT STATUS:\n0 RS422\n1 None\n2 None"},
        {"alarms in the order given, a name given twice with its last value",
         "ALARM STATUS:\nFan 1: failed\nPower supply 2: ok"},
        {"configuration", "CONFIGURATION:\nTake Mode: false"},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << QByteArray(row.block);
}

void TestHubSim::everyLevelIsDumped() {
    QFETCH(QByteArray, block);
    // --unfitted counts from 1: "in:3,out:1" removes input 2 and output 0, "serial:2-3" serial
    // ports 1 and 2, matching the "None" lines of the status rows. "Fan 1" is given twice, so it
    // keeps its first place and its last value.
    START_SIM("--inputs", "3", "--outputs", "2", "--monitoring", "2", "--serial", "3", "--processing", "1",
              "--frames", "4", "--unfitted", "in:3,out:1", "--unfitted", "serial:2-3", "--alarm", "Fan 1=ok",
              "--alarm", "Power supply 2=ok", "--alarm", "Fan 1=failed");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    // Every block once, the preamble first and the end of the dump last.
    QCOMPARE(prelude.size(), 24);
    QCOMPARE(prelude.first(), QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.8"));
    QCOMPARE(prelude.last(), QByteArray("END PRELUDE:"));
    // The block's header must occur in the prelude exactly once.
    const QByteArray header = Header(block);
    QCOMPARE(Find(prelude, header), block);
    int count = 0;
    for (const QByteArray& each : prelude)
        count += Header(each) == header ? 1 : 0;
    QCOMPARE(count, 1);

    // Asked for alone, the same block.
    a.Write(header + "\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, block);
    EXPECT_NOTHING_PENDING(a);
}

void TestHubSim::levelsAHubLacksAreNotSent_data() {
    QTest::addColumn<QByteArray>("header");
    // A hub started with no options sends none of these blocks and answers a request for any of
    // them with "NAK".
    for (const char* header :
         {"MONITORING OUTPUT LABELS:", "VIDEO MONITORING OUTPUT ROUTING:", "MONITORING OUTPUT LOCKS:",
          "SERIAL PORT LABELS:", "SERIAL PORT ROUTING:", "SERIAL PORT LOCKS:", "SERIAL PORT DIRECTIONS:",
          "PROCESSING UNIT ROUTING:", "PROCESSING UNIT LOCKS:", "FRAME LABELS:", "FRAME BUFFER ROUTING:",
          "FRAME BUFFER LOCKS:", "VIDEO INPUT STATUS:", "VIDEO OUTPUT STATUS:", "SERIAL PORT STATUS:",
          "ALARM STATUS:"}) {
        QTest::newRow(header) << QByteArray(header);
    }
}

void TestHubSim::levelsAHubLacksAreNotSent() {
    QFETCH(QByteArray, header);
    START_SIM();
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QVERIFY2(Find(prelude, header).isEmpty(), Find(prelude, header).constData());
    a.Write(header + "\n\n");
    EXPECT_BLOCK(a, "NAK");
    EXPECT_NOTHING_PENDING(a);
}

void TestHubSim::serialLinksAreReportedFromBothEnds_data() {
    // Links are written one block each before the request; `status` is empty when the request must
    // report nothing.
    QTest::addColumn<QList<QByteArray>>("before"); // links made first
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status"); // sent to every client; empty for none
    QTest::addColumn<QByteArray>("table");  // the whole routing afterwards

    QTest::newRow("link two free ports") << QList<QByteArray>{} << QByteArray("0 1") << QByteArray("0 1\n1 0")
                                         << QByteArray("0 1\n1 0\n2 -1\n3 -1\n4 -1");
    // Ports 0-1 and 2-3 are linked; linking 1 to 2 breaks both, so 0 and 3 become -1 and the
    // status, in port order, reads "0 -1\n1 2\n2 1\n3 -1".
    QTest::newRow("a link breaks both old links and reports the old partners")
        << QList<QByteArray>{"0 1", "2 3"} << QByteArray("1 2") << QByteArray("0 -1\n1 2\n2 1\n3 -1")
        << QByteArray("0 -1\n1 2\n2 1\n3 -1\n4 -1");
    QTest::newRow("taking a linked port's partner")
        << QList<QByteArray>{"0 1"} << QByteArray("4 1") << QByteArray("0 -1\n1 4\n4 1")
        << QByteArray("0 -1\n1 4\n2 -1\n3 -1\n4 1");
    QTest::newRow("unlinked from one end")
        << QList<QByteArray>{"0 1"} << QByteArray("1 -1") << QByteArray("0 -1\n1 -1")
        << QByteArray("0 -1\n1 -1\n2 -1\n3 -1\n4 -1");
    QTest::newRow("two links in one block")
        << QList<QByteArray>{} << QByteArray("0 1\n2 3") << QByteArray("0 1\n1 0\n2 3\n3 2")
        << QByteArray("0 1\n1 0\n2 3\n3 2\n4 -1");
    // Port 1 is linked and unlinked within the block, so it is not reported; the table afterwards
    // shows it as -1.
    QTest::newRow("relinked within one block: only the last link is news")
        << QList<QByteArray>{} << QByteArray("0 1\n0 2") << QByteArray("0 2\n2 0")
        << QByteArray("0 2\n1 -1\n2 0\n3 -1\n4 -1");
    QTest::newRow("the same link from the other end changes nothing")
        << QList<QByteArray>{"0 1"} << QByteArray("1 0") << QByteArray()
        << QByteArray("0 1\n1 0\n2 -1\n3 -1\n4 -1");
}

// On a 5-port hub, each earlier link is followed by its "ACK"; the status blocks it causes on both
// clients are read and dropped.
void TestHubSim::serialLinksAreReportedFromBothEnds() {
    QFETCH(QList<QByteArray>, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, table);
    START_SIM("--serial", "5");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    QByteArray block;
    for (const QByteArray& link : before) {
        a.Write("SERIAL PORT ROUTING:\n" + link + "\n\n");
        EXPECT_BLOCK(a, "ACK");
        QVERIFY(a.Next(&block));
        QVERIFY(b.Next(&block));
    }
    a.Write("SERIAL PORT ROUTING:\n" + request + "\n\n");
    EXPECT_BLOCK(a, "ACK");
    if (!status.isEmpty()) {
        EXPECT_BLOCK(a, "SERIAL PORT ROUTING:\n" + status);
        EXPECT_BLOCK(b, "SERIAL PORT ROUTING:\n" + status);
    }
    EXPECT_NOTHING_PENDING(a);
    EXPECT_NOTHING_PENDING(b);
    a.Write("SERIAL PORT ROUTING:\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "SERIAL PORT ROUTING:\n" + table);
}

void TestHubSim::serialLinkLockedElsewhereChangesNothing() {
    START_SIM("--serial", "4", "--lock-owner", "connection");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    // Links are reported from both ends; B then locks port 1, which A sees as "L".
    a.Write("SERIAL PORT ROUTING:\n0 1\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "SERIAL PORT ROUTING:\n0 1\n1 0");
    EXPECT_BLOCK(b, "SERIAL PORT ROUTING:\n0 1\n1 0");
    b.Write("SERIAL PORT LOCKS:\n1 O\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "SERIAL PORT LOCKS:\n1 O");
    EXPECT_BLOCK(a, "SERIAL PORT LOCKS:\n1 L");
    // Linking 0 elsewhere would unlink 1, which B holds: acknowledged, not carried out.
    a.Write("SERIAL PORT ROUTING:\n0 2\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_NOTHING_PENDING(a);
    EXPECT_NOTHING_PENDING(b);
    // B, holding the lock, may.
    b.Write("SERIAL PORT ROUTING:\n1 3\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "SERIAL PORT ROUTING:\n0 -1\n1 3\n3 1");
    EXPECT_BLOCK(a, "SERIAL PORT ROUTING:\n0 -1\n1 3\n3 1");
}

void TestHubSim::locksBelongToTheAddress_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("otherSees");   // what another connection from this machine sees
    QTest::addColumn<bool>("released");          // when the connection that took them closes
    QTest::addColumn<QByteArray>("reconnected"); // what a new connection from this machine sees

    // With no --lock-owner, locks belong to the address: another connection from this machine sees
    // them as its own ("O"), and so does a new one.
    QTest::newRow("by address, kept") << QStringList{} << QByteArray("O") << false << QByteArray("O");
    QTest::newRow("by address, released on close")
        << QStringList{"--release-locks-on-close"} << QByteArray("O") << true << QByteArray("U");
    QTest::newRow("by connection, kept")
        << QStringList{"--lock-owner", "connection"} << QByteArray("L") << false << QByteArray("L");
    QTest::newRow("by connection, released on close")
        << QStringList{"--lock-owner", "connection", "--release-locks-on-close"} << QByteArray("L") << true
        << QByteArray("U");
}

void TestHubSim::locksBelongToTheAddress() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, otherSees);
    QFETCH(bool, released);
    QFETCH(QByteArray, reconnected);
    // --verbose makes the simulator log the disconnect that WaitForLog waits for below.
    START_SIM(args + QStringList{"--serial", "2", "--verbose"});
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    // Two blocks in one write, each answered with its own "ACK" and status block, in order.
    a.Write("VIDEO OUTPUT LOCKS:\n4 O\n\nSERIAL PORT LOCKS:\n1 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n4 O");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "SERIAL PORT LOCKS:\n1 O");
    EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n4 " + otherSees);
    EXPECT_BLOCK(b, "SERIAL PORT LOCKS:\n1 " + otherSees);

    a.Socket().disconnectFromHost();
    // Waiting for the log makes sure the simulator has handled the close before B's queue is
    // checked.
    QVERIFY2(fSim->WaitForLog("client 1 disconnected", WaitMs), fSim->Log().constData());
    if (released) {
        EXPECT_BLOCK(b, "VIDEO OUTPUT LOCKS:\n4 U");
        EXPECT_BLOCK(b, "SERIAL PORT LOCKS:\n1 U");
    }
    EXPECT_NOTHING_PENDING(b);

    // A client that comes back from the same address.
    Peer c;
    CONNECT_WITH_PRELUDE(c, prelude);
    QCOMPARE(Find(prelude, "VIDEO OUTPUT LOCKS:"),
             QByteArray(UnlockedBlock(12)).replace("\n4 U", "\n4 " + reconnected));
    // The serial lock table has just two ports, 0 and 1.
    QCOMPARE(Find(prelude, "SERIAL PORT LOCKS:"), "SERIAL PORT LOCKS:\n0 U\n1 " + reconnected);
    // Its own lock it may unlock; another station's it may not.
    c.Write("VIDEO OUTPUT LOCKS:\n4 U\n\n");
    EXPECT_BLOCK(c, "ACK");
    // Only when the new connection owns the lock ("O") does the unlock change something and send a
    // status block; a lock shown as "L" or already "U" is left as it is with just an "ACK".
    if (reconnected == "O")
        EXPECT_BLOCK(c, "VIDEO OUTPUT LOCKS:\n4 U");
    EXPECT_NOTHING_PENDING(c);
}

void TestHubSim::lockOnEveryLevel_data() {
    QTest::addColumn<QByteArray>("locks");
    // Each level's request on port 0 and the status it produces; the serial row's status has both
    // ends of the link.
    QTest::addColumn<QByteArray>("route");  // a routing request for port 0 of the level
    QTest::addColumn<QByteArray>("status"); // what it changes
    QTest::newRow("video") << QByteArray("VIDEO OUTPUT LOCKS:") << QByteArray("VIDEO OUTPUT ROUTING:\n0 5")
                           << QByteArray("VIDEO OUTPUT ROUTING:\n0 5");
    QTest::newRow("monitoring") << QByteArray("MONITORING OUTPUT LOCKS:")
                                << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n0 5")
                                << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n0 5");
    QTest::newRow("serial") << QByteArray("SERIAL PORT LOCKS:") << QByteArray("SERIAL PORT ROUTING:\n0 2")
                            << QByteArray("SERIAL PORT ROUTING:\n0 2\n2 0");
    QTest::newRow("processing") << QByteArray("PROCESSING UNIT LOCKS:")
                                << QByteArray("PROCESSING UNIT ROUTING:\n0 5")
                                << QByteArray("PROCESSING UNIT ROUTING:\n0 5");
    QTest::newRow("frames") << QByteArray("FRAME BUFFER LOCKS:") << QByteArray("FRAME BUFFER ROUTING:\n0 5")
                            << QByteArray("FRAME BUFFER ROUTING:\n0 5");
}

// One sequence per level: A locks port 0, B's route on it is acknowledged and ignored, A's route
// goes through, and B's "F" frees it for both.
void TestHubSim::lockOnEveryLevel() {
    QFETCH(QByteArray, locks);
    QFETCH(QByteArray, route);
    QFETCH(QByteArray, status);
    START_SIM("--monitoring", "2", "--serial", "4", "--processing", "1", "--frames", "2", "--lock-owner",
              "connection");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    a.Write(locks + "\n0 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, locks + "\n0 O");
    EXPECT_BLOCK(b, locks + "\n0 L");

    b.Write(route + "\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_NOTHING_PENDING(b);
    EXPECT_NOTHING_PENDING(a);

    a.Write(route + "\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, status);
    EXPECT_BLOCK(b, status);

    b.Write(locks + "\n0 F\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, locks + "\n0 U");
    EXPECT_BLOCK(a, locks + "\n0 U");
}

void TestHubSim::protocolVersions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("version");
    // Only version 2.8 sends the unique ID, the configuration block and the end of the dump.
    QTest::addColumn<bool>("newer"); // sends the ID, the configuration and the end of the dump
    QTest::newRow("2.8 by default") << QStringList{} << QByteArray("2.8") << true;
    QTest::newRow("2.8") << QStringList{"--protocol", "2.8"} << QByteArray("2.8") << true;
    QTest::newRow("2.3") << QStringList{"--protocol", "2.3"} << QByteArray("2.3") << false;
    QTest::newRow("2.3 with levels") << QStringList{"--protocol", "2.3", "--serial", "2"} << QByteArray("2.3")
                                     << false;
}

// UntilPing is used because a 2.3 hub sends no end of the dump to wait for.
void TestHubSim::protocolVersions() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, version);
    QFETCH(bool, newer);
    START_SIM(args);
    Peer a;
    QVERIFY(a.Connect(fSim->Port()));
    QList<QByteArray> dump;
    QVERIFY2(a.UntilPing(&dump), "no answer to PING:");
    QCOMPARE(dump.first(), "PROTOCOL PREAMBLE:\nVersion: " + version);
    // The LFs around the line make it match only as a whole line of the device block.
    QCOMPARE(Find(dump, "VIDEOHUB DEVICE:").contains("\nUnique ID: 5D3A91C07E2B\n"), newer);
    QCOMPARE(Find(dump, "CONFIGURATION:") == "CONFIGURATION:\nTake Mode: false", newer);
    QCOMPARE(dump.last() == "END PRELUDE:", newer);
    QVERIFY(!Find(dump, "VIDEO OUTPUT ROUTING:").isEmpty());

    // A 2.3 hub does not know the configuration block, so asking for it draws "NAK"; routing works
    // on both versions.
    a.Write("CONFIGURATION:\n\n");
    if (newer) {
        EXPECT_BLOCK(a, "ACK");
        EXPECT_BLOCK(a, "CONFIGURATION:\nTake Mode: false");
    } else {
        EXPECT_BLOCK(a, "NAK");
    }
    a.Write("VIDEO OUTPUT ROUTING:\n1 7\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT ROUTING:\n1 7");
    EXPECT_NOTHING_PENDING(a);
}

// With --hardware-status and no --unfitted, every input and output reports "BNC"; there are no
// serial ports, so no serial status block.
void TestHubSim::hardwareStatusWithEveryCardFitted() {
    START_SIM("--hardware-status", "--inputs", "2", "--outputs", "3");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QCOMPARE(Find(prelude, "VIDEO INPUT STATUS:"), QByteArray("VIDEO INPUT STATUS:\n0 BNC\n1 BNC"));
    QCOMPARE(Find(prelude, "VIDEO OUTPUT STATUS:"), QByteArray("VIDEO OUTPUT STATUS:\n0 BNC\n1 BNC\n2 BNC"));
    QVERIFY(Find(prelude, "SERIAL PORT STATUS:").isEmpty()); // no serial ports
}

void TestHubSim::requestsOnPortsWithoutCards_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // "NAK", or the status block after "ACK"
    // Input 1 has no card ("in:2-3" removes inputs 1 and 2), so this route is refused.
    QTest::newRow("route from an input without a card")
        << QByteArray("VIDEO OUTPUT ROUTING:\n0 1") << QByteArray("NAK");
    QTest::newRow("route to an output without a card")
        << QByteArray("VIDEO OUTPUT ROUTING:\n3 0") << QByteArray("NAK");
    // Input 3 keeps its card, since the range ends at the third input, index 2.
    QTest::newRow("route between fitted ports")
        << QByteArray("VIDEO OUTPUT ROUTING:\n0 3") << QByteArray("VIDEO OUTPUT ROUTING:\n0 3");
    QTest::newRow("monitoring output from an input without a card")
        << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n0 2") << QByteArray("NAK");
    QTest::newRow("lock an output without a card")
        << QByteArray("VIDEO OUTPUT LOCKS:\n3 O") << QByteArray("NAK");
    QTest::newRow("serial link to a port without a card")
        << QByteArray("SERIAL PORT ROUTING:\n1 0") << QByteArray("NAK");
    QTest::newRow("serial link between fitted ports")
        << QByteArray("SERIAL PORT ROUTING:\n1 2") << QByteArray("SERIAL PORT ROUTING:\n1 2\n2 1");
    // Labels are accepted for a port without a card; only routes and locks are refused.
    QTest::newRow("label of an output without a card")
        << QByteArray("OUTPUT LABELS:\n3 Spare") << QByteArray("OUTPUT LABELS:\n3 Spare");
}

void TestHubSim::requestsOnPortsWithoutCards() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    // The status blocks checked next show the 1-based ranges in --unfitted as 0-based lines:
    // "in:2-3" turns inputs 1 and 2 to "None", "out:4" output 3, "serial:1" serial port 0.
    START_SIM("--inputs", "4", "--outputs", "4", "--serial", "4", "--monitoring", "1", "--unfitted",
              "in:2-3,out:4", "--unfitted", "serial:1");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QCOMPARE(Find(prelude, "VIDEO INPUT STATUS:"),
             QByteArray("VIDEO INPUT STATUS:\n0 BNC\n1 None\n2 None\n3 BNC"));
    QCOMPARE(Find(prelude, "VIDEO OUTPUT STATUS:"),
             QByteArray("VIDEO OUTPUT STATUS:\n0 BNC\n1 BNC\n2 BNC\n3 None"));
    QCOMPARE(Find(prelude, "SERIAL PORT STATUS:"),
             QByteArray("SERIAL PORT STATUS:\n0 None\n1 RS422\n2 RS422\n3 RS422"));
    a.Write(request + "\n\n");
    if (answer == "NAK") {
        EXPECT_BLOCK(a, "NAK");
    } else {
        EXPECT_BLOCK(a, "ACK");
        EXPECT_BLOCK(a, answer);
    }
    EXPECT_NOTHING_PENDING(a);
}

// Control lines count ports from 1 and blocks from 0: "route 3 7" becomes "2 6", "unfit in 3-5"
// reports inputs 2 to 4, and "fit out 2" puts back output 1, which --unfitted removed. A trailing
// CR is ignored, and the serial ports come out in port order.
void TestHubSim::controlLineSendsABlockToEveryClient_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("alarm changes") << QByteArray("alarm Fan 1 failed")
                                   << QByteArray("ALARM STATUS:\nFan 1: failed");
    QTest::newRow("alarm added, NAME=VALUE")
        << QByteArray("alarm Power supply 2=missing") << QByteArray("ALARM STATUS:\nPower supply 2: missing");
    QTest::newRow("cards pulled") << QByteArray("unfit in 3-5")
                                  << QByteArray("VIDEO INPUT STATUS:\n2 None\n3 None\n4 None");
    QTest::newRow("card plugged in") << QByteArray("fit out 2") << QByteArray("VIDEO OUTPUT STATUS:\n1 BNC");
    QTest::newRow("serial cards pulled, CR LF")
        << QByteArray("unfit serial 4,1\r") << QByteArray("SERIAL PORT STATUS:\n0 None\n3 None");
    QTest::newRow("video route") << QByteArray("route 3 7") << QByteArray("VIDEO OUTPUT ROUTING:\n2 6");
    QTest::newRow("monitoring route")
        << QByteArray("route monitoring 2 5") << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n1 4");
    QTest::newRow("serial link") << QByteArray("route serial 1 3")
                                 << QByteArray("SERIAL PORT ROUTING:\n0 2\n2 0");
    QTest::newRow("input label, blanks kept")
        << QByteArray("label input 1 Cam  A ") << QByteArray("INPUT LABELS:\n0 Cam  A ");
    QTest::newRow("serial label") << QByteArray("label serial 2 VTR 2")
                                  << QByteArray("SERIAL PORT LABELS:\n1 VTR 2");
}

// A control line given to the simulator process reaches every client as one block, is logged, and
// stays in the state a new client receives.
void TestHubSim::controlLineSendsABlockToEveryClient() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, block);
    START_SIM("--monitoring", "2", "--serial", "4", "--alarm", "Fan 1=ok", "--unfitted", "out:2");
    Peer a;
    Peer b;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    CONNECT_WITH_PRELUDE(b, prelude);
    QVERIFY(fSim->Control(line));
    EXPECT_BLOCK(a, block);
    EXPECT_BLOCK(b, block);
    EXPECT_NOTHING_PENDING(a);
    QVERIFY2(fSim->WaitForLog("hubsim: control: ", WaitMs), fSim->Log().constData());

    // The hub keeps it: a new client's dump holds every changed line.
    Peer c;
    CONNECT_WITH_PRELUDE(c, prelude);
    const QList<QByteArray> now = Find(prelude, Header(block)).split('\n');
    for (const QByteArray& item : block.split('\n').mid(1))
        QVERIFY2(now.contains(item), item.constData());
}

// Each line must change nothing and send no block; `answer` is part of the reason the simulator
// logs.
void TestHubSim::controlLineThatChangesNothingSendsNothing_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer"); // part of what it writes to standard error
    QTest::newRow("unknown") << QByteArray("reboot now") << QByteArray("is not a control line");
    QTest::newRow("alarm already so") << QByteArray("alarm Fan 1 ok") << QByteArray("already \"ok\"");
    QTest::newRow("alarm without a value") << QByteArray("alarm Fan") << QByteArray("alarm NAME VALUE");
    QTest::newRow("alarm name with a colon") << QByteArray("alarm Fan:1=ok") << QByteArray("no colon");
    QTest::newRow("port beyond the count") << QByteArray("unfit in 13") << QByteArray("ports from 1 to 12");
    QTest::newRow("port 0") << QByteArray("unfit out 0") << QByteArray("ports from 1 to 12");
    QTest::newRow("unknown kind of card") << QByteArray("unfit tape 1") << QByteArray("unfit in|out|serial");
    QTest::newRow("card already fitted") << QByteArray("fit in 1") << QByteArray("nothing changed");
    QTest::newRow("route from a missing input")
        << QByteArray("route 1 13") << QByteArray("no such video output");
    QTest::newRow("route on a level this hub lacks")
        << QByteArray("route processing 1 1") << QByteArray("for a level this hub has");
    // Output 1 of the default hub already takes input 1, so nothing changes.
    QTest::newRow("route already so") << QByteArray("route 1 1") << QByteArray("nothing changed");
    // Output 4 is port 3, which the test locks beforehand, so the route is not carried out.
    QTest::newRow("route on a locked output") << QByteArray("route 4 1") << QByteArray("nothing changed");
    QTest::newRow("serial port linked to itself") << QByteArray("route serial 2 2") << QByteArray("no such");
    QTest::newRow("labels of processing units")
        << QByteArray("label processing 1 Key") << QByteArray("label");
}

// Output 3 is locked first so that the row routing output 4 meets a locked output; after every
// line only the log changes, and the client gets no block.
void TestHubSim::controlLineThatChangesNothingSendsNothing() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    START_SIM("--serial", "2", "--alarm", "Fan 1=ok");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    a.Write("VIDEO OUTPUT LOCKS:\n3 O\n\n");
    EXPECT_BLOCK(a, "ACK");
    EXPECT_BLOCK(a, "VIDEO OUTPUT LOCKS:\n3 O");
    QVERIFY(fSim->Control(line));
    QVERIFY2(fSim->WaitForLog("hubsim: control: ", WaitMs), fSim->Log().constData());
    QVERIFY2(fSim->Log().contains(answer), fSim->Log().constData());
    EXPECT_NOTHING_PENDING(a);
}

void TestHubSim::snapshotReproducesAHub_data() {
    QTest::addColumn<QByteArray>("lineEnd");
    // Each row writes the same snapshot with different line ends, with or without a UTF-8
    // byte-order mark before its first line.
    QTest::addColumn<bool>("byteOrderMark");
    QTest::newRow("LF") << QByteArray("\n") << false;
    QTest::newRow("CR LF") << QByteArray("\r\n") << false;
    QTest::newRow("CR LF after a byte-order mark") << QByteArray("\r\n") << true;
}

void TestHubSim::snapshotReproducesAHub() {
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, byteOrderMark);
    START_SIM("--inputs", "5", "--outputs", "4", "--monitoring", "2", "--serial", "4", "--processing", "1",
              "--frames", "2", "--id", "0123456789AB", "--name", "B\u00fchne 2", "--model", "Core 5x4",
              "--unfitted", "in:5,serial:4", "--alarm", "Fan 1=ok", "--alarm", "PSU 2=failed");
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QByteArray block;
    // Each change is answered with "ACK" and a status block; the status is read and dropped so the
    // next answer comes first.
    for (const char* change : {"INPUT LABELS:\n0 Kamera S\xC3\xBC\x64\n\n", "VIDEO OUTPUT ROUTING:\n3 1\n\n",
                               "SERIAL PORT ROUTING:\n0 2\n\n", "SERIAL PORT DIRECTIONS:\n1 control\n\n",
                               "FRAME LABELS:\n1 Still\n\n", "VIDEO MONITORING OUTPUT ROUTING:\n1 3\n\n",
                               "PROCESSING UNIT ROUTING:\n0 2\n\n", "VIDEO OUTPUT LOCKS:\n2 O\n\n"}) {
        a.Write(change);
        EXPECT_BLOCK(a, "ACK");
        QVERIFY2(a.Next(&block), change);
    }
    // The hub's state as a new client sees it, written as a snapshot.
    Peer taker;
    QList<QByteArray> hub;
    CONNECT_WITH_PRELUDE(taker, hub);
    // The byte-order mark goes in before the line ends are replaced; it holds no LF, so the
    // replacement leaves it intact.
    QByteArray file = byteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    file += "QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\n";
    for (const QByteArray& each : hub)
        file += each + "\n\n";
    // Every LF, including those inside blocks, becomes the row's line end.
    file.replace("\n", lineEnd);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = WriteFile(dir, QStringLiteral("hub.hubsnap"), file);
    QVERIFY(!path.isEmpty());

    // A second simulator alongside fSim, started from the file and stopped by the test itself;
    // cleanup still stops fSim.
    THubSimProcess copy;
    QVERIFY2(copy.Start({QStringLiteral("--snapshot"), path}), qPrintable(copy.Error()));
    Peer b;
    QList<QByteArray> reproduced;
    QVERIFY(b.Connect(copy.Port()));
    QVERIFY(b.Prelude(&reproduced));
    // The same hub, but locks are information only: it starts unlocked.
    QList<QByteArray> expected = hub;
    for (QByteArray& each : expected) {
        if (Header(each) == "VIDEO OUTPUT LOCKS:")
            each = UnlockedBlock(4);
    }
    QCOMPARE(reproduced, expected);
    QVERIFY(Find(reproduced, "SERIAL PORT ROUTING:").startsWith("SERIAL PORT ROUTING:\n0 2\n1 -1\n2 0\n"));
    // And it works as that hub: port 4 of the serial level has no card.
    b.Write("SERIAL PORT ROUTING:\n3 1\n\n");
    EXPECT_BLOCK(b, "NAK");
    b.Write("VIDEO OUTPUT ROUTING:\n2 4\n\n");
    EXPECT_BLOCK(b, "NAK");
    b.Write("VIDEO OUTPUT ROUTING:\n2 3\n\n");
    EXPECT_BLOCK(b, "ACK");
    EXPECT_BLOCK(b, "VIDEO OUTPUT ROUTING:\n2 3");
    QVERIFY(copy.Stop());
    QCOMPARE(copy.Process().exitCode(), 0);
}

void TestHubSim::snapshotIsRefused_data() {
    QTest::addColumn<QByteArray>("file");
    // `size` lets a row grow the file without writing its bytes; `mention` is part of the reason
    // that must be printed.
    QTest::addColumn<qint64>("size"); // grown to this size with zero bytes; 0 to leave it
    QTest::addColumn<QString>("mention");

    const QByteArray head = "QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\n"; // lines 1-4
    const QByteArray device = "VIDEOHUB DEVICE:\nDevice present: true\nVideo inputs: 3\nVideo outputs: 3\n"
                              "Serial ports: 2\n\n"; // lines 5-10
    QTest::newRow("a labels file") << QByteArray("OUTPUT LABELS:\r\n0 A\r\n\r\n") << qint64(0)
                                   << "not a hub snapshot";
    QTest::newRow("a hub dump without the header") << QByteArray(device) << qint64(0) << "not a hub snapshot";
    QTest::newRow("an empty file") << QByteArray() << qint64(0) << "not a hub snapshot";
    QTest::newRow("the header after an empty line")
        << "\n" + head + device << qint64(0) << "not a hub snapshot";
    // One byte over the limit, reached by resizing and not by writing.
    QTest::newRow("too large") << head + device << qint64(64 * 1024 * 1024 + 1) << "larger than 64 MiB";
    QTest::newRow("another version") << QByteArray(head).replace("Version: 1", "Version: 2") + device
                                     << qint64(0) << "line 2: snapshot version 2";
    QTest::newRow("no time taken") << QByteArray(head).replace("Taken: 2026-12-13T14:05:00Z\n", "") + device
                                   << qint64(0) << "\"Taken:\"";
    QTest::newRow("a time that is none")
        << QByteArray(head).replace("2026-12-13T14:05:00Z", "yesterday") + device << qint64(0)
        << "line 3: \"yesterday\" is not a time";
    QTest::newRow("not UTF-8") << head + "VIDEOHUB DEVICE:\nFriendly name: B\xFChne\n\n"
                               << qint64(0) << "line 6: not UTF-8";
    QTest::newRow("no device block") << head + "INPUT LABELS:\n0 A\n\n"
                                     << qint64(0) << "no \"VIDEOHUB DEVICE:\" block";
    QTest::newRow("no device present")
        << head + QByteArray(device).replace("Device present: true", "Device present: false") << qint64(0)
        << "line 6: the hub had no working device";
    QTest::newRow("a label beyond the count") << head + device + "INPUT LABELS:\n0 A\n3 D\n\n"
                                              << qint64(0) << "line 13: port 3 is beyond the 3 ports";
    QTest::newRow("a port twice") << head + device + "VIDEO OUTPUT ROUTING:\n0 1\n0 2\n\n"
                                  << qint64(0) << "line 13: a second line for port 0";
    QTest::newRow("a route from a missing input") << head + device + "VIDEO OUTPUT ROUTING:\n0 3\n\n"
                                                  << qint64(0) << "line 12: \"3\" is not a video input";
    QTest::newRow("a serial link from one end only") << head + device + "SERIAL PORT ROUTING:\n0 1\n1 -1\n\n"
                                                     << qint64(0) << "line 12: serial port 0 is linked to 1";
    QTest::newRow("a level the hub lacks") << head + device + "MONITORING OUTPUT LABELS:\n0 MV\n\n"
                                           << qint64(0) << "line 12: port 0 is beyond the 0 ports";
}

// Every refusal must name the program and the file at the start of standard error and carry the
// row's reason.
void TestHubSim::snapshotIsRefused() {
    QFETCH(QByteArray, file);
    QFETCH(qint64, size);
    QFETCH(QString, mention);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = WriteFile(dir, QStringLiteral("wrong.hubsnap"), file);
    QVERIFY(!path.isEmpty());
    if (size > 0)
        QVERIFY(QFile::resize(path, size)); // sparse: nothing is written
    const QString errors = Refusal({QStringLiteral("--snapshot"), path});
    QVERIFY2(errors.startsWith(QStringLiteral("quarvel-hubsim: ") + path), qPrintable(errors));
    QVERIFY2(errors.contains(mention), qPrintable(errors));
}

// Expects the device block to be completed with defaults (friendly name, zero processing units and
// monitoring outputs) and the unknown field dropped, three frame buffers derived from the labels,
// sorted by port, routed by default, the serial table completed with port 1 unlinked, the take
// mode kept, and the unknown NETWORK block left out.
void TestHubSim::snapshotCountsAndOlderHubs() {
    // Written by hand: only what a hub must send, an ID as some hubs write it, frame buffers
    // counted from their labels, and a take mode that is on.
    const QByteArray file = "QUARVEL SNAPSHOT:\r\nVersion: 1\r\nTaken: 2026-12-13T14:05:00Z\r\n\r\n"
                            "VIDEOHUB DEVICE:\r\nDevice present: true\r\nModel name: Old Frame\r\n"
                            "Unique ID: 0123456789abcdef0123456789ABCDEF\r\nVideo inputs: 2\r\n"
                            "Video outputs: 3\r\nSerial ports: 3\r\nSome new field: 7\r\n\r\n"
                            "FRAME LABELS:\r\n0 Still A\r\n2 Still C\r\n1 Still B\r\n\r\n"
                            "SERIAL PORT ROUTING:\r\n2 0\r\n0 2\r\n\r\n"
                            "NETWORK:\r\nAddress: 10.0.0.1\r\n\r\n"
                            "CONFIGURATION:\r\nTake Mode: true\r\n\r\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = WriteFile(dir, QStringLiteral("old.hubsnap"), file);
    START_SIM("--snapshot", path);
    Peer a;
    QList<QByteArray> prelude;
    CONNECT_WITH_PRELUDE(a, prelude);
    QCOMPARE(
        Find(prelude, "VIDEOHUB DEVICE:"),
        QByteArray(
            "VIDEOHUB DEVICE:\nDevice present: true\nModel name: Old Frame\nFriendly name: Simulated Hub\n"
            "Unique ID: 0123456789abcdef0123456789ABCDEF\nVideo inputs: 2\nVideo processing units: 0\n"
            "Video outputs: 3\nVideo monitoring outputs: 0\nSerial ports: 3"));
    QCOMPARE(Find(prelude, "FRAME LABELS:"), QByteArray("FRAME LABELS:\n0 Still A\n1 Still B\n2 Still C"));
    // With 2 inputs the default frame routing wraps: frames 0, 1 and 2 take inputs 0, 1 and 0.
    QCOMPARE(Find(prelude, "FRAME BUFFER ROUTING:"), QByteArray("FRAME BUFFER ROUTING:\n0 0\n1 1\n2 0"));
    QCOMPARE(Find(prelude, "SERIAL PORT ROUTING:"), QByteArray("SERIAL PORT ROUTING:\n0 2\n1 -1\n2 0"));
    QCOMPARE(Find(prelude, "INPUT LABELS:"), QByteArray("INPUT LABELS:\n0 Input 1\n1 Input 2"));
    QCOMPARE(Find(prelude, "CONFIGURATION:"), QByteArray("CONFIGURATION:\nTake Mode: true"));
    QVERIFY(Find(prelude, "NETWORK:").isEmpty());
}

} // namespace tst_sim_hubsim

QUARVEL_TEST_GUILESS_MAIN(tst_sim_hubsim, tst_sim_hubsim::TestHubSim)
#include "tst_sim_hubsim.moc"
