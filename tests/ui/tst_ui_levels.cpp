// Every level in the window: the level bar and its shortcuts, each level's matrix (clicks, serial
// links at both ends and unlinking, renames, locks, find), ports without cards, alarms, "Device
// present", the hub's take mode, keyboard routing with a level word, and Serial follows video.

#include "control/uHistory.h"
#include "ui/uAlarmsDialog.h"
#include "control/uProtected.h"
#include "control/uTakeStage.h"
#include "hubsim_process.h"
#include "ui/uCrosspointMatrix.h"
#include "ui/uFindPanel.h"
#include "ui/uLevelBar.h"
#include "ui/uLevelMatrix.h"
#include "ui/uQuarvelWindow.h"
#include "ui/uRouteEntryPanel.h"
#include "ui/uStatusLine.h"
#include "ui/uTheme.h"
#include "window_test_support.h"
#include "test_main.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

namespace tst_ui_levels {

namespace {

// 16 x 16 video ("In 0" .. / "Out 0" .., output k takes input k), 4 monitoring outputs taking
// input 0, 8 serial ports (port 0 "In 2", port 1 "Out 4", the others "Deck n"), none linked but
// 2 and 3 linked to each other; video output 15 and serial port 7 have no card; two alarms, ok.
QByteArray Prelude() {
    // The synthetic prelude is built for 16 inputs and 16 outputs, and the replace puts the
    // monitoring and serial counts right after its "Video outputs: 16" line. If that exact line
    // were absent, replace would change nothing and the hub would offer neither level.
    QByteArray b = SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 16, 16);
    b.replace("Video outputs: 16\n", "Video outputs: 16\nVideo monitoring outputs: 4\nSerial ports: 8\n");
    // Output k takes input k for every k from 0 to 15, so a click that sends output 4 to input 2
    // is always a real change.
    QList<QPair<int, int>> routes;
    for (int k = 0; k < 16; ++k)
        routes.append({k, k});
    b += RoutingBlockOf(routes);
    // Monitoring output 2 carries lock "L", which the tests treat as locked by another client (Mon
    // C). Serial ports 2 and 3 are reported linked from both ends. Port 7's status "None" marks it
    // as having no card.
    b +=
        "MONITORING OUTPUT LABELS:\n0 Mon A\n1 Mon B\n2 Mon C\n3 Mon D\n\n"
        "VIDEO MONITORING OUTPUT ROUTING:\n0 0\n1 0\n2 0\n3 0\n\n"
        "MONITORING OUTPUT LOCKS:\n0 U\n1 U\n2 L\n3 U\n\n"
        "SERIAL PORT LABELS:\n0 In 2\n1 Out 4\n2 Deck 3\n3 Deck 4\n4 Deck 5\n5 Deck 6\n6 Deck 7\n7 Deck 8\n\n"
        "SERIAL PORT ROUTING:\n0 -1\n1 -1\n2 3\n3 2\n4 -1\n5 -1\n6 -1\n7 -1\n\n"
        "SERIAL PORT STATUS:\n0 RS422\n1 RS422\n2 RS422\n3 RS422\n4 RS422\n5 RS422\n6 RS422\n7 None\n\n"
        "VIDEO OUTPUT STATUS:\n";
    // Only output 15 is given "None", so the video matrix has exactly one column without a card:
    // grid column 16.
    for (int k = 0; k < 16; ++k)
        b += QByteArray::number(k) + (k == 15 ? " None\n" : " BNC\n");
    // "Take Mode: true" is what the status line first reports as the hub's take mode. "END
    // PRELUDE:" closes the dump.
    b += "\nALARM STATUS:\nFan 1: ok\nPower supply 1: ok\n\nCONFIGURATION:\nTake Mode: true\n\nEND "
         "PRELUDE:\n\n";
    return b;
}

// The viewport is grabbed anew on every call, so a QTRY loop around this helper sees each repaint.
// Sampling the cell centre reads the cell's fill colour or a mark drawn at its middle.
QColor PixelAt(TForm8& form, int col, int row) {
    const QImage image = form.DrawGrid1->viewport()->grab().toImage();
    return image.pixelColor(form.DrawGrid1->CellRect(col, row).center());
}

} // namespace

// Each slot runs between init and cleanup, so it gets a fresh loopback hub, fresh scripted dialogs
// and a new window on the prelude above.
class TestLevels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void levelBarOffersTheHubsLevels();
    void eachLevelHasItsMatrix_data();
    void eachLevelHasItsMatrix();
    void clicksSendTheLevelsBlock_data();
    void clicksSendTheLevelsBlock();
    void serialLinkShownAtBothEnds();
    void renameAndLockOnALevel_data();
    void renameAndLockOnALevel();
    void lockedByAnotherSendsNothing();
    void portsWithoutCards_data();
    void portsWithoutCards();
    void hidePortsWithoutCardsFollowsTheHub();
    void alarmsInTheStatusBar();
    void chosenLevelComesBackWithTheLink();
    void deviceNotPresentStopsRouting_data();
    void deviceNotPresentStopsRouting();
    void hubTakeModeShown();
    void routeByKeyboardWithALevelWord_data();
    void routeByKeyboardWithALevelWord();
    void serialFollowsVideo_data();
    void serialFollowsVideo();
    void findOnALevel();
    void replayed288PortDump();
    void takeModeSpansLevels();
    void refusedOnALevel();
    void undoAndHistoryOnALevel_data();
    void undoAndHistoryOnALevel();
    void protectedPortOnALevel();
    void everyLevelAgainstTheSimulator();

private:
    // This folder lives for the whole test case and holds the settings file that init removes
    // before each test.
    QTemporaryDir fConfig;
    std::unique_ptr<TErrorRecorder> fErrors;
    std::unique_ptr<TScriptedDialogs> fDialogs;
    std::unique_ptr<TLoopbackHub> fHub;
    std::unique_ptr<TQuarvelWindow> fShell;
    // This points into fShell's form. It must be set again whenever fShell is rebuilt, as the
    // 288-port and simulator tests do.
    TForm8* fForm = nullptr;
    // Shift is the default modifier because a plain left click on a crosspoint sends nothing (see
    // clicksSendTheLevelsBlock). Right-button callers pass NoModifier explicitly.
    void Click(int col, int row, Qt::KeyboardModifiers mods = Qt::ShiftModifier,
               Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(fForm->DrawGrid1->viewport(), button, mods, CellCentre(*fForm, col, row));
    }
    // Grid counts include the heading row and column, so 16 ports show as 17. The helper returns
    // false on timeout instead of failing, which lets callers wrap it in QVERIFY and report the
    // calling test's line.
    bool ShowLevel(TPortLevel level, int cols, int rows) {
        fShell->LevelActions[int(level)]->trigger();
        return QTest::qWaitFor(
                   [&] {
                       return fForm->Level() == level && fForm->DrawGrid1->ColCount() == cols &&
                              fForm->DrawGrid1->RowCount() == rows;
                   },
                   WaitMs) &&
               WaitForSettled(*fForm);
    }
    // The hub carries out what it is asked and reports it (a serial link from both ends).
    void HubCarriesOut() {
        // Every block is acknowledged and echoed back as status. A single serial link such as
        // "SERIAL PORT ROUTING:\n0 4\n\n" comes back as "...\n0 4\n4 0\n\n", both ends, the way a
        // real hub reports it.
        fHub->SetAnswer([](const QByteArray& b) {
            QByteArray status = b;
            if (b.startsWith("SERIAL PORT ROUTING:\n")) {
                // mid(21) skips the 21 characters of "SERIAL PORT ROUTING:\n". Blocks with more
                // than one line, or unlinks to -1, fail the checks below and are echoed unchanged.
                const QList<QByteArray> parts = b.mid(21).trimmed().split(' ');
                if (parts.size() == 2 && parts[1] != "-1")
                    status = b.chopped(1) + parts[1] + ' ' + parts[0] + "\n\n";
            }
            return QByteArray("ACK\n\n") + status;
        });
    }
    // The blocks the hub received since the last call.
    QList<QByteArray> Sent() {
        // Calling this and ignoring the result discards whatever the hub received earlier, so the
        // next Sent() sees only what follows.
        const QList<QByteArray> blocks = fHub->Blocks();
        fHub->ClearReceived();
        return blocks;
    }
};

