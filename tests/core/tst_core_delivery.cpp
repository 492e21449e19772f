// Commands reach the hub they were meant for, and the hub's answers reach the requests that caused
// them: waiting commands held until the device block after a reconnect and dropped for another hub
// or on Disconnect; ACK and NAK matched to the blocks sent; routes pending until the hub confirms,
// refuses or ignores them.

#include "control/uChangeOrigins.h"
#include "control/uRouteRequests.h"
#include "control_test_support.h"
#include "hub/uHubCommands.h"
#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "loopback_hub.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_delivery {

namespace {

QByteArray Prelude(const QByteArray& id, const QByteArray& model, int inputs, int outputs) {
    QByteArray b = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\nVIDEOHUB DEVICE:\nModel name: " + model + "\n";
    if (!id.isEmpty())
        b += "Unique ID: " + id + "\n";
    b += "Video inputs: " + QByteArray::number(inputs) + "\nVideo outputs: " + QByteArray::number(outputs) +
         "\n\nVIDEO OUTPUT ROUTING:\n0 0\n1 0\n2 0\n\n";
    return b;
}

QList<QByteArray> RoutingBlocks(const TLoopbackHub& peer) {
    QList<QByteArray> blocks;
    for (const QByteArray& b : peer.Blocks())
        if (b.startsWith("VIDEO OUTPUT ROUTING:"))
            blocks << b;
    return blocks;
}

// Connects hub to peer and polls it until the hub has described itself and nothing is held.
bool ConnectAndDescribe(TVideoHub& hub, const TLoopbackHub& peer) {
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    return PollUntil(hub, [&] { return hub.IsConnected() && !hub.HoldingCommands() && !hub.ID().isEmpty(); });
}

// Every CommandsDropped the hub emits: why, and the tags; the count must match them.
struct TDropLog {
    struct TDrop {
        THubDropReason reason;
        QList<quint64> tags;
        bool operator==(const TDrop&) const = default;
    };
    QList<TDrop> drops;
    QObject listening;
    explicit TDropLog(TVideoHub& hub) {
        QObject::connect(&hub, &TVideoHub::CommandsDropped, &listening,
                         [this](int count, THubDropReason reason, const QList<quint64>& tags) {
                             QCOMPARE(count, int(tags.size()));
                             drops.append({reason, tags});
                         });
    }
};

} // namespace

} // namespace tst_core_delivery

namespace QTest {
template <> inline char* toString(const tst_core_delivery::TDropLog::TDrop& drop) {
    QByteArray text = QByteArray::number(int(drop.reason)) + ':';
    for (quint64 tag : drop.tags)
        text += ' ' + QByteArray::number(tag);
    return qstrdup(text.constData());
}
} // namespace QTest

namespace tst_core_delivery {

class TestDelivery : public QObject {
    Q_OBJECT
private slots:
    void heldUntilTheDeviceBlock_data();
    void heldUntilTheDeviceBlock();
    void disconnectDropsWaitingCommands();
    void noDeviceBlockDropsHeldCommands();
    void writtenWhenTheBlockLeaves();
    void answersLostWithTheLink();
    void answersMatchedToBlocks();
    void answersCountBlocksAsTheHubReadsThem_data();
    void answersCountBlocksAsTheHubReadsThem();
    void changesBeforeAnAnswerComeFirst();
    void routeOutcome_data();
    void routeOutcome();
    void newRequestReplacesPending();
    void waitsCanBeSet_data();
    void waitsCanBeSet();
};

void TestDelivery::heldUntilTheDeviceBlock_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("elsewhere"); // the second hub is at another address
    QTest::addColumn<bool>("kept");
    const QByteArray a = Prelude("AAAA00000001", "Router", 4, 4);
    const QByteArray old = Prelude("", "Old Router", 4, 4);
    QTest::newRow("same hub") << a << a << false << true;
    QTest::newRow("same ID at another address") << a << a << true << true;
    QTest::newRow("another ID") << a << Prelude("BBBB00000002", "Router", 4, 4) << false << false;
    QTest::newRow("no ID, same model and counts") << old << old << false << true;
    QTest::newRow("no ID, other counts") << old << Prelude("", "Old Router", 8, 4) << false << false;
    QTest::newRow("no ID, other model") << old << Prelude("", "New Router", 4, 4) << false << false;
    QTest::newRow("no ID, same model and counts at another address") << old << old << true << false;
    // The ID of the hub before is not taken for the next one's.
    QTest::newRow("ID, then a hub without one") << a << Prelude("", "Router", 4, 4) << false << false;
    QTest::newRow("no ID, then a hub with one") << Prelude("", "Router", 4, 4) << a << false << false;
}

