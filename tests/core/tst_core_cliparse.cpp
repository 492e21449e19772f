// quarvel-cli's command line as a table: arguments in, the parsed command or the usage error out.
// The parser is a pure function; nothing here needs a hub.

#include "cli/uCliArgs.h"
#include "test_main.h"

#include <QtTest>

// Both enums are used directly as QTest column types through addColumn and QFETCH, which requires
// them to be registered as metatypes; TPortLevel is carried as an int column instead.
Q_DECLARE_METATYPE(TCliParseOutcome)
Q_DECLARE_METATYPE(TCliCommandKind)

namespace tst_core_cliparse {

namespace {

// What a row expects of a parse that succeeds.
struct TExpected {
    TCliCommandKind command = TCliCommandKind::cckStatus;
    QString address = QStringLiteral("10.0.0.5");
    QString port = QStringLiteral("9990");
    // This is the timeout the parser reports when no --timeout is given, as the bare "status" row
    // checks.
    int timeoutMs = 5000;
    bool json = false;
    QStringList operands = {}; // route pairs flattened, or the destination, or the file name
    // Zero means no --duration was given, as in "watch until interrupted".
    int durationMs = 0;
    // Video is what the parser reports without --level; the row "--level video is the default"
    // shows that an explicit video level compares equal to it.
    TPortLevel level = TPortLevel::plVideo;
};

// Builds an argv of the program name, --hub and the hub value, followed by rest. The second
// parameter lets rows try other address forms, including empty and malformed ones.
QStringList Hub(const QStringList& rest, const QString& hub = QStringLiteral("10.0.0.5")) {
    return QStringList{QStringLiteral("quarvel-cli"), QStringLiteral("--hub"), hub} + rest;
}

// Flattens the three places where the parser keeps operands into one list: each route pair as
// destination then source, then destination, then fileName. For example, "route 1 6" gives {"1",
// "6"}. isNull means an unset field adds nothing, while a field set to an empty string would still
// be listed.
QStringList Operands(const TCliInvocation& parsed) {
    QStringList operands;
    for (const TCliRoutePair& pair : parsed.routes)
        operands << pair.destination << pair.source;
    if (!parsed.destination.isNull())
        operands << parsed.destination;
    if (!parsed.fileName.isNull())
        operands << parsed.fileName;
    return operands;
}

} // namespace

// Each _data slot fills a table, and Qt runs the slot of the same name once per row.
class TestCliParse : public QObject {
    Q_OBJECT
private slots:
    void runs_data();
    void runs();
    void pushChoices_data();
    void pushChoices();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion_data();
    void helpAndVersion();
};

// The column names and types must match both the streaming order in the row lambda and the QFETCH
// calls in runs.
void TestCliParse::runs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<TCliCommandKind>("command");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<int>("level");

