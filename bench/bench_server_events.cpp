// quarvel-server's event stream under load: the simulator churns a 288 x 288 hub at 1000 route
// changes a second, the server follows it, and 200 WebSocket clients (each an API token's caller)
// follow the server. Prints, as "name: value unit" lines: the changes a second each client got, the
// messages any client missed (by the per-hub sequence number; goal 0), the server's CPU in cores
// (goal under 0.5) and its resident memory at the start and the end of the run and at its peak.
//
// Environment: QUARVEL_BENCH_CLIENTS (200), QUARVEL_BENCH_SECONDS (10), QUARVEL_BENCH_CHURN (1000).

#include "bench_server_process.h"
#include "hubsim_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& why) {
    std::fprintf(stderr, "bench_server_events: %s\n", qPrintable(why));
    std::exit(1);
}

// CPU time (user + system) of a process in seconds, and its resident memory in KiB.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

qint64 RssKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// One client: the sequence numbers it heard and the changes they carried. Only the numbers are read
// from each message (a full JSON parse in 200 clients would measure this process, not the server).
struct TClient {
    QWebSocket socket;
    bool welcomed = false;
    qint64 first = 0;
    qint64 last = 0;
    qint64 gaps = 0;
    qint64 changes = 0;
    bool counting = false;
};

const QRegularExpression kSeq(QStringLiteral("\"seq\":(\\d+)"));

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int clientCount = EnvInt("QUARVEL_BENCH_CLIENTS", 200);
    const int seconds = EnvInt("QUARVEL_BENCH_SECONDS", 10);
    const int churn = EnvInt("QUARVEL_BENCH_CHURN", 1000);

    THubSimProcess sim;
    if (!sim.Start({"--inputs", "288", "--outputs", "288", "--churn", QString::number(churn)}))
        Fail(sim.Error());
    TBenchServer server;
    if (!server.Start(QStringLiteral("churn"), sim.Address(), QStringLiteral("viewer")))
        Fail(server.Error());
    const QByteArray token = server.Token();
    QString url = server.Url();
    url.replace(0, 4, QStringLiteral("ws"));

    std::vector<std::unique_ptr<TClient>> clients;
    for (int k = 0; k < clientCount; ++k) {
        auto client = std::make_unique<TClient>();
        TClient* c = client.get();
        QObject::connect(&c->socket, &QWebSocket::textMessageReceived, &c->socket, [c](const QString& text) {
            if (!c->welcomed) {
                c->welcomed = text.contains(QLatin1String("\"welcome\""));
                return;
            }
            if (!c->counting)
                return;
            const qint64 seq = kSeq.match(text).captured(1).toLongLong();
            if (c->first == 0)
                c->first = seq;
            else if (seq != c->last + 1)
                ++c->gaps;
            c->last = seq;
            c->changes += text.count(QLatin1String("\"change\":"));
        });
        QNetworkRequest request{QUrl(url + "/api/v1/events")};
        request.setRawHeader("Authorization", "Bearer " + token);
        c->socket.open(request);
        clients.push_back(std::move(client));
    }
    const QDeadlineTimer connectDeadline(60000);
    while (!std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->welcomed; })) {
        if (connectDeadline.hasExpired())
            Fail("not every client was welcomed within 60 s");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    const qint64 pid = server.ProcessId();
    QTest::qWait(1000); // the connections settle
    for (const auto& c : clients)
        c->counting = true;
    const double cpuStart = CpuSeconds(pid);
    const qint64 rssStart = RssKiB(pid);
    qint64 rssPeak = rssStart;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) {
        QTest::qWait(250);
        rssPeak = std::max(rssPeak, RssKiB(pid));
    }
    const double cpu = (CpuSeconds(pid) - cpuStart) / (timer.elapsed() / 1000.0);
    const qint64 rssEnd = RssKiB(pid);
    for (const auto& c : clients)
        c->counting = false;
    // The churn stops; what is on its way arrives.
    sim.Stop();
    QTest::qWait(2000);

    qint64 missed = 0;
    qint64 fewest = std::numeric_limits<qint64>::max();
    for (const auto& c : clients) {
        missed += c->gaps;
        fewest = std::min(fewest, c->changes);
    }
    int closed = 0;
    for (const auto& c : clients)
        closed += c->socket.state() == QAbstractSocket::ConnectedState ? 0 : 1;
    std::printf("server_events_clients: %d clients\n", clientCount);
    std::printf("server_events_changes_per_client: %.0f changes/s\n", fewest / (timer.elapsed() / 1000.0));
    std::printf("server_events_missed: %lld messages\n", static_cast<long long>(missed));
    std::printf("server_events_clients_cut_off: %d clients\n", closed);
    std::printf("server_events_server_cpu: %.2f cores\n", cpu);
    std::printf("server_events_server_rss_start: %lld KiB\n", static_cast<long long>(rssStart));
    std::printf("server_events_server_rss_end: %lld KiB\n", static_cast<long long>(rssEnd));
    std::printf("server_events_server_rss_peak: %lld KiB\n", static_cast<long long>(rssPeak));
    server.Stop();
    return missed == 0 && closed == 0 ? 0 : 1;
}
