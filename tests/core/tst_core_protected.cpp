// Protected outputs: the confirmation a route onto one needs, the warning when anybody else moves
// one or takes its lock (and none for this panel's own confirmed changes), its expiry after 10 s,
// and the marks kept per hub ID.

#include "control/uOperatorSettings.h"
#include "control/uProtected.h"
#include "control/uRouteRequests.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_protected {

using TPanelAction = std::function<void(TVideoHub&, TRouteRequests&, TTestClocks&)>;
} // namespace tst_core_protected
// Q_DECLARE_METATYPE must be used at global scope, so the namespace is closed and reopened around
// it. Registering TPanelAction lets QTest::addColumn and QFETCH carry lambdas as row data.
Q_DECLARE_METATYPE(tst_core_protected::TPanelAction)
namespace tst_core_protected {

namespace {

// The hub ID that every TPanel describes. marksKeptPerHub reads the stored marks under it, and a
// panel started later finds them again through it.
const QString HubA = QStringLiteral("AAAA00000001");

// "output old->new route|lock restore output:input" of a warning.
QString Describe(const TProtectedWarning& w) {
    // The restore map is walked in key order and joined with commas. A move of key 2 from input 0
    // to 5 with restore {2:"0"} gives "2 0->5 route restore 2:0". An empty map leaves the text
    // ending in "restore ", which is what the lock row expects.
    QStringList restore;
    for (auto it = w.restore.cbegin(); it != w.restore.cend(); ++it)
        restore.append(PortKeyText(it.key()) + u':' + it.value());
    return QStringLiteral("%1 %2->%3 %4 restore %5")
        .arg(PortKeyText(w.output), w.oldInput, w.newInput,
             w.lockTaken ? QStringLiteral("lock") : QStringLiteral("route"), restore.join(u','));
}

// Members are built in declaration order, and that order matters. The settings path needs dir,
// requests and protectedOutputs need the clocks, and classifier needs both hub and requests. The
// settings file lives in the temporary directory and goes away with the panel.
struct TPanel {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat};
    TTestClocks clocks;
    TVideoHub hub;
    TRouteRequests requests{hub, clocks.Steady()};
    TChangeOrigins classifier{hub, requests};
    TProtectedOutputs protectedOutputs{hub, classifier, settings, clocks.Steady(), clocks.Wall()};
    // Receives one text per Warned signal, in the order they are emitted.
    QStringList warned;

    // Keys "2" and "3" are marked before the signal is connected, so warned holds only what the
    // row's action causes. ConfirmationText shows key "2" as output 3.
    TPanel() {
        DescribeHub(hub, HubA, 8);
        protectedOutputs.SetProtected(QStringLiteral("2"), true);
        protectedOutputs.SetProtected(QStringLiteral("3"), true);
        QObject::connect(&protectedOutputs, &TProtectedOutputs::Warned,
                         [this](const TProtectedWarning& w) { warned.append(Describe(w)); });
    }
};

} // namespace

// QtTest runs each *_data slot first and then calls the matching test once per row with a fresh
// TPanel.
class TestProtected : public QObject {
    Q_OBJECT
private slots:
    void warnings_data();
    void warnings();
    void warningExpiresAfterTenSeconds();
    void furtherChangeRenewsTheWarning();
    void needConfirmation();
    void marksKeptPerHub();
    void hubIDsMakeNoSettingsGroups();
};

