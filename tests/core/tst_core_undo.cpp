// Undo and redo of this panel's route changes: one routing block that puts back the outputs nobody
// else changed since, only confirmed routes counted, redo, and steps that stay with their hub.

#include "control/uRouteRequests.h"
#include "control/uUndo.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_undo {

namespace {

struct TPanel {
    TTestClocks clocks;
    TVideoHub hub;
    TRouteRequests requests{hub, clocks.Steady()};
    TChangeOrigins classifier{hub, requests};
    TUndo undo{hub, requests, classifier};

    TPanel() {
        DescribeHub(hub, QStringLiteral("AAAA00000001"), 8);
        Access::TakeCommands(hub);
    }
    // The hub carries out routes and reports them.
    void Confirm(const TVideoHubRoutes& routes) {
        QList<QPair<QString, QString>> items;
        for (auto it = routes.cbegin(); it != routes.cend(); ++it)
            items.append({it.key(), it.value()});
        ReportRoutes(hub, items);
    }
    void Confirm(const TPortRoutes& routes) { Confirm(RoutesOfLevel(routes, TPortLevel::plVideo)); }
    // A take of this panel that the hub confirms.
    void Take(const TVideoHubRoutes& routes) {
        QCOMPARE(undo.Request(routes), routes);
        Confirm(routes);
        Access::TakeCommands(hub);
    }
    TVideoHubRoutes Now() const { return RouteTable(hub.Outputs()); }
};

// The lines of one routing block for routes, as the hub object writes them (port number order).
QStringList BlockLines(const TVideoHubRoutes& routes) {
    QStringList outputs = routes.keys();
    std::sort(outputs.begin(), outputs.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QStringList lines;
    for (const QString& o : outputs)
        lines.append(o + u' ' + routes.value(o));
    return lines;
}

// What one block that another client caused reports, "output input" per block.
void OthersChange(TVideoHub& hub, const QStringList& changes) {
    for (const QString& c : changes) {
        const QStringList parts = c.split(u' ');
        ReportRoutes(hub, {{parts[0], parts[1]}});
    }
}

} // namespace

class TestUndo : public QObject {
    Q_OBJECT
private slots:
    void undo_data();
    void undo();
    void onlyConfirmedRoutesCount();
    void beforeIsWhatTheConfirmedRouteReplaced();
    void untrackedRequestCountsAsChangedSince();
    void redo();
    void stepsStayWithTheirHub();
    void stepLimit();
};

void TestUndo::undo_data() {
    QTest::addColumn<QStringList>("others"); // "output input" reported afterwards, one block each
    QTest::addColumn<TVideoHubRoutes>("sent");
    QTest::addColumn<QStringList>("left");
    // The take: outputs 1, 2, 3 from input 0 to 3, 3, 4.
    QTest::newRow("nobody changed them")
        << QStringList{} << TVideoHubRoutes{{"1", "0"}, {"2", "0"}, {"3", "0"}} << QStringList{};
    QTest::newRow("another client moved one")
        << QStringList{"2 5"} << TVideoHubRoutes{{"1", "0"}, {"3", "0"}} << QStringList{"2"};
    QTest::newRow("moved away and back again")
        << QStringList{"2 5", "2 3"} << TVideoHubRoutes{{"1", "0"}, {"3", "0"}} << QStringList{"2"};
    QTest::newRow("another client moved them all")
        << QStringList{"3 1", "1 1", "2 1"} << TVideoHubRoutes{} << QStringList{"1", "2", "3"};
    QTest::newRow("an output outside the step moved")
        << QStringList{"5 6"} << TVideoHubRoutes{{"1", "0"}, {"2", "0"}, {"3", "0"}} << QStringList{};
}

void TestUndo::undo() {
    QFETCH(QStringList, others);
    QFETCH(TVideoHubRoutes, sent);
    QFETCH(QStringList, left);
    TPanel p;
    QVERIFY(!p.undo.CanUndo());
    QVERIFY(p.undo.Undo().nothing);
    p.Take({{"1", "3"}, {"2", "3"}, {"3", "4"}});
    QVERIFY(p.undo.CanUndo());
    OthersChange(p.hub, others);
    const TVideoHubRoutes routesBefore = p.Now();

    const TUndoResult r = p.undo.Undo();
    QVERIFY(!r.nothing && !r.waiting);
    QCOMPARE(VideoRoutes(r.sent), sent);
    QCOMPARE(KeyTexts(r.left), left);
    QVERIFY(!p.undo.CanUndo());
    const QList<QStringList> blocks = TakeRoutingBlocks(p.hub);
    if (sent.isEmpty())
        QVERIFY(blocks.isEmpty());
    else
        QCOMPARE(blocks, QList<QStringList>{BlockLines(sent)});
    QCOMPARE(TUndo::ResultText(QStringLiteral("Undo"), r, p.hub).contains(QStringLiteral("Left as they are")),
             !left.isEmpty());

    // Once the hub confirms, the outputs put back are as before the take; the others as they were.
    p.Confirm(sent);
    TVideoHubRoutes expected = routesBefore;
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        expected.insert(it.key(), it.value());
    QCOMPARE(p.Now(), expected);
    QCOMPARE(p.undo.CanRedo(), !sent.isEmpty());
}

// A route the hub never confirms leaves its step; a step with no confirmed route is not undone yet,
// and goes when nothing of it is confirmed.
void TestUndo::onlyConfirmedRoutesCount() {
    TPanel p;
    QCOMPARE(p.undo.Request({{"1", "3"}, {"2", "3"}}).size(), 2);
    Access::WriteCommands(p.hub);
    TUndoResult r = p.undo.Undo();
    QVERIFY(r.waiting);
    QVERIFY(r.sent.isEmpty());
    QVERIFY(p.undo.CanUndo());
    p.Confirm({{"1", "3"}}); // the hub ignores output 2
    p.clocks.Advance(TRouteRequests::AnswerWaitMs);
    p.requests.Tick();
    QCOMPARE(p.undo.UndoSteps().size(), size_t(1));
    QCOMPARE(p.undo.UndoSteps().back().routes.size(), 1);
    Access::TakeCommands(p.hub);
    r = p.undo.Undo();
    QCOMPARE(VideoRoutes(r.sent), (TVideoHubRoutes{{"1", "0"}}));
    QCOMPARE(TakeRoutingBlocks(p.hub), QList<QStringList>{{"1 0"}});

    // A take the hub confirms nothing of leaves no step behind.
    TPanel q;
    QCOMPARE(q.undo.Request({{"4", "2"}}).size(), 1);
    Access::WriteCommands(q.hub);
    q.clocks.Advance(TRouteRequests::AnswerWaitMs);
    q.requests.Tick();
    QVERIFY(!q.undo.CanUndo());
}

// Another client moved the output while the request waited: undo puts back what the confirmed route
// replaced.
void TestUndo::beforeIsWhatTheConfirmedRouteReplaced() {
    TPanel p;
    QCOMPARE(p.undo.Request({{"1", "3"}}).size(), 1);
    ReportRoutes(p.hub, {{"1", "5"}, {"1", "3"}});
    QVERIFY(!p.requests.IsPending(TPortKey::Video(QStringLiteral("1"))));
    Access::TakeCommands(p.hub);
    const TUndoResult r = p.undo.Undo();
    QCOMPARE(VideoRoutes(r.sent), (TVideoHubRoutes{{"1", "5"}}));
    QVERIFY(r.left.isEmpty());
}

// A route of this panel that bypassed the undo steps is a change the older step must not overwrite.
void TestUndo::untrackedRequestCountsAsChangedSince() {
    TPanel p;
    p.Take({{"1", "3"}, {"2", "3"}});
    QCOMPARE(p.requests.Request({{"1", "4"}}).size(), 1);
    p.Confirm({{"1", "4"}});
    Access::TakeCommands(p.hub);
    const TUndoResult r = p.undo.Undo();
    QCOMPARE(VideoRoutes(r.sent), (TVideoHubRoutes{{"2", "0"}}));
    QCOMPARE(KeyTexts(r.left), QStringList{"1"});
    QCOMPARE(
        TUndo::ResultText(QStringLiteral("Undo"), r, p.hub),
        QStringLiteral("Undo: 1 route sent. Left as they are, changed elsewhere since: output 2 Out 1."));
}

void TestUndo::redo() {
    TPanel p;
    QVERIFY(p.undo.Redo().nothing);
    const TVideoHubRoutes take{{"1", "3"}, {"2", "3"}};
    p.Take(take);
    TUndoResult r = p.undo.Undo();
    QCOMPARE(VideoRoutes(r.sent), (TVideoHubRoutes{{"1", "0"}, {"2", "0"}}));
    QVERIFY(p.undo.CanRedo());
    QVERIFY(p.undo.Redo().waiting); // not before the hub confirms the undo
    p.Confirm(r.sent);
    Access::TakeCommands(p.hub);

    r = p.undo.Redo();
    QCOMPARE(VideoRoutes(r.sent), take);
    QCOMPARE(TakeRoutingBlocks(p.hub), QList<QStringList>{BlockLines(take)});
    p.Confirm(take);
    QVERIFY(!p.undo.CanRedo());
    QVERIFY(p.undo.CanUndo());

    // Undo again; another client moves output 2; redo leaves it.
    r = p.undo.Undo();
    p.Confirm(r.sent);
    OthersChange(p.hub, {"2 6"});
    Access::TakeCommands(p.hub);
    r = p.undo.Redo();
    QCOMPARE(VideoRoutes(r.sent), (TVideoHubRoutes{{"1", "3"}}));
    QCOMPARE(KeyTexts(r.left), QStringList{"2"});
    p.Confirm(r.sent);

    // A new step of the panel empties the redo steps.
    r = p.undo.Undo();
    p.Confirm(r.sent);
    QVERIFY(p.undo.CanRedo());
    p.Take({{"5", "1"}});
    QVERIFY(!p.undo.CanRedo());
}

// A reconnect to the same hub keeps the steps (what changed meanwhile counts as changed since);
// another hub starts with none.
void TestUndo::stepsStayWithTheirHub() {
    TPanel p;
    p.Take({{"1", "3"}, {"2", "3"}});
    p.hub.Disconnect();
    Access::FeedAndApply(p.hub, HubDescription(QStringLiteral("AAAA00000001"), 8)
                                    .replace("VIDEO OUTPUT ROUTING:\n0 0\n1 0\n2 0\n",
                                             "VIDEO OUTPUT ROUTING:\n0 0\n1 0\n2 3\n"));
    QVERIFY(p.undo.CanUndo());
    Access::TakeCommands(p.hub);
    TUndoResult r = p.undo.Undo();
    QCOMPARE(VideoRoutes(r.sent), (TVideoHubRoutes{{"2", "0"}}));
    QCOMPARE(KeyTexts(r.left), QStringList{"1"});
    p.Confirm(r.sent);
    QVERIFY(p.undo.CanRedo());
    p.Take({{"4", "4"}});
    QVERIFY(p.undo.CanUndo());

    QSignalSpy changed(&p.undo, &TUndo::StepsChanged);
    p.hub.Disconnect();
    DescribeHub(p.hub, QStringLiteral("BBBB00000002"), 8);
    QVERIFY(!p.undo.CanUndo());
    QVERIFY(!p.undo.CanRedo());
    QVERIFY(changed.count() >= 1);
    p.Take({{"1", "2"}});
    QCOMPARE(p.undo.UndoSteps().size(), size_t(1));
}

void TestUndo::stepLimit() {
    TPanel p;
    for (qsizetype i = 0; i <= TUndo::StepLimit; ++i) {
        const QString input = QString::number(1 + i % 2);
        p.Take({{"1", input}});
    }
    QCOMPARE(qsizetype(p.undo.UndoSteps().size()), TUndo::StepLimit);
    // The oldest step went; the latest is kept: output 1 went from the other input to this one.
    QCOMPARE(p.undo.UndoSteps().front().routes.first().before, QStringLiteral("1"));
    QCOMPARE(p.undo.UndoSteps().front().routes.first().after, QStringLiteral("2"));
    QCOMPARE(p.undo.UndoSteps().back().routes.first().before,
             QString::number(1 + (TUndo::StepLimit - 1) % 2));
}

} // namespace tst_core_undo

QUARVEL_TEST_GUILESS_MAIN(tst_core_undo, tst_core_undo::TestUndo)
#include "tst_core_undo.moc"
