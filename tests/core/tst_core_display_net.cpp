// Display senders on real sockets of 127.0.0.1, and the whole chain end to end: the bundled
// simulator, a rule file, the hub object and the engine, with UDP 5.0, TCP 5.0 and UDP 3.1 receivers
// of the test's own; routes and labels changed on the simulator by another client; the displays
// checked after each change and after the hub goes away. Every wait is bounded.

#include "display/uDisplayEngine.h"
#include "display/uDisplayRules.h"
#include "display/uDisplaySource.h"
#include "display/uUmdSender.h"
#include "display_test_support.h"
#include "hub/uVideoHubProtocol.h"
#include "hubsim_process.h"
#include "loopback_hub.h"
#include "test_main.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>

namespace tst_core_display_net {

namespace {

// What a receiver has been told: display (screen, index) -> the last message for it.
using TScreenState = QMap<QPair<int, int>, TShown>;

class TUdpReceiver {
public:
    explicit TUdpReceiver(bool tsl31) : fTsl31(tsl31) {
        if (!fSocket.bind(QHostAddress::LocalHost, 0))
            qFatal("cannot bind a UDP receiver");
        // One readyRead can stand for several queued datagrams, so the loop drains them all;
        // reading only one would leave the rest waiting for a later signal.
        QObject::connect(&fSocket, &QUdpSocket::readyRead, [this] {
            while (fSocket.hasPendingDatagrams()) {
                const QByteArray p = fSocket.receiveDatagram().data();
                datagrams.append(p);
                // The 3.1 reader yields a single TShown, so it is wrapped in a list to let both
                // formats share one loop.
                for (const TShown& s : fTsl31 ? QList<TShown>{ReadTsl31(p)} : ReadTsl5(p))
                    state[{s.screen, s.index}] = s;
            }
        });
    }
    quint16 Port() const { return fSocket.localPort(); }
    QList<QByteArray> datagrams;
    TScreenState state;

private:
    bool fTsl31;
    QUdpSocket fSocket;
};

// A TCP receiver: undoes the stream wrapper (DLE STX starts a packet, 0xFE 0xFE is one 0xFE).
class TTcpReceiver {
public:
    // Each new connection is counted and becomes fClient, so DropClient aborts only the latest
    // one. The connections count lets a test tell a reconnect from a link that was kept.
    TTcpReceiver() {
        if (!fServer.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = fServer.nextPendingConnection()) {
                ++connections;
                fClient = s;
                // readyRead hands over arbitrary slices of the stream, so Receive keeps its escape
                // and packet state between calls.
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Receive(s->readAll()); });
            }
        });
    }
    quint16 Port() const { return fServer.serverPort(); }
    // abort closes the socket at once, so the sender sees the link lost rather than a clean
    // shutdown it waits on.
    void DropClient() {
        if (fClient)
            fClient->abort();
    }
    int connections = 0;
    // The raw stream is kept unwrapped here so a test can compare it with WrapTsl5ForStream byte
    // for byte.
    QByteArray bytes;
    QList<QByteArray> packets;
    TScreenState state;

private:
    // Byte by byte: 0xFE then 0x02 ends any open packet and starts a new one, 0xFE 0xFE adds one
    // 0xFE, and bytes outside a packet are dropped. For example, FE 02 03 00 41 FE FE 42 gives a
    // packet of 03 00 41 FE 42.
    void Receive(const QByteArray& piece) {
        bytes += piece;
        for (const char b : piece) {
            if (fEscape) {
                fEscape = false;
                if (b == char(0x02)) {
                    Finish();
                    fInPacket = true;
                    continue;
                }
                fPacket.append(char(0xFE)); // 0xFE 0xFE
                continue;
            }
            if (b == char(0xFE)) {
                fEscape = true;
                continue;
            }
            if (fInPacket)
                fPacket.append(b);
        }
        // A packet is complete when its byte count says so.
        if (fInPacket && fPacket.size() >= 2 &&
            fPacket.size() == 2 + (quint8(fPacket[0]) | (quint8(fPacket[1]) << 8)))
            Finish();
    }
    // An empty buffer records nothing, so a DLE STX right after a count-completed packet adds no
    // empty entry. Clearing fInPacket makes bytes before the next DLE STX be ignored.
    void Finish() {
        if (!fPacket.isEmpty()) {
            packets.append(fPacket);
            for (const TShown& s : ReadTsl5(fPacket))
                state[{s.screen, s.index}] = s;
        }
        fPacket.clear();
        fInPacket = false;
    }
    QTcpServer fServer;
    QTcpSocket* fClient = nullptr;
    QByteArray fPacket;
    bool fInPacket = false;
    // Carried across reads, so a 0xFE at the end of one slice still pairs with the first byte of
    // the next.
    bool fEscape = false;
};