void TestLevels::initTestCase() {
    // The program's settings (protected ports among them) go to a folder of the test's own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fConfig.path());
}

void TestLevels::init() {
    // Deleting the file before each test means settings such as protected ports and "hide ports
    // without cards" start from their defaults.
    QFile::remove(fConfig.filePath(QStringLiteral("Quarvel/quarvel.ini")));
    fErrors = std::make_unique<TErrorRecorder>();
    fDialogs = std::make_unique<TScriptedDialogs>();
    fHub = std::make_unique<TLoopbackHub>(Prelude());
    // The count given is the port count plus the heading: 17 here, and 289 for the 288-port
    // fixture.
    QVERIFY(StartShellOnHub(fShell, *fHub, 17));
    fForm = &fShell->Form();
}

void TestLevels::cleanup() {
    // Any error message recorded while the test ran fails it, with every message printed.
    QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
    // The window is destroyed first, while the hub and scripted dialogs it was connected to still
    // exist.
    fShell.reset();
    fHub.reset();
    fDialogs.reset();
    fErrors.reset();
}

void TestLevels::levelBarOffersTheHubsLevels() {
    TLevelBar& bar = fShell->LevelBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar.isVisible(), WaitMs);
    QCOMPARE(bar.Levels(),
             (QList<TPortLevel>{TPortLevel::plVideo, TPortLevel::plMonitoring, TPortLevel::plSerial}));
    QVERIFY(bar.Button(TPortLevel::plVideo)->isVisible());
    QVERIFY(bar.Button(TPortLevel::plMonitoring)->isVisible());
    QVERIFY(bar.Button(TPortLevel::plSerial)->isVisible());
    // Processing and frame buffer get no buttons because the prelude gives them no port counts.
    QVERIFY(!bar.Button(TPortLevel::plProcessing)->isVisible());
    QVERIFY(!bar.Button(TPortLevel::plFrameBuffer)->isVisible());
    QVERIFY(bar.Button(TPortLevel::plVideo)->isChecked());
    QVERIFY(!fShell->LevelActions[int(TPortLevel::plProcessing)]->isEnabled());
    // Ctrl+Alt+3 shows serial; the bar follows; a click on the bar goes back to video.
    QTest::keyClick(fShell.get(), Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Level(), TPortLevel::plSerial, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(bar.Button(TPortLevel::plSerial)->isChecked(), WaitMs);
    QVERIFY(fShell->LevelActions[int(TPortLevel::plSerial)]->isChecked());
    QTest::mouseClick(bar.Button(TPortLevel::plVideo), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Level(), TPortLevel::plVideo, WaitMs);
    // A level the hub lacks is not shown.
    fForm->SetLevel(TPortLevel::plProcessing);
    QCOMPARE(fForm->Level(), TPortLevel::plVideo);
}

void TestLevels::eachLevelHasItsMatrix_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("column1");
    QTest::addColumn<QString>("row1");
    // Monitoring has 4 outputs by 16 video inputs, giving 5 x 17 with headings. Serial puts the 8
    // serial ports on both axes, so port 0, "In 2", heads both the first column and the first row.
    QTest::newRow("video") << int(TPortLevel::plVideo) << 17 << 17 << "Out 0"
                           << "In 0";
    QTest::newRow("monitoring: video inputs") << int(TPortLevel::plMonitoring) << 5 << 17 << "Mon A"
                                              << "In 0";
    QTest::newRow("serial: serial ports") << int(TPortLevel::plSerial) << 9 << 9 << "In 2"
                                          << "In 2";
}

void TestLevels::eachLevelHasItsMatrix() {
    QFETCH(int, level);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QString, column1);
    QFETCH(QString, row1);
    QVERIFY(ShowLevel(TPortLevel(level), cols, rows));
    // The video level keeps its labels in the form's Outputs and Inputs lists. Other levels read
    // them from the level matrix, where index 1 is the first port after the heading.
    if (TPortLevel(level) == TPortLevel::plVideo) {
        QCOMPARE(fForm->Outputs[0]->xLabel(), column1);
        QCOMPARE(fForm->Inputs[0]->xLabel(), row1);
    } else {
        QCOMPARE(fForm->LevelMatrix().ColumnLabel(1), column1);
        QCOMPARE(fForm->LevelMatrix().RowLabel(1), row1);
    }
    // The Route box names what the pointer is over on this level.
    MovePointerToCell(*fForm, 1, 1);
    WaitTicks();
    QCOMPARE(fForm->routeinputlabel->text(), row1);
    QCOMPARE(fForm->routeoutputlabel->text(), column1);
}

void TestLevels::clicksSendTheLevelsBlock_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("block"); // empty: nothing sent
    // Grid indices are port numbers plus one. Monitoring column 2 and row 7 are output 1 and input
    // 6; column 1 and row 1 are output 0 and input 0, already routed, so nothing is sent.
    QTest::newRow("monitoring output 2 <- input 6")
        << int(TPortLevel::plMonitoring) << 2 << 7 << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n1 6\n\n");
    QTest::newRow("monitoring: the route in force")
        << int(TPortLevel::plMonitoring) << 1 << 1 << QByteArray();
    // Serial column 1 and row 5 are ports 0 and 4. Columns 3 and 4 are ports 2 and 3, already
    // linked to each other, so clicking either way round sends the column's port with -1. Column 2
    // and row 2 are both port 1, which is never linked to itself.
    QTest::newRow("serial: link 1 and 5")
        << int(TPortLevel::plSerial) << 1 << 5 << QByteArray("SERIAL PORT ROUTING:\n0 4\n\n");
    QTest::newRow("serial: the current link unlinks")
        << int(TPortLevel::plSerial) << 3 << 4 << QByteArray("SERIAL PORT ROUTING:\n2 -1\n\n");
    QTest::newRow("serial: the other end unlinks too")
        << int(TPortLevel::plSerial) << 4 << 3 << QByteArray("SERIAL PORT ROUTING:\n3 -1\n\n");
    QTest::newRow("serial: never to itself") << int(TPortLevel::plSerial) << 2 << 2 << QByteArray();
}

