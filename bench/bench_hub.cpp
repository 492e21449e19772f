// Hub model benchmark: framing and parsing of a full 288 x 288 hub dump, a
// stream of 10,000 single-route status blocks, and the route test the matrix
// makes for every crosspoint it paints. Prints "name: value unit" lines.
//
// Bytes reach the hub object as the connection hands them over: one piece per
// received line (with its line-end run), each appended and framed, blocks
// applied after the pieces of one polling step.

#include "hub_test_access.h"
#include "hub/uVideoHubProtocol.h"
#include "ports/uVideoPort.h"
#include "transport/uTextProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The stream cut as the connection cuts it: each line with its whole line-end run.
QList<QByteArray> CutIntoLines(const QByteArray& bytes) {
    QList<QByteArray> pieces;
    qsizetype last = 0, i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        if (bytes[i] != '\n' && bytes[i] != '\r') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j + 1 < n && (bytes[j + 1] == '\n' || bytes[j + 1] == '\r'))
            ++j;
        pieces << bytes.mid(last, j - last + 1);
        last = i = j + 1;
    }
    if (last < n)
        pieces << bytes.mid(last);
    return pieces;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int CountBlocks(const QByteArray& lfStream) {
    return int(lfStream.count("\n\n"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    QFile f(QStringLiteral(QUARVEL_FIXTURES_DIR "/hub-288x288.txt"));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
        return 1;
    }
    const QByteArray dump = f.readAll();
    const QList<QByteArray> dumpPieces = CutIntoLines(dump);
    const int dumpBlocks = CountBlocks(dump);

    // 1. A full dump: frame every piece, then apply every block (one polling step).
    std::vector<double> dumpMs;
    for (int round = 0; round < 30; ++round) {
        TVideoHub hub;
        QElapsedTimer t;
        t.start();
        for (const QByteArray& p : dumpPieces)
            Access::Feed(hub, p);
        Access::Apply(hub);
        dumpMs.push_back(t.nsecsElapsed() / 1e6);
        if (hub.Outputs().size() != 288 || hub.Inputs().size() != 288) {
            std::fprintf(stderr, "dump not applied\n");
            return 1;
        }
    }
    const double dumpMedian = Median(dumpMs);
    std::printf("hub_dump_288_bytes: %lld bytes\n", static_cast<long long>(dump.size()));
    std::printf("hub_dump_288_blocks: %d blocks\n", dumpBlocks);
    std::printf("hub_dump_288_frame_apply: %.3f ms\n", dumpMedian);
    std::printf("hub_dump_288_blocks_per_second: %.0f blocks/s\n", dumpBlocks / (dumpMedian / 1e3));
    std::printf("hub_dump_288_bytes_per_second: %.1f MB/s\n", dump.size() / (dumpMedian / 1e3) / 1e6);

    // 2. 10,000 single-route status blocks on a 288 x 288 hub, one block per
    //    polling step (each framed and applied on its own), as a hub reports
    //    routes changed one at a time.
    {
        TVideoHub hub;
        for (const QByteArray& p : dumpPieces)
            Access::Feed(hub, p);
        Access::Apply(hub);
        constexpr int kBlocks = 10000;
        std::vector<QList<QByteArray>> blocks;
        blocks.reserve(kBlocks);
        for (int k = 0; k < kBlocks; ++k) {
            const QByteArray b = "VIDEO OUTPUT ROUTING:\n" + QByteArray::number(k % 288) + ' ' +
                                 QByteArray::number((k * 13 + 5 + k / 288) % 288) + "\n\n";
            blocks.push_back(CutIntoLines(b));
        }
        const quint64 before = hub.ModelVersion();
        QElapsedTimer t;
        t.start();
        for (const QList<QByteArray>& pieces : blocks) {
            for (const QByteArray& p : pieces)
                Access::Feed(hub, p);
            Access::Apply(hub);
        }
        const double ms = t.nsecsElapsed() / 1e6;
        std::printf("hub_route_stream_10000: %.3f ms\n", ms);
        std::printf("hub_route_stream_blocks_per_second: %.0f blocks/s\n", kBlocks / (ms / 1e3));
        std::printf("hub_route_stream_model_changes: %llu blocks\n",
                    static_cast<unsigned long long>(hub.ModelVersion() - before));

        // The same 10,000 blocks arriving in one burst (one polling step).
        QByteArray burst;
        for (const QList<QByteArray>& pieces : blocks)
            for (const QByteArray& p : pieces)
                burst += p;
        const QList<QByteArray> burstPieces = CutIntoLines(burst);
        t.restart();
        for (const QByteArray& p : burstPieces)
            Access::Feed(hub, p);
        Access::Apply(hub);
        const double burstMs = t.nsecsElapsed() / 1e6;
        std::printf("hub_route_burst_blocks_per_second: %.0f blocks/s\n", kBlocks / (burstMs / 1e3));

        // 3. The matrix's route test: HasRoute for every crosspoint of 288 x 288.
        const QString id = hub.ID();
        std::vector<std::unique_ptr<TVideoPortVideoHubPhy>> outputs, inputs;
        for (int p = 0; p < 288; ++p) {
            const QString n = QString::number(p);
            outputs.push_back(std::make_unique<TVideoPortVideoHubPhy>(
                TVideoHubIO::calculateID(id, n, TVideoHubIOKind::vhkOutput), &hub, hub.Outputs().value(n)));
            inputs.push_back(std::make_unique<TVideoPortVideoHubPhy>(
                TVideoHubIO::calculateID(id, n, TVideoHubIOKind::vhkInput), &hub, hub.Inputs().value(n)));
        }
        std::vector<double> gridMs;
        long long routed = 0;
        for (int round = 0; round < 20; ++round) {
            t.restart();
            for (const auto& out : outputs)
                for (const auto& in : inputs)
                    routed += out->HasRoute(in->ID()) ? 1 : 0;
            gridMs.push_back(t.nsecsElapsed() / 1e6);
        }
        const double grid = Median(gridMs);
        std::printf("port_hasroute_grid_288: %.3f ms\n", grid);
        std::printf("port_hasroute_call: %.1f ns\n", grid * 1e6 / (288.0 * 288.0));
        std::printf("port_hasroute_routed_checksum: %lld crosspoints\n", routed / 20);
    }
    return 0;
}
