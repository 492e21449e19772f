// The real quarvel-cli, run as a process: against the bundled simulator (listings, routes by number
// and by label confirmed and seen by the next call, locks, routing and labels files round trips,
// watch seeing another call's change), against loopback peers that refuse or ignore what they are
// sent (exit 4, each request named), a closed port (exit 3) and files it cannot read (exit 5).
// Every run and wait is bounded and fails instead of hanging.

#include "control/uHubList.h"
#include "hubsim_process.h"
#include "loopback_hub.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSettings>
#include <QUdpSocket>
#include <QProcessEnvironment>
#include <QtTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace tst_e2e_cli {

namespace {

// Upper bound in milliseconds for starting a CLI run, for its finishing, and for each qWaitFor in
// the tests. A call that goes past it is killed and reported with code -1.
constexpr int RunMs = 10000; // one call, cold start on a busy machine included

// One finished call of the CLI.
struct TRun {
    // The code stays -1 when the process did not start or did not finish within RunMs. It is -2
    // when Qt reports a crash exit, and otherwise it is the CLI's own exit code.
    int code = -1; // -1: did not finish in time; -2: crashed
    QString out;
    QString err;
    // Splits standard output on line feeds and drops empty parts, so a final line break or a blank
    // line never shows up as an entry. The tabs inside a line are kept, so tests compare whole
    // tab-separated records.
    QStringList Lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
    // Parses all of standard output as one JSON document. If the output is not a JSON object,
    // object() is empty, so every value() lookup gives its default and the comparison fails.
    QJsonObject Json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// When the file cannot be opened, a visible placeholder text is returned instead of empty bytes.
// The comparison then fails readably and cannot match an expected empty content.
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

// Truncate drops any earlier content at the path. A failing QVERIFY or QCOMPARE here returns from
// this helper only; the calling test goes on with the failure recorded.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A free port nobody listens on.
quint16 ClosedPort() {
    // Listening on port 0 lets the system pick a free loopback port. The port is read and the
    // server closed, so nothing listens there afterwards. The result is 0 when listening fails,
    // and callers check for 0 before use.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The simulator's initial routing: output n shows input n.
QStringList InitialRoutes() {
    // Output labels in port order. Index i holds the simulator's label for output i + 1.
    const QStringList outputs{"Program Monitor", "Preview Monitor", "Recorder 1",    "Recorder 2",
                              "Stream Encoder",  "Multiview 1",     "Multiview 2",   "Studio Monitor",
                              "Confidence",      "Transmission",    "Floor Monitor", "Test Out"};
    // Input labels in port order. Index i holds the label of input i + 1.
    const QStringList inputs{"Camera 1",    "Camera 2",  "Camera 3",      "Camera 4",
                             "Playout A",   "Playout B", "Graphics Fill", "Graphics Key",
                             "Remote Feed", "Replay",    "Bars",          "Black"};
    QStringList lines;
    // %1 appears twice because output n shows input n. For i = 0 the line is "1\tProgram
    // Monitor\t1\tCamera 1", in the same field order the `routes` command prints.
    for (int i = 0; i < 12; ++i)
        lines << QStringLiteral("%1\t%2\t%1\t%3").arg(i + 1).arg(outputs.at(i), inputs.at(i));
    return lines;
}

// Anchored at both ends: date, time with exactly three fraction digits, then Z or a signed hh:mm
// offset. Used for the first field of watch lines and for the JSON "time" value.
const QRegularExpression
    IsoTime(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));

} // namespace

// Each private slot is one QtTest case. init and cleanup run around every case, so each case
// starts with its own simulator and temporary folder.
class TestE2ECli : public QObject {
    Q_OBJECT
private slots:
    // Creates a fresh temporary folder and starts a fresh simulator with --verbose. Tests search
    // that simulator's log for the blocks each client sent.
    void init();
    void cleanup();
    void statusAndListings();
    void listingsAsJson();
    void routeConfirmed_data();
    void routeConfirmed();
    void routeAsJson();
    void portNameErrors_data();
    void portNameErrors();
    void locks();
    void lockOutlivesTheCli();
    void hubListNamesAndHubs();
    void tallyFollowsTheRoutes();
    void routingFileRoundTrip();
    void labelsFileRoundTrip();
    void loadRoutingForAnotherHub_data();
    void loadRoutingForAnotherHub();
    void watchSeesAnotherCallsChange_data();
    void watchSeesAnotherCallsChange();
    void watchReconnects();
    void watchEndsWithTheLinkLost();
    void hubDoesNotConfirm_data();
    void hubDoesNotConfirm();
    void closedPort();
    void fileProblems_data();
    void fileProblems();
    void everyLevel();
    void alarmsExitStatus();
    void absentPortsRefused();
    void snapshotDiffPushEveryLevel();
    void simulatorStartsFromASnapshot();
    void snapshotFileProblems_data();
    void snapshotFileProblems();

private:
    // Runs the CLI on the simulator (or on hub, when given) and waits for it, serving the test's
    // own sockets meanwhile.
    TRun Cli(const QStringList& args, const QString& hub = QString());
    QString Path(const QString& name) const { return fDir->filePath(name); }

    // Replaced in tests that need other simulator options. Assigning a new process destroys the
    // one init started.
    std::unique_ptr<THubSimProcess> fSim;
    // Holds the files the CLI reads and writes. Path() resolves names inside it.
    std::unique_ptr<QTemporaryDir> fDir;
};

void TestE2ECli::init() {
    fDir = std::make_unique<QTemporaryDir>();
    QVERIFY(fDir->isValid());
    fSim = std::make_unique<THubSimProcess>();
    QVERIFY2(fSim->Start({QStringLiteral("--verbose")}), qPrintable(fSim->Error()));
}

// Stops the simulator before the temporary folder and its files are removed.
void TestE2ECli::cleanup() {
    fSim.reset();
    fDir.reset();
}

// --hub comes first and the caller's arguments follow, so the CLI's own option parsing sees them
// in that order. A null hub selects the running simulator's address.
TRun TestE2ECli::Cli(const QStringList& args, const QString& hub) {
    QProcess process;
    process.start(QStringLiteral(QUARVEL_CLI_PATH),
                  QStringList{QStringLiteral("--hub"), hub.isNull() ? fSim->Address() : hub} + args);
    TRun run;
    // If the process never started, code stays -1 and err carries QProcess's error text.
    if (!process.waitForStarted(RunMs)) {
        run.err = process.errorString();
        return run;
    }
    // Waiting with the event loop running: a loopback peer of this process answers meanwhile.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, RunMs)) {
        // The process is killed and then waited for, so it has ended before the QProcess object is
        // destroyed. code stays -1.
        process.kill();
        process.waitForFinished(RunMs);
        run.err = QStringLiteral("did not finish within %1 ms").arg(RunMs);
        return run;
    }
    // Output is read only after the process has stopped, so everything it wrote to both streams is
    // collected.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // A crash is mapped to -2 so it can never compare equal to an expected exit code.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return run;
}

// The call succeeded and said nothing on standard error.
#define RUN_OK(call)                                                                                         \
    do {                                                                                                     \
        const TRun run_ = (call);                                                                            \
        QVERIFY2(run_.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(run_.code).arg(run_.err)));    \
        QVERIFY2(run_.err.isEmpty(), qPrintable(run_.err));                                                  \
    } while (false)

// Every field of the simulator's status, in the order the CLI prints them. The address line must
// equal the one the test connected to.
void TestE2ECli::statusAndListings() {
    const TRun status = Cli({"status"});
    RUN_OK(status);
    QCOMPARE(status.Lines(),
             (QStringList{"address\t" + fSim->Address(), "model\tHub Simulator 12x12", "name\tSimulated Hub",
                          "id\t5D3A91C07E2B", "protocol_version\t2.8", "inputs\t12", "outputs\t12",
                          "monitoring_outputs\t0", "serial_ports\t0", "processing_units\t0",
                          "frame_buffers\t0", "device_present\ttrue", "take_mode\tfalse"}));

    // Before any change, each output shows the input of the same number.
    const TRun routes = Cli({"routes"});
    RUN_OK(routes);
    QCOMPARE(routes.Lines(), InitialRoutes());

    // Labels are listed inputs first, then outputs: 12 + 12 = 24 lines. Indexes 0, 11, 12 and 23
    // are the first and last line of each half.
    const TRun labels = Cli({"labels"});
    RUN_OK(labels);
    QCOMPARE(labels.Lines().size(), 24);
    QCOMPARE(labels.Lines().at(0), QStringLiteral("input\t1\tCamera 1"));
    QCOMPARE(labels.Lines().at(11), QStringLiteral("input\t12\tBlack"));
    QCOMPARE(labels.Lines().at(12), QStringLiteral("output\t1\tProgram Monitor"));
    QCOMPARE(labels.Lines().at(23), QStringLiteral("output\t12\tTest Out"));

    // One line per output. Index 9 is output 10, which nothing has locked.
    const TRun locks = Cli({"locks"});
    RUN_OK(locks);
    QCOMPARE(locks.Lines().size(), 12);
    QCOMPARE(locks.Lines().at(9), QStringLiteral("10\tTransmission\tunlocked"));
}

