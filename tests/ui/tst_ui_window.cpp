// The main window against a loopback hub: command line, Connect and
// Disconnect, grid sizing, the port lists and the port configuration file,
// the status panel, and errors inside a tick.

#include "transport/uTextProtocol.h"
#include "window_test_support.h"
#include "test_main.h"

#include "ui/uPresetButton.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>
#include <QScrollBar>
#include <QtTest>

namespace tst_ui_window {

namespace {

// Drives the main window TForm8 through Qt Test slots, each against a TLoopbackHub fed either the
// 12x12 fixture or a synthetic prelude, and checks widget geometry, the port lists Inputs and
// Outputs, the grid's row and column counts, the status panel and what gets painted. Most slots
// start a window with StartWindow over fDir, connect with ConnectAndBuild or the Connect button,
// and then poll with QTRY macros or WaitForSettled rather than sleeping a fixed time, because the
// window does its work from its Timer1 tick. The helpers In, Out, Ids and IdsAndLabels turn port
// numbers into expected ID strings and port lists into comparable string lists. Every window in
// the run shares one port configuration file, finifilename, so slots that write it remove it
// again.
const QString HubId = QStringLiteral("7C2E0D12A4F1"); // the ID in hub-12x12.txt

// Builds an input port ID from HubId, "-I" and the port number padded with zeros to at least three
// digits: In(7) gives HubId + "-I007". The width is a minimum, so In(1000) gives "-I1000" and is
// not cut.
QString In(int n) {
    return HubId + QStringLiteral("-I%1").arg(n, 3, 10, QLatin1Char('0'));
}
// Same as In for outputs, with "-O": Out(11) gives HubId + "-O011".
QString Out(int n) {
    return HubId + QStringLiteral("-O%1").arg(n, 3, 10, QLatin1Char('0'));
}

// Collects each port's ID() in list order, so a QCOMPARE against an expected list checks both
// which ports are listed and their order.
QStringList Ids(const TVideoPortList& list) {
    QStringList ids;
    for (const auto& p : list)
        ids << p->ID();
    return ids;
}

// Joins each port's ID and xLabel with '|', the form the rows of portConfigFile_data use, e.g.
// In(7) + "|Studio Feed"; the order of the list is kept.
QStringList IdsAndLabels(const TVideoPortList& list) {
    QStringList out;
    for (const auto& p : list)
        out << p->ID() + u'|' + p->xLabel();
    return out;
}


// The status text with no hub data: every field label followed by an empty value, lines joined by
// CR LF. infolabel1 shows the same text with each "\r\n" turned into "\n", as
// statusPanelNotConnected checks.
const char* const EmptyInfo = "Device:  ID:  \r\nVideo Inputs:  Video Outputs:  Serial ports:  \r\n"
                              "Video processing units:  Video monitoring outputs:  ";

} // namespace

// One private slot per test case; each slot ending in _data supplies the rows for the slot of the
// same name without the suffix. fDir is handed to every StartWindow call and also holds the files
// the file-button test saves.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void anchorsFollowResize();
    void iniFileName_data();
    void iniFileName();
    void commandLine_data();
    void commandLine();
    void connectAndDisconnect();
    void listsInPortOrder();
    void fourDigitPortNumbers();
    void listsWithoutUniqueId();
    void listsWaitForAnAbsentDevice();
    void listsBuiltOncePerRun();
    void laterHubWithAnotherId();
    void portConfigFile_data();
    void portConfigFile();
    void portConfigFileOnLargeHub();
    void statusPanelNotConnected();
    void statusPanelPointer_data();
    void statusPanelPointer();
    void statusPanelAfterDisconnect();
    void plainTextFromHub();
    void helpTextFollowsCheckBox();
    void errorInTick();
    void idleTickPaintsNothing();
    void hubChangeIsPaintedWhileTheTickSleeps();
    void linkBrokenByWhatArrivedIsMadeAgain();
    void routeChangeReachesScreen();
    void hoverRepaintsOnlyItsLines();
    void changesRepaintOnlyTheirCells_data();
    void reconnectKeepsScrollPosition();
    void longModelNameShortenedNeverTheID();
    void changesRepaintOnlyTheirCells();
    void scrolledChangesRepaintOnlyCellsInView_data();
    void scrolledChangesRepaintOnlyCellsInView();
    void fileButtonsAndPreset();

private:
    // QTemporaryDir removes itself and its contents when the test object is destroyed, so files
    // saved here do not outlive the run.
    QTemporaryDir fDir;
};

