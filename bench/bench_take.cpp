// Take mode benchmark on the 288 x 288 transcript: the time Take needs to build and queue its one
// routing block with all 288 outputs staged, and the time one Stage call costs. Prints
// "name: value unit" lines; the wall-clock maximum includes any preemption of the process, the CPU
// time maximum does not.
//
// Every output is staged onto the input after its current one, so each staged route changes
// something and the block carries 288 lines. The queued block is taken off the connection between
// runs (not timed), so the hub's bound on waiting commands is never reached.

#include "control/uChangeOrigins.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "hub_test_access.h"
#include "loopback_hub.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// CPU time of the process in microseconds: a run that was preempted (the machine is shared) takes
// long on the wall clock but not in CPU time, which tells the two apart.
double CpuMicroseconds() {
    return double(std::clock()) * 1e6 / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    TVideoHub hub;
    Access::FeedAndApply(hub, ReadFixture(QStringLiteral("hub-288x288.txt")));
    if (hub.Outputs().size() != 288 || hub.Inputs().size() != 288) {
        std::fprintf(stderr, "transcript not applied\n");
        return 1;
    }
    // The transcript locks every 37th output for another client; unlock them so all 288 are staged.
    QByteArray unlock = "VIDEO OUTPUT LOCKS:\n";
    for (int i = 0; i < 288; ++i)
        unlock += QByteArray::number(i) + " U\n";
    Access::FeedAndApply(hub, unlock + "\n");

    TRouteRequests requests(hub);
    TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
    TTakeStage stage(hub, requests);
    TVideoHubRoutes all;
    for (auto it = hub.Outputs().cbegin(); it != hub.Outputs().cend(); ++it)
        all.insert(it.key(), QString::number((it.value()->route.toInt() + 1) % 288));

    // 1. Take with 288 staged outputs.
    constexpr int TakeRuns = 2000;
    std::vector<double> takeUs, takeCpuUs;
    takeUs.reserve(TakeRuns);
    takeCpuUs.reserve(TakeRuns);
    qsizetype blockBytes = 0;
    for (int run = 0; run < TakeRuns; ++run) {
        stage.StageMany(all);
        if (stage.Count() != 288) {
            std::fprintf(stderr, "staged %d routes, not 288\n", stage.Count());
            return 1;
        }
        const double cpuStart = CpuMicroseconds();
        QElapsedTimer t;
        t.start();
        const TTakeResult taken = stage.Take();
        takeUs.push_back(t.nsecsElapsed() / 1e3);
        takeCpuUs.push_back(CpuMicroseconds() - cpuStart);
        const QList<QByteArray> blocks = Access::TakeCommands(hub);
        if (taken.sent.size() != 288 || blocks.size() != 1 || stage.Count() != 0) {
            std::fprintf(stderr, "take sent %d routes in %d blocks\n", int(taken.sent.size()),
                         int(blocks.size()));
            return 1;
        }
        blockBytes = blocks.constFirst().size();
    }

    // 2. Stage: the 288 outputs staged one at a time into an empty stage, then cleared (not timed);
    // each round gives the mean cost of one call.
    constexpr int StageRounds = 500;
    std::vector<double> stageNs;
    stageNs.reserve(StageRounds);
    std::vector<std::pair<QString, QString>> routes;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        routes.emplace_back(it.key(), it.value());
    for (int round = 0; round < StageRounds; ++round) {
        QElapsedTimer t;
        t.start();
        for (const auto& [output, input] : routes)
            stage.Stage(output, input);
        stageNs.push_back(double(t.nsecsElapsed()) / double(routes.size()));
        if (stage.Count() != 288) {
            std::fprintf(stderr, "staged %d routes, not 288\n", stage.Count());
            return 1;
        }
        stage.Clear();
    }

    std::printf("take_288_routes_median: %.1f us\n", Median(takeUs));
    std::printf("take_288_routes_p99: %.1f us\n", Percentile(takeUs, 0.99));
    std::printf("take_288_routes_max: %.1f us\n", Max(takeUs));
    std::printf("take_288_routes_cpu_max: %.1f us\n", Max(takeCpuUs));
    std::printf("take_runs: %d runs\n", TakeRuns);
    std::printf("take_block_size: %lld bytes\n", static_cast<long long>(blockBytes));
    std::printf("stage_one_route_median: %.0f ns\n", Median(stageNs));
    std::printf("stage_one_route_worst_round: %.0f ns\n", Max(stageNs));
    std::printf("stage_rounds: %d rounds\n", StageRounds);
    return 0;
}