void TestE2ECli::listingsAsJson() {
    // --json before the command and (in the dump call below) after it are both accepted.
    const TRun status = Cli({"--json", "status"});
    RUN_OK(status);
    QCOMPARE(status.Json().value("inputs").toInt(), 12);
    QCOMPARE(status.Json().value("id").toString(), QStringLiteral("5D3A91C07E2B"));
    QCOMPARE(status.Json().value("protocol_version").toString(), QStringLiteral("2.8"));

    const TRun dump = Cli({"dump", "--json"});
    RUN_OK(dump);
    const QJsonObject all = dump.Json();
    QCOMPARE(all.value("status").toObject().value("model").toString(), QStringLiteral("Hub Simulator 12x12"));
    QCOMPARE(all.value("inputs").toArray().size(), 12);
    const QJsonArray outputs = all.value("outputs").toArray();
    QCOMPARE(outputs.size(), 12);
    const QJsonObject last = outputs.at(11).toObject();
    QCOMPARE(last.value("number").toInt(), 12);
    // "port" is the zero-based index and "number" is one-based: output 12 is port 11.
    QCOMPARE(last.value("port").toInt(), 11);
    QCOMPARE(last.value("label").toString(), QStringLiteral("Test Out"));
    QCOMPARE(last.value("route").toObject().value("label").toString(), QStringLiteral("Black"));
    QCOMPARE(last.value("lock").toString(), QStringLiteral("unlocked"));
    // Device facts are an array of key/value objects, not one object. contains() needs an exact
    // match of both keys and values.
    QVERIFY(
        all.value("device").toArray().contains(QJsonObject{{"key", "Unique ID"}, {"value", "5D3A91C07E2B"}}));

    const TRun routes = Cli({"routes", "--json"});
    RUN_OK(routes);
    // Each route report nests full output and input objects, each with number, port and label.
    const QJsonObject first = routes.Json().value("routes").toArray().at(0).toObject();
    QCOMPARE(first.value("output").toObject(),
             (QJsonObject{{"number", 1}, {"port", 0}, {"label", "Program Monitor"}}));
    QCOMPARE(first.value("input").toObject(),
             (QJsonObject{{"number", 1}, {"port", 0}, {"label", "Camera 1"}}));
}

// Each row is a route call. It gives what the call prints and which `routes` lines differ
// afterwards from InitialRoutes.
void TestE2ECli::routeConfirmed_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("routes"); // lines of the following `routes` that changed

    // Arguments come as output then input. Output 3 gets input 5.
    QTest::newRow("by number") << QStringList{"route", "3", "5"}
                               << QStringList{"3\tRecorder 1\t5\tPlayout A\tconfirmed"}
                               << QStringList{"3\tRecorder 1\t5\tPlayout A"};
    QTest::newRow("by whole labels") << QStringList{"route", "Recorder 2", "Replay"}
                                     << QStringList{"4\tRecorder 2\t10\tReplay\tconfirmed"}
                                     << QStringList{"4\tRecorder 2\t10\tReplay"};
    // Labels match in part and regardless of letter case. "transmission" picks output 10 and
    // "REMOTE" picks input 9 (Remote Feed).
    QTest::newRow("by parts of labels, any letter case")
        << QStringList{"route", "transmission", "REMOTE"}
        << QStringList{"10\tTransmission\t9\tRemote Feed\tconfirmed"}
        << QStringList{"10\tTransmission\t9\tRemote Feed"};
    // Pairs follow one another in one call. "Preview" finds output 2 and "bars" finds input 11.
    QTest::newRow("two routes in one call")
        << QStringList{"route", "1", "12", "Preview", "bars"}
        << QStringList{"1\tProgram Monitor\t12\tBlack\tconfirmed", "2\tPreview Monitor\t11\tBars\tconfirmed"}
        << QStringList{"1\tProgram Monitor\t12\tBlack", "2\tPreview Monitor\t11\tBars"};
    // Output 1 already shows Camera 1, so the call still prints confirmed. No line changes, and
    // routeConfirmed expects no routing block at all.
    QTest::newRow("in force already")
        << QStringList{"route", "1", "Camera 1"} << QStringList{"1\tProgram Monitor\t1\tCamera 1\tconfirmed"}
        << QStringList{};
}

// Runs the route call, then a separate listing call. The result is checked both through the CLI
// and through the simulator's own log.
void TestE2ECli::routeConfirmed() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, routes);
    const TRun route = Cli(args);
    RUN_OK(route);
    QCOMPARE(route.Lines(), printed);

    // The next call sees the new routes, and nothing else changed.
    QStringList expected = InitialRoutes();
    // The first field of a changed line is the output number, and minus one it is the index into
    // InitialRoutes. "4\tRecorder 2\t10\tReplay" replaces index 3.
    for (const QString& line : routes)
        expected[line.section(u'\t', 0, 0).toInt() - 1] = line;
    const TRun after = Cli({"routes"});
    RUN_OK(after);
    QCOMPARE(after.Lines(), expected);
    // All the routes of one call went as one block.
    const int blocks = int(fSim->Log().count("from client 1:\n  VIDEO OUTPUT ROUTING:"));
    QCOMPARE(blocks, routes.isEmpty() ? 0 : 1);
}

void TestE2ECli::routeAsJson() {
    // Two pairs: output 6 gets input 2, and output 7 gets input 7, which it already shows.
    const TRun route = Cli({"--json", "route", "6", "2", "7", "7"});
    RUN_OK(route);
    const QJsonArray reports = route.Json().value("routes").toArray();
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0).toObject().value("output").toObject().value("number").toInt(), 6);
    QCOMPARE(reports.at(0).toObject().value("input").toObject().value("label").toString(),
             QStringLiteral("Camera 2"));
    QCOMPARE(reports.at(0).toObject().value("outcome").toString(), QStringLiteral("confirmed"));
    QCOMPARE(reports.at(0).toObject().value("sent").toBool(), true);
    QCOMPARE(reports.at(1).toObject().value("outcome").toString(), QStringLiteral("confirmed"));
    // An output already in force is reported confirmed with sent false, so a JSON reader can tell
    // what was actually sent.
    QCOMPARE(reports.at(1).toObject().value("sent").toBool(), false); // 7 shows 7 already
}

// Each row is a call that names a port wrongly, with the first line the CLI must print for it.
void TestE2ECli::portNameErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown output") << QStringList{"route", "Nowhere", "1"}
                                    << "No output is named \"Nowhere\"";
    // "graphics" matches two input labels, so the CLI lists every candidate with number and label
    // instead of choosing one.
    QTest::newRow("ambiguous input")
        << QStringList{"route", "1", "graphics"}
        << "Input \"graphics\" is ambiguous: it may be input 7 (Graphics Fill), input 8 (Graphics Key)";
    // Numbers are checked against the hub's range 1 to 12, for outputs and for inputs alike,
    // including 0.
    QTest::newRow("output out of range")
        << QStringList{"route", "13", "1"} << "There is no output 13: the hub's outputs are numbered 1 to 12";
    QTest::newRow("input 0") << QStringList{"route", "1", "0"}
                             << "There is no input 0: the hub's inputs are numbered 1 to 12";
    // The second pair's input is unknown. The whole call fails, and even the valid first pair is
    // not sent.
    QTest::newRow("bad name in a later pair, nothing sent")
        << QStringList{"route", "1", "2", "2", "Nothing"} << "No input is named \"Nothing\"";
    // "program" resolves to output 1, which the first pair already names. The duplicate is found
    // after resolution, not by comparing the raw text.
    QTest::newRow("same output twice") << QStringList{"route", "1", "2", "program", "3"}
                                       << "Output 1 (Program Monitor) is given more than once";
    // lock takes an output, so an input's label is looked up among outputs only and is not found.
    QTest::newRow("an input to lock") << QStringList{"lock", "Camera 1"} << "No output is named \"Camera 1\"";
}

// Usage errors exit 2. Standard error starts with the prefixed message and also carries the usage
// text, while standard output stays empty.
void TestE2ECli::portNameErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const TRun run = Cli(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.startsWith("quarvel-cli: " + message + "\n"), qPrintable(run.err));
    QVERIFY2(run.err.contains("Usage: quarvel-cli --hub"), qPrintable(run.err));
    QCOMPARE(run.out, QString());
    // The routing is unchanged, and the log has no VIDEO OUTPUT block from the failing call.
    // Nothing was sent before the error was found.
    const TRun after = Cli({"routes"});
    RUN_OK(after);
    QCOMPARE(after.Lines(), InitialRoutes());
    QVERIFY(!fSim->Log().contains("from client 1:\n  VIDEO OUTPUT"));
}

