// The hub model: port records and port IDs, the block framing, the status block
// parser and the command blocks, plus a few runs against a loopback hub.

#include "common/uQuarvelError.h"
#include "hub/uBlockFramer.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

namespace tst_core_hub {

namespace {

using ByteList = QList<QByteArray>;

// The exact message that invalidUtf8 and loopbackInvalidBlockThenValid expect an invalid-UTF-8
// block to raise as an EQuarvelError.
const QString kInvalidUtf8 =
    QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page");

// The framing exactly as written for LF peers: a block ends at the first two
// adjacent line-end bytes, the scan goes on at i + 1, the leftover is scanned
// again from its start with the next piece.
struct ReferenceFramer {
    // Bytes that do not yet belong to a finished block; they are kept between Feed calls and
    // scanned again from the start with the next piece.
    QByteArray buffer;
    // Every block found so far, in order of arrival, each including the two line-end bytes that
    // closed it.
    ByteList blocks;
    static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
    void Feed(const QByteArray& piece) {
        buffer += piece;
        const qsizetype n = buffer.size();
        qsizetype s = 0;
        // The loop stops one short of the end because each step also reads buffer[i + 1]. Trace
        // for "A\n\n\nB": at i = 1 the block "A\n\n" is cut and s becomes 3; at i = 2 the bytes at
        // 2 and 3 are both LF, so mid(3, 1) yields the one-byte block "\n" and s becomes 4; "B" is
        // left over.
        for (qsizetype i = 0; i + 1 < n; ++i) {
            if (IsLineEnd(buffer[i]) && IsLineEnd(buffer[i + 1])) {
                // The length is i + 2 - s, so the block runs from the end of the previous block
                // through both line-end bytes. When the pair overlaps the previous block's end,
                // this is a single byte.
                blocks.append(buffer.mid(s, i + 2 - s));
                s = i + 2;
            }
        }
        // Only the unfinished tail is kept. A piece with no block end leaves the whole buffer in
        // place.
        buffer = buffer.mid(s);
    }
};

// The framing with CR LF as one line end, written plainly: the unfinished block
// is scanned again from its start with every piece. A line ends at CR LF, LF or
// a lone CR; a line end right after a line end ends the block. A CR that is the
// last byte so far and would end a block ends it at once (an LF that comes next
// belongs to it and is dropped); one that would not waits for the next byte.
struct ReferenceCrLfFramer {
    // The unfinished block. It is scanned again from its start whenever a piece arrives.
    QByteArray buffer;
    // Blocks in order of arrival, each with its line-end bytes exactly as received.
    ByteList blocks;
    // Set when a block was closed by a CR that was the last byte so far. An LF that arrives first
    // in the next piece is part of that line end and is dropped.
    bool skipLF = false;
    void Feed(const QByteArray& piece) {
        buffer += piece;
        // The flag is cleared by the first non-empty buffer whatever its first byte is. Only an LF
        // in that position is removed, so after "A\r\n\r" | "B" the B stays.
        if (skipLF && !buffer.isEmpty()) {
            skipLF = false;
            if (buffer[0] == '\n')
                buffer.remove(0, 1);
        }
        const qsizetype n = buffer.size();
        qsizetype s = 0, i = 0;
        // True when the byte just before i closed a line, so the next line end makes an empty line
        // and closes the block.
        bool after = false;
        while (i < n) {
            const char c = buffer[i];
            // Any byte other than CR or LF starts or continues a line, so a following line end
            // only ends that line.
            if (c != '\r' && c != '\n') {
                after = false;
                ++i;
                continue;
            }
            // A CR at the very end of the received bytes, where it is not yet known whether an LF
            // follows.
            const bool lastCR = c == '\r' && i + 1 == n;
            // The index just past this line end: CR LF spans two bytes, a lone CR or LF spans one.
            // In "A\r\nB" the CR at 1 gives end = 3, so the LF is consumed with it.
            const qsizetype end = (c == '\r' && !lastCR && buffer[i + 1] == '\n') ? i + 2 : i + 1;
            // A second line end in a row closes the block, and the block includes this line end's
            // bytes.
            if (after) {
                blocks.append(buffer.mid(s, end - s));
                s = end;
                // A block that closed on a trailing CR still owns a following LF, so the next Feed
                // removes that LF.
                skipLF = lastCR;
            } else if (lastCR) {
                // A trailing CR that would only end a line waits. The break leaves the buffer from
                // s, and the next Feed rescans it together with the byte that follows.
                break;
            }
            after = true;
            i = end;
        }
        // Keeps the bytes from the start of the unfinished block. After a break these include the
        // pending CR.
        buffer = buffer.mid(s);
    }
};

// A CR LF stream with every line end made one LF, for comparing framings.
QByteArray NormalizeLineEnds(QByteArray b) {
    // CR LF has to be replaced before lone CRs. Otherwise "A\r\n" would become "A\n\n" and look
    // like a block end.
    b.replace("\r\n", "\n");
    // A lone CR left after the first replace is also one line end, so "A\r\n\r" normalizes to
    // "A\n\n".
    b.replace('\r', '\n');
    return b;
}

// Checks one fact about the model. Facts read:
//   in#=N out#=N dev#=N          number of records / device properties
//   in[p]=label out[p]=label     a record's label (the record must exist)
//   route[p]=x lock[p]=U|O|L     an output's route / lock
//   !in[p] !out[p] !dev[key]     no such record / property
//   dev[key]=value id=x ver=x
QString CheckFact(const TVideoHub& hub, const QString& fact) {
    // Returns the text between the first '[' and the first ']'; for "route[7]=3" that is "7".
    auto keyOf = [](const QString& f) {
        const qsizetype a = f.indexOf(u'['), b = f.indexOf(u']');
        return f.mid(a + 1, b - a - 1);
    };
    // A negated fact passes when the named record or property is absent, and yields a message
    // naming it when it is present.
    if (fact.startsWith(u'!')) {
        const QString key = keyOf(fact);
        // A '!' fact that names neither in[ nor out[ is looked up among the device properties.
        bool present = fact.startsWith(u"!in[")    ? hub.Inputs().contains(key)
                       : fact.startsWith(u"!out[") ? hub.Outputs().contains(key)
                                                   : hub.DeviceInfo().contains(key);
        return present ? fact + QStringLiteral(": present") : QString();
    }
    // The '=' is searched for from the closing bracket when there is one, so a key such as
    // "dev[a=b]" keeps its '='. Facts without a bracket ("in#=4", "id=x") are searched from the
    // start.
    const qsizetype eq = fact.indexOf(u'=', fact.indexOf(u']') < 0 ? 0 : fact.indexOf(u']'));
    // The expected value is everything after that '=', blanks included. "dev[Video inputs]= 12"
    // therefore expects " 12", with the blank the device line carries after its colon.
    const QString what = fact.left(eq), expected = fact.mid(eq + 1);
    QString actual;
    if (what == u"in#")
        actual = QString::number(hub.Inputs().size());
    else if (what == u"out#")
        actual = QString::number(hub.Outputs().size());
    else if (what == u"dev#")
        actual = QString::number(hub.DeviceInfo().size());
    else if (what == u"id")
        actual = hub.ID();
    else if (what == u"ver")
        actual = hub.ProtocolVersion();
    else {
        // For route[, lock[, in[, out[ and dev[ facts the bracket content is the table key.
        const QString key = keyOf(what);
        if (what.startsWith(u"dev[")) {
            if (!hub.DeviceInfo().contains(key))
                return fact + QStringLiteral(": no property");
            actual = hub.DeviceInfo().value(key);
        } else {
            // Only in[ facts read the input table. out[, route[ and lock[ facts all read the
            // output table.
            const TVideoHubIOTable& table = what.startsWith(u"in[") ? hub.Inputs() : hub.Outputs();
            // Giving nullptr as the default means a missing key is reported as no record rather
            // than read through a null pointer.
            const TVideoHubIO* r = table.value(key, nullptr);
            if (!r)
                return fact + QStringLiteral(": no record");
            // The table key and the record's own id must match: a record filed under "3" has to
            // carry id "3".
            if (r->id != key)
                return fact + QStringLiteral(": record id ") + r->id;
            if (what.startsWith(u"route["))
                actual = r->route;
            else if (what.startsWith(u"lock["))
                actual = LockLetter(r->lock);
            else
                actual = r->xlabel;
        }
    }
    // An empty result means the fact holds. Otherwise the result names the fact and the value
    // actually found.
    return actual == expected ? QString() : fact + QStringLiteral(": got \"") + actual + u'"';
}

void CheckFacts(const TVideoHub& hub, const QStringList& facts) {
    // Every failing fact is gathered first, so one QFAIL reports all mismatches of the call
    // together.
    QStringList failures;
    for (const QString& f : facts) {
        const QString r = CheckFact(hub, f);
        if (!r.isEmpty())
            failures << r;
    }
    if (!failures.isEmpty())
        QFAIL(qPrintable(failures.join(QStringLiteral("; "))));
}

QByteArray DeviceBlock(const QByteArray& inputs, const QByteArray& outputs) {
    // The count texts are placed after "Video inputs: " and "Video outputs: " exactly as given, so
    // the stored property keeps the blank after the colon. The block has three properties, hence
    // "dev#=3" in the device row.
    return "VIDEOHUB DEVICE:\nUnique ID: A1B2C3D4E5F6\nVideo inputs: " + inputs +
           "\nVideo outputs: " + outputs + "\n\n";
}

QByteArray ReadFixture(const char* name) {
    // QUARVEL_FIXTURES_DIR is a string literal joined at compile time with "/" into the fixture
    // directory path.
    QFile f(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + QLatin1String(name));
    // A missing or unreadable fixture gives an empty array. The caller's QVERIFY(!isEmpty()) turns
    // that into a test failure.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A loopback hub: a QTcpServer on 127.0.0.1 the hub object connects to.
class LoopbackPeer {
public:
    // Points the hub at the local server and steps hub.Maintain while accepting, until the server
    // holds the peer socket and the hub reports connected. Gives up after five seconds.
    bool Connect(TVideoHub& hub) {
        // Listens only the first time, on a port the system picks (0). Later calls reuse the same
        // port, so a reconnect reaches the same server.
        if (!server.isListening() && !server.listen(QHostAddress::LocalHost, 0))
            return false;
        hub.SetAddr(QStringLiteral("127.0.0.1"));
        hub.SetPort(QString::number(server.serverPort()));
        hub.Connect();
        // A socket from an earlier connection is forgotten, so the newly accepted one becomes the
        // peer.
        peer = nullptr;
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            hub.Maintain();
            // The short 5 ms wait keeps the loop turning, so Maintain keeps running while the
            // connection is set up.
            if (!peer && server.waitForNewConnection(5))
                peer = server.nextPendingConnection();
            if (peer && hub.IsConnected())
                return true;
        }
        return false;
    }
    void Send(const QByteArray& bytes) {
        // peer must be set by a successful Connect first. The wait of up to one second pushes the
        // bytes out before the hub is stepped.
        peer->write(bytes);
        peer->waitForBytesWritten(1000);
    }
    // Runs hub.Maintain until done() or a few seconds pass; errors thrown by
    // Maintain are collected, not passed on.
    bool PumpUntil(TVideoHub& hub, const std::function<bool()>& done, QStringList* errors = nullptr) {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            try {
                hub.Maintain();
            } catch (const EQuarvelError& e) {
                if (errors)
                    errors->append(e.Message());
            }
            // done() is checked after each Maintain, including one that threw, so a condition met
            // by blocks applied before the error still ends the wait.
            if (done())
                return true;
            // qWait lets the event loop deliver socket notifications between steps.
            QTest::qWait(1);
        }
        return false;
    }
    // What the hub sent, read until want bytes arrived (or a few seconds pass).
    QByteArray Receive(TVideoHub& hub, qsizetype want) {
        QByteArray got;
        QDeadlineTimer deadline(5000);
        // Stops once at least want bytes arrived or five seconds passed. On a timeout fewer bytes
        // come back, and the caller's comparison fails.
        while (got.size() < want && !deadline.hasExpired()) {
            // Maintain is what sends the hub's queued commands, so it has to run while waiting for
            // them to arrive.
            hub.Maintain();
            peer->waitForReadyRead(5);
            got += peer->readAll();
        }
        return got;
    }
    QTcpServer server;
    QTcpSocket* peer = nullptr; // owned by server
};

} // namespace