    // Streams a TExpected into one row; the order here must follow the addColumn order above.
    // Level is cast to int to fit the int column.
    const auto row = [](const char* name, const QStringList& args, const TExpected& e) {
        QTest::newRow(name) << args << e.command << e.address << e.port << e.timeoutMs << e.json << e.operands
                            << e.durationMs << int(e.level);
    };
    using K = TCliCommandKind;
    // An empty initializer takes every default, so this row pins the defaults themselves.
    row("status", Hub({"status"}), {});
    row("routes", Hub({"routes"}), {.command = K::cckRoutes});
    row("labels", Hub({"labels"}), {.command = K::cckLabels});
    row("locks", Hub({"locks"}), {.command = K::cckLocks});
    row("dump --json", Hub({"dump", "--json"}), {.command = K::cckDump, .json = true});
    // Options may follow the command; --timeout is in seconds, so 2 becomes 2 * 1000 = 2000 ms.
    row("options after the command", {"quarvel-cli", "status", "--hub", "10.0.0.5", "--timeout", "2"},
        {.timeoutMs = 2000});
    // The "--hub=VALUE" form gives the same result as "--hub VALUE".
    row("--hub=ADDRESS", {"quarvel-cli", "--hub=10.0.0.5", "status"}, {});
    // "host:port" is split into address and port, each kept as text.
    row("address with port", Hub({"status"}, "hub.studio.lan:9991"),
        {.address = "hub.studio.lan", .port = "9991"});
    // The leading zero is dropped, so the parsed port equals the default string "9990".
    row("port with leading zeros", Hub({"status"}, "10.0.0.5:09990"), {});
    // The brackets separate an IPv6 address from its port and are not part of the parsed address.
    row("IPv6 in brackets with port", Hub({"status"}, "[fe80::1]:9991"),
        {.address = "fe80::1", .port = "9991"});
    row("IPv6 in brackets", Hub({"status"}, "[::1]"), {.address = "::1"});
    // Without brackets, the colons of an IPv6 address are not taken as a port separator, so the
    // port stays 9990.
    row("IPv6 without brackets", Hub({"status"}, "fe80::1"), {.address = "fe80::1"});
    // 0.25 s * 1000 = 250 ms.
    row("fractional timeout", Hub({"--timeout", "0.25", "status"}), {.timeoutMs = 250});
    // 0.0001 s is 0.1 ms, which the parser reports as 1 ms, not 0.
    row("tiny timeout rounds up to 1 ms", Hub({"--timeout", "0.0001", "status"}), {.timeoutMs = 1});
    row("route by numbers", Hub({"route", "1", "6"}), {.command = K::cckRoute, .operands = {"1", "6"}});
    // Operands pair up as DEST SOURCE in order, so "Program" gets "Camera 3" and "2" gets "Graph".
    // A label with a blank stays one operand because it arrives as one argv element.
    row("route by labels, two pairs", Hub({"route", "Program", "Camera 3", "2", "Graph"}),
        {.command = K::cckRoute, .operands = {"Program", "Camera 3", "2", "Graph"}});
    // "--" ends option parsing and is not an operand, so "-Cam" is kept as a source label instead
    // of failing as an unknown option.
    row("route with a label that starts with a dash", Hub({"route", "--", "1", "-Cam"}),
        {.command = K::cckRoute, .operands = {"1", "-Cam"}});
    row("lock", Hub({"lock", "3"}), {.command = K::cckLock, .operands = {"3"}});
    row("unlock by label", Hub({"unlock", "Studio Monitor"}),
        {.command = K::cckUnlock, .operands = {"Studio Monitor"}});
    row("force-unlock", Hub({"force-unlock", "12"}), {.command = K::cckForceUnlock, .operands = {"12"}});
    row("save-routing", Hub({"save-routing", "a.vhpref"}),
        {.command = K::cckSaveRouting, .operands = {"a.vhpref"}});
    row("load-routing", Hub({"load-routing", "a.vhpref"}),
        {.command = K::cckLoadRouting, .operands = {"a.vhpref"}});
    // A file name containing a blank is kept whole.
    row("save-labels", Hub({"save-labels", "b c.vhlabels"}),
        {.command = K::cckSaveLabels, .operands = {"b c.vhlabels"}});
    row("load-labels", Hub({"load-labels", "b.vhlabels"}),
        {.command = K::cckLoadLabels, .operands = {"b.vhlabels"}});
    row("watch until interrupted", Hub({"watch"}), {.command = K::cckWatch});
    // Options follow the command; 1.5 s becomes 1500 ms.
    row("watch --duration --json", Hub({"watch", "--duration", "1.5", "--json"}),
        {.command = K::cckWatch, .json = true, .durationMs = 1500});
    using L = TPortLevel;
    row("alarms", Hub({"alarms"}), {.command = K::cckAlarms});
    // --level is accepted on either side of the command, as the next row shows.
    row("--level before the command", Hub({"--level", "serial", "routes"}),
        {.command = K::cckRoutes, .level = L::plSerial});
    row("--level after the command", Hub({"routes", "--level", "serial"}),
        {.command = K::cckRoutes, .level = L::plSerial});
    row("link two serial ports", Hub({"route", "--level", "serial", "17", "21"}),
        {.command = K::cckRoute, .operands = {"17", "21"}, .level = L::plSerial});
    // This uses the "--level=serial" form. "none" passes through as an ordinary source operand;
    // the help check expects this exact example.
    row("unlink a serial port", Hub({"route", "--level=serial", "17", "none"}),
        {.command = K::cckRoute, .operands = {"17", "none"}, .level = L::plSerial});
    row("--level after the operands", Hub({"route", "2", "7", "--level", "monitoring"}),
        {.command = K::cckRoute, .operands = {"2", "7"}, .level = L::plMonitoring});
    row("monitoring labels", Hub({"labels", "--level", "monitoring"}),
        {.command = K::cckLabels, .level = L::plMonitoring});
    row("processing locks", Hub({"locks", "--level", "processing"}),
        {.command = K::cckLocks, .level = L::plProcessing});
    // The word "frames" on the command line maps to plFrameBuffer.
    row("lock a frame buffer", Hub({"lock", "--level", "frames", "2"}),
        {.command = K::cckLock, .operands = {"2"}, .level = L::plFrameBuffer});
    row("force-unlock a serial port", Hub({"force-unlock", "3", "--level", "serial"}),
        {.command = K::cckForceUnlock, .operands = {"3"}, .level = L::plSerial});
    row("--level video is the default", Hub({"unlock", "1", "--level", "video"}),
        {.command = K::cckUnlock, .operands = {"1"}});
    row("snapshot", Hub({"snapshot", "show.hubsnap"}), {.command = K::cckSnapshot, .operands = {"show.hubsnap"}});
    // A global option such as --json may come before the command.
    row("diff --json", Hub({"--json", "diff", "show.hubsnap"}),
        {.command = K::cckDiff, .json = true, .operands = {"show.hubsnap"}});
    row("push one level", Hub({"push", "show.hubsnap", "--level", "serial"}),
        {.command = K::cckPush, .operands = {"show.hubsnap"}, .level = L::plSerial});
}