// Locks with every connection a client of its own (as a hub sees clients on several machines): this
// test's own client holds output 8; each call of the CLI is another client, whose locks end with it.
// --hub takes a name from the window's hub list; "hubs" tries every hub of it at once and names
// the ones it cannot reach (exit 3).
void TestE2ECli::hubListNamesAndHubs() {
    // Used as XDG_CONFIG_HOME for the CLI below, so the CLI reads the hub list written here.
    QTemporaryDir config;
    // Listening and then closing yields a loopback port with no listener, used as the hub "Gone".
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 gonePort = closed.serverPort();
    closed.close();
    {
        // Written in an inner scope: QSettings writes the file when it is destroyed, which happens
        // before any CLI process starts.
        QSettings settings(config.filePath(QStringLiteral("Quarvel/quarvel.ini")), QSettings::IniFormat);
        THubList list;
        QString error;
        // Each entry is name, host and port as text. Add reports a reason through error on
        // failure.
        QVERIFY(list.Add({QStringLiteral("Studio"), QStringLiteral("127.0.0.1"), QString::number(fSim->Port())},
                         error));
        QVERIFY(list.Add({QStringLiteral("Gone"), QStringLiteral("127.0.0.1"), QString::number(gonePort)}, error));
        list.Save(settings);
    }
    // Starts the CLI with the changed environment and without adding --hub, since these calls name
    // the hub themselves or use all of them.
    auto run = [&](const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUARVEL_CLI_PATH), args);
        TRun r;
        if (!process.waitForStarted(RunMs) ||
            !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, RunMs)) {
            process.kill();
            process.waitForFinished(RunMs);
            r.err = QStringLiteral("did not finish");
            return r;
        }
        r.out = QString::fromUtf8(process.readAllStandardOutput());
        r.err = QString::fromUtf8(process.readAllStandardError());
        r.code = process.exitCode();
        return r;
    };
    // "studio" finds the list entry "Studio", so the lookup ignores letter case.
    const TRun routes = run({"--hub", "studio", "routes"});
    RUN_OK(routes);
    QCOMPARE(routes.Lines(), InitialRoutes());

    // Each hub gets one line: name, address, state, model. The unreachable one has an empty model
    // field after its last tab, and one unreachable hub makes the exit code 3.
    const TRun hubs = run({"hubs", "--timeout", "2"});
    QCOMPARE(hubs.code, 3);
    QCOMPARE(hubs.Lines(), (QStringList{"Studio\t" + fSim->Address() + "\tconnected\tHub Simulator 12x12",
                                        QStringLiteral("Gone\t127.0.0.1:%1\tcannot connect\t").arg(gonePort)}));
    QVERIFY2(hubs.err.contains(QStringLiteral("Gone (127.0.0.1:%1) could not be reached within 2 s").arg(gonePort)),
             qPrintable(hubs.err));
    // Standard error names only the hubs that failed.
    QVERIFY2(!hubs.err.contains(QStringLiteral("Studio")), qPrintable(hubs.err));
}

// "tally" runs a rule file without a window: the display under output 1 names what is routed to it,
// and follows a route another client makes; a rule file that is not sound sends nothing (exit 5).
void TestE2ECli::tallyFollowsTheRoutes() {
    // Bound to a free loopback port. Every datagram that arrives is appended to received, and the
    // tests wait for text inside it.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&receiver, &QUdpSocket::readyRead, [&] {
        while (receiver.hasPendingDatagrams()) {
            // The buffer is sized to the pending datagram, so each read takes exactly one whole
            // datagram.
            QByteArray datagram(int(receiver.pendingDatagramSize()), '\0');
            receiver.readDatagram(datagram.data(), datagram.size());
            received += datagram;
        }
    });
    QTemporaryDir dir;
    const QString rules = dir.filePath(QStringLiteral("studio.ini"));
    {
        QFile f(rules);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A [hub] section with the simulator's address, and one display section on output 1
        // sending to the receiver's port. With the initial routing the text template gives "Camera
        // 1 > Program Monitor".
        f.write(QStringLiteral("[hub]\naddress=%1\n\n[display_program]\noutput=1\ntarget=tsl5-udp://127.0.0.1:%2\n"
                               "screen=0\nindex=1\ntext={input_label} > {output_label}\n")
                    .arg(fSim->Address())
                    .arg(receiver.localPort())
                    .toUtf8());
    }
    QProcess tally;
    // --duration 20 outlasts the test, so the process only ends through the terminate() below.
    tally.start(QStringLiteral(QUARVEL_CLI_PATH), {"tally", "--rules", rules, "--duration", "20"});
    QVERIFY(tally.waitForStarted(RunMs));
    QVERIFY2(QTest::qWaitFor([&] { return received.contains("Camera 1 > Program Monitor"); }, RunMs),
             received.constData());
    // A separate CLI call changes output 1. The running tally has to pick up that change and send
    // "Replay > Program Monitor".
    RUN_OK(Cli({"route", "1", "Replay"}));
    QVERIFY2(QTest::qWaitFor([&] { return received.contains("Replay > Program Monitor"); }, RunMs),
             received.constData());
    // Terminated on request, tally is expected to end with exit code 0.
    tally.terminate();
    QVERIFY(QTest::qWaitFor([&] { return tally.state() == QProcess::NotRunning; }, RunMs));
    QCOMPARE(tally.exitCode(), 0);

    QFile broken(dir.filePath(QStringLiteral("broken.ini")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // display_x carries an unknown key, colour. That makes the whole rule file unsound.
    broken.write("[hub]\naddress=127.0.0.1\n[display_x]\noutput=1\ncolour=red\n");
    broken.close();
    QProcess refused;
    // No duration is given because the rule file is refused before anything runs. Exit 5, with the
    // offending key named on standard error.
    refused.start(QStringLiteral(QUARVEL_CLI_PATH), {"tally", "--rules", broken.fileName()});
    QVERIFY(refused.waitForFinished(RunMs));
    QCOMPARE(refused.exitCode(), 5);
    QVERIFY2(refused.readAllStandardError().contains("colour"), "the unknown key is named");
}

// A hub keeps a lock for the client's address: a lock the CLI took is still its own (and still
// held) after it exits, until an unlock from that address.
void TestE2ECli::lockOutlivesTheCli() {
    // The simulator from init, with its default lock ownership.
    const TRun lock = Cli({"lock", "3"});
    RUN_OK(lock);
    const TRun after = Cli({"locks"});
    RUN_OK(after);
    // Index 2 is output 3. A later CLI call still sees the lock as its own, though an earlier
    // process took it.
    QCOMPARE(after.Lines().at(2), QStringLiteral("3\tRecorder 1\tlocked by this client"));
    const TRun unlock = Cli({"unlock", "3"});
    RUN_OK(unlock);
    // After the unlock from the same address the output is free again.
    QCOMPARE(Cli({"locks"}).Lines().at(2), QStringLiteral("3\tRecorder 1\tunlocked"));
}

void TestE2ECli::locks() {
    // Restarted so that every connection owns its own locks and loses them when it closes. The
    // test's socket and each CLI call are then different owners.
    fSim = std::make_unique<THubSimProcess>();
    QVERIFY2(fSim->Start({QStringLiteral("--verbose"), QStringLiteral("--lock-owner"), QStringLiteral("connection"),
                          QStringLiteral("--release-locks-on-close")}),
             qPrintable(fSim->Error()));
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, fSim->Port());
    QVERIFY(other.waitForConnected(WaitMs));
    // A raw protocol block: port 7 (output 8) locked with O, with an empty line ending the block.
    // The wait below runs until the hub's ACK.
    other.write("VIDEO OUTPUT LOCKS:\n7 O\n\n");
    QByteArray seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // seen keeps everything this socket received, including the lock blocks the hub sends
            // to every client later.
            seen += other.readAll();
            return seen.contains("ACK\n\n");
        },
        WaitMs));

    const TRun before = Cli({"locks"});
    RUN_OK(before);
    // Index 7 is output 8, held by the test's socket, so the CLI sees it as another client's.
    QCOMPARE(before.Lines().at(7), QStringLiteral("8\tStudio Monitor\tlocked by another client"));

    // Locking output 3 sets port 2. This socket sees the hub report 2 L, then 2 U once the CLI's
    // connection has closed.
    const TRun lock = Cli({"lock", "3"});
    RUN_OK(lock);
    QCOMPARE(lock.Lines(), QStringList{"3\tRecorder 1\tlocked by this client\tconfirmed"});
    // The hub really locked it for the CLI, and released it when the CLI left.
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen += other.readAll();
            return seen.contains("VIDEO OUTPUT LOCKS:\n2 L\n\n") &&
                   seen.contains("VIDEO OUTPUT LOCKS:\n2 U\n\n");
        },
        WaitMs));

    // Unlocking another client's lock gets no confirmation here. The CLI waits the full --timeout
    // 1 and exits 4, and at least 900 ms must pass.
    QElapsedTimer timer;
    timer.start();
    const TRun unlock = Cli({"--timeout", "1", "unlock", "Studio"});
    QCOMPARE(unlock.code, 4);
    QVERIFY2(timer.elapsed() >= 900, "gave up before the time-out");
    QCOMPARE(unlock.Lines(), QStringList{"8\tStudio Monitor\tlocked by another client\tnot confirmed"});
    QCOMPARE(unlock.err,
             QStringLiteral("quarvel-cli: Unlock of output 8 (Studio Monitor) was not confirmed by the "
                            "hub (it reports: locked by another client)\n"));

    // force-unlock of output 8 (port 7) is confirmed. The JSON report has exactly these five keys.
    const TRun force = Cli({"force-unlock", "8", "--json"});
    RUN_OK(force);
    QCOMPARE(force.Json(),
             (QJsonObject{{"output", QJsonObject{{"number", 8}, {"port", 7}, {"label", "Studio Monitor"}}},
                          {"operation", "force_unlock"},
                          {"lock", "unlocked"},
                          {"outcome", "confirmed"},
                          {"sent", true}}));
    const TRun after = Cli({"locks"});
    RUN_OK(after);
    QCOMPARE(after.Lines().at(7), QStringLiteral("8\tStudio Monitor\tunlocked"));
}

