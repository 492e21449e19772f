// Take mode, routing by keyboard and finding ports, through the window and its shortcuts.

#include "control/uPortFinder.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "ui/uCrosspointMatrix.h"
#include "ui/uFindPanel.h"
#include "ui/uQuarvelWindow.h"
#include "ui/uRouteEntryPanel.h"
#include "ui/uStatusLine.h"
#include "ui/uTheme.h"
#include "window_test_support.h"
#include "test_main.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDockWidget>
#include <QLineEdit>
#include <QScrollBar>
#include <QWindow>
#include <QtTest>

namespace tst_ui_take {

namespace {

// 40 x 40: output k takes input k; labels "In k" / "Out k".
QByteArray Prelude() {
    // Opening block the loopback hub serves to each new window, so every slot starts from the same
    // straight-through state; ports are zero-based, so grid column c shows output c-1 and row r
    // input r-1, column 0 and row 0 being the headings.
    return StraightThroughPrelude(QStringLiteral("A1B2C3D4E5F6"), 40);
}

// Each pair is (output, input), zero-based, as Click(3, 6) routing output 2 to input 5 shows;
// slots compare the hub's received blocks byte for byte against this form.
QByteArray Routing(const QList<QPair<int, int>>& routes) {
    return RoutingBlockOf(routes);
}

} // namespace

// Test fixture whose slots each start from a fresh hub, window and error recorder built in init
// and torn down in cleanup, so staged routes, locks and scroll positions never leak from one slot
// into the next.
class TestTake : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void clickRules_data();
    void clickRules();
    void stagingReplacesAndToggles();
    void takeSendsOneBlock();
    void enterInATextFieldDoesNotTake();
    void escapeClears();
    void stagingOntoALockedOutputRefused();
    void routeByKeyboard_data();
    void routeByKeyboard();
    void enterWithTheCompletionListOpen_data();
    void enterWithTheCompletionListOpen();
    void findHighlightsAndScrolls();
    void findBringsTheMatchWholeToTheMiddle_data();
    void findBringsTheMatchWholeToTheMiddle();

private:
    // Collects error messages raised while a slot runs; cleanup fails the slot if any were
    // recorded.
    std::unique_ptr<TErrorRecorder> fErrors;
    std::unique_ptr<TLoopbackHub> fHub;
    std::unique_ptr<TQuarvelWindow> fShell;
    // Points into fShell's form, so it is only usable while fShell lives; init reassigns it for
    // every slot.
    TForm8* fForm = nullptr;
    // Shift is the default because a Shift-click counts whether or not the shift check box is
    // ticked, so staging tests work under either setting; col and row are grid cells, one more
    // than the port index.
    void Click(int col, int row, Qt::KeyboardModifiers mods = Qt::ShiftModifier) {
        QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, mods, CellCentre(*fForm, col, row));
    }
    // Keys go to whichever widget has focus, falling back to the window, so shortcuts and focus
    // rules are exercised the way an operator's keys would be.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : fShell.get(), key, mods);
    }
};

// The recorder is created first so messages raised while the window starts are caught; the hub
// exists with its opening block before the window connects to it.
void TestTake::init() {
    fErrors = std::make_unique<TErrorRecorder>();
    fHub = std::make_unique<TLoopbackHub>(Prelude());
    QVERIFY(StartShellOnHub(fShell, *fHub, 41));
    fForm = &fShell->Form();
}

// Errors are checked before teardown so a message from this slot fails this slot; objects are
// destroyed in the reverse of their creation order.
void TestTake::cleanup() {
    QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
    fShell.reset();
    fHub.reset();
    fErrors.reset();
}

