// Displays that follow the routes, on a 288 x 288 hub connected over loopback. Prints "name: value
// unit" lines:
// - the CPU time of one route change as the hub applies it, without display rules and with 288
//   display rules (one per output, on four 5.0 targets), two tally rules and eight 3.1 cameras, the
//   engine sending what changed once per tick of ten changes (1000 changes a second at the window's
//   100 ticks a second), and what the difference costs of one core at 1000 changes a second;
// - the latency from the hub object applying a change to the packet handed to the socket, and from
//   the hub peer writing a change to a receiver on 127.0.0.1 getting the packet (the hub polled
//   without pause, so the figure is the program's and the loopback's, not the window's tick).

#include "display/uDisplayEngine.h"
#include "display/uDisplayRules.h"
#include "display/uDisplaySource.h"
#include "hub_test_access.h"
#include "loopback_hub.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int Ports = 288;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

double CpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

QByteArray RouteBlock(int output, int input) {
    return "VIDEO OUTPUT ROUTING:\n" + QByteArray::number(output) + ' ' + QByteArray::number(input) + "\n\n";
}

// The rules: a display per output spread over four 5.0 targets, program and preview tallies,
// cameras on the first eight inputs (3.1).
TDisplayRules BenchRules(const QList<quint16>& ports, const QString& hub) {
    QByteArray file = "[hub]\naddress=" + hub.toUtf8() +
                      "\n[tally_pgm]\noutput=1\nlamp=red\n"
                      "[tally_pvw]\noutput=2\nlamp=green\n";
    for (int o = 1; o <= Ports; ++o)
        file += QStringLiteral("[display_%1]\noutput=%1\ntarget=tsl5-udp://127.0.0.1:%2\nindex=%1\n"
                               "text=\"{output_number}: {input_label}\"\n")
                    .arg(o)
                    .arg(ports[o % 4])
                    .toUtf8();
    for (int i = 1; i <= 8; ++i)
        file += QStringLiteral("[camera_%1]\ninput=%1\ntarget=tsl31-udp://127.0.0.1:%2\nindex=%1\n")
                    .arg(i)
                    .arg(ports[4])
                    .toUtf8();
    return ParseDisplayRules(file);
}

void Drain(QList<QUdpSocket*>& sockets) {
    for (QUdpSocket* s : sockets)
        while (s->hasPendingDatagrams())
            s->receiveDatagram();
}

// CPU microseconds per change for rounds of changes, each round's changes applied by the hub
// object, with the event loop run once after every ten (one tick).
double CostPerChange(TVideoHub& hub, const std::vector<QByteArray>& blocks, QList<QUdpSocket*>& receivers) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        const double start = CpuMicroseconds();
        for (size_t k = 0; k < blocks.size(); ++k) {
            Access::FeedAndApply(hub, blocks[k]);
            if (k % 10 == 9)
                QCoreApplication::processEvents();
        }
        rounds.push_back((CpuMicroseconds() - start) / double(blocks.size()));
        Drain(receivers);
    }
    return Median(rounds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    TLoopbackHub peer(StraightThroughPrelude(QStringLiteral("AAAA00000288"), Ports));
    TVideoHub hub;
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    TVideoHubDisplaySource source(hub);
    const QDeadlineTimer connecting(WaitMs);
    while (!(source.IsLive() && hub.Outputs().size() == Ports &&
             hub.Outputs().value(QString::number(Ports - 1))->route ==
                 QLatin1String(QByteArray::number(Ports - 1)))) {
        if (connecting.hasExpired()) {
            std::fprintf(stderr, "the loopback hub did not come up\n");
            return 1;
        }
        hub.Maintain();
        QCoreApplication::processEvents();
    }

    QList<QUdpSocket*> receivers;
    QList<quint16> ports;
    for (int k = 0; k < 5; ++k) {
        auto* s = new QUdpSocket(&app);
        s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        if (!s->bind(QHostAddress::LocalHost, 0))
            return 1;
        receivers.append(s);
        ports.append(s->localPort());
    }

    // 10000 changes: random outputs onto random inputs, each a block of its own (the hub's worst case).
    QRandomGenerator random(288);
    std::vector<QByteArray> blocks;
    for (int k = 0; k < 10000; ++k)
        blocks.push_back(RouteBlock(int(random.bounded(Ports)), int(random.bounded(Ports))));

    const double without = CostPerChange(hub, blocks, receivers);

    TDisplayEngine engine(source, BenchRules(ports, peer.Address()));
    engine.Start();
    QCoreApplication::processEvents();
    Drain(receivers);
    const quint64 packetsBefore = engine.PacketsSent();
    const double with = CostPerChange(hub, blocks, receivers);
    const quint64 packets = engine.PacketsSent() - packetsBefore;

    // Latency, in the program: the hub applies a change, the next event-loop pass sends the packet.
    std::vector<double> inProcess;
    Access::FeedAndApply(hub, RouteBlock(4, Ports - 1)); // so that the first change below is one
    QCoreApplication::processEvents();
    for (int k = 0; k < 1000; ++k) {
        const quint64 sent = engine.PacketsSent();
        QElapsedTimer t;
        t.start();
        Access::FeedAndApply(hub, RouteBlock(4, k % Ports));
        QCoreApplication::processEvents();
        inProcess.push_back(double(t.nsecsElapsed()) / 1e3);
        if (engine.PacketsSent() == sent) {
            std::fprintf(stderr, "no packet for change %d\n", k);
            return 1;
        }
        Drain(receivers);
    }

    // Latency over the sockets: the peer writes the change, the hub is polled without pause, a
    // receiver on 127.0.0.1 gets the packet. Output 5 (hub's 4) goes to the display target ports[1].
    std::vector<double> endToEnd;
    int lost = 0;
    for (int k = 0; k < 200; ++k) {
        Drain(receivers);
        const QString input = QString::number((k + 1) % Ports);
        if (hub.Outputs().value(QStringLiteral("4"))->route == input)
            continue;
        QElapsedTimer t;
        t.start();
        peer.Send(RouteBlock(4, (k + 1) % Ports));
        bool got = false;
        while (!got && t.elapsed() < 2000) {
            hub.Maintain();
            QCoreApplication::processEvents();
            got = receivers[1]->hasPendingDatagrams();
        }
        if (!got) {
            ++lost;
            continue;
        }
        endToEnd.push_back(double(t.nsecsElapsed()) / 1e3);
    }

    std::printf("display_route_change_cpu_without_rules: %.2f us\n", without);
    std::printf("display_route_change_cpu_with_288_rules: %.2f us\n", with);
    std::printf("display_rules_extra_cpu_per_change: %.2f us\n", with - without);
    std::printf("display_rules_extra_core_share_at_1000_changes_per_s: %.3f %%\n",
                (with - without) * 1000 / 1e6 * 100);
    std::printf("display_packets_per_change: %.2f packets\n",
                double(packets) / (5.0 * double(blocks.size())));
    std::printf("display_latency_hub_to_socket_median: %.1f us\n", Median(inProcess));
    std::printf("display_latency_hub_to_socket_max: %.1f us\n", Max(inProcess));
    if (!endToEnd.empty()) {
        std::printf("display_latency_peer_to_receiver_median: %.1f us\n", Median(endToEnd));
        std::printf("display_latency_peer_to_receiver_max: %.1f us\n", Max(endToEnd));
    }
    std::printf("display_latency_peer_to_receiver_lost: %d changes\n", lost);
    return 0;
}
