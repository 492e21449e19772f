// Snapshots in the window: a new offline hub and a snapshot opened join the hub bar as
// "NAME (offline)" and work as a live hub does (a click routes at once); Save writes the shown hub's
// state and an offline hub back to its file; Compare lists every difference with its counts,
// filters, and pushes through the session, each item followed to its outcome.

#include "control/uHubBackups.h"
#include "control/uHubSession.h"
#include "control/uHubSnapshot.h"
#include "control/uSnapshotPush.h"
#include "hubsim_process.h"
#include "ui/uBackupsDialog.h"
#include "ui/uCompareDialog.h"
#include "ui/uHubBar.h"
#include "ui/uHubsDialog.h"
#include "ui/uStatusLine.h"
#include "window_test_support.h"
#include "test_main.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace tst_ui_snapshots {

// A simulated hub with a Unique ID of its own (prefix and the time), whose backups folder is emptied
// first (what earlier runs left goes), and its hub list entry "Sim". Returns the ID ("" when the
// simulator did not start).
QString StartHubOfItsOwn(THubSimProcess& sim, const QString& prefix, THubEntry& entry) {
    const QString id = prefix + QStringLiteral("%1").arg(QDateTime::currentMSecsSinceEpoch() % 100000000, 8,
                                                         10, QLatin1Char('0'));
    QDir(DefaultBackupsRoot() + u'/' + THubBackups::FolderName(id)).removeRecursively();
    if (!sim.Start({QStringLiteral("--id"), id})) {
        qWarning() << sim.Error();
        return QString();
    }
    entry.name = QStringLiteral("Sim");
    entry.address = QStringLiteral("127.0.0.1");
    entry.port = QString::number(sim.Port());
    return id;
}

class TestSnapshots : public QObject {
    Q_OBJECT
private slots:
    void init();
    void newOfflineHubJoinsTheHubBar();
    void newOfflineHubCancelledAddsNothing();
    void clickRoutesOnAnOfflineHub();
    void saveWritesAnOfflineHubBack();
    void openSnapshotRefusesABadFile_data();
    void openSnapshotRefusesABadFile();
    void compareFiltersAndPushes();
    void protectedOutputsAreAskedOnceInThePreview();
    void compareWithHubPushesToTheLiveHub();
    void snapshotOfALiveHubEditedOfflineIsPushedBack();
    void labelsCsvExportAndImport();
    void shortcutsDoNotClash();
    void hubsDialogKeepsBackupSettings();
    void hubsDialogRefusesABadKeep_data();
    void hubsDialogRefusesABadKeep();
    void liveHubsAreBackedUpAsSet();
    void backupsListedOpenedAndCompared();

private:
    // A window on no hub, and an offline hub added and shown.
    TQuarvelWindow& WindowWithOfflineHub(int inputs = 4, int outputs = 4);

    std::unique_ptr<QTemporaryDir> fDir;
    std::unique_ptr<TScriptedDialogs> fDialogs;
    std::unique_ptr<TErrorRecorder> fErrors;
    std::unique_ptr<TQuarvelWindow> fShell;
};

void TestSnapshots::init() {
    fShell.reset();
    // The old seams go before the new ones are set: each clears the seam when it goes.
    fDialogs.reset();
    fErrors.reset();
    fDir = std::make_unique<QTemporaryDir>();
    fDialogs = std::make_unique<TScriptedDialogs>();
    fErrors = std::make_unique<TErrorRecorder>();
}

TQuarvelWindow& TestSnapshots::WindowWithOfflineHub(int inputs, int outputs) {
    fShell = std::make_unique<TQuarvelWindow>(QStringList{});
    fShell->show();
    fDialogs->OfflineName = QStringLiteral("Truck B");
    fDialogs->OfflineSizes = {inputs, outputs, 2, 2};
    fShell->NewOfflineHubAction->trigger();
    return *fShell;
}

