// The cost of the window's 10 ms tick on a connected 288-port hub with every level (288 video
// inputs and outputs, 288 monitoring outputs, 288 serial ports, 288 processing units, 288 frame
// buffers), offscreen, at 1000 changes a second (10 a tick), against the same hub with video alone
// (as before the levels). The changes of the all-levels run are spread over every level (a serial
// link is reported from both ends, as hubs do); the grid shows video, then monitoring, then serial.
// Prints "name: value unit" lines, among them the CPU per change of each run.
//
//   bench_levels_tick [TICKS]   (default 1000)

#include "ui/mainformvideohubu.h"
#include "ui/uDrawGrid.h"

#include <QApplication>
#include <QElapsedTimer>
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

// Every level gets this many ports, and a settled window is one whose grid has Ports + 1 rows.
constexpr int Ports = 288;
constexpr int ChangesPerTick = 10; // 1000 a second at the 10 ms tick

// This counts only the calling thread's CPU, in nanoseconds, so work on other threads stays out of
// a tick's figure.
qint64 CpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Builds one status block: the header line, then "i value" for i from 0 to count - 1, then the
// empty line that ends the block; count 2 with value i gives "X:\n0 0\n1 1\n\n".
QByteArray Numbered(const char* header, int count, const std::function<QByteArray(int)>& value) {
    QByteArray b = header;
    b += '\n';
    for (int i = 0; i < count; ++i)
        b += QByteArray::number(i) + ' ' + value(i) + '\n';
    return b + '\n';
}

// The server writes this on connect. The video-only dump stops after the video locks; the
// all-levels dump adds the level counts, each level's blocks, statuses, alarms, configuration and
// END PRELUDE.
QByteArray Dump(bool allLevels) {
    QByteArray b = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\nVIDEOHUB DEVICE:\nDevice present: true\n"
                   "Model name: Bench Hub\nUnique ID: 0A0B0C0D0E0F\nVideo inputs: 288\nVideo outputs: 288\n";
    // These counts in the device block declare the extra levels that the blocks below fill in.
    if (allLevels)
        b += "Video processing units: 288\nVideo monitoring outputs: 288\nSerial ports: 288\n";
    b += '\n';
    b += Numbered("INPUT LABELS:", Ports, [](int i) { return "In " + QByteArray::number(i + 1); });
    b += Numbered("OUTPUT LABELS:", Ports, [](int i) { return "Out " + QByteArray::number(i + 1); });
    // At the start each output is routed to the input of its own number.
    b += Numbered("VIDEO OUTPUT ROUTING:", Ports, [](int i) { return QByteArray::number(i); });
    b += Numbered("VIDEO OUTPUT LOCKS:", Ports, [](int) { return QByteArray("U"); });
    if (allLevels) {
        b += Numbered("MONITORING OUTPUT LABELS:", Ports,
                      [](int i) { return "Mon " + QByteArray::number(i + 1); });
        b += Numbered("VIDEO MONITORING OUTPUT ROUTING:", Ports, [](int i) { return QByteArray::number(i); });
        b += Numbered("MONITORING OUTPUT LOCKS:", Ports, [](int) { return QByteArray("U"); });
        b +=
            Numbered("SERIAL PORT LABELS:", Ports, [](int i) { return "Deck " + QByteArray::number(i + 1); });
        b += Numbered("SERIAL PORT ROUTING:", Ports, [](int) { return QByteArray("-1"); });
        b += Numbered("SERIAL PORT LOCKS:", Ports, [](int) { return QByteArray("U"); });
        b += Numbered("SERIAL PORT DIRECTIONS:", Ports, [](int) { return QByteArray("auto"); });
        b += Numbered("PROCESSING UNIT ROUTING:", Ports, [](int i) { return QByteArray::number(i); });
        b += Numbered("PROCESSING UNIT LOCKS:", Ports, [](int) { return QByteArray("U"); });
        b += Numbered("FRAME LABELS:", Ports, [](int i) { return "Frame " + QByteArray::number(i + 1); });
        b += Numbered("FRAME BUFFER ROUTING:", Ports, [](int i) { return QByteArray::number(i); });
        b += Numbered("FRAME BUFFER LOCKS:", Ports, [](int) { return QByteArray("U"); });
        // The first 144 ports report a connector and the other 144 report None.
        b += Numbered("VIDEO INPUT STATUS:", Ports,
                      [](int i) { return QByteArray(i < 144 ? "BNC" : "None"); });
        b += Numbered("VIDEO OUTPUT STATUS:", Ports,
                      [](int i) { return QByteArray(i < 144 ? "BNC" : "None"); });
        b += Numbered("SERIAL PORT STATUS:", Ports,
                      [](int i) { return QByteArray(i < 144 ? "RS422" : "None"); });
        b += "ALARM STATUS:\n";
        for (int a = 0; a < 22; ++a)
            b += "Alarm " + QByteArray::number(a + 1) + ": ok\n";
        b += "\nCONFIGURATION:\nTake Mode: false\n\nEND PRELUDE:\n\n";
    }
    return b;
}