// Modifiers are kept as an int column and cast back to Qt::KeyboardModifiers in the test; outcome
// is one of "sent", "staged" or "nothing".
void TestTake::clickRules_data() {
    QTest::addColumn<bool>("takeMode");
    QTest::addColumn<bool>("requireShift");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("outcome"); // sent, staged, nothing
    QTest::newRow("off, shift-click") << false << true << int(Qt::ShiftModifier) << "sent";
    QTest::newRow("off, plain click, shift required") << false << true << int(Qt::NoModifier) << "nothing";
    QTest::newRow("off, plain click allowed") << false << false << int(Qt::NoModifier) << "sent";
    QTest::newRow("on, shift-click") << true << true << int(Qt::ShiftModifier) << "staged";
    QTest::newRow("on, plain click, shift required") << true << true << int(Qt::NoModifier) << "nothing";
    QTest::newRow("on, plain click allowed") << true << false << int(Qt::NoModifier) << "staged";
    QTest::newRow("on, ctrl+shift") << true << false << int(Qt::ShiftModifier | Qt::ControlModifier) << "staged";
    // With shift required, Ctrl+Shift counts as no click at all, while without the requirement it
    // stages like any other click.
    QTest::newRow("on, ctrl+shift, shift required") << true << true << int(Qt::ShiftModifier | Qt::ControlModifier)
                                                    << "nothing";
}

// The specified click rules and the check box decide which clicks count; take mode decides
// whether a counted click sends or stages.
void TestTake::clickRules() {
    QFETCH(bool, takeMode);
    QFETCH(bool, requireShift);
    QFETCH(int, modifiers);
    QFETCH(QString, outcome);
    fShell->TakeModeAction->setChecked(takeMode);
    fForm->shiftcheckbox->setChecked(requireShift);
    Click(3, 6, Qt::KeyboardModifiers(modifiers)); // output 2, input 5
    // Lets the window's ticks run so a send or stage triggered by the click has happened before
    // the checks.
    WaitTicks();
    // A "sent" row expects exactly one block routing output 2 to input 5; every other row expects
    // the hub to have received nothing.
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(),
                              outcome == "sent" ? QList<QByteArray>{Routing({{2, 5}})} : QList<QByteArray>{}, WaitMs);
    QCOMPARE(fForm->TakeStage().IsStaged("2", "5"), outcome == "staged");
    // A route is pending only once it has actually been sent, so staging alone never marks it.
    QCOMPARE(fForm->RouteRequests().IsPending(TPortKey::Video("2")), outcome == "sent");
}

// Trace: (3,6) stages output 2 to input 5; (3,8) replaces it with input 7; (5,1) adds output 4 to
// input 0, count 2; (3,8) again unstages, count 1; (7,7) is output 6's current straight-through
// route, so the count stays 1.
void TestTake::stagingReplacesAndToggles() {
    fShell->TakeModeAction->setChecked(true);
    Click(3, 6);
    QCOMPARE(fForm->TakeStage().StagedInput("2"), QStringLiteral("5"));
    Click(3, 8); // another input of that output replaces it
    QCOMPARE(fForm->TakeStage().StagedInput("2"), QStringLiteral("7"));
    Click(5, 1); // any number of outputs
    QCOMPARE(fForm->TakeStage().Count(), 2);
    Click(3, 8); // the staged cell again removes it
    QVERIFY(!fForm->TakeStage().IsStaged("2", "7"));
    Click(7, 7); // the output's current route stages nothing
    QCOMPARE(fForm->TakeStage().Count(), 1);
    WaitTicks();
    QVERIFY(fForm->takepanel->isVisible());
    QCOMPARE(fForm->takecountlabel->text(), QStringLiteral("1 staged"));
    QCOMPARE(fShell->StatusLine().StageText(), QStringLiteral("1 route staged: Enter to take, Escape to clear"));
    // The tooltip is read on the one route still staged, output 4 from input 0.
    QCOMPARE(fForm->Matrix().ToolTipAt(CellCentre(*fForm, 5, 1)),
             QStringLiteral("In 0 to Out 4: staged; Enter takes it, Escape clears"));
    // Staging on its own never reaches the hub.
    QVERIFY(fHub->Blocks().isEmpty());
}