// Pins the default 980 x 571 geometry of every widget, their parents and fonts, the grid's
// one-cell sizing and the disconnected panel state. A change to the form's layout has to update
// these numbers together with anchorsFollowResize, which expects the same rectangles after
// resizing back.
void TestWindow::layout() {
    auto form = StartWindow({}, fDir);
    QCOMPARE(form->windowTitle(), QStringLiteral("Quarvel"));
    QCOMPARE(form->size(), QSize(980, 571));
    QCOMPARE(form->GroupBox1->geometry(), QRect(8, 3, 964, 105));
    QCOMPARE(form->hub_ok->geometry(), QRect(3, 11, 489, 90));
    QCOMPARE(form->hub_ko->geometry(), QRect(3, 12, 489, 90));
    QCOMPARE(form->ipaddredit->geometry(), QRect(510, 16, 121, 21));
    QCOMPARE(form->ipaddredit->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form->Button1->geometry(), QRect(637, 14, 75, 25));
    QCOMPARE(form->Button1->text(), QStringLiteral("Connect"));
    QCOMPARE(form->Button2->geometry(), QRect(718, 14, 75, 25));
    QCOMPARE(form->Button2->text(), QStringLiteral("Disconnect"));
    QCOMPARE(form->infolabel1->pos(), QPoint(510, 45));
    QCOMPARE(form->infolabel1->font().pixelSize(), 13);
    QVERIFY(form->infolabel1->font().bold());
    QCOMPARE(form->mainpagecontrol->geometry(), QRect(11, 110, 961, 459));
    QCOMPARE(form->mainpagecontrol->currentWidget(), form->sTabSheet2);
    QCOMPARE(form->sTabSheet1->windowTitle(), QStringLiteral("Presets"));
    QCOMPARE(form->sTabSheet2->windowTitle(), QStringLiteral("Manual"));
    QCOMPARE(form->DrawGrid1->geometry(), QRect(3, 0, 798, 446));
    // GridFontFits is given the wanted size of 13 and the default row height of 12, the same 12
    // checked below for DefaultRowHeight.
    QVERIFY(GridFontFits(form->DrawGrid1->font(), 13, 12)); // 13 pixels, or less where they do not fit
    QCOMPARE(form->detailpanel->geometry(), QRect(807, 3, 146, 443));
    QCOMPARE(form->videohubgroupbox->geometry(), QRect(0, 0, 145, 193));
    QCOMPARE(form->videohubgroupbox->title(), QStringLiteral(" Videohub "));
    QCOMPARE(form->gridmodecombo->geometry(), QRect(8, 23, 132, 21));
    QVERIFY(form->gridmodecombo->isHidden());
    QCOMPARE(form->sButton1->geometry(), QRect(8, 50, 132, 25));
    QCOMPARE(form->sButton2->geometry(), QRect(8, 81, 132, 25));
    QCOMPARE(form->sButton3->geometry(), QRect(8, 114, 132, 25));
    QCOMPARE(form->sButton4->geometry(), QRect(8, 145, 132, 25));
    QCOMPARE(form->sButton1->text(), QStringLiteral("Save Routing"));
    QCOMPARE(form->sButton2->text(), QStringLiteral("Load Routing"));
    QCOMPARE(form->sButton3->text(), QStringLiteral("Save Labels"));
    QCOMPARE(form->sButton4->text(), QStringLiteral("Load Labels"));
    QCOMPARE(form->routegroupbox->geometry(), QRect(0, 199, 145, 82));
    QCOMPARE(form->routegroupbox->title(), QStringLiteral(" Route "));
    QCOMPARE(form->routeinputlabel->geometry(), QRect(3, 18, 132, 13));
    QCOMPARE(form->routearrowimage->geometry(), QRect(56, 32, 24, 24));
    QCOMPARE(form->routeoutputlabel->geometry(), QRect(3, 54, 132, 13));
    QCOMPARE(form->shiftcheckbox->geometry(), QRect(0, 287, 140, 41));
    QCOMPARE(form->shiftcheckbox->text(), QStringLiteral("Require shift-click to change routing"));
    QVERIFY(form->shiftcheckbox->isChecked());
    QCOMPARE(form->sLabel1->geometry(), QRect(0, 334, 145, 83));
    QVERIFY(form->sLabel1->font().italic());
    // The tick is a single-shot wake: with no hub and nothing pending it sleeps.
    QVERIFY(form->Timer1->isSingleShot());
    QCOMPARE(form->Timer1->timerType(), Qt::PreciseTimer);
    // Right after start the tick may still be scheduled, so the check polls up to WaitMs for the
    // timer to go idle instead of asserting at once.
    QTRY_VERIFY_WITH_TIMEOUT(!form->Timer1->isActive(), WaitMs);
    // The grid's sizing before any connection: one cell, headings of 130.
    QCOMPARE(form->DrawGrid1->ColCount(), 1);
    QCOMPARE(form->DrawGrid1->RowCount(), 1);
    QCOMPARE(form->DrawGrid1->FixedCols(), 0);
    QCOMPARE(form->DrawGrid1->FixedRows(), 0);
    QCOMPARE(form->DrawGrid1->ColWidths(0), 130);
    QCOMPARE(form->DrawGrid1->RowHeights(0), 130);
    QCOMPARE(form->DrawGrid1->DefaultColWidth(), 18);
    QCOMPARE(form->DrawGrid1->DefaultRowHeight(), 12);
    // Parents, fonts and the rest of the form's settings.
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->mainpagecontrol->font().pixelSize(), 13);
    QCOMPARE(form->mainpagecontrol->count(), 2);
    // Every control of the top group box sits directly in GroupBox1; all but infolabel1 inherit
    // the form's 11 pixels, and infolabel1 was already checked above as 13 pixels and bold.
    for (QWidget* w : {static_cast<QWidget*>(form->hub_ok), static_cast<QWidget*>(form->hub_ko),
                       static_cast<QWidget*>(form->ipaddredit), static_cast<QWidget*>(form->Button1),
                       static_cast<QWidget*>(form->Button2), static_cast<QWidget*>(form->infolabel1)}) {
        QCOMPARE(w->parentWidget(), form->GroupBox1);
        if (w != form->infolabel1)
            QCOMPARE(w->font().pixelSize(), 11);
    }
    // The grid and the detail panel share the Manual page, sTabSheet2, which is the page shown at
    // start.
    QCOMPARE(form->DrawGrid1->parentWidget(), form->sTabSheet2);
    QCOMPARE(form->detailpanel->parentWidget(), form->sTabSheet2);
    QCOMPARE(form->videohubgroupbox->parentWidget(), form->detailpanel);
    QCOMPARE(form->routegroupbox->parentWidget(), form->detailpanel);
    QCOMPARE(form->shiftcheckbox->parentWidget(), form->detailpanel);
    QCOMPARE(form->sLabel1->parentWidget(), form->detailpanel);
    // Only the first and last of the four file buttons are checked for their parent; sButton2 and
    // sButton3 sit between them in the same box by geometry.
    for (QWidget* w : {static_cast<QWidget*>(form->gridmodecombo), static_cast<QWidget*>(form->sButton1),
                       static_cast<QWidget*>(form->sButton4)})
        QCOMPARE(w->parentWidget(), form->videohubgroupbox);
    for (QWidget* w :
         {static_cast<QWidget*>(form->routeinputlabel), static_cast<QWidget*>(form->routearrowimage),
          static_cast<QWidget*>(form->routeoutputlabel)})
        QCOMPARE(w->parentWidget(), form->routegroupbox);
    // The detail panel's controls take the page's 13 pixels unless they set their own.
    for (QWidget* w : {static_cast<QWidget*>(form->sButton1), static_cast<QWidget*>(form->routeinputlabel),
                       static_cast<QWidget*>(form->routeoutputlabel),
                       static_cast<QWidget*>(form->shiftcheckbox), static_cast<QWidget*>(form->sLabel1)})
        QCOMPARE(w->font().pixelSize(), 13);
    // The combo box sets its own 11-pixel font and black text, so it is the one exception to the
    // panel's 13 pixels, even though it stays hidden.
    QCOMPARE(form->gridmodecombo->font().pixelSize(), 11);
    QCOMPARE(form->gridmodecombo->palette().color(QPalette::Text), QColor(Qt::black));
    // The three grid modes, with Show All selected, are part of the form's settings even while the
    // combo box is hidden.
    QCOMPARE(form->gridmodecombo->count(), 3);
    QCOMPARE(form->gridmodecombo->itemText(0), QStringLiteral("Show All"));
    QCOMPARE(form->gridmodecombo->itemText(1), QStringLiteral("List"));
    QCOMPARE(form->gridmodecombo->itemText(2), QStringLiteral("Named"));
    QCOMPARE(form->gridmodecombo->currentIndex(), 0);
    QCOMPARE(form->routeinputlabel->alignment(), Qt::AlignCenter);
    QCOMPARE(form->routeoutputlabel->alignment(), Qt::AlignCenter);
    QCOMPARE(form->sLabel1->alignment(), Qt::AlignCenter);
    QVERIFY(form->sLabel1->wordWrap());
    QCOMPARE(form->sLabel1->text(),
             QStringLiteral("Shift-click on the matrix to change route or to rename a port."));
    QVERIFY(form->GroupBox1->title().isEmpty());
    // Before any connection: the dark panel, no side boxes.
    QVERIFY(form->hub_ko->isVisible());
    QVERIFY(!form->hub_ok->isVisible());
    QVERIFY(!form->videohubgroupbox->isVisible());
    QVERIFY(!form->routegroupbox->isVisible());
    // -1 in fmouseovercol and fmouseoverrow means no cell is under the pointer; finitialsetup
    // stays false until the port lists are first built, as listsWaitForAnAbsentDevice shows.
    QCOMPARE(form->fmouseovercol, -1);
    QCOMPARE(form->fmouseoverrow, -1);
    QVERIFY(!form->finitialsetup);
}

// Growing the window by 200 x 100 must move each anchored edge by the same amount: GroupBox1's
// width goes from 964 to 1164, the page control from 961 x 459 to 1161 x 559, the grid from 798 x
// 446 to 998 x 546, and the detail panel keeps its width of 146 while its left edge moves from 807
// to 1007. The unanchored address box does not move.
void TestWindow::anchorsFollowResize() {
    auto form = StartWindow({}, fDir);
    form->resize(1180, 671);
    // The window system may apply a resize later, so the size is polled before any child geometry
    // is read.
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), QSize(1180, 671), WaitMs);
    QCOMPARE(form->GroupBox1->geometry(), QRect(8, 3, 1164, 105));          // left, top, right
    QCOMPARE(form->mainpagecontrol->geometry(), QRect(11, 110, 1161, 559)); // all four sides
    QCOMPARE(form->DrawGrid1->geometry(), QRect(3, 0, 998, 546));           // all four sides
    QCOMPARE(form->detailpanel->geometry(), QRect(1007, 3, 146, 543));      // top, right, bottom
    QCOMPARE(form->ipaddredit->geometry(), QRect(510, 16, 121, 21));        // not anchored
    // Shrinking back must restore the layout geometry exactly, so anchors that round or drift
    // would fail here.
    form->resize(980, 571);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->geometry(), QRect(3, 0, 798, 446), WaitMs);
    QCOMPARE(form->detailpanel->geometry(), QRect(807, 3, 146, 443));
}

// Only the extension of the last path component is replaced: a name without one gets ".ini"
// appended, "quarvel.v2.bin" keeps ".v2", and a dot in a folder name is left alone. The Windows
// row shows backslashes are taken as separators too.
void TestWindow::iniFileName_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("ini");
    QTest::newRow("no extension") << "/opt/q/quarvel"
                                  << "/opt/q/quarvel.ini";
    QTest::newRow("extension replaced") << "C:\\Q\\quarvel.exe"
                                        << "C:\\Q\\quarvel.ini";
    QTest::newRow("last extension only") << "/opt/q/quarvel.v2.bin"
                                         << "/opt/q/quarvel.v2.ini";
    QTest::newRow("dot in a folder name") << "/opt/q.d/quarvel"
                                          << "/opt/q.d/quarvel.ini";
}

// Checks the static mapping on each row, then that a window built with no arguments took its
// finifilename from the running executable, which is why all windows in this program share one
// configuration file.
void TestWindow::iniFileName() {
    QFETCH(QString, exe);
    QFETCH(QString, ini);
    QCOMPARE(TForm8::IniFileNameFor(exe), ini);
    // Built directly rather than through StartWindow: only the constructor's choice of file name
    // is looked at, and the window is never shown.
    TForm8 form({});
    QCOMPARE(form.finifilename, TForm8::IniFileNameFor(QCoreApplication::applicationFilePath()));
    // The window tests run in the ui layer's test program, tst_ui.
    QVERIFY(form.finifilename.endsWith(QStringLiteral("/tst_ui.ini")));
}