// Every described output starts on input 0, which is why each expected text begins with "0->".
void TestProtected::warnings_data() {
    QTest::addColumn<TPanelAction>("action");
    QTest::addColumn<QStringList>("warned");
    QTest::newRow("route moved by another client")
        << TPanelAction([](TVideoHub& hub, TRouteRequests&, TTestClocks&) {
               // No request is outstanding, so this report is classed as another client's change
               // to protected key 2.
               ReportRoutes(hub, {{"2", "5"}});
           })
        << QStringList{"2 0->5 route restore 2:0"};
    QTest::newRow("lock taken by another client")
        << TPanelAction([](TVideoHub& hub, TRouteRequests&, TTestClocks&) {
               // "L" here stands for another client's lock on key 3. The route is unchanged (0->0)
               // and there is nothing to route back, so restore stays empty.
               Report(hub, "VIDEO OUTPUT LOCKS", {{"3", "L"}});
           })
        << QStringList{"3 0->0 lock restore "};
    QTest::newRow("this panel's confirmed route")
        << TPanelAction([](TVideoHub& hub, TRouteRequests& requests, TTestClocks&) {
               // The request is accepted as one pending change. The hub's report of that same
               // route then counts as this panel's confirmation and raises no warning.
               QCOMPARE(requests.Request({{"2", "5"}}).size(), 1);
               ReportRoutes(hub, {{"2", "5"}});
           })
        << QStringList{};
    QTest::newRow("this panel's route confirmed beside another client's")
        << TPanelAction([](TVideoHub& hub, TRouteRequests& requests, TTestClocks&) {
               QCOMPARE(requests.Request({{"2", "5"}}).size(), 1);
               // Only key 2 matches the pending request. Key 3 in the same report block is still
               // treated as foreign and warns.
               ReportRoutes(hub, {{"3", "1"}, {"2", "5"}});
           })
        << QStringList{"3 0->1 route restore 3:0"};
    QTest::newRow("this panel's lock and unlock")
        << TPanelAction([](TVideoHub& hub, TRouteRequests&, TTestClocks&) {
               // Per the row name, this panel's own lock and unlock on a protected output stay
               // silent.
               Report(hub, "VIDEO OUTPUT LOCKS", {{"2", "O"}});
               Report(hub, "VIDEO OUTPUT LOCKS", {{"2", "U"}});
           })
        << QStringList{};
    QTest::newRow("refused by the hub, then moved anyway")
        << TPanelAction([](TVideoHub& hub, TRouteRequests& requests, TTestClocks& clocks) {
               QCOMPARE(requests.Request({{"2", "5"}}).size(), 1);
               // The request is written, then the clock is advanced by exactly AnswerWaitMs and
               // ticked with no answer, so the request lapses. The later report has nothing to
               // match and warns like any foreign change.
               Access::WriteCommands(hub);
               clocks.Advance(TRouteRequests::AnswerWaitMs);
               requests.Tick();
               ReportRoutes(hub, {{"2", "5"}});
           })
        << QStringList{"2 0->5 route restore 2:0"};
    QTest::newRow("an output not protected")
        << TPanelAction([](TVideoHub& hub, TRouteRequests&, TTestClocks&) {
               // Key 4 is not marked, so neither its route nor its lock warns. warnings() also
               // checks that IsWarning("4") stays false.
               ReportRoutes(hub, {{"4", "5"}});
               Report(hub, "VIDEO OUTPUT LOCKS", {{"4", "L"}});
           })
        << QStringList{};
    QTest::newRow("labels do not warn") << TPanelAction([](TVideoHub& hub, TRouteRequests&, TTestClocks&) {
        // A label change on a protected output is neither a route nor a lock change.
        Report(hub, "OUTPUT LABELS", {{"2", "Elsewhere"}});
    }) << QStringList{};
    QTest::newRow("two outputs in one block")
        << TPanelAction([](TVideoHub& hub, TRouteRequests&, TTestClocks&) {
               // One report block touching two protected outputs yields one warning per output, in
               // block order.
               ReportRoutes(hub, {{"2", "5"}, {"3", "6"}});
           })
        << QStringList{"2 0->5 route restore 2:0", "3 0->6 route restore 3:0"};
}

// Both the emitted texts and the stored warnings are checked. Each warning is stamped with the
// current wall time, and since no time passes after the action, its age is 0.
void TestProtected::warnings() {
    QFETCH(TPanelAction, action);
    QFETCH(QStringList, warned);
    TPanel p;
    action(p.hub, p.requests, p.clocks);
    QCOMPARE(p.warned, warned);
    QCOMPARE(p.protectedOutputs.Warnings().size(), warned.size());
    for (const TProtectedWarning& w : p.protectedOutputs.Warnings()) {
        QVERIFY(p.protectedOutputs.IsWarning(w.output));
        QCOMPARE(w.time, p.clocks.wall);
        QCOMPARE(p.protectedOutputs.AgeMs(w), 0);
    }
    QVERIFY(!p.protectedOutputs.IsWarning(QStringLiteral("4")));
}