// Commands made while the link was down wait for the new connection's device block; they go to the
// same hub in full and never to another one.
void TestDelivery::heldUntilTheDeviceBlock() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, elsewhere);
    QFETCH(bool, kept);
    TLoopbackHub peer(first);
    TLoopbackHub other(second);
    TVideoHub hub;
    TDropLog drops(hub);
    QList<quint64> written;
    connect(&hub, &TVideoHub::CommandWritten, this, [&](quint64 tag) { written.append(tag); });
    QStringList identities;
    connect(&hub, &TVideoHub::IdentityChanged, this,
            [&](const QString& identity) { identities.append(identity); });
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    QVERIFY(
        PollUntil(hub, [&] { return hub.Outputs().value("2") && hub.Outputs().value("2")->route == "0"; }));
    const QString identity = hub.Identity();
    QVERIFY(!identity.isEmpty());
    QCOMPARE(identities, QStringList{identity});

    peer.SetPrelude(second);
    if (elsewhere)
        hub.SetPort(QString::number(other.Port()));
    peer.DropClients();
    QVERIFY(PollUntil(hub, [&] { return !hub.IsConnected(); }));
    QVERIFY(hub.DeviceInfo().isEmpty()); // it described the link that ended
    QCOMPARE(hub.Identity(), identity);  // the hub the waiting commands are meant for
    const QList<quint64> tags{hub.SetRoute(hub.Outputs().value("1"), hub.Inputs().value("3")),
                              hub.SetRoute(hub.Outputs().value("2"), hub.Inputs().value("3"))};
    QCOMPARE(hub.QueueLen(), 2);
    QVERIFY(PollUntil(
        hub, [&] { return hub.IsConnected() && !hub.HoldingCommands(); },
        TTextProtocol::RetryDelayMs + WaitMs));
    TLoopbackHub& reached = elsewhere ? other : peer;
    if (kept) {
        QVERIFY(PollUntil(hub, [&] { return RoutingBlocks(reached).size() == 2; }));
        QVERIFY(drops.drops.isEmpty());
        QCOMPARE(written, tags);
        QCOMPARE(hub.Identity(), identity);
        QCOMPARE(identities.size(), 1);
    } else {
        QCOMPARE(hub.QueueLen(), 0);
        QCOMPARE(drops.drops, (QList<TDropLog::TDrop>{{THubDropReason::hdrAnotherHub, tags}}));
        QVERIFY(written.isEmpty());
        QVERIFY(hub.Identity() != identity);
        QCOMPARE(identities, (QStringList{identity, hub.Identity()}));
        QTest::qWait(100);
        hub.Maintain();
        QVERIFY(RoutingBlocks(reached).isEmpty());
    }
}

void TestDelivery::disconnectDropsWaitingCommands() {
    TVideoHub hub;
    Access::FeedAndApply(hub, Prelude("AAAA00000001", "Router", 4, 4));
    TDropLog drops(hub);
    const QList<quint64> tags{hub.SetRoute(hub.Outputs().value("1"), hub.Inputs().value("3")),
                              hub.SetOutputLabel(hub.Outputs().value("1"), QStringLiteral("Program"))};
    hub.Disconnect();
    QCOMPARE(drops.drops, (QList<TDropLog::TDrop>{{THubDropReason::hdrDisconnect, tags}}));
    QCOMPARE(hub.QueueLen(), 0);
    QCOMPARE(TVideoHub::DroppedText(2, THubDropReason::hdrDisconnect),
             QStringLiteral("2 waiting commands were dropped"));
    QCOMPARE(TVideoHub::DroppedText(1, THubDropReason::hdrDisconnect),
             QStringLiteral("1 waiting command was dropped"));
    hub.Disconnect(); // nothing waits now
    QCOMPARE(drops.drops.size(), 1);
}

