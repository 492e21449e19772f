// The window around the specified client area: the menu bar above it, the status bar below it, and
// what the status bar says about the link, waiting commands and refused routes.

#include "control/uRouteRequests.h"
#include "display/uDisplayRules.h"
#include "hub/uHubStatusText.h"
#include "test_main.h"
#include "transport/uTextProtocol.h"
#include "ui/uDisplaysDialog.h"
#include "ui/uHubBar.h"
#include "ui/uQuietCursor.h"
#include "ui/uQuarvelWindow.h"
#include "ui/uStatusLine.h"
#include "window_test_support.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStyleHints>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

namespace tst_ui_shell {

namespace {

QByteArray Prelude() {
    return SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 4, 4) +
           "VIDEO OUTPUT ROUTING:\n0 0\n1 1\n2 2\n3 3\n\n";
}

// Counts the events of one type that reach the objects it watches.
class TEventCounter : public QObject {
public:
    TEventCounter(QEvent::Type type, int& count) : fType(type), fCount(count) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == fType)
            ++fCount;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type fType;
    int& fCount;
};

// A shown shell whose form is connected to hub with its lists built.
std::unique_ptr<TQuarvelWindow> StartShell(const TLoopbackHub& hub) {
    auto shell = std::make_unique<TQuarvelWindow>(QStringList{hub.Address(), QStringLiteral("auto")});
    shell->show();
    if (!QTest::qWaitFor([&] { return shell->Form().vh->IsConnected() && shell->Form().finitialsetup; },
                         WaitMs))
        qWarning("the shell did not connect");
    return shell;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT
private slots:
    // The program's settings go to a folder of this test's own.
    void initTestCase() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fConfig.path()); }
    void init() { fErrors = std::make_unique<TErrorRecorder>(); }
    void cleanup() {
        QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
        fErrors.reset();
    }
    void clientAreaKeepsItsPlace();
    void twoHubsSideBySide();
    void displaysAppliedFromTheDialog();
    void linkStates();
    void waitingAndDroppedCommands();
    void refusedRouteNoticed();
    void noticesLastTenSeconds();
    void cursorStopsBlinkingWhenLeftAlone();
    void fileCommandsFollowTheConnection();
    void noticeOutlivesALinkLoss();
    void zoomSteps();
    void zoomKeepsHoveredCellUnderPointer();
    void zoomShortcuts();
    void requireShiftClickBothWays();

private:
    std::unique_ptr<TErrorRecorder> fErrors;
    QTemporaryDir fConfig;
};

// The menu bar is above and the status bar below the 980 x 571 client area; nothing in it moves.
void TestShell::clientAreaKeepsItsPlace() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    QCOMPARE(shell->windowTitle(), QStringLiteral("Quarvel"));
    TForm8& form = shell->Form();
    QCOMPARE(form.size(), QSize(TForm8::ClientWidth, TForm8::ClientHeight));
    // The form sits in the window's page of its hub: its place is taken in the window's terms.
    const QRect place(form.mapTo(shell.get(), QPoint(0, 0)), form.size());
    QCOMPARE(place.y(), shell->menuBar()->height());
    QCOMPARE(shell->statusBar()->y(), place.bottom() + 1);
    QCOMPARE(form.DrawGrid1->geometry(), QRect(3, 0, 798, 446));
}