// Qt Test slots run in declaration order. Each _data slot supplies the rows for the slot of the
// same name without the suffix.
class TestHub : public QObject {
    Q_OBJECT
private slots:
    // port records
    void portID_data();
    void portID();
    void strToLock_data();
    void strToLock();
    void newRecord();
    // hub object
    void portProperty();
    void maintainWithoutConnection();
    // framing
    void framing_data();
    void framing();
    void framingMatchesLineFeedRule();
    void framingCrLfPeerPiecesDoNotMatter();
    void framingWithCrMatchesRescan();
    void framingCrLfBlocksApplied();
    void framingBufferBound();
    // parser
    void parser_data();
    void parser();
    void strayLineEndWhereverTheCut();
    void invalidUtf8_data();
    void invalidUtf8();
    void validUtf8Accepted();
    void disconnectClearsDeviceTableOnly();
    void modelVersion();
    void peerCannotGrowTablesWithoutEnd();
    // commands
    void setRouteBlock();
    void setRouteAlreadyInForce();
    void lockBlock_data();
    void lockBlock();
    void labelBlock_data();
    void labelBlock();
    void setRoutesThreeOfFive();
    void setRoutesNothingQualifies_data();
    void setRoutesNothingQualifies();
    void sendRawCommand();
    void commandsQueuedWhileDisconnected();
    // against a loopback hub
    void loopbackStateAndCommand();
    void loopbackInvalidBlockThenValid();
    void loopbackBreakClearsDeviceTableAfterItsBlocks();
    void loopbackReconnectStartsWithEmptyBuffer_data();
    void loopbackReconnectStartsWithEmptyBuffer();
};

// ------------------------------------------------------------- port records

void TestHub::portID_data() {
    // vhid is the hub's unique ID, portid the port number text, and input selects the input or the
    // output form of the ID.
    QTest::addColumn<QString>("vhid");
    QTest::addColumn<QString>("portid");
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("expected");
    const QString h = QStringLiteral("A1B2C3D4E5F6");
    // The ID is the hub ID, "-I" for an input or "-O" for an output, then the port text
    // left-padded with zeros to three characters.
    QTest::newRow("input 0") << h << "0" << true << "A1B2C3D4E5F6-I000";
    QTest::newRow("input 7") << h << "7" << true << "A1B2C3D4E5F6-I007";
    QTest::newRow("output 0") << h << "0" << false << "A1B2C3D4E5F6-O000";
    QTest::newRow("output 12") << h << "12" << false << "A1B2C3D4E5F6-O012";
    QTest::newRow("output 123") << h << "123" << false << "A1B2C3D4E5F6-O123";
    // Text longer than three characters is kept as it is, not cut.
    QTest::newRow("input 1234 kept whole") << h << "1234" << true << "A1B2C3D4E5F6-I1234";
    QTest::newRow("5") << h << "5" << true << "A1B2C3D4E5F6-I005";
    // "05" and "005" end up equal to "5" only because padding to three characters makes them all
    // "005". The text is padded, not parsed.
    QTest::newRow("05") << h << "05" << true << "A1B2C3D4E5F6-I005";
    QTest::newRow("005") << h << "005" << true << "A1B2C3D4E5F6-I005";
    // Empty port text pads to "000".
    QTest::newRow("empty number") << h << "" << true << "A1B2C3D4E5F6-I000";
    // With no hub ID yet the result starts directly with the dash.
    QTest::newRow("no hub ID yet") << ""
                                   << "0" << true << "-I000";
    // Non-digits are padded like digits: "x" becomes "00x".
    QTest::newRow("text not validated") << h << "x" << false << "A1B2C3D4E5F6-O00x";
}

void TestHub::portID() {
    QFETCH(QString, vhid);
    QFETCH(QString, portid);
    QFETCH(bool, input);
    QFETCH(QString, expected);
    const TVideoHubIOKind kind = input ? TVideoHubIOKind::vhkInput : TVideoHubIOKind::vhkOutput;
    // The static form and the member form on a record built from the same port text must give the
    // same string.
    QCOMPARE(TVideoHubIO::calculateID(vhid, portid, kind), expected);
    TVideoHubIO record(portid, QStringLiteral("label"), kind);
    QCOMPARE(record.calculateID(vhid), expected);
    // The allocation-free comparison agrees, and rejects near misses.
    QVERIFY(TVideoHubIO::IDEquals(expected, vhid, portid, kind));
    // One character too many, one too few, the other kind and a lower-case copy must all be
    // rejected. Each guards a different branch of the piecewise comparison.
    QVERIFY(!TVideoHubIO::IDEquals(expected + u'0', vhid, portid, kind));
    QVERIFY(!TVideoHubIO::IDEquals(expected.chopped(1), vhid, portid, kind));
    QVERIFY(!TVideoHubIO::IDEquals(expected, vhid, portid,
                                   input ? TVideoHubIOKind::vhkOutput : TVideoHubIOKind::vhkInput));
    if (expected.toLower() != expected)
        QVERIFY(!TVideoHubIO::IDEquals(expected.toLower(), vhid, portid, kind));
}