// Enter takes: one block with every staged route that still changes something; each is pending.
void TestTake::takeSendsOneBlock() {
    fShell->TakeModeAction->setChecked(true);
    Click(3, 6);
    // Three outputs staged: 2 from 5, 10 from 1 and 20 from 13, matching the single block expected
    // below.
    Click(11, 2);
    Click(21, 14);
    QCOMPARE(fForm->TakeStage().Count(), 3);
    // Waits because the Take command may only become enabled after a tick has seen the stage.
    QTRY_VERIFY_WITH_TIMEOUT(fShell->TakeAction->isEnabled(), WaitMs);
    Key(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{Routing({{2, 5}, {10, 1}, {20, 13}})}, WaitMs);
    QCOMPARE(fForm->TakeStage().Count(), 0);
    for (const char* output : {"2", "10", "20"})
        QVERIFY(fForm->RouteRequests().IsPending(TPortKey::Video(output)));
    WaitTicks();
    QVERIFY(!fForm->takepanel->isVisible());
    QCOMPARE(fShell->StatusLine().StageText(), QString());
    // The hub confirms them.
    fHub->Send(Routing({{2, 5}, {10, 1}, {20, 13}}));
    QTRY_VERIFY_WITH_TIMEOUT(fForm->RouteRequests().Pending().isEmpty(), WaitMs);
}

// Typing into a text field keeps its own keys: Enter in the address field does not take.
void TestTake::enterInATextFieldDoesNotTake() {
    fShell->TakeModeAction->setChecked(true);
    Click(3, 6);
    WaitTicks();
    fForm->ipaddredit->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(fForm->ipaddredit->hasFocus(), WaitMs);
    // Both Return and Escape go to the address field; neither may take or clear, so the one staged
    // route survives.
    QTest::keyClick(fForm->ipaddredit, Qt::Key_Return);
    QTest::keyClick(fForm->ipaddredit, Qt::Key_Escape);
    WaitTicks();
    QCOMPARE(fForm->TakeStage().Count(), 1);
    QVERIFY(fHub->Blocks().isEmpty());
    // The side panel's button takes as well.
    QTest::mouseClick(fForm->takebutton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{Routing({{2, 5}})}, WaitMs);
}

void TestTake::escapeClears() {
    fShell->TakeModeAction->setChecked(true);
    Click(3, 6);
    // Two different outputs (2 and 3) staged from the same input, so Escape must clear more than
    // one entry.
    Click(4, 6);
    WaitTicks();
    Key(Qt::Key_Escape);
    QCOMPARE(fForm->TakeStage().Count(), 0);
    WaitTicks();
    // With nothing staged the Take command is disabled again.
    QVERIFY(!fShell->TakeAction->isEnabled());
    QVERIFY(fHub->Blocks().isEmpty());
}