// Two hubs in one window: each keeps its link while the other is shown; a route clicked on the
// second reaches only the second; the first going away shows "link lost" on its entry in the hub
// bar (and in the status bar, with its name) while the second stays usable.
void TestShell::twoHubsSideBySide() {
    auto first = std::make_unique<TLoopbackHub>(StraightThroughPrelude(QStringLiteral("AAAA00000001"), 12));
    TLoopbackHub second(StraightThroughPrelude(QStringLiteral("BBBB00000002"), 16));
    const auto echo = [](const QByteArray& block) { return QByteArray("ACK\n\n") + block; };
    first->SetAnswer(echo);
    second.SetAnswer(echo);
    auto entry = [](const QString& name, const TLoopbackHub& hub) {
        THubEntry e;
        e.name = name;
        e.address = QStringLiteral("127.0.0.1");
        e.port = QString::number(hub.Port());
        return e;
    };
    TQuarvelWindow shell(
        {}, {entry(QStringLiteral("Studio A"), *first), entry(QStringLiteral("Studio B"), second)});
    for (int i = 0; i < 2; ++i)
        shell.FormOf(i).finifilename = QStringLiteral("/nonexistent/quarvel.ini");
    shell.show();
    QVERIFY(QTest::qWaitForWindowActive(&shell));
    QCOMPARE(shell.HubCount(), 2);
    QVERIFY(shell.HubBar().isVisible());
    QCOMPARE(shell.CurrentHub(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shell.SessionOf(0).IsConnected() && shell.SessionOf(1).IsConnected(), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(shell.HubBar().ButtonText(1).endsWith(QStringLiteral("connected")), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(first->ConnectionCount(), 1, WaitMs);

    QTest::keyClick(&shell, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(shell.CurrentHub(), 1);
    TForm8& form = shell.Form();
    QCOMPARE(&form, &shell.FormOf(1));
    QTRY_COMPARE_WITH_TIMEOUT(form.DrawGrid1->RowCount(), 17, WaitMs);
    QVERIFY(WaitForSettled(form));
    first->ClearReceived();
    second.ClearReceived();
    QTest::mouseClick(form.DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(form, 3, 6));
    QTRY_VERIFY_WITH_TIMEOUT(second.Blocks().contains(QByteArray("VIDEO OUTPUT ROUTING:\n2 5\n\n")), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(form.vh->Outputs().value("2")->route, QStringLiteral("5"), WaitMs);
    QTest::qWait(100);
    QCOMPARE(first->Received(), QByteArray());
    QCOMPARE(shell.SessionOf(0).Hub().Outputs().value("2")->route, QStringLiteral("2"));
    QCOMPARE(first->ConnectionCount(), 1); // switching made no new connection

    first.reset(); // the first hub goes away
    QTRY_VERIFY_WITH_TIMEOUT(shell.HubBar().ButtonText(0).contains(QStringLiteral("link lost")), WaitMs);
    QVERIFY2(shell.HubBar().ButtonText(0).startsWith(QStringLiteral("Studio A \u25B2")),
             qPrintable(shell.HubBar().ButtonText(0)));
    QTRY_VERIFY_WITH_TIMEOUT(shell.StatusLine().NoticeText().contains(QStringLiteral("Studio A: link lost")),
                             WaitMs);
    QTest::mouseClick(form.DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(form, 4, 9));
    QTRY_COMPARE_WITH_TIMEOUT(form.vh->Outputs().value("3")->route, QStringLiteral("8"), WaitMs);
    QVERIFY(shell.HubBar().ButtonText(1).endsWith(QStringLiteral("connected")));

    // Alt+1 shows the first hub again: its matrix at once, its link lost.
    QTest::keyClick(&shell, Qt::Key_1, Qt::AltModifier);
    QCOMPARE(shell.CurrentHub(), 0);
    QVERIFY(shell.StatusLine().LinkText().contains(QStringLiteral("lost")));
}

// Hub > Displays and Tally…: rules that are not sound are said with their line and change nothing;
// sound rules are saved and run at once, the table says what each display shows, and the display
// follows the hub.
void TestShell::displaysAppliedFromTheDialog() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QByteArray received;
    connect(&receiver, &QUdpSocket::readyRead, this, [&] {
        while (receiver.hasPendingDatagrams()) {
            QByteArray datagram(int(receiver.pendingDatagramSize()), '\0');
            receiver.readDatagram(datagram.data(), datagram.size());
            received += datagram;
        }
    });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rules.ini"));
    TDisplaysDialog dialog(QStringLiteral("Studio"), file, nullptr,
                           [&](const TDisplayRules& rules, const QString& fileName) {
                               shell->RunDisplays(0, rules, fileName, true);
                           });
    dialog.Text->setPlainText(
        QStringLiteral("[hub]\naddress=%1\n[display_a]\noutput=2\nshape=round\n").arg(hub.Address()));
    QVERIFY(!dialog.Apply());
    QVERIFY2(dialog.Problem->text().contains(QStringLiteral("Line 5")), qPrintable(dialog.Problem->text()));
    QVERIFY(!QFile::exists(file));
    QVERIFY(!shell->DisplaysOf(0));

    dialog.Text->setPlainText(QStringLiteral("[hub]\naddress=%1\n[display_a]\noutput=2\n"
                                             "target=tsl31-udp://127.0.0.1:%2\nindex=4\n")
                                  .arg(hub.Address())
                                  .arg(receiver.localPort()));
    QVERIFY(dialog.Apply());
    QVERIFY(QFile::exists(file));
    QVERIFY(shell->DisplaysOf(0));
    dialog.SetEngine(shell->DisplaysOf(0));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("In 1"), WaitMs); // output 2 takes input 1 ("In 1")
    QTRY_COMPARE_WITH_TIMEOUT(dialog.Table->item(0, 2)->text(), QStringLiteral("In 1"), WaitMs);
    received.clear();
    hub.Send("VIDEO OUTPUT ROUTING:\n1 3\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("In 3"), WaitMs);
    // The rule file is kept for the hub, and runs again when the window opens it.
    shell->Settings().beginGroup(QStringLiteral("displays"));
    QCOMPARE(shell->Settings().childKeys().size(), 1);
    QCOMPARE(shell->Settings().value(shell->Settings().childKeys().first()).toString(), file);
    shell->Settings().endGroup();
}

// What the link is doing, in plain words, in each state.
void TestShell::linkStates() {
    TLoopbackHub hub(Prelude());
    const QString where = hub.Address();
    auto shell = StartShell(hub);
    TStatusLine& line = shell->StatusLine();
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(), QStringLiteral("Connected to Test Hub at %1").arg(where),
                              WaitMs);
    hub.DropClients();
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(),
                              QStringLiteral("Link to %1 lost (closed by the hub). Reconnecting…").arg(where),
                              WaitMs);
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
    QTRY_COMPARE_WITH_TIMEOUT(
        line.LinkText(),
        QStringLiteral("Cannot connect to 127.0.0.1:%1: Connection refused. Retrying…").arg(port), WaitMs);
    // A peer that takes the connection and says nothing (a hung hub, another service on the port)
    // is not called connected until it speaks; then it is.
    TLoopbackHub silent{QByteArray()};
    shell->Form().ipaddredit->setText(silent.Address());
    shell->Form().Button1Click();
    QTRY_COMPARE_WITH_TIMEOUT(
        line.LinkText(),
        QStringLiteral("Connected to %1; waiting for the hub to describe itself…").arg(silent.Address()),
        WaitMs);
    QVERIFY(shell->Form().vh->IsConnected());
    QCOMPARE(HubLinkStateWord(HubLinkState(*shell->Form().vh)), QStringLiteral("connecting"));
    silent.Send(Prelude());
    QTRY_COMPARE_WITH_TIMEOUT(line.LinkText(),
                              QStringLiteral("Connected to Test Hub at %1").arg(silent.Address()), WaitMs);
    QCOMPARE(HubLinkStateWord(HubLinkState(*shell->Form().vh)), QStringLiteral("connected"));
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
    QTRY_COMPARE_WITH_TIMEOUT(shell->StatusLine().WaitingText(), QStringLiteral("2 commands waiting"),
                              WaitMs);
    form.Button2Click();
    QTRY_COMPARE_WITH_TIMEOUT(shell->StatusLine().NoticeText(),
                              QStringLiteral("2 waiting commands were dropped"), WaitMs);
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
    QVERIFY(!form.RouteRequests().IsPending(TPortKey::Video("2")));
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
// A focused text field blinks its cursor (its repaints show it) until it has been left alone for a
// while; then it stays lit and nothing wakes for it. A key in it blinks it again; when the object
// goes, the blink is the desktop's again.
void TestShell::cursorStopsBlinkingWhenLeftAlone() {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int desktop = hints->cursorFlashTime();
    hints->setCursorFlashTime(200); // a blink every 100 ms
    QWidget window;
    auto* field = new QLineEdit(&window);
    int paints = 0;
    TEventCounter counter(QEvent::Paint, paints);
    field->installEventFilter(&counter);
    {
        TQuietCursor quiet(nullptr, 1500);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), WaitMs);
        const auto paintsIn = [&](int ms) {
            paints = 0;
            QTest::qWait(ms);
            return paints;
        };
        QVERIFY2(paintsIn(1000) >= 2, "the cursor does not blink while the field is in use");
        QTRY_VERIFY_WITH_TIMEOUT(!quiet.Blinking(), WaitMs);
        QTest::qWait(50);
        QCOMPARE(paintsIn(500), 0);
        QTest::keyClick(field, Qt::Key_A);
        QVERIFY(quiet.Blinking());
        QVERIFY2(paintsIn(1000) >= 2, "a key does not start the blink again");
    }
    QCOMPARE(hints->cursorFlashTime(), 200);
    hints->setCursorFlashTime(desktop);
}

void TestShell::fileCommandsFollowTheConnection() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    QTRY_VERIFY_WITH_TIMEOUT(shell->SaveRoutingAction->isEnabled(), WaitMs);
    QCOMPARE(shell->QuitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    shell->Form().Button2Click();
    QTRY_VERIFY_WITH_TIMEOUT(!shell->SaveRoutingAction->isEnabled(), WaitMs);
    QVERIFY(!shell->LoadLabelsAction->isEnabled());
}

// A notice stays on screen while the link goes down and the window goes dark.
void TestShell::noticeOutlivesALinkLoss() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    shell->StatusLine().ShowNotice(QStringLiteral("Route from In 3 to Out 2 was refused by the hub"));
    hub.DropClients();
    QTRY_VERIFY_WITH_TIMEOUT(!shell->Form().vh->IsConnected(), WaitMs);
    QTest::qWait(1500);
    const QLabel* shown = nullptr;
    for (const QLabel* l : shell->statusBar()->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("Route from")))
            shown = l;
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
}

