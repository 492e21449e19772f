// Take mode: staging routes by the stage's own rules, taking them as one routing block, clearing
// them by Escape, by time and by a lost link.
//
// The model is the 12 x 12 transcript: output n takes input n - 1 for n = 1 .. 6 (output 0 takes 6)
// and input n for n >= 7; output 2 is locked by this client, output 3 by another one.

#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "control/uChangeOrigins.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "hub_test_access.h"
#include "loopback_hub.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QtTest>

// These enums are table columns and QFETCH types, so QTest needs them as metatypes.
Q_DECLARE_METATYPE(TStageResult)
Q_DECLARE_METATYPE(TStageExpiry)
Q_DECLARE_METATYPE(TRouteOutcome)

namespace tst_core_take {

namespace {

// "1:5" -> output "1" takes input "5".
TVideoHubRoutes Routes(const QStringList& pairs) {
    // The text before the first ':' is the output and the rest is the input. "1:" gives an empty
    // input.
    TVideoHubRoutes routes;
    for (const QString& pair : pairs)
        routes.insert(pair.section(u':', 0, 0), pair.section(u':', 1));
    return routes;
}

// Stages "1:5": input 5 on output 1.
TStageResult StagePair(TTakeStage& stage, const QString& pair) {
    return stage.Stage(pair.section(u':', 0, 0), pair.section(u':', 1));
}

// Keys as settings write them: the number alone for video.
QStringList Numbers(const QList<TPortKey>& keys) {
    // Keeps the order of the keys given; no sorting here.
    QStringList numbers;
    for (const TPortKey& key : keys)
        numbers << PortKeyText(key);
    return numbers;
}

// SortedKeys orders by port number, not as text. "11:0" comes after "9:2", as the rows of
// stage_data expect.
QStringList Pairs(const TPortRoutes& routes) {
    QStringList pairs;
    for (const TPortKey& key : SortedKeys(routes))
        pairs << PortKeyText(key) + u':' + routes.value(key);
    return pairs;
}

// A hub model without a network, a manual clock, route requests and the stage on them, and every
// StagedChanged the stage emits.
struct TTakeRig {
    // Both clock lambdas read this field, so a test moves time by assigning it.
    qint64 now = 1000;
    TVideoHub hub;
    // Members are built in declaration order. The hub comes before the requests, and both before
    // the classifier and the stage that take them.
    TRouteRequests requests{hub, [this] { return now; }};
    TChangeOrigins classifier{hub, requests}; // confirms the requests, as a session does
    TTakeStage stage{hub, requests, [this] { return now; }};
    // One entry per StagedChanged: the outputs it named, as numbers.
    QList<QStringList> repaints;

