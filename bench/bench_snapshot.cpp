// Hub snapshot benchmark: writing and reading the snapshot file of a 4096 × 4096 hub with every
// level (4096 monitoring outputs, serial ports linked in pairs, processing units and frame buffers,
// labels of some twenty characters), taking the snapshot from a hub object that holds that state,
// comparing it with a snapshot that differs everywhere, and an automatic backup of a 288 × 288 hub
// with every level (the snapshot taken in the tick; written on the backups' thread). Median of several rounds; prints
// "name: value unit" lines.

#include "control/uHubCompare.h"
#include "control/uHubSnapshot.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Rounds = 7;

THubSnapshot Hub(int ports) {
    THubSnapshot s = EmptySnapshot(ports, {ports, ports, ports, ports, ports},
                                   QDateTime(QDate(2026, 12, 13), QTime(14, 5), Qt::UTC));
    s.device = {{QStringLiteral("Device present"), QStringLiteral("true")},
                {QStringLiteral("Model name"), QStringLiteral("Bench Hub")},
                {QStringLiteral("Unique ID"), QStringLiteral("BENCH0000001")}};
    for (int n = 0; n < ports; ++n) {
        s.inputs[size_t(n)].label = QStringLiteral("Camera %1 Studio B").arg(n + 1);
        s.inputs[size_t(n)].status = THubPortStatus::hpsBNC;
        for (const TPortLevel level : {TPortLevel::plVideo, TPortLevel::plMonitoring,
                                       TPortLevel::plProcessing, TPortLevel::plFrameBuffer}) {
            THubSnapshotPort& port = s.Level(level)[size_t(n)];
            port.route = QString::number((n * 7) % ports);
            if (level != TPortLevel::plProcessing)
                port.label = QStringLiteral("Destination %1 Rack").arg(n + 1);
        }
        THubSnapshotPort& serial = s.Level(TPortLevel::plSerial)[size_t(n)];
        serial.route = QString::number(n ^ 1); // linked in pairs, reported from both ends
        serial.label = QStringLiteral("Deck %1 Control").arg(n + 1);
        serial.direction = TSerialDirection::sdAuto;
        serial.status = THubPortStatus::hpsRS422;
        s.Level(TPortLevel::plVideo)[size_t(n)].status = THubPortStatus::hpsBNC;
        s.Level(TPortLevel::plVideo)[size_t(n)].takeMode = false;
    }
    for (int a = 0; a < 22; ++a)
        s.alarms.append({QStringLiteral("Alarm %1").arg(a), QStringLiteral("ok")});
    s.configuration = {{QStringLiteral("Take Mode"), QStringLiteral("false")}};
    return s;
}

double MedianMs(const std::function<void()>& run) {
    std::vector<double> times;
    for (int r = 0; r < Rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void Print(const char* name, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", name, value, unit);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.hubsnap"));

    const THubSnapshot big = Hub(4096);
    QByteArray bytes;
    Print("snapshot_4096_encode", MedianMs([&] { bytes = SnapshotBytes(big); }), "ms");
    Print("snapshot_4096_write", MedianMs([&] { WriteSnapshotFile(path, big); }), "ms");
    Print("snapshot_4096_file_size", double(QFileInfo(path).size()) / (1024 * 1024), "MiB");
    TSnapshotRead read;
    Print("snapshot_4096_read", MedianMs([&] { read = ReadSnapshotFile(path); }), "ms");
    if (!(read.snapshot == big) || !read.problems.isEmpty()) {
        std::fprintf(stderr, "bench_snapshot: the snapshot read back differs\n");
        return 1;
    }

    TVideoHub hub;
    TVideoHubTestAccess::FeedAndApply(hub, bytes);
    THubSnapshot taken;
    Print("snapshot_4096_take_from_hub", MedianMs([&] { taken = SnapshotOfHub(hub, big.taken); }), "ms");
    THubSnapshot other = big;
    for (auto& level : other.levels)
        for (THubSnapshotPort& port : level)
            port.label += u'x';
    QList<TCompareItem> items;
    Print("snapshot_4096_compare", MedianMs([&] { items = CompareSnapshots(taken, other); }), "ms");
    Print("snapshot_4096_compare_items", double(items.size()), "items");

    // An automatic backup: the snapshot taken from the hub object in the tick, then encoded and
    // written atomically on the backups' thread.
    const THubSnapshot small = Hub(288);
    TVideoHub hub288;
    TVideoHubTestAccess::FeedAndApply(hub288, SnapshotBytes(small));
    const QString backup = dir.filePath(QStringLiteral("backup.hubsnap"));
    THubSnapshot held;
    Print("backup_288_all_levels_tick", MedianMs([&] { held = SnapshotOfHub(hub288, small.taken); }), "ms");
    Print("backup_288_all_levels_write", MedianMs([&] { WriteSnapshotFile(backup, held); }), "ms");
    return 0;
}