void TestWindow::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("editText");
    QTest::addColumn<bool>("autoConnect");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("port");
    // Nothing listens on port 1 of the loopback address: attempts fail at once.
    QTest::newRow("no argument") << QStringList{} << "127.0.0.1" << false << "127.0.0.1"
                                 << "9990";
    QTest::newRow("empty argument 1, auto") << QStringList{"", "auto"} << "127.0.0.1" << true << "127.0.0.1"
                                            << "9990";
    QTest::newRow("auto") << QStringList{"127.0.0.1:1", "auto"} << "127.0.0.1:1" << true << "127.0.0.1"
                          << "1";
    QTest::newRow("AUTO") << QStringList{"127.0.0.1:1", "AUTO"} << "127.0.0.1:1" << false << "127.0.0.1"
                          << "1";
    QTest::newRow("Auto") << QStringList{"127.0.0.1:1", "Auto"} << "127.0.0.1:1" << false << "127.0.0.1"
                          << "1";
    QTest::newRow("further arguments ignored")
        << QStringList{"127.0.0.1:1", "auto", "x"} << "127.0.0.1:1" << true << "127.0.0.1"
        << "1";
    QTest::newRow("no colon") << QStringList{"localhost"} << "localhost" << false << "localhost"
                              << "9990";
    QTest::newRow("trailing colon") << QStringList{"127.0.0.1:"} << "127.0.0.1:" << false << "127.0.0.1"
                                    << "9990";
    QTest::newRow("two colons") << QStringList{"127.0.0.1:1:2"} << "127.0.0.1:1:2" << false << "127.0.0.1"
                                << "1:2";
    QTest::newRow("leading colon") << QStringList{":1"} << ":1" << false << ""
                                   << "1";
}

// Rows that do not connect at start are connected here with a click on Connect, so every row ends
// by checking the address and port stored on vh, then Disconnect clears the intent to connect even
// though no attempt succeeded.
void TestWindow::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, editText);
    QFETCH(bool, autoConnect);
    QFETCH(QString, addr);
    QFETCH(QString, port);
    auto form = StartWindow(args, fDir);
    // StartupHandled has to be true as soon as StartWindow returns, so the command line is applied
    // before the address box and vh are read.
    QVERIFY(form->StartupHandled());
    QCOMPARE(form->ipaddredit->text(), editText);
    QCOMPARE(form->vh->ShouldBeConnected(), autoConnect);
    if (!autoConnect) {
        // Nothing was handed to the hub object before Connect.
        QCOMPARE(form->vh->Addr(), QString());
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }
    QVERIFY(form->vh->ShouldBeConnected());
    QCOMPARE(form->vh->Addr(), addr);
    QCOMPARE(form->vh->Port(), port);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QVERIFY(!form->vh->ShouldBeConnected());
}

// The 12x12 fixture gives a 13 x 13 grid, one heading row and column plus twelve ports each way.
// Disconnect must bring the grid back to one 130 x 130 cell with no fixed row or column, and
// Connect must rebuild it from the same port objects, which the stored pointer to the first input
// proves.
void TestWindow::connectAndDisconnect() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    TErrorRecorder errors;
    // Passing the hub's address with "auto" connects at start without clicking Connect.
    auto form = StartWindow({hub.Address(), QStringLiteral("auto")}, fDir);
    // Connected on the window side and one client on the hub side are waited for separately, since
    // each side notices the connection on its own.
    QTRY_VERIFY_WITH_TIMEOUT(form->vh->IsConnected(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(hub.ClientCount(), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 13, WaitMs);
    QCOMPARE(form->DrawGrid1->ColCount(), 13);
    QCOMPARE(form->DrawGrid1->FixedRows(), 1);
    QCOMPARE(form->DrawGrid1->FixedCols(), 1);
    QCOMPARE(int(form->Inputs.size()), 12);
    QCOMPARE(int(form->Outputs.size()), 12);
    // The raw pointer is kept only to compare identity after the reconnect; it is never
    // dereferenced.
    const TVideoPort* firstInput = form->Inputs.front().get();

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QVERIFY(!form->vh->IsConnected());
    QTRY_COMPARE_WITH_TIMEOUT(hub.ClientCount(), 0, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 1, WaitMs);
    QCOMPARE(form->DrawGrid1->ColCount(), 1);
    QCOMPARE(form->DrawGrid1->FixedRows(), 0);
    QCOMPARE(form->DrawGrid1->FixedCols(), 0);
    QCOMPARE(form->DrawGrid1->ColWidths(0), 130); // the single cell keeps the heading size
    QCOMPARE(form->DrawGrid1->RowHeights(0), 130);
    QCOMPARE(form->DrawGrid1->CellRect(0, 0).size(), QSize(130, 130));

    // Reconnect: the lists are kept, not rebuilt.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // ConnectionCount reaching 2, while ClientCount fell to 0 earlier, shows that a new connection
    // was made rather than the old one kept.
    QTRY_COMPARE_WITH_TIMEOUT(hub.ConnectionCount(), 2, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 13, WaitMs);
    QCOMPARE(form->Inputs.front().get(), firstInput);
    QCOMPARE(int(form->Inputs.size()), 12);
    QVERIFY(errors.Messages.isEmpty());
}

// With no port configuration file written in this slot, the lists hold every port of the fixture
// in port number order, with IDs as In and Out build them and labels from the fixture.
void TestWindow::listsInPortOrder() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QStringList ins, outs;
    for (int i = 0; i < 12; ++i) {
        ins << In(i);
        outs << Out(i);
    }
    QCOMPARE(Ids(form->Inputs), ins);
    QCOMPARE(Ids(form->Outputs), outs);
    QCOMPARE(form->Inputs[7]->xLabel(), QStringLiteral("Studio Feed"));
    QCOMPARE(form->Outputs[11]->xLabel(), QStringLiteral("Test Out"));
}

// The lists come out sorted by ID as text, not by port number: with 1002 inputs, "-I1000" and
// "-I1001" fall between "-I100" and "-I101", and "-I999" comes last. The loop checks the whole
// list is strictly ascending, so a duplicate ID would fail as well. The grid has 1002 + 1 = 1003
// rows and 3 + 1 = 4 columns.
void TestWindow::fourDigitPortNumbers() {
    TLoopbackHub hub(SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 1002, 3, false));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QCOMPARE(int(form->Inputs.size()), 1002);
    const QStringList ids = Ids(form->Inputs);
    QCOMPARE(ids[99], QStringLiteral("A1B2C3D4E5F6-I099"));
    QCOMPARE(ids[100], QStringLiteral("A1B2C3D4E5F6-I100"));
    QCOMPARE(ids[101], QStringLiteral("A1B2C3D4E5F6-I1000")); // after I100, before I101
    QCOMPARE(ids[102], QStringLiteral("A1B2C3D4E5F6-I1001"));
    QCOMPARE(ids[103], QStringLiteral("A1B2C3D4E5F6-I101"));
    QCOMPARE(ids.last(), QStringLiteral("A1B2C3D4E5F6-I999"));
    for (qsizetype i = 1; i < ids.size(); ++i)
        QVERIFY2(ids[i - 1] < ids[i], qPrintable(ids[i]));
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 1003, WaitMs);
    QCOMPARE(form->DrawGrid1->ColCount(), 4);
}

// A hub that sends no "Unique ID" still gets its lists once it announces its ports.
void TestWindow::listsWithoutUniqueId() {
    // With an empty hub ID every port ID starts with the dash, e.g. "-I000"; 4 inputs and 2
    // outputs give 5 rows and 3 columns.
    TLoopbackHub hub(SyntheticPrelude(QString(), 4, 2));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QCOMPARE(Ids(form->Inputs), (QStringList{"-I000", "-I001", "-I002", "-I003"}));
    QCOMPARE(Ids(form->Outputs), (QStringList{"-O000", "-O001"}));
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 5, WaitMs);
    QCOMPARE(form->DrawGrid1->ColCount(), 3);
}

// A device block that says the device is absent carries no ID and no counts:
// the build waits for the block that announces the ports.
void TestWindow::listsWaitForAnAbsentDevice() {
    // The prelude announces the device as absent and carries no ID and no port counts.
    TLoopbackHub hub("PROTOCOL PREAMBLE:\nVersion: 2.3\n\nVIDEOHUB DEVICE:\nDevice present: false\n\n");
    auto form = StartWindow({}, fDir);
    form->ipaddredit->setText(hub.Address());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Waiting until DeviceInfo holds the block proves it was read before the test checks that
    // nothing was built.
    QTRY_VERIFY_WITH_TIMEOUT(form->vh->DeviceInfo().contains(QStringLiteral("Device present")), WaitMs);
    QVERIFY(WaitForSettled(*form));
    QVERIFY(!form->finitialsetup);
    QCOMPARE(form->DrawGrid1->RowCount(), 1);
    QCOMPARE(form->DrawGrid1->ColCount(), 1);
    // Only this second device block carries the counts, so only now does finitialsetup turn true;
    // with no Unique ID in either block the IDs start with the dash.
    hub.Send("VIDEOHUB DEVICE:\nDevice present: true\nVideo inputs: 3\nVideo outputs: 2\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(form->finitialsetup, WaitMs);
    QCOMPARE(Ids(form->Inputs), (QStringList{"-I000", "-I001", "-I002"}));
    QCOMPARE(Ids(form->Outputs), (QStringList{"-O000", "-O001"}));
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 4, WaitMs);
}