void TestE2ECli::routingFileRoundTrip() {
    // A routing profile holds zero-based "output input" lines ending in CR LF. The initial routing
    // gives "0 0" up to "11 11".
    const QString profile = Path("studio.vhpref");
    const TRun save = Cli({"save-routing", profile});
    RUN_OK(save);
    QCOMPARE(save.out, QString()); // nothing to filter
    QByteArray expected;
    for (int i = 0; i < 12; ++i)
        expected += QByteArray::number(i) + ' ' + QByteArray::number(i) + "\r\n";
    QCOMPARE(ReadBytes(profile), expected);

    // Two changes away from the saved state: output 1 from input 5 and output 12 from input 6.
    RUN_OK(Cli({"route", "1", "5", "12", "6"}));
    // Loading gives one report per line, 12 in all, each confirmed. Only the two outputs that
    // differ are sent, so the summed "sent" values come to 2.
    const TRun load = Cli({"load-routing", profile, "--json"});
    RUN_OK(load);
    const QJsonArray reports = load.Json().value("routes").toArray();
    QCOMPARE(reports.size(), 12);
    int sent = 0;
    for (const QJsonValue& report : reports) {
        QCOMPARE(report.toObject().value("outcome").toString(), QStringLiteral("confirmed"));
        sent += report.toObject().value("sent").toBool();
    }
    QCOMPARE(sent, 2);
    const TRun routes = Cli({"routes"});
    RUN_OK(routes);
    QCOMPARE(routes.Lines(), InitialRoutes());
}

void TestE2ECli::labelsFileRoundTrip() {
    // A saved labels file holds the output block first, then the input block, with zero-based
    // ports, CR LF line ends and an empty line after each block.
    const QString original = Path("original.vhlabels");
    RUN_OK(Cli({"save-labels", original}));
    const QByteArray saved = ReadBytes(original);
    QVERIFY2(saved.startsWith("OUTPUT LABELS:\r\n0 Program Monitor\r\n1 Preview Monitor\r\n"),
             saved.constData());
    QVERIFY2(
        saved.endsWith("\r\nINPUT LABELS:\r\n0 Camera 1\r\n1 Camera 2\r\n2 Camera 3\r\n3 Camera 4\r\n"
                       "4 Playout A\r\n5 Playout B\r\n6 Graphics Fill\r\n7 Graphics Key\r\n8 Remote Feed\r\n"
                       "9 Replay\r\n10 Bars\r\n11 Black\r\n\r\n"),
        saved.constData());

    // As an editor leaves it: no empty line after the last block, not even a final line break.
    const QString edited = Path("edited.vhlabels");
    // Line feeds only, no final line break, and only two input labels. The other labels must stay
    // as they were.
    WriteBytes(edited, "INPUT LABELS:\n0 Camera One\n1 Camera Two");
    const TRun load = Cli({"load-labels", edited});
    RUN_OK(load);
    // One report line per block of the file, here only the input block.
    QCOMPARE(load.Lines(), QStringList{"INPUT LABELS:\tacknowledged"});
    const TRun labels = Cli({"labels"});
    RUN_OK(labels);
    QCOMPARE(labels.Lines().mid(0, 3),
             (QStringList{"input\t1\tCamera One", "input\t2\tCamera Two", "input\t3\tCamera 3"}));

    // Loading the original back restores every label. Saving again must give the same bytes as the
    // first save.
    const TRun back = Cli({"load-labels", original});
    RUN_OK(back);
    QCOMPARE(back.Lines(), (QStringList{"OUTPUT LABELS:\tacknowledged", "INPUT LABELS:\tacknowledged"}));
    const QString again = Path("again.vhlabels");
    RUN_OK(Cli({"save-labels", again}));
    QCOMPARE(ReadBytes(again), saved);
}

void TestE2ECli::loadRoutingForAnotherHub_data() {
    QTest::addColumn<QByteArray>("profile"); // for the simulator's 12 x 12
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("problems"); // standard error, whole; FILE: the profile's path
    // Profile lines are zero-based while the messages are one-based: "20 1" is output 21 and "21
    // 2" is output 22. Neither exists, so nothing is sent and the exit code is 4.
    QTest::newRow("no output of this hub")
        << QByteArray("20 1\r\n21 2\r\n") << 4
        << "quarvel-cli: Skipped the line for output 21: the hub has no such output\n"
           "quarvel-cli: Skipped the line for output 22: the hub has no such output\n"
           "quarvel-cli: Nothing in \"FILE\" fits this hub: all 2 lines were skipped, nothing was sent\n";
    // "3 40" is output 4 from input 41, beyond the hub's 12 inputs. The single-line message
    // wording differs from the "all 2 lines" wording.
    QTest::newRow("one line, no such input")
        << QByteArray("3 40\r\n") << 4
        << "quarvel-cli: Skipped the line for output 4: the hub has no input 41\n"
           "quarvel-cli: Nothing in \"FILE\" fits this hub: its one line was skipped, nothing was sent\n";
    // One line fits, so the call exits 0. The skipped line is still reported on standard error.
    QTest::newRow("one line of two fits")
        << QByteArray("3 5\r\n30 1\r\n") << 0
        << "quarvel-cli: Skipped the line for output 31: the hub has no such output\n";
}

// A profile saved from another hub: every line skipped is a failure (exit 4), said in words, and
// nothing is sent; a profile that partly fits is loaded as far as it fits.
void TestE2ECli::loadRoutingForAnotherHub() {
    QFETCH(QByteArray, profile);
    QFETCH(int, code);
    QFETCH(QString, problems);
    // FILE in the expected text is replaced by this path. The path contains a space and appears
    // inside quotes in the messages.
    const QString file = Path("other hub.vhpref");
    WriteBytes(file, profile);
    problems.replace(QStringLiteral("FILE"), file);
    const TRun run = Cli({"load-routing", file});
    QCOMPARE(run.code, code);
    QCOMPARE(run.err, problems);
    // Matches a routing block from any client number. One appears in the log only when something
    // was sent, so only when the exit code is 0.
    const bool routed = QRegularExpression(QStringLiteral("from client \\d+:\\n  VIDEO OUTPUT ROUTING:"))
                            .match(QString::fromUtf8(fSim->Log()))
                            .hasMatch();
    QCOMPARE(routed, code == 0);
}

void TestE2ECli::watchSeesAnotherCallsChange_data() {
    // Each row is one way of ending the watch. SIGINT is only a row on Unix, where the test sends
    // the signal itself with kill().
    QTest::addColumn<QString>("ending"); // "duration", "SIGTERM" or "SIGINT"
    QTest::addColumn<bool>("json");
    QTest::newRow("--json --duration") << "duration" << true;
    QTest::newRow("text, ended by SIGTERM") << "SIGTERM" << false;
#ifdef Q_OS_UNIX
    QTest::newRow("text, ended by SIGINT") << "SIGINT" << false;
#endif
}

void TestE2ECli::watchSeesAnotherCallsChange() {
    QFETCH(QString, ending);
    QFETCH(bool, json);
    QStringList args{"--hub", fSim->Address(), "watch"};
    if (json)
        args << "--json";
    // With --duration 2 the watch ends by itself. The other rows end it with a signal once the
    // change has been seen.
    if (ending == "duration")
        args << "--duration"
             << "2";
    QProcess watch;
    watch.start(QStringLiteral(QUARVEL_CLI_PATH), args);
    QVERIFY(watch.waitForStarted(RunMs));
    // The watch is ready once the hub has its ping: it sends that after the hub's state.
    QVERIFY2(fSim->WaitForLog("from client 1:\n  PING:", RunMs), fSim->Log().constData());
    QTest::qWait(100);
    // A separate call sends output 4 from input 4 to input 9 while the watch is running.
    RUN_OK(Cli({"route", "4", "9"}));

    QString out;
    // The ending of the line one route change prints: change kind, output number and label, then
    // the inputs before and after as "number label".
    const QString expected = QStringLiteral("\troute\t4\tRecorder 2\t4 Camera 4\t9 Remote Feed");
    // Without --duration, the test waits for the change line before signalling, so the line is
    // printed before the process ends.
    if (ending != "duration") {
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += QString::fromUtf8(watch.readAllStandardOutput());
                return out.contains(expected);
            },
            RunMs));