void TestLevels::clicksSendTheLevelsBlock() {
    QFETCH(int, level);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QByteArray, block);
    // Serial shows 9 x 9 and monitoring 5 x 17, the heading included.
    QVERIFY(ShowLevel(TPortLevel(level), level == int(TPortLevel::plSerial) ? 9 : 5,
                      level == int(TPortLevel::plSerial) ? 9 : 17));
    Sent();
    Click(col, row, Qt::NoModifier); // shift is required: a plain click sends nothing
    WaitTicks();
    QVERIFY(Sent().isEmpty());
    Click(col, row);
    if (block.isEmpty()) {
        WaitTicks();
        QVERIFY(Sent().isEmpty());
        return;
    }
    // This polls fHub->Blocks() rather than Sent(), because Sent() clears what it reads and would
    // empty the list between polls.
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{block}, WaitMs);
}

void TestLevels::serialLinkShownAtBothEnds() {
    QVERIFY(ShowLevel(TPortLevel::plSerial, 9, 9));
    const QColor routed = TTheme::Current().Colours().routed;
    // Ports 2 and 3 are linked in the prelude, so both mirrored cells, (3,4) and (4,3), show the
    // routed colour.
    QCOMPARE(PixelAt(*fForm, 3, 4), routed); // 2 -> 3
    QCOMPARE(PixelAt(*fForm, 4, 3), routed); // 3 -> 2
    QVERIFY(PixelAt(*fForm, 1, 5) != routed);
    // The hub links 0 and 4, breaking 2 - 3 on the way (every end reported).
    fHub->Send("SERIAL PORT ROUTING:\n0 4\n4 0\n2 -1\n3 -1\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(*fForm, 1, 5), routed, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(*fForm, 5, 1), routed, WaitMs);
    QVERIFY(PixelAt(*fForm, 3, 4) != routed);
    QVERIFY(PixelAt(*fForm, 4, 3) != routed);
    // Only what the hub reports: one end alone shows one cell.
    fHub->Send("SERIAL PORT ROUTING:\n5 6\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(*fForm, 6, 7), routed, WaitMs);
    QVERIFY(PixelAt(*fForm, 7, 6) != routed);
}

void TestLevels::renameAndLockOnALevel_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("expectedItem"); // the menu's item ("" for a rename)
    QTest::addColumn<QByteArray>("block");
    // Shift-clicking a heading renames the port under it. Row 0 holds the column headings and
    // column 0 the row headings. Monitoring column 2 is output 1, serial column 3 is port 2,
    // serial row 4 is port 3.
    QTest::newRow("rename a monitoring output")
        << int(TPortLevel::plMonitoring) << 2 << 0 << int(Qt::LeftButton) << ""
        << QByteArray("MONITORING OUTPUT LABELS:\n1 New name\n\n");
    QTest::newRow("rename a serial port (column)")
        << int(TPortLevel::plSerial) << 3 << 0 << int(Qt::LeftButton) << ""
        << QByteArray("SERIAL PORT LABELS:\n2 New name\n\n");
    QTest::newRow("rename a serial port (row)") << int(TPortLevel::plSerial) << 0 << 4 << int(Qt::LeftButton)
                                                << "" << QByteArray("SERIAL PORT LABELS:\n3 New name\n\n");
    // Rows on the monitoring matrix are video inputs, so row 3 renames video input 2 with an INPUT
    // LABELS block.
    QTest::newRow("rename an input from the monitoring matrix")
        << int(TPortLevel::plMonitoring) << 0 << 3 << int(Qt::LeftButton) << ""
        << QByteArray("INPUT LABELS:\n2 New name\n\n");
    // Right-clicking a heading opens its menu. The first item depends on the port's lock: unlocked
    // output 0 offers "Lock" and sends "O". Output 2, locked by another client, offers "Force
    // unlock…" and sends "F".
    QTest::newRow("lock a monitoring output")
        << int(TPortLevel::plMonitoring) << 1 << 0 << int(Qt::RightButton) << "Lock monitoring output"
        << QByteArray("MONITORING OUTPUT LOCKS:\n0 O\n\n");
    QTest::newRow("force a monitoring output's lock")
        << int(TPortLevel::plMonitoring) << 3 << 0 << int(Qt::RightButton) << "Force unlock…"
        << QByteArray("MONITORING OUTPUT LOCKS:\n2 F\n\n");
    QTest::newRow("lock a serial port") << int(TPortLevel::plSerial) << 2 << 0 << int(Qt::RightButton)
                                        << "Lock serial port" << QByteArray("SERIAL PORT LOCKS:\n1 O\n\n");
}

void TestLevels::renameAndLockOnALevel() {
    QFETCH(int, level);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, button);
    QFETCH(QString, expectedItem);
    QFETCH(QByteArray, block);
    const bool serial = level == int(TPortLevel::plSerial);
    QVERIFY(ShowLevel(TPortLevel(level), serial ? 9 : 5, serial ? 9 : 17));
    Sent();
    if (expectedItem.isEmpty()) {
        // The dialog answer is scripted before the click, because the rename dialog opens while
        // the click is being handled. One call proves a single dialog was shown.
        fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("New name"));
        Click(col, row, Qt::ShiftModifier);
        QCOMPARE(fDialogs->Calls.size(), 1);
    } else {
        // Menu choice 0 takes the first item. The confirmation answer covers a question if the
        // chosen item asks one.
        fDialogs->MenuChoices = {0};
        fDialogs->ConfirmAnswers = {true};
        Click(col, row, Qt::NoModifier, Qt::MouseButton(button));
        QCOMPARE(fDialogs->Menus.size(), 1);
        QCOMPARE(fDialogs->Menus.first().first(), expectedItem);
    }
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{block}, WaitMs);
}

void TestLevels::lockedByAnotherSendsNothing() {
    QVERIFY(ShowLevel(TPortLevel::plMonitoring, 5, 17));
    Sent();
    // Column 3 is monitoring output 2 (Mon C), whose prelude lock is "L". The click routes nothing
    // and explains why in the status line.
    Click(3, 5); // monitoring output 2 is locked by another client
    WaitTicks();
    QVERIFY(Sent().isEmpty());
    QVERIFY2(fShell->StatusLine().NoticeText().contains(QStringLiteral("Mon C is locked by another client")),
             qPrintable(fShell->StatusLine().NoticeText()));
    // The heading shows the lock in words.
    QVERIFY(fForm->LevelMatrix()
                .ToolTipAt(CellCentre(*fForm, 3, 0))
                .contains(QStringLiteral("locked by another client")));
}

