// The hub connection against a real loopback peer (127.0.0.1, ephemeral ports), driven from a plain
// loop: no event loop runs, Maintain alone must make progress. Every wait is bounded.

#include "transport/tbytesutilsu.h"
#include "transport/uTcpClientSocket.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#include <cerrno>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tst_core_transport {

namespace {

constexpr int WaitMs = 4000;

// Calls Maintain every couple of milliseconds until pred() holds; false when WaitMs (or ms) passed.
template <typename Pred> bool PumpUntil(TTextProtocol& client, Pred pred, int ms = WaitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > ms)
            return false;
        client.Maintain();
        QThread::msleep(2);
    }
    return true;
}

// Calls Maintain for ms milliseconds.
void PumpFor(TTextProtocol& client, int ms) {
    PumpUntil(
        client, [] { return false; }, ms);
}

QByteArrayList DrainResponses(TTextProtocol& client) {
    QByteArrayList lines;
    TTextProtocolMessage m;
    while (client.TryPopResponse(m))
        lines << m.msg;
    return lines;
}

// Counts OnConnectionChange calls, the state seen by each and when each came (ms since Attach).
struct TChangeLog {
    QList<bool> states;
    QList<qint64> at;
    QElapsedTimer clock;
    void Attach(TTextProtocol& client) {
        clock.start();
        client.SetOnConnectionChange([this](TTextProtocol* sender) {
            states << sender->IsConnected();
            at << clock.elapsed();
        });
    }
    // The shortest time between two calls (-1 with fewer than two calls).
    qint64 ShortestGap() const {
        qint64 shortest = -1;
        for (qsizetype k = 1; k < at.size(); ++k)
            if (shortest < 0 || at[k] - at[k - 1] < shortest)
                shortest = at[k] - at[k - 1];
        return shortest;
    }
};

// The hub's end: a loopback server and the one connection it accepted last.
class THubPeer {
public:
    THubPeer() { listening = server.listen(QHostAddress::LocalHost, 0); }
    QString Port() const { return QString::number(server.serverPort()); }

    // Waits for the next connection from client, polling the client meanwhile.
    bool Accept(TTextProtocol& client, int ms = WaitMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (server.hasPendingConnections() || server.waitForNewConnection(5)) {
                conn = server.nextPendingConnection();
                return conn != nullptr;
            }
            client.Maintain();
        }
        return false;
    }

    // True when a new connection arrives within ms while the client is polled.
    bool NewConnectionWithin(TTextProtocol& client, int ms) { return Accept(client, ms); }

    void Send(const QByteArray& bytes) {
        conn->write(bytes);
        conn->flush();
    }

    // What the client sent within ms, the client polled meanwhile.
    QByteArray ReadFor(TTextProtocol& client, int ms) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            client.Maintain();
            conn->waitForReadyRead(5);
            got += conn->readAll();
        }
        return got;
    }

    // Reads until n bytes came or ms passed, the client polled meanwhile.
    QByteArray ReadUntil(TTextProtocol& client, qsizetype n, int ms = WaitMs) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < n && clock.elapsed() < ms) {
            client.Maintain();
            conn->waitForReadyRead(5);
            got += conn->readAll();
        }
        return got;
    }

    // Reads without polling the client until n bytes came (or WaitMs passed), then for quietMs
    // more: exactly what earlier Maintain calls sent, however slowly it arrives.
    QByteArray ReadOnlyUntil(qsizetype n, int quietMs = 100) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < n && clock.elapsed() < WaitMs) {
            conn->waitForReadyRead(5);
            got += conn->readAll();
        }
        return got + ReadOnly(quietMs);
    }

    // Reads without polling the client (to see exactly what earlier Maintain calls sent).
    QByteArray ReadOnly(int ms) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            conn->waitForReadyRead(5);
            got += conn->readAll();
        }
        return got;
    }

    bool listening = false;
    QTcpServer server;
    QTcpSocket* conn = nullptr;
};

// A port on 127.0.0.1 where nothing listens.
QString ClosedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const QString port = QString::number(s.serverPort());
    s.close();
    return port;
}

// "description (code)" with the given code.
bool HasErrorCode(const QString& text, int code) {
    return !text.isEmpty() && text.endsWith(QStringLiteral(" (%1)").arg(code)) &&
           text.size() > QStringLiteral(" (%1)").arg(code).size();
}

} // namespace

class TestTransport : public QObject {
    Q_OBJECT

    static QByteArray BufferOf(const TTextProtocol& c) { return c.buffer.Pending(); }
    static qintptr DescriptorOf(const TTextProtocol& c) { return c.sock->descriptor(); }

    // Connects client to peer and waits for the peer's side.
    static bool ConnectTo(TTextProtocol& client, THubPeer& peer) {
        client.SetAddr(QStringLiteral("127.0.0.1"));
        client.SetPort(peer.Port());
        client.Connect();
        return peer.Accept(client) && PumpUntil(client, [&] { return client.IsConnected(); });
    }