void TestHub::strToLock_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // Only the three exact upper-case letters map to states. Everything else in these rows reads
    // as unlocked.
    QTest::newRow("U") << "U" << int(TVideoHubIOLock::vhlUnlocked);
    QTest::newRow("O") << "O" << int(TVideoHubIOLock::vhlOwned);
    QTest::newRow("L") << "L" << int(TVideoHubIOLock::vhlLocked);
    QTest::newRow("o lower case") << "o" << int(TVideoHubIOLock::vhlUnlocked);
    QTest::newRow("l lower case") << "l" << int(TVideoHubIOLock::vhlUnlocked);
    // Surrounding blanks are not trimmed: "L " and " O" both read as unlocked.
    QTest::newRow("L with blank after") << "L " << int(TVideoHubIOLock::vhlUnlocked);
    QTest::newRow("O with blank before") << " O" << int(TVideoHubIOLock::vhlUnlocked);
    QTest::newRow("empty") << "" << int(TVideoHubIOLock::vhlUnlocked);
    // "F" is a letter only used in commands (force unlock, see lockBlock_data), so as a state it
    // reads as unlocked.
    QTest::newRow("F") << "F" << int(TVideoHubIOLock::vhlUnlocked);
}

void TestHub::strToLock() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(int(TVideoHubIO::StrToLock(text)), expected);
}

void TestHub::newRecord() {
    // A new record starts unlocked and without a route.
    TVideoHubIO r(QStringLiteral("3"), QStringLiteral("Cam"), TVideoHubIOKind::vhkOutput);
    QCOMPARE(r.id, QStringLiteral("3"));
    QCOMPARE(r.xlabel, QStringLiteral("Cam"));
    QCOMPARE(r.kind, TVideoHubIOKind::vhkOutput);
    QCOMPARE(r.lock, TVideoHubIOLock::vhlUnlocked);
    QVERIFY(r.route.isEmpty());
}

// ---------------------------------------------------------------- hub object

void TestHub::portProperty() {
    TVideoHub hub;
    // With nothing set the port is "9990". Any non-empty text is kept unchecked, and empty text
    // brings back the default.
    QCOMPARE(hub.Port(), QStringLiteral("9990"));
    hub.SetPort(QStringLiteral("abc"));
    QCOMPARE(hub.Port(), QStringLiteral("abc"));
    hub.SetPort(QString());
    QCOMPARE(hub.Port(), QStringLiteral("9990"));
    hub.SetAddr(QStringLiteral("10.0.0.5"));
    QCOMPARE(hub.Addr(), QStringLiteral("10.0.0.5"));
    // A new hub is neither connected nor asked to connect, and has no hub ID.
    QVERIFY(!hub.IsConnected());
    QVERIFY(!hub.ShouldBeConnected());
    QVERIFY(hub.ID().isEmpty());
}

void TestHub::maintainWithoutConnection() {
    TVideoHub hub;
    // Maintain on a hub that never connected must change neither the model version nor any table.
    const quint64 v = hub.ModelVersion();
    for (int k = 0; k < 3; ++k)
        hub.Maintain();
    QCOMPARE(hub.ModelVersion(), v);
    QVERIFY(hub.Inputs().isEmpty());
    QVERIFY(hub.Outputs().isEmpty());
    QVERIFY(hub.DeviceInfo().isEmpty());
    QVERIFY(hub.ProtocolVersion().isEmpty());
    QVERIFY(!hub.IsConnected());
}

// ------------------------------------------------------------------- framing

void TestHub::framing_data() {
    // pieces are fed to Push in order. blocks are all blocks returned, in order. left is what
    // Pending holds at the end.
    QTest::addColumn<ByteList>("pieces");
    QTest::addColumn<ByteList>("blocks");
    QTest::addColumn<QByteArray>("left");

    // LF peers: the framing as the hub's protocol defines it.
    QTest::newRow("A LF B LF LF C") << ByteList{"A\nB\n\nC"} << ByteList{"A\nB\n\n"} << QByteArray("C");
    QTest::newRow("same bytes in three pieces")
        << ByteList{"A\n", "B\n", "\nC"} << ByteList{"A\nB\n\n"} << QByteArray("C");
    QTest::newRow("block end split between pieces")
        << ByteList{"X\n", "\n"} << ByteList{"X\n\n"} << QByteArray();
    // The third line end in a row forms its own one-byte block, "\n", since the scan resumes right
    // after the block end.
    QTest::newRow("three line ends: one-byte block after the block")
        << ByteList{"H\n1 a\n\n\nN\n\n"} << ByteList{"H\n1 a\n\n", "\n", "N\n\n"} << QByteArray();
    QTest::newRow("four line ends: two one-byte blocks")
        << ByteList{"H\n\n\n\n"} << ByteList{"H\n\n", "\n", "\n"} << QByteArray();
    // The same run of three gives the same blocks when the piece boundary falls right after the
    // block end.
    QTest::newRow("run of three split after the block end")
        << ByteList{"A\n\n", "\nB\n\n"} << ByteList{"A\n\n", "\nB\n\n"} << QByteArray();
    // A line end at the very start is a line end like any other: it does not form a block on its
    // own here.
    QTest::newRow("buffer starting with a line end")
        << ByteList{"\nA\n\n"} << ByteList{"\nA\n\n"} << QByteArray();
    QTest::newRow("two line ends only") << ByteList{"\n\n"} << ByteList{"\n\n"} << QByteArray();
    QTest::newRow("no block end") << ByteList{"A\nB\n", "C"} << ByteList{} << QByteArray("A\nB\nC");
    QTest::newRow("no line end at all") << ByteList{"ABC", "DEF"} << ByteList{} << QByteArray("ABCDEF");
    // LF followed by CR counts as two adjacent line ends and closes the block.
    QTest::newRow("LF CR ends a block") << ByteList{"A\n\rB"} << ByteList{"A\n\r"} << QByteArray("B");

    // CR LF peers: CR LF is one line end, a block ends at the empty line.
    QTest::newRow("CR LF block") << ByteList{"A\r\nB\r\n\r\nC"} << ByteList{"A\r\nB\r\n\r\n"}
                                 << QByteArray("C");
    // One CR LF is a single line end, so two such lines do not close a block.
    QTest::newRow("CR LF lines are not blocks")
        << ByteList{"A\r\nB\r\n"} << ByteList{} << QByteArray("A\r\nB\r\n");
    // A CR at a piece end that only ends a line waits, and the LF arriving next joins it into one
    // line end.
    QTest::newRow("CR LF split between CR and LF inside")
        << ByteList{"A\r", "\nB\r\n\r\n"} << ByteList{"A\r\nB\r\n\r\n"} << QByteArray();
    // A CR that would close the block closes it at once, so the block ends "\r". The LF opening
    // the next piece is dropped, and the next block starts at "B".
    QTest::newRow("CR LF block end split between CR and LF")
        << ByteList{"A\r\n\r", "\nB\r\n\r\n"} << ByteList{"A\r\n\r", "B\r\n\r\n"} << QByteArray();
    // The dropped LF may arrive as a piece of its own; the following block is unaffected.
    QTest::newRow("CR LF block end split, LF alone")
        << ByteList{"A\r\n\r", "\n", "B\r\n\r\n"} << ByteList{"A\r\n\r", "B\r\n\r\n"} << QByteArray();
    // A third CR LF after the block end forms the two-byte block "\r\n".
    QTest::newRow("CR LF three line ends")
        << ByteList{"A\r\n\r\n\r\nB\r\n\r\n"} << ByteList{"A\r\n\r\n", "\r\n", "B\r\n\r\n"} << QByteArray();
    // Lone CRs count as line ends: the second CR in a row closes the block at once, even as the
    // last byte.
    QTest::newRow("lone CR peer gets its block at once")
        << ByteList{"A\rB\r\r"} << ByteList{"A\rB\r\r"} << QByteArray();
    // A trailing CR that only ends a line waits. The "B" that follows shows it was a lone CR line
    // end, and the block forms once the final "\r\r" arrives.
    QTest::newRow("lone CR then other byte")
        << ByteList{"A\r", "B\r\r"} << ByteList{"A\rB\r\r"} << QByteArray();
    // The first CR is followed by CR, so it is a lone line end. The following CR LF is the second
    // line end and closes "A\r\r\n".
    QTest::newRow("CR CR LF: lone CR then CR LF")
        << ByteList{"A\r\r\nB"} << ByteList{"A\r\r\n"} << QByteArray("B");
}

void TestHub::framing() {
    QFETCH(ByteList, pieces);
    QFETCH(ByteList, blocks);
    QFETCH(QByteArray, left);
    // A fresh framer per row, so no leftover passes from one row to the next.
    TBlockFramer framer;
    ByteList got;
    for (const QByteArray& p : pieces) {
        got += framer.Push(p);
    }
    QCOMPARE(got, blocks);
    QCOMPARE(framer.Pending(), left);
}