// The state as text, for failure messages.
QString Describe(const TScreenState& state) {
    // Entries come in map key order, screen then index, with the control byte in hex, so two
    // failure messages line up.
    QStringList out;
    for (const TShown& s : state)
        out << QStringLiteral("%1/%2 \"%3\" %4").arg(s.screen).arg(s.index).arg(s.text).arg(s.control, 0, 16);
    return out.join(QStringLiteral("; "));
}

// Listens on a free port and then closes it, so nothing listens there and a connect to it is
// refused. It returns 0 if no port could be had.
quint16 ClosedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Builds the target from its parts without parsing a URL; other fields keep their defaults.
TUmdTarget Target(TUmdProtocol protocol, const QString& host, quint16 port) {
    TUmdTarget t;
    t.protocol = protocol;
    t.host = host;
    t.port = port;
    return t;
}

} // namespace

class TestDisplayNet : public QObject {
    Q_OBJECT
private slots:
    void udpSender_data();
    void udpSender();
    void tcpSenderWrapsAndReconnects();
    void tcpSenderRefusedReportsOnce();
    void endToEnd();
};

// A literal address and a name that needs a lookup must both reach the receiver.
void TestDisplayNet::udpSender_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name looked up") << QStringLiteral("localhost");
}

void TestDisplayNet::udpSender() {
    QFETCH(QString, host);
    TUdpReceiver receiver(false);
    TUmdUdpSender sender(Target(TUmdProtocol::upTsl5Udp, host, receiver.Port()));
    QSignalSpy ready(&sender, &TUmdSender::Ready);
    // Before Start, Send reports false and the packet is dropped.
    QVERIFY(!sender.Send("early")); // nothing before Start
    sender.Start();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, WaitMs);
    QVERIFY(sender.IsReady());
    // A 3.1 packet handed to a 5.0 UDP sender: the receiver's copy is later compared with it byte
    // for byte.
    const QByteArray packet = BuildTsl31Packet(3, Tsl31Tally1, 3, u"CAM \u00FE");
    QVERIFY(sender.Send(packet));
    QVERIFY(sender.LastSend().isValid());
    QCOMPARE(sender.PacketsSent(), 1u);
    // Looked up, "localhost" may name ::1 as well; the receiver listens on 127.0.0.1, which the
    // sender prefers.
    QTRY_COMPARE_WITH_TIMEOUT(receiver.datagrams.size(), 1, WaitMs);
    QCOMPARE(receiver.datagrams[0], packet);
}