    // Small socket buffers on both ends of the connection (no growing on their own): a large
    // command then cannot all be handed to the network while the peer does not read.
    static bool ShrinkSocketBuffers(const TTextProtocol& client, THubPeer& peer) {
        peer.conn->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
#ifdef Q_OS_UNIX
        const int sendBuffer = 64 * 1024;
        return ::setsockopt(static_cast<int>(DescriptorOf(client)), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                            sizeof sendBuffer) == 0;
#else
        return true;
#endif
    }

private slots:
    void messageFromText();
    void messageFromBytesSharesThem();
    void bytesCopy_data();
    void bytesCopy();
    void bytesAdd_data();
    void bytesAdd();

    void lineCutting_data();
    void lineCutting();
    void largeBurstTakesSeveralReads();
    void tryPopResponseOnEmptyLeavesMessage();

    void threeCommandsLeaveOnePerMaintain();
    void lastCommandIsTrimmed();
    void commandQueuedBeforeConnectIsSent();
    void commandsWaitWhileConnectFails();
    void failedSendKeepsCommand();
    void slowPeerHoldsCommandsBack_data();
    void slowPeerHoldsCommandsBack();
    void commandFinishedAsTheLinkClosesIsSent();

    void peerCloseIsSeenAndReconnected();
    void newConnectionStartsWithEmptyBuffer();
    void refusedPortRetriedAboutOncePerSecond();
    void lineBufferBound_data();
    void lineBufferBound();
    void disconnectClosesAndSendsNothingMore();
    void connectWhileConnectedChangesNothing();
    void addressChangeWaitsForNextAttempt();
    void hostNameIsLookedUp();
    // a link that is really alive
    void silentPeerIsLeftAndRejoined();
    void answeredProbesKeepTheLink();
    void stalledPeerIsLeftWhileDataWaits();
    void probeTakesACommandsPlace();
    void keepAliveTimersAreShort();
    void newAddressIsTriedAtOnce();
    void waitingCommandsAreBounded();

    void badInput_data();
    void badInput();
    void unresolvableNameFailsWithoutBlocking();
    void silentHostTimesOut();
    void destructorDoesNotNotify();
    void worksUnderRunningEventLoop();
};

void TestTransport::messageFromText() {
    const TTextProtocolMessage m(QString::fromUtf16(u"\u00C4B"));
    QCOMPARE(m.msg, QByteArray("\xC3\x84\x42"));
    QVERIFY(TTextProtocolMessage().msg.isEmpty());
}

void TestTransport::messageFromBytesSharesThem() {
    QByteArray bytes("ABC\r\n");
    bytes.detach();
    const TTextProtocolMessage m(bytes);
    QCOMPARE(m.msg, bytes);
    QVERIFY(m.msg.isSharedWith(bytes));
    const TTextProtocolMessage copy = m;
    QVERIFY(copy.msg.isSharedWith(bytes));
}

void TestTransport::bytesCopy_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("clipped at the end") << 8 << 5 << QByteArray("89");
    QTest::newRow("start at the length") << 10 << 1 << QByteArray();
    QTest::newRow("negative start") << -1 << 3 << QByteArray();
    QTest::newRow("count 0") << 2 << 0 << QByteArray();
    QTest::newRow("negative count") << 2 << -4 << QByteArray();
    QTest::newRow("all") << 0 << 10 << QByteArray("0123456789");
    QTest::newRow("middle") << 3 << 4 << QByteArray("3456");
    QTest::newRow("last byte exactly") << 9 << 1 << QByteArray("9");
    QTest::newRow("huge count") << 5 << 2147483647 << QByteArray("56789");
}

void TestTransport::bytesCopy() {
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(QByteArray, expected);
    const QByteArray source("0123456789");
    const QByteArray result = tbytescopy(source, start, count);
    QCOMPARE(result, expected);
    QCOMPARE(source, QByteArray("0123456789"));
}

void TestTransport::bytesAdd_data() {
    QTest::addColumn<QByteArray>("dest");
    QTest::addColumn<QByteArray>("src");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("onto empty") << QByteArray() << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("empty src") << QByteArray("abc") << QByteArray() << QByteArray("abc");
    QTest::newRow("append") << QByteArray("ab\n") << QByteArray("c\r\n") << QByteArray("ab\nc\r\n");
    QTest::newRow("with NUL bytes") << QByteArray("a\0b", 3) << QByteArray("\0c", 2)
                                    << QByteArray("a\0b\0c", 5);
}

void TestTransport::bytesAdd() {
    QFETCH(QByteArray, dest);
    QFETCH(QByteArray, src);
    QFETCH(QByteArray, expected);
    tbytesaddbytes(dest, src);
    QCOMPARE(dest, expected);
}

