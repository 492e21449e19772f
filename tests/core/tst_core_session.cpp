// The hub session's one sending path: routes, labels and locks are followed until the hub has
// answered them, each outcome said in words; a request waits for the link without a deadline; the
// history knows what this panel asked for; protected outputs are asked about through the consent.

#include "control/uHubSession.h"
#include "control/uOperatorSettings.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_session {

namespace {

// Answers every question about outputs on air as told, and counts them.
struct TConsent : IProtectedConsent {
    bool answer = false;
    QStringList asked;
    bool ConfirmProtected(const QString& question) override {
        asked << question;
        return answer;
    }
};

struct TSession {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat};
    TTestClocks clocks;
    THubSession session{settings, clocks.Steady(), clocks.Wall()};
    TVideoHub& hub = session.Hub();
    QStringList notices;

    TSession() {
        DescribeHub(hub, QStringLiteral("AAAA00000001"), 8);
        Access::TakeCommands(hub);
        QObject::connect(&session, &THubSession::Notice, [this](const QString& text) { notices << text; });
    }
    // Time passes and the session's polling step runs (the link is never up: nothing is written
    // but what the test writes).
    void Pass(qint64 ms) {
        clocks.Advance(ms);
        session.Maintain();
    }
    QString LatestOrigin() const {
        return session.History().Count() == 0
                   ? QString()
                   : (session.History().Newest(0).origin == THistoryOrigin::hoThisPanel ? QStringLiteral("this panel")
                                                                                        : QStringLiteral("elsewhere"));
    }
};

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void routeWaitsForTheLinkWithoutADeadline();
    void labelAndLockOutcomesAreSaid_data();
    void labelAndLockOutcomesAreSaid();
    void renamesAndLocksAreThisPanels();
    void protectedOutputsAskTheConsent();
    void takeWhileTheLinkIsDownSaysSo();
    void anotherHubWithoutAnIDStartsOver();
    void lostLocksAreSaidAndTakenAgain();
    void salvoFolderPerHub();
};

// A route asked for while the link is down is not reported "not confirmed" while it waits; once its
// block has left, the hub's silence counts from then. When the hub then confirms it, it is this
// panel's.
void TestSession::routeWaitsForTheLinkWithoutADeadline() {
    TSession s;
    QCOMPARE(s.session.SendRoutes({{"2", "5"}}).size(), 1);
    s.Pass(3 * TRouteRequests::AnswerWaitMs);
    QVERIFY(s.session.Requests().IsPending(TPortKey::Video("2")));
    QVERIFY(s.session.Requests().WaitingForLink(TPortKey::Video("2")));
    QCOMPARE(s.notices, QStringList());

    QCOMPARE(TakeRoutingBlocks(s.hub), (QList<QStringList>{{"2 5"}})); // the link is back: written
    QVERIFY(!s.session.Requests().WaitingForLink(TPortKey::Video("2")));
    s.Pass(TRouteRequests::AnswerWaitMs - 1);
    QCOMPARE(s.notices, QStringList());
    ReportRoutes(s.hub, {{"2", "5"}});
    QVERIFY(!s.session.Requests().IsPending(TPortKey::Video("2")));
    QCOMPARE(s.LatestOrigin(), QStringLiteral("this panel"));
    QVERIFY(s.session.Undo().CanUndo());
    s.Pass(TRouteRequests::AnswerWaitMs);
    QCOMPARE(s.notices, QStringList());

    // Written and never answered: not confirmed, counted from the write.
    s.session.SendRoutes({{"3", "6"}});
    s.Pass(TRouteRequests::AnswerWaitMs);
    TakeRoutingBlocks(s.hub);
    s.Pass(TRouteRequests::AnswerWaitMs - 1);
    QCOMPARE(s.notices, QStringList());
    s.Pass(1);
    QCOMPARE(s.notices, QStringList{QStringLiteral("Route from In 6 to Out 3 was not confirmed by the hub")});
}

void TestSession::labelAndLockOutcomesAreSaid_data() {
    QTest::addColumn<QString>("request"); // "label" or "lock"
    QTest::addColumn<QString>("hubDoes");
    QTest::addColumn<QString>("notice"); // "" for none
    const QString label = QStringLiteral("The new label of output 4 Out 3");
    const QString lock = QStringLiteral("The lock change of output 4 Out 3");
    for (const QString& request : {QStringLiteral("label"), QStringLiteral("lock")}) {
        const QString name = request == QLatin1String("label") ? label : lock;
        const QByteArray r = request.toUtf8();
        QTest::newRow(r + ", carried out") << request << "carry out" << QString();
        QTest::newRow(r + ", refused") << request << "NAK" << name + QStringLiteral(" was refused by the hub");
        QTest::newRow(r + ", acknowledged, nothing reported")
            << request << "ACK" << name + QStringLiteral(" was not confirmed by the hub");
        QTest::newRow(r + ", never answered")
            << request << "silence" << name + QStringLiteral(" was not confirmed by the hub");
        QTest::newRow(r + ", dropped before it was sent")
            << request << "disconnect" << name + QStringLiteral(" was not sent");
    }
}

