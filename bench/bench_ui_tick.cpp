// The cost of the window's 10 ms tick on a connected 288 x 288 hub
// (offscreen): the tick itself plus the paint events it causes, when nothing
// changes and when the hub reports 1, 10 or 100 route changes (one routing
// block) before every tick.
// Prints "name: value unit" lines.

#include "ui/mainformvideohubu.h"
#include "ui/uDrawGrid.h"
#include "paint_counter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// Thread CPU time in nanoseconds (wall time where the platform has no such clock).
qint64 CpuNs() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#else
    static QElapsedTimer t;
    if (!t.isValid())
        t.start();
    return t.nsecsElapsed();
#endif
}


struct TFigures {
    double cpuMeanMs, cpuMedianMs, wallMeanMs;
};

TFigures Summarise(std::vector<qint64> cpu, const std::vector<qint64>& wall) {
    double cpuSum = 0, wallSum = 0;
    for (qint64 v : cpu)
        cpuSum += double(v);
    for (qint64 v : wall)
        wallSum += double(v);
    std::sort(cpu.begin(), cpu.end());
    return {cpuSum / double(cpu.size()) / 1e6, double(cpu[cpu.size() / 2]) / 1e6,
            wallSum / double(wall.size()) / 1e6};
}

void Print(const char* name, double value, const char* unit) {
    std::printf("%s: %.4f %s\n", name, value, unit);
}
void PrintCount(const char* name, int value, const char* unit) {
    std::printf("%s: %d %s\n", name, value, unit);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;

    QFile fixture(QStringLiteral(QUARVEL_FIXTURES_DIR "/hub-288x288.txt"));
    if (!fixture.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench: cannot read the 288 x 288 fixture\n");
        return 1;
    }
    const QByteArray prelude = fixture.readAll();

    // The in-process hub: sends the dump to its client and, on request, routing blocks.
    QTcpServer server;
    QTcpSocket* client = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        client = server.nextPendingConnection();
        client->write(prelude);
        client->flush();
    });
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "bench: cannot listen\n");
        return 1;
    }

    TForm8 form({});
    form.finifilename = QStringLiteral("/nonexistent/quarvel-bench.ini");
    form.show();
    QElapsedTimer wait;
    wait.start();
    while (!form.StartupHandled() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form.Timer1->stop(); // the bench drives the ticks itself

    auto tick = [&] {
        form.Timer1Timer();
        QCoreApplication::sendPostedEvents(); // the paint requests the tick made
        QCoreApplication::processEvents();
    };

    form.ipaddredit->setText(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    form.Button1Click();
    // Until the whole dump is in and the grid is sized and painted.
    quint64 lastVersion = 0;
    int stable = 0;
    wait.restart();
    while (wait.elapsed() < 10000 && stable < 50) {
        tick();
        const bool ready =
            form.vh->IsConnected() && form.DrawGrid1->RowCount() == 289 && form.DrawGrid1->ColCount() == 289;
        stable = ready && form.vh->ModelVersion() == lastVersion ? stable + 1 : 0;
        lastVersion = form.vh->ModelVersion();
        QThread::msleep(1);
    }
    if (stable < 50 || !client) {
        std::fprintf(stderr, "bench: the window did not settle on the 288 x 288 hub\n");
        return 1;
    }
    // The pointer over a crosspoint, as in use.
    form.fmouseovercol = 5;
    form.fmouseoverrow = 5;
    tick();

    TPaintCounter paints(form.DrawGrid1->viewport());
    const QRect vp = form.DrawGrid1->viewport()->rect();
    int visibleCells = 0;
    for (int c = 0; c < form.DrawGrid1->ColCount(); ++c) {
        if (!form.DrawGrid1->CellRect(c, 0).intersects(vp))
            continue;
        for (int r = 0; r < form.DrawGrid1->RowCount(); ++r)
            if (form.DrawGrid1->CellRect(c, r).intersects(vp))
                ++visibleCells;
    }

    // Runs `ticks` ticks, each after prepare(i), and summarises their cost.
    auto measure = [&](const std::function<void(int)>& prepare) {
        std::vector<qint64> cpu, wall;
        cpu.reserve(ticks);
        wall.reserve(ticks);
        for (int i = 0; i < ticks; ++i) {
            prepare(i);
            QElapsedTimer w;
            w.start();
            const qint64 c0 = CpuNs();
            tick();
            cpu.push_back(CpuNs() - c0);
            wall.push_back(w.nsecsElapsed());
        }
        return Summarise(std::move(cpu), wall);
    };

    // Idle: nothing changes.
    const TFigures idle = measure([](int) {});
    const int idlePaints = paints.Count;

    // N route changes in one routing block before every tick, spread over all outputs.
    struct TChangeRun {
        int perTick;
        bool inView; // every change moves a crosspoint on screen
        TFigures figures;
        double paintsPerTick;
        double appliedPercent;
    };
    std::vector<TChangeRun> runs;
    int round = 0;
    const std::pair<int, bool> plan[] = {{1, false}, {10, false}, {100, false}, {1, true}};
    for (const auto& [perTick, inView] : plan) {
        paints.Count = 0;
        int applied = 0;
        quint64 before = form.vh->ModelVersion();
        const TFigures figures = measure([&](int i) {
            if (form.vh->ModelVersion() != before)
                ++applied; // the previous tick applied its block
            before = form.vh->ModelVersion();
            QByteArray block = "VIDEO OUTPUT ROUTING:\n";
            for (int k = 0; k < perTick; ++k) {
                // Each pass over the outputs moves every route one input on.
                const int n = i * perTick + k;
                const int span = inView ? 30 : 288; // 30 x 30 crosspoints lie on screen at the top left
                const int output = n % span;
                const int input = (output + 1 + n / span + round * 7) % span;
                block += QByteArray::number(output) + ' ' + QByteArray::number(input) + '\n';
            }
            client->write(block + '\n');
            client->flush();
            QThread::usleep(200); // let the loopback deliver it
        });
        if (form.vh->ModelVersion() != before)
            ++applied; // the last tick
        runs.push_back({perTick, inView, figures, double(paints.Count) / ticks, 100.0 * applied / ticks});
        ++round;
    }

    PrintCount("ui_tick_grid_visible_cells", visibleCells, "cells");
    Print("ui_tick_idle_cpu_mean", idle.cpuMeanMs, "ms");
    Print("ui_tick_idle_cpu_median", idle.cpuMedianMs, "ms");
    Print("ui_tick_idle_wall_mean", idle.wallMeanMs, "ms");
    Print("ui_tick_idle_grid_paints", double(idlePaints) / ticks, "paints/tick");
    for (const TChangeRun& run : runs) {
        const std::string name =
            "ui_tick_routes_" + std::to_string(run.perTick) + (run.inView ? "_in_view_" : "_");
        Print((name + "cpu_mean").c_str(), run.figures.cpuMeanMs, "ms");
        Print((name + "cpu_median").c_str(), run.figures.cpuMedianMs, "ms");
        Print((name + "wall_mean").c_str(), run.figures.wallMeanMs, "ms");
        Print((name + "grid_paints").c_str(), run.paintsPerTick, "paints/tick");
        Print((name + "applied").c_str(), run.appliedPercent, "%");
    }
    PrintCount("ui_tick_ticks", ticks, "ticks");
    return 0;
}