// Each piece is sent and fully read before the next one, so every piece is one read of Maintain.
void TestTransport::lineCutting_data() {
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("line, LF LF, start of the next")
        << QByteArrayList{"A\n\nB"} << QByteArrayList{"A\n\n"} << QByteArray("B");
    QTest::newRow("CR LF and LF") << QByteArrayList{"A\r\nB\n"} << QByteArrayList{"A\r\n", "B\n"}
                                  << QByteArray();
    QTest::newRow("no line end at all")
        << QByteArrayList{"abc", "def"} << QByteArrayList{} << QByteArray("abcdef");
    QTest::newRow("line-end run split between reads")
        << QByteArrayList{"X\n", "\nY\n"} << QByteArrayList{"X\n", "\n", "Y\n"} << QByteArray();
    QTest::newRow("CR LF split between reads")
        << QByteArrayList{"X\r", "\nY\n"} << QByteArrayList{"X\r", "\n", "Y\n"} << QByteArray();
    QTest::newRow("buffer starts with a line end")
        << QByteArrayList{"\r\n\r\nA\n"} << QByteArrayList{"\r\n\r\n", "A\n"} << QByteArray();
    QTest::newRow("line split across three reads")
        << QByteArrayList{"AB", "C\nD", "E\n\n"} << QByteArrayList{"ABC\n", "DE\n\n"} << QByteArray();
    QTest::newRow("CR alone ends a line")
        << QByteArrayList{"A\rB\r"} << QByteArrayList{"A\r", "B\r"} << QByteArray();
    QTest::newRow("block end after an unfinished line")
        << QByteArrayList{"INPUT LABELS:\n0 Cam", "era 1\n\n"}
        << QByteArrayList{"INPUT LABELS:\n", "0 Camera 1\n\n"} << QByteArray();
    QTest::newRow("UTF-8 split inside a character")
        << QByteArrayList{"0 \xC3", "\x84\n"} << QByteArrayList{"0 \xC3\x84\n"} << QByteArray();
}

void TestTransport::lineCutting() {
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, rest);
    THubPeer peer;
    QVERIFY(peer.listening);
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));

    QByteArrayList got;
    qsizetype sent = 0;
    for (const QByteArray& piece : pieces) {
        peer.Send(piece);
        sent += piece.size();
        auto received = [&] {
            got << DrainResponses(client);
            qsizetype n = BufferOf(client).size();
            for (const QByteArray& l : got)
                n += l.size();
            return n == sent;
        };
        QVERIFY(PumpUntil(client, received));
    }
    QCOMPARE(got, lines);
    QCOMPARE(BufferOf(client), rest);
    QVERIFY(client.IsConnected());
}

void TestTransport::largeBurstTakesSeveralReads() {
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    QByteArray burst;
    for (int i = 0; burst.size() < 200 * 1024; ++i)
        burst += QByteArray::number(i) + " Some label text\n";
    peer.Send(burst);

    QByteArray joined;
    int calls = 0;
    qsizetype previous = 0;
    QElapsedTimer clock;
    clock.start();
    while (joined.size() + BufferOf(client).size() < burst.size() && clock.elapsed() < WaitMs) {
        peer.conn->flush();
        client.Maintain();
        for (const QByteArray& l : DrainResponses(client))
            joined += l;
        const qsizetype now = joined.size() + BufferOf(client).size();
        QVERIFY2(now - previous <= TTextProtocol::MaxReadBytes, "one Maintain read more than 64 KiB");
        if (now > previous)
            ++calls;
        previous = now;
    }
    QCOMPARE(joined + BufferOf(client), burst);
    QVERIFY(calls >= 4); // 200 KiB need at least four reads
}

void TestTransport::tryPopResponseOnEmptyLeavesMessage() {
    TTextProtocol client;
    TTextProtocolMessage m(QByteArray("kept"));
    QVERIFY(!client.TryPopResponse(m));
    QCOMPARE(m.msg, QByteArray("kept"));
}

void TestTransport::threeCommandsLeaveOnePerMaintain() {
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    const QByteArrayList commands{"VIDEO OUTPUT ROUTING:\n1 2\n\n", "INPUT LABELS:\n0 A\n\n", "PING:\n\n"};
    for (const QByteArray& c : commands)
        client.sendCommand(TTextProtocolMessage(c));
    QCOMPARE(client.QueueLen(), 3);
    for (int i = 0; i < 3; ++i) {
        client.Maintain();
        QCOMPARE(client.QueueLen(), 2 - i);
        // Exactly one command left with this call, and it is the next one in order.
        QCOMPARE(peer.ReadOnlyUntil(commands.at(i).size()), commands.at(i));
    }
    client.Maintain();
    QCOMPARE(peer.ReadOnly(100), QByteArray());
    QCOMPARE(client.QueueLen(), 0);
}

void TestTransport::lastCommandIsTrimmed() {
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    const QByteArray command(" \tVIDEO OUTPUT ROUTING:\n5 3\n\n");
    client.sendCommand(TTextProtocolMessage(command));
    client.Maintain();
    QCOMPARE(client.LastCommand(), QStringLiteral("VIDEO OUTPUT ROUTING:\n5 3"));
    QCOMPARE(peer.ReadOnlyUntil(command.size()), command); // sent untrimmed
}

void TestTransport::commandQueuedBeforeConnectIsSent() {
    THubPeer peer;
    TTextProtocol client;
    const QByteArray command("VIDEO OUTPUT ROUTING:\n0 0\n\n");
    client.sendCommand(TTextProtocolMessage(command));
    PumpFor(client, 50); // not connected, no wish: the command waits
    QCOMPARE(client.QueueLen(), 1);
    QVERIFY(ConnectTo(client, peer));
    QCOMPARE(peer.ReadUntil(client, command.size()), command);
    QCOMPARE(client.QueueLen(), 0);
}