    // Without the model the hub starts empty, for the tests whose loopback peer supplies the 12 x
    // 12 state over the network.
    explicit TTakeRig(bool withModel = true) {
        if (withModel)
            Access::FeedAndApply(hub, ReadFixture(QStringLiteral("hub-12x12.txt")));
        // The stage is the context object, so the connection goes when the stage does.
        QObject::connect(&stage, &TTakeStage::StagedChanged, &stage,
                         [this](const QList<TPortKey>& outputs) { repaints << Numbers(outputs); });
    }
};

} // namespace

class TestTake : public QObject {
    Q_OBJECT
private slots:
    void stage_data();
    void stage();
    void stagedThenLockedCanStillBeTakenBack();
    void statusText_data();
    void statusText();
    void stageMany_data();
    void stageMany();
    void takeSendsOneBlockOfWhatChanges();
    void takeWithNothingToSend_data();
    void takeWithNothingToSend();
    void takeKeepsTheStageWhenTheHubTakesNoMore();
    void takenRoutesSettle_data();
    void takenRoutesSettle();
    void escapeClears();
    void idleTimeout_data();
    void idleTimeout();
    void routeReportedInForceLeavesTheStage();
    void lostLinkClears();
    void disconnectClears();
};

void TestTake::stage_data() {
    QTest::addColumn<QStringList>("steps");           // Stage(output, input), in order
    QTest::addColumn<QList<TStageResult>>("results"); // of each step
    QTest::addColumn<QStringList>("repaints");        // outputs reported by each step ("" none)
    QTest::addColumn<QStringList>("staged");          // the stage afterwards
    using R = TStageResult;
    // Output 1 takes input 0 in the model, so staging 5 changes something.
    QTest::newRow("one route") << QStringList{"1:5"} << QList<R>{R::tsrStaged} << QStringList{"1"}
                               << QStringList{"1:5"};
    QTest::newRow("another input replaces")
        << QStringList{"1:5", "1:6"} << QList<R>{R::tsrStaged, R::tsrReplaced} << QStringList{"1", "1"}
        << QStringList{"1:6"};
    QTest::newRow("the staged input again removes it")
        << QStringList{"1:5", "1:5"} << QList<R>{R::tsrStaged, R::tsrUnstaged} << QStringList{"1", "1"}
        << QStringList{};
    QTest::newRow("and a third time stages it")
        << QStringList{"1:5", "1:5", "1:5"} << QList<R>{R::tsrStaged, R::tsrUnstaged, R::tsrStaged}
        << QStringList{"1", "1", "1"} << QStringList{"1:5"};
    // Output 1 already takes input 0: result InForce, and no signal since nothing was staged
    // there.
    QTest::newRow("the current route stages nothing")
        << QStringList{"1:0"} << QList<R>{R::tsrInForce} << QStringList{""} << QStringList{};
    // Staging the route in force drops the mark on output 1. It still reports output 1, because
    // its mark went.
    QTest::newRow("the current route removes the staged one")
        << QStringList{"1:5", "4:9", "1:0"} << QList<R>{R::tsrStaged, R::tsrStaged, R::tsrInForce}
        << QStringList{"1", "4", "1"} << QStringList{"4:9"};
    // Output 0 takes 6 and output 11 takes 11, so both rows are changes. The stage lists outputs
    // in port number order whatever the staging order.
    QTest::newRow("any number of outputs")
        << QStringList{"11:0", "1:5", "4:7", "9:2", "0:0"}
        << QList<R>{R::tsrStaged, R::tsrStaged, R::tsrStaged, R::tsrStaged, R::tsrStaged}
        << QStringList{"11", "1", "4", "9", "0"} << QStringList{"0:0", "1:5", "4:7", "9:2", "11:0"};
    QTest::newRow("locked by another client is refused")
        << QStringList{"3:5"} << QList<R>{R::tsrLocked} << QStringList{""} << QStringList{};
    QTest::newRow("a refusal keeps what was staged")
        << QStringList{"1:5", "3:5"} << QList<R>{R::tsrStaged, R::tsrLocked} << QStringList{"1", ""}
        << QStringList{"1:5"};
    // Output 2 is locked by this client, so it stages like any free output.
    QTest::newRow("this client's own lock is no obstacle")
        << QStringList{"2:5"} << QList<R>{R::tsrStaged} << QStringList{"2"} << QStringList{"2:5"};
    // The model has outputs and inputs 0 to 11, so 12 is unknown on either side.
    QTest::newRow("unknown output") << QStringList{"12:5"} << QList<R>{R::tsrUnknown} << QStringList{""}
                                    << QStringList{};
    QTest::newRow("unknown input") << QStringList{"1:12"} << QList<R>{R::tsrUnknown} << QStringList{""}
                                   << QStringList{};
    QTest::newRow("no input") << QStringList{"1:"} << QList<R>{R::tsrUnknown} << QStringList{""}
                              << QStringList{};
}

void TestTake::stage() {
    QFETCH(QStringList, steps);
    QFETCH(QList<TStageResult>, results);
    QFETCH(QStringList, repaints);
    QFETCH(QStringList, staged);
    TTakeRig rig;
    // Each step is checked alone: its result, at most one StagedChanged, and that the signal names
    // just that step's output.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const qsizetype before = rig.repaints.size();
        QCOMPARE(StagePair(rig.stage, steps[i]), results[i]);
        // With no signal, {""} stands in, so it matches a row's "" meaning no repaint.
        const QStringList reported = rig.repaints.size() > before ? rig.repaints.last() : QStringList{""};
        QCOMPARE(rig.repaints.size() - before, repaints[i].isEmpty() ? 0 : 1);
        QCOMPARE(reported, QStringList{repaints[i]});
    }
    QCOMPARE(Pairs(rig.stage.Staged()), staged);
    QCOMPARE(rig.stage.Count(), staged.size());
    for (const QString& pair : staged)
        QVERIFY(rig.stage.IsStaged(pair.section(u':', 0, 0), pair.section(u':', 1)));
    // TakeCommands gives what the hub queued to send; staging must queue nothing.
    QVERIFY(Access::TakeCommands(rig.hub).isEmpty()); // staging sends nothing
}

