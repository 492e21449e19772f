// History benchmark: the memory 100,000 recorded changes hold and what recording one costs, on a
// 288 x 288 hub. Prints "name: value unit" lines.
//
// The changes are a mix as a busy day brings them: 80 % route changes, 10 % output labels (each a
// new text of some twenty characters, so nothing is shared), 10 % locks, delivered in batches of
// 100 through TVideoHub::Changed as the hub object publishes them.
//
// Memory: the process's resident size (VmRSS) before and after recording Limit changes, the batches
// made and freed inside the loop, so the growth is what the history keeps (its ring, the label
// texts, the allocator's slack).
// Cost: the time of the emissions with the history listening, less the same emissions to a hub with
// only TRouteRequests listening (the window has that anyway), per change; once while the ring fills
// and once when it is full (each change then replaces the oldest). Median of several rounds.

#include "control/uChangeOrigins.h"
#include "control/uHistory.h"
#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "loopback_hub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Ports = 288;
constexpr int BatchSize = 100;

qint64 ResidentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void Describe(TVideoHub& hub) {
    QByteArray b = SyntheticPrelude(QStringLiteral("BENCH0000001"), Ports, Ports);
    b += "VIDEO OUTPUT ROUTING:\n";
    for (int i = 0; i < Ports; ++i)
        b += QByteArray::number(i) + " 0\n";
    Access::FeedAndApply(hub, b + "\n");
}

// Change number n of the day's mix, as the hub object would report it (fresh texts, as parsed).
THubChange MakeChange(qint64 n) {
    const int output = int(n % Ports);
    const QString port = QString::number(output);
    switch (n % 10) {
    case 0:
        return {THubChangeKind::hckOutputLabel, TVideoHubIOKind::vhkOutput, port,
                QStringLiteral("Out %1").arg(output), QStringLiteral("Camera %1 wide %2").arg(output).arg(n)};
    case 1: {
        const bool taken = n % 20 == 1;
        return {THubChangeKind::hckLock, TVideoHubIOKind::vhkOutput, port,
                taken ? QStringLiteral("U") : QStringLiteral("L"),
                taken ? QStringLiteral("L") : QStringLiteral("U")};
    }
    default:
        return {THubChangeKind::hckRoute, TVideoHubIOKind::vhkOutput, port,
                QString::number((n / Ports) % Ports), QString::number((n / Ports + 1) % Ports)};
    }
}

THubChanges MakeBatch(qint64 first) {
    THubChanges batch;
    batch.reserve(BatchSize);
    for (qint64 n = first; n < first + BatchSize; ++n)
        batch.append(MakeChange(n));
    return batch;
}

// Nanoseconds per change for emitting every batch once.
double EmitNsPerChange(TVideoHub& hub, const std::vector<THubChanges>& batches) {
    QElapsedTimer t;
    t.start();
    for (const THubChanges& b : batches)
        emit hub.Changed(b);
    return double(t.nsecsElapsed()) / double(batches.size() * BatchSize);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 count = THistory::Limit;

    // 1. Memory of Limit recorded changes.
    qint64 growthKiB = 0;
    {
        TVideoHub hub;
        TRouteRequests requests(hub);
        TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
        Describe(hub);
        THistory history(hub, classifier);
        const qint64 before = ResidentKiB();
        for (qint64 n = 0; n < count; n += BatchSize)
            emit hub.Changed(MakeBatch(n));
        growthKiB = ResidentKiB() - before;
        if (history.Count() != count) {
            std::fprintf(stderr, "recorded %lld changes, expected %lld\n", qlonglong(history.Count()),
                         qlonglong(count));
            return 1;
        }
    }

    // 2. Cost per change, filling the ring and with the ring full.
    std::vector<THubChanges> batches;
    for (qint64 n = 0; n < count; n += BatchSize)
        batches.push_back(MakeBatch(n));
    std::vector<double> baseline, filling, full;
    for (int round = 0; round < 5; ++round) {
        {
            TVideoHub hub;
            TRouteRequests requests(hub);
            TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
            Describe(hub);
            baseline.push_back(EmitNsPerChange(hub, batches));
        }
        TVideoHub hub;
        TRouteRequests requests(hub);
        TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
        Describe(hub);
        THistory history(hub, classifier);
        filling.push_back(EmitNsPerChange(hub, batches));
        full.push_back(EmitNsPerChange(hub, batches));
        if (history.Count() != count || history.Total() != quint64(2 * count)) {
            std::fprintf(stderr, "ring not full\n");
            return 1;
        }
    }
    const double base = Median(baseline);

    // 3. The history panel's filter over a full ring, as the operator types.
    TVideoHub hub;
    TRouteRequests requests(hub);
    TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
    Describe(hub);
    THistory history(hub, classifier);
    for (const THubChanges& b : batches)
        emit hub.Changed(b);
    std::vector<double> filterMs;
    qsizetype matched = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        matched = history.Matching(QStringLiteral("wide 9")).size();
        filterMs.push_back(t.nsecsElapsed() / 1e6);
    }

    std::printf("history_changes_recorded: %lld changes\n", qlonglong(count));
    std::printf("history_memory_growth: %.1f MB\n", growthKiB / 1024.0);
    std::printf("history_memory_per_change: %.0f bytes\n", growthKiB * 1024.0 / double(count));
    std::printf("history_entry_size: %zu bytes\n", sizeof(THistoryEntry));
    std::printf("history_emit_baseline_per_change: %.1f ns\n", base);
    std::printf("history_record_per_change_filling: %.1f ns\n", Median(filling) - base);
    std::printf("history_record_per_change_ring_full: %.1f ns\n", Median(full) - base);
    std::printf("history_filter_full_ring: %.1f ms\n", Median(filterMs));
    std::printf("history_filter_matches: %lld rows\n", qlonglong(matched));
    return 0;
}