// Labels and locks are followed like routes: every way a request can end is said in words.
void TestSession::labelAndLockOutcomesAreSaid() {
    QFETCH(QString, request);
    QFETCH(QString, hubDoes);
    QFETCH(QString, notice);
    TSession s;
    const bool label = request == QLatin1String("label");
    const quint64 tag = label ? s.session.SetLabels(TVideoHubIOKind::vhkOutput, {{"3", "Program"}})
                              : s.session.SetLock("3", TVideoHubIOLockOperation::vhloLock);
    QVERIFY(tag != 0);
    QCOMPARE(s.session.PortRequests().size(), 1);
    if (hubDoes == QLatin1String("disconnect")) {
        s.hub.Disconnect();
    } else {
        Access::WriteCommands(s.hub);
        if (hubDoes == QLatin1String("NAK")) {
            Access::FeedAndApply(s.hub, "NAK\n\n");
        } else if (hubDoes == QLatin1String("ACK")) {
            Access::FeedAndApply(s.hub, "ACK\n\n");
            s.Pass(THubSession::ConfirmWaitMs);
        } else if (hubDoes == QLatin1String("silence")) {
            s.Pass(TRouteRequests::AnswerWaitMs);
        } else {
            Access::FeedAndApply(s.hub, label ? QByteArray("ACK\n\nOUTPUT LABELS:\n3 Program\n\n")
                                              : QByteArray("ACK\n\nVIDEO OUTPUT LOCKS:\n3 O\n\n"));
            QCOMPARE(s.LatestOrigin(), QStringLiteral("this panel"));
            s.Pass(TRouteRequests::AnswerWaitMs);
        }
    }
    QCOMPARE(s.notices.filter(QStringLiteral("output 4")), notice.isEmpty() ? QStringList() : QStringList{notice});
    QVERIFY(s.session.PortRequests().isEmpty());
}

// What this panel renamed, unlocked or loaded from a labels file is this panel's in the history;
// the same change by somebody else is not.
void TestSession::renamesAndLocksAreThisPanels() {
    TSession s;
    s.session.SetLabels(TVideoHubIOKind::vhkInput, {{"1", "Camera\r\n2"}});
    Access::WriteCommands(s.hub);
    Report(s.hub, "INPUT LABELS", {{"1", "Camera  2"}});
    QCOMPARE(s.LatestOrigin(), QStringLiteral("this panel"));
    Report(s.hub, "INPUT LABELS", {{"1", "Camera Two"}});
    QCOMPARE(s.LatestOrigin(), QStringLiteral("elsewhere"));

    Report(s.hub, "VIDEO OUTPUT LOCKS", {{"5", "O"}});
    s.session.SetLock("5", TVideoHubIOLockOperation::vhloUnlock);
    Report(s.hub, "VIDEO OUTPUT LOCKS", {{"5", "U"}});
    QCOMPARE(s.LatestOrigin(), QStringLiteral("this panel"));

    s.session.SendLabelBlocks({QStringLiteral("OUTPUT LABELS:"), QStringLiteral("6 Monitor"), QString(),
                               QStringLiteral("INPUT LABELS:"), QStringLiteral("7 Replay")});
    Report(s.hub, "INPUT LABELS", {{"7", "Replay"}});
    QCOMPARE(s.LatestOrigin(), QStringLiteral("this panel"));
    Report(s.hub, "OUTPUT LABELS", {{"6", "Monitor"}});
    QCOMPARE(s.LatestOrigin(), QStringLiteral("this panel"));
}

// A route onto a protected output is sent only with the operator's consent; without anyone to ask,
// it is not sent. Routes onto other outputs go either way.
void TestSession::protectedOutputsAskTheConsent() {
    TSession s;
    s.session.Protected().SetProtected(QStringLiteral("2"), true);
    QCOMPARE(s.session.SendRoutes({{"2", "5"}, {"3", "5"}}), (TVideoHubRoutes{{"3", "5"}}));
    TConsent consent;
    s.session.SetConsent(&consent);
    QCOMPARE(s.session.SendRoutes({{"2", "6"}}), TVideoHubRoutes());
    QCOMPARE(consent.asked, QStringList{QStringLiteral("Output 3 Out 2 is on air. Change its route?")});
    consent.answer = true;
    QCOMPARE(s.session.SendRoutes({{"2", "6"}}), (TVideoHubRoutes{{"2", "6"}}));
    QCOMPARE(consent.asked.size(), 2);
}