// At WarningMs - 1 the warning is still active. At exactly WarningMs, Warnings() and IsWarning
// already report none before any Tick. WarningsChanged comes only from the Tick that drops the
// warning, and just once. The count staying 0 after the report shows that creating the warning
// does not emit it.
void TestProtected::warningExpiresAfterTenSeconds() {
    TPanel p;
    QSignalSpy expired(&p.protectedOutputs, &TProtectedOutputs::WarningsChanged);
    ReportRoutes(p.hub, {{"2", "5"}});
    p.clocks.Advance(TProtectedOutputs::WarningMs - 1);
    p.protectedOutputs.Tick();
    QCOMPARE(expired.count(), 0);
    QCOMPARE(p.protectedOutputs.Warnings().size(), 1);
    QCOMPARE(p.protectedOutputs.AgeMs(p.protectedOutputs.Warnings().first()),
             TProtectedOutputs::WarningMs - 1);
    QVERIFY(p.protectedOutputs.IsWarning(QStringLiteral("2")));
    p.clocks.Advance(1);
    QVERIFY(p.protectedOutputs.Warnings().isEmpty());
    QVERIFY(!p.protectedOutputs.IsWarning(QStringLiteral("2")));
    p.protectedOutputs.Tick();
    QCOMPARE(expired.count(), 1);
    p.protectedOutputs.Tick();
    QCOMPARE(expired.count(), 1);
}

// A further change while the warning is active renews it and keeps the input that was on air.
void TestProtected::furtherChangeRenewsTheWarning() {
    TPanel p;
    ReportRoutes(p.hub, {{"2", "5"}});
    // At 4000 ms the first warning is still active, so the second move replaces it rather than
    // adding one. Its age resets to 0, and its restore keeps input 0.
    p.clocks.Advance(4000);
    ReportRoutes(p.hub, {{"2", "6"}});
    QCOMPARE(p.warned, (QStringList{"2 0->5 route restore 2:0", "2 0->6 route restore 2:0"}));
    QCOMPARE(p.protectedOutputs.Warnings().size(), 1);
    QCOMPARE(p.protectedOutputs.AgeMs(p.protectedOutputs.Warnings().first()), 0);
    p.clocks.Advance(4000);
    Report(p.hub, "VIDEO OUTPUT LOCKS", {{"2", "L"}});
    QCOMPARE(p.warned.last(), QStringLiteral("2 0->6 lock restore 2:0"));
    // By now the last renewal is WarningMs old and has expired, so the next move starts a fresh
    // warning. That warning takes old input 6 as the input to restore.
    p.clocks.Advance(TProtectedOutputs::WarningMs);
    ReportRoutes(p.hub, {{"2", "7"}});
    QCOMPARE(p.warned.last(), QStringLiteral("2 6->7 route restore 2:6"));
    QCOMPARE(p.protectedOutputs.Warnings().size(), 1);
}

// Only marked outputs whose route would actually change need confirmation. {"3","0"} already
// holds, so only key 2 is returned. Keys come back sorted whatever order they were requested in.
// The text shows number key+1 with the label, in singular or plural wording.
void TestProtected::needConfirmation() {
    TPanel p;
    QCOMPARE(
        KeyTexts(p.protectedOutputs.NeedConfirmation(TVideoHubRoutes{{"2", "5"}, {"3", "0"}, {"4", "1"}})),
        QStringList{"2"});
    QCOMPARE(KeyTexts(p.protectedOutputs.NeedConfirmation(TVideoHubRoutes{{"4", "1"}})), QStringList{});
    QCOMPARE(KeyTexts(p.protectedOutputs.NeedConfirmation(TVideoHubRoutes{{"3", "1"}, {"2", "1"}})),
             (QStringList{"2", "3"}));
    QCOMPARE(TProtectedOutputs::ConfirmationText({TPortKey::Video("2")}, p.hub),
             QStringLiteral("Output 3 Out 2 is on air. Change its route?"));
    QCOMPARE(TProtectedOutputs::ConfirmationText({TPortKey::Video("2"), TPortKey::Video("3")}, p.hub),
             QStringLiteral("Outputs 3 Out 2, 4 Out 3 are on air. Change their routes?"));
}