void TestTransport::commandsWaitWhileConnectFails() {
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    client.SetAddr(QStringLiteral("127.0.0.1"));
    client.SetPort(ClosedPort());
    client.sendCommand(TTextProtocolMessage(QByteArray("A\n\n")));
    client.sendCommand(TTextProtocolMessage(QByteArray("B\n\n")));
    client.Connect();
    QVERIFY(PumpUntil(client, [&] { return !log.states.isEmpty(); }));
    QCOMPARE(log.states.first(), false);
    PumpFor(client, 100);
    QCOMPARE(client.QueueLen(), 2); // nothing taken while not connected
    client.SetPort(peer.Port());    // the next retry reaches the peer
    QVERIFY(peer.Accept(client, WaitMs));
    QCOMPARE(peer.ReadUntil(client, 6), QByteArray("A\n\nB\n\n"));
    QCOMPARE(client.QueueLen(), 0);
    QVERIFY(client.IsConnected());
    QVERIFY(client.LastError().isEmpty()); // cleared by the successful connect
}

void TestTransport::failedSendKeepsCommand() {
#ifndef Q_OS_UNIX
    QSKIP("needs shutdown() on the client's descriptor");
#else
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    QVERIFY(ConnectTo(client, peer));
    QCOMPARE(log.states, QList<bool>{true});
    // Our side can no longer send, while reading still looks fine: the send itself fails.
    QCOMPARE(::shutdown(static_cast<int>(DescriptorOf(client)), SHUT_WR), 0);
    client.sendCommand(TTextProtocolMessage(QByteArray("FIRST\n\n")));
    client.sendCommand(TTextProtocolMessage(QByteArray("SECOND\n\n")));
    client.Maintain();
    QVERIFY(!client.IsConnected());
    QVERIFY(client.ShouldBeConnected());
    QCOMPARE(log.states, (QList<bool>{true, false}));
    QVERIFY(!client.LastError().isEmpty());
    QCOMPARE(client.QueueLen(), 2); // the failed command still counts as waiting
    // Reconnected by itself; the failed command goes first.
    QVERIFY(peer.Accept(client, WaitMs));
    QCOMPARE(peer.ReadUntil(client, 15), QByteArray("FIRST\n\nSECOND\n\n"));
    QCOMPARE(client.QueueLen(), 0);
#endif
}

// A hub that stops reading: the next command is not taken before the previous one has been handed
// to the network in full, so QueueLen shows the backlog; if the connection then breaks, the command
// that had not gone out in full is sent again, first, on the next connection.
void TestTransport::slowPeerHoldsCommandsBack_data() {
    QTest::addColumn<bool>("peerResets");
    QTest::newRow("the hub reads again") << false;
    QTest::newRow("the hub resets the connection") << true;
}

void TestTransport::slowPeerHoldsCommandsBack() {
    QFETCH(bool, peerResets);
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    // Small socket buffers on both ends (no growing on their own), and a command far larger.
    QVERIFY(ShrinkSocketBuffers(client, peer));
    const QByteArray big = "BIG\n" + QByteArray(2 * 1024 * 1024, 'x') + "\n\n";
    const QByteArrayList commands{big, "SECOND\n\n", "THIRD\n\n"};
    for (const QByteArray& c : commands)
        client.sendCommand(TTextProtocolMessage(c));
    for (int k = 0; k < 5; ++k) {
        client.Maintain();
        QThread::msleep(2);
    }
    QVERIFY(client.IsConnected());
    QCOMPARE(client.QueueLen(), 3); // the big one has not gone out in full: all three still wait
    if (peerResets) {
        peer.conn->abort(); // unread bytes make this a reset
        QVERIFY(PumpUntil(client, [&] { return !client.IsConnected(); }));
        QCOMPARE(client.QueueLen(), 3);
        QVERIFY(peer.Accept(client, WaitMs));
        QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
    }
    const QByteArray all = commands.join();
    const QByteArray got = peer.ReadUntil(client, all.size());
    QCOMPARE(got.size(), all.size());
    QVERIFY(got == all); // in order, nothing lost, nothing doubled
    QCOMPARE(client.QueueLen(), 0);
}

// A command whose last bytes reach the network only as the connection is closed has been sent: it is
// reported sent, once, and is neither kept for the next connection nor lost without a word.
void TestTransport::commandFinishedAsTheLinkClosesIsSent() {
    THubPeer peer;
    TTextProtocol client;
    QList<quint64> sent;
    client.SetOnSent([&](const TTextProtocolMessage& m) { sent.append(m.tag); });
    QVERIFY(ConnectTo(client, peer));
    QVERIFY(ShrinkSocketBuffers(client, peer));
    TTextProtocolMessage command("OUTPUT LABELS:\n" + QByteArray(300 * 1024, 'x') + "\n\n");
    command.tag = 5;
    QVERIFY(client.sendCommand(command));
    client.Maintain();
    QCOMPARE(client.QueueLen(), 1); // not all out yet
    QVERIFY(sent.isEmpty());
    // The hub takes what reached it, making room for the rest; the next step is the user's Disconnect.
    const QByteArray first = peer.ReadOnly(200);
    QVERIFY(first.size() > 0 && first.size() < command.msg.size());
    client.Disconnect();
    QCOMPARE(sent, QList<quint64>{5});
    QCOMPARE(client.QueueLen(), 0);
    QVERIFY(client.DropCommands().isEmpty());
    QCOMPARE(first + peer.ReadOnly(200), command.msg);
}