// The lists are built once: a port the hub names later gets no row, and the
// port configuration file is not read again on a reconnect.
void TestWindow::listsBuiltOncePerRun() {
    // 16 inputs and 2 outputs, of which the file below picks inputs 1 and 15 and output 0, so the
    // grid has 3 rows and 2 columns.
    TLoopbackHub hub(SyntheticPrelude(HubId, 16, 2));
    TErrorRecorder errors;
    auto form = StartWindow({}, fDir);
    // The file is written after the window starts and before it connects; the slot shows it is
    // read when the lists are first built.
    QFile ini(form->finifilename);
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("INPUTPHY," + In(1).toUtf8() + "\nINPUTPHY," + In(15).toUtf8() + "\nOUTPUTPHY," +
              Out(0).toUtf8() + "\n");
    ini.close();
    QVERIFY(ConnectAndBuild(*form, hub));
    QCOMPARE(Ids(form->Inputs), (QStringList{In(1), In(15)}));
    // Input 16 comes later: a record in the hub model, no row.
    hub.Send("INPUT LABELS:\n16 Late Input\n\n");
    // The hub model is keyed by port number as text; waiting for "16" proves the late block was
    // handled before the file is replaced.
    QTRY_VERIFY_WITH_TIMEOUT(form->vh->Inputs().contains(QStringLiteral("16")), WaitMs);
    // Another file, Disconnect and Connect: nothing is read or built again.
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The new file names inputs 16 and 2; if it were read again on the reconnect the lists would
    // change to those.
    ini.write("INPUTPHY," + In(16).toUtf8() + "\nINPUTPHY," + In(2).toUtf8() + "\n");
    ini.close();
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 1, WaitMs);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(hub.ConnectionCount(), 2, WaitMs);
    // Three rows again after the reconnect: the grid is rebuilt from the kept lists, not from the
    // new file or the late input.
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 3, WaitMs);
    QVERIFY(WaitForSettled(*form));
    QCOMPARE(Ids(form->Inputs), (QStringList{In(1), In(15)}));
    QCOMPARE(Ids(form->Outputs), QStringList{Out(0)});
    QCOMPARE(form->DrawGrid1->RowCount(), 3);
    QCOMPARE(form->DrawGrid1->ColCount(), 2);
    QVERIFY(errors.Messages.isEmpty());
    // Removed so later slots start without a port configuration file; it is skipped if an
    // assertion above fails first.
    QFile::remove(form->finifilename);
}

// Connected later to a hub with another ID: the lists keep the first hub's
// ports on the records of the same port numbers, show the new hub's labels,
// match none of its routes, and route clicks send nothing.
void TestWindow::laterHubWithAnotherId() {
    TLoopbackHub first(ReadFixture(QStringLiteral("hub-12x12.txt")));
    const QString otherId = QStringLiteral("A1B2C3D4E5F6");
    // The second hub routes every output to input 3, so a crosspoint would light up if its routes
    // matched the kept ports.
    QByteArray otherPrelude = SyntheticPrelude(otherId, 12, 12);
    otherPrelude += "VIDEO OUTPUT ROUTING:\n";
    for (int o = 0; o < 12; ++o)
        otherPrelude += QByteArray::number(o) + " 3\n";
    otherPrelude += "\n";
    TLoopbackHub second(otherPrelude);
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, first));
    const TVideoPort* firstInput = form->Inputs.front().get();
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 1, WaitMs);
    form->ipaddredit->setText(second.Address());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The hub model takes the second hub's ID, while the lists below keep IDs built from the first
    // hub's ID.
    QTRY_COMPARE_WITH_TIMEOUT(form->vh->ID(), otherId, WaitMs);
    // Labels are looked up by port number, so the kept ports show the second hub's synthetic
    // labels such as "In 0".
    QTRY_COMPARE_WITH_TIMEOUT(form->Inputs[0]->xLabel(), QStringLiteral("In 0"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(form->vh->Outputs().value(QStringLiteral("11"))->route == QStringLiteral("3"),
                             WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 13, WaitMs);
    QCOMPARE(form->Inputs.front().get(), firstInput);
    QCOMPARE(form->Inputs[0]->ID(), In(0));
    QCOMPARE(form->Outputs[5]->xLabel(), QStringLiteral("Out 5"));
    // HasRoute is asked with the kept port IDs, which carry the first hub's ID, so none of the
    // second hub's routes match.
    for (const auto& output : form->Outputs)
        for (const auto& input : form->Inputs)
            QVERIFY(!output->HasRoute(input->ID()));
    // With the box unchecked a plain click is a route click, as the help text in
    // helpTextFollowsCheckBox says.
    form->shiftcheckbox->setChecked(false);
    second.ClearReceived();
    // Column 2, row 5 is a crosspoint between a kept output and a kept input.
    QTest::mouseClick(form->DrawGrid1->viewport(), Qt::LeftButton, Qt::NoModifier, CellCentre(*form, 2, 5));
    // An empty queue right after the click and nothing received after settling mean the click
    // neither queued nor sent a route.
    QCOMPARE(form->vh->QueueLen(), 0);
    QVERIFY(WaitForSettled(*form));
    QCOMPARE(second.Received(), QByteArray());
}

// Each line holds a keyword, a port ID and an optional label override, separated by commas.
// Keywords match INPUTPHY and OUTPUTPHY in any case, while the ID must match exactly, hub ID case
// and letter included. The lists follow the file's order, keep duplicates, and leave out every
// line that names no port of this hub. Labels without an override come from the 12x12 fixture.
void TestWindow::portConfigFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("inputs");  // ID|label, in order
    QTest::addColumn<QStringList>("outputs"); // ID|label, in order
    const QByteArray h = HubId.toUtf8();
    // The keyword is matched regardless of case, and a third field replaces the hub's label, here
    // for output 3 only.
    QTest::newRow("keyword case, label override")
        << QByteArray("OUTPUTPHY," + h + "-O003,Monitor A\r\ninputphy," + h + "-I007\r\n")
        << QStringList{In(7) + "|Studio Feed"} << QStringList{Out(3) + "|Monitor A"};
    QTest::newRow("file order") << QByteArray("InputPhy," + h + "-I005\nINPUTPHY," + h + "-I001\nINPUTPHY," +
                                              h + "-I010\n")
                                << QStringList{In(5) + "|Playout B", In(1) + "|Camera 2", In(10) + "|Bars"}
                                << QStringList{};
    // The same output listed twice gets two entries, the second with its own override.
    QTest::newRow("duplicates kept") << QByteArray("OUTPUTPHY," + h + "-O002\nOUTPUTPHY," + h +
                                                   "-O002,Again\n")
                                     << QStringList{}
                                     << QStringList{Out(2) + "|Recorder 1", Out(2) + "|Again"};
    // A line with another hub's ID is skipped without stopping the lines after it.
    QTest::newRow("another hub's ID adds nothing")
        << QByteArray("INPUTPHY,A1B2C3D4E5F6-I001\nINPUTPHY," + h + "-I003\n")
        << QStringList{In(3) + "|Camera 4"} << QStringList{};
    // An empty third field, with or without a trailing comma, keeps the hub's label.
    QTest::newRow("empty override keeps the hub label")
        << QByteArray("OUTPUTPHY," + h + "-O001,\nOUTPUTPHY," + h + "-O004,,\n") << QStringList{}
        << QStringList{Out(1) + "|PVW Monitor", Out(4) + "|Stream Encoder"};
    // Only the third field is a label; characters such as angle brackets inside it are kept as
    // typed.
    QTest::newRow("fields after the third ignored") << QByteArray("INPUTPHY," + h + "-I000,Cam <1>,spare,x\n")
                                                    << QStringList{In(0) + "|Cam <1>"} << QStringList{};
    // The byte-order mark is skipped so the first keyword still matches, and the label is read as
    // UTF-8.
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xEF\xBB\xBFINPUTPHY," + h + "-I002,Kamera S\xC3\xBC\x64\n")
        << QStringList{In(2) + QStringLiteral("|Kamera S\u00FCd")} << QStringList{};
    // Each line misses in its own way: a lower-case hub ID, an unknown keyword, a keyword with no
    // ID, input 12 which a 12-port hub lacks, and an input ID on an OUTPUTPHY line; the trailing
    // blank line is ignored.
    QTest::newRow("no match") << QByteArray("INPUTPHY," + HubId.toLower().toUtf8() + "-I001\nSOURCE," + h +
                                            "-I001\nINPUTPHY\nINPUTPHY," + h + "-I012\nOUTPUTPHY," + h +
                                            "-I001\n\n")
                              << QStringList{} << QStringList{};
    // An empty file leaves both lists empty, so the grid keeps one cell with no fixed row or
    // column.
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{};
}