// push: --labels and --routes choose (neither: both), --level one level (none: every level).
void TestCliParse::pushChoices_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("labels");
    QTest::addColumn<bool>("routes");
    // levelGiven separates "no --level" from an explicit "--level video", because the level value
    // alone is video in both cases, as the third row shows.
    QTest::addColumn<bool>("levelGiven");
    QTest::newRow("everything") << Hub({"push", "f"}) << true << true << false;
    QTest::newRow("--labels") << Hub({"push", "--labels", "f"}) << true << false << false;
    QTest::newRow("--routes --level video") << Hub({"push", "f", "--routes", "--level", "video"}) << false << true
                                            << true;
    // Naming both flags gives the same result as naming neither.
    QTest::newRow("both named") << Hub({"push", "f", "--routes", "--labels"}) << true << true << false;
}

void TestCliParse::pushChoices() {
    QFETCH(QStringList, args);
    const TCliInvocation parsed = ParseCliArguments(args);
    // The outcome is checked first, so a usage error fails here instead of on the flags.
    QCOMPARE(parsed.outcome, TCliParseOutcome::cpoRun);
    QTEST(parsed.pushLabels, "labels");
    QTEST(parsed.pushRoutes, "routes");
    QTEST(parsed.levelGiven, "levelGiven");
}

void TestCliParse::runs() {
    QFETCH(QStringList, args);
    QFETCH(TCliCommandKind, command);
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(int, timeoutMs);
    QFETCH(bool, json);
    QFETCH(QStringList, operands);
    QFETCH(int, durationMs);
    QFETCH(int, level);

    const TCliInvocation parsed = ParseCliArguments(args);
    // On failure the parser's text, which holds the usage message, is printed, so the message
    // shows why the row did not parse.
    QVERIFY2(parsed.outcome == TCliParseOutcome::cpoRun, qPrintable(parsed.text));
    QCOMPARE(parsed.command, command);
    QCOMPARE(parsed.hubAddress, address);
    QCOMPARE(parsed.hubPort, port);
    QCOMPARE(parsed.timeoutMs, timeoutMs);
    QCOMPARE(parsed.json, json);
    // Operands lets one column cover routes, the destination and the file name alike.
    QCOMPARE(Operands(parsed), operands);
    QCOMPARE(parsed.durationMs, durationMs);
    QCOMPARE(int(parsed.level), level);
}