#ifdef Q_OS_UNIX
        ::kill(pid_t(watch.processId()), ending == "SIGINT" ? SIGINT : SIGTERM);
#else
        watch.terminate();
#endif
    }
    // Every ending, timed or by signal, must be a normal exit with code 0 and nothing on standard
    // error.
    QVERIFY2(watch.waitForFinished(RunMs), "the watch did not end");
    out += QString::fromUtf8(watch.readAllStandardOutput());
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QVERIFY2(watch.exitCode() == 0, qPrintable(err));
    QCOMPARE(err, QString());

    // The hub's initial state prints nothing. Exactly one line comes out, for the one change.
    const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1); // the one change, and nothing else
    if (!json) {
        QVERIFY2(lines.at(0).endsWith(expected), qPrintable(lines.at(0)));
        // The first tab-separated field is the time of the change.
        QVERIFY2(IsoTime.match(lines.at(0).section(u'\t', 0, 0)).hasMatch(), qPrintable(lines.at(0)));
        return;
    }
    // In JSON mode the one line is a whole JSON object. It is parsed with an error check, so a
    // malformed line fails clearly.
    QJsonParseError error{};
    const QJsonObject change = QJsonDocument::fromJson(lines.at(0).toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(change.value("change").toString(), QStringLiteral("route"));
    QCOMPARE(change.value("port").toObject(),
             (QJsonObject{{"number", 4}, {"port", 3}, {"label", "Recorder 2"}}));
    QCOMPARE(change.value("before").toObject().value("number").toInt(), 4);
    QCOMPARE(change.value("after").toObject(),
             (QJsonObject{{"number", 9}, {"port", 8}, {"label", "Remote Feed"}}));
    QVERIFY2(IsoTime.match(change.value("time").toString()).hasMatch(), qPrintable(lines.at(0)));
}