void TestWindow::portConfigFile() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    TErrorRecorder errors;
    auto form = StartWindow({}, fDir);
    QFile ini(form->finifilename);
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(file);
    ini.close();
    QVERIFY(ConnectAndBuild(*form, hub));
    QVERIFY(WaitForSettled(*form));
    QCOMPARE(IdsAndLabels(form->Inputs), inputs);
    QCOMPARE(IdsAndLabels(form->Outputs), outputs);
    // Grid size follows the lists: rows are inputs plus one heading, and a fixed row exists only
    // when there is an input. The "file order" row, with 3 inputs and no outputs, gives 4 rows, 1
    // column, one fixed row and no fixed column.
    QCOMPARE(form->DrawGrid1->RowCount(), int(inputs.size()) + 1);
    QCOMPARE(form->DrawGrid1->ColCount(), int(outputs.size()) + 1);
    QCOMPARE(form->DrawGrid1->FixedRows(), inputs.isEmpty() ? 0 : 1);
    QCOMPARE(form->DrawGrid1->FixedCols(), outputs.isEmpty() ? 0 : 1);
    // The overrides are what the route box shows.
    if (!inputs.isEmpty() && !outputs.isEmpty()) {
        // Cell (1,1) is the first output's column and the first input's row, so the route box
        // shows the first entry of each list.
        MovePointerToCell(*form, 1, 1);
        QTRY_COMPARE_WITH_TIMEOUT(form->routeoutputlabel->text(), outputs[0].section(u'|', 1), WaitMs);
        QCOMPARE(form->routeinputlabel->text(), inputs[0].section(u'|', 1));
    }
    QVERIFY(errors.Messages.isEmpty());
    QFile::remove(form->finifilename);
}

// A file that names every port of a 4096 x 4096 hub, in reverse order: the
// lists follow the file, and building them takes one pass over the file, not
// one pass over the hub's tables for every line.
void TestWindow::portConfigFileOnLargeHub() {
    // 4096 ports each way give 8192 lines, and the build of both lists has to finish within 1500
    // ms.
    constexpr int Ports = 4096;
    const QString id = QStringLiteral("A1B2C3D4E5F6");
    TLoopbackHub hub(SyntheticPrelude(id, Ports, Ports, false));
    TErrorRecorder errors;
    auto form = StartWindow({}, fDir);
    // With the tick stopped, the elapsed time below measures the one direct call to UpdateIOLists
    // and not work done by ticks in between.
    form->Timer1->stop(); // this test drives the steps itself
    QByteArray file;
    QStringList inputs, outputs;
    // Counting down writes the file in reverse port order; numbers are padded to at least three
    // digits to match the hub's IDs, and each output gets the label "Out n", so Outputs.front() is
    // port 4095 with "Out 4095".
    for (int n = Ports - 1; n >= 0; --n) {
        const QString number = QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
        inputs << id + QStringLiteral("-I") + number;
        outputs << id + QStringLiteral("-O") + number;
        file += "INPUTPHY," + inputs.last().toUtf8() + "\r\nOUTPUTPHY," + outputs.last().toUtf8() + ",Out " +
                QByteArray::number(n) + "\r\n";
    }
    QFile ini(form->finifilename);
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(file);
    ini.close();
    form->ipaddredit->setText(hub.Address());
    form->Button1Click();
    // qWaitFor polls the lambda; Maintain is called on each poll because the stopped timer no
    // longer calls it, until the link is up and both hub tables hold all 4096 ports.
    QVERIFY(QTest::qWaitFor(
        [&] {
            form->vh->Maintain();
            return form->vh->IsConnected() && form->vh->Inputs().size() == Ports &&
                   form->vh->Outputs().size() == Ports;
        },
        WaitMs));
    QElapsedTimer t;
    t.start();
    form->UpdateIOLists();
    const qint64 ms = t.elapsed();
    // Removed before the checks, because a failing QCOMPARE returns from the slot and would leave
    // the file for the slots after it.
    QFile::remove(form->finifilename);
    QCOMPARE(Ids(form->Inputs), inputs);
    QCOMPARE(Ids(form->Outputs), outputs);
    QCOMPARE(form->Outputs.front()->xLabel(), QStringLiteral("Out 4095"));
    // The time is printed on every run so a slow build shows up in the log before it reaches the
    // limit.
    qInfo("port configuration file of %d lines on a %d x %d hub: %lld ms", int(2 * Ports), Ports, Ports, ms);
    QVERIFY2(ms < 1500, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    QVERIFY(errors.Messages.isEmpty());
}

void TestWindow::statusPanelNotConnected() {
    auto form = StartWindow({}, fDir);
    QTRY_COMPARE_WITH_TIMEOUT(form->InfoText(), QString::fromLatin1(EmptyInfo), WaitMs); // a tick has run
    QVERIFY(form->hub_ko->isVisible());
    QVERIFY(!form->hub_ok->isVisible());
    QVERIFY(!form->videohubgroupbox->isVisible());
    QVERIFY(!form->routegroupbox->isVisible());
    QCOMPARE(form->InfoText(), QString::fromLatin1(EmptyInfo));
    // The label shows the same text as InfoText with CR LF turned into LF.
    QCOMPARE(form->infolabel1->text(), QString::fromLatin1(EmptyInfo).replace(QStringLiteral("\r\n"), "\n"));
    QCOMPARE(form->routeinputlabel->text(), QString());
    QCOMPARE(form->routeoutputlabel->text(), QString());
    // The pointer over the only cell changes nothing while not connected.
    MovePointerToCell(*form, 0, 0);
    QVERIFY(WaitForSettled(*form));
    QVERIFY(!form->routegroupbox->isVisible());
}

// Columns show outputs and rows inputs, each shifted by one for the headings: column c is output c
// - 1 and row r is input r - 1, so (12,1) is output 11 "Test Out" and input 0 "Camera 1". Col -1
// stands for a point inside the viewport past the last cell and -2 for the pointer leaving the
// grid; headings, the corner and both of these give empty texts.
void TestWindow::statusPanelPointer_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("crosspoint 3,5") << 3 << 5 << "Playout A"
                                    << "Recorder 1";
    QTest::newRow("crosspoint 12,1") << 12 << 1 << "Camera 1"
                                     << "Test Out";
    QTest::newRow("input heading") << 0 << 5 << ""
                                   << "";
    QTest::newRow("output heading") << 3 << 0 << ""
                                    << "";
    QTest::newRow("corner") << 0 << 0 << ""
                            << "";
    QTest::newRow("outside the cells") << -1 << -1 << ""
                                       << "";
    QTest::newRow("pointer left") << -2 << -2 << ""
                                  << "";
}

void TestWindow::statusPanelPointer() {
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QString, input);
    QFETCH(QString, output);
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 13, WaitMs);
    // Start from a crosspoint so that every case has something to clear.
    MovePointerToCell(*form, 2, 2);
    QTRY_VERIFY_WITH_TIMEOUT(form->routearrowimage->isVisible(), WaitMs);
    // Cases of 0 and above are cells; -1 and -2 are handled by the two branches below.
    if (col >= 0)
        MovePointerToCell(*form, col, row);
    else if (col == -1)
        MovePointer(*form, QPoint(form->DrawGrid1->viewport()->width() - 2,
                                  form->DrawGrid1->viewport()->height() - 2)); // beyond the last cell
    else
        PointerLeaves(*form);
    // A point past the last cell and the pointer leaving are both stored as -1, the same no-cell
    // value as at start.
    QCOMPARE(form->fmouseovercol, col == -2 ? -1 : col);
    QCOMPARE(form->fmouseoverrow, row == -2 ? -1 : row);
    // The next tick shows it.
    QTRY_COMPARE_WITH_TIMEOUT(form->routeinputlabel->text(), input, WaitMs);
    // Connected, the panel swaps hub_ko for hub_ok and shows both side boxes, whatever cell is
    // hovered.
    QVERIFY(form->hub_ok->isVisible());
    QVERIFY(!form->hub_ko->isVisible());
    QVERIFY(form->videohubgroupbox->isVisible());
    QVERIFY(form->routegroupbox->isVisible());
    QCOMPARE(form->routeinputlabel->text(), input);
    QCOMPARE(form->routeoutputlabel->text(), output);
    // The arrow between the two labels is shown only when an input name is shown.
    QCOMPARE(form->routearrowimage->isVisible(), !input.isEmpty());
    // Fields are filled from the fixture's device block, each value followed by one space and
    // lines joined by CR LF, as in EmptyInfo.
    QCOMPARE(form->InfoText(), QStringLiteral("Device:  Compact Router 12x12 ID:  7C2E0D12A4F1 \r\n"
                                              "Video Inputs:  12 Video Outputs:  12 Serial ports:  0 \r\n"
                                              "Video processing units:  0 Video monitoring outputs:  0 "));
    QCOMPARE(form->infolabel1->text(), QString(form->InfoText()).replace(QStringLiteral("\r\n"), "\n"));
}