// A mark staged before another client took the lock can still be taken back; nothing new goes on.
void TestTake::stagedThenLockedCanStillBeTakenBack() {
    TTakeRig rig;
    QCOMPARE(rig.stage.Stage("4", "9"), TStageResult::tsrStaged);
    QCOMPARE(rig.stage.Stage("5", "9"), TStageResult::tsrStaged);
    // The locks come after the staging, as another client's would.
    Access::FeedAndApply(rig.hub, "VIDEO OUTPUT LOCKS:\n4 L\n5 L\n\n");
    // A new input on the now locked output is refused, and the mark from before stays.
    QCOMPARE(rig.stage.Stage("4", "8"), TStageResult::tsrLocked);
    QCOMPARE(rig.stage.StagedInput("4"), QStringLiteral("9"));
    // Choosing the staged input again removes the mark even though the output is now locked.
    QCOMPARE(rig.stage.Stage("4", "9"), TStageResult::tsrUnstaged);
    QCOMPARE(rig.stage.StagedInput("4"), QString());
    // Output 5 takes input 4 in the model, so this is its route in force and the mark on 5 is
    // dropped.
    QCOMPARE(rig.stage.Stage("5", "4"), TStageResult::tsrInForce); // its route: the mark goes
    QCOMPARE(rig.stage.Count(), 0);
    QCOMPARE(TTakeStage::LockedText(QStringLiteral("Recorder 2")),
             QStringLiteral("Output Recorder 2 is locked by another client"));
}

void TestTake::statusText_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing staged") << QStringList{} << QString();
    QTest::newRow("one") << QStringList{"1:5"} << "1 route staged: Enter to take, Escape to clear";
    QTest::newRow("two") << QStringList{"1:5", "4:9"} << "2 routes staged: Enter to take, Escape to clear";
    // Output 1 is staged twice but counts once. With 4:9 and 6:1 (output 6 takes 5) that makes 3.
    QTest::newRow("replacing counts once")
        << QStringList{"1:5", "1:7", "4:9", "6:1"} << "3 routes staged: Enter to take, Escape to clear";
}

void TestTake::statusText() {
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    TTakeRig rig;
    for (const QString& step : steps)
        StagePair(rig.stage, step);
    QCOMPARE(rig.stage.StatusText(), text);
}

void TestTake::stageMany_data() {
    QTest::addColumn<QStringList>("before"); // staged one by one first
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("locked");
    QTest::addColumn<QStringList>("unknown");
    QTest::addColumn<QStringList>("staged");
    QTest::newRow("a set on an empty stage")
        << QStringList{} << QStringList{"10:1", "1:5", "4:7"} << QStringList{"1", "4", "10"} << QStringList{}
        << QStringList{} << QStringList{"1:5", "4:7", "10:1"};
    // Unlike Stage, StageMany never toggles: 1:5, already staged, stays and is not counted as
    // changed. 6:0 is a change since output 6 takes 5.
    QTest::newRow("added to what is staged, never toggled")
        << QStringList{"1:5", "6:0"} << QStringList{"1:5", "4:7"} << QStringList{"4"} << QStringList{}
        << QStringList{} << QStringList{"1:5", "4:7", "6:0"};
    QTest::newRow("another input replaces") << QStringList{"1:5"} << QStringList{"1:6"} << QStringList{"1"}
                                            << QStringList{} << QStringList{} << QStringList{"1:6"};
    // All three routes are in force. The marks on 1 and 4 go and those outputs count as changed; 5
    // had no mark, so it does not.
    QTest::newRow("restore as it was: routes in force remove staged ones")
        << QStringList{"1:5", "4:7"} << QStringList{"1:0", "4:3", "5:4"} << QStringList{"1", "4"}
        << QStringList{} << QStringList{} << QStringList{};
    // Output 3 is locked by another client; outputs 12 and 30 and input 99 are unknown. The
    // unknown list is in port order, 6, 12, 30, not the order given.
    QTest::newRow("locked and unknown skipped and reported")
        << QStringList{} << QStringList{"3:1", "12:1", "6:99", "7:1", "30:2"} << QStringList{"7"}
        << QStringList{"3"} << QStringList{"6", "12", "30"} << QStringList{"7:1"};
    // 1:5 is already staged and output 8 already takes 8, so nothing changes and no repaint is
    // sent.
    QTest::newRow("nothing changes") << QStringList{"1:5"} << QStringList{"1:5", "8:8"} << QStringList{}
                                     << QStringList{} << QStringList{} << QStringList{"1:5"};
}