// A hub that does not say which hub it is within the device wait: what was made for the hub before
// is dropped, each command by its tag, and nothing of it reaches this one.
void TestDelivery::noDeviceBlockDropsHeldCommands() {
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    TVideoHub hub;
    Access::SetDeviceWait(hub, 300);
    TDropLog drops(hub);
    QVERIFY(ConnectAndDescribe(hub, peer));
    peer.SetPrelude("VIDEO OUTPUT ROUTING:\n0 0\n\n");
    peer.DropClients();
    QVERIFY(PollUntil(hub, [&] { return !hub.IsConnected(); }));
    const QList<quint64> tags{
        hub.SetRoute(hub.Outputs().value("1"), hub.Inputs().value("3")),
        hub.SetOutputLock(hub.Outputs().value("1"), TVideoHubIOLockOperation::vhloLock)};
    QVERIFY(PollUntil(
        hub, [&] { return !drops.drops.isEmpty(); }, TTextProtocol::RetryDelayMs + WaitMs));
    QCOMPARE(drops.drops, (QList<TDropLog::TDrop>{{THubDropReason::hdrNoDevice, tags}}));
    QVERIFY(hub.IsConnected());
    QCOMPARE(hub.QueueLen(), 0);
    QTest::qWait(100);
    hub.Maintain();
    QVERIFY(peer.Blocks().isEmpty());
}

// A command made while the link is down is written only once it leaves on the next connection,
// after the hub has said it is the same one, and before its answer; one that goes at once is
// written at once.
void TestDelivery::writtenWhenTheBlockLeaves() {
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    peer.SetAnswer([](const QByteArray&) { return QByteArray("ACK\n\n"); });
    TVideoHub hub;
    QStringList events;
    connect(&hub, &TVideoHub::CommandWritten, this,
            [&](quint64 tag) { events.append(QStringLiteral("written %1").arg(tag)); });
    connect(&hub, &TVideoHub::CommandAnswered, this,
            [&](quint64 tag, bool) { events.append(QStringLiteral("answered %1").arg(tag)); });
    QVERIFY(ConnectAndDescribe(hub, peer));
    const quint64 now = hub.SetRoute(hub.Outputs().value("1"), hub.Inputs().value("3"));
    QVERIFY(PollUntil(hub, [&] { return events.size() == 2; }));
    QCOMPARE(events,
             (QStringList{QStringLiteral("written %1").arg(now), QStringLiteral("answered %1").arg(now)}));
    events.clear();
    peer.DropClients();
    QVERIFY(PollUntil(hub, [&] { return !hub.IsConnected(); }));
    const quint64 later = hub.SetRoute(hub.Outputs().value("2"), hub.Inputs().value("3"));
    QTest::qWait(200);
    hub.Maintain();
    QVERIFY(events.isEmpty()); // waiting for the link
    QVERIFY(PollUntil(
        hub, [&] { return events.size() == 2; }, TTextProtocol::RetryDelayMs + WaitMs));
    QCOMPARE(events, (QStringList{QStringLiteral("written %1").arg(later),
                                  QStringLiteral("answered %1").arg(later)}));
    QCOMPARE(RoutingBlocks(peer).size(), 2);
}

// One answer per block sent, in order: a two-block labels file gets two; the connection's probe
// gets one that is no command's.
void TestDelivery::answersMatchedToBlocks() {
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    peer.SetAnswer([](const QByteArray& block) {
        return block.startsWith("OUTPUT LABELS:\n1 ") ? QByteArray("NAK\n\n") : QByteArray("ACK\n\n");
    });
    TVideoHub hub;
    QList<QPair<quint64, bool>> answers;
    connect(&hub, &TVideoHub::CommandAnswered, this, [&](quint64 tag, bool ack) {
        answers.append({tag, ack});
    });
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    QVERIFY(PollUntil(hub, [&] { return !hub.ID().isEmpty(); }));
    const quint64 route = hub.SetRoute(hub.Outputs().value("1"), hub.Inputs().value("3"));
    const quint64 label = hub.SetOutputLabel(hub.Outputs().value("1"), QStringLiteral("Refused"));
    Access::SetProbeTimings(hub, 0, 60000); // a probe in between
    QVERIFY(PollUntil(hub, [&] { return peer.Received().contains("PING:"); }));
    Access::SetProbeTimings(hub, 60000, 60000);
    const quint64 labels = hub.SendRawCommand({"OUTPUT LABELS:", "0 A", "", "INPUT LABELS:", "0 B", ""});
    QVERIFY(route && label && labels && route != label && label != labels);
    QVERIFY(PollUntil(hub, [&] { return answers.size() == 4; }));
    const QList<QPair<quint64, bool>> expected{{route, true}, {label, false}, {labels, true}, {labels, true}};
    QCOMPARE(answers, expected);
}