// After Disconnect the panel must return to the never-connected state, route texts cleared and the
// info text equal to EmptyInfo, even though the pointer stays over cell (4,4).
void TestWindow::statusPanelAfterDisconnect() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    MovePointerToCell(*form, 4, 4);
    QTRY_COMPARE_WITH_TIMEOUT(form->routeinputlabel->text(), QStringLiteral("Camera 4"), WaitMs);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form->hub_ko->isVisible(), WaitMs);
    QVERIFY(!form->hub_ok->isVisible());
    QVERIFY(!form->videohubgroupbox->isVisible());
    QVERIFY(!form->routegroupbox->isVisible());
    QCOMPARE(form->routeinputlabel->text(), QString());
    QCOMPARE(form->routeoutputlabel->text(), QString());
    QCOMPARE(form->InfoText(), QString::fromLatin1(EmptyInfo));
}

// Texts from the hub are shown as the characters they are.
void TestWindow::plainTextFromHub() {
    QByteArray prelude = SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 2, 2);
    // These blocks come after the synthetic ones and replace the model name and the labels of
    // input 1 and output 1 with markup and ampersands that must appear as typed.
    prelude += "VIDEOHUB DEVICE:\nModel name: <i>Router</i> &Co\n\n"
               "INPUT LABELS:\n1 <b>Cam</b> &1\n\nOUTPUT LABELS:\n1 &&Out<br>\n\n";
    TLoopbackHub hub(prelude);
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    MovePointerToCell(*form, 2, 2);
    QTRY_COMPARE_WITH_TIMEOUT(form->routeinputlabel->text(), QStringLiteral("<b>Cam</b> &1"), WaitMs);
    QCOMPARE(form->routeoutputlabel->text(), QStringLiteral("&&Out<br>"));
    // Plain text format keeps the labels from reading tags such as <b> as formatting.
    for (QLabel* l : {form->routeinputlabel, form->routeoutputlabel, form->infolabel1})
        QCOMPARE(l->textFormat(), Qt::PlainText);
    QVERIFY(form->infolabel1->text().startsWith(QStringLiteral("Device:  <i>Router</i> &Co ID:")));
}

// The help text is set by the click handler at once, and by the next refresh when the box changes
// in code without a click.
void TestWindow::helpTextFollowsCheckBox() {
    auto form = StartWindow({}, fDir);
    const QString shiftText =
        QStringLiteral("Shift-click on the matrix to change route or to rename a port.");
    const QString clickText =
        QStringLiteral("Click on the matrix to change route or shift-click to rename a port.");
    QCOMPARE(form->sLabel1->text(), shiftText);
    QTest::mouseClick(form->shiftcheckbox, Qt::LeftButton);
    QVERIFY(!form->shiftcheckbox->isChecked());
    QCOMPARE(form->sLabel1->text(), clickText); // the click handler
    // Changed without a click: the next refresh applies the text.
    form->shiftcheckbox->setChecked(true);
    QTRY_COMPARE_WITH_TIMEOUT(form->sLabel1->text(), shiftText, WaitMs);
}

// A block that is not valid UTF-8 ends the tick with the exact message, once;
// the blocks behind it are applied by the next tick.
void TestWindow::errorInTick() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    TErrorRecorder errors;
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    // Both blocks go out in one send, so the tick that meets the bad first block still has the
    // good second one waiting.
    hub.Send("INPUT LABELS:\n0 Bad \xFF\xFE label\n\nINPUT LABELS:\n1 After the error\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(form->Inputs[1]->xLabel(), QStringLiteral("After the error"), WaitMs);
    QVERIFY(WaitForSettled(*form));
    // The exact message text is checked, and only one entry is allowed, so the error is raised
    // once and not on each tick after it.
    QCOMPARE(errors.Messages,
             QStringList{"No mapping for the Unicode character exists in the target multi-byte code page."});
    QCOMPARE(form->Inputs[0]->xLabel(), QStringLiteral("Camera 1")); // the bad block changed nothing
    // The timer is still running after the error, so the error did not stop the ticks.
    QVERIFY(form->Timer1->isActive());
    // The ticks go on as usual.
    MovePointerToCell(*form, 1, 2);
    QTRY_COMPARE_WITH_TIMEOUT(form->routeinputlabel->text(), QStringLiteral("After the error"), WaitMs);
}

// With nothing changing, ticks repaint nothing.
void TestWindow::idleTickPaintsNothing() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    MovePointerToCell(*form, 3, 3);
    QTRY_COMPARE_WITH_TIMEOUT(form->routeinputlabel->text(), QStringLiteral("Camera 3"), WaitMs);
    QVERIFY(WaitForSettled(*form));
    // Counters attach only after settling, so any paint they count comes from the idle ticks that
    // follow.
    TPaintCounter gridSpy(form->DrawGrid1->viewport());
    TPaintCounter infoSpy(form->infolabel1);
    TPaintCounter routeSpy(form->routeinputlabel);
    // 300 ms of idling must paint none of the three widgets: the grid, the info label and a route
    // label.
    QTest::qWait(300);
    QCOMPARE(gridSpy.Count, 0);
    QCOMPARE(infoSpy.Count, 0);
    QCOMPARE(routeSpy.Count, 0);
    // A change the grid shows does repaint it.
    hub.Send("OUTPUT LABELS:\n0 Renamed\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(gridSpy.Count > 0, WaitMs);
}

// What the screen shows after a tick is what the tick's state says: a
// routing block from the hub turns its crosspoint green in the window's
// backing store, not only in a fresh rendering.
void TestWindow::routeChangeReachesScreen() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    // The backing store is read only once the window is exposed on screen.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(WaitForSettled(*form));
    auto screenPixel = [&](int col, int row) { return ScreenPixel(*form, col, row); };
    // Output 2 takes input 1 in the fixture: column 3, row 2 is green.
    QTRY_COMPARE_WITH_TIMEOUT(screenPixel(3, 2), QColor(0, 255, 0), WaitMs);
    // (3,6) is output 2 against input 5, not routed in the fixture, so it shows the plaid tone of
    // 248 gray.
    QCOMPARE(screenPixel(3, 6), QColor(248, 248, 248));
    // Routing output 2 to input 5 moves the green from row 2 to row 6 in column 3.
    hub.Send("VIDEO OUTPUT ROUTING:\n2 5\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(screenPixel(3, 6), QColor(0, 255, 0), WaitMs);
    QCOMPARE(screenPixel(3, 2), QColor(248, 248, 248)); // back to its plaid tone
}

// Connected and idle, the tick sleeps until the hub's probe is due; a route the hub reports wakes
// it, reaches the screen within a tick or two, and the tick sleeps again.
void TestWindow::hubChangeIsPaintedWhileTheTickSleeps() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(WaitForSettled(*form));
    QVERIFY(form->Timer1->isActive()); // for the probe, not for a periodic tick
    // More than a second left on the timer shows it is sleeping until the probe rather than
    // ticking periodically.
    QVERIFY2(form->Timer1->remainingTime() > 1000, qPrintable(QString::number(form->Timer1->remainingTime())));
    int ticks = 0;
    // Ticked is counted from here, so the ticks below are those the hub's bytes caused.
    connect(form.get(), &TForm8::Ticked, this, [&ticks] { ++ticks; });
    QTest::qWait(300);
    QCOMPARE(ticks, 0);
    auto screenPixel = [&](int col, int row) { return ScreenPixel(*form, col, row); };
    // Output 3 against input 7 is not routed yet; the block below routes it.
    QVERIFY(screenPixel(4, 8) != QColor(0, 255, 0));
    QElapsedTimer sent;
    sent.start();
    hub.Send("VIDEO OUTPUT ROUTING:\n3 7\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(screenPixel(4, 8), QColor(0, 255, 0), WaitMs);
    // Woken by the bytes, not by the probe's due time seconds later.
    QVERIFY2(sent.elapsed() < 1000, qPrintable(QString::number(sent.elapsed())));
    // One to three ticks: the bytes wake the window, and it settles again within a couple of
    // ticks.
    QVERIFY2(ticks >= 1 && ticks <= 3, qPrintable(QString::number(ticks)));
    QVERIFY(WaitForSettled(*form));
    // After settling the timer is either stopped or sleeping for more than a second again.
    QVERIFY(!form->Timer1->isActive() || form->Timer1->remainingTime() > 1000);
}