void TestSnapshots::newOfflineHubJoinsTheHubBar() {
    TQuarvelWindow& w = WindowWithOfflineHub(6, 5);
    QCOMPARE(fDialogs->OfflineCalls, 1);
    QCOMPARE(w.HubCount(), 2);
    QCOMPARE(w.CurrentHub(), 1);
    QCOMPARE(w.Session().Name(), QStringLiteral("Truck B (offline)"));
    QVERIFY(w.HubBar().isVisible());
    QCOMPARE(w.HubBar().ButtonText(1), QStringLiteral("Truck B (offline)"));
    QVERIFY(w.Session().Hub().IsOffline());
    // The matrix is built as for a live hub: one column per output, one row per input.
    QVERIFY(QTest::qWaitFor([&] { return w.Form().DrawGrid1->RowCount() == 6 + 1; }, WaitMs));
    QCOMPARE(w.Form().DrawGrid1->ColCount(), 5 + 1);
    QCOMPARE(w.Session().Hub().Inputs().value("5")->xlabel, QStringLiteral("Input 6"));
    QVERIFY(!w.Form().Button1->isEnabled());
    QVERIFY(!w.Form().ipaddredit->isEnabled());
    QVERIFY(w.SaveSnapshotAction->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return w.CompareHubAction->isEnabled(); }, WaitMs));
    // A second one of the same name gets a name of its own.
    w.NewOfflineHubAction->trigger();
    QCOMPARE(w.Session().Name(), QStringLiteral("Truck B (offline) 2"));
    QCOMPARE(fErrors->Messages, QStringList());
}

void TestSnapshots::newOfflineHubCancelledAddsNothing() {
    fDialogs->AcceptOffline = false;
    TQuarvelWindow& w = WindowWithOfflineHub();
    QCOMPARE(fDialogs->OfflineCalls, 1);
    QCOMPARE(w.HubCount(), 1);
    QVERIFY(!w.HubBar().isVisible());
}

// A click on a crosspoint routes at once, is this panel's in the history and is undone by Ctrl+Z.
void TestSnapshots::clickRoutesOnAnOfflineHub() {
    TQuarvelWindow& w = WindowWithOfflineHub();
    TForm8& form = w.Form();
    QVERIFY(QTest::qWaitFor([&] { return form.DrawGrid1->RowCount() == 5; }, WaitMs));
    QVERIFY(WaitForSettled(form));
    w.Session().SendRoutes({{"1", "0"}});
    QVERIFY(
        QTest::qWaitFor([&] { return form.vh->Outputs().value("1")->route == QLatin1String("0"); }, WaitMs));
    // Output 2 (column 2) onto input 3 (row 3).
    QTest::mouseClick(form.DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(form, 2, 3));
    QVERIFY(
        QTest::qWaitFor([&] { return form.vh->Outputs().value("1")->route == QLatin1String("2"); }, WaitMs));
    QVERIFY(w.UndoAction->isEnabled());
    w.UndoAction->trigger();
    QVERIFY(
        QTest::qWaitFor([&] { return form.vh->Outputs().value("1")->route == QLatin1String("0"); }, WaitMs));
    QCOMPARE(fErrors->Messages, QStringList());
}

// The first Save asks for a file; later ones write back to it. The file opens as another offline
// hub in the same state.
void TestSnapshots::saveWritesAnOfflineHubBack() {
    TQuarvelWindow& w = WindowWithOfflineHub();
    const QString file = fDir->filePath(QStringLiteral("truck.hubsnap"));
    fDialogs->FileName = file;
    w.Session().SetLabels(TVideoHubIOKind::vhkOutput, {{"2", "Program"}});
    QVERIFY(QTest::qWaitFor(
        [&] { return w.Session().Hub().Outputs().value("2")->xlabel == QLatin1String("Program"); }, WaitMs));
    w.SaveSnapshotAction->trigger();
    QCOMPARE(fDialogs->FileCalls.size(), 1);
    QCOMPARE(fDialogs->FileCalls[0].defaultExt, QStringLiteral(".hubsnap"));
    QCOMPARE(ReadSnapshotFile(file).snapshot.Level(TPortLevel::plVideo)[2].label, QStringLiteral("Program"));

    w.Session().SetLabels(TVideoHubIOKind::vhkOutput, {{"2", "Program B"}});
    QVERIFY(QTest::qWaitFor(
        [&] { return w.Session().Hub().Outputs().value("2")->xlabel == QLatin1String("Program B"); },
        WaitMs));
    w.SaveSnapshotAction->trigger();
    QCOMPARE(fDialogs->FileCalls.size(), 1); // written back without asking
    QCOMPARE(ReadSnapshotFile(file).snapshot.Level(TPortLevel::plVideo)[2].label,
             QStringLiteral("Program B"));

    w.OpenSnapshotAction->trigger();
    QCOMPARE(w.HubCount(), 3);
    QCOMPARE(w.Session().Name(), QStringLiteral("Truck B (offline) 2"));
    QVERIFY(QTest::qWaitFor([&] { return w.Session().Hub().Outputs().size() == 4; }, WaitMs));
    QCOMPARE(w.Session().Hub().Outputs().value("2")->xlabel, QStringLiteral("Program B"));
    QCOMPARE(fErrors->Messages, QStringList());
}

