// The program's command line: positional arguments reach the window as typed (an empty argument 1
// included), --help and --version are recognised wherever they stand, and an unknown option is an
// error instead of being skipped.

#include "ui/uCommandLine.h"
#include "test_main.h"

#include <QCoreApplication>
#include <QtTest>

// Checks ParseCommandLine against tables of argument lists. Each row of the first table gives the
// arguments after the program name, the expected outcome (Run, Help, Version or Error), the
// positionals kept, and either the exact version text or a fragment of the error text. A second
// table checks --hub values, flattened into "name address port" strings joined by "; ". A last
// test checks that the help text names the usage line and options. Q_DECLARE_METATYPE lets the
// outcome enum sit in a data column.
Q_DECLARE_METATYPE(TCommandLineOutcome)

namespace tst_ui_commandline {

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parses_data();
    void parses();
    void hubs_data();
    void hubs();
    void helpNamesTheArguments();
};

// This runs inside qExec, after NameApplication has named the application after the test, so it
// replaces that name; the version rows expect "Quarvel 9.8.7" from these two values.
void TestCommandLine::initTestCase() {
    QCoreApplication::setApplicationName(QStringLiteral("Quarvel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
}

void TestCommandLine::parses_data() {
    QTest::addColumn<QStringList>("args"); // after the program name
    QTest::addColumn<TCommandLineOutcome>("outcome");
    QTest::addColumn<QStringList>("positionals");
    QTest::addColumn<QString>("text"); // Version: the whole text; Error: a part of it

    using O = TCommandLineOutcome;
    // A null string fills the text column of Run and Help rows, whose text parses() never
    // compares.
    const QString none;
    QTest::newRow("nothing") << QStringList{} << O::Run << QStringList{} << none;
    QTest::newRow("address") << QStringList{"10.0.0.5"} << O::Run << QStringList{"10.0.0.5"} << none;
    QTest::newRow("address and auto")
        << QStringList{"10.0.0.5:9990", "auto"} << O::Run << QStringList{"10.0.0.5:9990", "auto"} << none;
    QTest::newRow("empty address kept")
        << QStringList{"", "auto"} << O::Run << QStringList{"", "auto"} << none;
    QTest::newRow("both empty kept") << QStringList{"", ""} << O::Run << QStringList{"", ""} << none;
    QTest::newRow("case kept") << QStringList{"hub", "AUTO"} << O::Run << QStringList{"hub", "AUTO"} << none;
    // Arguments after "--" are taken as positionals, so "-odd" is kept rather than reported as an
    // unknown option.
    QTest::newRow("after a double dash")
        << QStringList{"--", "-odd", "auto"} << O::Run << QStringList{"-odd", "auto"} << none;
    QTest::newRow("--help") << QStringList{"--help"} << O::Help << QStringList{} << none;
    QTest::newRow("-h") << QStringList{"-h"} << O::Help << QStringList{} << none;
    QTest::newRow("help after the address")
        << QStringList{"10.0.0.5", "auto", "--help"} << O::Help << QStringList{} << none;
    QTest::newRow("--version") << QStringList{"--version"} << O::Version << QStringList{}
                               << QStringLiteral("Quarvel 9.8.7");
    QTest::newRow("-v") << QStringList{"-v"} << O::Version << QStringList{}
                        << QStringLiteral("Quarvel 9.8.7");
    QTest::newRow("unknown long option")
        << QStringList{"--bogus"} << O::Error << QStringList{} << QStringLiteral("bogus");
    QTest::newRow("unknown option before the address")
        << QStringList{"--bogus", "10.0.0.5", "auto"} << O::Error << QStringList{} << QStringLiteral("bogus");
    QTest::newRow("unknown option after the address")
        << QStringList{"10.0.0.5", "auto", "--bogus"} << O::Error << QStringList{} << QStringLiteral("bogus");
    QTest::newRow("unknown short option")
        << QStringList{"-x", "10.0.0.5"} << O::Error << QStringList{} << QStringLiteral("x");
    QTest::newRow("value given to a flag")
        << QStringList{"--version=2"} << O::Error << QStringList{} << QStringLiteral("version");
    // QApplication takes Qt's own options away first; one that reaches the parser is unknown here.
    QTest::newRow("Qt option not taken away") << QStringList{"-platform", "offscreen"} << O::Error
                                              << QStringList{} << QStringLiteral("Unknown option");
}

void TestCommandLine::parses() {
    QFETCH(QStringList, args);
    QFETCH(TCommandLineOutcome, outcome);
    QFETCH(QStringList, positionals);
    QFETCH(QString, text);

    // ParseCommandLine takes the whole list with the program name first, so each row holds only
    // what follows it.
    args.prepend(QStringLiteral("quarvel"));
    const TCommandLine parsed = ParseCommandLine(args);
    QCOMPARE(parsed.outcome, outcome);
    QCOMPARE(parsed.positionals, positionals);
    // Version text must match exactly; Error text need only contain the row's fragment, and the
    // parser's text is the failure message.
    if (outcome == TCommandLineOutcome::Version)
        QCOMPARE(parsed.text, text);
    if (outcome == TCommandLineOutcome::Error)
        QVERIFY2(parsed.text.contains(text), qPrintable(parsed.text));
}

void TestCommandLine::hubs_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("hubs"); // name address port, "; " between hubs; "error: TEXT" for an error
    QTest::newRow("address only") << QStringList{"--hub", "10.0.0.5"} << "10.0.0.5:9990 10.0.0.5 9990";
    QTest::newRow("named with port")
        << QStringList{"--hub", "Studio A=10.0.0.5:9991"} << "Studio A 10.0.0.5 9991";
    QTest::newRow("repeated, order kept")
        << QStringList{"--hub", "B=127.0.0.1:1", "--hub", "A=127.0.0.1:2", "10.0.0.9"}
        << "B 127.0.0.1 1; A 127.0.0.1 2";
    // The brackets around an IPv6 address are not part of the expected address.
    QTest::newRow("IPv6 with port") << QStringList{"--hub", "v6=[::1]:9000"} << "v6 ::1 9000";
    QTest::newRow("bad port") << QStringList{"--hub", "A=10.0.0.5:99999"} << "error: 99999";
    QTest::newRow("empty name") << QStringList{"--hub", "=10.0.0.5"} << "error: empty name";
    QTest::newRow("no host") << QStringList{"--hub", "A=:9990"} << "error: names no host";
    QTest::newRow("no value") << QStringList{"--hub"} << "error: hub";
}

void TestCommandLine::hubs() {
    QFETCH(QStringList, args);
    QFETCH(QString, hubs);
    args.prepend(QStringLiteral("quarvel"));
    const TCommandLine parsed = ParseCommandLine(args);
    // mid(7) drops the seven-character "error: " prefix, so "error: 99999" checks that the error
    // text contains "99999".
    if (hubs.startsWith(QLatin1String("error: "))) {
        QCOMPARE(parsed.outcome, TCommandLineOutcome::Error);
        QVERIFY2(parsed.text.contains(hubs.mid(7)), qPrintable(parsed.text));
        return;
    }
    QCOMPARE(parsed.outcome, TCommandLineOutcome::Run);
    QStringList seen;
    for (const THubEntry& hub : parsed.hubs) {
        // Every hub given on the command line must be marked for this run only and for connecting
        // at start.
        QVERIFY(hub.thisRunOnly && hub.connectAtStart);
        seen << hub.name + u' ' + hub.address + u' ' + hub.port;
    }
    QCOMPARE(seen.join(QStringLiteral("; ")), hubs);
}

void TestCommandLine::helpNamesTheArguments() {
    const TCommandLine parsed = ParseCommandLine({QStringLiteral("quarvel"), QStringLiteral("--help")});
    QCOMPARE(parsed.outcome, TCommandLineOutcome::Help);
    // Each part is also the failure message, so a failed check names the missing text.
    for (const char* part :
         {"Usage:", "[ADDRESS[:PORT]] [auto]", "--help", "--version", "port 9990", "video crosspoint router"})
        QVERIFY2(parsed.text.contains(QLatin1String(part)), part);
}

} // namespace tst_ui_commandline

// Registers the class under tst_ui_commandline with a QCoreApplication, so that name as the
// program's first argument runs it.
QUARVEL_TEST_GUILESS_MAIN(tst_ui_commandline, tst_ui_commandline::TestCommandLine)
#include "tst_ui_commandline.moc"