// For LF-only bytes the framing is byte for byte the rule "a block ends at two
// adjacent line-end bytes; the scan goes on at i + 1", whatever the pieces.
void TestHub::framingMatchesLineFeedRule() {
    // A fixed seed, so every run draws the same streams. A failure prints the stream as hex to
    // reproduce it.
    QRandomGenerator rng(20240611);
    // Three of the seven symbols are LF, so runs of two, three or more line ends come up often.
    const char alphabet[] = {'\n', '\n', '\n', 'A', 'B', ' ', ':'};
    for (int round = 0; round < 2000; ++round) {
        QByteArray stream;
        const int len = int(rng.bounded(80));
        for (int k = 0; k < len; ++k)
            stream += alphabet[rng.bounded(int(sizeof alphabet))];
        ByteList pieces;
        for (qsizetype at = 0; at < stream.size();) {
            // Pieces are one to twelve bytes and never longer than what is left, so every piece is
            // non-empty and the loop ends.
            const qsizetype take = 1 + rng.bounded(int(std::min<qsizetype>(12, stream.size() - at)));
            pieces << stream.mid(at, take);
            at += take;
        }
        TBlockFramer framer;
        ReferenceFramer ref;
        ByteList got;
        for (const QByteArray& p : pieces) {
            got += framer.Push(p);
            ref.Feed(p);
            // The leftover is compared after every piece, not only at the end. A scan that resumes
            // in the wrong place would show up at once.
            if (framer.Pending() != ref.buffer)
                QFAIL(qPrintable(
                    QStringLiteral("leftover differs for %1").arg(QString::fromLatin1(stream.toHex()))));
        }
        if (got != ref.blocks)
            QFAIL(
                qPrintable(QStringLiteral("blocks differ for %1").arg(QString::fromLatin1(stream.toHex()))));
    }
}

// Mixed CR and LF bytes in random pieces: the framing, which resumes its scan
// where the previous piece ended, gives the same blocks and leftover as the
// rule applied to the unfinished block from its start with every piece.
void TestHub::framingWithCrMatchesRescan() {
    QRandomGenerator rng(4711);
    // Two CRs and two LFs among six symbols, so CR LF, LF CR, CR CR and lone CRs all occur, often
    // at piece boundaries.
    const char alphabet[] = {'\n', '\n', '\r', '\r', 'A', ' '};
    for (int round = 0; round < 1500; ++round) {
        QByteArray stream;
        const int len = int(rng.bounded(60));
        for (int k = 0; k < len; ++k)
            stream += alphabet[rng.bounded(int(sizeof alphabet))];
        TBlockFramer framer;
        ReferenceCrLfFramer ref;
        ByteList got;
        for (qsizetype at = 0; at < stream.size();) {
            // Pieces of one to seven bytes make cuts between a CR and the following LF frequent.
            const qsizetype take = 1 + rng.bounded(int(std::min<qsizetype>(7, stream.size() - at)));
            const QByteArray piece = stream.mid(at, take);
            at += take;
            got += framer.Push(piece);
            ref.Feed(piece);
            // The reference rescans the whole unfinished block each time. Equality after every
            // piece means resuming mid-block loses or adds nothing.
            if (got != ref.blocks || framer.Pending() != ref.buffer)
                QFAIL(qPrintable(QStringLiteral("framing differs for %1 after %2 bytes")
                                     .arg(QString::fromLatin1(stream.toHex()))
                                     .arg(at)));
        }
    }
}

// A CR LF peer sending well-formed blocks gets the same blocks, however the
// bytes are cut (a cut between CR and LF included), as an LF peer.
void TestHub::framingCrLfPeerPiecesDoNotMatter() {
    QRandomGenerator rng(77);
    for (int round = 0; round < 500; ++round) {
        QByteArray lf;
        // One to five blocks, each a header line, zero to three item lines and the empty line
        // ending the block.
        const int nblocks = 1 + int(rng.bounded(5));
        for (int b = 0; b < nblocks; ++b) {
            lf += "HEADER " + QByteArray::number(b) + ":\n";
            const int items = int(rng.bounded(4));
            for (int k = 0; k < items; ++k)
                lf += QByteArray::number(k) + " item " + QByteArray::number(rng.bounded(100)) + "\n";
            lf += "\n";
        }
        QByteArray crlf = lf;
        // Every LF becomes CR LF, so each block ends in "\r\n\r\n".
        crlf.replace("\n", "\r\n");

        // The LF stream fed whole to the LF rule gives the blocks the CR LF stream must match once
        // line ends are normalized.
        ReferenceFramer whole;
        whole.Feed(lf);

        TBlockFramer framer;
        ByteList got;
        for (qsizetype at = 0; at < crlf.size();) {
            // Pieces of one to nine bytes, cut anywhere, including between CR and LF.
            const qsizetype take = 1 + rng.bounded(int(std::min<qsizetype>(9, crlf.size() - at)));
            const ByteList blocks = framer.Push(crlf.mid(at, take));
            at += take;
            for (const QByteArray& b : blocks)
                got << NormalizeLineEnds(b);
        }
        QCOMPARE(got, whole.blocks);
        // Exactly one block per generated block: no dropped LF and no cut turns into an extra
        // block.
        QCOMPARE(got.size(), nblocks);
    }
}

void TestHub::framingCrLfBlocksApplied() {
    TVideoHub hub;
    const QByteArray crlf =
        "VIDEOHUB DEVICE:\r\nUnique ID: 00AA\r\nVideo inputs: 2\r\nVideo outputs: 2\r\n\r\n"
        "INPUT LABELS:\r\n0 Cam A\r\n1 Cam B\r\n\r\n"
        "VIDEO OUTPUT ROUTING:\r\n0 1\r\n\r\n";
    // Each byte is fed and applied on its own, so every possible cut between CR and LF occurs.
    for (char c : crlf)
        Access::FeedAndApply(hub, QByteArray(1, c));
    // The device value keeps its leading blank: " 2".
    CheckFacts(hub, {"id=00AA", "in#=2", "out#=2", "dev[Video inputs]= 2", "in[0]=Cam A", "in[1]=Cam B",
                     "route[0]=1"});
    // The last block closes on its final CR, and the LF after it is dropped, so nothing is left
    // pending.
    QVERIFY(Access::Buffer(hub).isEmpty());
}

void TestHub::framingBufferBound() {
    TVideoHub hub;
    const QByteArray chunk(64 * 1024, 'x');
    // The loop adds 64 KiB chunks until the total reaches BlockBufferLimit. The next check expects
    // the buffer to hold exactly that many bytes.
    for (qsizetype total = 0; total < TVideoHub::BlockBufferLimit; total += chunk.size())
        Access::Feed(hub, chunk);
    QCOMPARE(Access::Buffer(hub).size(), TVideoHub::BlockBufferLimit); // at the bound: kept
    // One byte beyond the bound drops the whole unfinished block, not just the excess.
    Access::Feed(hub, "y");
    QVERIFY(Access::Buffer(hub).isEmpty()); // beyond it: dropped
    // The dropped bytes yield no block.
    QVERIFY(Access::TakeBlocks(hub).isEmpty());
    // Framing resumes: the rest of the overlong block is a block nobody knows,
    // the next one is applied.
    Access::FeedAndApply(hub, "rest of it\n\nINPUT LABELS:\n0 After\n\n");
    CheckFacts(hub, {"in#=1", "in[0]=After"});
}

// -------------------------------------------------------------------- parser