void TestLevels::portsWithoutCards_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    // Grid column 16 is video output 15 and grid index 8 is serial port 7, the two ports the
    // prelude reports with no card.
    QTest::newRow("video output 16") << int(TPortLevel::plVideo) << 16 << 3;
    QTest::newRow("serial port 8 (column)") << int(TPortLevel::plSerial) << 8 << 2;
    QTest::newRow("serial port 8 (row)") << int(TPortLevel::plSerial) << 2 << 8;
}

void TestLevels::portsWithoutCards() {
    QFETCH(int, level);
    QFETCH(int, col);
    QFETCH(int, row);
    const bool serial = level == int(TPortLevel::plSerial);
    QVERIFY(ShowLevel(TPortLevel(level), serial ? 9 : 17, serial ? 9 : 17));
    // Hatched: neither the plaid nor routed; the hatching's ground shows at the cell's corner pixels.
    const TThemeColours& colours = TTheme::Current().Colours();
    const QImage image = fForm->DrawGrid1->viewport()->grab().toImage();
    const QRect cell = fForm->DrawGrid1->CellRect(col, row);
    QSet<QRgb> seen;
    // A single pixel row across the middle of the cell is scanned. A hatched cell shows both its
    // ground and its hatch colour there, which neither the plain plaid nor the routed fill would.
    for (int x = cell.left(); x <= cell.right(); ++x)
        seen.insert(image.pixel(x, cell.center().y()));
    QVERIFY(seen.contains(colours.absentBack.rgb()));
    QVERIFY(seen.contains(colours.absentHatch.rgb()));
    // The video crosspoint tooltip comes from the form's video matrix, while other levels answer
    // through the level matrix.
    const QString tip = TPortLevel(level) == TPortLevel::plVideo
                            ? fForm->Matrix().ToolTipAt(cell.center())
                            : fForm->LevelMatrix().ToolTipAt(cell.center());
    QCOMPARE(tip, QStringLiteral("No card fitted"));
    Sent();
    Click(col, row);
    WaitTicks();
    QVERIFY(Sent().isEmpty());
    QVERIFY2(fShell->StatusLine().NoticeText().contains(QStringLiteral("No card fitted; nothing sent")),
             qPrintable(fShell->StatusLine().NoticeText()));
}

void TestLevels::hidePortsWithoutCardsFollowsTheHub() {
    // The setting starts off because init deleted the settings file.
    QVERIFY(!fShell->HideAbsentAction->isChecked()); // off at start
    fShell->HideAbsentAction->setChecked(true);
    // With hiding on, the column of output 15 (no card) goes and all 16 input rows stay.
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->ColCount(), 16, WaitMs); // output 16 gone
    QCOMPARE(fForm->DrawGrid1->RowCount(), 17);
    // A card pulled: input 4 goes at once; plugged in: output 16 comes back.
    fHub->Send("VIDEO INPUT STATUS:\n3 None\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->RowCount(), 16, WaitMs);
    QCOMPARE(fForm->Inputs[3]->xLabel(), QStringLiteral("In 4"));
    fHub->Send("VIDEO OUTPUT STATUS:\n15 BNC\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->ColCount(), 17, WaitMs);
    // The serial matrix leaves out port 8 on both axes.
    QVERIFY(ShowLevel(TPortLevel::plSerial, 8, 8));
    fShell->HideAbsentAction->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->ColCount(), 9, WaitMs);
    QCOMPARE(fForm->DrawGrid1->RowCount(), 9);
}