// Commands written on a link that ends before the hub answered them are reported by their tags, once;
// one answered before the end is not; nothing is sent again on the next link.
void TestDelivery::answersLostWithTheLink() {
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    peer.SetAnswer([](const QByteArray& block) {
        return block.startsWith("VIDEO OUTPUT ROUTING:\n0 ") ? QByteArray("ACK\n\n") : QByteArray();
    });
    TVideoHub hub;
    QList<QList<quint64>> lost;
    connect(&hub, &TVideoHub::AnswersLost, this, [&](const QList<quint64>& tags) { lost.append(tags); });
    QList<quint64> answered;
    connect(&hub, &TVideoHub::CommandAnswered, this, [&](quint64 tag, bool) { answered.append(tag); });
    QVERIFY(ConnectAndDescribe(hub, peer));
    const quint64 acked = hub.SetRoute(hub.Outputs().value("0"), hub.Inputs().value("3"));
    const quint64 route = hub.SetRoute(hub.Outputs().value("1"), hub.Inputs().value("3"));
    const quint64 labels = hub.SendRawCommand({"OUTPUT LABELS:", "0 A", "", "INPUT LABELS:", "0 B", ""});
    const quint64 lock = hub.SetOutputLock(hub.Outputs().value("2"), TVideoHubIOLockOperation::vhloLock);
    QVERIFY(PollUntil(hub, [&] { return peer.Blocks().size() == 5 && answered.size() == 1; }));
    QCOMPARE(answered, QList<quint64>{acked});
    QVERIFY(lost.isEmpty());
    peer.DropClients();
    QVERIFY(PollUntil(hub, [&] { return !hub.IsConnected(); }));
    QCOMPARE(lost, (QList<QList<quint64>>{{route, labels, lock}}));
    peer.ClearReceived();
    QVERIFY(PollUntil(
        hub, [&] { return hub.IsConnected() && !hub.HoldingCommands(); },
        TTextProtocol::RetryDelayMs + WaitMs));
    QTest::qWait(100);
    hub.Maintain();
    QVERIFY(peer.Blocks().isEmpty());
    QCOMPARE(lost.size(), 1);
    QCOMPARE(answered, QList<quint64>{acked});
}

void TestDelivery::answersCountBlocksAsTheHubReadsThem_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("blocks");
    QTest::newRow("two blocks") << QStringList{"OUTPUT LABELS:", "0 A", "", "INPUT LABELS:", "0 B", ""} << 2;
    // A labels file edited by hand may begin with an empty line: the hub skips it and still
    // answers the block after it.
    QTest::newRow("empty first line") << QStringList{"", "OUTPUT LABELS:", "0 A", ""} << 1;
    QTest::newRow("empty lines before and between")
        << QStringList{"", "", "OUTPUT LABELS:", "0 A", "", "", "", "INPUT LABELS:", "0 B", ""} << 2;
    QTest::newRow("empty lines only") << QStringList{"", "", ""} << 0;
    QTest::newRow("no closing empty line") << QStringList{"INPUT LABELS:", "0 B"} << 0;
}

// Each block the hub reads gets one answer: the answers go to the message that holds the blocks,
// and the next command's answer to that command, whatever empty lines the message holds.
void TestDelivery::answersCountBlocksAsTheHubReadsThem() {
    QFETCH(QStringList, lines);
    QFETCH(int, blocks);
    TVideoHub hub;
    QList<quint64> answered;
    connect(&hub, &TVideoHub::CommandAnswered, this, [&](quint64 tag, bool) { answered.append(tag); });
    TTextProtocolMessage message(RawCommand(lines));
    message.tag = 7;
    Access::Sent(hub, message);
    TTextProtocolMessage next(RawCommand({QStringLiteral("PING:"), QString()}));
    next.tag = 8;
    Access::Sent(hub, next);
    QByteArray answers;
    for (int k = 0; k <= blocks; ++k)
        answers += "ACK\n\n";
    Access::FeedAndApply(hub, answers);
    QList<quint64> expected(blocks, 7);
    expected.append(8);
    QCOMPARE(answered, expected);
}