void TestTake::stageMany() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, routes);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, locked);
    QFETCH(QStringList, unknown);
    QFETCH(QStringList, staged);
    TTakeRig rig;
    for (const QString& step : before)
        QCOMPARE(StagePair(rig.stage, step), TStageResult::tsrStaged);
    rig.repaints.clear();
    // The repaints are cleared first, so only the signals from StageMany itself are counted.
    const TStageManyResult result = rig.stage.StageMany(Routes(routes));
    QCOMPARE(Numbers(result.changed), changed);
    QCOMPARE(Numbers(result.locked), locked);
    QCOMPARE(Numbers(result.unknown), unknown);
    QCOMPARE(Pairs(rig.stage.Staged()), staged);
    // One repaint for the whole set.
    QCOMPARE(rig.repaints, changed.isEmpty() ? QList<QStringList>{} : QList<QStringList>{changed});
}

// One block with every staged route that still changes something, in port number order; each
// becomes pending; the stage is empty afterwards.
void TestTake::takeSendsOneBlockOfWhatChanges() {
    TTakeRig rig;
    // 2:11 is on this client's own lock; 10:3 changes output 10, which takes 10.
    for (const QString& step : QStringList{"10:3", "1:5", "4:7", "9:2", "2:11"})
        StagePair(rig.stage, step);
    // Meanwhile another client routes output 9 elsewhere and takes the lock on output 4.
    Access::FeedAndApply(rig.hub, "VIDEO OUTPUT ROUTING:\n9 0\n\nVIDEO OUTPUT LOCKS:\n4 L\n\n");
    rig.repaints.clear();

    const TTakeResult result = rig.stage.Take();
    // All sent routes go out as one block in port number order, 10 after 9.
    QCOMPARE(Access::TakeCommands(rig.hub),
             QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n1 5\n2 11\n9 2\n10 3\n\n"});
    QCOMPARE(Pairs(result.sent), (QStringList{"1:5", "2:11", "9:2", "10:3"}));
    QCOMPARE(Numbers(result.locked), QStringList{"4"});
    QCOMPARE(rig.stage.Count(), 0);
    // One repaint names every output that had a mark, the locked output 4 included, since the
    // whole stage empties.
    QCOMPARE(rig.repaints, (QList<QStringList>{{"1", "2", "4", "9", "10"}}));
    QList<TPortKey> pending = rig.requests.Pending().keys();
    // Pending() is a hash with no fixed order, so the keys are sorted before comparing.
    std::sort(pending.begin(), pending.end(), PortKeyLess);
    QCOMPARE(Numbers(pending), (QStringList{"1", "2", "9", "10"}));
    // Each pending request keeps the input it asked for.
    QCOMPARE(rig.requests.Pending().value(TPortKey::Video("10")).input, QStringLiteral("3"));
    // The model is the hub's: nothing changed locally.
    QCOMPARE(rig.hub.Outputs().value("1")->route, QStringLiteral("0"));
    // A second Take has nothing left.
    QVERIFY(rig.stage.Take().sent.isEmpty());
    QVERIFY(Access::TakeCommands(rig.hub).isEmpty());
}

void TestTake::takeWithNothingToSend_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("hubSays"); // after staging
    QTest::addColumn<QStringList>("locked");
    QTest::newRow("nothing staged") << QStringList{} << QByteArray() << QStringList{};
    // Both outputs were locked after staging: nothing is sent, both are reported locked, and the
    // stage still empties.
    QTest::newRow("every staged output locked since")
        << QStringList{"4:9", "5:9"} << QByteArray("VIDEO OUTPUT LOCKS:\n4 L\n5 L\n\n")
        << QStringList{"4", "5"};
    // The hub reporting the staged routes removes the marks at once (see
    // routeReportedInForceLeavesTheStage), so Take finds nothing.
    QTest::newRow("every staged route in force since")
        << QStringList{"4:9", "5:9"} << QByteArray("VIDEO OUTPUT ROUTING:\n4 9\n5 9\n\n") << QStringList{};
}