void TestSnapshots::openSnapshotRefusesABadFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    QTest::newRow("not a snapshot") << QByteArray("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n")
                                    << QStringLiteral("snapshot");
    QTest::newRow("not text") << QByteArray("QUARVEL SNAPSHOT:\n\0\0\0", 21) << QStringLiteral("text");
}

void TestSnapshots::openSnapshotRefusesABadFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    fShell = std::make_unique<TQuarvelWindow>(QStringList{});
    const QString file = fDir->filePath(QStringLiteral("bad.hubsnap"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    fDialogs->FileName = file;
    fShell->OpenSnapshotAction->trigger();
    QCOMPARE(fShell->HubCount(), 1);
    QCOMPARE(fErrors->Messages.size(), 1);
    QVERIFY2(fErrors->Messages[0].contains(says, Qt::CaseInsensitive), qPrintable(fErrors->Messages[0]));
}

// Two routes and a label differ from the file; the filter narrows the list; the push, agreed to
// once, brings the hub to the file and every item to confirmed.
void TestSnapshots::compareFiltersAndPushes() {
    TQuarvelWindow& w = WindowWithOfflineHub();
    THubSession& session = w.Session();
    session.SendRoutes({{"0", "1"}, {"1", "1"}});
    QVERIFY(QTest::qWaitFor([&] { return session.Hub().Outputs().value("1")->route == QLatin1String("1"); },
                            WaitMs));
    const QString file = fDir->filePath(QStringLiteral("wanted.hubsnap"));
    THubSnapshot wanted = SnapshotOfHub(session.Hub(), QDateTime::currentDateTimeUtc());
    wanted.Level(TPortLevel::plVideo)[0].route = QStringLiteral("3");
    wanted.Level(TPortLevel::plVideo)[1].route = QStringLiteral("2");
    wanted.inputs[2].label = QStringLiteral("Camera 3");
    WriteSnapshotFile(file, wanted);
    fDialogs->FileName = file;
    w.CompareSnapshotAction->trigger();
    TCompareDialog* compare = w.CompareDialog();
    QVERIFY(compare);
    QCOMPARE(compare->Items().size(), 3);
    QCOMPARE(compare->Summary->text(), CompareSummary(CountItems(compare->Items())));
    QCOMPARE(compare->ShownRows(), 3);
    compare->FilterEdit->setText(QStringLiteral("route"));
    QCOMPARE(compare->ShownRows(), 2);
    compare->FilterEdit->setText(QStringLiteral("camera"));
    QCOMPARE(compare->ShownRows(), 1);
    compare->FilterEdit->clear();

    // Declined: nothing is sent.
    fDialogs->ConfirmAnswers = {false};
    QTest::mouseClick(compare->PushButton, Qt::LeftButton);
    QCOMPARE(fDialogs->Questions.size(), 1);
    QVERIFY2(fDialogs->Questions[0].startsWith(QStringLiteral("Push to hub|Push 1 label and 2 routes?")),
             qPrintable(fDialogs->Questions[0]));
    QVERIFY(!compare->PushInProgress());

    fDialogs->ConfirmAnswers = {true};
    QTest::mouseClick(compare->PushButton, Qt::LeftButton);
    QVERIFY(compare->PushInProgress());
    QVERIFY(QTest::qWaitFor([&] { return compare->PushInProgress()->Finished(); }, WaitMs));
    for (const TCompareItem& item : compare->Items())
        QCOMPARE(item.state, TPushState::spConfirmed);
    QVERIFY(compare->Table->item(0, 1)->text().contains(QStringLiteral("confirmed")));
    QVERIFY(compare->PushStatus->text().startsWith(QStringLiteral("Push finished: 3 confirmed")));
    QVERIFY(!compare->PushButton->isEnabled());
    QCOMPARE(session.Hub().Outputs().value("0")->route, QStringLiteral("3"));
    QCOMPARE(session.Hub().Inputs().value("2")->xlabel, QStringLiteral("Camera 3"));
    QCOMPARE(CompareSnapshots(SnapshotOfHub(session.Hub(), {}), wanted).size(), 0);
    QCOMPARE(fErrors->Messages, QStringList());
}

// A push that switches a protected output names it in the preview, and that one answer is the
// consent: the session does not ask again, and its own question is back afterwards.
void TestSnapshots::protectedOutputsAreAskedOnceInThePreview() {
    TQuarvelWindow& w = WindowWithOfflineHub();
    THubSession& session = w.Session();
    session.SendRoutes({{"0", "1"}});
    QVERIFY(QTest::qWaitFor([&] { return session.Hub().Outputs().value("0")->route == QLatin1String("1"); },
                            WaitMs));
    session.Protected().SetProtected(QStringLiteral("0"), true);
    IProtectedConsent* before = session.ConsentGiver();
    QVERIFY(before);
    const QString file = fDir->filePath(QStringLiteral("wanted.hubsnap"));
    THubSnapshot wanted = SnapshotOfHub(session.Hub(), QDateTime::currentDateTimeUtc());
    wanted.Level(TPortLevel::plVideo)[0].route = QStringLiteral("2");
    WriteSnapshotFile(file, wanted);
    fDialogs->FileName = file;
    w.CompareSnapshotAction->trigger();
    TCompareDialog* compare = w.CompareDialog();
    QVERIFY(compare);
    fDialogs->ConfirmAnswers = {true, false}; // a second question would be declined
    QCOMPARE(compare->Push(), 1);
    QCOMPARE(fDialogs->Questions.size(), 1);
    QVERIFY2(fDialogs->Questions[0].contains(QStringLiteral("1 protected output on air would be switched")),
             qPrintable(fDialogs->Questions[0]));
    QVERIFY(QTest::qWaitFor([&] { return compare->PushInProgress()->Finished(); }, WaitMs));
    QCOMPARE(session.Hub().Outputs().value("0")->route, QStringLiteral("2"));
    QCOMPARE(session.ConsentGiver(), before);
}

// An offline hub pushed to a live hub (the simulator) of other sizes: the warning names both, and
// after the push the live hub holds the offline hub's labels and routes where it has the ports.
void TestSnapshots::compareWithHubPushesToTheLiveHub() {
    THubSimProcess sim;
    QVERIFY2(sim.Start({QStringLiteral("--inputs"), QStringLiteral("6"), QStringLiteral("--outputs"),
                        QStringLiteral("6")}),
             qPrintable(sim.Error()));
    fShell = std::make_unique<TQuarvelWindow>(QStringList{sim.Address(), QStringLiteral("auto")});
    fShell->show();
    TQuarvelWindow& w = *fShell;
    THubSession& live = w.SessionOf(0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return live.IsConnected() && live.Hub().Outputs().size() == 6 && !live.Hub().HoldingCommands();
        },
        WaitMs));
    fDialogs->OfflineName = QStringLiteral("Prep");
    fDialogs->OfflineSizes = {4, 4, 0, 0};
    w.NewOfflineHubAction->trigger();
    THubSession& offline = w.Session();
    offline.SendRoutes({{"3", "2"}});
    offline.SetLabels(TVideoHubIOKind::vhkInput, {{"1", "Prep cam"}});
    QVERIFY(QTest::qWaitFor([&] { return offline.Hub().Outputs().value("3")->route == QLatin1String("2"); },
                            WaitMs));

    fDialogs->MenuChoices = {0};
    w.CompareHubAction->trigger();
    QCOMPARE(fDialogs->Menus.size(), 1);
    QCOMPARE(fDialogs->Menus[0], QStringList{live.Name()});
    TCompareDialog* compare = w.CompareDialog();
    QVERIFY(compare);
    fDialogs->ConfirmAnswers = {true};
    QVERIFY(compare->Push() > 0);
    QCOMPARE(fDialogs->Questions.size(), 1);
    QVERIFY2(fDialogs->Questions[0].contains(QStringLiteral("6 × 6")) &&
                 fDialogs->Questions[0].contains(QStringLiteral("4 × 4")),
             qPrintable(fDialogs->Questions[0]));
    QVERIFY(QTest::qWaitFor([&] { return compare->PushInProgress()->Finished(); }, 3 * WaitMs));
    QCOMPARE(compare->PushInProgress()->Count(TPushState::spRefused), 0);
    QCOMPARE(compare->PushInProgress()->Count(TPushState::spNotConfirmed), 0);
    QCOMPARE(live.Hub().Outputs().value("3")->route, QStringLiteral("2"));
    QCOMPARE(live.Hub().Inputs().value("1")->xlabel, QStringLiteral("Prep cam"));
    QCOMPARE(fErrors->Messages, QStringList());
}