// A listener sees the hub's reports in the order sent, also when one read brings a change, the
// answer and a later change: the changes before the answer are published before it.
void TestDelivery::changesBeforeAnAnswerComeFirst() {
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    peer.SetAnswer([](const QByteArray&) {
        return QByteArray("VIDEO OUTPUT ROUTING:\n1 1\n\nACK\n\nVIDEO OUTPUT ROUTING:\n1 2\n\n");
    });
    TVideoHub hub;
    QStringList events;
    connect(&hub, &TVideoHub::Changed, this, [&](const THubChanges& changes) {
        for (const THubChange& change : changes)
            if (change.kind == THubChangeKind::hckRoute && change.key == "1")
                events.append(change.before + "->" + change.after);
    });
    connect(&hub, &TVideoHub::CommandAnswered, this,
            [&](quint64, bool ack) { events.append(ack ? "ACK" : "NAK"); });
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    QVERIFY(PollUntil(hub, [&] { return !hub.HoldingCommands() && hub.Outputs().value("1"); }));
    events.clear();
    const quint64 versionBefore = hub.ModelVersion();
    hub.SendRawCommand({QStringLiteral("PING:"), QString()});
    QVERIFY(PollUntil(hub, [&] { return events.size() >= 3; }));
    QCOMPARE(events, (QStringList{"0->1", "ACK", "1->2"}));
    QCOMPARE(hub.ModelVersion(), versionBefore + 2); // one step for each routing block, none for the answer
}

void TestDelivery::routeOutcome_data() {
    QTest::addColumn<QString>("hubDoes");
    QTest::addColumn<TRouteOutcome>("outcome");
    QTest::newRow("confirms") << "confirm" << TRouteOutcome::rroConfirmed;
    QTest::newRow("answers NAK") << "nak" << TRouteOutcome::rroRefused;
    QTest::newRow("answers ACK and ignores it") << "ignore" << TRouteOutcome::rroNotConfirmed;
    QTest::newRow("never answers") << "silent" << TRouteOutcome::rroNotConfirmed;
}

void TestDelivery::routeOutcome() {
    QFETCH(QString, hubDoes);
    QFETCH(TRouteOutcome, outcome);
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    peer.SetAnswer([&](const QByteArray& block) -> QByteArray {
        if (!block.startsWith("VIDEO OUTPUT ROUTING:") || hubDoes == "silent")
            return QByteArray();
        if (hubDoes == "nak")
            return "NAK\n\n";
        return hubDoes == "confirm" ? "ACK\n\n" + block : QByteArray("ACK\n\n");
    });
    qint64 now = 1000;
    TVideoHub hub;
    TRouteRequests requests(hub, [&now] { return now; });
    TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
    QList<TRouteOutcome> settled;
    connect(&requests, &TRouteRequests::Settled, this,
            [&](const TPortKey& output, const QString& input, TRouteOutcome o) {
                QCOMPARE(output, TPortKey::Video("2"));
                QCOMPARE(input, QStringLiteral("3"));
                settled.append(o);
            });
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    QVERIFY(
        PollUntil(hub, [&] { return hub.Outputs().value("2") && hub.Outputs().value("2")->route == "0"; }));
    QVERIFY(requests.RequestRoute(hub.Outputs().value("2"), hub.Inputs().value("3")));
    QVERIFY(requests.IsPending(TPortKey::Video("2")));
    QVERIFY(PollUntil(hub, [&] { return peer.Blocks().size() >= 1; }));
    QTest::qWait(100);
    hub.Maintain(); // whatever the hub answered is in
    if (outcome == TRouteOutcome::rroNotConfirmed) {
        requests.Tick();
        QVERIFY(settled.isEmpty()); // not late yet
        now += hubDoes == "silent" ? TRouteRequests::AnswerWaitMs : TRouteRequests::ConfirmWaitMs;
        requests.Tick();
    }
    QCOMPARE(settled, QList<TRouteOutcome>{outcome});
    QVERIFY(!requests.IsPending(TPortKey::Video("2")));
    QCOMPARE(hub.Outputs().value("2")->route, outcome == TRouteOutcome::rroConfirmed ? "3" : "0");
}