void TestTake::takeWithNothingToSend() {
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, hubSays);
    QFETCH(QStringList, locked);
    TTakeRig rig;
    for (const QString& step : steps)
        StagePair(rig.stage, step);
    // An empty row means nothing is fed to the hub after staging.
    if (!hubSays.isEmpty())
        Access::FeedAndApply(rig.hub, hubSays);
    const TTakeResult result = rig.stage.Take();
    QVERIFY(result.sent.isEmpty());
    QCOMPARE(Numbers(result.locked), locked);
    QVERIFY(Access::TakeCommands(rig.hub).isEmpty());
    QVERIFY(rig.requests.Pending().isEmpty());
    QCOMPARE(rig.stage.Count(), 0);
}

// A hub that takes no more commands: Take fails as a whole and the operator's stage is not lost.
void TestTake::takeKeepsTheStageWhenTheHubTakesNoMore() {
    TTakeRig rig;
    rig.stage.Stage("1", "5");
    rig.stage.Stage("4", "7");
    bool full = false;
    // With no connection, nothing drains the queue. Raw commands pile up until SendRawCommand
    // throws, within WaitingCommandLimit + 1 tries.
    for (int i = 0; i <= TTextProtocol::WaitingCommandLimit && !full; ++i) {
        try {
            rig.hub.SendRawCommand({QStringLiteral("PING:"), QString()});
        } catch (const EQuarvelError&) {
            full = true;
        }
    }
    QVERIFY(full);
    rig.repaints.clear();
    // Take fails as a whole when the hub queue is full.
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, rig.stage.Take());
    // After the failed Take the stage is intact, nothing was repainted and nothing became pending.
    QCOMPARE(Pairs(rig.stage.Staged()), (QStringList{"1:5", "4:7"}));
    QVERIFY(rig.repaints.isEmpty());
    QVERIFY(rig.requests.Pending().isEmpty());
    // Once the hub has taken what waited, the same stage goes out.
    Access::TakeCommands(rig.hub);
    QCOMPARE(Pairs(rig.stage.Take().sent), (QStringList{"1:5", "4:7"}));
    // Only the routing block is left, since the earlier commands were drained.
    QCOMPARE(Access::TakeCommands(rig.hub), QList<QByteArray>{"VIDEO OUTPUT ROUTING:\n1 5\n4 7\n\n"});
}

void TestTake::takenRoutesSettle_data() {
    QTest::addColumn<bool>("hubAccepts");
    QTest::addColumn<TRouteOutcome>("outcome");
    QTest::newRow("confirmed") << true << TRouteOutcome::rroConfirmed;
    QTest::newRow("refused") << false << TRouteOutcome::rroRefused;
}

// Against a hub on the network: the taken routes arrive as one block, are pending, then each is
// confirmed or refused by the hub's answer.
void TestTake::takenRoutesSettle() {
    QFETCH(bool, hubAccepts);
    QFETCH(TRouteOutcome, outcome);
    TLoopbackHub peer(ReadFixture(QStringLiteral("hub-12x12.txt")));
    // Blocks other than routing get a plain ACK. A routing block is either echoed after the ACK,
    // as the hub's report of the new routes, or answered by NAK.
    peer.SetAnswer([&](const QByteArray& block) -> QByteArray {
        if (!block.startsWith("VIDEO OUTPUT ROUTING:"))
            return "ACK\n\n";
        return hubAccepts ? "ACK\n\n" + block : QByteArray("NAK\n\n");
    });
    TTakeRig rig(false);
    QHash<QString, TRouteOutcome> settled;
    connect(
        &rig.requests, &TRouteRequests::Settled, this,
        [&](const TPortKey& output, const QString&, TRouteOutcome o) { settled.insert(output.number, o); });
    rig.hub.SetAddr(QStringLiteral("127.0.0.1"));
    rig.hub.SetPort(QString::number(peer.Port()));
    rig.hub.Connect();
    // Nothing steps the hub here but this poll, which calls Maintain on every check until pred
    // holds or WaitMs runs out.
    const auto poll = [&](auto pred) {
        return QTest::qWaitFor(
            [&] {
                rig.hub.Maintain();
                return pred();
            },
            WaitMs);
    };
    // Output 11 reporting route 11 shows the model has arrived.
    QVERIFY(
        poll([&] { return rig.hub.Outputs().value("11") && rig.hub.Outputs().value("11")->route == "11"; }));
    // Output 6 takes input 5 in the model, so 6:2 is a change.
    QCOMPARE(rig.stage.Stage("1", "5"), TStageResult::tsrStaged);
    QCOMPARE(rig.stage.Stage("6", "2"), TStageResult::tsrStaged);
    QCOMPARE(rig.stage.Take().sent.size(), 2);
    // Both requests are pending right after Take, before the hub answers.
    QVERIFY(rig.requests.IsPending(TPortKey::Video("1")) && rig.requests.IsPending(TPortKey::Video("6")));
    QVERIFY(poll([&] { return settled.size() == 2; }));
    QCOMPARE(settled.value("1"), outcome);
    QCOMPARE(settled.value("6"), outcome);
    QStringList routingBlocks;
    for (const QByteArray& block : peer.Blocks())
        if (block.startsWith("VIDEO OUTPUT ROUTING:"))
            routingBlocks << QString::fromUtf8(block);
    // The peer saw exactly one routing block, in port order.
    QCOMPARE(routingBlocks, QStringList{"VIDEO OUTPUT ROUTING:\n1 5\n6 2\n\n"});
    // If the block was echoed, output 6 now takes 2. After NAK the model keeps input 5.
    QCOMPARE(rig.hub.Outputs().value("6")->route, hubAccepts ? "2" : "5");
}

