// The real quarvel program's command-line conventions, run as a process: --help and --version print
// to standard output and exit 0 (also behind Qt's own options, which QApplication takes away before
// our parser), and an unknown option is a usage error on standard error with exit status 2, before
// any window opens.

#include "test_main.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

namespace tst_e2e_cmdline {

namespace {

constexpr int RunMs = 10000; // a cold start of a Qt program on a busy machine

} // namespace

class TestE2ECommandLine : public QObject {
    Q_OBJECT
private slots:
    void conventions_data();
    void conventions();
};

void TestE2ECommandLine::conventions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // pattern the whole standard output must match
    QTest::addColumn<QString>("err"); // pattern standard error must contain (empty: anything)

    const QString version = QRegularExpression::escape(QStringLiteral("Quarvel " QUARVEL_VERSION "\n"));
    const QString help =
        QStringLiteral("Usage: \\S*quarvel \\[options\\] \\[ADDRESS\\[:PORT\\]\\] \\[auto\\]\n"
                       "(.*\n)*.*--version.*\n(.*\n)*");
    const QString usage = QStringLiteral("quarvel: Unknown option 'bogus'\\.\nTry 'quarvel --help'");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << help << QString();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help << QString();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
    QTest::newRow("after Qt's options")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--version"} << 0 << version
        << QString();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString() << usage;
    QTest::newRow("unknown option with an address")
        << QStringList{"--bogus", "127.0.0.1:1", "auto"} << 2 << QString() << usage;
}

void TestE2ECommandLine::conventions() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(QUARVEL_APP_PATH), args);
    QVERIFY(app.waitForStarted(RunMs));
    if (!app.waitForFinished(RunMs)) {
        app.kill();
        app.waitForFinished(RunMs);
        QFAIL("the program did not exit by itself");
    }
    const QString stdOut = QString::fromLocal8Bit(app.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(app.readAllStandardError());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == exitCode,
             qPrintable(QStringLiteral("exit %1\n%2").arg(app.exitCode()).arg(stdErr)));
    const QRegularExpression whole(QRegularExpression::anchoredPattern(out));
    QVERIFY2(whole.match(stdOut).hasMatch(), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() || QRegularExpression(err).match(stdErr).hasMatch(), qPrintable(stdErr));
}

} // namespace tst_e2e_cmdline

QUARVEL_TEST_GUILESS_MAIN(tst_e2e_cmdline, tst_e2e_cmdline::TestE2ECommandLine)
#include "tst_e2e_cmdline.moc"