void TestLevels::alarmsInTheStatusBar() {
    TStatusLine& status = fShell->StatusLine();
    // The prelude reports Fan 1 and Power supply 1 as ok.
    QTRY_COMPARE_WITH_TIMEOUT(status.AlarmText(), QStringLiteral("All alarms OK"), WaitMs);
    QVERIFY(!status.AlarmRaised());
    fHub->Send("ALARM STATUS:\nPower supply 1: failed\nFan 3: stalled\n\n");
    // The count covers both raised alarms while the text names only Power supply 1. Fan 3 counts
    // although its first report is already "stalled".
    QTRY_COMPARE_WITH_TIMEOUT(status.AlarmText(), QStringLiteral("\u26A0 2 alarms: Power supply 1 (failed)"),
                              WaitMs);
    QVERIFY(status.AlarmRaised());
    fHub->Send("ALARM STATUS:\nPower supply 1: ok\nFan 3: ok\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(status.AlarmText(), QStringLiteral("All alarms OK"), WaitMs);
    // Fan 3 has a change time recorded, from stalled to ok.
    QVERIFY(fForm->AlarmTimes().contains(QStringLiteral("Fan 3")));
    // Each change of an alarm is a history row; an alarm first reported is not.
    QStringList rows;
    for (const THistoryRow& row : fForm->History().Rows(QString()))
        if (row.port == QLatin1String("Alarm"))
            rows << row.portLabel + u':' + row.before + u'>' + row.after;
    // Fan 3's first report, "stalled", makes no row. Power supply 1 makes two. The expected list
    // runs from the latest change back to the earliest.
    QCOMPARE(rows, (QStringList{"Fan 3:stalled>ok", "Power supply 1:failed>ok", "Power supply 1:ok>failed"}));
    QVERIFY(fShell->AlarmsAction != nullptr);
    // Hub > Alarms… follows the hub while it is open.
    TAlarmsDialog dialog(*fForm->vh, fForm->AlarmTimes());
    dialog.show();
    // Finds the table row whose first column ends with the alarm's name and returns the value
    // column. It returns an empty string when no row matches, which later proves that Door has
    // gone.
    const auto valueOf = [&dialog](const QString& name) {
        for (int row = 0; row < dialog.Table->rowCount(); ++row)
            if (dialog.Table->item(row, 0)->text().endsWith(name))
                return dialog.Table->item(row, 1)->text();
        return QString();
    };
    QCOMPARE(valueOf(QStringLiteral("Fan 3")), QStringLiteral("ok"));
    fHub->Send("ALARM STATUS:\nFan 3: stalled\nDoor: open\n\n");
    // An alarm shown for the first time while the dialog is open, Door, already reads as raised.
    QTRY_COMPARE_WITH_TIMEOUT(valueOf(QStringLiteral("Fan 3")), QStringLiteral("stalled (alarm)"), WaitMs);
    QCOMPARE(valueOf(QStringLiteral("Door")), QStringLiteral("open (alarm)"));
    // Door is the alarm added last and sits in the last row. Its third column holds the time it
    // changed.
    QVERIFY(!dialog.Table->item(dialog.Table->rowCount() - 1, 2)->text().isEmpty()); // when it changed
    fHub->Send("ALARM STATUS:\nFan 3: ok\nDoor: ok\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(valueOf(QStringLiteral("Fan 3")), QStringLiteral("ok"), WaitMs);
    // A link that ends and comes back: the alarms its dump leaves out are gone, and one it reports
    // with the value it had keeps when it last changed.
    const QDateTime changed = fForm->AlarmTimes().value(QStringLiteral("Power supply 1"));
    QVERIFY(changed.isValid());
    // The hub drops its clients and the window reconnects. Two connections means the first and its
    // replacement, and DumpEnded means the new prelude has been read in full.
    fHub->DropClients();
    QTRY_VERIFY_WITH_TIMEOUT(fHub->ConnectionCount() == 2 && fForm->vh->IsConnected() &&
                                 fForm->vh->Levels().DumpEnded(),
                             WaitMs);
    // The new dump names only Fan 1 and Power supply 1, so Fan 3 and Door drop out of the open
    // dialog.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.Table->rowCount(), 2, WaitMs); // Fan 1 and Power supply 1
    QCOMPARE(valueOf(QStringLiteral("Door")), QString());
    QCOMPARE(valueOf(QStringLiteral("Power supply 1")), QStringLiteral("ok"));
    // Power supply 1 comes back "ok", the value it already had, so its change time stays the same.
    QCOMPARE(fForm->AlarmTimes().value(QStringLiteral("Power supply 1")), changed);
    QCOMPARE(status.AlarmText(), QStringLiteral("All alarms OK"));
}

// A link that drops shows video; the level the operator chose comes back with the link, and video
// chosen stays video.
void TestLevels::chosenLevelComesBackWithTheLink() {
    // The chosen level is remembered separately from the level shown. While the link is down the
    // window falls back to video, then returns to serial once the hub again offers that level.
    fForm->SetLevel(TPortLevel::plSerial);
    QCOMPARE(fForm->Level(), TPortLevel::plSerial);
    fHub->DropClients();
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Level(), TPortLevel::plVideo, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fHub->ConnectionCount() == 2 && fForm->vh->IsConnected(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Level(), TPortLevel::plSerial, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fShell->LevelActions[int(TPortLevel::plSerial)]->isChecked(), WaitMs);
    // Video chosen: the next link stays on video.
    fForm->SetLevel(TPortLevel::plVideo);
    fHub->DropClients();
    // This waits for the third connection and for its dump to have brought the serial ports back,
    // so the window has had its chance to switch. The extra ticks then give a wrongful switch time
    // to show.
    QTRY_VERIFY_WITH_TIMEOUT(fHub->ConnectionCount() == 3 && fForm->vh->IsConnected() &&
                                 fForm->vh->Levels().Count(TPortLevel::plSerial) > 0,
                             WaitMs);
    WaitTicks();
    QCOMPARE(fForm->Level(), TPortLevel::plVideo);
}

void TestLevels::deviceNotPresentStopsRouting_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");
    // Both "false" and "needs_update" show the device label with their own wording and block
    // routing.
    QTest::newRow("false") << QByteArray("false") << "No device is connected to this hub";
    QTest::newRow("needs_update") << QByteArray("needs_update") << "The hub's device needs a software update";
}

void TestLevels::deviceNotPresentStopsRouting() {
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    QVERIFY(!fForm->devicelabel->isVisible());
    fHub->Send("VIDEOHUB DEVICE:\nDevice present: " + value + "\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->devicelabel->isVisible(), WaitMs);
    QCOMPARE(fForm->devicelabel->text(), text);
    Sent();
    // Column 5 and row 3 are video output 4 and input 2. While the label shows, the click sends
    // nothing, and the notice repeats the label's text.
    Click(5, 3);
    WaitTicks();
    QVERIFY(Sent().isEmpty());
    QVERIFY(fShell->StatusLine().NoticeText().contains(text + QStringLiteral(": nothing sent")));
    fHub->Send("VIDEOHUB DEVICE:\nDevice present: true\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->devicelabel->isVisible(), WaitMs);
    // Once the device is reported present again, the same click sends its block.
    Click(5, 3);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n4 2\n\n"}, WaitMs);
}

void TestLevels::hubTakeModeShown() {
    // The initial text comes from the prelude's "Take Mode: true" in its CONFIGURATION block.
    QTRY_COMPARE_WITH_TIMEOUT(fShell->StatusLine().HubTakeModeText(), QStringLiteral("Hub take mode: on"),
                              WaitMs);
    fHub->Send("CONFIGURATION:\nTake Mode: false\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(fShell->StatusLine().HubTakeModeText(), QStringLiteral("Hub take mode: off"),
                              WaitMs);
    // The hub's take mode per output shows on the output.
    fHub->Send("TAKE MODE:\n4 true\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->Matrix()
                                 .ToolTipAt(CellCentre(*fForm, 5, 0))
                                 .contains(QStringLiteral("The hub's take mode is on for Out 4")),
                             WaitMs);
    // And a "T" box at the top of its heading, not on the others.
    const QColor box = TTheme::Current().Colours().headingText;
    // Samples a pixel just inside the heading's top-left corner, where the "T" box is drawn in the
    // heading text colour.
    auto corner = [&](int col) {
        return fForm->DrawGrid1->viewport()->grab().toImage().pixelColor(
            fForm->DrawGrid1->CellRect(col, 0).topLeft() + QPoint(3, 2));
    };
    QTRY_COMPARE_WITH_TIMEOUT(corner(5), box, WaitMs);
    QVERIFY(corner(6) != box);
    // The hub's take mode and the panel's own Take mode are separate. The panel's stays off, so
    // clicks still send at once.
    QVERIFY(!fShell->TakeModeAction->isChecked()); // this panel still sends at once
}

void TestLevels::routeByKeyboardWithALevelWord_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("understood");
    QTest::addColumn<QByteArray>("block");
    // Numbers typed are counted from 1. "mon 4 ← 7" is monitoring output index 3 (Mon D) fed by
    // input index 6, hence "3 6".
    QTest::newRow("mon 4 ← 7 in one field")
        << "mon 4 ← 7"
        << ""
        << "Mon D ← In 6" << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n3 6\n\n");
    // Mon C carries the prelude's "L" lock. The parse still succeeds and shows the lock, but
    // Return sends nothing.
    QTest::newRow("locked by another client") << "mon 3"
                                              << "7"
                                              << "Mon C ← In 6 (locked by another client)" << QByteArray();
    // Labels work on both sides: Mon B is monitoring output 1 and In 9 is input 9.
    QTest::newRow("monitoring by label")
        << "monitoring Mon B"
        << "In 9"
        << "Mon B ← In 9" << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n1 9\n\n");
    // "serial 5" and "6" name ports 4 and 5. "none" as the source unlinks, and a port given as its
    // own source is refused before anything is sent.
    QTest::newRow("serial link") << "serial 5"
                                 << "6"
                                 << "Deck 5 ← Deck 6" << QByteArray("SERIAL PORT ROUTING:\n4 5\n\n");
    QTest::newRow("serial unlink") << "serial 3"
                                   << "none"
                                   << "Deck 3 ← none (unlink)"
                                   << QByteArray("SERIAL PORT ROUTING:\n2 -1\n\n");
    QTest::newRow("serial to itself") << "serial 3"
                                      << "3"
                                      << "Source: a serial port cannot be linked to itself" << QByteArray();
    // The error quotes the hub's real count of 4 monitoring outputs.
    QTest::newRow("beyond the count")
        << "mon 9"
        << "1"
        << "Destination: no monitoring output 9 (this hub has 4)" << QByteArray();
    // Without a level word the video level is meant, and "<-" is accepted as well as the arrow.
    QTest::newRow("video without a word") << "5 <- 3"
                                          << ""
                                          << "Out 4 ← In 2" << QByteArray("VIDEO OUTPUT ROUTING:\n4 2\n\n");
}

void TestLevels::routeByKeyboardWithALevelWord() {
    QFETCH(QString, destination);
    QFETCH(QString, source);
    QFETCH(QString, understood);
    QFETCH(QByteArray, block);
    QTest::keyClick(fShell.get(), Qt::Key_R, Qt::ControlModifier);
    TRouteEntryPanel& entry = fShell->RouteEntry();
    QTRY_VERIFY_WITH_TIMEOUT(entry.DestinationEdit->hasFocus(), WaitMs);
    entry.DestinationEdit->setText(destination);
    entry.SourceEdit->setText(source);
    // setText does not emit textEdited, and textEdited is what the panel reacts to, so it is
    // emitted by hand to update the Understood line.
    emit entry.SourceEdit->textEdited(source);
    QCOMPARE(entry.Understood->text(), understood);
    Sent();
    // An open completer popup would take the Return key, so each popup is closed with Escape
    // first.
    for (QLineEdit* edit : {entry.DestinationEdit, entry.SourceEdit})
        if (edit->completer()->popup()->isVisible())
            QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);
    QTest::keyClick(entry.SourceEdit, Qt::Key_Return);
    if (block.isEmpty()) {
        WaitTicks();
        QVERIFY(Sent().isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{block}, WaitMs);
}

void TestLevels::serialFollowsVideo_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QString>("routeBox");
    QTest::newRow("off: video alone")
        << false << 5 << 3 << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n4 2\n\n"} << "Out 4";
    // Video input 2 is labelled "In 2" and output 4 "Out 4", the same labels as serial ports 0 and
    // 1. With follow on, routing that video therefore also links serial port 1 to port 0. The
    // Route box counts ports from 1.
    QTest::newRow("on: In 2 -> Out 4 links serial 1 to 2")
        << true << 5 << 3
        << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n4 2\n\n", "SERIAL PORT ROUTING:\n1 0\n\n"}
        << QString::fromUtf8("Out 4 + serial 1 \u2194 2");
    // Row 4 is input 3. No serial port is labelled "In 3", so only video is sent.
    QTest::newRow("on: no serial port labelled like the input")
        << true << 5 << 4 << QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n4 3\n\n"} << "Out 4";
}

void TestLevels::serialFollowsVideo() {
    QFETCH(bool, on);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QString, routeBox);
    QVERIFY(!fShell->SerialFollowsAction->isChecked()); // off by default
    fShell->SerialFollowsAction->setChecked(on);
    MovePointerToCell(*fForm, col, row);
    WaitTicks();
    QCOMPARE(fForm->routeoutputlabel->text(), routeBox);
    // With the hub reporting each change back, the window sees the routes it asked for take
    // effect, which is what Undo later takes back.
    HubCarriesOut();
    Sent();
    Click(col, row);
    // Waiting for the block count, then a few more ticks, catches a stray extra block that a
    // count-only check would miss.
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks().size(), blocks.size(), WaitMs);
    WaitTicks();
    QCOMPARE(fHub->Blocks(), blocks); // one block per level
    // The link that followed is part of the change: one Undo takes back both.
    QTRY_VERIFY_WITH_TIMEOUT(fShell->UndoAction->isEnabled(), WaitMs);
    Sent();
    fShell->UndoAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks().size(), blocks.size(), WaitMs);
    WaitTicks();
    const QList<QByteArray> undone = Sent();
    QCOMPARE(undone.size(), blocks.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // Keeps the block up to the space before the last number. For "VIDEO OUTPUT ROUTING:\n4
        // 2\n\n" that is "VIDEO OUTPUT ROUTING:\n4 ", so each undo block must name the same port
        // but a different source.
        const QByteArray port = blocks[i].left(blocks[i].lastIndexOf(' ') + 1); // "VIDEO OUTPUT ROUTING:\n4 "
        QVERIFY2(undone[i].startsWith(port) && undone[i] != blocks[i], undone[i].constData());
    }
}