// Exported labels read back as no difference; an edited sheet is previewed as a compare list of
// what it changes, a row that cannot be read is said, and the push renames.
void TestSnapshots::labelsCsvExportAndImport() {
    TQuarvelWindow& w = WindowWithOfflineHub();
    THubSession& session = w.Session();
    const QString file = fDir->filePath(QStringLiteral("labels.csv"));
    fDialogs->FileName = file;
    w.ExportLabelsCsvAction->trigger();
    QCOMPARE(fDialogs->FileCalls.last().defaultExt, QStringLiteral(".csv"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray exported = f.readAll();
    f.close();
    QVERIFY2(exported.startsWith("level,number,label\r\ninput,1,Input 1\r\n"), exported.left(60).constData());

    w.ImportLabelsCsvAction->trigger();
    QVERIFY(w.CompareDialog());
    QCOMPARE(w.CompareDialog()->Items().size(), 0);

    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\xEF\xBB\xBFlevel,number,label\r\ninput,2,\"Cam "
            "\"\"2\"\"\"\r\nvideo,0,Nowhere\r\nmonitoring,1,Desk\r\n");
    f.close();
    w.ImportLabelsCsvAction->trigger();
    TCompareDialog* compare = w.CompareDialog();
    QVERIFY(compare);
    QCOMPARE(compare->Items().size(), 2);
    QVERIFY2(w.StatusLine().NoticeText().contains(QStringLiteral("Line 3")),
             qPrintable(w.StatusLine().NoticeText()));
    fDialogs->ConfirmAnswers = {true};
    QVERIFY(compare->Push() > 0);
    QVERIFY(QTest::qWaitFor([&] { return compare->PushInProgress()->Finished(); }, WaitMs));
    QCOMPARE(compare->PushInProgress()->Count(TPushState::spConfirmed), 2);
    QCOMPARE(session.Hub().Inputs().value("1")->xlabel, QStringLiteral("Cam \"2\""));
    QCOMPARE(session.Hub().Levels().Level(TPortLevel::plMonitoring).At(0).label, QStringLiteral("Desk"));
    QCOMPARE(fErrors->Messages, QStringList());
}

// A 288-port hub with every level: its snapshot saved, opened offline, edited on every level,
// compared with the live hub and pushed: the live hub then equals the offline hub.
void TestSnapshots::snapshotOfALiveHubEditedOfflineIsPushedBack() {
    THubSimProcess sim;
    QVERIFY2(sim.Start({QStringLiteral("--inputs"), QStringLiteral("288"), QStringLiteral("--outputs"),
                        QStringLiteral("288"), QStringLiteral("--monitoring"), QStringLiteral("8"),
                        QStringLiteral("--serial"), QStringLiteral("8")}),
             qPrintable(sim.Error()));
    fShell = std::make_unique<TQuarvelWindow>(QStringList{sim.Address(), QStringLiteral("auto")});
    fShell->show();
    TQuarvelWindow& w = *fShell;
    THubSession& live = w.SessionOf(0);
    QVERIFY(QTest::qWaitFor([&] { return live.Hub().Levels().DumpEnded() && !live.Hub().HoldingCommands(); },
                            3 * WaitMs));
    const QString file = fDir->filePath(QStringLiteral("studio.hubsnap"));
    fDialogs->FileName = file;
    w.SaveSnapshotAction->trigger();
    w.OpenSnapshotAction->trigger();
    QCOMPARE(w.HubCount(), 2);
    THubSession& offline = w.Session();
    QVERIFY(offline.Hub().IsOffline());
    QVERIFY(QTest::qWaitFor([&] { return offline.Hub().Outputs().size() == 288; }, WaitMs));
    QCOMPARE(CompareSnapshots(SnapshotOfHub(live.Hub(), {}), SnapshotOfHub(offline.Hub(), {})).size(), 0);

    offline.SendRoutes({{"287", "5"}, {"0", "286"}});
    offline.SetLabels(TVideoHubIOKind::vhkInput, {{"100", "Replay 2"}});
    offline.SetLabel({TPortLevel::plMonitoring, "7"}, QStringLiteral("Desk"));
    offline.SendRoutes(TPortLevel::plMonitoring, {{"3", "200"}});
    offline.SendRoutes(TPortLevel::plSerial, {{"1", "6"}});
    offline.SetLabel({TPortLevel::plSerial, "6"}, QStringLiteral("VTR 7"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return offline.Hub().Levels().Level(TPortLevel::plSerial).At(6).label == QLatin1String("VTR 7");
        },
        WaitMs));
    const int edits =
        int(CompareSnapshots(SnapshotOfHub(live.Hub(), {}), SnapshotOfHub(offline.Hub(), {})).size());
    QVERIFY2(edits >= 7, qPrintable(QString::number(edits)));

    fDialogs->MenuChoices = {0};
    w.CompareHubAction->trigger();
    TCompareDialog* compare = w.CompareDialog();
    QVERIFY(compare);
    QCOMPARE(compare->Items().size(), edits);
    fDialogs->ConfirmAnswers = {true};
    QVERIFY(compare->Push() > 0);
    QVERIFY(QTest::qWaitFor([&] { return compare->PushInProgress()->Finished(); }, 3 * WaitMs));
    QCOMPARE(compare->PushInProgress()->Count(TPushState::spConfirmed), edits);
    QCOMPARE(CompareSnapshots(SnapshotOfHub(live.Hub(), {}), SnapshotOfHub(offline.Hub(), {})).size(), 0);
    QCOMPARE(fErrors->Messages, QStringList());
}

