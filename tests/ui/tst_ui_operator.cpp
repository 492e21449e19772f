// History, undo, salvos and protected outputs through the window: its panels, menus, status bar
// and the matrix's marks, against a loopback hub that carries out what it is sent.

#include "control/uHistory.h"
#include "control/uOperatorSettings.h"
#include "control/uProtected.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "control/uUndo.h"
#include "test_main.h"
#include "ui/uCrosspointMatrix.h"
#include "ui/uHistoryPanel.h"
#include "ui/uHistoryTableModel.h"
#include "ui/uQuarvelWindow.h"
#include "ui/uSalvoPanel.h"
#include "ui/uStatusLine.h"
#include "ui/uTextCellDelegate.h"
#include "window_test_support.h"

#include <QDockWidget>
#include <QHeaderView>
#include <QListWidget>
#include <QSettings>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <QWindow>
#include <QtTest>

namespace tst_ui_operator {

namespace {

// 12 x 12: output k takes input k; labels "In k" / "Out k".
QByteArray Prelude() {
    return StraightThroughPrelude(QStringLiteral("A1B2C3D4E5F6"), 12);
}

QByteArray Routing(const QList<QPair<int, int>>& routes) {
    return RoutingBlockOf(routes);
}

// A hub that carries out routing blocks: ACK, then the routing block as it now stands.
QByteArray CarryOut(const QByteArray& block) {
    if (block.startsWith("VIDEO OUTPUT ROUTING:"))
        return "ACK\n\n" + block;
    return "ACK\n\n";
}

} // namespace

class TestOperator : public QObject {
    Q_OBJECT
public:
    // The panels beside the matrix need a screen wider than the window (the offscreen platform's
    // own is 800 x 600): one screen of 1920 x 1200.
    static void initMain() {
        if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
            return;
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("screens.json"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the screen configuration");
        f.write(R"({"screens": [{"name": "Wide", "x": 0, "y": 0, "width": 1920, "height": 1200,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        f.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void historyPanelNewestFirstWithOrigins();
    void renameAndUnlockAreThisPanels();
    void historyPanelStaysOnTheScreen_data();
    void historyPanelStaysOnTheScreen();
    void historyFilterAsTyped_data();
    void historyFilterAsTyped();
    void historyFilterLooksAtNewRowsOnly();
    void headingToolTipNamesLatestSources();
    void restoreAsBeforeStagesForTake();
    void undoAndRedo();
    void undoLeavesOutputsChangedElsewhere();
    void exportHistoryAsksBeforeReplacing();
    void historyCellsLookAsTheStyleDrawsThem_data();
    void historyCellsLookAsTheStyleDrawsThem();
    void salvoPreviewTakeAndResults();
    void salvoPreviewNamesLockedAndUnknown();
    void salvoStageChangedByHandTakenAsStaged();
    void salvoPreviewEndsWithItsStage();
    void saveSalvoNeverReplacesUnasked();
    void protectAsksBeforeRouting_data();
    void protectAsksBeforeRouting();
    void protectedWarningAndRestore();
    void protectedRememberedPerHub();

private:
    QTemporaryDir fConfig;
    QTemporaryDir fSalvos;
    std::unique_ptr<TErrorRecorder> fErrors;
    std::unique_ptr<TScriptedDialogs> fDialogs;
    std::unique_ptr<TLoopbackHub> fHub;
    std::unique_ptr<TQuarvelWindow> fShell;
    TForm8* fForm = nullptr;

    void Click(int col, int row, Qt::KeyboardModifiers mods = Qt::ShiftModifier) {
        QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, mods, CellCentre(*fForm, col, row));
    }
    void RightClickHeading(int col) {
        QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::RightButton, Qt::NoModifier,
                          CellCentre(*fForm, col, 0));
    }
    QString RouteOf(int output) const { return fForm->vh->Outputs().value(QString::number(output))->route; }
    // Routes output to input as this panel (a shift-click) and waits for the hub to confirm it.
    void RouteHere(int output, int input) {
        Click(output + 1, input + 1);
        QTRY_COMPARE_WITH_TIMEOUT(RouteOf(output), QString::number(input), WaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(fForm->RouteRequests().Pending().isEmpty(), WaitMs);
    }
    // Another client moves outputs: the hub reports it.
    void RouteElsewhere(const QList<QPair<int, int>>& routes) {
        fHub->Send(Routing(routes));
        QTRY_COMPARE_WITH_TIMEOUT(RouteOf(routes.last().first), QString::number(routes.last().second),
                                  WaitMs);
    }
    // Enter, once the window has seen the stage (the Take command is on while routes are staged).
    void PressEnterToTake() {
        QTRY_VERIFY_WITH_TIMEOUT(fShell->TakeAction->isEnabled(), WaitMs);
        QTest::keyClick(fForm->DrawGrid1, Qt::Key_Return);
    }
    void WriteSalvo(const QString& name, const QByteArray& content) {
        QFile f(fSalvos.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void ShowSalvos() {
        SetSalvoFolderSetting(fForm->Settings(), fSalvos.path());
        fShell->SalvosAction->trigger();
        QVERIFY(fShell->SalvoDock->isVisible());
    }
};

void TestOperator::initTestCase() {
    // The program's settings go to a folder of the test's own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fConfig.path());
}

void TestOperator::init() {
    QFile::remove(fConfig.filePath(QStringLiteral("Quarvel/quarvel.ini")));
    for (const QString& f : QDir(fSalvos.path()).entryList(QDir::Files))
        QFile::remove(fSalvos.filePath(f));
    fErrors = std::make_unique<TErrorRecorder>();
    fDialogs = std::make_unique<TScriptedDialogs>();
    fHub = std::make_unique<TLoopbackHub>(Prelude());
    fHub->SetAnswer(CarryOut);
    QVERIFY(StartShellOnHub(fShell, *fHub, 13));
    fForm = &fShell->Form();
}

void TestOperator::cleanup() {
    QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
    fShell.reset();
    fHub.reset();
    fDialogs.reset();
    fErrors.reset();
}

// A rename and a lock and unlock made with the mouse are this panel's in the history, as its routes
// are (the hub reports them like anybody else's).
void TestOperator::renameAndUnlockAreThisPanels() {
    fHub->SetAnswer([](const QByteArray& block) { return QByteArray("ACK\n\n") + block; });
    fShell->HistoryAction->trigger();
    fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("Program"));
    Click(4, 0); // shift-click output 3's heading: rename
    QTRY_COMPARE_WITH_TIMEOUT(fForm->vh->Outputs().value("3")->xlabel, QStringLiteral("Program"), WaitMs);
    fDialogs->MenuChoices = {0};
    RightClickHeading(5); // "Lock output"
    QTRY_COMPARE_WITH_TIMEOUT(fForm->vh->Outputs().value("4")->lock, TVideoHubIOLock::vhlOwned, WaitMs);
    fDialogs->MenuChoices = {0};
    RightClickHeading(5); // "Unlock output"
    QTRY_COMPARE_WITH_TIMEOUT(fForm->vh->Outputs().value("4")->lock, TVideoHubIOLock::vhlUnlocked, WaitMs);
    QCOMPARE(fDialogs->Menus.value(1).value(0), QStringLiteral("Unlock output"));

    const QAbstractItemModel& model = fShell->HistoryPanel().Model();
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3, WaitMs);
    auto cell = [&](int row, int col) { return model.data(model.index(row, col)).toString(); };
    QCOMPARE(cell(2, THistoryTableModel::hcChange), QStringLiteral("Output label"));
    QCOMPARE(cell(1, THistoryTableModel::hcChange), QStringLiteral("Lock"));
    QCOMPARE(cell(0, THistoryTableModel::hcChange), QStringLiteral("Lock"));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(cell(row, THistoryTableModel::hcBy), QStringLiteral("this panel"));
}

// Ctrl+H shows the panel beside the matrix, which keeps its size; rows newest first, with who made
// each change. The hub describing itself at connection is no change.
void TestOperator::historyPanelNewestFirstWithOrigins() {
    const QSize client = fForm->size();
    fShell->HistoryAction->trigger();
    QVERIFY(fShell->HistoryDock->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(fForm->size(), client, WaitMs);
    QCOMPARE(fShell->HistoryPanel().Model().rowCount(), 0);

    RouteElsewhere({{3, 7}});
    RouteHere(4, 9);
    QTRY_COMPARE_WITH_TIMEOUT(fShell->HistoryPanel().Model().rowCount(), 2, WaitMs);
    const QAbstractItemModel& model = fShell->HistoryPanel().Model();
    auto cell = [&](int row, int col) { return model.data(model.index(row, col)).toString(); };
    QCOMPARE(cell(0, THistoryTableModel::hcPort), QStringLiteral("Output 5 Out 4"));
    QCOMPARE(cell(0, THistoryTableModel::hcChange), QStringLiteral("Route"));
    QCOMPARE(cell(0, THistoryTableModel::hcBeforeAfter), QStringLiteral("5 In 4 → 10 In 9"));
    QCOMPARE(cell(0, THistoryTableModel::hcBy), QStringLiteral("this panel"));
    QCOMPARE(cell(1, THistoryTableModel::hcPort), QStringLiteral("Output 4 Out 3"));
    QCOMPARE(cell(1, THistoryTableModel::hcBy), QStringLiteral("elsewhere"));
    QCOMPARE(fShell->HistoryPanel().CountLabel->text(), QStringLiteral("2 changes"));

    // Labels and locks are changes too.
    fHub->Send("OUTPUT LABELS:\n3 Program\n\nVIDEO OUTPUT LOCKS:\n5 L\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 4, WaitMs);
    QCOMPARE(cell(0, THistoryTableModel::hcChange), QStringLiteral("Lock"));
    QCOMPARE(cell(1, THistoryTableModel::hcBeforeAfter), QStringLiteral("Out 3 → Program"));
}

void TestOperator::historyPanelStaysOnTheScreen_data() {
    QTest::addColumn<bool>("asWideAsTheScreen"); // else the window's own width, at the right edge
    QTest::newRow("as wide as the screen: the matrix gives up the width") << true;
    QTest::newRow("at the right edge: the window grows to the left") << false;
}

// Ctrl+H shows the panel whole on the screen, its last column included: the window grows as far as
// the screen has room (moving back onto it), and the matrix gives up the rest. Ctrl+H again gives
// the matrix its width back and the window what it grew.
void TestOperator::historyPanelStaysOnTheScreen() {
    QFETCH(bool, asWideAsTheScreen);
    const QRect screen = fShell->screen()->availableGeometry();
    QCOMPARE(screen.width(), 1920);
    const int frameWidth = fShell->frameGeometry().width() - fShell->width();
    if (asWideAsTheScreen)
        fShell->resize(screen.width() - frameWidth, fShell->height());
    const int windowWidth = fShell->width();
    fShell->move(screen.right() + 1 - windowWidth - frameWidth, screen.top());
    QTRY_COMPARE_WITH_TIMEOUT(fShell->frameGeometry().right(), screen.right(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->width(), windowWidth, WaitMs);
    const int matrixWidth = fForm->DrawGrid1->width();

    QTest::keyClick(fShell->windowHandle(), Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(fShell->HistoryDock->isVisible(), WaitMs);
    WaitTicks();
    const QRect frame = fShell->frameGeometry();
    QVERIFY2(screen.contains(frame),
             qPrintable(QStringLiteral("window %1..%2").arg(frame.left()).arg(frame.right())));
    const QTableView* table = fShell->HistoryPanel().Table;
    const QHeaderView* header = table->horizontalHeader();
    const int byLeft = header->sectionViewportPosition(THistoryTableModel::hcBy);
    const int byRight = byLeft + header->sectionSize(THistoryTableModel::hcBy) - 1;
    QVERIFY(byLeft >= 0 && byRight < table->viewport()->width());
    QVERIFY2(table->viewport()->mapToGlobal(QPoint(byRight, 0)).x() <= screen.right(),
             qPrintable(QString::number(table->viewport()->mapToGlobal(QPoint(byRight, 0)).x())));
    if (asWideAsTheScreen) {
        QCOMPARE(fShell->width(), windowWidth);
        QVERIFY(fForm->DrawGrid1->width() < matrixWidth);
    } else {
        QVERIFY(fShell->width() > windowWidth);
        QCOMPARE(fForm->DrawGrid1->width(), matrixWidth);
    }

    QTest::keyClick(fShell->windowHandle(), Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!fShell->HistoryDock->isVisible(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fShell->width(), windowWidth, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->width(), matrixWidth, WaitMs);
}

void TestOperator::historyFilterAsTyped_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("ports");
    QTest::newRow("no filter") << QString()
                               << QStringList{"Output 6 Out 5", "Output 5 Out 4", "Output 4 Out 3"};
    // By its number, or by a label holding the text.
    QTest::newRow("operator number") << QStringLiteral("5")
                                     << QStringList{"Output 6 Out 5", "Output 5 Out 4"};
    QTest::newRow("label part, any case") << QStringLiteral("out 3") << QStringList{"Output 4 Out 3"};
    QTest::newRow("no match") << QStringLiteral("Camera") << QStringList{};
}

void TestOperator::historyFilterAsTyped() {
    QFETCH(QString, filter);
    QFETCH(QStringList, ports);
    fShell->HistoryAction->trigger();
    RouteElsewhere({{3, 7}, {4, 8}, {5, 9}});
    QTRY_COMPARE_WITH_TIMEOUT(fShell->HistoryPanel().Model().rowCount(), 3, WaitMs);
    QTest::keyClicks(fShell->HistoryPanel().FilterEdit, filter);
    const QAbstractItemModel& model = fShell->HistoryPanel().Model();
    QStringList shown;
    for (int r = 0; r < model.rowCount(); ++r)
        shown << model.data(model.index(r, THistoryTableModel::hcPort)).toString();
    QCOMPARE(shown, ports);
    // New changes that match come in at the top while the filter stands.
    RouteElsewhere({{4, 1}});
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(),
                              int(ports.size()) + (filter.isEmpty() || filter == "5" ? 1 : 0), WaitMs);
}

// A filter that stands looks at each new change once, as it arrives: never the whole history again.
void TestOperator::historyFilterLooksAtNewRowsOnly() {
    struct TCounting : THistoryFilterModel {
        using THistoryFilterModel::THistoryFilterModel;
        mutable int looked = 0;
        bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
            ++looked;
            return THistoryFilterModel::filterAcceptsRow(row, parent);
        }
    };
    for (int i = 0; i < 20; ++i)
        RouteElsewhere({{i % 8, (i + 1) % 12}});
    THistoryTableModel rows(fForm->History());
    TCounting filter(rows);
    filter.SetFilter(QStringLiteral("3"));
    QCOMPARE(rows.rowCount(), 20);
    // Output 3 ("Out 2") and output 4 ("Out 3") match "3": six of the twenty changes. The view has
    // its rows: each change was looked at once.
    QCOMPARE(filter.rowCount(), 6);
    QCOMPARE(filter.looked, 20);
    filter.looked = 0;
    RouteElsewhere({{2, 11}, {5, 10}});
    rows.Refresh();
    QCOMPARE(rows.rowCount(), 22);
    QCOMPARE(filter.looked, 2);
    QCOMPARE(filter.rowCount(), 7);
    QCOMPARE(filter.data(filter.index(0, THistoryTableModel::hcPort)).toString(),
             QStringLiteral("Output 3 Out 2"));
}

void TestOperator::headingToolTipNamesLatestSources() {
    RouteElsewhere({{2, 5}});
    RouteHere(2, 6);
    RouteElsewhere({{2, 7}});
    RouteHere(2, 8);
    const QString tip = fForm->Matrix().ToolTipAt(CellCentre(*fForm, 3, 0));
    const QStringList lines = tip.split(u'\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("Latest sources:"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("9 In 8 since ")) &&
                 lines[1].endsWith(QStringLiteral("(this panel)")),
             qPrintable(tip));
    QVERIFY2(lines[2].startsWith(QStringLiteral("8 In 7 since ")) &&
                 lines[2].endsWith(QStringLiteral("(elsewhere)")),
             qPrintable(tip));
    QVERIFY2(lines[3].startsWith(QStringLiteral("7 In 6 since ")), qPrintable(tip));
}

// "Restore routing as it was before this change" stages every output whose route differs from then.
void TestOperator::restoreAsBeforeStagesForTake() {
    fShell->HistoryAction->trigger();
    RouteElsewhere({{1, 5}});
    RouteElsewhere({{2, 6}});
    RouteElsewhere({{1, 7}});
    QTRY_COMPARE_WITH_TIMEOUT(fShell->HistoryPanel().Model().rowCount(), 3, WaitMs);
    fDialogs->MenuChoices = {0};
    fShell->HistoryPanel().RowMenu(2, QPoint()); // the oldest: output 1 from input 1 to 5
    QCOMPARE(fDialogs->Menus.last(),
             QStringList{QStringLiteral("Restore routing as it was before this change")});
    QVERIFY(fForm->TakeMode());
    QCOMPARE(RoutesOfLevel(fForm->TakeStage().Staged(), TPortLevel::plVideo),
             (TVideoHubRoutes{{"1", "1"}, {"2", "2"}}));
    QVERIFY(fHub->Blocks().isEmpty());
    PressEnterToTake();
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(1), QStringLiteral("1"), WaitMs);
    QCOMPARE(RouteOf(2), QStringLiteral("2"));
    QCOMPARE(fHub->Blocks().size(), 1);
}

void TestOperator::undoAndRedo() {
    QVERIFY(!fShell->UndoAction->isEnabled());
    RouteHere(3, 9);
    QTRY_VERIFY_WITH_TIMEOUT(fShell->UndoAction->isEnabled(), WaitMs);
    QTest::keyClick(fForm->DrawGrid1, Qt::Key_Z, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(3), QStringLiteral("3"), WaitMs);
    QCOMPARE(fHub->Blocks().last(), Routing({{3, 3}}));
    QTRY_VERIFY_WITH_TIMEOUT(
        fShell->StatusLine().NoticeText().startsWith(QStringLiteral("Undo: 1 route sent.")), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fShell->RedoAction->isEnabled(), WaitMs);
    QTest::keyClick(fForm->DrawGrid1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(3), QStringLiteral("9"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        fShell->StatusLine().NoticeText().startsWith(QStringLiteral("Redo: 1 route sent.")), WaitMs);
}

// A take is one step; an output somebody else changed since is left and named.
void TestOperator::undoLeavesOutputsChangedElsewhere() {
    fShell->TakeModeAction->setChecked(true);
    Click(3, 8);  // output 2 <- input 7
    Click(5, 10); // output 4 <- input 9
    PressEnterToTake();
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(4), QStringLiteral("9"), WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(fForm->RouteRequests().Pending().isEmpty(), WaitMs);
    RouteElsewhere({{4, 11}});
    fHub->ClearReceived();
    fShell->UndoAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(2), QStringLiteral("2"), WaitMs);
    QCOMPARE(fHub->Blocks(), QList<QByteArray>{Routing({{2, 2}})});
    QCOMPARE(RouteOf(4), QStringLiteral("11"));
    QTRY_VERIFY_WITH_TIMEOUT(fShell->StatusLine().NoticeText().contains(QStringLiteral(
                                 "Left as they are, changed elsewhere since: output 5 Out 4.")),
                             WaitMs);
}

void TestOperator::exportHistoryAsksBeforeReplacing() {
    fHub->Send("OUTPUT LABELS:\n3 Program, \"main\"\n\n");
    RouteElsewhere({{3, 7}});
    const QString file = fConfig.filePath(QStringLiteral("history.csv"));
    fDialogs->FileName = file;
    fShell->ExportHistoryAction->trigger();
    QCOMPARE(fDialogs->FileCalls.last().filter, QStringLiteral("CSV file|*.csv|Any file|*.*"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    QCOMPARE(lines[0].trimmed(), QByteArray("Time,Port,Label,Change,Before,After,By"));
    QVERIFY2(lines[1].contains(",Output 4,\"Program, \"\"main\"\"\",Route,4 In 3,\"8 In 7\",elsewhere") ||
                 lines[1].contains(",Output 4,\"Program, \"\"main\"\"\",Route,4 In 3,8 In 7,elsewhere"),
             lines[1].constData());
    // An existing file is replaced only when the operator agrees.
    const QDateTime written = QFileInfo(file).lastModified();
    QFile::remove(file);
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    fDialogs->ConfirmAnswers = {false};
    fShell->ExportHistoryAction->trigger();
    QCOMPARE(QFileInfo(file).size(), 0);
    QVERIFY(fDialogs->Questions.last().startsWith(QStringLiteral("Export History|")));
    fDialogs->ConfirmAnswers = {true};
    fShell->ExportHistoryAction->trigger();
    QVERIFY(QFileInfo(file).size() > 0);
    Q_UNUSED(written);
}

// Ctrl+1 previews the first salvo on the matrix; Enter takes it; the result list follows the hub.
void TestOperator::salvoPreviewTakeAndResults() {
    WriteSalvo(QStringLiteral("A show.vhpref"), "0 5\r\n1 6\r\n2 2\r\n");
    WriteSalvo(QStringLiteral("B reset.vhpref"), "0 0\r\n");
    ShowSalvos();
    QCOMPARE(fShell->SalvoPanel().Names(), (QStringList{"A show", "B reset"}));
    QCOMPARE(fShell->SalvoPreviewActions[0]->text(), QStringLiteral("&1 A show"));
    QVERIFY(!fShell->SalvoPreviewActions[2]->isEnabled());
    // The hub carries out output 0 and ignores output 1 (as it does for another client's lock).
    fHub->SetAnswer([](const QByteArray&) { return QByteArray("ACK\n\n") + Routing({{0, 5}}); });
    QTest::keyClick(fForm->DrawGrid1, Qt::Key_1, Qt::ControlModifier);
    QVERIFY(fForm->TakeMode());
    QCOMPARE(RoutesOfLevel(fForm->TakeStage().Staged(), TPortLevel::plVideo),
             (TVideoHubRoutes{{"0", "5"}, {"1", "6"}}));
    QCOMPARE(fShell->SalvoPanel().PreviewLabel->text(),
             QStringLiteral("A show: 2 routes to change, 1 already in force"));
    QVERIFY(fHub->Blocks().isEmpty());
    PressEnterToTake();
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{Routing({{0, 5}, {1, 6}})}, WaitMs);
    QListWidget* results = fShell->SalvoPanel().ResultList;
    QTRY_COMPARE_WITH_TIMEOUT(results->item(0)->text(), QStringLiteral("1 Out 0 ← 6 In 5: confirmed"),
                              WaitMs);
    QCOMPARE(results->item(1)->text(), QStringLiteral("2 Out 1 ← 7 In 6: waiting for the hub"));
    QCOMPARE(results->item(2)->text(), QStringLiteral("3 Out 2 ← 3 In 2: already in force"));
    QTRY_COMPARE_WITH_TIMEOUT(results->item(1)->text(), QStringLiteral("2 Out 1 ← 7 In 6: not confirmed"),
                              TRouteRequests::ConfirmWaitMs + WaitMs);
}

void TestOperator::salvoPreviewNamesLockedAndUnknown() {
    fHub->Send("VIDEO OUTPUT LOCKS:\n1 L\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->vh->Outputs().value("1")->lock == TVideoHubIOLock::vhlLocked, WaitMs);
    WriteSalvo(QStringLiteral("s.vhpref"), "0 5\r\n1 6\r\n40 2\r\n3 99\r\n");
    ShowSalvos();
    fShell->SalvoPanel().Preview(0);
    QCOMPARE(RoutesOfLevel(fForm->TakeStage().Staged(), TPortLevel::plVideo), (TVideoHubRoutes{{"0", "5"}}));
    QCOMPARE(
        fShell->SalvoPanel().PreviewLabel->text(),
        QStringLiteral("s: 1 route to change, 1 output locked by another client, 2 crosspoints name ports "
                       "this hub lacks\nLocked by another client: 2 Out 1\n"
                       "Naming ports this hub lacks: 4 ← 100, 41 ← 3"));
}

// A stage changed by hand after the preview is taken as it stands, not as the salvo.
void TestOperator::salvoStageChangedByHandTakenAsStaged() {
    WriteSalvo(QStringLiteral("s.vhpref"), "0 5\r\n1 6\r\n");
    ShowSalvos();
    fShell->SalvoPanel().Preview(0);
    Click(4, 9); // output 3 <- input 8 staged as well
    PressEnterToTake();
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(3), QStringLiteral("8"), WaitMs);
    QVERIFY(fShell->SalvoPanel().ResultList->count() == 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        fShell->StatusLine().NoticeText().contains(QStringLiteral("taken as staged routes")), WaitMs);
}

// Escape (or a lost link) empties the stage: the preview ends with it, and a later take is no salvo's.
void TestOperator::salvoPreviewEndsWithItsStage() {
    WriteSalvo(QStringLiteral("s.vhpref"), "0 5\r\n");
    ShowSalvos();
    fShell->SalvoPanel().Preview(0);
    QCOMPARE(fShell->SalvoPanel().ResultList->count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(fShell->ClearStagedAction->isEnabled(), WaitMs);
    QTest::keyClick(fForm->DrawGrid1, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(fShell->SalvoPanel().PreviewLabel->text(),
                              QStringLiteral("The preview of s was cleared"), WaitMs);
    QCOMPARE(fShell->SalvoPanel().ResultList->count(), 0);
    QVERIFY(!fShell->SalvoPanel().TakeButton->isEnabled());
}

void TestOperator::saveSalvoNeverReplacesUnasked() {
    ShowSalvos();
    WriteSalvo(QStringLiteral("Show.vhpref"), "0 3\r\n");
    RouteElsewhere({{0, 4}});
    fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("Show"));
    fDialogs->ConfirmAnswers = {false};
    QTest::mouseClick(fShell->SalvoPanel().SaveButton, Qt::LeftButton);
    QCOMPARE(fDialogs->Questions.last(),
             QStringLiteral("Save salvo|A salvo named \"Show\" exists. Replace it?"));
    QFile f(fSalvos.filePath(QStringLiteral("Show.vhpref")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("0 3\r\n"));
    f.close();
    // Agreed: every output's route is written.
    fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("Show"));
    fDialogs->ConfirmAnswers = {true};
    QTest::mouseClick(fShell->SalvoPanel().SaveButton, Qt::LeftButton);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    QVERIFY2(saved.startsWith("0 4\r\n1 1\r\n") && saved.count("\r\n") == 12, saved.constData());
    // A new name: only the staged routes, when some are staged.
    fShell->TakeModeAction->setChecked(true);
    Click(6, 2);
    fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("Staged"));
    QTest::mouseClick(fShell->SalvoPanel().SaveButton, Qt::LeftButton);
    QFile staged(fSalvos.filePath(QStringLiteral("Staged.vhpref")));
    QVERIFY(staged.open(QIODevice::ReadOnly));
    QCOMPARE(staged.readAll(), QByteArray("5 1\r\n"));
    QCOMPARE(fShell->SalvoPanel().Names(), (QStringList{"Show", "Staged"}));
}

void TestOperator::protectAsksBeforeRouting_data() {
    QTest::addColumn<bool>("agree");
    QTest::addColumn<bool>("takeMode");
    QTest::newRow("click, agreed") << true << false;
    QTest::newRow("click, declined") << false << false;
    QTest::newRow("take, agreed") << true << true;
    QTest::newRow("take, declined") << false << true;
}

// "Protect output" in the heading's menu marks it; a route onto it from this panel asks first.
void TestOperator::protectAsksBeforeRouting() {
    QFETCH(bool, agree);
    QFETCH(bool, takeMode);
    fDialogs->MenuChoices = {1};
    RightClickHeading(3); // output 2
    QCOMPARE(fDialogs->Menus.last(), (QStringList{"Lock output", "Protect output"}));
    QVERIFY(fForm->ProtectedOutputs().IsProtected("2"));
    QVERIFY(fForm->Matrix()
                .ToolTipAt(CellCentre(*fForm, 3, 0))
                .startsWith(QStringLiteral("Out 2 is on air (protected)")));
    fShell->TakeModeAction->setChecked(takeMode);
    fDialogs->ConfirmAnswers = {agree};
    Click(3, 6);
    if (takeMode) {
        QVERIFY(fDialogs->Questions.isEmpty()); // staging sends nothing
        PressEnterToTake();
    }
    QCOMPARE(fDialogs->Questions,
             QStringList{QStringLiteral("On air|Output 3 Out 2 is on air. Change its route?")});
    if (agree) {
        QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{Routing({{2, 5}})}, WaitMs);
    } else {
        WaitTicks();
        QCOMPARE(fHub->Blocks(), QList<QByteArray>{});
    }
    QCOMPARE(fForm->TakeStage().Count(), takeMode && !agree ? 1 : 0);
    // The menu offers to stop protecting it.
    fDialogs->MenuChoices = {1};
    RightClickHeading(3);
    QCOMPARE(fDialogs->Menus.last()[1], QStringLiteral("Stop protecting output"));
    QVERIFY(!fForm->ProtectedOutputs().IsProtected("2"));
}

// Another client moves a protected output: the status bar names it with the old and new source and
// offers Restore, which routes it back in one click.
// The history's cells, drawn with their text laid out once, look as the standard delegate draws
// them: the same text in the same place and colour, elided the same way, selected or not, in both
// themes' palettes; and the laid-out texts are kept for the next repaint.
void TestOperator::historyCellsLookAsTheStyleDrawsThem_data() {
    QTest::addColumn<int>("columnWidth");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("dark");
    QTest::newRow("wide") << 260 << false << false;
    QTest::newRow("wide, selected") << 260 << true << false;
    QTest::newRow("narrow: elided") << 70 << false << false;
    QTest::newRow("narrow, selected, dark") << 70 << true << true;
}

void TestOperator::historyCellsLookAsTheStyleDrawsThem() {
    QFETCH(int, columnWidth);
    QFETCH(bool, selected);
    QFETCH(bool, dark);
    QStandardItemModel model(3, 2);
    const QStringList texts{QStringLiteral("03:39:47"), QStringLiteral("Output 244 Camera 12 → Program"),
                            QStringLiteral("Route"), QStringLiteral("62 Input 62 → 155 Input 155"),
                            QString(), QStringLiteral("elsewhere")};
    for (int i = 0; i < texts.size(); ++i)
        model.setItem(i / 2, i % 2, new QStandardItem(texts[i]));
    const auto render = [&](QAbstractItemDelegate* delegate) -> QImage {
        QTableView table;
        if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Base, QColor(0x1e, 0x22, 0x26));
            palette.setColor(QPalette::Text, QColor(0xd8, 0xdc, 0xe0));
            palette.setColor(QPalette::Highlight, QColor(0x2f, 0x5f, 0x8f));
            palette.setColor(QPalette::HighlightedText, Qt::white);
            table.setPalette(palette);
        }
        table.setModel(&model);
        table.setWordWrap(false); // as the history's table
        table.setFocusPolicy(Qt::NoFocus); // both drawn without a focus frame
        if (delegate)
            table.setItemDelegate(delegate);
        table.verticalHeader()->hide();
        for (int c = 0; c < 2; ++c)
            table.setColumnWidth(c, columnWidth);
        table.resize(2 * columnWidth + 40, 140);
        if (selected)
            table.selectRow(0);
        table.show();
        if (!QTest::qWaitForWindowExposed(&table))
            return {};
        return table.viewport()->grab().toImage();
    };
    const QImage standard = render(nullptr);
    QVERIFY(!standard.isNull());
    TTextCellDelegate* ours = new TTextCellDelegate(this);
    const QImage laidOutOnce = render(ours);
    QCOMPARE(laidOutOnce.size(), standard.size());
    int differing = 0;
    for (int y = 0; y < standard.height(); ++y)
        for (int x = 0; x < standard.width(); ++x)
            differing += standard.pixel(x, y) != laidOutOnce.pixel(x, y);
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    QCOMPARE(ours->KeptCount(), 5); // every text but the empty one, laid out once
    render(ours);
    QCOMPARE(ours->KeptCount(), 5);
}

void TestOperator::protectedWarningAndRestore() {
    fForm->SetOutputProtected("2", true);
    RouteElsewhere({{3, 8}}); // not protected: no warning
    WaitTicks();
    QCOMPARE(fShell->StatusLine().WarningText(), QString());
    RouteElsewhere({{2, 9}});
    QVERIFY(fForm->ProtectedOutputs().IsWarning("2"));
    QTRY_VERIFY_WITH_TIMEOUT(fShell->StatusLine().WarningText().startsWith(QStringLiteral(
                                 "On air: output 3 Out 2 was switched from 3 In 2 to 10 In 9 at ")),
                             WaitMs);
    QVERIFY(fShell->StatusLine().RestoreButton->isVisible());
    // A colleague renames the input now on air: the warning's words follow.
    fHub->Send("INPUT LABELS:\n9 Camera 9\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fShell->StatusLine().WarningText().startsWith(QStringLiteral(
                                 "On air: output 3 Out 2 was switched from 3 In 2 to 10 Camera 9 at ")),
                             WaitMs);
    QVERIFY(fHub->Blocks().isEmpty());
    QTest::mouseClick(fShell->StatusLine().RestoreButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(RouteOf(2), QStringLiteral("2"), WaitMs);
    QCOMPARE(fHub->Blocks(), QList<QByteArray>{Routing({{2, 2}})});
    QVERIFY(fDialogs->Questions.isEmpty()); // Restore is the operator's answer already
    QTRY_VERIFY_WITH_TIMEOUT(!fShell->StatusLine().RestoreButton->isVisible(), WaitMs);
    QVERIFY(fShell->StatusLine().WarningText().endsWith(QStringLiteral("(restored)")));
    // A window too narrow for the whole warning: its start and its end, "(restored)" with it, stay in
    // view, and the tool tip holds it all.
    fShell->resize(700, fShell->height());
    QTRY_VERIFY_WITH_TIMEOUT(fShell->StatusLine().WarningShownText() != fShell->StatusLine().WarningText(),
                             WaitMs);
    const QString shown = fShell->StatusLine().WarningShownText();
    QVERIFY2(shown.startsWith(QStringLiteral("On air: output 3")) &&
                 shown.endsWith(QStringLiteral("(restored)")) && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    // Its lock taken by another client warns as well.
    fHub->Send("VIDEO OUTPUT LOCKS:\n2 L\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(
        fShell->StatusLine().WarningText().contains(QStringLiteral("was locked by another client")), WaitMs);
}

// The marks are kept per hub ID: another hub has its own (none here); the first comes back with its ID.
void TestOperator::protectedRememberedPerHub() {
    fForm->SetOutputProtected("4", true);
    QCOMPARE(ProtectedOutputsSetting(fForm->Settings(), QStringLiteral("A1B2C3D4E5F6")), QStringList{"4"});
    fHub->Send("VIDEOHUB DEVICE:\nUnique ID: 0000000000AA\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->ProtectedOutputs().IsProtected("4"), WaitMs);
    fHub->Send("VIDEOHUB DEVICE:\nUnique ID: A1B2C3D4E5F6\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->ProtectedOutputs().IsProtected("4"), WaitMs);
}

} // namespace tst_ui_operator

QUARVEL_TEST_MAIN(tst_ui_operator, tst_ui_operator::TestOperator)
#include "tst_ui_operator.moc"