// Cells, headings and their font scale together, in steps from 50 % to 300 % (the font no larger than
// lets whole glyphs fit the rows).
void TestShell::zoomSteps() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    TForm8& form = shell->Form();
    QCOMPARE(form.ZoomPercent(), 100);
    form.ZoomIn();
    QCOMPARE(form.ZoomPercent(), 110);
    form.SetZoomPercent(200);
    QCOMPARE(form.DrawGrid1->DefaultColWidth(), 36);
    QCOMPARE(form.DrawGrid1->DefaultRowHeight(), 24);
    QCOMPARE(form.DrawGrid1->ColWidths(0), 260);
    QCOMPARE(form.DrawGrid1->RowHeights(0), 260);
    QVERIFY(GridFontFits(form.DrawGrid1->font(), 26, 24));
    form.SetZoomPercent(1000);
    QCOMPARE(form.ZoomPercent(), 300);
    form.ZoomIn();
    QCOMPARE(form.ZoomPercent(), 300);
    form.SetZoomPercent(10);
    QCOMPARE(form.ZoomPercent(), 50);
    QCOMPARE(form.DrawGrid1->DefaultColWidth(), 9);
    QCOMPARE(form.DrawGrid1->DefaultRowHeight(), 6);
    form.ZoomOut();
    QCOMPARE(form.ZoomPercent(), 50);
    form.SetZoomPercent(100); // the form's own sizes again
    QCOMPARE(form.DrawGrid1->DefaultColWidth(), TForm8::CellWidth);
    QCOMPARE(form.DrawGrid1->DefaultRowHeight(), TForm8::CellHeight);
    QCOMPARE(form.DrawGrid1->ColWidths(0), TForm8::HeadingSize);
    QVERIFY(GridFontFits(form.DrawGrid1->font(), 13, 12));
}

