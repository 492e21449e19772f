// Transport benchmark: what Maintain costs.
//
//   transport_dump_throughput   bytes per second through Maintain (read, line cutting, queueing,
//                               popping) for a hub's full state dump, repeated to 4 MiB, that the
//                               peer sends in 64 KiB pieces; median of 5 runs
//   transport_dump_reads        Maintain calls that took data in one run (each reads <= 64 KiB)
//   transport_idle_maintain     one Maintain while connected with nothing to do
//   transport_idle_disconnected one Maintain with no connection and no wish
//
// The peer is a loopback server in the same thread; only the client's calls are timed.

#include "transport/uTextProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr qsizetype DumpTarget = 4 * 1024 * 1024;
constexpr qsizetype Piece = 64 * 1024;

bool Fail(const char* what) {
    std::fprintf(stderr, "bench_transport: %s\n", what);
    return false;
}

struct TRun {
    double seconds = 0;
    int reads = 0;
};

bool RunDump(TTextProtocol& client, QTcpSocket& peer, const QByteArray& dump, TRun& run) {
    qsizetype sent = 0;
    qsizetype popped = 0;
    TTextProtocolMessage m;
    QElapsedTimer guard;
    guard.start();
    TClock::duration inClient{};
    while (popped < dump.size()) {
        if (guard.elapsed() > 60000)
            return Fail("the dump did not arrive within 60 s");
        // The peer hands the next 64 KiB piece over once the previous one has left its buffer.
        if (sent < dump.size() && peer.bytesToWrite() == 0) {
            const qsizetype n = std::min(Piece, dump.size() - sent);
            peer.write(dump.constData() + sent, n);
            sent += n;
        }
        peer.flush();
        const qsizetype before = popped;
        const auto t0 = TClock::now();
        client.Maintain();
        while (client.TryPopResponse(m))
            popped += m.msg.size();
        inClient += TClock::now() - t0;
        if (popped != before)
            ++run.reads;
        if (!client.IsConnected())
            return Fail("the connection broke during the dump");
    }
    run.seconds = std::chrono::duration<double>(inClient).count();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    QFile fixture(QStringLiteral(QUARVEL_FIXTURES_DIR "/hub-288x288.txt"));
    if (!fixture.open(QIODevice::ReadOnly)) {
        Fail("cannot read the hub-288x288 fixture");
        return 1;
    }
    const QByteArray one = fixture.readAll();
    QByteArray dump;
    while (dump.size() < DumpTarget)
        dump += one;

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        Fail("cannot listen on 127.0.0.1");
        return 1;
    }
    TTextProtocol client;
    client.SetAddr(QStringLiteral("127.0.0.1"));
    client.SetPort(QString::number(server.serverPort()));
    client.Connect();
    QTcpSocket* peer = nullptr;
    QElapsedTimer wait;
    wait.start();
    while ((peer == nullptr || !client.IsConnected()) && wait.elapsed() < 5000) {
        if (peer == nullptr && server.waitForNewConnection(5))
            peer = server.nextPendingConnection();
        client.Maintain();
    }
    if (peer == nullptr || !client.IsConnected()) {
        Fail("no loopback connection");
        return 1;
    }

    std::vector<double> rates;
    TRun lastRun;
    for (int i = 0; i < 5; ++i) {
        TRun run;
        if (!RunDump(client, *peer, dump, run))
            return 1;
        rates.push_back(static_cast<double>(dump.size()) / run.seconds);
        lastRun = run;
    }
    std::sort(rates.begin(), rates.end());

    const int idleCalls = 200000;
    auto t0 = TClock::now();
    for (int i = 0; i < idleCalls; ++i)
        client.Maintain();
    const double idleUs = std::chrono::duration<double, std::micro>(TClock::now() - t0).count() / idleCalls;
    if (!client.IsConnected()) {
        Fail("the connection broke while idle");
        return 1;
    }

    client.Disconnect();
    t0 = TClock::now();
    for (int i = 0; i < idleCalls; ++i)
        client.Maintain();
    const double offUs = std::chrono::duration<double, std::micro>(TClock::now() - t0).count() / idleCalls;

    std::printf("transport_dump_bytes: %lld bytes\n", static_cast<long long>(dump.size()));
    std::printf("transport_dump_throughput: %.0f bytes/s\n", rates[rates.size() / 2]);
    std::printf("transport_dump_throughput_mib: %.1f MiB/s\n", rates[rates.size() / 2] / (1024.0 * 1024.0));
    std::printf("transport_dump_reads: %d reads\n", lastRun.reads);
    std::printf("transport_idle_maintain: %.3f us\n", idleUs);
    std::printf("transport_idle_disconnected: %.3f us\n", offUs);
    return 0;
}