void TestLevels::findOnALevel() {
    QVERIFY(ShowLevel(TPortLevel::plSerial, 9, 9));
    fShell->FindPortAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(fShell->FindPanel().FindEdit->hasFocus(), WaitMs);
    QTest::keyClicks(fShell->FindPanel().FindEdit, QStringLiteral("Deck 7"));
    // "Deck 7" is serial port 6. Serial ports sit on both axes, so the text matches once as a
    // column and once as a row.
    QTRY_COMPARE_WITH_TIMEOUT(fForm->FindCountText(), QStringLiteral("2 matches"), WaitMs);
    QVERIFY(fForm->Session().Finder().IsColumnMatch(6));
    QVERIFY(fForm->Session().Finder().IsRowMatch(6));
    // Back on video, the same text finds nothing.
    QVERIFY(ShowLevel(TPortLevel::plVideo, 17, 17));
    // No video label is "Deck 7", so the same search text finds nothing once the level changes.
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Session().Finder().Count(), 0, WaitMs);
}

// A hub replaying a real 288-port dump: serial links reported from both ends, 22 alarms all ok, half
// the cards missing.
void TestLevels::replayed288PortDump() {
    // The window goes first, while the hub it is connected to still exists. Only then is the hub
    // replaced with one that replays the fixture.
    fShell.reset();
    fHub = std::make_unique<TLoopbackHub>(ReadFixture(QStringLiteral("hub-288-levels.txt")));
    QVERIFY(StartShellOnHub(fShell, *fHub, 289));
    fForm = &fShell->Form();
    QTRY_COMPARE_WITH_TIMEOUT(fShell->StatusLine().AlarmText(), QStringLiteral("All alarms OK"), WaitMs);
    QCOMPARE(fForm->vh->Levels().Alarms().size(), 22);
    // The fixture's dump offers no monitoring level, so the bar shows two buttons.
    QCOMPARE(fShell->LevelBar().Levels(), (QList<TPortLevel>{TPortLevel::plVideo, TPortLevel::plSerial}));
    // Video output 145 (port 144) has no card.
    QCOMPARE(fForm->Matrix().ToolTipAt(CellCentre(*fForm, 1, 0)).contains(QStringLiteral("No card fitted")),
             false);
    fForm->DrawGrid1->ScrollToCentre(145, -1);
    QTRY_VERIFY_WITH_TIMEOUT(
        fForm->Matrix().ToolTipAt(CellCentre(*fForm, 145, 0)).contains(QStringLiteral("No card fitted")),
        WaitMs);
    // Serial: 17 - 21 linked (ports 16 and 20), shown at both ends; port 145 absent.
    QVERIFY(ShowLevel(TPortLevel::plSerial, 289, 289));
    const QColor routed = TTheme::Current().Colours().routed;
    // Grid 17 and 21 are serial ports 16 and 20, reported linked from both ends. Column 17, row 20
    // is an unrelated port and must stay unrouted.
    QCOMPARE(PixelAt(*fForm, 17, 21), routed);
    QCOMPARE(PixelAt(*fForm, 21, 17), routed);
    QVERIFY(PixelAt(*fForm, 17, 20) != routed);
    fForm->DrawGrid1->ScrollToCentre(145, 1);
    QTRY_COMPARE_WITH_TIMEOUT(
        fForm->LevelMatrix().ToolTipAt(CellCentre(*fForm, 145, 0)).contains(QStringLiteral("No card fitted")),
        true, WaitMs);
    // Hidden, the serial matrix keeps the 144 ports with cards.
    fShell->HideAbsentAction->setChecked(true);
    // Of the 288 serial ports, 144 have cards, which with the heading gives 145 rows and columns.
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->ColCount(), 145, WaitMs);
    QCOMPARE(fForm->DrawGrid1->RowCount(), 145);
}