// Marks are saved at once under the hub's ID; another hub has its own; what a hub describes when a
// connection comes up never warns.
void TestProtected::marksKeptPerHub() {
    TPanel p;
    const QString hubB = QStringLiteral("BBBB00000002");
    // Hub B gets its own mark in the same settings file before any B connection exists.
    SetProtectedOutputsSetting(p.settings, hubB, {"1"});
    QSignalSpy changed(&p.protectedOutputs, &TProtectedOutputs::ProtectedChanged);
    {
        // A separate QSettings on the same file already sees A's marks, so the SetProtected calls
        // in the constructor wrote them without an explicit sync.
        QSettings reread(p.settings.fileName(), QSettings::IniFormat);
        QCOMPARE(ProtectedOutputsSetting(reread, HubA), (QStringList{"2", "3"}));
    }
    p.hub.Disconnect(); // keeps the marks
    QCOMPARE(KeyTexts(p.protectedOutputs.Protected()), (QStringList{"2", "3"}));
    ReportRoutes(p.hub, {{"2", "4"}}); // hub A moved output 2 while the model held no device
    QCOMPARE(p.warned.size(), 1);

    p.hub.Disconnect();
    // The replace makes B's description route key 1 to input 3. Marks switch to B's stored "1" and
    // ProtectedChanged fires, but the description itself warns nothing.
    Access::FeedAndApply(p.hub, HubDescription(hubB, 8).replace("1 0\n", "1 3\n"));
    QCOMPARE(KeyTexts(p.protectedOutputs.Protected()), QStringList{"1"});
    QVERIFY(changed.count() >= 1);
    QCOMPARE(p.warned.size(), 1);                     // the description is no change
    QVERIFY(p.protectedOutputs.Warnings().isEmpty()); // hub A's warning is gone
    // Key 2 is not marked on hub B, so only key 1 warns, restoring its described input 3.
    ReportRoutes(p.hub, {{"1", "6"}, {"2", "6"}});
    QCOMPARE(p.warned.last(), QStringLiteral("1 3->6 route restore 1:3"));
    QCOMPARE(p.warned.size(), 2);
    p.protectedOutputs.SetProtected(QStringLiteral("7"), true);
    p.protectedOutputs.SetProtected(QStringLiteral("1"), false);

    // A panel started later on hub A finds A's marks; B's are B's.
    TVideoHub hubA;
    // The later panel uses the constructors without clock arguments. It has no marks until its hub
    // describes itself under HubA.
    TRouteRequests requestsA(hubA);
    TChangeOrigins classifierA(hubA, requestsA);
    TProtectedOutputs later(hubA, classifierA, p.settings);
    QVERIFY(later.Protected().isEmpty());
    DescribeHub(hubA, HubA, 8);
    QCOMPARE(KeyTexts(later.Protected()), (QStringList{"2", "3"}));
    QCOMPARE(ProtectedOutputsSetting(p.settings, hubB), QStringList{"7"});
    p.protectedOutputs.SetProtected(QStringLiteral("7"), false);
    // Clearing the last mark removes hub B's key entirely rather than storing an empty list.
    QVERIFY(!p.settings.contains(ProtectedOutputsKey(hubB)));
}

// IDs containing a slash, a backslash, blanks, '%', '=' or brackets are stored as single keys
// under "protected", never as nested groups. The empty ID stores nothing, which leaves two keys.
// "10","2" come back as "2","10".
void TestProtected::hubIDsMakeNoSettingsGroups() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat);
    const QString odd = QStringLiteral("AB/12\\x y%=[z]");
    SetProtectedOutputsSetting(settings, odd, {"10", "2"});
    SetProtectedOutputsSetting(settings, QStringLiteral("AB"), {"1"});
    SetProtectedOutputsSetting(settings, QString(), {"1"}); // no ID: nothing kept
    settings.sync();
    QSettings reread(settings.fileName(), QSettings::IniFormat);
    QCOMPARE(reread.childGroups(), QStringList{"protected"});
    reread.beginGroup(QStringLiteral("protected"));
    QCOMPARE(reread.childGroups(), QStringList{});
    QCOMPARE(reread.childKeys().size(), 2);
    reread.endGroup();
    QCOMPARE(ProtectedOutputsSetting(reread, odd), (QStringList{"2", "10"}));
    QCOMPARE(ProtectedOutputsSetting(reread, QStringLiteral("AB")), QStringList{"1"});
    // A slash in the ID is percent-encoded, so it cannot open a group.
    QCOMPARE(ProtectedOutputsKey(QStringLiteral("AB/12")), QStringLiteral("protected/AB%2F12"));
}

} // namespace tst_core_protected

QUARVEL_TEST_GUILESS_MAIN(tst_core_protected, tst_core_protected::TestProtected)
#include "tst_core_protected.moc"
