// Salvos: the folder's list, the preview against the hub model, saving that never replaces a file
// unasked, and the result of each crosspoint after a take.

#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "control/uChangeOrigins.h"
#include "control/uOperatorSettings.h"
#include "control/uRouteRequests.h"
#include "control/uSalvos.h"
#include "control/uUndo.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Registering TSalvoOutcome with Qt's meta-type system lets takeResults_data carry it in a QTest
// data column and lets takeResults read it back with QFETCH.
Q_DECLARE_METATYPE(TSalvoOutcome)

namespace tst_core_salvos {

namespace {

// An unreadable or missing file gives an empty QByteArray, so a check that expects written bytes
// fails with a comparison rather than an exception.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A hub of 8 ports: output 1 on input 2, output 3 locked by another client, output 4 by this panel.
void DescribeSalvoHub(TVideoHub& hub) {
    DescribeHub(hub, QStringLiteral("AAAA00000001"), 8);
    ReportRoutes(hub, {{"1", "2"}});
    Report(hub, "VIDEO OUTPUT LOCKS", {{"3", "L"}, {"4", "O"}});
    // Drains the commands queued while the hub was described, so the queue length of 1 that
    // takeResults checks counts only the salvo's own routing block.
    Access::TakeCommands(hub);
}

// Formats each crosspoint as "output input outcome" and joins them with "; ". For example, the
// salvo entry for output 1 from input 2, already routed that way, becomes "1 2 already in force".
QString OutcomeList(const QList<TSalvoCrosspoint>& results) {
    QStringList out;
    for (const TSalvoCrosspoint& c : results)
        out.append(c.output + u' ' + c.input + u' ' + TSalvoTake::OutcomeText(c.outcome));
    return out.join(QStringLiteral("; "));
}

} // namespace

class TestSalvos : public QObject {
    Q_OBJECT
private slots:
    void list();
    void preview_data();
    void preview();
    void saveNeverReplacesUnasked();
    void saveRefusesBadNames_data();
    void saveRefusesBadNames();
    void routesToSave();
    void loadRefusesDuplicates();
    void takeResults_data();
    void takeResults();
    void refusedCrosspoint();
    void salvoFolderSetting();
};

// Only plain files whose extension is .vhpref in any letter case are listed. The .txt file, the
// .bak file and a directory named like a salvo are all left out. A missing folder or an empty path
// gives an empty list rather than an error.
void TestSalvos::list() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name :
         {"b.vhpref", "Zeta.vhpref", "alpha.vhpref", "c.VHPREF", "notes.txt", "a.vhpref.bak"})
        WriteTextFileLines(dir.filePath(QString::fromLatin1(name)), {QStringLiteral("0 0")});
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.vhpref")));
    const TSalvoFolder folder(dir.path());
    // Sorting ignores case, so "Zeta" comes last; a case-sensitive sort would put it first.
    QCOMPARE(folder.List(), (QStringList{"alpha.vhpref", "b.vhpref", "c.VHPREF", "Zeta.vhpref"}));
    // The extension is removed whatever its case.
    QCOMPARE(TSalvoFolder::DisplayName(QStringLiteral("c.VHPREF")), QStringLiteral("c"));
    QVERIFY(TSalvoFolder(dir.filePath(QStringLiteral("missing"))).List().isEmpty());
    QVERIFY(TSalvoFolder(QString()).List().isEmpty());
}