// A second request for the same output replaces the first; a request for the route in force sends
// nothing and is not pending.
void TestDelivery::newRequestReplacesPending() {
    TVideoHub hub;
    Access::FeedAndApply(hub, Prelude("AAAA00000001", "Router", 4, 4));
    qint64 now = 0;
    TRouteRequests requests(hub, [&now] { return now; });
    TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
    QVERIFY(requests.RequestRoute(hub.Outputs().value("1"), hub.Inputs().value("2")));
    QVERIFY(requests.RequestRoute(hub.Outputs().value("1"), hub.Inputs().value("3")));
    QCOMPARE(requests.Pending().value(TPortKey::Video("1")).input, QStringLiteral("3"));
    QVERIFY(!requests.RequestRoute(hub.Outputs().value("2"), hub.Inputs().value("0")));
    QVERIFY(!requests.IsPending(TPortKey::Video("2")));
    const TVideoHubRoutes sent = requests.Request({{"0", "0"}, {"2", "1"}, {"9", "1"}});
    QCOMPARE(sent, (TVideoHubRoutes{{"2", "1"}}));
    QCOMPARE(requests.Pending().size(), 2);
    // The hub reports the route: confirmed.
    Access::FeedAndApply(hub, "VIDEO OUTPUT ROUTING:\n2 1\n\n");
    QVERIFY(!requests.IsPending(TPortKey::Video("2")));
}

void TestDelivery::waitsCanBeSet_data() {
    QTest::addColumn<bool>("acknowledges");
    QTest::addColumn<int>("waitMs"); // the wait that applies: for the routing block, or for the answer
    QTest::newRow("ACK, no routing block") << true << 5000;
    QTest::newRow("no answer") << false << 20000;
}

// Waits set longer than the defaults hold a route pending past the defaults, and settle it as not
// confirmed exactly when they run out.
void TestDelivery::waitsCanBeSet() {
    QFETCH(bool, acknowledges);
    QFETCH(int, waitMs);
    TLoopbackHub peer(Prelude("AAAA00000001", "Router", 4, 4));
    peer.SetAnswer([&](const QByteArray&) { return acknowledges ? QByteArray("ACK\n\n") : QByteArray(); });
    qint64 now = 1000;
    TVideoHub hub;
    TRouteRequests requests(hub, [&now] { return now; });
    TChangeOrigins classifier(hub, requests); // confirms the requests, as a session does
    requests.SetWaits(5000, 20000);
    QList<TRouteOutcome> settled;
    connect(&requests, &TRouteRequests::Settled, this,
            [&](const TPortKey&, const QString&, TRouteOutcome o) { settled.append(o); });
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    QVERIFY(
        PollUntil(hub, [&] { return hub.Outputs().value("2") && hub.Outputs().value("2")->route == "0"; }));
    QVERIFY(requests.RequestRoute(hub.Outputs().value("2"), hub.Inputs().value("3")));
    QVERIFY(PollUntil(hub, [&] { return peer.Blocks().size() >= 1; }));
    QTest::qWait(100);
    hub.Maintain(); // the ACK, when the hub sends one, is in
    // The default wait has run out: still pending.
    now = 1000 + (acknowledges ? TRouteRequests::ConfirmWaitMs : TRouteRequests::AnswerWaitMs);
    requests.Tick();
    QVERIFY(settled.isEmpty());
    now = 1000 + waitMs - 1;
    requests.Tick();
    QVERIFY(settled.isEmpty());
    now += 1;
    requests.Tick();
    QCOMPARE(settled, QList<TRouteOutcome>{TRouteOutcome::rroNotConfirmed});
}

} // namespace tst_core_delivery

QUARVEL_TEST_GUILESS_MAIN(tst_core_delivery, tst_core_delivery::TestDelivery)
#include "tst_core_delivery.moc"