// A stage may span levels: taken as one block per level.
void TestLevels::takeModeSpansLevels() {
    // With the panel's Take mode on, clicks stage routes instead of sending them, and the stage
    // keeps them across level changes.
    fShell->TakeModeAction->setChecked(true);
    Sent();
    Click(5, 3); // video output 4 <- input 2
    QVERIFY(ShowLevel(TPortLevel::plMonitoring, 5, 17));
    Click(2, 7); // monitoring output 1 <- input 6
    QVERIFY(ShowLevel(TPortLevel::plSerial, 9, 9));
    Click(1, 5); // serial 0 <- 4
    WaitTicks();
    QVERIFY(Sent().isEmpty());
    // The three staged routes are video output 4 from input 2, monitoring output 1 from input 6,
    // and serial port 0 from port 4.
    QCOMPARE(fForm->TakeStage().Count(), 3);
    QVERIFY(fForm->TakeStage().IsStaged(TPortKey(TPortLevel::plSerial, QStringLiteral("0")),
                                        QStringLiteral("4")));
    QVERIFY(fForm->LevelMatrix()
                .ToolTipAt(CellCentre(*fForm, 1, 5))
                .endsWith(QStringLiteral("staged; Enter takes it, Escape clears")));
    // The staged diamond is on the cell.
    const QColor staged = TTheme::Current().Colours().stagedMark;
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(*fForm, 1, 5), staged, WaitMs);
    fShell->TakeAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks().size(), 3, WaitMs);
    QList<QByteArray> blocks = fHub->Blocks();
    // The order the three blocks arrive in is not fixed, so both sides are compared sorted.
    std::sort(blocks.begin(), blocks.end());
    QCOMPARE(blocks,
             (QList<QByteArray>{"SERIAL PORT ROUTING:\n0 4\n\n", "VIDEO MONITORING OUTPUT ROUTING:\n1 6\n\n",
                                "VIDEO OUTPUT ROUTING:\n4 2\n\n"}));
    QCOMPARE(fForm->TakeStage().Count(), 0);
}

// The hub refuses a serial link: the cell carries a cross until the port is asked for again.
void TestLevels::refusedOnALevel() {
    QVERIFY(ShowLevel(TPortLevel::plSerial, 9, 9));
    // Every block is answered with NAK, so the link from serial port 0 to port 5 is refused.
    fHub->SetAnswer([](const QByteArray&) { return QByteArray("NAK\n\n"); });
    Click(1, 6);
    QTRY_VERIFY_WITH_TIMEOUT(fForm->LevelMatrix()
                                 .ToolTipAt(CellCentre(*fForm, 1, 6))
                                 .endsWith(QStringLiteral("refused by the hub")),
                             WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(*fForm, 1, 6), TTheme::Current().Colours().refusedMark, WaitMs);
    // Asked for again (another port): the cross goes.
    fHub->SetAnswer(nullptr);
    Click(1, 7);
    QTRY_VERIFY_WITH_TIMEOUT(
        !fForm->LevelMatrix().ToolTipAt(CellCentre(*fForm, 1, 6)).contains(QStringLiteral("refused")),
        WaitMs);
}

void TestLevels::undoAndHistoryOnALevel_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("undoBlock");
    QTest::addColumn<QString>("historyPort");
    // Monitoring output 1 starts on input 0 and serial port 1 starts unlinked, which is why the
    // undo blocks restore "0" and "-1".
    QTest::newRow("monitoring") << int(TPortLevel::plMonitoring) << 2 << 7
                                << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n1 6\n\n")
                                << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n1 0\n\n")
                                << "Monitoring output 2";
    QTest::newRow("serial") << int(TPortLevel::plSerial) << 2 << 6
                            << QByteArray("SERIAL PORT ROUTING:\n1 5\n\n")
                            << QByteArray("SERIAL PORT ROUTING:\n1 -1\n\n") << "Serial port 2";
}

void TestLevels::undoAndHistoryOnALevel() {
    QFETCH(int, level);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, undoBlock);
    QFETCH(QString, historyPort);
    const bool serial = level == int(TPortLevel::plSerial);
    QVERIFY(ShowLevel(TPortLevel(level), serial ? 9 : 5, serial ? 9 : 17));
    // The hub reports each change back, so the history records it as a change this panel made.
    HubCarriesOut();
    const qsizetype before = fForm->History().Count();
    Sent();
    Click(col, row);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{block}, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fForm->History().Count() > before, WaitMs);
    // The index is the number of entries added since `before` minus one. With a single new entry
    // it is 0.
    const THistoryEntry& entry = fForm->History().Newest(fForm->History().Count() - before - 1);
    QCOMPARE(int(entry.level), level);
    // History names ports counted from 1: monitoring output index 1 appears as "Monitoring output
    // 2".
    QCOMPARE(fForm->History().Row(entry, 0).port, historyPort);
    QCOMPARE(fForm->History().Row(entry, 0).by, QStringLiteral("this panel"));
    QTRY_VERIFY_WITH_TIMEOUT(fShell->UndoAction->isEnabled(), WaitMs);
    Sent();
    fShell->UndoAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(fHub->Blocks().contains(undoBlock), WaitMs);
}