// Bytes the window has just read are ticked on inside the socket's own notification; what they
// bring may break the link there (a line longer than the connection takes, the hub closing after
// its last bytes). The window says why, connects again and shows the hub as before.
void TestWindow::linkBrokenByWhatArrivedIsMadeAgain() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QVERIFY(WaitForSettled(*form));

    // The hub sends one more route after its state on the next connection: it shows the state was
    // taken again.
    hub.SetPrelude(ReadFixture(QStringLiteral("hub-12x12.txt")) + "VIDEO OUTPUT ROUTING:\n11 4\n\n");
    int connections = hub.ConnectionCount();
    // A line that trickles in, each piece read as it arrives, until it is longer than the
    // connection takes.
    const QByteArray piece(60000, 'x');
    // Pieces of 60000 bytes with no line end are sent until the total passes LineBufferLimit or
    // the window drops the link, whichever comes first.
    for (qsizetype sent = 0; sent <= TTextProtocol::LineBufferLimit && form->vh->IsConnected(); sent += piece.size()) {
        hub.Send(piece);
        // The pause lets each piece be read on its own rather than arriving in one large read.
        QTest::qWait(25);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form->vh->IsConnected(), WaitMs);
    // The window's error text has to name a line without a line end as the cause.
    QVERIFY2(form->vh->ConnectionError().contains(QStringLiteral("without a line end")),
             qPrintable(form->vh->ConnectionError()));
    // Twice the usual wait, as the window must both notice the break and connect again.
    QTRY_VERIFY_WITH_TIMEOUT(hub.ConnectionCount() > connections && form->vh->IsConnected(), 2 * WaitMs);
    // Route 11 to 4 comes only from the new prelude, so seeing it proves the state was taken again
    // after reconnecting.
    QTRY_COMPARE_WITH_TIMEOUT(form->vh->Outputs().value(QStringLiteral("11"))->route, QStringLiteral("4"), WaitMs);

    connections = hub.ConnectionCount();
    // The hub sends one more route and closes straight after, so the break follows the last bytes
    // received.
    hub.Send("VIDEO OUTPUT ROUTING:\n2 5\n\n");
    hub.DropClients();
    QTRY_VERIFY_WITH_TIMEOUT(hub.ConnectionCount() > connections && form->vh->IsConnected(), 2 * WaitMs);
    QVERIFY(WaitForSettled(*form));
    // Output 11's route comes from the prelude of the latest connection, which again ends with 11
    // 4.
    QCOMPARE(form->vh->Outputs().value(QStringLiteral("11"))->route, QStringLiteral("4"));
}

// Moving the pointer repaints only the old and the new column and row.
void TestWindow::hoverRepaintsOnlyItsLines() {
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    MovePointerToCell(*form, 3, 5);
    QVERIFY(WaitForSettled(*form));
    TPaintCounter spy(form->DrawGrid1->viewport());
    MovePointerToCell(*form, 4, 6);
    QTRY_VERIFY_WITH_TIMEOUT(spy.Count > 0, WaitMs);
    // WaitTicks lets any paints from later ticks reach the counter before the painted region is
    // checked.
    WaitTicks();
    TDrawGrid* g = form->DrawGrid1;
    // A column's rectangle runs from its heading down to the last row, and a row's from its
    // heading across to the last column.
    auto colRect = [&](int c) { return g->CellRect(c, 0).united(g->CellRect(c, g->RowCount() - 1)); };
    auto rowRect = [&](int r) { return g->CellRect(0, r).united(g->CellRect(g->ColCount() - 1, r)); };
    QRegion allowed;
    for (int c : {3, 4})
        allowed += colRect(c).adjusted(-1, -1, 1, 1);
    for (int r : {5, 6})
        allowed += rowRect(r).adjusted(-1, -1, 1, 1);
    QVERIFY2((spy.Painted - allowed).isEmpty(), "painted outside the hovered lines");
    // Each of the four lines must actually be repainted, not only kept inside the allowed region.
    for (QRect r : {colRect(3), colRect(4), rowRect(5), rowRect(6)})
        QVERIFY(spy.Painted.contains(r.center()));
    // (8,9) crosses neither old nor new line, so it must not be repainted.
    QVERIFY(!spy.Painted.contains(g->CellRect(8, 9).center()));
}

// Cells are given as (column, row), where column c is output c - 1 and row r is input r - 1.
void TestWindow::changesRepaintOnlyTheirCells_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QList<QPoint>>("cells"); // (column, row); empty: the whole grid
    // In the fixture output 2 takes input 1: column 3, row 2.
    QTest::newRow("route: old and new crosspoint")
        << QByteArray("VIDEO OUTPUT ROUTING:\n2 5\n\n") << QList<QPoint>{{3, 2}, {3, 6}};
    // Output 4's heading is column 5 in row 0; input 4's heading is row 5 in column 0.
    QTest::newRow("output label: its heading") << QByteArray("OUTPUT LABELS:\n4 Renamed\n\n")
                                               << QList<QPoint>{{5, 0}};
    QTest::newRow("input label: its heading") << QByteArray("INPUT LABELS:\n4 Renamed\n\n")
                                              << QList<QPoint>{{0, 5}};
    // A lock on output 6 repaints only that output's heading, column 7.
    QTest::newRow("lock: the output's heading") << QByteArray("VIDEO OUTPUT LOCKS:\n6 L\n\n")
                                                << QList<QPoint>{{7, 0}};
    // Output 0 goes from input 6, per the saved profile in fileButtonsAndPreset, to input 1,
    // adding (1,7) and (1,2) to the cells of output 2.
    QTest::newRow("several changes in one block")
        << QByteArray("VIDEO OUTPUT ROUTING:\n2 5\n0 1\n\n") << QList<QPoint>{{3, 2}, {3, 6}, {1, 7}, {1, 2}};
    // A new Unique ID changes every port ID, so the whole viewport is expected.
    QTest::newRow("another hub ID: the whole grid")
        << QByteArray("VIDEOHUB DEVICE:\nUnique ID: 000000000001\n\n") << QList<QPoint>{};
}

// A change the hub reports repaints the cells that show it and nothing else; only a change of the
// hub's ID (every port ID moves with it) repaints the whole grid.
void TestWindow::changesRepaintOnlyTheirCells() {
    QFETCH(QByteArray, block);
    QFETCH(QList<QPoint>, cells);
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QVERIFY(WaitForSettled(*form));
    TPaintCounter spy(form->DrawGrid1->viewport());
    hub.Send(block);
    QTRY_VERIFY_WITH_TIMEOUT(spy.Count > 0, WaitMs);
    WaitTicks();
    TDrawGrid* g = form->DrawGrid1;
    if (cells.isEmpty()) {
        // Only the whole viewport is checked here; which cells repainted first does not matter.
        QVERIFY(spy.Painted.contains(g->viewport()->rect()));
        return;
    }
    QRegion allowed;
    for (const QPoint& c : cells) {
        allowed += g->CellRect(c.x(), c.y()).adjusted(-1, -1, 1, 1);
        QVERIFY(spy.Painted.contains(g->CellRect(c.x(), c.y()).center()));
    }
    // Everything painted must lie inside the changed cells plus one pixel of slack.
    QVERIFY2((spy.Painted - allowed).isEmpty(), "painted outside the changed cells");
}

void TestWindow::scrolledChangesRepaintOnlyCellsInView_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QList<QPoint>>("cells"); // (column, row); empty: nothing is painted
    // Scrolled by 30 columns and 10 rows: columns 31 to about 60 and rows 11 to about 30 are on
    // screen, and output k takes input k (column k + 1, row k + 1).
    QTest::newRow("old crosspoint off screen, new one on") << QByteArray("VIDEO OUTPUT ROUTING:\n50 20\n\n")
                                                         << "50" << "20" << QList<QPoint>{{51, 21}};
    QTest::newRow("old crosspoint on screen, new one off")
        << QByteArray("VIDEO OUTPUT ROUTING:\n31 70\n\n") << "31" << "70" << QList<QPoint>{{32, 32}};
    // Output 5 is column 6, scrolled out of view on the left, so nothing is painted.
    QTest::newRow("column scrolled out of view") << QByteArray("VIDEO OUTPUT ROUTING:\n5 20\n\n") << "5"
                                                 << "20" << QList<QPoint>{};
    // Only output 45's new crosspoint (46,16) and output 35's new crosspoint (36,13) are in view;
    // the last route of the block, 35 to 12, is the one the slot waits for.
    QTest::newRow("several, some on screen")
        << QByteArray("VIDEO OUTPUT ROUTING:\n5 20\n45 15\n70 25\n35 12\n\n") << "35" << "12"
        << QList<QPoint>{{46, 16}, {36, 13}};
}

// On a large hub scrolled away from its start, a change repaints the cells of it that are on
// screen, and nothing for a column or row out of view.
void TestWindow::scrolledChangesRepaintOnlyCellsInView() {
    QFETCH(QByteArray, block);
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(QList<QPoint>, cells);
    // 80 ports each way, routed output k to input k, give an 81 x 81 grid.
    TLoopbackHub hub(StraightThroughPrelude(QStringLiteral("A1B2C3D4E5F6"), 80));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 81, WaitMs);
    TDrawGrid* g = form->DrawGrid1;
    // The scroll values count whole columns and rows, as the data comment on the cells in view
    // assumes.
    g->horizontalScrollBar()->setValue(30);
    g->verticalScrollBar()->setValue(10);
    QVERIFY(WaitForSettled(*form));
    // Guards the view the data rows were written against, so a change in cell sizes fails here
    // rather than on the paints.
    QVERIFY(g->ColumnsInView().Contains(31) && g->ColumnsInView().Contains(51) && !g->ColumnsInView().Contains(71));
    QVERIFY(g->RowsInView().Contains(11) && g->RowsInView().Contains(32) && !g->RowsInView().Contains(41));
    TPaintCounter spy(g->viewport());
    hub.Send(block);
    // Waiting on the hub model, not on a paint, since a change out of view may paint nothing at
    // all.
    QTRY_COMPARE_WITH_TIMEOUT(form->vh->Outputs().value(output)->route, input, WaitMs);
    WaitTicks();
    QRegion allowed;
    for (const QPoint& c : cells) {
        allowed += g->CellRect(c.x(), c.y()).adjusted(-1, -1, 1, 1);
        QVERIFY(spy.Painted.contains(g->CellRect(c.x(), c.y()).center()));
    }
    QVERIFY2((spy.Painted - allowed).isEmpty(), "painted outside the changed cells on screen");
    // With no cells expected not even an empty paint event is allowed.
    if (cells.isEmpty())
        QCOMPARE(spy.Count, 0);
}