void TestCliParse::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    // Each message is compared exactly, so any change in the parser's wording breaks these rows.
    QTest::addColumn<QString>("reason"); // the whole message

    // With neither a command nor a hub, the missing command is reported, so that check comes
    // before the hub check.
    QTest::newRow("nothing") << QStringList{"quarvel-cli"} << "No command given";
    QTest::newRow("no command") << QStringList{"quarvel-cli", "--hub", "h"} << "No command given";
    QTest::newRow("no hub") << QStringList{"quarvel-cli", "status"}
                            << "No hub given: --hub NAME or ADDRESS[:PORT] is required";
    // A --hub given as the last argument reports the missing value, not "No hub given".
    QTest::newRow("--hub without its value")
        << QStringList{"quarvel-cli", "status", "--hub"} << "Missing value after '--hub'.";
    QTest::newRow("--hub twice") << Hub({"--hub", "h2", "status"}) << "--hub is given more than once";
    // The message names the option without its leading dashes.
    QTest::newRow("unknown option") << Hub({"--bogus", "status"}) << "Unknown option 'bogus'.";
    QTest::newRow("unknown command") << Hub({"rout", "1", "2"}) << "Unknown command \"rout\"";
    // Command names are matched case-sensitively.
    QTest::newRow("command in capitals") << Hub({"STATUS"}) << "Unknown command \"STATUS\"";
    QTest::newRow("listing with an argument") << Hub({"routes", "1"}) << "routes takes no arguments";
    QTest::newRow("watch with an argument") << Hub({"watch", "5"}) << "watch takes no arguments";
    QTest::newRow("route without pairs")
        << Hub({"route"}) << "route takes pairs of arguments: DEST SOURCE [DEST SOURCE ...]";
    QTest::newRow("route with half a pair")
        << Hub({"route", "1", "2", "3"}) << "route takes pairs of arguments: DEST SOURCE [DEST SOURCE ...]";
    QTest::newRow("lock without output") << Hub({"lock"}) << "lock takes one argument: DEST";
    QTest::newRow("unlock with two outputs")
        << Hub({"unlock", "1", "2"}) << "unlock takes one argument: DEST";
    QTest::newRow("load-labels without file")
        << Hub({"load-labels"}) << "load-labels takes one argument: FILE";
    // The empty string counts as the one argument, so the count check passes; the non-empty check
    // then rejects it.
    QTest::newRow("save-routing to an empty name")
        << Hub({"save-routing", ""}) << "save-routing needs a non-empty argument";
    QTest::newRow("empty address") << Hub({"status"}, "") << "The hub address \"\" names no host";
    QTest::newRow("port without host")
        << Hub({"status"}, ":9990") << "The hub address \":9990\" names no host";
    // "h:" yields an empty port, which is quoted as "" in the message.
    QTest::newRow("colon without port")
        << Hub({"status"}, "h:") << "The hub port \"\" is not a number from 1 to 65535";
    QTest::newRow("port 0") << Hub({"status"}, "h:0") << "The hub port \"0\" is not a number from 1 to 65535";
    QTest::newRow("port too large") << Hub({"status"}, "h:65536")
                                    << "The hub port \"65536\" is not a number from 1 to 65535";
    QTest::newRow("port not a number")
        << Hub({"status"}, "h:99x") << "The hub port \"99x\" is not a number from 1 to 65535";
    // A sign is refused, so the port must be digits only and in range 1 to 65535.
    QTest::newRow("port with a sign")
        << Hub({"status"}, "h:+99") << "The hub port \"+99\" is not a number from 1 to 65535";
    QTest::newRow("bracket not closed")
        << Hub({"status"}, "[::1") << "The hub address \"[::1\" has no closing ']'";
    QTest::newRow("text after the bracket")
        << Hub({"status"}, "[::1]9990") << "Unexpected text after ']' in the hub address \"[::1]9990\"";
    // One template with the value inserted serves every rejected timeout. "86401" is one second
    // past a day of 86400 s, "0" and "-1" are not above 0, "nan" and "inf" are not accepted, and
    // "" is empty.
    const QString badTimeout =
        QStringLiteral("--timeout \"%1\" is not a number of seconds above 0 and up to a day");
    for (const char* value : {"0", "-1", "abc", "nan", "inf", "86401", ""})
        QTest::newRow(qPrintable(QStringLiteral("timeout \"%1\"").arg(value)))
            << Hub({"--timeout", value, "status"}) << badTimeout.arg(value);
    QTest::newRow("unknown level")
        << Hub({"routes", "--level", "audio"})
        << "--level \"audio\" is not a level: video, monitoring, serial, processing or "
           "frames";
    // Commands outside the listed set reject --level even though the level name itself is valid.
    QTest::newRow("--level for a command without levels")
        << Hub({"status", "--level", "serial"})
        << "--level is for routes, labels, locks, route, lock, unlock, force-unlock and push";
    QTest::newRow("--level for alarms")
        << Hub({"alarms", "--level", "serial"})
        << "--level is for routes, labels, locks, route, lock, unlock, force-unlock and push";
    QTest::newRow("--labels for another command") << Hub({"diff", "f", "--labels"})
                                                  << "--labels and --routes are for push only";
    QTest::newRow("push without a file") << Hub({"push"}) << "push takes one argument: FILE [--labels] [--routes] "
                                                             "[--level LEVEL]";
    QTest::newRow("--level twice") << Hub({"routes", "--level", "serial", "--level", "video"})
                                   << "--level is given more than once";
    // The level is valid and the command accepts --level, but this pair is refused as a
    // combination.
    QTest::newRow("labels of processing units")
        << Hub({"labels", "--level", "processing"}) << "Processing units have no labels";
    QTest::newRow("alarms with an argument") << Hub({"alarms", "x"}) << "alarms takes no arguments";
    QTest::newRow("duration for another command")
        << Hub({"routes", "--duration", "2"}) << "--duration is for watch and tally only";
    // --duration uses the same range rule as --timeout.
    QTest::newRow("duration 0") << Hub({"watch", "--duration", "0"})
                                << "--duration \"0\" is not a number of seconds above 0 and up to a day";
}