void TestSalvos::preview_data() {
    QTest::addColumn<QStringList>("lines"); // the salvo file
    QTest::addColumn<TVideoHubRoutes>("changes");
    QTest::addColumn<QStringList>("inForce");
    QTest::addColumn<QStringList>("locked");
    QTest::addColumn<QStringList>("unknown");
    QTest::addColumn<QString>("text");
    // Traced against DescribeSalvoHub's 8 ports (0 to 7). "1 2" is already routed, so it is in
    // force. Output 3 is locked by another client. Output 4 is locked by this panel, so "4 5"
    // still counts as a change. "9 1", "2 12" and "5 " (no input) name absent ports, and their
    // outputs are listed sorted. The text names each non-empty group with its count.
    QTest::newRow("every kind")
        << QStringList{"0 1", "1 2", "3 5", "4 5", "9 1", "2 12", "5 "}
        << TVideoHubRoutes{{"0", "1"}, {"4", "5"}} << QStringList{"1"} << QStringList{"3"}
        << QStringList{"2", "5", "9"}
        << "2 routes to change, 1 already in force, 1 output locked by another client, "
           "3 crosspoints name ports this hub lacks";
    // Output 3 already carries input 0, so the route counts as in force rather than locked. The
    // in-force check therefore comes first. The route count is stated even when it is zero; the
    // other groups are not.
    QTest::newRow("locked output already right")
        << QStringList{"3 0"} << TVideoHubRoutes{} << QStringList{"3"} << QStringList{} << QStringList{}
        << "0 routes to change, 1 already in force";
    // With exactly one route to change, the singular "route" is used.
    QTest::newRow("one change") << QStringList{"7 7"} << TVideoHubRoutes{{"7", "7"}} << QStringList{}
                                << QStringList{} << QStringList{} << "1 route to change";
    QTest::newRow("empty salvo") << QStringList{} << TVideoHubRoutes{} << QStringList{} << QStringList{}
                                 << QStringList{} << "0 routes to change";
    // Output 1 moves from input 2 to input 7, so it is a change too; only locked output 3 is held
    // back.
    QTest::newRow("every output") << QStringList{"0 7", "1 7", "2 7", "3 7", "4 7", "5 7", "6 7", "7 7"}
                                  << TVideoHubRoutes{{"0", "7"}, {"1", "7"}, {"2", "7"}, {"4", "7"},
                                                     {"5", "7"}, {"6", "7"}, {"7", "7"}}
                                  << QStringList{} << QStringList{"3"} << QStringList{}
                                  << "7 routes to change, 1 output locked by another client";
}

void TestSalvos::preview() {
    QFETCH(QStringList, lines);
    QFETCH(TVideoHubRoutes, changes);
    QFETCH(QStringList, inForce);
    QFETCH(QStringList, locked);
    QFETCH(QStringList, unknown);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteTextFileLines(dir.filePath(QStringLiteral("Evening.vhpref")), lines);
    TVideoHub hub;
    DescribeSalvoHub(hub);
    const TSalvoFolder folder(dir.path());
    const TSalvoPreview p = PreviewSalvo(hub, folder.Load(QStringLiteral("Evening.vhpref")));
    QCOMPARE(p.changes, changes);
    QCOMPARE(p.alreadyInForce, inForce);
    QCOMPARE(p.locked, locked);
    QCOMPARE(p.unknown, unknown);
    QCOMPARE(SalvoPreviewText(p), text);
}

void TestSalvos::saveNeverReplacesUnasked() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The salvos subfolder does not exist yet; the first successful Save has to create it.
    const TSalvoFolder folder(dir.filePath(QStringLiteral("salvos"))); // made on the first save
    const TVideoHubRoutes first{{"0", "1"}, {"10", "2"}, {"2", "3"}};
    const TVideoHubRoutes second{{"5", "5"}};

    // Surrounding blanks are trimmed and the .vhpref extension is added, so " Evening " becomes
    // Evening.vhpref.
    TSalvoSaveResult r = folder.Save(QStringLiteral(" Evening "), first);
    QCOMPARE(r.outcome, TSalvoSave::ssSaved);
    QCOMPARE(r.path, folder.PathOf(QStringLiteral("Evening.vhpref")));
    const QByteArray written = FileBytes(r.path);
    QCOMPARE(written, EncodeTextFileLines(RoutingProfileLines(first)));
    // Lines are ordered by output number rather than as text, so 10 follows 2, and each line ends
    // in CR LF.
    QCOMPARE(written, QByteArray("0 1\r\n2 3\r\n10 2\r\n"));
    QCOMPARE(folder.Load(QStringLiteral("Evening.vhpref")), first);

    // The same name is refused with ssExists whether or not it carries the extension. The path of
    // the existing file is still reported, and its bytes are untouched.
    r = folder.Save(QStringLiteral("Evening"), second);
    QCOMPARE(r.outcome, TSalvoSave::ssExists);
    QCOMPARE(r.path, folder.PathOf(QStringLiteral("Evening.vhpref")));
    QCOMPARE(FileBytes(r.path), written);
    r = folder.Save(QStringLiteral("Evening.vhpref"), second);
    QCOMPARE(r.outcome, TSalvoSave::ssExists);
    QCOMPARE(FileBytes(r.path), written);

    // The third argument allows replacing. The result is still a single file holding the second
    // routes.
    r = folder.Save(QStringLiteral("Evening"), second, true);
    QCOMPARE(r.outcome, TSalvoSave::ssSaved);
    QCOMPARE(folder.Load(QStringLiteral("Evening.vhpref")), second);
    QCOMPARE(folder.List(), QStringList{"Evening.vhpref"});
}