void TestShell::zoomKeepsHoveredCellUnderPointer() {
    TLoopbackHub hub(SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 120, 120, false));
    auto shell = StartShell(hub);
    TForm8& form = shell->Form();
    QTRY_COMPARE_WITH_TIMEOUT(form.DrawGrid1->RowCount(), 121, WaitMs);
    form.DrawGrid1->horizontalScrollBar()->setValue(20);
    form.DrawGrid1->verticalScrollBar()->setValue(30);
    const QPoint pointer = form.DrawGrid1->CellRect(45, 52).center(); // below and right of a 300 % heading
    MovePointer(form, pointer);
    QCOMPARE(form.fmouseovercol, 45);
    QCOMPARE(form.fmouseoverrow, 52);
    for (int percent : {200, 300, 75, 100}) { // at 50 % the cell would need a scroll before the first column
        form.SetZoomPercent(percent);
        int col = -1, row = -1;
        form.DrawGrid1->MouseToCell(pointer, col, row);
        QVERIFY2(col == 45 && row == 52,
                 qPrintable(QStringLiteral("at %1 %: %2, %3 (scroll %4)")
                                .arg(percent)
                                .arg(col)
                                .arg(row)
                                .arg(form.DrawGrid1->horizontalScrollBar()->value())));
    }
}

void TestShell::zoomShortcuts() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    shell->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shell.get()));
    QTest::keyClick(shell.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(shell->Form().ZoomPercent(), 110);
    QTest::keyClick(shell.get(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(shell.get(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(shell->Form().ZoomPercent(), 90);
    QTest::keyClick(shell.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(shell->Form().ZoomPercent(), 100);
}

void TestShell::requireShiftClickBothWays() {
    TLoopbackHub hub(Prelude());
    auto shell = StartShell(hub);
    QVERIFY(shell->RequireShiftClickAction->isChecked());
    shell->RequireShiftClickAction->trigger();
    QVERIFY(!shell->Form().shiftcheckbox->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(
        shell->Form().sLabel1->text(),
        QStringLiteral("Click on the matrix to change route or shift-click to rename a port."), WaitMs);
    QTest::mouseClick(shell->Form().shiftcheckbox, Qt::LeftButton);
    QVERIFY(shell->Form().shiftcheckbox->isChecked());
    QVERIFY(shell->RequireShiftClickAction->isChecked());
}

} // namespace tst_ui_shell

QUARVEL_TEST_MAIN(tst_ui_shell, tst_ui_shell::TestShell)
#include "tst_ui_shell.moc"