void TestTake::stagingOntoALockedOutputRefused() {
    fShell->TakeModeAction->setChecked(true);
    // Marks output 2 as locked; the wait below ensures the model holds the lock before the click
    // tests it.
    fHub->Send("VIDEO OUTPUT LOCKS:\n2 L\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->vh->Outputs().value("2")->lock == TVideoHubIOLock::vhlLocked, WaitMs);
    Click(3, 6);
    // The refused click stages nothing, and the reason appears as a status-line notice.
    QCOMPARE(fForm->TakeStage().Count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(fShell->StatusLine().NoticeText(), QStringLiteral("Output Out 2 is locked by another client"),
                              WaitMs);
}

// Typed numbers count from 1, so "3" names output 2 and "6" input 5.
void TestTake::routeByKeyboard_data() {
    QTest::addColumn<bool>("takeMode");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("understood");
    QTest::addColumn<bool>("routed");
    QTest::newRow("numbers from 1") << false << "3" << "6" << QStringLiteral("Out 2 ← In 5") << true;
    QTest::newRow("labels") << false << "out 2" << "In 5" << QStringLiteral("Out 2 ← In 5") << true;
    QTest::newRow("in take mode it stages") << true << "3" << "6" << QStringLiteral("Out 2 ← In 5") << false;
    // "n 1" fits In 1 and In 10 to In 19, eleven inputs, so no source is chosen.
    QTest::newRow("ambiguous source") << false << "3" << "n 1" << QStringLiteral("Source: 11 ports match \"n 1\"")
                                      << false;
    QTest::newRow("out of range") << false << "99" << "6" << QStringLiteral("Destination: no output 99 (this hub has 40)")
                                  << false;
    // Output 2 already takes input 2 in the straight-through state, so nothing is sent.
    QTest::newRow("already in force") << false << "3" << "3" << QStringLiteral("Out 2 ← In 2 (already in force)")
                                      << false;
}

// Ctrl+R, the destination, Tab, the source, Enter.
void TestTake::routeByKeyboard() {
    QFETCH(bool, takeMode);
    QFETCH(QString, destination);
    QFETCH(QString, source);
    QFETCH(QString, understood);
    QFETCH(bool, routed);
    fShell->TakeModeAction->setChecked(takeMode);
    // Ctrl+R opens the route entry panel; the test then waits for the destination field to take
    // focus.
    Key(Qt::Key_R, Qt::ControlModifier);
    TRouteEntryPanel& entry = fShell->RouteEntry();
    QTRY_VERIFY_WITH_TIMEOUT(entry.DestinationEdit->hasFocus(), WaitMs);
    QTest::keyClicks(entry.DestinationEdit, destination);
    QTest::keyClick(entry.DestinationEdit, Qt::Key_Tab);
    QTRY_VERIFY_WITH_TIMEOUT(entry.SourceEdit->hasFocus(), WaitMs);
    QTest::keyClicks(entry.SourceEdit, source);
    // The panel's reading of the typed text is checked before Enter, for routed and refused rows
    // alike.
    QCOMPARE(entry.Understood->text(), understood);
    // An open completion list would receive the Return, so it is dismissed first to test the
    // field's own Enter.
    if (entry.SourceEdit->completer()->popup()->isVisible())
        QTest::keyClick(entry.SourceEdit->completer()->popup(), Qt::Key_Escape);
    QTest::keyClick(entry.SourceEdit, Qt::Key_Return);
    WaitTicks();
    // A busy machine may take longer than the ticks to carry the block to the hub.
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), routed ? QList<QByteArray>{Routing({{2, 5}})} : QList<QByteArray>{},
                              WaitMs);
    // Only the take-mode row leaves output 2 to input 5 staged; the others must stage nothing.
    QCOMPARE(fForm->TakeStage().IsStaged("2", "5"), takeMode);
    if (routed || takeMode)
        QVERIFY(entry.DestinationEdit->text().isEmpty()); // ready for the next one
    // Escape leaves the entry.
    for (QLineEdit* edit : {entry.DestinationEdit, entry.SourceEdit})
        if (edit->completer()->popup()->isVisible())
            edit->completer()->popup()->hide();
    QTest::keyClick(entry.DestinationEdit, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!fShell->RouteEntryDock->isVisible(), WaitMs);
}

// "10" as destination names output 9; the second row's "12" is a number that the label given to
// input 5 in the test also begins with.
void TestTake::enterWithTheCompletionListOpen_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("next"); // the key after the destination: Tab or Enter
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("sourceLeft"); // the source field after Enter
    QTest::newRow("a label that others begin with")
        << "10" << int(Qt::Key_Tab) << "In 1" << Routing({{9, 1}}) << QString();
    QTest::newRow("a number that a label begins with")
        << "10" << int(Qt::Key_Tab) << "12" << Routing({{9, 11}}) << QString();
    QTest::newRow("Enter after the destination too")
        << "Out 1" << int(Qt::Key_Return) << "In 2" << Routing({{1, 2}}) << QString();
    // "In" fits many inputs, so Enter routes nothing and the typed text stays in the field.
    QTest::newRow("several ports fit: nothing is routed")
        << "10" << int(Qt::Key_Tab) << "In" << QByteArray() << QStringLiteral("In");
}