// The change blocks of one tick: n changes, round-robin over the levels given.
QByteArray Changes(int tick, int n, bool allLevels) {
    // Indexed by level: 0 video, 1 monitoring, 2 serial, 3 processing, 4 frame buffer. The
    // video-only run uses only index 0.
    static const char* headers[] = {
        "VIDEO OUTPUT ROUTING:", "VIDEO MONITORING OUTPUT ROUTING:", "SERIAL PORT ROUTING:",
        "PROCESSING UNIT ROUTING:", "FRAME BUFFER ROUTING:"};
    const int levels = allLevels ? 5 : 1;
    QByteArray lines[5];
    for (int k = 0; k < n; ++k) {
        // c runs on across ticks, so the sequence continues from one tick to the next. With all
        // levels, tick 3, n 10 and k 2: c = 32, level 2 (serial), port 32 / 5 = 6, source (6 + 1 +
        // 3) % 288 = 10.
        const int c = tick * n + k;
        const int level = c % levels;
        const int port = (c / levels) % Ports;
        const int source = (port + 1 + tick) % Ports;
        if (level == 2) {
            // A link made and reported from both ends (a serial port never links to itself).
            const int other = source == port ? (port + 1) % Ports : source;
            // A serial change adds two lines, one for each end, so that level reports twice the
            // lines of the others.
            lines[2] += QByteArray::number(port) + ' ' + QByteArray::number(other) + '\n';
            lines[2] += QByteArray::number(other) + ' ' + QByteArray::number(port) + '\n';
        } else {
            lines[level] += QByteArray::number(port) + ' ' + QByteArray::number(source) + '\n';
        }
    }
    QByteArray b;
    // Blocks come out in fixed level order and empty ones are skipped. With 10 changes over 5
    // levels, each level gets two changes.
    for (int l = 0; l < levels; ++l)
        if (!lines[l].isEmpty())
            b += QByteArray(headers[l]) + '\n' + lines[l] + '\n';
    return b;
}

struct TRun {
    std::string name;
    double cpuMeanMs = 0, cpuMedianMs = 0;
    double perChangeUs = 0;
};