void TestCliParse::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const TCliInvocation parsed = ParseCliArguments(args);
    QCOMPARE(parsed.outcome, TCliParseOutcome::cpoUsageError);
    QCOMPARE(parsed.text, reason);
}

void TestCliParse::helpAndVersion_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<TCliParseOutcome>("outcome");
    QTest::newRow("--help") << QStringList{"quarvel-cli", "--help"} << TCliParseOutcome::cpoHelp;
    // -h wins even with a command and no hub, so the missing-hub error is never reported.
    QTest::newRow("-h with a command and no hub")
        << QStringList{"quarvel-cli", "route", "-h"} << TCliParseOutcome::cpoHelp;
    QTest::newRow("--version") << QStringList{"quarvel-cli", "--version"} << TCliParseOutcome::cpoVersion;
    // -v after an otherwise complete command still gives the version instead of running.
    QTest::newRow("-v after a full command") << Hub({"status", "-v"}) << TCliParseOutcome::cpoVersion;
}

// Help and version need no hub and win over a command; the help names every command and option.
void TestCliParse::helpAndVersion() {
    QFETCH(QStringList, args);
    QFETCH(TCliParseOutcome, outcome);
    const TCliInvocation parsed = ParseCliArguments(args);
    QCOMPARE(parsed.outcome, outcome);
    if (outcome == TCliParseOutcome::cpoVersion) {
        // The adjacent string literals join at compile time into "quarvel-cli " followed by
        // QUARVEL_VERSION.
        QCOMPARE(parsed.text, QStringLiteral("quarvel-cli " QUARVEL_VERSION));
        return;
    }
    QVERIFY(parsed.text.startsWith(QStringLiteral("Usage: quarvel-cli --hub NAME|ADDRESS[:PORT]")));
    // Each word need only appear somewhere in the help; its order and position are not checked.
    for (const char* word : {"--hub",
                             "--timeout",
                             "--json",
                             "--duration",
                             "--version",
                             "status",
                             "routes",
                             "labels",
                             "locks",
                             "dump",
                             "route DEST SOURCE",
                             "lock DEST",
                             "unlock DEST",
                             "force-unlock DEST",
                             "save-routing FILE",
                             "load-routing FILE",
                             "save-labels FILE",
                             "load-labels FILE",
                             "watch",
                             "alarms",
                             "--level",
                             "route --level serial 17 none",
                             "Exit status"})
        QVERIFY2(parsed.text.contains(QLatin1String(word)), word);
}

} // namespace tst_core_cliparse

QUARVEL_TEST_GUILESS_MAIN(tst_core_cliparse, tst_core_cliparse::TestCliParse)
#include "tst_core_cliparse.moc"