// Typed as an operator types, key by key into the window, the completion list open under the field
// (the keys go to the list then): Enter routes when the field names exactly one port already.
void TestTake::enterWithTheCompletionListOpen() {
    QFETCH(QString, destination);
    QFETCH(int, next);
    QFETCH(QString, source);
    QFETCH(QByteArray, sent);
    QFETCH(QString, sourceLeft);
    // Relabels input 5 as "12 Studio B" so a label starts with the digits typed in the second row.
    fHub->Send("INPUT LABELS:\n5 12 Studio B\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(fForm->vh->Inputs().value("5")->xlabel, QStringLiteral("12 Studio B"), WaitMs);
    QWindow* window = fShell->windowHandle();
    // Sends each character to the window itself, so the keys pass through focus and the open
    // completion list as an operator's would; the texts are plain ASCII, so toLatin1 keeps them
    // intact.
    auto type = [window](const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    };
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    TRouteEntryPanel& entry = fShell->RouteEntry();
    QTRY_VERIFY_WITH_TIMEOUT(entry.DestinationEdit->hasFocus(), WaitMs);
    type(destination);
    QTest::keyClick(window, Qt::Key(next));
    QTRY_VERIFY_WITH_TIMEOUT(entry.SourceEdit->hasFocus(), WaitMs);
    type(source);
    // Waits until the list is open so the Return below goes to the list, which is the case under
    // test.
    QTRY_VERIFY_WITH_TIMEOUT(entry.SourceEdit->completer()->popup()->isVisible(), WaitMs);
    QTest::keyClick(window, Qt::Key_Return);
    WaitTicks();
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), sent.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{sent}, WaitMs);
    QCOMPARE(entry.SourceEdit->text(), sourceLeft);
    // After Enter the completion list must be closed whether or not a route was sent.
    QVERIFY(!entry.SourceEdit->completer()->popup()->isVisible());
}

// Ctrl+F: matching headings are highlighted as one types; Enter scrolls the next into view; Escape
// removes the marks.
void TestTake::findHighlightsAndScrolls() {
    Key(Qt::Key_F, Qt::ControlModifier);
    TFindPanel& find = fShell->FindPanel();
    QTRY_VERIFY_WITH_TIMEOUT(find.FindEdit->hasFocus(), WaitMs);
    const QRect heading = fForm->DrawGrid1->CellRect(1, 0);
    const QColor before = fForm->DrawGrid1->viewport()->grab().toImage().pixelColor(heading.topLeft() + QPoint(3, 3));
    QTest::keyClicks(find.FindEdit, "Out 3");
    QCOMPARE(find.Count->text(), QStringLiteral("11 matches")); // Out 3, Out 30 .. Out 39
    // The last match, Out 39, is column 40: beyond the view until it is scrolled in.
    QVERIFY(!fForm->DrawGrid1->viewport()->rect().contains(fForm->DrawGrid1->CellRect(40, 0)));
    // The first Return moves to the first match, turning the count into a position.
    QTest::keyClick(find.FindEdit, Qt::Key_Return);
    QCOMPARE(find.Count->text(), QStringLiteral("1 of 11"));
    QTest::keyClick(find.FindEdit, Qt::Key_Return);
    // Return and F3 both step to the next match: 1, 2, then 3 of 11.
    QTest::keyClick(find.FindEdit, Qt::Key_F3);
    QCOMPARE(find.Count->text(), QStringLiteral("3 of 11"));
    // Eight more steps from 3 reach the last match, Out 39.
    for (int k = 0; k < 8; ++k)
        QTest::keyClick(find.FindEdit, Qt::Key_Return);
    QCOMPARE(find.Count->text(), QStringLiteral("11 of 11"));
    // Read after scrolling, the last match's heading cell now lies within the viewport.
    const QRect current = fForm->DrawGrid1->CellRect(40, 0);
    QVERIFY(fForm->DrawGrid1->viewport()->rect().contains(current));
    QVERIFY(fForm->DrawGrid1->horizontalScrollBar()->value() > 0);
    // The current match is painted in the theme's find tint; the check retries because painting
    // may follow the scroll.
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->viewport()->grab().toImage().pixelColor(current.center()),
                              TTheme::Current().Colours().findTint, WaitMs);
    QTest::keyClick(find.FindEdit, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!fShell->FindDock->isVisible(), WaitMs);
    // After Escape closes the panel, the tint must disappear from that heading.
    QTRY_VERIFY_WITH_TIMEOUT(fForm->DrawGrid1->viewport()->grab().toImage().pixelColor(current.center()) !=
                                 TTheme::Current().Colours().findTint,
                             WaitMs);
    Q_UNUSED(before);
}