void TestHub::parser_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("facts");

    // The protocol version is the text after "Version: " on the version line.
    QTest::newRow("preamble") << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.7\n\n") << QStringList{"ver=2.7"};
    // The key "version" is matched without regard to case.
    QTest::newRow("preamble, lower case")
        << QByteArray("PROTOCOL PREAMBLE:\nversion: 2.7\n\n") << QStringList{"ver=2.7"};
    // Every case-insensitive "version: " is removed, not just the first: "VERSION: 2.Version: 8"
    // leaves "2.8".
    QTest::newRow("preamble, every occurrence removed")
        << QByteArray("PROTOCOL PREAMBLE:\nVERSION: 2.Version: 8\n\n") << QStringList{"ver=2.8"};
    // A later preamble without a version line sets the version to empty.
    QTest::newRow("preamble without version line")
        << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.7\n\nPROTOCOL PREAMBLE:\n\n") << QStringList{"ver="};
    // Counts of 12 create records "0" to "11", each labelled with its own number, and nothing at
    // 12.
    QTest::newRow("device block") << DeviceBlock("12", "12")
                                  << QStringList{"in#=12",
                                                 "out#=12",
                                                 "in[0]=0",
                                                 "in[11]=11",
                                                 "out[11]=11",
                                                 "!in[12]",
                                                 "!out[12]",
                                                 "dev[Video inputs]= 12",
                                                 "dev[Unique ID]= A1B2C3D4E5F6",
                                                 "id=A1B2C3D4E5F6",
                                                 "dev#=3"};
    // Blanks, the tab and the control byte around the ID are trimmed. A block without count lines
    // creates no records.
    QTest::newRow("device: ID trimmed of blanks and control characters")
        << QByteArray("VIDEOHUB DEVICE:\nUnique ID: \t A1B2\x01 \n\n") << QStringList{"id=A1B2", "in#=0"};
    // A line splits at its first colon. The key keeps its blanks (" Key "), the value keeps
    // everything after that colon, later colons included. A line without a colon is ignored. No
    // Unique ID line leaves the ID empty.
    QTest::newRow("device: property lines as they stand")
        << QByteArray("VIDEOHUB DEVICE:\nModel name: X: Y\n Key :v\nno colon here\n\n")
        << QStringList{"dev[Model name]= X: Y", "dev[ Key ]=v", "dev#=2", "id="};
    // A lower count does not delete records; only the property text changes.
    QTest::newRow("counts shrink: records stay") << DeviceBlock("12", "12") + DeviceBlock("8", "4")
                                                 << QStringList{"in#=12", "out#=12", "dev[Video inputs]= 8"};
    // Growing from 12 to 16 inputs adds records 12 to 15 and keeps input 1's label "Cam".
    QTest::newRow("counts grow: labels kept")
        << DeviceBlock("12", "2") + "INPUT LABELS:\n1 Cam\n\n" + DeviceBlock("16", "2")
        << QStringList{"in#=16", "in[1]=Cam", "in[15]=15", "in[11]=11"};
    // The second block has no count line, yet the inputs remain at 3.
    QTest::newRow("count from the table of an earlier block")
        << QByteArray("VIDEOHUB DEVICE:\nVideo inputs: 3\n\nVIDEOHUB DEVICE:\nModel name: M\n\n")
        << QStringList{"in#=3"};
    // Counts must be plain decimal: words, trailing letters, a trailing blank or hexadecimal forms
    // all give 0 records.
    QTest::newRow("count not a number") << DeviceBlock("twelve", "12abc") << QStringList{"in#=0", "out#=0"};
    QTest::newRow("count with trailing blank") << DeviceBlock("12 ", "3") << QStringList{"in#=0", "out#=3"};
    // Leading blanks and a plus sign are accepted. A negative count gives no records.
    QTest::newRow("count with leading blanks and sign")
        << DeviceBlock("  +5", "-3") << QStringList{"in#=5", "out#=0"};
    QTest::newRow("count empty or sign alone") << DeviceBlock("", "+") << QStringList{"in#=0", "out#=0"};
    QTest::newRow("count hexadecimal") << DeviceBlock("0x10", "$10") << QStringList{"in#=0", "out#=0"};
    // Counts above 4096 are clamped to 4096, up to the largest signed 32-bit value.
    QTest::newRow("count above 4096 clamped")
        << DeviceBlock("5000", "2147483647")
        << QStringList{"in#=4096", "out#=4096", "in[4095]=4095", "!in[4096]"};
    QTest::newRow("count of 4096 exactly") << DeviceBlock("4096", "0") << QStringList{"in#=4096", "out#=0"};
    // A count beyond the signed 32-bit range gives 0, not 4096.
    QTest::newRow("count beyond 32 bits is 0")
        << DeviceBlock("2147483648", "99999999999") << QStringList{"in#=0", "out#=0"};
    // A label line is the port text up to the first blank, then the label.
    QTest::newRow("input label") << QByteArray("INPUT LABELS:\n3 Camera 2\n\n")
                                 << QStringList{"in#=1", "in[3]=Camera 2", "out#=0"};
    // Only the first blank separates the two, so a second blank starts the label.
    QTest::newRow("input label with two blanks")
        << QByteArray("INPUT LABELS:\n3  Camera 2\n\n") << QStringList{"in[3]= Camera 2"};
    // A port number followed by just a blank gives an empty label.
    QTest::newRow("input label empty") << QByteArray("INPUT LABELS:\n3 \n\n") << QStringList{"in[3]="};
    // A line without any blank is skipped; the next line still counts.
    QTest::newRow("line without blank skipped")
        << QByteArray("INPUT LABELS:\n3\n4 x\n\n") << QStringList{"!in[3]", "in[4]=x", "in#=1"};
    // A line starting with a blank files its label under the empty port text.
    QTest::newRow("blank-led line: empty port number")
        << QByteArray("INPUT LABELS:\n Cam\n\n") << QStringList{"in[]=Cam", "in#=1"};
    // Port text is used as a key as it stands: "007" and "x" become keys, and "007" is not "7".
    QTest::newRow("port number not validated")
        << QByteArray("INPUT LABELS:\n007 Bond\nx y\n\n") << QStringList{"in[007]=Bond", "in[x]=y", "!in[7]"};
    // For the same port, the later line in a block wins.
    QTest::newRow("later line wins") << QByteArray("INPUT LABELS:\n1 a\n1 b\n\n") << QStringList{"in[1]=b"};
    // Labels are decoded from UTF-8 and keep trailing blanks and markup characters.
    QTest::newRow("label keeps its blanks and characters")
        << QByteArray("INPUT LABELS:\n0 Kamera S\xC3\xBC"
                      "d \n1 <b>x</b> & y\n\n")
        << QStringList{QStringLiteral("in[0]=Kamera Süd "), "in[1]=<b>x</b> & y"};
    QTest::newRow("output labels") << QByteArray("OUTPUT LABELS:\n0 PGM\n2 Rec  A \n\n")
                                   << QStringList{"out[0]=PGM", "out[2]=Rec  A ", "out#=2", "in#=0"};
    QTest::newRow("labels after device block")
        << DeviceBlock("2", "2") + "INPUT LABELS:\n0 Cam A\n\nOUTPUT LABELS:\n1 Mon\n\n"
        << QStringList{"in[0]=Cam A", "in[1]=1", "out[1]=Mon", "out[0]=0", "in#=2"};
    // A route for an unknown output creates its record, labelled with its port number, unlocked,
    // routed as given.
    QTest::newRow("routing for a new output")
        << QByteArray("VIDEO OUTPUT ROUTING:\n7 3\n\n")
        << QStringList{"out[7]=7", "route[7]=3", "lock[7]=U", "out#=1", "in#=0"};
    // A route naming an input without a record is stored anyway. Outputs not named keep an empty
    // route.
    QTest::newRow("routing to an input without record")
        << DeviceBlock("12", "12") + "VIDEO OUTPUT ROUTING:\n0 99\n1 5\n\n"
        << QStringList{"route[0]=99", "route[1]=5", "route[2]=", "!in[99]"};
    // Only exact O, L and U set a lock, and anything else reads as unlocked. A lock line for a
    // port adds its record but sets no route.
    QTest::newRow("locks") << QByteArray("VIDEO OUTPUT LOCKS:\n0 O\n1 L\n2 U\n3 o\n4 L \n5 \n\n")
                           << QStringList{"lock[0]=O", "lock[1]=L", "lock[2]=U", "lock[3]=U",
                                          "lock[4]=U", "lock[5]=U", "out[4]=4",  "route[0]="};
    QTest::newRow("lock cleared again")
        << QByteArray("VIDEO OUTPUT LOCKS:\n0 L\n\nVIDEO OUTPUT LOCKS:\n0 U\n\n") << QStringList{"lock[0]=U"};
    // The header must match exactly: a trailing blank or another case makes the whole block
    // unknown and ignored.
    QTest::newRow("header with trailing blank")
        << QByteArray("INPUT LABELS: \n3 X\n\n") << QStringList{"in#=0"};
    QTest::newRow("header in other case") << QByteArray("Input Labels:\n3 X\n\n") << QStringList{"in#=0"};
    // A stray line end before the header is skipped, wherever the network cut the stream.
    QTest::newRow("block after a stray line end")
        << QByteArray("\nINPUT LABELS:\n3 X\n\n") << QStringList{"in#=1", "in[3]=X"};
    QTest::newRow("three line ends, next block parsed")
        << QByteArray("INPUT LABELS:\n1 a\n\n\nINPUT LABELS:\n2 b\n\n") << QStringList{"in[1]=a", "in[2]=b"};
    // ACK, NAK, configuration, prelude and alarm blocks leave the model untouched.
    QTest::newRow("blocks of other kinds") << QByteArray("ACK\n\nNAK\n\nCONFIGURATION:\nTake Mode: false\n\n"
                                                         "END PRELUDE:\n\nALARM STATUS:\nFan 1: ok\n\n")
                                           << QStringList{"in#=0", "out#=0", "dev#=0", "ver="};
    // The explicit length 29 keeps the NUL and the bytes after it in the array. The text stops at
    // the NUL, so "2 b" is read and "3 d" is not.
    QTest::newRow("NUL ends the text") << QByteArray("INPUT LABELS:\n1 a\n2 b\0c\n3 d\n\n", 29)
                                       << QStringList{"in[1]=a", "in[2]=b", "!in[3]"};
    // CR LF line ends leave no CR in the labels.
    QTest::newRow("CR LF lines") << QByteArray("INPUT LABELS:\r\n1 a\r\n2 b c\r\n\r\n")
                                 << QStringList{"in[1]=a", "in[2]=b c", "in#=2"};
}