void TestSnapshots::shortcutsDoNotClash() {
    fShell = std::make_unique<TQuarvelWindow>(QStringList{});
    QHash<QString, QString> seen;
    for (QAction* a : fShell->menuBar()->findChildren<QAction*>()) {
        for (const QKeySequence& key : a->shortcuts()) {
            const QString k = key.toString();
            QVERIFY2(!seen.contains(k), qPrintable(k + QStringLiteral(": ") + seen.value(k) +
                                                   QStringLiteral(" and ") + a->text()));
            seen.insert(k, a->text());
        }
    }
    QCOMPARE(fShell->SaveSnapshotAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(fShell->OpenSnapshotAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
}

void TestSnapshots::hubsDialogKeepsBackupSettings() {
    THubEntry a;
    a.name = QStringLiteral("Studio A");
    a.address = QStringLiteral("10.0.0.5");
    THubEntry b = a;
    b.name = QStringLiteral("Studio B");
    b.backups = false;
    b.backupsKeep = 7;
    THubsDialog dialog({a, b});
    QList<THubEntry> hubs;
    QString error;
    QVERIFY2(dialog.Hubs(hubs, error), qPrintable(error));
    QCOMPARE(hubs, (QList<THubEntry>{a, b}));
    QCOMPARE(hubs[0].backups, true);
    QCOMPARE(hubs[0].backupsKeep, THubList::BackupsKeepDefault);

    // Kept in the settings and read back.
    QSettings settings(fDir->filePath(QStringLiteral("hubs.ini")), QSettings::IniFormat);
    THubList list;
    QVERIFY(list.SetHubs(hubs, error));
    list.Save(settings);
    THubList read;
    read.Load(settings);
    QCOMPARE(read.Hubs(), hubs);
}

void TestSnapshots::hubsDialogRefusesABadKeep_data() {
    QTest::addColumn<QString>("keep");
    QTest::newRow("none") << QStringLiteral("0");
    QTest::newRow("negative") << QStringLiteral("-3");
    QTest::newRow("words") << QStringLiteral("many");
    QTest::newRow("too many") << QStringLiteral("100001");
}

void TestSnapshots::hubsDialogRefusesABadKeep() {
    QFETCH(QString, keep);
    THubEntry a;
    a.name = QStringLiteral("Studio A");
    a.address = QStringLiteral("10.0.0.5");
    THubsDialog dialog({a});
    dialog.Table->item(0, 4)->setText(keep);
    QList<THubEntry> hubs;
    QString error;
    QVERIFY(!dialog.Hubs(hubs, error));
    QCOMPARE(error, QStringLiteral("Row 1: keep 1 to 100000 backups"));
}

// A live hub with backups on is backed up once its state is in; one with backups off is not; an
// offline hub has none.
void TestSnapshots::liveHubsAreBackedUpAsSet() {
    // A hub of its own: what earlier runs left in its folder goes first.
    THubSimProcess sim;
    THubEntry on;
    const QString id = StartHubOfItsOwn(sim, QStringLiteral("5A5A"), on);
    QVERIFY(!id.isEmpty());
    on.backupsKeep = 3;
    THubEntry off = on;
    off.name = QStringLiteral("Sim again");
    off.backups = false;
    off.connectAtStart = false;
    fShell = std::make_unique<TQuarvelWindow>(QStringList{}, QList<THubEntry>{on, off});
    fShell->show();
    TQuarvelWindow& w = *fShell;
    QCOMPARE(w.HubCount(), 2);
    THubBackups* backups = w.BackupsOf(0);
    QVERIFY(backups);
    QVERIFY(backups->Enabled());
    QCOMPARE(backups->Keep(), 3);
    QVERIFY(!w.BackupsOf(1)->Enabled());
    QVERIFY(QTest::qWaitFor([&] { return backups->Files().size() == 1; }, 3 * WaitMs));
    QVERIFY(backups->Folder().endsWith(id));
    QCOMPARE(ReadSnapshotFile(backups->Files().first().path).snapshot.ID(), id);
    QDir(backups->Folder()).removeRecursively();

    fDialogs->OfflineSizes = {2, 2, 0, 0};
    w.NewOfflineHubAction->trigger();
    QCOMPARE(w.BackupsOf(2), nullptr);
    QCOMPARE(fErrors->Messages, QStringList());
}

// Hub > Backups… lists the live hub's backups with their differences from it; one opens as an
// offline hub or goes to the compare list; an offline hub has none.
void TestSnapshots::backupsListedOpenedAndCompared() {
    THubSimProcess sim;
    THubEntry on;
    const QString id = StartHubOfItsOwn(sim, QStringLiteral("5B5B"), on);
    QVERIFY(!id.isEmpty());
    fShell = std::make_unique<TQuarvelWindow>(QStringList{}, QList<THubEntry>{on});
    fShell->show();
    TQuarvelWindow& w = *fShell;
    THubBackups* backups = w.BackupsOf(0);
    QVERIFY(QTest::qWaitFor([&] { return backups->Files().size() == 1; }, 3 * WaitMs));
    // The live hub moves on from its backup: one route differs.
    TVideoHub& hub = w.SessionOf(0).Hub();
    const QString wanted =
        hub.Outputs().value("0")->route == QLatin1String("3") ? QStringLiteral("4") : QStringLiteral("3");
    w.SessionOf(0).SendRoutes(TVideoHubRoutes{{"0", wanted}});
    QVERIFY(QTest::qWaitFor([&] { return hub.Outputs().value("0")->route == wanted; }, WaitMs));

    w.BackupsAction->trigger();
    auto* dialog = w.findChild<TBackupsDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->Table->rowCount(), 1);
    QCOMPARE(dialog->Table->item(0, 1)->text(), QStringLiteral("1"));
    QCOMPARE(dialog->SelectedFile(), backups->Files().first().path);

    dialog->CompareButton->click();
    auto* compare = w.findChild<TCompareDialog*>();
    QVERIFY(compare);
    QCOMPARE(compare->Items().size(), 1);

    dialog->OpenButton->click();
    QCOMPARE(w.HubCount(), 2);
    QVERIFY(w.SessionOf(1).Hub().IsOffline());
    QCOMPARE(w.CurrentHub(), 1);
    QVERIFY(w.SessionOf(1).Hub().Outputs().value("0")->route != wanted); // the backup's route
    QCOMPARE(fErrors->Messages, QStringList());

    // Shown now: the offline hub, which has no backups.
    w.BackupsAction->trigger();
    QCOMPARE(fErrors->Messages.size(), 1);
    QVERIFY2(fErrors->Messages.first().startsWith(QStringLiteral("An offline hub has no backups")),
             qPrintable(fErrors->Messages.first()));
    QDir(backups->Folder()).removeRecursively();
}

} // namespace tst_ui_snapshots

QUARVEL_TEST_MAIN(tst_ui_snapshots, tst_ui_snapshots::TestSnapshots)
#include "tst_ui_snapshots.moc"