void TestLevels::protectedPortOnALevel() {
    QVERIFY(ShowLevel(TPortLevel::plMonitoring, 5, 17));
    // Item 1 of the heading menu is "Protect monitoring output".
    fDialogs->MenuChoices = {1};
    Click(1, 0, Qt::NoModifier, Qt::RightButton);
    QCOMPARE(fDialogs->Menus.size(), 1);
    QCOMPARE(fDialogs->Menus.first(), (QStringList{"Lock monitoring output", "Protect monitoring output"}));
    // Ports on levels are keyed by level and port number as text.
    const TPortKey key(TPortLevel::plMonitoring, QStringLiteral("0"));
    QVERIFY(fForm->ProtectedOutputs().IsProtected(key));
    QVERIFY(fForm->LevelMatrix()
                .ToolTipAt(CellCentre(*fForm, 1, 0))
                .contains(QStringLiteral("Mon A is on air (protected)")));
    // The on-air bar at the top of the heading.
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->viewport()->grab().toImage().pixelColor(
                                  fForm->DrawGrid1->CellRect(1, 0).topLeft() + QPoint(2, 2)),
                              TTheme::Current().Colours().onAirMark, WaitMs);
    // A route onto it asks first; declined, nothing is sent.
    Sent();
    fDialogs->ConfirmAnswers = {false};
    // Column 1 and row 9 route monitoring output 0 to input 8. Because the output is protected, a
    // confirmation is asked first, and a "no" sends nothing.
    Click(1, 9);
    QTRY_COMPARE_WITH_TIMEOUT(fDialogs->Questions.size(), 1, WaitMs);
    WaitTicks();
    QVERIFY(Sent().isEmpty());
    fDialogs->ConfirmAnswers = {true};
    Click(1, 9);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{"VIDEO MONITORING OUTPUT ROUTING:\n0 8\n\n"},
                              WaitMs);
}

// The bundled simulator (16 x 16, 4 monitoring outputs, 8 serial ports, a card missing, an alarm):
// routed, renamed and locked on every level through the window, with history and undo; a card pulled
// and an alarm raised while it runs.
void TestLevels::everyLevelAgainstTheSimulator() {
    // The window made in init is closed before this test builds its own window on the simulator.
    // The loopback hub is left unused.
    fShell.reset();
    THubSimProcess sim;
    QVERIFY2(sim.Start({"--inputs", "16", "--outputs", "16", "--monitoring", "4", "--serial", "8",
                        "--unfitted", "out:16,serial:8", "--alarm", "Fan 1=ok"}),
             qPrintable(sim.Error()));
    fShell = std::make_unique<TQuarvelWindow>(QStringList{sim.Address(), QStringLiteral("auto")});
    fForm = &fShell->Form();
    // The form is given a settings file path that does not exist.
    fForm->finifilename = QStringLiteral("/nonexistent/quarvel.ini");
    fShell->show();
    QVERIFY(QTest::qWaitForWindowActive(fShell.get()));
    // Seventeen rows means the simulator's 16 inputs have arrived with the heading.
    QTRY_VERIFY_WITH_TIMEOUT(fForm->vh->IsConnected() && fForm->DrawGrid1->RowCount() == 17, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fShell->StatusLine().AlarmText(), QStringLiteral("All alarms OK"), WaitMs);
    const THubLevels& levels = fForm->vh->Levels();
    // Reads port n of a level from the hub model, so the checks below see what the simulator
    // reported back, not what the window drew.
    auto port = [&](TPortLevel level, int n) { return levels.Level(level).At(n); };

    // Monitoring: route, rename, lock.
    QVERIFY(ShowLevel(TPortLevel::plMonitoring, 5, 17));
    Click(2, 7);
    QTRY_COMPARE_WITH_TIMEOUT(port(TPortLevel::plMonitoring, 1).route, QStringLiteral("6"), WaitMs);
    fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("Studio monitor"));
    // Shift-clicking heading column 2 renames monitoring output 1, using the answer scripted just
    // above.
    Click(2, 0);
    QTRY_COMPARE_WITH_TIMEOUT(port(TPortLevel::plMonitoring, 1).label, QStringLiteral("Studio monitor"),
                              WaitMs);
    fDialogs->MenuChoices = {0};
    Click(2, 0, Qt::NoModifier, Qt::RightButton);
    // Menu item 0 locks the port. vhlOwned is the lock as this panel holds it.
    QTRY_COMPARE_WITH_TIMEOUT(port(TPortLevel::plMonitoring, 1).lock, TVideoHubIOLock::vhlOwned, WaitMs);

    // Serial: a link shown at both ends, undone; the port without a card refuses.
    QVERIFY(ShowLevel(TPortLevel::plSerial, 9, 9));
    // Column 1 and row 5 link serial ports 0 and 4. The simulator reports both ends, so each
    // port's route names the other.
    Click(1, 5);
    QTRY_COMPARE_WITH_TIMEOUT(port(TPortLevel::plSerial, 4).route, QStringLiteral("0"), WaitMs);
    QCOMPARE(port(TPortLevel::plSerial, 0).route, QStringLiteral("4"));
    QTRY_COMPARE_WITH_TIMEOUT(PixelAt(*fForm, 5, 1), TTheme::Current().Colours().routed, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fShell->UndoAction->isEnabled(), WaitMs);
    fShell->UndoAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(port(TPortLevel::plSerial, 0).route, QStringLiteral("-1"), WaitMs);
    // "--unfitted serial:8" counts from 1, so serial port index 7, grid column 8, has no card.
    QCOMPARE(fForm->LevelMatrix().ToolTipAt(CellCentre(*fForm, 8, 2)), QStringLiteral("No card fitted"));

    // The history names the levels' changes as this panel's.
    QStringList mine;
    for (const THistoryRow& row : fForm->History().Rows(QString()))
        if (row.by == QLatin1String("this panel"))
            mine << row.port + u' ' + row.change;
    QVERIFY2(mine.contains(QStringLiteral("Monitoring output 2 Route")), qPrintable(mine.join(u',')));
    QVERIFY2(mine.contains(QStringLiteral("Monitoring output 2 Label")), qPrintable(mine.join(u',')));
    QVERIFY2(mine.contains(QStringLiteral("Serial port 1 Route")), qPrintable(mine.join(u',')));

    // A card pulled and an alarm raised while it runs.
    QVERIFY(ShowLevel(TPortLevel::plVideo, 17, 17));
    // "unfit in 3" removes the card of input index 2, grid row 3. Its heading tooltip prefixes the
    // port name.
    QVERIFY(sim.Control("unfit in 3"));
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Matrix().ToolTipAt(CellCentre(*fForm, 0, 3)),
                              QStringLiteral("Input 3: No card fitted"), WaitMs);
    QVERIFY(sim.Control("alarm Fan 1=failed"));
    QTRY_COMPARE_WITH_TIMEOUT(fShell->StatusLine().AlarmText(),
                              QStringLiteral("\u26A0 1 alarm: Fan 1 (failed)"), WaitMs);
    // The window must close while the local simulator process is still running. The simulator is
    // destroyed at the end of this scope.
    fShell.reset(); // before the simulator goes
}

} // namespace tst_ui_levels

// The moc include that follows is needed because TestLevels declares Q_OBJECT inside a .cpp file.
QUARVEL_TEST_MAIN(tst_ui_levels, tst_ui_levels::TestLevels)
#include "tst_ui_levels.moc"