void TestTake::escapeClears() {
    TTakeRig rig;
    // Clearing an empty stage emits no StagedChanged.
    rig.stage.Clear(); // nothing staged: nothing to repaint
    QVERIFY(rig.repaints.isEmpty());
    rig.stage.Stage("10", "1");
    rig.stage.Stage("1", "5");
    rig.repaints.clear();
    rig.stage.Clear();
    QCOMPARE(rig.stage.Count(), 0);
    QCOMPARE(rig.stage.StatusText(), QString());
    // One repaint for the whole clear, in port number order.
    QCOMPARE(rig.repaints, (QList<QStringList>{{"1", "10"}}));
    QVERIFY(Access::TakeCommands(rig.hub).isEmpty());
    QVERIFY(rig.stage.Take().sent.isEmpty());
}

void TestTake::idleTimeout_data() {
    // Each step gives ms after start, then output:input.
    QTest::addColumn<QStringList>("steps"); // "ms@output:input", ms after the start
    QTest::addColumn<qint64>("tickAt");
    QTest::addColumn<TStageExpiry>("expiry");
    using E = TStageExpiry;
    QTest::newRow("just under 60 s") << QStringList{"0@1:5"} << qint64(59999) << E::tseNone;
    // Exactly 60000 ms untouched is enough to clear.
    QTest::newRow("60 s untouched") << QStringList{"0@1:5"} << qint64(60000) << E::tseIdle;
    QTest::newRow("long untouched") << QStringList{"0@1:5"} << qint64(3600000) << E::tseIdle;
    // Staging at 30000 counts as a touch, so at 60000 only 30000 ms have passed since the last
    // one.
    QTest::newRow("staging again restarts the time")
        << QStringList{"0@1:5", "30000@4:7"} << qint64(60000) << E::tseNone;
    // Removing 4:7 at 30000 is a touch: 89999 is 59999 ms after it.
    QTest::newRow("taking a route back is a touch")
        << QStringList{"0@1:5", "0@4:7", "30000@4:7"} << qint64(89999) << E::tseNone;
    // Output 3 is locked by another client, so the refused click leaves the time running from 0.
    QTest::newRow("a refused click is no touch")
        << QStringList{"0@1:5", "30000@3:7"} << qint64(60000) << E::tseIdle;
    // Output 4 already takes 3 and has no mark, so Stage changes nothing and the time still runs
    // from 0.
    QTest::newRow("a click on a route in force with nothing staged there is no touch")
        << QStringList{"0@1:5", "30000@4:3"} << qint64(60000) << E::tseIdle;
}

void TestTake::idleTimeout() {
    QFETCH(QStringList, steps);
    QFETCH(qint64, tickAt);
    QFETCH(TStageExpiry, expiry);
    TTakeRig rig;
    const qint64 start = rig.now;
    for (const QString& step : steps) {
        rig.now = start + step.section(u'@', 0, 0).toLongLong();
        StagePair(rig.stage, step.section(u'@', 1));
        // A Tick right after each step must report nothing, or the row would expire early.
        QCOMPARE(rig.stage.Tick(), TStageExpiry::tseNone);
    }
    const int count = rig.stage.Count();
    // The row must leave something staged, or expiry could not be seen in Count.
    QVERIFY(count > 0);
    rig.repaints.clear();
    rig.now = start + tickAt;
    QCOMPARE(rig.stage.Tick(), expiry);
    QCOMPARE(rig.stage.Count(), expiry == TStageExpiry::tseNone ? count : 0);
    QCOMPARE(rig.repaints.size(), expiry == TStageExpiry::tseNone ? 0 : 1);
    // An expiry is reported once; the next Tick on the emptied stage reports nothing.
    QCOMPARE(rig.stage.Tick(), TStageExpiry::tseNone); // reported once
}