// Each of these names must be refused even when replacing is allowed.
void TestSalvos::saveRefusesBadNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("a path") << "sub/Evening";
    QTest::newRow("a path with backslashes") << "..\\Evening";
    QTest::newRow("parent") << "..";
    QTest::newRow("hidden") << ".Evening";
    QTest::newRow("control character") << "Eve\tning";
}

void TestSalvos::saveRefusesBadNames() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TSalvoFolder folder(dir.filePath(QStringLiteral("salvos")));
    QCOMPARE(folder.Save(name, {{"0", "1"}}, true).outcome, TSalvoSave::ssBadName);
    // Hidden entries are included, so a stray dot file or a created salvos folder would show up. A
    // refused name must leave the parent directory empty.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{});
}

// When staged routes are given, they are saved as they are. With nothing staged, the hub's whole
// table of 8 outputs is saved, including output 1 on input 2.
void TestSalvos::routesToSave() {
    TVideoHub hub;
    DescribeSalvoHub(hub);
    const TVideoHubRoutes staged{{"2", "5"}};
    QCOMPARE(TSalvoFolder::RoutesToSave(hub, staged), staged);
    const TVideoHubRoutes all = TSalvoFolder::RoutesToSave(hub, {});
    QCOMPARE(all.size(), 8);
    QCOMPARE(all, RouteTable(hub.Outputs()));
    QCOMPARE(all.value("1"), QStringLiteral("2"));
}

// A file that routes output 0 twice throws instead of picking one of the two lines; a missing file
// throws as well.
void TestSalvos::loadRefusesDuplicates() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteTextFileLines(dir.filePath(QStringLiteral("Twice.vhpref")), {"0 1", "0 2"});
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, TSalvoFolder(dir.path()).Load(QStringLiteral("Twice.vhpref")));
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, TSalvoFolder(dir.path()).Load(QStringLiteral("Missing.vhpref")));
}

void TestSalvos::takeResults_data() {
    // The value is what happens to output 2's request after output 0 has been confirmed.
    QTest::addColumn<QString>("hubDoes"); // with output 2's route
    QTest::addColumn<TSalvoOutcome>("outcome");
    QTest::newRow("confirms") << "confirm" << TSalvoOutcome::soConfirmed;
    QTest::newRow("never reports it") << "nothing" << TSalvoOutcome::soNotConfirmed;
    QTest::newRow("link closed before it went out") << "disconnect" << TSalvoOutcome::soNotSent;
    QTest::newRow("a later request replaced it") << "replaced" << TSalvoOutcome::soReplaced;
}

