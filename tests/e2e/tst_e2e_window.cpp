// The real quarvel program against the real hub simulator, both started as
// processes: the program connects at start-up ("auto") and holds the
// connection, as the simulator's own log shows; also with Qt's own options in
// front of the address, or the address behind a double dash.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include "hubsim_process.h"
#include "test_main.h"

#include <QtTest>

namespace tst_e2e_window {

namespace {

constexpr int StartMs = 10000; // a cold start of a Qt program on a busy machine
constexpr int HoldMs = 2000;

} // namespace

class TestE2EWindow : public QObject {
    Q_OBJECT
private slots:
    void connectsAtStartAndHolds_data();
    void connectsAtStartAndHolds();
};

void TestE2EWindow::connectsAtStartAndHolds_data() {
    QTest::addColumn<QStringList>("args"); // HUB stands for the simulator's address
    QTest::newRow("address auto") << QStringList{"HUB", "auto"};
    QTest::newRow("Qt's options first")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "HUB", "auto"};
    QTest::newRow("after a double dash") << QStringList{"--", "HUB", "auto"};
}

void TestE2EWindow::connectsAtStartAndHolds() {
    QFETCH(QStringList, args);
    THubSimProcess sim;
    QVERIFY2(sim.Start({QStringLiteral("--verbose")}), qPrintable(sim.Error()));
    args.replaceInStrings(QStringLiteral("HUB"), QStringLiteral("127.0.0.1:%1").arg(sim.Port()));

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(QUARVEL_APP_PATH), args);
    QVERIFY(app.waitForStarted(StartMs));

    // The simulator sees the program connect and sends it its state.
    QVERIFY2(sim.WaitForLog("hubsim: client 1 connected from 127.0.0.1", StartMs), sim.Log().constData());
    QVERIFY(sim.WaitForLog("VIDEO OUTPUT ROUTING:", StartMs));

    // The connection is held: no disconnect while the program runs.
    QTest::qWait(HoldMs);
    sim.Log();
    QCOMPARE(app.state(), QProcess::Running);
    QVERIFY2(!sim.Log().contains("disconnected"), sim.Log().constData());
    QVERIFY2(!sim.Log().contains("hubsim: client 2"), "the program connected more than once");

    // It was the program's connection: ending the program ends it.
    app.kill();
    QVERIFY(app.waitForFinished(StartMs));
    QVERIFY(sim.WaitForLog("hubsim: client 1 disconnected", StartMs));
    QCOMPARE(sim.Process().state(), QProcess::Running);
}

} // namespace tst_e2e_window

QUARVEL_TEST_GUILESS_MAIN(tst_e2e_window, tst_e2e_window::TestE2EWindow)
#include "tst_e2e_window.moc"