// A col of 0 marks a row heading (an input) and a row of 0 a column heading (an output); In 20
// sits on row 21 because row 0 is the headings.
void TestTake::findBringsTheMatchWholeToTheMiddle_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("col"); // the matching heading: a column (output) or a row (input)
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("place"); // "middle", or "end" where the matrix cannot scroll so far
    QTest::newRow("row in the middle") << "In 20" << 0 << 21 << "middle";
    QTest::newRow("last row") << "In 39" << 0 << 40 << "end";
    QTest::newRow("row near the top") << "In 14" << 0 << 15 << "middle";
    QTest::newRow("column in the middle") << "Out 20" << 21 << 0 << "middle";
    QTest::newRow("last column") << "Out 39" << 40 << 0 << "end";
}

// Ctrl+F, the label, Enter, as typed into the window: the matching heading is whole in view, in the
// middle of the scrolling part of the matrix, or as near as the matrix scrolls.
void TestTake::findBringsTheMatchWholeToTheMiddle() {
    QFETCH(QString, text);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QString, place);
    TDrawGrid& grid = *fForm->DrawGrid1;
    QWindow* window = fShell->windowHandle();
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    TFindPanel& find = fShell->FindPanel();
    QTRY_VERIFY_WITH_TIMEOUT(find.FindEdit->hasFocus(), WaitMs);
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
    QCOMPARE(find.Count->text(), QStringLiteral("1 match"));
    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(find.Count->text(), QStringLiteral("1 of 1"));
    // Column 0 holds the row headings, so a match there is an input.
    const bool isRow = col == 0;
    const QRect cell = grid.CellRect(col, row);
    const QRect view = grid.viewport()->rect();
    // The fixed heading strip plus its grid line; the scrolling part of the matrix starts at this
    // offset.
    const int headings = (isRow ? grid.RowHeights(0) : grid.ColWidths(0)) + TDrawGrid::GridLineWidth;
    const int first = isRow ? cell.top() : cell.left();
    const int last = isRow ? cell.bottom() : cell.right();
    const int viewEnd = isRow ? view.bottom() : view.right();
    // Whole: past the headings and inside the view.
    QVERIFY2(first >= headings && last <= viewEnd,
             qPrintable(
                 QStringLiteral("cell %1..%2, view %3..%4").arg(first).arg(last).arg(headings).arg(viewEnd)));
    const QScrollBar* bar = isRow ? grid.verticalScrollBar() : grid.horizontalScrollBar();
    // Centre of the matched cell against the middle of the scrolling part; for example, headings
    // 30 and viewEnd 630 give middle 330, and a cell spanning 320..339 has centre 329.
    const int centre = (first + last) / 2;
    const int middle = (headings + viewEnd) / 2;
    // Tolerance of one whole cell including its grid line, since scrolling moves by cells and
    // cannot centre exactly.
    const int cellSize = last - first + 1 + TDrawGrid::GridLineWidth;
    if (place == "middle") {
        QVERIFY2(std::abs(centre - middle) <= cellSize,
                 qPrintable(QStringLiteral("centre %1, middle %2").arg(centre).arg(middle)));
    } else {
        // The last row or column cannot be centred: the bar must be at its maximum, leaving the
        // cell past the middle.
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(centre > middle);
    }
}

} // namespace tst_ui_take

QUARVEL_TEST_MAIN(tst_ui_take, tst_ui_take::TestTake)
#include "tst_ui_take.moc"