// Serves the dump over loopback, opens the window, stops its timer and connects. It then ticks
// until the model settles, shows the requested level and times only the ticks that follow.
TRun Measure(const std::string& name, bool allLevels, TPortLevel shown, int ticks) {
    QTcpServer server;
    QTcpSocket* client = nullptr;
    const QByteArray dump = Dump(allLevels);
    // client is captured by reference and set here; it stays null until a connection is accepted.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        client = server.nextPendingConnection();
        client->write(dump);
        client->flush();
    });
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("bench: cannot listen");
    TForm8 form({});
    form.finifilename = QStringLiteral("/nonexistent/quarvel-bench.ini");
    form.show();
    QElapsedTimer wait;
    wait.start();
    // Waits up to 5 s for startup handling but goes on even if it never comes.
    while (!form.StartupHandled() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    form.Timer1->stop(); // the bench drives the ticks itself
    // One tick is the timer handler, then posted events, then pending events, so work the tick
    // queues is charged to the same tick.
    auto tick = [&] {
        form.Timer1Timer();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };
    form.ipaddredit->setText(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
    form.Button1Click();
    quint64 lastVersion = 0;
    int stable = 0;
    wait.restart();
    while (wait.elapsed() < 15000 && stable < 50) {
        tick();
        const bool ready = form.vh->IsConnected() && form.DrawGrid1->RowCount() == Ports + 1;
        // Settled means connected, the full grid, and a model version unchanged for 50 ticks in a
        // row. Any version change resets the count.
        stable = ready && form.vh->ModelVersion() == lastVersion ? stable + 1 : 0;
        lastVersion = form.vh->ModelVersion();
        QThread::msleep(1);
    }
    // A null client means the server never accepted the window's connection.
    if (stable < 50 || !client)
        qFatal("bench: the window did not settle");
    form.SetLevel(shown);
    if (form.Level() != shown)
        qFatal("bench: the level is not shown");
    // The measured ticks run with a hover cell set at column 5, row 5.
    form.fmouseovercol = 5;
    form.fmouseoverrow = 5;
    // Twenty unmeasured ticks after the level switch.
    for (int i = 0; i < 20; ++i)
        tick();
    std::vector<qint64> cpu;
    cpu.reserve(size_t(ticks));
    for (int i = 0; i < ticks; ++i) {
        client->write(Changes(i, ChangesPerTick, allLevels));
        client->flush();
        // The sleep and the write fall before c0, so neither enters the tick's CPU figure.
        QThread::usleep(200); // let the loopback deliver it
        const qint64 c0 = CpuNs();
        tick();
        cpu.push_back(CpuNs() - c0);
    }
    double sum = 0;
    for (qint64 v : cpu)
        sum += double(v);
    std::sort(cpu.begin(), cpu.end());
    TRun run;
    run.name = name;
    run.cpuMeanMs = sum / double(cpu.size()) / 1e6;
    run.cpuMedianMs = double(cpu[cpu.size() / 2]) / 1e6;
    // Mean ms per tick over ChangesPerTick changes; a 0.5 ms mean gives 0.5 * 1000 / 10 = 50 us
    // per change.
    run.perChangeUs = run.cpuMeanMs * 1000.0 / ChangesPerTick;
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    // Runs offscreen unless the caller has already chosen a Qt platform, so the bench needs no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // At least 10 ticks; a non-numeric argument makes atoi return 0, which becomes 10.
    const int ticks = argc > 1 ? std::max(10, atoi(argv[1])) : 1000;
    // runs[0] (video alone) and runs[1] (all levels showing video) are the pair the ratio below
    // compares.
    const TRun runs[] = {
        Measure("levels_tick_video_alone", false, TPortLevel::plVideo, ticks),
        Measure("levels_tick_all_levels_showing_video", true, TPortLevel::plVideo, ticks),
        Measure("levels_tick_all_levels_showing_monitoring", true, TPortLevel::plMonitoring, ticks),
        Measure("levels_tick_all_levels_showing_serial", true, TPortLevel::plSerial, ticks),
    };
    for (const TRun& run : runs) {
        std::printf("%s_cpu_mean: %.4f ms\n", run.name.c_str(), run.cpuMeanMs);
        std::printf("%s_cpu_median: %.4f ms\n", run.name.c_str(), run.cpuMedianMs);
        std::printf("%s_cpu_per_change: %.2f us\n", run.name.c_str(), run.perChangeUs);
    }
    // Prints 0 instead of dividing when the video-alone cost is zero.
    std::printf("levels_tick_ratio_all_levels_to_video_alone: %.2f x\n",
                runs[0].perChangeUs > 0 ? runs[1].perChangeUs / runs[0].perChangeUs : 0.0);
    std::printf("levels_tick_changes_per_tick: %d changes\n", ChangesPerTick);
    std::printf("levels_tick_ticks: %d ticks\n", ticks);
    return 0;
}
