// The window around the specified client area: the menu bar above it, the status bar below it, and
// what the status bar says about the link, waiting commands and refused routes.

#include "control/uRouteRequests.h"
#include "hub/uHubStatusText.h"
#include "transport/uTextProtocol.h"
#include "ui/uQuarvelWindow.h"
#include "ui/uStatusLine.h"
#include "window_test_support.h"

#include <QMenuBar>
#include <QStatusBar>
#include <QtTest>

namespace {

QByteArray Prelude() {
    return SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 4, 4) + "VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 3\n\n";
}

// A shown shell whose form is connected to hub with its lists built.
std::unique_ptr<TQuarvelWindow> StartShell(const TLoopbackHub& hub) {
    auto shell = std::make_unique<TQuarvelWindow>(QStringList{hub.Address(), QStringLiteral("auto")});
    shell->show();
    QTest::qWaitFor([&] { return shell->Form().vh->IsConnected() && shell->Form().finitialsetup; }, WaitMs);
    return shell;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void init() { fErrors = std::make_unique<TErrorRecorder>(); }
    void cleanup() {
        QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
        fErrors.reset();
    }
    void clientAreaKeepsItsPlace();
    void linkStates();
    void waitingAndDroppedCommands();
    void refusedRouteNoticed();
    void noticesLastTenSeconds();
    void fileCommandsFollowTheConnection();

private:
    std::unique_ptr<TErrorRecorder> fErrors;
};

// The menu bar is above and the status bar below the 980 x 571 client area; nothing in it moves.
void TestShell::clientAreaKeepsItsPlace() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    QCOMPARE(shell->windowTitle(), QStringLiteral("Quarvel"));
    TForm8& form = shell->Form();
    QCOMPARE(form.size(), QSize(TForm8::ClientWidth, TForm8::ClientHeight));
    QCOMPARE(form.y(), shell->menuBar()->height());
    QCOMPARE(shell->statusBar()->y(), form.geometry().bottom() + 1);
    QCOMPARE(form.DrawGrid1->geometry(), QRect(3, 0, 798, 446));
}

// What the link is doing, in plain words, in each state.
void TestShell::linkStates() {
    TLoopbackHub hub(Prelude());
    const QString where = hub.Address();
    auto shell = StartShell(hub);
    TStatusLine& line = shell->StatusLine();
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(), QStringLiteral("Connected to Test Hub at %1").arg(where), WaitMs);
    hub.DropClients();
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(),
                              QStringLiteral("Link to %1 lost (closed by the hub). Reconnecting…").arg(where), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(), QStringLiteral("Connected to Test Hub at %1").arg(where),
                              TTextProtocol::RetryDelayMs + WaitMs);
    shell->Form().Button2Click();
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(), QStringLiteral("Disconnected"), WaitMs);
    // A port where nothing listens: refused, and retried.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(closed.serverPort());
    closed.close();
    shell->Form().ipaddredit->setText(QStringLiteral("127.0.0.1:") + port);
    shell->Form().Button1Click();
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(),
                              QStringLiteral("Cannot connect to 127.0.0.1:%1: Connection refused. Retrying…").arg(port),
                              WaitMs);
}

// Commands made while the link is down wait, the status bar counts them, and Disconnect drops them
// and says how many.
void TestShell::waitingAndDroppedCommands() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    TForm8& form = shell->Form();
    hub.DropClients();
    QTRY_VERIFY_WITH_TIMEOUT(!form.vh->IsConnected(), WaitMs);
    form.vh->SetRoutes({{"0", "1"}});
    form.vh->SetRoutes({{"1", "2"}});
    QTRY_COMPARE_WITH_TIMEOUT(shell->StatusLine().WaitingText(), QStringLiteral("2 commands waiting"), WaitMs);
    form.Button2Click();
    QTRY_COMPARE_WITH_TIMEOUT(shell->StatusLine().NoticeText(), QStringLiteral("2 waiting commands were dropped"),
                              WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(shell->StatusLine().WaitingText(), QString(), WaitMs);
}

void TestShell::refusedRouteNoticed() {
    TLoopbackHub hub(Prelude());
    hub.SetAnswer([](const QByteArray&) { return QByteArray("NAK\n\n"); });
    auto shell = StartShell(hub);
    TForm8& form = shell->Form();
    QVERIFY(form.RouteRequests().RequestRoute(form.vh->Outputs().value("2"), form.vh->Inputs().value("3")));
    QTRY_COMPARE_WITH_TIMEOUT(shell->StatusLine().NoticeText(),
                              QStringLiteral("Route from In 3 to Out 2 was refused by the hub"), WaitMs);
    QVERIFY(!form.RouteRequests().IsPending("2"));
}

// Each notice stays NoticeMs after it came, newest first.
void TestShell::noticesLastTenSeconds() {
    TVideoHub hub;
    QStatusBar bar;
    qint64 now = 0;
    TStatusLine line(bar, hub, [&now] { return now; });
    QCOMPARE(line.LinkText(), QStringLiteral("Disconnected"));
    line.ShowNotice(QStringLiteral("first"));
    now += 4000;
    line.ShowNotice(QStringLiteral("second"));
    QCOMPARE(line.NoticeText(), QStringLiteral("second · first"));
    now += TStatusLine::NoticeMs - 4000 - 1;
    line.Refresh();
    QCOMPARE(line.NoticeText(), QStringLiteral("second · first"));
    now += 1;
    line.Refresh();
    QCOMPARE(line.NoticeText(), QStringLiteral("second"));
    now += 4000;
    line.Refresh();
    QCOMPARE(line.NoticeText(), QString());
}

// The file commands are in the File menu and, like the side panel's buttons, there while connected.
void TestShell::fileCommandsFollowTheConnection() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    QTRY_VERIFY_WITH_TIMEOUT(shell->SaveRoutingAction->isEnabled(), WaitMs);
    QCOMPARE(shell->QuitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    shell->Form().Button2Click();
    QTRY_VERIFY_WITH_TIMEOUT(!shell->SaveRoutingAction->isEnabled(), WaitMs);
    QVERIFY(!shell->LoadLabelsAction->isEnabled());
}

QTEST_MAIN(TestShell)
#include "tst_ui_shell.moc"