// A link that drops and comes back to the same hub keeps the lists and the matrix's scroll position.
void TestWindow::reconnectKeepsScrollPosition() {
    TLoopbackHub hub(SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 80, 80, false));
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 81, WaitMs);
    form->DrawGrid1->verticalScrollBar()->setValue(30);
    form->DrawGrid1->horizontalScrollBar()->setValue(12);
    // The hub drops the connection from its side; the window is not told to disconnect.
    hub.DropClients();
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 1, WaitMs);
    // The second wait allows the retry delay of the transport on top of the usual timeout.
    QTRY_COMPARE_WITH_TIMEOUT(form->DrawGrid1->RowCount(), 81, TTextProtocol::RetryDelayMs + WaitMs);
    // The scroll position is read after a few more ticks, so a later reset would still be seen.
    WaitTicks();
    QCOMPARE(form->DrawGrid1->verticalScrollBar()->value(), 30);
    QCOMPARE(form->DrawGrid1->horizontalScrollBar()->value(), 12);
    QCOMPARE(int(form->Inputs.size()), 80);
}

// The device text is never cut off: a model name too long for the room is shortened with an
// ellipsis, the ID and the counts stay whole, and the tool tip holds the whole text.
void TestWindow::longModelNameShortenedNeverTheID() {
    const QString model = QStringLiteral("Broadcast Matrix Router With A Very Long Model Designation 288x288");
    // A model name long enough that the first info line cannot fit beside the address box.
    TLoopbackHub hub("VIDEOHUB DEVICE:\nModel name: " + model.toUtf8() +
                     "\nUnique ID: 7C2E0D12A4F1\nVideo inputs: 288\nVideo outputs: 288\n\n");
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QTRY_VERIFY_WITH_TIMEOUT(form->InfoText().contains(model), WaitMs);
    // The label keeps its three lines; only the model name inside the first one is shortened.
    const QStringList shown = form->infolabel1->text().split(u'\n');
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown[0].endsWith(QStringLiteral("ID:  7C2E0D12A4F1 ")));
    // U+2026 is the ellipsis put in place of the cut part of the model name.
    QVERIFY(shown[0].contains(QChar(0x2026)));
    QVERIFY(!shown[0].contains(model));
    // The room runs from the label's left edge to the group box's right edge, and the label has to
    // end inside it.
    const int room = form->GroupBox1->width() - form->infolabel1->x();
    QVERIFY(form->infolabel1->geometry().right() < form->infolabel1->x() + room);
    QVERIFY(form->infolabel1->toolTip().contains(model));
    // A short model name is shown whole, without a tool tip.
    hub.Send("VIDEOHUB DEVICE:\nModel name: Router\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(form->infolabel1->text().startsWith(QStringLiteral("Device:  Router ID:")), WaitMs);
    QVERIFY(form->infolabel1->toolTip().isEmpty());
}

// The four file buttons and the hidden preset button, through the window.
void TestWindow::fileButtonsAndPreset() {
    // Answers every save and open request with Name and records each filter, so no dialog is shown
    // and the six filters can be compared at the end.
    class TFileDialogs : public TScriptedDialogs {
    public:
        QString Name;
        QStringList Filters;
        bool SaveFile(QWidget*, const QString& filter, const QString&, QString& fileName) override {
            Filters << filter;
            fileName = Name;
            return true;
        }
        bool OpenFile(QWidget*, const QString& filter, QString& fileName) override {
            Filters << filter;
            fileName = Name;
            return true;
        }
    } dialogs;
    TLoopbackHub hub(ReadFixture(QStringLiteral("hub-12x12.txt")));
    TErrorRecorder errors;
    auto form = StartWindow({}, fDir);
    QVERIFY(ConnectAndBuild(*form, hub));
    QVERIFY(WaitForSettled(*form));
    hub.ClearReceived();

    // Save Routing writes one line per output; loading it back sends nothing.
    dialogs.Name = fDir.filePath(QStringLiteral("window.vhpref"));
    QTest::mouseClick(form->sButton1, Qt::LeftButton);
    QFile saved(dialogs.Name);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray profile = saved.readAll();
    saved.close();
    // One CR LF line per output of the 12x12 fixture, output and input numbers from its routing,
    // starting "0 6" and "1 0".
    QCOMPARE(profile.count("\r\n"), 12);
    QVERIFY(profile.startsWith("0 6\r\n1 0\r\n"));
    // Loading the routing just saved sends nothing, as every route in it already matches the hub.
    QTest::mouseClick(form->sButton2, Qt::LeftButton);
    QVERIFY(WaitForSettled(*form));
    QCOMPARE(hub.Received(), QByteArray());

    // A changed profile goes out as one routing block.
    QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Only outputs 0 and 1 are listed; the routes that differ go out together in one routing
    // block.
    saved.write("0 1\r\n1 2\r\n");
    saved.close();
    QTest::mouseClick(form->sButton2, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(hub.Received(), QByteArray("VIDEO OUTPUT ROUTING:\n0 1\n1 2\n\n"), WaitMs);
    hub.ClearReceived();

    // A duplicate output stops the load through the error box.
    QVERIFY(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Output 3 twice stops the whole load with an error before anything is sent.
    saved.write("3 1\r\n3 2\r\n");
    saved.close();
    QTest::mouseClick(form->sButton2, Qt::LeftButton);
    QCOMPARE(errors.Messages, QStringList{QStringLiteral("Duplicates not allowed.")});
    errors.Messages.clear();

    // Save Labels, then Load Labels sends the file's lines as they stand.
    dialogs.Name = fDir.filePath(QStringLiteral("window.vhlabels"));
    QTest::mouseClick(form->sButton3, Qt::LeftButton);
    QFile savedLabels(dialogs.Name);
    QVERIFY(savedLabels.open(QIODevice::ReadOnly));
    QByteArray labels = savedLabels.readAll();
    savedLabels.close();
    QVERIFY2(labels.startsWith("OUTPUT LABELS:\r\n0 PGM Monitor\r\n"), labels.left(80).constData());
    QVERIFY(labels.contains("\r\nINPUT LABELS:\r\n"));
    QVERIFY(labels.contains("\r\n7 Studio Feed\r\n"));
    QTest::mouseClick(form->sButton4, Qt::LeftButton);
    // Load Labels sends the saved blocks as they stand, with the line ends turned into LF.
    QTRY_COMPARE_WITH_TIMEOUT(hub.Received(), labels.replace("\r\n", "\n"), WaitMs);
    hub.ClearReceived();
    // Four routing dialogs, one save and three loads, then one save and one load of labels, each
    // with its own filter.
    QCOMPARE(dialogs.Filters, (QStringList{QStringLiteral("Video Hub Profile|*.vhpref|Any file|*.*"),
                                           QStringLiteral("Video Hub Profile|*.vhpref|Any file|*.*"),
                                           QStringLiteral("Video Hub Profile|*.vhpref|Any file|*.*"),
                                           QStringLiteral("Video Hub Profile|*.vhpref|Any file|*.*"),
                                           QStringLiteral("Video Hub Labels|*.vhlabels|Any file|*.*"),
                                           QStringLiteral("Video Hub Labels|*.vhlabels|Any file|*.*")}));

    // The preset button lives on the hidden "Presets" page; clicked, it sends
    // the one route of its preset that differs (output 4 already takes input 3).
    QVERIFY(form->presetbutton);
    QCOMPARE(form->presetbutton->parentWidget(), form->sTabSheet1);
    QCOMPARE(form->presetbutton->text(), QStringLiteral("Presentace"));
    QVERIFY(!form->presetbutton->isVisible());
    QCOMPARE(form->mainpagecontrol->currentWidget(), form->sTabSheet2);
    // click() works on a hidden widget, so the preset runs without switching to the Presets page.
    form->presetbutton->click();
    QTRY_COMPARE_WITH_TIMEOUT(hub.Received(), QByteArray("VIDEO OUTPUT ROUTING:\n5 3\n\n"), WaitMs);
    QVERIFY(errors.Messages.isEmpty());
}

} // namespace tst_ui_window

// TestWindow is declared in this source file, so its meta-object code comes from the
// tst_ui_window.moc include after this line.
QUARVEL_TEST_MAIN(tst_ui_window, tst_ui_window::TestWindow)
#include "tst_ui_window.moc"