void TestTransport::peerCloseIsSeenAndReconnected() {
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    QVERIFY(ConnectTo(client, peer));
    peer.Send("LAST LINE\n\n");
    peer.conn->disconnectFromHost();
    QElapsedTimer sinceClose;
    sinceClose.start();
    QByteArrayList got;
    QVERIFY(PumpUntil(client, [&] {
        got << DrainResponses(client);
        return !client.IsConnected();
    }));
    got << DrainResponses(client);
    QCOMPARE(got, QByteArrayList{"LAST LINE\n\n"}); // what came before the close is kept
    QCOMPARE(log.states, (QList<bool>{true, false}));
    QVERIFY(client.ShouldBeConnected());
    QVERIFY(HasErrorCode(client.LastError(), ECONNRESET));

    QVERIFY(peer.Accept(client, WaitMs));
    QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
    QVERIFY2(sinceClose.elapsed() >= TTextProtocol::RetryDelayMs - 100, "reconnected before the retry delay");
    QCOMPARE(log.states, (QList<bool>{true, false, true}));
    client.sendCommand(TTextProtocolMessage(QByteArray("AGAIN\n\n")));
    QCOMPARE(peer.ReadUntil(client, 7), QByteArray("AGAIN\n\n"));
}

void TestTransport::newConnectionStartsWithEmptyBuffer() {
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    peer.Send("PARTIAL");
    QVERIFY(PumpUntil(client, [&] { return BufferOf(client) == "PARTIAL"; }));
    peer.conn->disconnectFromHost();
    QVERIFY(PumpUntil(client, [&] { return !client.IsConnected(); }));
    QVERIFY(peer.Accept(client, WaitMs));
    QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
    peer.Send("FRESH\n");
    QByteArrayList got;
    QVERIFY(PumpUntil(client, [&] {
        got << DrainResponses(client);
        return !got.isEmpty();
    }));
    QCOMPARE(got, QByteArrayList{"FRESH\n"});
}

void TestTransport::refusedPortRetriedAboutOncePerSecond() {
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    const QList<bool>& states = log.states;
    client.SetAddr(QStringLiteral("127.0.0.1"));
    client.SetPort(ClosedPort());
    client.Connect();
    QCOMPARE(states, QList<bool>{false}); // the refusal is seen within Connect's own step
    QVERIFY(HasErrorCode(client.LastError(), ECONNREFUSED));
    // The wish stands: attempts go on by themselves, however slow the machine is...
    QVERIFY(PumpUntil(
        client, [&] { return states.size() >= 3; }, 3 * TTextProtocol::RetryDelayMs + WaitMs));
    QVERIFY(!states.contains(true));
    QVERIFY(client.ShouldBeConnected());
    // ... but never sooner than the retry delay after the previous failure (the calls come every
    // couple of milliseconds, so retrying on every call would show as gaps of a few ms).
    QVERIFY2(log.ShortestGap() >= TTextProtocol::RetryDelayMs - 20,
             qPrintable(QStringLiteral("two attempts %1 ms apart").arg(log.ShortestGap())));
}

void TestTransport::lineBufferBound_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("breaks");
    QTest::newRow("exactly the limit") << TTextProtocol::LineBufferLimit << false;
    QTest::newRow("one byte more") << TTextProtocol::LineBufferLimit + 1 << true;
}

void TestTransport::lineBufferBound() {
    QFETCH(qsizetype, size);
    QFETCH(bool, breaks);
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    QVERIFY(ConnectTo(client, peer));
    peer.Send(QByteArray(size, 'x'));
    const bool done = PumpUntil(client, [&] {
        peer.conn->flush();
        return !client.IsConnected() || BufferOf(client).size() == size;
    });
    QVERIFY(done);
    PumpFor(client, 50);
    QCOMPARE(!client.IsConnected(), breaks);
    if (breaks) {
        QVERIFY(BufferOf(client).isEmpty());
        QVERIFY(HasErrorCode(client.LastError(), EMSGSIZE));
        QCOMPARE(log.states, (QList<bool>{true, false}));
        QVERIFY(peer.Accept(client, WaitMs)); // and reconnects as the wish stands
        QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
        QVERIFY(BufferOf(client).isEmpty());
    } else {
        QCOMPARE(BufferOf(client).size(), size);
        peer.Send("\n");
        QVERIFY(PumpUntil(client, [&] { return BufferOf(client).isEmpty(); }));
        QCOMPARE(DrainResponses(client).value(0).size(), size + 1);
    }
}