void TestDisplayNet::tcpSenderWrapsAndReconnects() {
    TTcpReceiver receiver;
    TUmdTcpSender sender(Target(TUmdProtocol::upTsl5Tcp, QStringLiteral("127.0.0.1"), receiver.Port()));
    QSignalSpy ready(&sender, &TUmdSender::Ready);
    QSignalSpy failed(&sender, &TUmdSender::Failed);
    QSignalSpy recovered(&sender, &TUmdSender::Recovered);
    sender.Start();
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, WaitMs);
    // Index 0xFE and the text U+00FE (FE 00 in UTF-16LE) put 0xFE bytes in the packet, which the
    // stream wrapper must double.
    TTsl5Message m;
    m.index = 0xFE;
    m.text = QStringLiteral(u"\u00FE");
    const QByteArray packet = BuildTsl5Packets(0, TTsl5Encoding::teUtf16, {m}).value(0);
    QVERIFY(sender.Send(packet));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.packets.size(), 1, WaitMs);
    QCOMPARE(receiver.packets[0], packet);
    // packets shows the receiver undid the wrapper, and bytes shows the wire form is exactly the
    // library's wrapping.
    QCOMPARE(receiver.bytes, WrapTsl5ForStream(packet));

    // The display closes the link: said once, and the sender connects again after a pause.
    receiver.DropClient();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, WaitMs);
    QCOMPARE(failed[0][0].toString(),
             QStringLiteral("Link to display target tsl5-tcp://127.0.0.1:%1 lost (The remote host closed the "
                            "connection). Reconnecting in 1 s")
                 .arg(receiver.Port()));
    // While the link is down, a send is refused rather than queued: the receiver's count only
    // reaches 2 after the send made on the new link.
    QVERIFY(!sender.Send(packet)); // dropped while down
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, WaitMs);
    QCOMPARE(receiver.connections, 2);
    QVERIFY(sender.Send(packet));
    // The reconnect gives one Recovered, and Failed stays at its single report.
    QCOMPARE(recovered.size(), 1);
    QCOMPARE(failed.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(receiver.packets.size(), 2, WaitMs);
}

void TestDisplayNet::tcpSenderRefusedReportsOnce() {
    const quint16 port = ClosedPort();
    TUmdTcpSender sender(Target(TUmdProtocol::upTsl5Tcp, QStringLiteral("127.0.0.1"), port));
    QSignalSpy failed(&sender, &TUmdSender::Failed);
    sender.Start();
    // The first refusal is reported with a 1 s retry; the next one only updates LastError, to 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, WaitMs);
    QCOMPARE(failed[0][0].toString(),
             QStringLiteral("Cannot connect to display target tsl5-tcp://127.0.0.1:%1 (Connection refused). "
                            "Retrying in 1 s")
                 .arg(port));
    // The second attempt, a second later, fails too: the error is kept, not said again, and the
    // pause grows.
    QTRY_VERIFY_WITH_TIMEOUT(sender.LastError().endsWith(QStringLiteral("Retrying in 2 s")), WaitMs);
    QCOMPARE(failed.size(), 1);
    QVERIFY(sender.RetryInMs() > 1000);
    QVERIFY(!sender.IsReady());
}