// Another client (or the hub) brings about a staged route: nothing is left to take for it.
void TestTake::routeReportedInForceLeavesTheStage() {
    TTakeRig rig;
    rig.stage.Stage("1", "5");
    rig.stage.Stage("4", "7");
    rig.repaints.clear();
    // Output 1 now takes 5, as staged, so its mark goes. Output 4 gets 8, not the staged 7, so its
    // mark stays.
    Access::FeedAndApply(rig.hub, "VIDEO OUTPUT ROUTING:\n1 5\n4 8\n\n");
    QCOMPARE(Pairs(rig.stage.Staged()), QStringList{"4:7"});
    QCOMPARE(rig.repaints, QList<QStringList>{{"1"}});
    // That was no operator's touch: the idle time still runs from the last staging.
    rig.now += TTakeStage::IdleClearMs;
    QCOMPARE(rig.stage.Tick(), TStageExpiry::tseIdle);
}

// The link drops: the stage is cleared on the next tick and the window is told why; a hub that was
// never connected does not count as lost.
void TestTake::lostLinkClears() {
    TLoopbackHub peer(ReadFixture(QStringLiteral("hub-12x12.txt")));
    TTakeRig rig(false);
    rig.hub.SetAddr(QStringLiteral("127.0.0.1"));
    rig.hub.SetPort(QString::number(peer.Port()));
    // Before any connection there is no lost link to report.
    QCOMPARE(rig.stage.Tick(), TStageExpiry::tseNone);
    rig.hub.Connect();
    // The hub is polled with Maintain until all 12 outputs of the peer's model are known.
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.hub.Maintain();
            return rig.hub.Outputs().size() == 12;
        },
        WaitMs));
    QCOMPARE(rig.stage.Stage("1", "5"), TStageResult::tsrStaged);
    // While connected, Tick clears nothing.
    QCOMPARE(rig.stage.Tick(), TStageExpiry::tseNone);
    QCOMPARE(rig.stage.Stage("4", "7"), TStageResult::tsrStaged);
    rig.repaints.clear();
    // The peer drops its side; the hub only notices through Maintain below.
    peer.DropClients();
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.hub.Maintain();
            return !rig.hub.IsConnected();
        },
        WaitMs));
    // The first Tick after the drop clears both marks with one repaint and reports the lost link.
    QCOMPARE(rig.stage.Tick(), TStageExpiry::tseLinkLost);
    QCOMPARE(rig.stage.Count(), 0);
    QCOMPARE(rig.repaints, (QList<QStringList>{{"1", "4"}}));
    QCOMPARE(TTakeStage::ExpiryText(TStageExpiry::tseLinkLost),
             QStringLiteral("Staged routes cleared: the link to the hub was lost"));
    QCOMPARE(TTakeStage::ExpiryText(TStageExpiry::tseIdle),
             QStringLiteral("Staged routes cleared: untouched for 60 s"));
    QCOMPARE(TTakeStage::ExpiryText(TStageExpiry::tseNone), QString());
    // Staged while the link is down, then a tick: that link was lost before, not now.
    QCOMPARE(rig.stage.Stage("1", "5"), TStageResult::tsrStaged);
    // The loss was already reported, so the new mark stays.
    QCOMPARE(rig.stage.Tick(), TStageExpiry::tseNone);
    QCOMPARE(rig.stage.Count(), 1);
    rig.hub.Disconnect();
}

void TestTake::disconnectClears() {
    TTakeRig rig;
    rig.stage.Stage("1", "5");
    rig.repaints.clear();
    // Disconnect clears the stage at once, without a Tick, with one repaint for output 1.
    rig.hub.Disconnect();
    QCOMPARE(rig.stage.Count(), 0);
    QCOMPARE(rig.repaints, QList<QStringList>{{"1"}});
}

} // namespace tst_core_take

QUARVEL_TEST_GUILESS_MAIN(tst_core_take, tst_core_take::TestTake)
#include "tst_core_take.moc"