// A lost link is said on standard error and made again; the watch goes on with the new link.
void TestE2ECli::watchReconnects() {
    // A 4x4 loopback peer whose state includes a routing block with output 0 on input 0. It
    // answers ACK to every block it receives.
    TLoopbackHub peer(SyntheticPrelude(QStringLiteral("AAAA00000001"), 4, 4) + "VIDEO OUTPUT ROUTING:\n0 0\n\n");
    peer.SetAnswer([](const QByteArray&) { return QByteArray("ACK\n\n"); });
    QProcess watch;
    watch.start(QStringLiteral(QUARVEL_CLI_PATH), {"--hub", peer.Address(), "watch"});
    QVERIFY(watch.waitForStarted(RunMs));
    // The ping shows the watch has connected and taken in the hub's state.
    QVERIFY(QTest::qWaitFor([&] { return peer.Received().contains("PING:"); }, RunMs));
    // Closes the watch's connection from the hub's side. The watch must report the loss and
    // connect again.
    peer.DropClients();
    // The new connection gets the hub's state first, then the change.
    QVERIFY(QTest::qWaitFor([&] { return peer.ConnectionCount() == 2 && peer.ClientCount() == 1; }, RunMs));
    // Port 0 moves from input 0 to input 3. One-based, that is output 1 going from "1 In 0" to "4
    // In 3".
    peer.Send("VIDEO OUTPUT ROUTING:\n0 3\n\n");
    QString out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += QString::fromUtf8(watch.readAllStandardOutput());
            return out.contains(u'\n');
        },
        RunMs));
    watch.terminate();
    QVERIFY(QTest::qWaitFor([&] { return watch.state() == QProcess::NotRunning; }, RunMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    out += QString::fromUtf8(watch.readAllStandardOutput());
    // Only the change prints. The state received again on reconnecting produces no line.
    QVERIFY2(out.endsWith("\troute\t1\tOut 0\t1 In 0\t4 In 3\n"), qPrintable(out));
    QCOMPARE(out.count(u'\n'), 1);
    QCOMPARE(QString::fromUtf8(watch.readAllStandardError()),
             QStringLiteral("quarvel-cli: Link to %1 lost (closed by the hub). Reconnecting…\n"
                            "quarvel-cli: Connected to Test Hub at %1\n")
                 .arg(peer.Address()));
}

// The link lost and not made again by the end of the watch: exit 3, and how often it was lost.
void TestE2ECli::watchEndsWithTheLinkLost() {
    // Held by pointer so the peer can be destroyed while the watch is still running.
    auto peer = std::make_unique<TLoopbackHub>(SyntheticPrelude(QStringLiteral("AAAA00000001"), 4, 4) +
                                               "VIDEO OUTPUT ROUTING:\n0 0\n\n");
    peer->SetAnswer([](const QByteArray&) { return QByteArray("ACK\n\n"); });
    const QString address = peer->Address();
    QProcess watch;
    watch.start(QStringLiteral(QUARVEL_CLI_PATH), {"--hub", address, "watch", "--duration", "3"});
    QVERIFY(watch.waitForStarted(RunMs));
    QVERIFY(QTest::qWaitFor([&] { return peer->Received().contains("PING:"); }, RunMs));
    // Destroying the peer closes its listener and connection. No reconnect can succeed before
    // --duration 3 runs out.
    peer.reset(); // the hub goes away and stays away
    QVERIFY(QTest::qWaitFor([&] { return watch.state() == QProcess::NotRunning; }, RunMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    // A watch that ends with the link still lost exits 3. Standard error starts with the loss and
    // ends with how many times it happened.
    QVERIFY2(watch.exitCode() == 3, qPrintable(err));
    QVERIFY2(
        err.startsWith(
            QStringLiteral("quarvel-cli: Link to %1 lost (closed by the hub). Reconnecting…\n").arg(address)),
        qPrintable(err));
    QVERIFY2(
        err.endsWith(QStringLiteral("quarvel-cli: The link to %1 was lost once and was not back when the "
                                    "watch ended\n")
                         .arg(address)),
        qPrintable(err));
}

void TestE2ECli::hubDoesNotConfirm_data() {
    QTest::addColumn<QByteArray>("answer"); // to every block, the CLI's ping included
    QTest::addColumn<QStringList>("args");  // FILE: a labels file of two blocks
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QString>("problems"); // standard error, whole
    QTest::addColumn<QByteArray>("sent");  // the command blocks the hub got, the ping left out

    // NAK to every block. Both pairs go in one routing block with zero-based ports, "0 1" and "3
    // 0", and both are reported refused.
    QTest::newRow("routes refused")
        << QByteArray("NAK\n\n") << QStringList{"route", "1", "2", "Out 3", "In 0"}
        << QStringList{"1\tOut 0\t2\tIn 1\trefused", "4\tOut 3\t1\tIn 0\trefused"}
        << "quarvel-cli: Route from input 2 (In 1) to output 1 (Out 0) was refused by the hub\n"
           "quarvel-cli: Route from input 1 (In 0) to output 4 (Out 3) was refused by the hub\n"
        << QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n3 0\n\n");
    // The hub says ACK but its routing never changes, so the CLI reports "not confirmed" after
    // --timeout 1.
    QTest::newRow("route acknowledged and ignored")
        << QByteArray("ACK\n\n") << QStringList{"--timeout", "1", "route", "2", "3"}
        << QStringList{"2\tOut 1\t3\tIn 2\tnot confirmed"}
        << "quarvel-cli: Route from input 3 (In 2) to output 2 (Out 1) was not confirmed by the hub\n"
        << QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n\n");
    // Output 2 is port 1. The lock request is "1 O", and the unchanged lock state is shown as
    // unlocked.
    QTest::newRow("lock refused") << QByteArray("NAK\n\n") << QStringList{"lock", "2"}
                                  << QStringList{"2\tOut 1\tunlocked\trefused"}
                                  << "quarvel-cli: Lock of output 2 (Out 1) was refused by the hub\n"
                                  << QByteArray("VIDEO OUTPUT LOCKS:\n1 O\n\n");
    QTest::newRow("lock acknowledged and ignored")
        << QByteArray("ACK\n\n") << QStringList{"--timeout", "1", "lock", "Out 2"}
        << QStringList{"3\tOut 2\tunlocked\tnot confirmed"}
        << "quarvel-cli: Lock of output 3 (Out 2) was not confirmed by the hub (it reports: unlocked)\n"
        << QByteArray("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    // The file's two blocks are sent as two blocks with line feeds, though the file is written
    // with CR LF. Each refusal names the block's number and header.
    QTest::newRow("labels refused") << QByteArray("NAK\n\n") << QStringList{"load-labels", "FILE"}
                                    << QStringList{"OUTPUT LABELS:\trefused", "INPUT LABELS:\trefused"}
                                    << "quarvel-cli: The hub refused block 1 (OUTPUT LABELS:) of \"FILE\"\n"
                                       "quarvel-cli: The hub refused block 2 (INPUT LABELS:) of \"FILE\"\n"
                                    << QByteArray("OUTPUT LABELS:\n0 A\n\nINPUT LABELS:\n0 B\n\n");
    // The push's items come from the snapshot's differences with the peer: output 1's label and
    // output 2's route. The peer reports no routing, so the old route is shown as none.
    QTest::newRow("push refused") << QByteArray("NAK\n\n") << QStringList{"push", "SNAPSHOT"}
                                  << QStringList{"Video output 1 label: \"Out 0\" → \"New\"\trefused",
                                                 "Video output 2 route: none → input 3\trefused"}
                                  << "quarvel-cli: Video output 1 label: \"Out 0\" → \"New\" was refused by the hub\n"
                                     "quarvel-cli: Video output 2 route: none → input 3 was refused by the hub\n"
                                  << QByteArray("OUTPUT LABELS:\n0 New\n\nVIDEO OUTPUT ROUTING:\n1 2\n\n");
    // --routes limits the push to the route item, so only the routing block is sent.
    QTest::newRow("push acknowledged and ignored")
        << QByteArray("ACK\n\n") << QStringList{"--timeout", "1", "push", "SNAPSHOT", "--routes"}
        << QStringList{"Video output 2 route: none → input 3\tnot confirmed"}
        << "quarvel-cli: Video output 2 route: none → input 3 was not confirmed by the hub (the hub did not "
           "report the change)\n"
        << QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n\n");
}

// A hub that answers NAK, or ACK and then does nothing: exit 4, every request named on standard
// error, after at most the time-out (a push's items as a routing or labels request's).
void TestE2ECli::hubDoesNotConfirm() {
    // Both files are written for every row, and only rows that name them use them. The FILE and
    // SNAPSHOT placeholders are replaced with the real paths.
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, args);
    QFETCH(QStringList, printed);
    QFETCH(QString, problems);
    QFETCH(QByteArray, sent);
    const QString file = Path("two blocks.vhlabels");
    WriteBytes(file, "OUTPUT LABELS:\r\n0 A\r\n\r\nINPUT LABELS:\r\n0 B\r\n");
    args.replaceInStrings(QStringLiteral("FILE"), file);
    const QString snapshot = Path("show.hubsnap");
    // A snapshot of a 4x4 hub with the same unique ID as the peer's prelude. It differs from the
    // peer in output 0's label and in routing "1 2".
    WriteBytes(snapshot, "QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\nVIDEOHUB DEVICE:\n"
                         "Model name: Test Hub\nUnique ID: AAAA00000001\nVideo inputs: 4\nVideo outputs: 4\n\n"
                         "INPUT LABELS:\n0 In 0\n1 In 1\n2 In 2\n3 In 3\n\nOUTPUT LABELS:\n0 New\n1 Out 1\n2 Out 2\n"
                         "3 Out 3\n\nVIDEO OUTPUT ROUTING:\n1 2\n\nEND PRELUDE:\n\n");
    args.replaceInStrings(QStringLiteral("SNAPSHOT"), snapshot);
    problems.replace(QStringLiteral("FILE"), file);

    // This prelude carries no routing block, so the peer's hub starts with no routes.
    TLoopbackHub peer(SyntheticPrelude(QStringLiteral("AAAA00000001"), 4, 4));
    peer.SetAnswer([&](const QByteArray&) { return answer; });
    QElapsedTimer timer;
    timer.start();
    const TRun run = Cli(args, peer.Address());
    QCOMPARE(run.code, 4);
    // A 4000 ms bound covers the one-second time-outs plus process start-up.
    QVERIFY2(timer.elapsed() < 4000, "the time-out was not kept");
    QCOMPARE(run.Lines(), printed);
    QCOMPARE(run.err, problems);
    QByteArray received = peer.Received();
    // The CLI's pings are removed, so only the command blocks are compared, byte for byte and in
    // order.
    received.replace("PING:\n\n", "");
    QCOMPARE(received, sent);
}

void TestE2ECli::closedPort() {
    // No process listens on this port, so connecting is refused at once.
    const quint16 port = ClosedPort();
    QVERIFY(port != 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    QElapsedTimer timer;
    timer.start();
    // --timeout 1 bounds the connection attempt. Failing to connect exits 3 and prints nothing on
    // standard output.
    const TRun run = Cli({"--timeout", "1", "status"}, address);
    QCOMPARE(run.code, 3);
    QVERIFY2(timer.elapsed() < 4000, "the time-out was not kept");
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(
                 QStringLiteral("quarvel-cli: Could not connect to %1 within 1 s: Connection refused")
                     .arg(address)),
             qPrintable(run.err));
}

void TestE2ECli::fileProblems_data() {
    // DIR in arguments and messages is replaced with the test's temporary folder before the run.
    QTest::addColumn<QStringList>("args");   // DIR: the test's folder
    QTest::addColumn<QByteArray>("content"); // of DIR/file, when not empty
    QTest::addColumn<QString>("message");    // the start of standard error
    QTest::newRow("missing routing profile") << QStringList{"load-routing", "DIR/none.vhpref"} << QByteArray()
                                             << "quarvel-cli: Cannot open file \"DIR/none.vhpref\".";
    // The size is given explicitly so the bytes after the embedded NUL are kept. 13 label
    // characters, a line feed, NUL and 0x01 make 16, and 17 also includes the literal's closing
    // NUL.
    QTest::newRow("binary labels file")
        << QStringList{"load-labels", "DIR/file"} << QByteArray("INPUT LABELS:\n\0\x01", 17)
        << "quarvel-cli: Not a text file: \"DIR/file\"";
    // One byte over 1 MiB, so the size limit is crossed by the smallest amount.
    QTest::newRow("labels file over 1 MiB")
        << QStringList{"load-labels", "DIR/file"} << QByteArray(1024 * 1024 + 1, 'a')
        << "quarvel-cli: File larger than 1 MiB: \"DIR/file\"";
    // A folder path given as a file is refused as a file that cannot be opened.
    QTest::newRow("folder as labels file")
        << QStringList{"load-labels", "DIR"} << QByteArray() << "quarvel-cli: Cannot open file \"DIR\".";
    // Output 0 appears twice in the profile, which is reported as a duplicate.
    QTest::newRow("duplicate output in a profile")
        << QStringList{"load-routing", "DIR/file"} << QByteArray("0 1\r\n1 1\r\n0 2\r\n")
        << "quarvel-cli: Cannot load \"DIR/file\": Duplicates not allowed";
    // The target folder does not exist, so the file cannot be created even though the call only
    // saves.
    QTest::newRow("save into a missing folder")
        << QStringList{"save-routing", "DIR/none/a.vhpref"} << QByteArray()
        << "quarvel-cli: Cannot create file \"DIR/none/a.vhpref\".";
}

// Exit 5 with the file's problem; nothing is sent to the hub.
void TestE2ECli::fileProblems() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // An empty content means no file is written, for rows whose path is meant to be missing or a
    // folder.
    if (!content.isEmpty())
        WriteBytes(Path("file"), content);
    args.replaceInStrings(QStringLiteral("DIR"), fDir->path());
    message.replace(QStringLiteral("DIR"), fDir->path());
    const TRun run = Cli(args);
    QCOMPARE(run.code, 5);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // The log holds no routing or input-label block from the call, so nothing reached the hub.
    QVERIFY(!fSim->Log().contains("from client 1:\n  VIDEO OUTPUT") &&
            !fSim->Log().contains("from client 1:\n  INPUT"));
}

// A hub with monitoring outputs and serial ports: routed and locked level by level, each call seeing
// what the one before did; a serial link reported at both ends, broken by a new link and unlinked.
void TestE2ECli::everyLevel() {
    // 16x16 with 4 monitoring outputs and 8 serial ports. The levels beyond video have ports of
    // their own.
    fSim = std::make_unique<THubSimProcess>();
    QVERIFY2(
        fSim->Start({"--verbose", "--inputs", "16", "--outputs", "16", "--monitoring", "4", "--serial", "8"}),
        qPrintable(fSim->Error()));
    const TRun status = Cli({"status"});
    RUN_OK(status);
    for (const char* line : {"monitoring_outputs\t4", "serial_ports\t8", "processing_units\t0",
                             "frame_buffers\t0", "device_present\ttrue", "take_mode\tfalse"})
        QVERIFY2(status.Lines().contains(QLatin1String(line)), line);

    // Linking serial 3 with serial 5 is logged with zero-based ports as "2 4".
    const TRun link = Cli({"route", "--level", "serial", "3", "5"});
    RUN_OK(link);
    QCOMPARE(link.Lines(), QStringList{"3\tSerial 3\t5\tSerial 5\tconfirmed"});
    QVERIFY(fSim->Log().contains("SERIAL PORT ROUTING:\n  2 4"));
    // --level is accepted before the command and after it. Both ends of a serial link list each
    // other.
    TRun serial = Cli({"--level", "serial", "routes"});
    RUN_OK(serial);
    QCOMPARE(serial.Lines().size(), 8);
    QCOMPARE(serial.Lines().at(2), QStringLiteral("3\tSerial 3\t5\tSerial 5"));
    QCOMPARE(serial.Lines().at(4), QStringLiteral("5\tSerial 5\t3\tSerial 3"));
    // A new link breaks the old one at both ends: the hub reports the old partner unlinked.
    RUN_OK(Cli({"route", "3", "Serial 6", "--level", "serial"}));
    serial = Cli({"routes", "--level", "serial"});
    // Linking 3 with 6 leaves 5 with empty partner fields, so the old link broke at both ends.
    QCOMPARE(serial.Lines().at(4), QStringLiteral("5\tSerial 5\t\t"));
    QCOMPARE(serial.Lines().at(5), QStringLiteral("6\tSerial 6\t3\tSerial 3"));
    // "none" as the input removes the link. Both former ends then show empty partners.
    const TRun unlink = Cli({"route", "--level", "serial", "3", "none"});
    RUN_OK(unlink);
    QCOMPARE(unlink.Lines(), QStringList{"3\tSerial 3\t\t\tconfirmed"});
    serial = Cli({"routes", "--level", "serial"});
    QCOMPARE(serial.Lines().at(2), QStringLiteral("3\tSerial 3\t\t"));
    QCOMPARE(serial.Lines().at(5), QStringLiteral("6\tSerial 6\t\t"));

    // Monitoring output 2 and video output 2 are different ports.
    RUN_OK(Cli({"--level", "monitoring", "route", "2", "Input 7"}));
    // Monitoring output 2 now shows Input 7, while the third field of video output 2's line stays
    // 2.
    const TRun monitoring = Cli({"routes", "--level", "monitoring"});
    QCOMPARE(monitoring.Lines().at(1), QStringLiteral("2\tMonitor 2\t7\tInput 7"));
    QCOMPARE(Cli({"routes"}).Lines().at(1).section(u'\t', 2, 2), QStringLiteral("2"));
    // Locking monitoring output 2 leaves video output 2 unlocked.
    RUN_OK(Cli({"lock", "--level", "monitoring", "2"}));
    QCOMPARE(Cli({"locks", "--level", "monitoring"}).Lines().at(1),
             QStringLiteral("2\tMonitor 2\tlocked by this client"));
    QCOMPARE(Cli({"locks"}).Lines().at(1).section(u'\t', 2), QStringLiteral("unlocked"));
    RUN_OK(Cli({"unlock", "--level", "monitoring", "Monitor 2"}));
    QCOMPARE(Cli({"locks", "--level", "monitoring"}).Lines().at(1), QStringLiteral("2\tMonitor 2\tunlocked"));

    // Serial labels use "serial" as the first field, numbered from 1.
    const TRun labels = Cli({"labels", "--level", "serial"});
    RUN_OK(labels);
    QCOMPARE(labels.Lines().at(7), QStringLiteral("serial\t8\tSerial 8"));
    const TRun dump = Cli({"dump", "--json"});
    RUN_OK(dump);
    const QJsonObject all = dump.Json();
    // In the dump, each extra level is an array under "levels". Index 1 of monitoring is
    // monitoring output 2.
    QCOMPARE(all["levels"]["serial"].toArray().size(), 8);
    QCOMPARE(all["levels"]["monitoring"][1]["route"]["label"].toString(), QStringLiteral("Input 7"));
}

// 22 alarms, all ok, on a 288-port hub with half its cards unfitted: exit 0; one alarm raised while it
// runs: exit 4, the alarm named.
void TestE2ECli::alarmsExitStatus() {
    // 288 ports on each of three levels, with ports 145 to 288 unfitted on all of them, plus 22
    // alarms all set to ok.
    QStringList args{"--inputs", "288", "--outputs",  "288",
                     "--serial", "288", "--unfitted", "in:145-288,out:145-288,serial:145-288"};
    for (int i = 1; i <= 22; ++i)
        args << "--alarm" << QStringLiteral("Alarm %1=ok").arg(i);
    fSim = std::make_unique<THubSimProcess>();
    QVERIFY2(fSim->Start(args), qPrintable(fSim->Error()));
    const TRun ok = Cli({"alarms"});
    RUN_OK(ok);
    QCOMPARE(ok.Lines().size(), 22);
    QCOMPARE(ok.Lines().at(21), QStringLiteral("Alarm 22\tok"));
    QVERIFY(Cli({"status"}).Lines().contains(QStringLiteral("serial_ports\t288")));

    // Control changes the running simulator. The wait for its control log line makes sure the
    // change has happened before the next call.
    QVERIFY(fSim->Control("alarm Alarm 5=stalled"));
    QVERIFY(fSim->WaitForLog("hubsim: control:", RunMs));
    const TRun raised = Cli({"alarms"});
    // One alarm that is not ok makes the exit code 4. Standard error names it and its state.
    QCOMPARE(raised.code, 4);
    QVERIFY2(raised.Lines().contains(QStringLiteral("Alarm 5\tstalled")), qPrintable(raised.out));
    QCOMPARE(raised.err, QStringLiteral("quarvel-cli: Alarm \"Alarm 5\": stalled\n"));
    const TRun json = Cli({"alarms", "--json"});
    QCOMPARE(json.code, 4);
    const QJsonObject object = json.Json();
    // The default true means a missing all_ok key cannot pass as false.
    QCOMPARE(object["all_ok"].toBool(true), false);
    QCOMPARE(object["alarms"].toArray().size(), 22);
}

// A port without a card cannot be routed: the hub refuses, the CLI says so and exits 4; the dump shows
// the port as absent.
void TestE2ECli::absentPortsRefused() {
    fSim = std::make_unique<THubSimProcess>();
    // Serial ports 7 and 8 have no card.
    QVERIFY2(fSim->Start({"--inputs", "4", "--outputs", "4", "--serial", "8", "--unfitted", "serial:7-8"}),
             qPrintable(fSim->Error()));
    const TRun refused = Cli({"route", "--level", "serial", "7", "1"});
    QCOMPARE(refused.code, 4);
    QCOMPARE(refused.err, QStringLiteral("quarvel-cli: Route from serial port 1 (Serial 1) to serial port 7 "
                                         "(Serial 7) was refused by the hub\n"));
    // The refusal is printed as a route line with outcome refused, and standard error names both
    // ports.
    QCOMPARE(refused.Lines(), QStringList{"7\tSerial 7\t1\tSerial 1\trefused"});
    const TRun dump = Cli({"dump"});
    RUN_OK(dump);
    // In the dump, the absent port's line ends in None, while a fitted serial port shows RS422.
    QVERIFY(dump.Lines().contains(QStringLiteral("serial\t7\tSerial 7\t\t\tunlocked\tauto\tNone")));
    QVERIFY(dump.Lines().contains(QStringLiteral("serial\t1\tSerial 1\t\t\tunlocked\tauto\tRS422")));
}

// A snapshot of a hub with every level taken, edited on every level, compared and pushed: the hub
// then equals the snapshot (diff exits 0). --json for all three.
void TestE2ECli::snapshotDiffPushEveryLevel() {
    fSim = std::make_unique<THubSimProcess>();
    // Every level is present, some inputs and one serial port are unfitted, and two alarms are
    // set, so the snapshot carries every kind of block.
    QVERIFY2(fSim->Start({"--verbose", "--inputs", "16", "--outputs", "16", "--monitoring", "4", "--serial", "8",
                          "--processing", "2", "--frames", "3", "--unfitted", "in:3-4,serial:8", "--alarm",
                          "Fan 1=ok", "--alarm", "PSU 2=failed"}),
             qPrintable(fSim->Error()));
    const QString file = Path("show.hubsnap");
    const TRun saved = Cli({"--json", "snapshot", file});
    RUN_OK(saved);
    // The JSON report gives the file path and port counts per level.
    QCOMPARE(saved.Json().value("file").toString(), file);
    QCOMPARE(saved.Json().value("counts").toObject().value("serial").toInt(), 8);
    QByteArray bytes = ReadBytes(file);
    QVERIFY(bytes.startsWith("QUARVEL SNAPSHOT:\r\nVersion: 1\r\nTaken: "));
    // Unfitted inputs 3 and 4 are ports 2 and 3, shown as None in the input status block.
    QVERIFY(bytes.contains("VIDEO INPUT STATUS:\r\n0 BNC\r\n1 BNC\r\n2 None\r\n3 None\r\n"));
    QVERIFY(bytes.contains("ALARM STATUS:\r\nFan 1: ok\r\nPSU 2: failed\r\n\r\n"));
    QVERIFY(bytes.endsWith("END PRELUDE:\r\n\r\n"));
    // A fresh snapshot equals the hub, so diff prints nothing and exits 0.
    const TRun same = Cli({"diff", file});
    RUN_OK(same);
    QCOMPARE(same.out, QString());

    // Edited offline: a label and a route on video, a monitoring label, a serial link (both ends).
    bytes.replace("INPUT LABELS:\r\n0 Input 1\r\n", "INPUT LABELS:\r\n0 Camera One\r\n");
    // Output 1 to input 8, written zero-based as "0 7".
    bytes.replace("VIDEO OUTPUT ROUTING:\r\n0 0\r\n", "VIDEO OUTPUT ROUTING:\r\n0 7\r\n");
    bytes.replace("MONITORING OUTPUT LABELS:\r\n0 Monitor 1\r\n1 Monitor 2\r\n",
                  "MONITORING OUTPUT LABELS:\r\n0 Monitor 1\r\n1 Director\r\n");
    // Serial ports 0 and 2 point at each other, one-based ports 1 and 3. -1 means not linked.
    bytes.replace("SERIAL PORT ROUTING:\r\n0 -1\r\n1 -1\r\n2 -1\r\n", "SERIAL PORT ROUTING:\r\n0 2\r\n1 -1\r\n2 0\r\n");
    WriteBytes(file, bytes);
    const QStringList differences{"Video input 1 label: \"Input 1\" → \"Camera One\"",
                                  "Video output 1 route: input 1 → input 8",
                                  "Monitoring output 2 label: \"Monitor 2\" → \"Director\"",
                                  "Serial port 1 route: not linked → serial port 3",
                                  "Serial port 3 route: not linked → serial port 1"};
    const TRun diff = Cli({"diff", file});
    // Differences exit 6 with nothing on standard error. The five lines list the differences in
    // the order the edits appear above.
    QCOMPARE(diff.code, 6);
    QCOMPARE(diff.err, QString());
    QCOMPARE(diff.Lines(), differences);
    const TRun diffJson = Cli({"diff", file, "--json"});
    QCOMPARE(diffJson.code, 6);
    const QJsonObject counts = diffJson.Json().value("counts").toObject();
    QCOMPARE(counts.value("total").toInt(), 5);
    // The JSON counts give a total and a per-level count by kind. The serial link counts as 2
    // routes.
    QCOMPARE(counts.value("levels").toObject().value("serial").toObject().value("routes").toInt(), 2);
    const QJsonObject first = diffJson.Json().value("differences").toArray().at(0).toObject();
    QCOMPARE(first.value("kind").toString(), QStringLiteral("input-label"));
    QCOMPARE(first.value("number").toInt(), 1);
    QCOMPARE(first.value("wanted").toString(), QStringLiteral("Camera One"));

    // --labels --level monitoring pushes that one label only.
    const TRun one = Cli({"push", file, "--labels", "--level", "monitoring", "--json"});
    RUN_OK(one);
    const QJsonArray pushed = one.Json().value("pushed").toArray();
    QCOMPARE(pushed.size(), 1);
    QCOMPARE(pushed.at(0).toObject().value("outcome").toString(), QStringLiteral("confirmed"));
    QCOMPARE(Cli({"diff", file}).Lines(), QStringList(differences.mid(0, 2) + differences.mid(3)));

    // The remaining four differences are pushed and all confirmed. The monitoring label already
    // matches and is not listed.
    const TRun push = Cli({"push", file});
    RUN_OK(push);
    QCOMPARE(push.Lines(), (QStringList{"Video input 1 label: \"Input 1\" → \"Camera One\"\tconfirmed",
                                        "Video output 1 route: input 1 → input 8\tconfirmed",
                                        "Serial port 1 route: not linked → serial port 3\tconfirmed",
                                        "Serial port 3 route: not linked → serial port 1\tconfirmed"}));
    // One block per table.
    QVERIFY(fSim->Log().contains("SERIAL PORT ROUTING:\n  0 2\n  2 0"));
    // After the push, the hub equals the snapshot.
    const TRun after = Cli({"diff", file});
    RUN_OK(after);
    QCOMPARE(after.out, QString());
}

// quarvel-hubsim --snapshot of a snapshot taken from a hub reproduces that hub: diff exits 0.
void TestE2ECli::simulatorStartsFromASnapshot() {
    fSim = std::make_unique<THubSimProcess>();
    QVERIFY2(fSim->Start({"--inputs", "288", "--outputs", "288", "--serial", "288", "--monitoring", "8",
                          "--unfitted", "in:145-288,out:145-288,serial:145-288", "--alarm", "Fan=ok"}),
             qPrintable(fSim->Error()));
    // Output 5 from input 9, and output 6 from the input labelled Input 100, in one call.
    RUN_OK(Cli({"route", "5", "9", "6", "Input 100"}));
    RUN_OK(Cli({"route", "--level", "serial", "17", "21"}));
    RUN_OK(Cli({"route", "--level", "monitoring", "3", "4"}));
    const QString file = Path("hub288.hubsnap");
    RUN_OK(Cli({"snapshot", file}));

    // A second simulator built only from the snapshot file, on its own port.
    THubSimProcess copy;
    QVERIFY2(copy.Start({"--snapshot", file}), qPrintable(copy.Error()));
    const QString copyAddress = QStringLiteral("127.0.0.1:%1").arg(copy.Port());
    const TRun diff = Cli({"diff", file}, copyAddress);
    RUN_OK(diff);
    QCOMPARE(diff.out, QString());
    // And the copy's own snapshot holds the same blocks (the time taken aside).
    const QString again = Path("again.hubsnap");
    RUN_OK(Cli({"snapshot", again}, copyAddress));
    // Drops everything before the first empty line, which is the snapshot header with its time
    // taken. The rest of the blocks must match exactly.
    const auto blocks = [](const QByteArray& b) { return b.mid(b.indexOf("\r\n\r\n")); };
    QCOMPARE(blocks(ReadBytes(again)), blocks(ReadBytes(file)));
}

void TestE2ECli::snapshotFileProblems_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("bytes"); // written to FILE first; null: no file
    QTest::addColumn<QString>("error");    // standard error, FILE for the path
    QTest::newRow("missing") << QStringList{"push", "FILE"} << QByteArray()
                             << "quarvel-cli: Cannot open file \"FILE\". No such file or directory; nothing was sent\n";
    QTest::newRow("not a snapshot")
        << QStringList{"diff", "FILE"} << QByteArray("OUTPUT LABELS:\n0 A\n\n")
        << "quarvel-cli: FILE: not a hub snapshot (it does not begin with \"QUARVEL SNAPSHOT:\"); nothing was sent\n";
    QTest::newRow("not UTF-8") << QStringList{"--json", "push", "FILE"}
                               << QByteArray("QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\n"
                                             "VIDEOHUB DEVICE:\nVideo inputs: 2\nVideo outputs: 2\n\n"
                                             "OUTPUT LABELS:\n0 Caf\xE9\n\nEND PRELUDE:\n\n")
                               << "quarvel-cli: FILE: line 10 is not UTF-8 text; a snapshot is UTF-8; nothing was sent\n";
    QTest::newRow("hand-edited: push sends nothing")
        << QStringList{"push", "FILE"}
        << QByteArray("QUARVEL SNAPSHOT:\nVersion: 1\nTaken: 2026-12-13T14:05:00Z\n\nVIDEOHUB DEVICE:\n"
                      "Video inputs: 12\nVideo outputs: 12\n\nOUTPUT LABELS:\n0 Renamed\n40 Far\n\nEND PRELUDE:\n\n")
        << "quarvel-cli: FILE: Line 11: port 40 is beyond the 12 video outputs of this snapshot; the line was "
           "skipped; nothing was sent\n";
}

// A snapshot that cannot be read as one exits 5 with the reason, and the hub is left as it was.
void TestE2ECli::snapshotFileProblems() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString file = Path("bad.hubsnap");
    // isNull, not isEmpty, tells the missing-file row apart from the others.
    if (!bytes.isNull())
        WriteBytes(file, bytes);
    args.replaceInStrings(QStringLiteral("FILE"), file);
    const TRun run = Cli(args);
    // A snapshot that cannot be read exits 5 with only standard error. The text must match whole.
    QCOMPARE(run.code, 5);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, error.replace(QStringLiteral("FILE"), file));
    // Output 1 keeps its label, so the renaming line was not sent.
    QCOMPARE(Cli({"labels"}).Lines().at(12), QStringLiteral("output\t1\tProgram Monitor"));
    // Nothing but the listing's ping reached the hub.
    QCOMPARE(fSim->Log().count("hubsim: from client"), 1);
}

} // namespace tst_e2e_cli

QUARVEL_TEST_GUILESS_MAIN(tst_e2e_cli, tst_e2e_cli::TestE2ECli)
#include "tst_e2e_cli.moc"