void TestDisplayNet::endToEnd() {
    THubSimProcess sim;
    QVERIFY2(sim.Start({QStringLiteral("--name"), QStringLiteral("Studio A")}), qPrintable(sim.Error()));
    TUdpReceiver udp5(false), udp31(true);
    TTcpReceiver tcp5;
    // %4 is used twice, so both cameras share one 3.1 receiver and are told apart by index 1 and
    // 5.
    const QByteArray file =
        QStringLiteral("[hub]\naddress=%1\n"
                       "[display_pgm]\noutput=1\ntarget=tsl5-udp://127.0.0.1:%2\nindex=1\n"
                       "text={input_label} > {output_label}\nidle_text=OFF\n"
                       "[display_mon2]\noutput=2\ntarget=tsl5-tcp://127.0.0.1:%3\nscreen=4\n"
                       "index=2\ntext={hub_name}: {input_number}\nidle_text=OFF\n"
                       "[tally_pgm]\noutput=1\nlamp=red\n"
                       "[tally_pvw]\noutput=2\nlamp=green\n"
                       "[camera_1]\ninput=1\ntarget=tsl31-udp://127.0.0.1:%4\nindex=1\n"
                       "[camera_5]\ninput=5\ntarget=tsl31-udp://127.0.0.1:%4\nindex=5\n")
            .arg(sim.Address())
            .arg(udp5.Port())
            .arg(tcp5.Port())
            .arg(udp31.Port())
            .toUtf8();
    const TDisplayRules rules = ParseDisplayRules(file);

    TVideoHub hub;
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(sim.Port()));
    TVideoHubDisplaySource source(hub);
    // The engine starts before the hub connects, so the early sends are idle texts; the waits
    // below accept only the later states.
    TDisplayEngine engine(source, rules);
    engine.Start();
    hub.Connect();
    // The window's tick: the hub polled every few milliseconds.
    const auto until = [&](const std::function<bool()>& pred) {
        return QTest::qWaitFor(
            [&] {
                hub.Maintain();
                return pred();
            },
            WaitMs);
    };
    const auto all = [&] {
        return QStringLiteral("udp5: %1 | tcp5: %2 | udp31: %3")
            .arg(Describe(udp5.state), Describe(tcp5.state), Describe(udp31.state))
            .toUtf8();
    };
    const auto shows = [](const TScreenState& state, int screen, int index, const QString& text,
                          int control) {
        // A display never told anything reads back as a default TShown, which matches no expected
        // message.
        return state.value({screen, index}) == TShown{screen, index, text, control};
    };

    // These rely on the simulator starting with output 1 on input 1 ("Camera 1") and output 2 on
    // input 2, and with input 5 labelled "Playout A". Camera 1 shows 0x31 because output 1 is the
    // red program tally.
    QVERIFY2(until([&] {
                 return shows(udp5.state, 0, 1, "Camera 1 > Program Monitor", 0xC4) &&
                        shows(tcp5.state, 4, 2, "Studio A: 2", 0xC8) &&
                        shows(udp31.state, 0, 1, "Camera 1", 0x31) &&
                        shows(udp31.state, 0, 5, "Playout A", 0x30);
             }),
             all().constData());

    // Another client changes the program route and a label.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, sim.Port());
    QVERIFY(other.waitForConnected(WaitMs));
    // Wire numbers are zero-based: output 1 goes to input 5, so red moves from camera 1 to camera
    // 5.
    other.write("VIDEO OUTPUT ROUTING:\n0 4\n\n");
    QVERIFY2(until([&] {
                 return shows(udp5.state, 0, 1, "Playout A > Program Monitor", 0xC4) &&
                        shows(udp31.state, 0, 1, "Camera 1", 0x30) &&
                        shows(udp31.state, 0, 5, "Playout A", 0x31);
             }),
             all().constData());
    // Label of input 5, which both the program display and camera 5 show.
    other.write("INPUT LABELS:\n4 Playout X\n\n");
    QVERIFY2(until([&] {
                 return shows(udp5.state, 0, 1, "Playout X > Program Monitor", 0xC4) &&
                        shows(udp31.state, 0, 5, "Playout X", 0x31);
             }),
             all().constData());
    // Preview to the program's input: red wins.
    other.write("VIDEO OUTPUT ROUTING:\n1 4\n\n");
    // Output 2 now shows input 5, which is also on program, so only its control byte changes, from
    // 0xC8 to 0xC4.
    QVERIFY2(until([&] { return shows(tcp5.state, 4, 2, "Studio A: 5", 0xC4); }), all().constData());

    // The hub goes away: idle texts, lamps off.
    other.abort();
    QVERIFY(sim.Stop());
    QVERIFY2(until([&] {
                 return shows(udp5.state, 0, 1, "OFF", 0xC0) && shows(tcp5.state, 4, 2, "OFF", 0xC0) &&
                        shows(udp31.state, 0, 1, "", 0x30) && shows(udp31.state, 0, 5, "", 0x30);
             }),
             all().constData());
    // Every datagram was a whole packet of its format.
    for (const QByteArray& d : udp31.datagrams)
        QCOMPARE(d.size(), Tsl31PacketSize);
    // One connection for the whole run: losing the hub did not drop the link to the display
    // target.
    QCOMPARE(tcp5.connections, 1);
}

} // namespace tst_core_display_net

QUARVEL_TEST_GUILESS_MAIN(tst_core_display_net, tst_core_display_net::TestDisplayNet)
#include "tst_core_display_net.moc"