void TestSalvos::takeResults() {
    QFETCH(QString, hubDoes);
    QFETCH(TSalvoOutcome, outcome);
    TTestClocks clocks;
    TVideoHub hub;
    TRouteRequests requests(hub, clocks.Steady());
    TChangeOrigins classifier(hub, requests);
    TUndo undo(hub, requests, classifier);
    DescribeSalvoHub(hub);
    // Before any take, each crosspoint is classified against the hub: 1 2 is already in force, 3 5
    // is locked by another client, and output 9 does not exist. Only 0 1 and 2 3 are left to send.
    TSalvoTake take(hub, requests, {{"0", "1"}, {"1", "2"}, {"2", "3"}, {"3", "5"}, {"9", "1"}});
    QCOMPARE(OutcomeList(take.Results()), QStringLiteral("0 1 waiting for the hub; 1 2 already in force; "
                                                         "2 3 waiting for the hub; 3 5 skipped (locked); "
                                                         "9 1 unknown port"));
    // Take returns just the routes it sent, and both go out as one queued block.
    QCOMPARE(take.Take(&undo), (TVideoHubRoutes{{"0", "1"}, {"2", "3"}}));
    QCOMPARE(hub.QueueLen(), 1);
    // A second Take sends nothing, so a repeated take cannot queue the block twice.
    QVERIFY(take.Take(&undo).isEmpty()); // once
    QCOMPARE(hub.QueueLen(), 1);
    if (hubDoes != "disconnect") // the block must still wait for the link to be dropped
        QCOMPARE(TakeRoutingBlocks(hub), (QList<QStringList>{{"0 1", "2 3"}}));
    QVERIFY(!take.Done());
    QSignalSpy updated(&take, &TSalvoTake::Updated);

    // Confirming output 0 emits Updated once. The take is still not done while output 2 is
    // outstanding.
    ReportRoutes(hub, {{"0", "1"}});
    QCOMPARE(take.Results()[0].outcome, TSalvoOutcome::soConfirmed);
    QCOMPARE(updated.count(), 1);
    QVERIFY(!take.Done());
    if (hubDoes == "confirm") {
        ReportRoutes(hub, {{"2", "3"}});
    } else if (hubDoes == "disconnect") {
        hub.Disconnect();
    } else if (hubDoes == "replaced") {
        // A newer request for output 2 supersedes the salvo's one, which then ends as replaced
        // rather than confirmed.
        QCOMPARE(requests.Request({{"2", "4"}}).size(), 1);
        ReportRoutes(hub, {{"2", "4"}});
    } else {
        // Advancing the steady clock by the full answer wait and ticking makes the request give
        // up, which yields soNotConfirmed.
        clocks.Advance(TRouteRequests::AnswerWaitMs);
        requests.Tick();
    }
    QVERIFY(take.Done());
    QCOMPARE(updated.count(), 2);
    QCOMPARE(take.Results()[2].output, QStringLiteral("2"));
    QCOMPARE(take.Results()[2].outcome, outcome);
    // The take is one undo step of what the hub confirmed.
    QVERIFY(undo.CanUndo());
    // The undo step holds only routes the hub confirmed: both routes when output 2 was confirmed,
    // otherwise output 0 alone.
    QCOMPARE(undo.UndoSteps().back().routes.size(), outcome == TSalvoOutcome::soConfirmed ? 2 : 1);
}

// The hub answers the salvo's routing block with NAK: every crosspoint sent is refused.
void TestSalvos::refusedCrosspoint() {
    // The 4-port peer answers NAK to any routing block and ACK to everything else, so only the
    // routing block is refused.
    TLoopbackHub peer(HubDescription(QStringLiteral("AAAA00000001"), 4));
    peer.SetAnswer([](const QByteArray& block) {
        return block.startsWith("VIDEO OUTPUT ROUTING:") ? QByteArray("NAK\n\n") : QByteArray("ACK\n\n");
    });
    TVideoHub hub;
    TRouteRequests requests(hub);
    TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
    QVERIFY(ConnectToLoopback(hub, peer, 4));
    // Output 3 already carries input 0, so only two crosspoints are sent, and both receive the
    // NAK.
    TSalvoTake take(hub, requests, {{"1", "2"}, {"2", "2"}, {"3", "0"}});
    QCOMPARE(take.Take().size(), 2);
    // The hub is polled until the NAK has been applied to both sent crosspoints.
    QVERIFY(PollUntil(hub, [&] { return take.Done(); }));
    QCOMPARE(OutcomeList(take.Results()), QStringLiteral("1 2 refused; 2 2 refused; 3 0 already in force"));
}

void TestSalvos::salvoFolderSetting() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("quarvel.ini"));
    {
        // This QSettings goes out of scope at the closing brace, and its destructor writes the
        // value to the file. Reopening then reads it back from disk.
        QSettings settings(ini, QSettings::IniFormat);
        // With nothing stored, the setting is an empty string.
        QCOMPARE(SalvoFolderSetting(settings), QString());
        SetSalvoFolderSetting(settings, QStringLiteral("/srv/salvos, evening"));
    }
    QSettings settings(ini, QSettings::IniFormat);
    QCOMPARE(SalvoFolderSetting(settings), QStringLiteral("/srv/salvos, evening"));
    // The comma is kept as part of one string rather than split into a list, and the value is
    // stored under the single key salvos/folder.
    QCOMPARE(settings.allKeys(), QStringList{"salvos/folder"});
}

} // namespace tst_core_salvos

QUARVEL_TEST_GUILESS_MAIN(tst_core_salvos, tst_core_salvos::TestSalvos)
#include "tst_core_salvos.moc"