void TestHub::parser() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, facts);
    TVideoHub hub;
    // FeedAndApply frames the bytes and applies every finished block in one go.
    Access::FeedAndApply(hub, bytes);
    CheckFacts(hub, facts);
}

// A hub that sends one line end too many after a block: the next block's route is applied whether
// the stray line end came in the same read as that block or in the read before it.
void TestHub::strayLineEndWhereverTheCut() {
    // One line end too many after the first block. The second block sets the route to 2.
    const QByteArray stream = "VIDEO OUTPUT ROUTING:\n0 1\n\n\nVIDEO OUTPUT ROUTING:\n0 2\n\n";
    // Every cut position splits the stream into two feeds on a fresh hub, including cuts right
    // before and right after the stray line end.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        TVideoHub hub;
        Access::FeedAndApply(hub, stream.first(cut));
        Access::FeedAndApply(hub, stream.sliced(cut));
        const QString failure = CheckFact(hub, QStringLiteral("route[0]=2"));
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(failure)));
    }
}

void TestHub::invalidUtf8_data() {
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("bad continuation") << QByteArray("\xC3\x28");
    QTest::newRow("lone continuation") << QByteArray("\x80");
    QTest::newRow("FF") << QByteArray("\xFF");
    QTest::newRow("overlong slash, 2 bytes") << QByteArray("\xC0\xAF");
    QTest::newRow("overlong, 3 bytes") << QByteArray("\xE0\x80\xAF");
    QTest::newRow("overlong, 4 bytes") << QByteArray("\xF0\x80\x80\xAF");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80");
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("cut short") << QByteArray("\xE2\x82");
}

// The bad block raises the error and changes nothing; the block behind it stays
// queued and is applied by the next step.
void TestHub::invalidUtf8() {
    QFETCH(QByteArray, bad);
    TVideoHub hub;
    // Fed but not applied, so the first Apply meets a good block, then the bad one.
    Access::Feed(hub, "INPUT LABELS:\n0 first\n\n");
    Access::Feed(hub, "INPUT LABELS:\n1 x" + bad + "\n\nINPUT LABELS:\n2 ok\n\n");
    bool thrown = false;
    try {
        // The first block is applied before the bad one throws, as the following facts show
        // ("in[0]=first").
        Access::Apply(hub);
    } catch (const EQuarvelError& e) {
        thrown = true;
        QCOMPARE(e.Message(), kInvalidUtf8);
    }
    QVERIFY(thrown);
    CheckFacts(hub, {"in[0]=first", "!in[1]", "!in[2]"});
    // The next Apply goes on with the queued block after the bad one.
    Access::Apply(hub);
    CheckFacts(hub, {"in[0]=first", "!in[1]", "in[2]=ok"});
}

void TestHub::validUtf8Accepted() {
    TVideoHub hub;
    // Four-byte sequences up to the highest valid code point, and U+FFFF, are accepted as the
    // expected labels show.
    Access::FeedAndApply(
        hub, "INPUT LABELS:\n0 \xF0\x9F\x98\x80\n1 \xEF\xBF\xBF\n2 \xE6\x91\x84\n3 \xF4\x8F\xBF\xBF\n\n");
    CheckFacts(hub, {QStringLiteral("in[0]=\U0001F600"), QStringLiteral("in[1]=\uFFFF"),
                     QStringLiteral("in[2]=摄"), QStringLiteral("in[3]=\U0010FFFF")});
}

void TestHub::disconnectClearsDeviceTableOnly() {
    TVideoHub hub;
    // Version, device block, labels, route and lock are all in place before the disconnect.
    Access::FeedAndApply(
        hub, "PROTOCOL PREAMBLE:\nVersion: 2.7\n\n" + DeviceBlock("4", "4") +
                 "INPUT LABELS:\n2 Cam\n\nVIDEO OUTPUT ROUTING:\n1 2\n\nVIDEO OUTPUT LOCKS:\n1 L\n\n");
    CheckFacts(hub, {"ver=2.7", "id=A1B2C3D4E5F6"});
    const quint64 v = hub.ModelVersion();
    // Disconnect empties the device properties, version and hub ID, and counts as a model change.
    hub.Disconnect();
    QVERIFY(hub.DeviceInfo().isEmpty());
    QVERIFY(hub.ProtocolVersion().isEmpty());
    QVERIFY(hub.ID().isEmpty());
    QVERIFY(hub.ModelVersion() > v);
    // Port records, labels, routes and locks survive the disconnect.
    CheckFacts(hub, {"in#=4", "out#=4", "in[2]=Cam", "route[1]=2", "lock[1]=L"});
}

// A peer that names ever new ports or device keys fills the tables up to
// their bounds and no further; ports and keys already known still update.
void TestHub::peerCannotGrowTablesWithoutEnd() {
    TVideoHub hub;
    // 4096 input records exist before the flood starts.
    Access::FeedAndApply(hub, "VIDEOHUB DEVICE:\nVideo inputs: 4096\nVideo outputs: 4096\n\n");
    QCOMPARE(hub.Inputs().size(), qsizetype(4096));
    const qsizetype limit = TVideoHub::PortRecordLimit;
    // Three rounds, each naming 4096 new input ports, 4096 new output ports for routes ("r"
    // prefix) and 4096 more for locks ("l" prefix), plus 4096 new device keys.
    for (int round = 0; round < 3; ++round) {
        QByteArray labels = "INPUT LABELS:\n", routes = "VIDEO OUTPUT ROUTING:\n",
                   locks = "VIDEO OUTPUT LOCKS:\n";
        QByteArray device = "VIDEOHUB DEVICE:\n";
        for (int i = 0; i < 4096; ++i) {
            // Numbers start at 100000 and move by 4096 each round, so no name repeats across
            // rounds.
            const QByteArray n = QByteArray::number(100000 + round * 4096 + i);
            labels += n + " x\n";
            routes += "r" + n + " 1\n";
            locks += "l" + n + " O\n";
            device += "Key " + n + ": v\n";
        }
        Access::FeedAndApply(hub, labels + "\n" + routes + "\n" + locks + "\n" + device + "\n");
    }
    // Both port tables stop at PortRecordLimit and the property table at DevicePropertyLimit,
    // however many names arrive.
    QCOMPARE(hub.Inputs().size(), limit);
    QCOMPARE(hub.Outputs().size(), limit);
    QCOMPARE(hub.DeviceInfo().size(), TVideoHub::DevicePropertyLimit);
    // Known ports and keys still take their updates.
    Access::FeedAndApply(hub, "INPUT LABELS:\n7 Camera 8\n\nVIDEO OUTPUT ROUTING:\n3 7\n\n"
                              "VIDEOHUB DEVICE:\nVideo inputs: 12\n\n");
    QCOMPARE(hub.Inputs().value(QStringLiteral("7"))->xlabel, QStringLiteral("Camera 8"));
    QCOMPARE(hub.Outputs().value(QStringLiteral("3"))->route, QStringLiteral("7"));
    QCOMPARE(hub.DeviceInfo().value(QStringLiteral("Video inputs")), QStringLiteral(" 12"));
}

void TestHub::modelVersion() {
    TVideoHub hub;
    quint64 v = hub.ModelVersion();
    // Applies the bytes and returns how far ModelVersion moved, then makes that the new base.
    auto step = [&](const QByteArray& bytes) {
        Access::FeedAndApply(hub, bytes);
        const quint64 moved = hub.ModelVersion() - v;
        v = hub.ModelVersion();
        return moved;
    };
    QCOMPARE(step(DeviceBlock("2", "2")), quint64(1));
    // Applying the same content again changes nothing and does not move the version.
    QCOMPARE(step(DeviceBlock("2", "2")), quint64(0)); // nothing new
    QCOMPARE(step("INPUT LABELS:\n0 Cam\n\n"), quint64(1));
    QCOMPARE(step("INPUT LABELS:\n0 Cam\n\n"), quint64(0));
    QCOMPARE(step("VIDEO OUTPUT ROUTING:\n0 1\n\n"), quint64(1));
    QCOMPARE(step("VIDEO OUTPUT ROUTING:\n0 1\n\n"), quint64(0));
    QCOMPARE(step("VIDEO OUTPUT LOCKS:\n0 L\n\n"), quint64(1));
    QCOMPARE(step("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"), quint64(1));
    // A block that touches no table leaves the version as it is.
    QCOMPARE(step("ACK\n\n"), quint64(0));
    // Adding a record by routing an unknown output moves the version by one.
    QCOMPARE(step("VIDEO OUTPUT ROUTING:\n9 1\n\n"), quint64(1));               // record added
    // The version moves once per changing block, not once per FeedAndApply: two label blocks give
    // 2.
    QCOMPARE(step("INPUT LABELS:\n0 A\n\nINPUT LABELS:\n0 B\n\n"), quint64(2)); // one per block
    hub.Disconnect();
    // Clearing the device table on disconnect is one change.
    QCOMPARE(hub.ModelVersion() - v, quint64(1));
}