void TestTransport::disconnectClosesAndSendsNothingMore() {
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    QVERIFY(ConnectTo(client, peer));
    client.sendCommand(TTextProtocolMessage(QByteArray("ONE\n\n")));
    client.sendCommand(TTextProtocolMessage(QByteArray("TWO\n\n")));
    client.Disconnect();
    QVERIFY(!client.IsConnected());
    QVERIFY(!client.ShouldBeConnected());
    QCOMPARE(log.states, (QList<bool>{true, false}));
    PumpFor(client, 300);
    QCOMPARE(peer.ReadOnly(100), QByteArray()); // nothing was sent
    QCOMPARE(peer.conn->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(client.QueueLen(), 2);
    QVERIFY(!peer.server.hasPendingConnections()); // and no reconnect
    QCOMPARE(log.states.size(), 2);
    client.Disconnect(); // while disconnected: nothing changes
    QCOMPARE(log.states.size(), 2);
}

void TestTransport::connectWhileConnectedChangesNothing() {
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    QVERIFY(ConnectTo(client, peer));
    client.Connect();
    PumpFor(client, 100);
    QCOMPARE(log.states, QList<bool>{true});
    QVERIFY(!peer.server.hasPendingConnections());
    client.sendCommand(TTextProtocolMessage(QByteArray("STILL\n\n")));
    QCOMPARE(peer.ReadUntil(client, 7), QByteArray("STILL\n\n"));
}

void TestTransport::addressChangeWaitsForNextAttempt() {
    THubPeer first;
    THubPeer second;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, first));
    client.SetPort(second.Port());
    PumpFor(client, 50);
    QVERIFY(client.IsConnected());
    QVERIFY(!second.server.hasPendingConnections());
    client.sendCommand(TTextProtocolMessage(QByteArray("TO FIRST\n\n")));
    QCOMPARE(first.ReadUntil(client, 10), QByteArray("TO FIRST\n\n"));
    client.Disconnect();
    client.Connect();
    QVERIFY(second.Accept(client));
    QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
}

// A hub that goes silent with the socket open: a probe after ProbeIdle, the link broken
// ProbeAnswer later, and a new connection after the retry delay.
void TestTransport::silentPeerIsLeftAndRejoined() {
    THubPeer peer;
    TTextProtocol client;
    client.SetProbeTimings(200, 300);
    QVERIFY(ConnectTo(client, peer));
    QElapsedTimer clock;
    clock.start();
    QByteArray seen;
    QVERIFY(PumpUntil(client, [&] {
        peer.conn->waitForReadyRead(1);
        seen += peer.conn->readAll();
        return !client.IsConnected();
    }));
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(seen, QByteArray("PING:\n\n"));
    QCOMPARE(client.LastBreak(), TLinkBreak::tlbNoAnswer);
    QVERIFY(client.LastError().startsWith(QStringLiteral("No answer from the hub for 1 s")));
    QVERIFY(client.ShouldBeConnected());
    QVERIFY(peer.Accept(client, TTextProtocol::RetryDelayMs + WaitMs));
    QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
    QCOMPARE(client.LastBreak(), TLinkBreak::tlbNone);
}

// A hub that stops reading while a large command goes out: the probe cannot go between the command's
// bytes, yet no byte received for ProbeIdle + ProbeAnswer while data waits breaks the link, in words.
void TestTransport::stalledPeerIsLeftWhileDataWaits() {
    THubPeer peer;
    TTextProtocol client;
    client.SetProbeTimings(200, 300);
    QVERIFY(ConnectTo(client, peer));
    // Small socket buffers on both ends, and far more waiting than they hold; the peer never reads.
    QVERIFY(ShrinkSocketBuffers(client, peer));
    const QByteArray labels = "OUTPUT LABELS:\n" + QByteArray(1024 * 1024, 'x') + "\n\n";
    for (int k = 0; k < 4; ++k)
        QVERIFY(client.sendCommand(TTextProtocolMessage(labels)));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(PumpUntil(client, [&] { return !client.IsConnected(); }));
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(client.LastBreak(), TLinkBreak::tlbNoAnswer);
    QVERIFY2(
        client.LastError().startsWith(QStringLiteral("No answer from the hub for 1 s while data waited")),
        qPrintable(client.LastError()));
    QVERIFY(HasErrorCode(client.LastError(), ETIMEDOUT));
    QCOMPARE(client.QueueLen(), 4); // the command cut short goes first, whole, on the next connection
    QVERIFY(client.ShouldBeConnected());
}

// A hub that answers every probe keeps its link for a long run; the probe never shows as a
// waiting command.
void TestTransport::answeredProbesKeepTheLink() {
    THubPeer peer;
    TTextProtocol client;
    client.SetProbeTimings(40, 200);
    TChangeLog log;
    QVERIFY(ConnectTo(client, peer));
    log.Attach(client);
    int probes = 0;
    bool probeCounted = false;
    QByteArray pending;
    PumpUntil(
        client,
        [&] {
            probeCounted = probeCounted || client.QueueLen() != 0;
            peer.conn->waitForReadyRead(1);
            pending += peer.conn->readAll();
            while (pending.startsWith("PING:\n\n")) {
                pending.remove(0, 7);
                ++probes;
                peer.Send("ACK\n\n");
            }
            return false;
        },
        1500);
    QVERIFY2(probes >= 10, qPrintable(QString::number(probes)));
    QVERIFY(!probeCounted);
    QVERIFY(pending.isEmpty());
    QVERIFY(client.IsConnected());
    QVERIFY(log.states.isEmpty()); // never dropped and rejoined
    QVERIFY(!peer.server.hasPendingConnections());
}