// A take while the link is down sends nothing and says so; the stage stays for when it is back.
void TestSession::takeWhileTheLinkIsDownSaysSo() {
    TSession s;
    s.session.SetTakeMode(true);
    s.session.ChooseRoute(QStringLiteral("1"), QStringLiteral("4"));
    QCOMPARE(s.session.Stage().Count(), 1);
    QSignalSpy taken(&s.session, &THubSession::Taken);
    s.session.TakeStaged();
    QCOMPARE(taken.count(), 0);
    QCOMPARE(s.hub.QueueLen(), 0);
    QCOMPARE(s.notices, QStringList{QStringLiteral("Take: nothing was sent, the link to the hub is down")});
    QCOMPARE(s.session.Stage().Count(), 1);
    s.session.UndoLast();
    QCOMPARE(s.notices.last(), QStringLiteral("Undo: nothing was sent, the link to the hub is down"));
}

// Undo steps and protected marks belong to one hub: another hub without a Unique ID (other model and
// counts) inherits neither, and the first one's marks are there again when it is back.
void TestSession::anotherHubWithoutAnIDStartsOver() {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat);
    TTestClocks clocks;
    THubSession session(settings, clocks.Steady(), clocks.Wall());
    TVideoHub& hub = session.Hub();
    Access::FeedAndApply(hub, HubDescription(QString(), 8).replace("Test Hub", "Hub A"));
    session.Protected().SetProtected(QStringLiteral("2"), true);
    TConsent consent;
    consent.answer = true;
    session.SetConsent(&consent);
    session.SendRoutes({{"3", "5"}});
    TakeRoutingBlocks(hub);
    ReportRoutes(hub, {{"3", "5"}});
    QVERIFY(session.Undo().CanUndo());
    const QString first = hub.Identity();
    QVERIFY(!first.isEmpty());

    Access::FeedAndApply(hub, HubDescription(QString(), 12).replace("Test Hub", "Hub B"));
    QVERIFY(hub.Identity() != first);
    QVERIFY(!session.Undo().CanUndo());
    QVERIFY(session.Protected().Protected().isEmpty());
    QVERIFY(session.Protected().NeedConfirmation({{"2", "7"}}).isEmpty());
    // Hub B's own change is B's, not a change to A's routing.
    ReportRoutes(hub, {{"3", "6"}});
    QCOMPARE(session.Protected().Warnings().size(), 0);

    Access::FeedAndApply(hub, HubDescription(QString(), 8).replace("Test Hub", "Hub A"));
    QCOMPARE(hub.Identity(), first);
    QCOMPARE(KeyTexts(session.Protected().Protected()), QStringList{"2"});
}

// A lock this panel held that the hub reports gone (released when the link broke, or forced by
// another client) is said, kept, and asked for again by Lock again; an unlock of its own is not lost.
void TestSession::lostLocksAreSaidAndTakenAgain() {
    TSession s;
    QSignalSpy lost(&s.session, &THubSession::LostLocksChanged);
    Report(s.hub, "VIDEO OUTPUT LOCKS", {{"3", "O"}, {"4", "O"}, {"5", "O"}});
    s.session.SetLock(QStringLiteral("5"), TVideoHubIOLockOperation::vhloUnlock);
    Access::TakeCommands(s.hub);
    Report(s.hub, "VIDEO OUTPUT LOCKS", {{"3", "U"}, {"4", "L"}, {"5", "U"}});
    QCOMPARE(KeyTexts(s.session.LostLocks()), (QStringList{"3", "4"}));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(s.notices,
             (QStringList{QStringLiteral("The lock this panel held on output 4 Out 3 is gone (the hub released it); "
                                         "Hub > Lock again takes it back"),
                          QStringLiteral("The lock this panel held on output 5 Out 4 is gone (another client holds it "
                                         "now); Hub > Lock again takes it back")}));
    QCOMPARE(s.session.LockAgain(), 2);
    QVERIFY(s.session.LostLocks().isEmpty());
    QCOMPARE(Access::TakeCommands(s.hub),
             (QList<QByteArray>{"VIDEO OUTPUT LOCKS:\n3 O\n\n", "VIDEO OUTPUT LOCKS:\n4 O\n\n"}));
}

// Each hub keeps its own salvo folder; a hub that has none starts with the one last chosen.
void TestSession::salvoFolderPerHub() {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat);
    SetSalvoFolderSetting(settings, QStringLiteral("Studio A"), QStringLiteral("/salvos/a"));
    SetSalvoFolderSetting(settings, QStringLiteral("Studio/B"), QStringLiteral("/salvos/b"));
    QCOMPARE(SalvoFolderSetting(settings, QStringLiteral("Studio A")), QStringLiteral("/salvos/a"));
    QCOMPARE(SalvoFolderSetting(settings, QStringLiteral("Studio/B")), QStringLiteral("/salvos/b"));
    QCOMPARE(SalvoFolderSetting(settings, QStringLiteral("Studio C")), QStringLiteral("/salvos/b"));
    QCOMPARE(SalvoFolderSetting(settings), QStringLiteral("/salvos/b"));
}

} // namespace tst_core_session

QUARVEL_TEST_GUILESS_MAIN(tst_core_session, tst_core_session::TestSession)
#include "tst_core_session.moc"