// ------------------------------------------------------------------ commands

void TestHub::setRouteBlock() {
    TVideoHub hub;
    // Counts of 12 give output 3 and input 5 records; the route block sets output 3 to input 2.
    Access::FeedAndApply(hub, DeviceBlock("12", "12") + "VIDEO OUTPUT ROUTING:\n3 2\n\n");
    TVideoHubIO* out3 = hub.Outputs().value(QStringLiteral("3"));
    TVideoHubIO* in5 = hub.Inputs().value(QStringLiteral("5"));
    QVERIFY(out3 && in5);
    // SetRoute queues a routing block naming the output's and input's port texts.
    hub.SetRoute(out3, in5);
    QCOMPARE(hub.QueueLen(), 1);
    const ByteList sent = Access::TakeCommands(hub);
    QCOMPARE(sent, ByteList{"VIDEO OUTPUT ROUTING:\n3 5\n\n"});
    // 21 header bytes + LF, "3 5" + LF, and the empty line's LF: 22 + 4 + 1 = 27.
    QCOMPARE(sent.first().size(), 27);
    QCOMPARE(out3->route, QStringLiteral("2")); // the model waits for the hub's answer
}

void TestHub::setRouteAlreadyInForce() {
    TVideoHub hub;
    Access::FeedAndApply(hub, DeviceBlock("12", "12") + "VIDEO OUTPUT ROUTING:\n3 5\n\n");
    // Asking for the route already in force queues nothing.
    hub.SetRoute(hub.Outputs().value(QStringLiteral("3")), hub.Inputs().value(QStringLiteral("5")));
    // A null input queues nothing either.
    hub.SetRoute(hub.Outputs().value(QStringLiteral("3")), nullptr);
    QCOMPARE(hub.QueueLen(), 0);
    QVERIFY(Access::TakeCommands(hub).isEmpty());
}

void TestHub::lockBlock_data() {
    QTest::addColumn<int>("op");
    QTest::addColumn<QByteArray>("expected");
    // Lock, unlock and force unlock are written as O, U and F after the port.
    QTest::newRow("lock") << int(TVideoHubIOLockOperation::vhloLock)
                          << QByteArray("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    QTest::newRow("unlock") << int(TVideoHubIOLockOperation::vhloUnlock)
                            << QByteArray("VIDEO OUTPUT LOCKS:\n2 U\n\n");
    QTest::newRow("force unlock") << int(TVideoHubIOLockOperation::vhloForceUnlock)
                                  << QByteArray("VIDEO OUTPUT LOCKS:\n2 F\n\n");
}

void TestHub::lockBlock() {
    QFETCH(int, op);
    QFETCH(QByteArray, expected);
    TVideoHub hub;
    Access::FeedAndApply(hub, DeviceBlock("4", "4"));
    hub.SetOutputLock(hub.Outputs().value(QStringLiteral("2")), TVideoHubIOLockOperation(op));
    QCOMPARE(Access::TakeCommands(hub), ByteList{expected});
    // The model's lock stays unlocked until the hub reports a change.
    CheckFacts(hub, {"lock[2]=U"});
}

void TestHub::labelBlock_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("expected");
    // The label follows the port and one blank as it stands, its own blanks included.
    QTest::newRow("two words") << true << "Camera 2" << QByteArray("INPUT LABELS:\n3 Camera 2\n\n");
    QTest::newRow("blanks kept") << false << " Rec  A " << QByteArray("OUTPUT LABELS:\n3  Rec  A \n\n");
    QTest::newRow("empty") << true << "" << QByteArray("INPUT LABELS:\n3 \n\n");
    // Labels are sent as UTF-8.
    QTest::newRow("UTF-8") << false << QStringLiteral("Régie")
                           << QByteArray("OUTPUT LABELS:\n3 R\xC3\xA9gie\n\n");
    // An LF in a label becomes a blank, so the label cannot start a new line or header inside the
    // block.
    QTest::newRow("LF replaced") << true << "A\nVIDEO OUTPUT ROUTING:"
                                 << QByteArray("INPUT LABELS:\n3 A VIDEO OUTPUT ROUTING:\n\n");
    // CR and LF are each replaced by a blank, so "\r\n" gives two blanks: "A\r\n0 B\r" becomes "A
    // 0 B ".
    QTest::newRow("CR LF replaced") << false << "A\r\n0 B\r" << QByteArray("OUTPUT LABELS:\n3 A  0 B \n\n");
}

void TestHub::labelBlock() {
    QFETCH(bool, input);
    QFETCH(QString, label);
    QFETCH(QByteArray, expected);
    TVideoHub hub;
    Access::FeedAndApply(hub, DeviceBlock("4", "4"));
    if (input)
        hub.SetInputLabel(hub.Inputs().value(QStringLiteral("3")), label);
    else
        hub.SetOutputLabel(hub.Outputs().value(QStringLiteral("3")), label);
    QCOMPARE(Access::TakeCommands(hub), ByteList{expected});
    // Both records keep their numbered labels; the command changes nothing locally.
    CheckFacts(hub, {"in[3]=3", "out[3]=3"}); // the model waits for the hub's answer
    // The hub's answer reads back the same label (without line ends).
    if (!label.contains(u'\r') && !label.contains(u'\n')) {
        QByteArray answer = expected;
        // Feeding the sent block back plays the part of the hub confirming the change.
        Access::FeedAndApply(hub, answer);
        CheckFacts(hub, {(input ? QStringLiteral("in[3]=") : QStringLiteral("out[3]=")) + label});
    }
}

void TestHub::setRoutesThreeOfFive() {
    TVideoHub hub;
    // Outputs 0 to 4 route to the input of the same number.
    Access::FeedAndApply(hub, DeviceBlock("12", "12") + "VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 3\n4 4\n\n");
    TVideoHubRoutes routes;
    routes.insert(QStringLiteral("0"), QStringLiteral("5"));  // qualifies
    routes.insert(QStringLiteral("1"), QStringLiteral("1"));  // already in force
    routes.insert(QStringLiteral("2"), QStringLiteral("11")); // qualifies
    routes.insert(QStringLiteral("3"), QStringLiteral("99")); // no such input
    // Output 10 exists from the count of 12 but has no route yet, so any input is a change.
    routes.insert(QStringLiteral("10"), QStringLiteral("0")); // qualifies (route not known yet)
    hub.SetRoutes(routes);
    const ByteList sent = Access::TakeCommands(hub);
    // All qualifying routes go out in a single block.
    QCOMPARE(sent.size(), 1);
    QList<QByteArray> lines = sent.first().split('\n');
    // The block ends "\n\n", so split gives header, three items and two empty tails.
    QCOMPARE(lines.size(), 6); // header, three items, empty line, and the split's tail
    QCOMPARE(lines.takeFirst(), QByteArray("VIDEO OUTPUT ROUTING:"));
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.takeLast(), QByteArray());
    // The item order is not fixed, so the lines are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines, (QList<QByteArray>{"0 5", "10 0", "2 11"}));
    // The model keeps the old routes until the hub answers.
    CheckFacts(hub, {"route[0]=0", "route[2]=2"});
}

void TestHub::setRoutesNothingQualifies_data() {
    QTest::addColumn<TVideoHubRoutes>("routes");
    // An empty table, routes already in force, and ports without records: "12" is past ports 0 to
    // 11, and "x" is no port at all.
    QTest::newRow("empty table") << TVideoHubRoutes{};
    QTest::newRow("current routes") << TVideoHubRoutes{{"0", "0"}, {"1", "1"}};
    QTest::newRow("ports without records") << TVideoHubRoutes{{"12", "0"}, {"0", "12"}, {"x", "1"}};
}

void TestHub::setRoutesNothingQualifies() {
    QFETCH(TVideoHubRoutes, routes);
    TVideoHub hub;
    Access::FeedAndApply(hub, DeviceBlock("12", "12") + "VIDEO OUTPUT ROUTING:\n0 0\n1 1\n\n");
    hub.SetRoutes(routes);
    // When nothing qualifies, no empty block is queued.
    QCOMPARE(hub.QueueLen(), 0);
    QVERIFY(Access::TakeCommands(hub).isEmpty());
}