// The probe goes out whole between commands and delays the next command by one step only.
void TestTransport::probeTakesACommandsPlace() {
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    client.SetProbeTimings(0, 60000); // due at once, never late
    client.sendCommand(TTextProtocolMessage(QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n\n")));
    QCOMPARE(client.QueueLen(), 1);
    client.Maintain(); // the probe
    QCOMPARE(client.QueueLen(), 1);
    QCOMPARE(peer.ReadOnlyUntil(7), QByteArray("PING:\n\n"));
    client.Maintain(); // the command, on the very next step
    QCOMPARE(client.QueueLen(), 0);
    QCOMPARE(peer.ReadOnlyUntil(27), QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n\n"));
}

void TestTransport::keepAliveTimersAreShort() {
#ifdef Q_OS_LINUX
    THubPeer peer;
    TTextProtocol client;
    QVERIFY(ConnectTo(client, peer));
    const int fd = int(client.sock->descriptor());
    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
#else
    QSKIP("socket options are read back on Linux only");
#endif
}

// Connect pressed with another port while the old one is waiting for its retry: the new one is
// tried at once, not after the retry delay.
void TestTransport::newAddressIsTriedAtOnce() {
    THubPeer peer;
    TTextProtocol client;
    client.SetAddr(QStringLiteral("127.0.0.1"));
    client.SetPort(ClosedPort());
    client.Connect();
    QVERIFY(!client.IsConnected());
    client.SetPort(peer.Port());
    QElapsedTimer clock;
    clock.start();
    client.Connect();
    QVERIFY(peer.Accept(client));
    QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
    QVERIFY2(clock.elapsed() < TTextProtocol::RetryDelayMs / 2, qPrintable(QString::number(clock.elapsed())));
}

// Beyond the bound a command is refused, never dropped silently; what waits can be dropped and
// counted.
void TestTransport::waitingCommandsAreBounded() {
    TTextProtocol client;
    const TTextProtocolMessage small(QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n\n"));
    for (int k = 0; k < TTextProtocol::WaitingCommandLimit; ++k)
        QVERIFY(client.sendCommand(small));
    QVERIFY(!client.sendCommand(small));
    QCOMPARE(client.QueueLen(), TTextProtocol::WaitingCommandLimit);
    QCOMPARE(client.DropCommands().size(), TTextProtocol::WaitingCommandLimit);
    QCOMPARE(client.QueueLen(), 0);
    TTextProtocolMessage big(QByteArray(TTextProtocol::WaitingBytesLimit / 2, 'x'));
    big.tag = 7;
    QVERIFY(client.sendCommand(big));
    big.tag = 8;
    QVERIFY(client.sendCommand(big));
    QVERIFY(!client.sendCommand(small)); // one byte over
    QCOMPARE(client.DropCommands(), (QList<quint64>{7, 8})); // by their tags, oldest first
    QVERIFY(client.sendCommand(small)); // room again
}

void TestTransport::hostNameIsLookedUp() {
    // "localhost" comes from the hosts file; it may list ::1 first, which refuses, and then
    // 127.0.0.1 is tried within the same attempt.
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    client.SetAddr(QStringLiteral("localhost"));
    client.SetPort(peer.Port());
    client.Connect();
    QVERIFY(peer.Accept(client));
    QVERIFY(PumpUntil(client, [&] { return client.IsConnected(); }));
    QCOMPARE(log.states, QList<bool>{true});
}

void TestTransport::badInput_data() {
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("code");
    QTest::newRow("port text") << "127.0.0.1"
                               << "abc" << EINVAL;
    QTest::newRow("port 0") << "127.0.0.1"
                            << "0" << EINVAL;
    QTest::newRow("port 65536") << "127.0.0.1"
                                << "65536" << EINVAL;
    QTest::newRow("negative port") << "127.0.0.1"
                                   << "-1" << EINVAL;
    QTest::newRow("empty port") << "127.0.0.1"
                                << "" << EINVAL;
    QTest::newRow("huge port") << "127.0.0.1"
                               << "99999999999999999999" << EINVAL;
    QTest::newRow("port with sign") << "127.0.0.1"
                                    << "+80" << EINVAL;
    QTest::newRow("empty address") << ""
                                   << "9990" << EDESTADDRREQ;
    QTest::newRow("blank address") << "   "
                                   << "9990" << EDESTADDRREQ;
}

void TestTransport::badInput() {
    QFETCH(QString, addr);
    QFETCH(QString, port);
    QFETCH(int, code);
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    client.SetAddr(addr);
    client.SetPort(port);
    client.sendCommand(TTextProtocolMessage(QByteArray("KEPT\n\n")));
    QElapsedTimer clock;
    clock.start();
    client.Connect();
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(!client.IsConnected());
    QCOMPARE(log.states, QList<bool>{false});
    QVERIFY2(HasErrorCode(client.LastError(), code), qPrintable(client.LastError()));
    // Retried after the delay, failing the same way, never crashing.
    QVERIFY(PumpUntil(client, [&] { return log.states.size() >= 2; }));
    QVERIFY(log.ShortestGap() >= TTextProtocol::RetryDelayMs - 20);
    QCOMPARE(log.states, (QList<bool>{false, false}));
    QVERIFY2(HasErrorCode(client.LastError(), code), qPrintable(client.LastError()));
    QCOMPARE(client.QueueLen(), 1);
}

void TestTransport::unresolvableNameFailsWithoutBlocking() {
    // A label longer than 63 characters is refused by the resolver itself: no query leaves the
    // machine, and the attempt must still fail in the background without stalling any call.
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    client.SetAddr(QString(70, QLatin1Char('q')) + QStringLiteral(".invalid"));
    client.SetPort(QStringLiteral("9990"));
    qint64 longest = 0;
    QElapsedTimer call;
    call.start();
    client.Connect();
    longest = call.elapsed();
    QVERIFY(PumpUntil(
        client,
        [&] {
            longest = qMax(longest, call.elapsed());
            call.restart();
            return !log.states.isEmpty();
        },
        TTextProtocol::ConnectTimeoutMs + 2000));
    // A call that waited for the lookup would take as long as the lookup; a busy machine may
    // still delay a single call by some tens of milliseconds.
    QVERIFY2(longest < 500, qPrintable(QStringLiteral("a call took %1 ms").arg(longest)));
    QCOMPARE(log.states, QList<bool>{false});
    QVERIFY(!client.LastError().isEmpty());
    QVERIFY(client.LastError().contains(QLatin1String("qqqq")));
}

void TestTransport::silentHostTimesOut() {
#ifndef Q_OS_UNIX
    QSKIP("builds a listener with a full backlog through the POSIX API");
#else
    // A listener that never accepts, with its backlog full: further connects get no answer.
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(lfd >= 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    QCOMPARE(::listen(lfd, 0), 0);
    socklen_t len = sizeof sa;
    QCOMPARE(::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const quint16 port = ntohs(sa.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port);
        full = !s->waitForConnected(300);
        fillers.push_back(std::move(s));
    }
    if (!full) {
        ::close(lfd);
        QSKIP("the system accepted every connection; cannot build a silent peer here");
    }

    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    client.SetAddr(QStringLiteral("127.0.0.1"));
    client.SetPort(QString::number(port));
    QElapsedTimer clock;
    clock.start();
    client.Connect();
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(log.states.isEmpty()); // still under way
    QVERIFY(PumpUntil(
        client, [&] { return !log.states.isEmpty(); }, TTextProtocol::ConnectTimeoutMs + 4000));
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= TTextProtocol::ConnectTimeoutMs - 100 && took < TTextProtocol::ConnectTimeoutMs + 3000,
             qPrintable(QStringLiteral("failed after %1 ms").arg(took)));
    QCOMPARE(log.states, QList<bool>{false});
    QVERIFY(HasErrorCode(client.LastError(), ETIMEDOUT));
    client.Disconnect();
    ::close(lfd);
#endif
}

void TestTransport::destructorDoesNotNotify() {
    THubPeer peer;
    int calls = 0;
    {
        TTextProtocol client;
        client.SetOnConnectionChange([&calls](TTextProtocol*) { ++calls; });
        QVERIFY(ConnectTo(client, peer));
        QCOMPARE(calls, 1);
    }
    QCOMPARE(calls, 1);
    // The peer sees the connection closed.
    QElapsedTimer clock;
    clock.start();
    while (peer.conn->state() == QAbstractSocket::ConnectedState && clock.elapsed() < WaitMs)
        peer.conn->waitForReadyRead(5);
    QCOMPARE(peer.conn->state(), QAbstractSocket::UnconnectedState);
}

void TestTransport::worksUnderRunningEventLoop() {
    // The program drives Maintain from a 10 ms timer inside Qt's event loop, where the socket's own
    // notifiers also run: the two must not get in each other's way.
    THubPeer peer;
    TTextProtocol client;
    TChangeLog log;
    log.Attach(client);
    client.SetAddr(QStringLiteral("127.0.0.1"));
    client.SetPort(peer.Port());
    QByteArrayList got;
    QByteArray atPeer;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        client.Maintain();
        got << DrainResponses(client);
    });
    QObject::connect(&peer.server, &QTcpServer::newConnection, [&] {
        peer.conn = peer.server.nextPendingConnection();
        QObject::connect(peer.conn, &QTcpSocket::readyRead, [&, c = peer.conn] { atPeer += c->readAll(); });
        peer.conn->write("HELLO\n\n");
    });
    tick.start();
    client.Connect();
    client.sendCommand(TTextProtocolMessage(QByteArray("CMD\n\n")));
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArrayList{"HELLO\n\n"}, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(atPeer, QByteArray("CMD\n\n"), WaitMs);
    peer.conn->write("BYE\n");
    peer.conn->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(log.states.size() >= 2, WaitMs);
    QCOMPARE(log.states.mid(0, 2), (QList<bool>{true, false}));
    QCOMPARE(got, (QByteArrayList{"HELLO\n\n", "BYE\n"}));
    QTRY_VERIFY_WITH_TIMEOUT(log.states.size() >= 3, WaitMs); // reconnected
    QCOMPARE(log.states.at(2), true);
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), 3, WaitMs); // the new connection's greeting
    tick.stop();
}

} // namespace tst_core_transport

QUARVEL_TEST_GUILESS_MAIN(tst_core_transport, tst_core_transport::TestTransport)
#include "tst_core_transport.moc"