void TestHub::sendRawCommand() {
    TVideoHub hub;
    // An empty list still queues one command, and that command is empty.
    hub.SendRawCommand({});
    QCOMPARE(Access::TakeCommands(hub), ByteList{QByteArray()});
    // Each line is followed by one LF, so a trailing empty string gives the block-ending empty
    // line.
    hub.SendRawCommand({QStringLiteral("OUTPUT LABELS:"), QStringLiteral("0 A"), QString()});
    QCOMPARE(Access::TakeCommands(hub), ByteList{"OUTPUT LABELS:\n0 A\n\n"});
    // Raw means raw: line ends inside a line are passed on.
    hub.SendRawCommand({QStringLiteral("INPUT LABELS:\r"), QStringLiteral("0 A\nB")});
    // A CR at the end of a line plus the added LF makes CR LF, and an LF inside a line is kept.
    QCOMPARE(Access::TakeCommands(hub), ByteList{"INPUT LABELS:\r\n0 A\nB\n"});
}

void TestHub::commandsQueuedWhileDisconnected() {
    TVideoHub hub;
    Access::FeedAndApply(hub, DeviceBlock("2", "2"));
    // The hub was fed by hand, never connected.
    QVERIFY(!hub.IsConnected());
    hub.SetRoute(hub.Outputs().value(QStringLiteral("0")), hub.Inputs().value(QStringLiteral("1")));
    hub.SetOutputLabel(hub.Outputs().value(QStringLiteral("0")), QStringLiteral("X"));
    // Commands queue while disconnected, in the order they were given.
    QCOMPARE(hub.QueueLen(), 2);
    QCOMPARE(Access::TakeCommands(hub),
             (ByteList{"VIDEO OUTPUT ROUTING:\n0 1\n\n", "OUTPUT LABELS:\n0 X\n\n"}));
}

// ------------------------------------------------------------------- loopback

void TestHub::loopbackStateAndCommand() {
    // A state dump of a 12x12 hub read from the fixture directory. The facts checked below come
    // from that file.
    const QByteArray dump = ReadFixture("hub-12x12.txt");
    QVERIFY(!dump.isEmpty());
    TVideoHub hub;
    LoopbackPeer peer;
    QVERIFY(peer.Connect(hub));
    // Splitting at byte 100 puts a block boundary across two reads from the socket.
    peer.Send(dump.left(100));
    peer.Send(dump.mid(100));
    // Output 11's route is the condition the wait looks for to tell that the dump has been
    // applied.
    QVERIFY(peer.PumpUntil(hub, [&] {
        const TVideoHubIO* o = hub.Outputs().value(QStringLiteral("11"));
        return o && o->route == u"11";
    }));
    CheckFacts(hub, {"id=7C2E0D12A4F1", "ver=2.8", "in#=12", "out#=12", "in[7]=Studio Feed", "route[0]=6",
                     "lock[2]=O", "lock[3]=L"});
    hub.SetRoute(hub.Outputs().value(QStringLiteral("0")), hub.Inputs().value(QStringLiteral("5")));
    const QByteArray expected = "VIDEO OUTPUT ROUTING:\n0 5\n\n";
    // The command reaches the peer byte for byte, and the queue is empty once it has been written.
    QCOMPARE(peer.Receive(hub, expected.size()), expected);
    QCOMPARE(hub.QueueLen(), 0);
}

void TestHub::loopbackInvalidBlockThenValid() {
    TVideoHub hub;
    LoopbackPeer peer;
    QVERIFY(peer.Connect(hub));
    // The 0xC3 byte is followed by LF, not a continuation byte, so the first block is invalid
    // UTF-8.
    peer.Send("INPUT LABELS:\n0 bad\xC3\n\nINPUT LABELS:\n1 good\n\n");
    QStringList errors;
    QVERIFY(peer.PumpUntil(
        hub, [&] { return hub.Inputs().contains(QStringLiteral("1")); }, &errors));
    // Exactly one error, for the one bad block.
    QCOMPARE(errors, QStringList{kInvalidUtf8});
    QVERIFY(!hub.Inputs().contains(QStringLiteral("0")));
    CheckFacts(hub, {"in[1]=good"});
}

// The device table describes one link: when the hub closes it, what it sent before is applied, then
// the table and the protocol version are emptied and that is published; records and the identity of
// the hub the waiting commands are meant for stay.
void TestHub::loopbackBreakClearsDeviceTableAfterItsBlocks() {
    TVideoHub hub;
    LoopbackPeer peer;
    QVERIFY(peer.Connect(hub));
    THubChanges changes;
    // The handler adds every change set the hub emits to changes, in order.
    connect(&hub, &TVideoHub::Changed, this, [&](const THubChanges& c) { changes += c; });
    // Sent and closed at once: one step may well read the blocks and see the close.
    peer.Send("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n" + DeviceBlock("4", "4") +
              "VIDEO OUTPUT ROUTING:\n1 2\n\n");
    // Closing right after sending lets the hub see the data and the close in the same step.
    peer.peer->disconnectFromHost();
    // The wait gives the bytes and the close time to reach the hub's socket.
    QTest::qWait(50);
    QVERIFY(peer.PumpUntil(hub, [&] { return !hub.IsConnected(); }));
    // One more step after the link is down, so anything still left from it is handled.
    hub.Maintain();
    QVERIFY(hub.DeviceInfo().isEmpty());
    QVERIFY(hub.ProtocolVersion().isEmpty());
    QVERIFY(hub.ID().isEmpty());
    // Identity still names the hub that was connected, while ID is empty.
    QCOMPARE(hub.Identity(), QStringLiteral("A1B2C3D4E5F6"));
    CheckFacts(hub, {"in#=4", "out#=4", "route[1]=2"});
    QVERIFY(changes.size() > 2);
    // The last two changes are the device table being cleared, carrying the old hub ID, then the
    // version being cleared, carrying the old "2.8". Both come after the blocks' own changes.
    const THubChanges end = changes.mid(changes.size() - 2);
    QCOMPARE(end, (THubChanges{{THubChangeKind::hckDeviceCleared, TVideoHubIOKind::vhkInput, QString(),
                                QStringLiteral("A1B2C3D4E5F6"), QString()},
                               {THubChangeKind::hckProtocolVersion, TVideoHubIOKind::vhkInput, QString(),
                                QStringLiteral("2.8"), QString()}}));
    const quint64 version = hub.ModelVersion();
    // The device table is already empty, so Disconnect has nothing to change and the version
    // stays.
    hub.Disconnect(); // nothing left to clear
    QCOMPARE(hub.ModelVersion(), version);
}

// An unfinished block from one connection is not joined to the next one.
void TestHub::loopbackReconnectStartsWithEmptyBuffer_data() {
    // false: the client disconnects and reconnects. true: the peer closes and the hub reconnects
    // on its own.
    QTest::addColumn<bool>("peerCloses");
    QTest::newRow("Disconnect, then Connect") << false;
    QTest::newRow("the hub closes, the wish stands") << true;
}

void TestHub::loopbackReconnectStartsWithEmptyBuffer() {
    QFETCH(bool, peerCloses);
    TVideoHub hub;
    LoopbackPeer peer;
    QVERIFY(peer.Connect(hub));
    // Half a block: the header line and part of an item line, with no block end.
    peer.Send("OUTPUT LABELS:\n1 Hal");
    // Waits until the hub's buffer shows the partial block has been read.
    QVERIFY(peer.PumpUntil(hub, [&] { return Access::Buffer(hub) == "OUTPUT LABELS:\n"; }));
    if (peerCloses) {
        peer.peer->disconnectFromHost();
        QVERIFY(peer.PumpUntil(hub, [&] { return !hub.IsConnected(); }));
        // The link broke but the hub still wants to be connected, so it will retry.
        QVERIFY(hub.ShouldBeConnected());
        // The connection comes back by itself (after its retry delay).
        peer.peer = nullptr;
        QVERIFY(peer.PumpUntil(hub, [&] {
            // The hub's retry shows up as a new pending connection on the same server.
            if (!peer.peer && peer.server.hasPendingConnections())
                peer.peer = peer.server.nextPendingConnection();
            return peer.peer && hub.IsConnected();
        }));
    } else {
        hub.Disconnect();
        QVERIFY(!hub.IsConnected());
        QVERIFY(peer.Connect(hub));
    }
    // Neither way of reconnecting keeps the old partial block.
    QVERIFY(Access::Buffer(hub).isEmpty());
    peer.Send("INPUT LABELS:\n1 Fresh\n\n");
    QVERIFY(peer.PumpUntil(hub, [&] { return hub.Inputs().contains(QStringLiteral("1")); }));
    // "out#=0" shows the half-sent output label was never joined to the new data.
    CheckFacts(hub, {"in[1]=Fresh", "out#=0"});
}

} // namespace tst_core_hub

// Expands to the program's main function, which runs TestHub without a GUI application.
QUARVEL_TEST_GUILESS_MAIN(tst_core_hub, tst_core_hub::TestHub)
#include "tst_core_hub.moc"
