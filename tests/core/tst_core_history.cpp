// The history of the hub's changes: who made each change, the hub describing itself kept out, the
// ring of the latest changes, the port filter, the CSV export read back, the routing as it was before
// a change, and the latest sources of an output.

#include "common/uCsv.h"
#include "common/uTextFiles.h"
#include "control/uHistory.h"
#include "control/uRouteRequests.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_history {

using TNoteAction = std::function<void(THistory&)>;
} // namespace tst_core_history
// Q_DECLARE_METATYPE must stand outside any namespace; it lets a TNoteAction be a QTest data
// column.
Q_DECLARE_METATYPE(tst_core_history::TNoteAction)
namespace tst_core_history {

namespace {

QString OriginName(THistoryOrigin origin) {
    // Only hoThisPanel reads "this panel"; any other origin is "elsewhere".
    return origin == THistoryOrigin::hoThisPanel ? QStringLiteral("this panel") : QStringLiteral("elsewhere");
}

// "port after origin" of every kept change, newest first.
QStringList Described(const THistory& history) {
    QStringList out;
    for (qsizetype i = 0; i < history.Count(); ++i) {
        // Newest(0) is the latest change, so the list runs newest first, as "2 3 this panel".
        const THistoryEntry& e = history.Newest(i);
        out.append(QStringLiteral("%1 %2 %3").arg(e.port, e.after, OriginName(e.origin)));
    }
    return out;
}

// A strict RFC 4180 reader: records end in CR LF, a quoted field may hold anything (quotes doubled),
// a quote inside an unquoted field or a bare CR or LF outside quotes is an error (ok false).
QList<QStringList> ParseCsv(const QString& text, bool& ok) {
    QList<QStringList> records;
    QStringList record;
    QString field;
    // ok stays false through every early return, each of which marks malformed input with an empty
    // list.
    ok = false;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // A quote opens a quoted field only at the start of a field; a quote after unquoted text
        // fails.
        if (text[i] == u'"') {
            if (!field.isEmpty())
                return {};
            ++i;
            for (;; ++i) {
                if (i >= n)
                    return {};
                if (text[i] == u'"') {
                    // Two quotes in a row inside a quoted field stand for one quote: "a""b" reads
                    // as a"b.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
            // After the closing quote only a comma, a CR or the end of the text may follow.
            if (i < n && text[i] != u',' && text[i] != u'\r')
                return {};
            continue;
        }
        // A comma ends the field; an empty field between two commas is kept as an empty string.
        if (text[i] == u',') {
            record.append(field);
            field.clear();
            ++i;
        } else if (text[i] == u'\r') {
            // A CR must be followed by LF; together they end both the field and the record.
            if (i + 1 >= n || text[i + 1] != u'\n')
                return {};
            record.append(field);
            field.clear();
            records.append(record);
            record.clear();
            i += 2;
        } else if (text[i] == u'\n') {
            // An LF outside quotes without a CR before it is malformed.
            return {};
        } else {
            field += text[i++];
        }
    }
    // Text left in a record or field means the last record had no CR LF: "a,b" alone fails,
    // "a,b\r\n" gives one record of two fields, and empty text gives no records with ok true.
    ok = record.isEmpty() && field.isEmpty(); // the last record ended in CR LF
    return records;
}

// The panel's objects on a hub model fed without a network; with ports, a hub described first.
struct TPanel {
    // Members are built in declaration order, so the clocks and the hub exist before the requests,
    // the classifier and the history that take them.
    TTestClocks clocks;
    TVideoHub hub;
    TRouteRequests requests{hub, clocks.Steady()};
    TChangeOrigins classifier{hub, requests};
    THistory history{hub, classifier, clocks.Wall(), clocks.Steady()};

    // Zero ports leave the hub undescribed, for tests that feed a description themselves.
    explicit TPanel(int ports = 4) {
        if (ports > 0)
            DescribeHub(hub, QStringLiteral("AAAA00000001"), ports);
    }
};

// The same on a hub on the loopback with every output on input 0.
struct TConnectedPanel : TPanel {
    // Built after the TPanel(0) base, so the hub learns its state only from this peer once Connect
    // succeeds; every output starts on input 0.
    TLoopbackHub peer{HubDescription(QStringLiteral("AAAA00000001"), 4)};

    TConnectedPanel() : TPanel(0) {}
    // True when the hub model connected to the loopback peer with 4 ports.
    bool Connect() { return ConnectToLoopback(hub, peer, 4); }
};

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    void routeOrigin_data();
    void routeOrigin();
    void labelAndLockOrigin_data();
    void labelAndLockOrigin();
    void hubDescribingItselfIsNoChange();
    void madeWhileAHubIsConnected();
    void keepsTheLatestChanges();
    void filterByPort_data();
    void filterByPort();
    void csvField_data();
    void csvField();
    void csvReadsBack_data();
    void csvReadsBack();
    void csvLabelsAsTheyWere();
    void routesBefore_data();
    void routesBefore();
    void routesBeforeStayOnTheirHub();
    void lastSources();
    void portNumbersWithoutHashing_data();
    void portNumbersWithoutHashing();
};

void TestHistory::routeOrigin_data() {
    QTest::addColumn<QString>("request");    // "output input" the panel asks for, or ""
    QTest::addColumn<QString>("hubAnswers"); // to the routing block: confirm, nak, ack, confirm+other
    QTest::addColumn<QByteArray>("later");   // a block the hub sends afterwards by itself
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("this panel's route, confirmed")
        << "2 3"
        << "confirm" << QByteArray() << QStringList{"2 3 this panel"};
    // A refused request does not make the hub's later report of the same route this panel's.
    QTest::newRow("refused, then the hub moves it anyway")
        << "2 3"
        << "nak" << QByteArray("VIDEO OUTPUT ROUTING:\n2 3\n\n") << QStringList{"2 3 elsewhere"};
    // An acknowledged request that waited past ConfirmWaitMs no longer claims the report that
    // comes afterwards.
    QTest::newRow("not confirmed in time, then reported")
        << "2 3"
        << "ack" << QByteArray("VIDEO OUTPUT ROUTING:\n2 3\n\n") << QStringList{"2 3 elsewhere"};
    QTest::newRow("another client") << ""
                                    << "" << QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n\n")
                                    << QStringList{"1 2 elsewhere"};
    // One block confirms output 2 and carries another client's route for output 1; only the
    // requested route counts as this panel's, each line is a change of its own, and the later line
    // is the newer.
    QTest::newRow("confirmed beside another client's change in one block")
        << "2 3"
        << "confirm+other" << QByteArray() << QStringList{"2 3 this panel", "1 2 elsewhere"};
    // A confirmed route stays this panel's; the later move of the same output by another client is
    // a new, newer change.
    QTest::newRow("confirmed, then another client moves it on")
        << "2 3"
        << "confirm" << QByteArray("VIDEO OUTPUT ROUTING:\n2 1\n\n")
        << QStringList{"2 1 elsewhere", "2 3 this panel"};
}

void TestHistory::routeOrigin() {
    QFETCH(QString, request);
    QFETCH(QString, hubAnswers);
    QFETCH(QByteArray, later);
    QFETCH(QStringList, expected);
    TConnectedPanel panel;
    // The peer answers every non-routing block with ACK; a routing block gets NAK, a bare ACK, ACK
    // plus a block of two routes, or by default ACK followed by the same block, which reports the
    // route as made.
    panel.peer.SetAnswer([&](const QByteArray& block) -> QByteArray {
        if (!block.startsWith("VIDEO OUTPUT ROUTING:"))
            return "ACK\n\n";
        if (hubAnswers == "nak")
            return "NAK\n\n";
        if (hubAnswers == "ack")
            return "ACK\n\n";
        if (hubAnswers == "confirm+other")
            return "ACK\n\nVIDEO OUTPUT ROUTING:\n1 2\n2 3\n\n";
        return "ACK\n\n" + block;
    });
    QVERIFY(panel.Connect());
    QCOMPARE(panel.history.Count(), 0);
    if (!request.isEmpty()) {
        const QStringList route = request.split(u' ');
        // The request for one route gives a list of one.
        QCOMPARE(panel.requests.Request({{route[0], route[1]}}).size(), 1);
        if (hubAnswers == "ack") {
            // Once the hub has acknowledged, the test clock moves on by ConfirmWaitMs and Tick
            // runs, so the request runs out unconfirmed before the routing is reported.
            QVERIFY(
                PollUntil(panel.hub, [&] { return panel.requests.Pending().value(TPortKey::Video(route[0])).acknowledged; }));
            panel.clocks.Advance(TRouteRequests::ConfirmWaitMs);
            panel.requests.Tick();
        }
        // Whether confirmed, refused or run out, the request must leave the pending set before
        // origins are checked.
        QVERIFY(PollUntil(panel.hub, [&] { return !panel.requests.IsPending(TPortKey::Video(route[0])); }));
    }
    if (!later.isEmpty()) {
        // Total counts every recorded change, so waiting for it to grow waits for the unprompted
        // block to be recorded.
        const quint64 before = panel.history.Total();
        panel.peer.Send(later);
        QVERIFY(PollUntil(panel.hub, [&] { return panel.history.Total() > before; }));
    }
    QCOMPARE(Described(panel.history), expected);
}

void TestHistory::labelAndLockOrigin_data() {
    QTest::addColumn<QByteArray>("before"); // fed first; its changes are not looked at
    QTest::addColumn<TNoteAction>("note");  // what the panel announced
    QTest::addColumn<int>("waitMs");        // until the hub reports
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("origin");

    const TNoteAction none = [](THistory&) {};
    const TNoteAction programLabel = [](THistory& h) {
        h.NoteRequest(THubChangeKind::hckOutputLabel, QStringLiteral("1"), QStringLiteral("Program"));
    };
    const QByteArray programBlock = "OUTPUT LABELS:\n1 Program\n\n";
    // A label noted 100 ms before the hub reports it is this panel's.
    QTest::newRow("label asked for") << QByteArray() << programLabel << 100 << programBlock << "this panel";
    QTest::newRow("label asked for, just in time")
        << QByteArray() << programLabel << THistory::NoteWaitMs << programBlock << "this panel";
    QTest::newRow("label asked for too long ago")
        << QByteArray() << programLabel << THistory::NoteWaitMs + 1 << programBlock << "elsewhere";
    // The note holds a line end where the hub received a blank; the report "Pro gram" still
    // matches it.
    QTest::newRow("label with a line end, the hub got a blank")
        << QByteArray() << TNoteAction([](THistory& h) {
               h.NoteRequest(THubChangeKind::hckOutputLabel, QStringLiteral("1"),
                             QStringLiteral("Pro\ngram"));
           })
        << 100 << QByteArray("OUTPUT LABELS:\n1 Pro gram\n\n") << "this panel";
    QTest::newRow("another label than asked for")
        << QByteArray() << programLabel << 100 << QByteArray("OUTPUT LABELS:\n1 Studio\n\n") << "elsewhere";
    // A note for an input label does not claim an output label with the same port and text.
    QTest::newRow("asked for an input label, an output label changed")
        << QByteArray() << TNoteAction([](THistory& h) {
               h.NoteRequest(THubChangeKind::hckInputLabel, QStringLiteral("1"), QStringLiteral("Program"));
           })
        << 100 << programBlock << "elsewhere";
    QTest::newRow("another client's label") << QByteArray() << none << 100 << programBlock << "elsewhere";
    // A lock reported as O, owned by this client, is this panel's without any note.
    QTest::newRow("lock becomes ours")
        << QByteArray() << none << 100 << QByteArray("VIDEO OUTPUT LOCKS:\n1 O\n\n") << "this panel";
    QTest::newRow("lock taken by another client")
        << QByteArray() << none << 100 << QByteArray("VIDEO OUTPUT LOCKS:\n1 L\n\n") << "elsewhere";
    // From O to U after this panel noted an unlock is its own change; the same change without a
    // note (last row) was forced by another client.
    QTest::newRow("unlock asked for")
        << QByteArray("VIDEO OUTPUT LOCKS:\n1 O\n\n") << TNoteAction([](THistory& h) {
               h.NoteLock(TPortKey::Video("1"), TVideoHubIOLockOperation::vhloUnlock);
           })
        << 100 << QByteArray("VIDEO OUTPUT LOCKS:\n1 U\n\n") << "this panel";
    QTest::newRow("our lock forced open by another client")
        << QByteArray("VIDEO OUTPUT LOCKS:\n1 O\n\n") << none << 100
        << QByteArray("VIDEO OUTPUT LOCKS:\n1 U\n\n") << "elsewhere";
}

void TestHistory::labelAndLockOrigin() {
    QFETCH(QByteArray, before);
    QFETCH(TNoteAction, note);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, block);
    QFETCH(QString, origin);
    TPanel p;
    // The blocks fed first are applied before the total is taken, so only the block under test is
    // counted.
    Access::FeedAndApply(p.hub, before);
    const quint64 total = p.history.Total();
    note(p.history);
    p.clocks.Advance(waitMs);
    Access::FeedAndApply(p.hub, block);
    // The block adds exactly one change, the newest, on port 1.
    QCOMPARE(p.history.Total(), total + 1);
    QCOMPARE(OriginName(p.history.Newest(0).origin), origin);
    QCOMPARE(p.history.Newest(0).port, QStringLiteral("1"));
}

// What a hub reports when a connection comes up is its state, not a change; what differs after a
// reconnect to the same hub changed while the link was down; another hub starts over.
void TestHistory::hubDescribingItselfIsNoChange() {
    TPanel p(0);
    QByteArray first = HubDescription(QStringLiteral("AAAA00000001"), 4);
    // Output 3 is already locked by another client in the description; that is state, so nothing
    // is recorded.
    first += "VIDEO OUTPUT LOCKS:\n3 L\n\n"; // locked by another client when we come
    Access::FeedAndApply(p.hub, first);
    QCOMPARE(p.history.Count(), 0);

    // An output that was unlocked when we came has its lock taken: a change.
    Access::FeedAndApply(p.hub, "VIDEO OUTPUT LOCKS:\n2 L\n\n");
    QCOMPARE(Described(p.history), QStringList{"2 L elsewhere"});

    p.hub.Disconnect();
    // The same hub described again after a disconnect, with output 1 on input 3: each difference
    // from the state before is recorded as another client's, here the route of output 1 and the
    // locks of outputs 2 and 3, now unlocked.
    Access::FeedAndApply(p.hub, HubDescription(QStringLiteral("AAAA00000001"), 4).replace("1 0\n", "1 3\n"));
    QCOMPARE(Described(p.history),
             (QStringList{"3 U elsewhere", "2 U elsewhere", "1 3 elsewhere", "2 L elsewhere"}));

    p.hub.Disconnect();
    const quint64 total = p.history.Total();
    // A hub with another ID: its different route and input label are its state, so the total does
    // not grow.
    QByteArray other = HubDescription(QStringLiteral("BBBB00000002"), 4).replace("2 0\n", "2 1\n");
    other.replace("INPUT LABELS:\n0 In 0", "INPUT LABELS:\n0 Satellite");
    Access::FeedAndApply(p.hub, other);
    QCOMPARE(p.history.Total(), total);
    // The first change after that description is recorded as usual.
    ReportRoutes(p.hub, {{"2", "2"}});
    QCOMPARE(Described(p.history).first(), QStringLiteral("2 2 elsewhere"));
}

// A history made when the hub model already holds a hub's state takes the next changes for changes.
void TestHistory::madeWhileAHubIsConnected() {
    // Built without the test clocks, and the history only after DescribeHub; each of the four
    // later reports is still recorded, newest first.
    TVideoHub hub;
    TRouteRequests requests(hub);
    DescribeHub(hub, QStringLiteral("AAAA00000001"), 4);
    TChangeOrigins classifier(hub, requests);
    THistory history(hub, classifier);
    ReportRoutes(hub, {{"1", "2"}});
    Report(hub, "VIDEO OUTPUT LOCKS", {{"2", "L"}});
    Report(hub, "OUTPUT LABELS", {{"3", "Studio"}});
    Report(hub, "INPUT LABELS", {{"0", "Satellite"}});
    QCOMPARE(Described(history),
             (QStringList{"0 Satellite elsewhere", "3 Studio elsewhere", "2 L elsewhere", "1 2 elsewhere"}));
}

// The ring keeps the latest Limit changes; the oldest drop off, serials go on.
void TestHistory::keepsTheLatestChanges() {
    TPanel p(2);
    QCOMPARE(p.history.Count(), 0);
    const qsizetype extra = 5;
    // Limit plus 5 changes: serials 1 to 5 drop off and 6 to Limit + 5 remain.
    const qsizetype total = THistory::Limit + extra;
    THubChanges batch;
    QString label = QStringLiteral("Out 0");
    qsizetype recordedSignals = 0;
    // Recorded carries how many changes were recorded, so the sum must equal the number emitted
    // across all batches.
    connect(&p.history, &THistory::Recorded, this, [&](qsizetype n) { recordedSignals += n; });
    for (qsizetype n = 1; n <= total; ++n) {
        const QString next = QStringLiteral("L%1").arg(n);
        // Each change sets output 0's label from the previous one to the next, so change n has
        // before L(n-1) and after Ln.
        batch.append(
            {THubChangeKind::hckOutputLabel, TVideoHubIOKind::vhkOutput, QStringLiteral("0"), label, next});
        label = next;
        // Changes go straight into the hub's Changed signal, in batches of 1000 plus a final
        // shorter one, without any parsing.
        if (batch.size() == 1000 || n == total) {
            emit p.hub.Changed(batch);
            batch.clear();
        }
    }
    QCOMPARE(recordedSignals, total);
    QCOMPARE(p.history.Count(), THistory::Limit);
    QCOMPARE(p.history.Total(), quint64(total));
    QCOMPARE(p.history.Newest(0).after, QStringLiteral("L%1").arg(total));
    // The oldest kept change is serial 6, with after L6.
    QCOMPARE(p.history.Newest(THistory::Limit - 1).after, QStringLiteral("L%1").arg(extra + 1));
    // A dropped serial is not found, and Row gives a row whose serial is 0.
    QVERIFY(!p.history.Find(quint64(extra)));
    QCOMPARE(p.history.Row(quint64(extra)).serial, quint64(0));
    QVERIFY(p.history.Find(quint64(extra + 1)));
    QCOMPARE(p.history.Find(quint64(extra + 1))->before, QStringLiteral("L%1").arg(extra));
    QCOMPARE(p.history.Find(quint64(total / 2))->after, QStringLiteral("L%1").arg(total / 2));
    // A serial not yet given out is not found either.
    QVERIFY(!p.history.Find(quint64(total + 1)));
    // An empty filter matches every kept change, newest serial first.
    const QList<quint64> all = p.history.Matching(QString());
    QCOMPARE(all.size(), THistory::Limit);
    QCOMPARE(all.first(), quint64(total));
    QCOMPARE(all.last(), quint64(extra + 1));
}

void TestHistory::filterByPort_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<quint64>>("serials");
    // The changes (serial: what): 1 output 1 "Out 0" -> "Studio A"; 2 route of output 1 (Studio A);
    // 3 output 1 "Studio A" -> "Program"; 4 route of output 1 (Program); 5 route of output 11
    // ("Out 10"); 6 input 2 "In 1" -> "Camera, 1"; 7 lock of output 10 ("Out 9").
    QTest::newRow("nothing typed") << "" << QList<quint64>{7, 6, 5, 4, 3, 2, 1};
    // "1" names port "0" (changes 1 to 4) and is held by the labels "Out 10" (change 5) and "In 1"
    // or "Camera, 1" (change 6); change 7, on output 10 labelled "Out 9", has neither.
    QTest::newRow("number counts from 1, labels holding it too") << "1" << QList<quint64>{6, 5, 4, 3, 2, 1};
    QTest::newRow("two digits") << "11" << QList<quint64>{5};
    // After trimming, "10" is output port "9" (change 7) and part of the label "Out 10" (change
    // 5).
    QTest::newRow("number with blanks around") << "  10 " << QList<quint64>{7, 5};
    // "0" names no port, so only labels hold it: the "Out 0" that change 1 replaced, and "Out 10"
    // at change 5.
    QTest::newRow("zero is no operator number") << "0" << QList<quint64>{5, 1};
    // Changes 1 to 3 were made while output 1 was labelled "Studio A", although it is "Program"
    // now.
    QTest::newRow("label at the time, not now") << "studio" << QList<quint64>{3, 2, 1};
    QTest::newRow("letter case ignored") << "PROGRAM" << QList<quint64>{4, 3};
    QTest::newRow("input label with a comma") << "camera," << QList<quint64>{6};
    QTest::newRow("no such port") << "Satellite" << QList<quint64>{};
}

void TestHistory::filterByPort() {
    QFETCH(QString, filter);
    QFETCH(QList<quint64>, serials);
    TPanel p(12);
    Report(p.hub, "OUTPUT LABELS", {{"0", "Studio A"}});
    ReportRoutes(p.hub, {{"0", "11"}});
    Report(p.hub, "OUTPUT LABELS", {{"0", "Program"}});
    ReportRoutes(p.hub, {{"0", "5"}});
    ReportRoutes(p.hub, {{"10", "1"}});
    Report(p.hub, "INPUT LABELS", {{"1", "Camera, 1"}});
    Report(p.hub, "VIDEO OUTPUT LOCKS", {{"9", "L"}});
    QCOMPARE(p.history.Total(), quint64(7));
    QCOMPARE(p.history.Matching(filter), serials);
    // Rows gives the same changes, in the same order, as Matching.
    const QList<THistoryRow> rows = p.history.Rows(filter);
    QCOMPARE(rows.size(), serials.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i].serial, serials[i]);
    // The second argument caps the number of rows, here at one.
    QCOMPARE(p.history.Rows(filter, 1).size(), std::min<qsizetype>(1, serials.size()));
}

void TestHistory::csvField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "Camera 1"
                           << "Camera 1";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    // A field with a quote is quoted and its quotes doubled: say "hi" is written as "say ""hi""".
    QTest::newRow("quotes doubled") << "say \"hi\""
                                    << "\"say \"\"hi\"\"\"";
    // Line ends inside a field force quotes and stay as they are.
    QTest::newRow("CR LF kept inside") << "a\r\nb"
                                       << "\"a\r\nb\"";
    QTest::newRow("LF alone kept inside") << "a\nb"
                                          << "\"a\nb\"";
    QTest::newRow("semicolon and blanks need no quotes") << " a; b "
                                                         << " a; b ";
    // What a spreadsheet would run as a formula is made text with an apostrophe before it.
    QTest::newRow("formula") << "=1+2"
                             << "'=1+2";
    QTest::newRow("plus") << "+CMD()"
                          << "'+CMD()";
    QTest::newRow("minus") << "-2+3"
                           << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    // A leading tab also gets the apostrophe.
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    // The apostrophe goes in first, then the field is quoted because it holds quotes and commas,
    // so the apostrophe ends up inside the quotes.
    QTest::newRow("formula that needs quotes") << "=HYPERLINK(\"http://x\",\"y\")"
                                               << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"";
    // Only the first character decides: = and - further in need nothing.
    QTest::newRow("only inside") << "a=b-c"
                                 << "a=b-c";
}

void TestHistory::csvField() {
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(CsvField(field), written);
}

void TestHistory::csvReadsBack_data() {
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << "Camera 1";
    QTest::newRow("comma") << "Cam 1, wide";
    QTest::newRow("quotes") << "The \"big\" one";
    QTest::newRow("CR LF inside") << "Line one\r\nline two";
    QTest::newRow("LF inside") << "Line one\nline two";
    // A CR alone inside a label must also come back unchanged.
    QTest::newRow("CR inside") << "Line one\rline two";
    QTest::newRow("all at once, not ASCII") << "\"Kamera\", Bühne\r\n2 \u2192 3,";
    // A lone quote is written as four quotes.
    QTest::newRow("only a quote") << "\"";
}

// The export read back with a strict RFC 4180 reader gives every field as it was.
void TestHistory::csvReadsBack() {
    QFETCH(QString, label);
    TPanel p;
    // The route change is serial 1; 1500 ms later the label change is serial 2, the newest.
    ReportRoutes(p.hub, {{"1", "2"}});
    p.clocks.Advance(1500);
    // The p.hub can send no line end inside a label; the records of the change can carry any text.
    emit p.hub.Changed({{THubChangeKind::hckOutputLabel, TVideoHubIOKind::vhkOutput, QStringLiteral("1"),
                         QStringLiteral("Out 1"), label}});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("p.history.csv"));
    p.history.ExportCsv(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The export starts with no UTF-8 byte order mark.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    bool ok = false;
    const QList<QStringList> records = ParseCsv(QString::fromUtf8(bytes), ok);
    QVERIFY(ok);
    // A header and one record per change.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0], (QStringList{"Time", "Port", "Label", "Change", "Before", "After", "By"}));
    const QList<THistoryRow> rows = p.history.Rows();
    QCOMPARE(rows.size(), 2);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const THistoryRow& r = rows[i];
        // Each record holds a row's fields in column order, the time with milliseconds.
        const QStringList expected{r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                   r.port,
                                   r.portLabel,
                                   r.change,
                                   r.before,
                                   r.after,
                                   r.by};
        QCOMPARE(records[i + 1], expected);
    }
    // The label change shows the new label both as the port's label and as the After value.
    QCOMPARE(records[1][2], label);
    QCOMPARE(records[1][5], label);
    // Port "1" is exported as "Output 2", the number operators see.
    QCOMPARE(records[1][1], QStringLiteral("Output 2"));
    QCOMPARE(records[2][3], QStringLiteral("Route"));
    // A route shows the input's number as operators see it and its label: input port 0 labelled
    // "In 0" reads "1 In 0".
    QCOMPARE(records[2][4], QStringLiteral("1 In 0"));
    QCOMPARE(records[2][5], QStringLiteral("3 In 2"));
    // Times are local times from the wall clock, and the two changes lie 1500 ms apart.
    QCOMPARE(rows[0].time, p.clocks.wall.toLocalTime());
    QCOMPARE(rows[1].time.msecsTo(rows[0].time), 1500);
}

// One batch from the hub: a route, then new labels for its ports, then another route. Each change
// is exported with the labels as they were when it was made, and a label a spreadsheet would run
// as a formula is exported as text.
void TestHistory::csvLabelsAsTheyWere() {
    TPanel p;
    // One batch: output port 1 moves to input 2, then gets "=Program", inputs 2 and 0 get new
    // labels, output 3 moves to input 2, and output 1 is locked by another client.
    Access::FeedAndApply(p.hub, "VIDEO OUTPUT ROUTING:\n1 2\n\nOUTPUT LABELS:\n1 =Program\n\n"
                                "INPUT LABELS:\n2 @Camera\n0 -Black\n\nVIDEO OUTPUT ROUTING:\n3 2\n\n"
                                "VIDEO OUTPUT LOCKS:\n1 L\n\n");
    ReportRoutes(p.hub, {{"1", "0"}});
    Report(p.hub, "OUTPUT LABELS", {{"1", "Later"}});
    // CsvRecords gives the header first, then the changes newest first, with labels unchanged;
    // mid(1, 5) below drops the time and By columns.
    const QList<QStringList> records = p.history.CsvRecords();
    QList<QStringList> shown;
    for (const QStringList& r : records.mid(1))
        shown.append(r.mid(1, 5)); // Port, Label, Change, Before, After
    // Within the batch labels go by their place in it: the first route still shows "1 In 0" and "3
    // In 2", while the route of output 4 already shows the new input labels, and the route of
    // output 2 keeps "=Program" though the port is "Later" now.
    const QList<QStringList> expected{
        {"Output 2", "Later", "Output label", "=Program", "Later"},
        {"Output 2", "=Program", "Route", "3 @Camera", "1 -Black"},
        {"Output 2", "=Program", "Lock", "Unlocked", "Locked by another client"},
        {"Output 4", "Out 3", "Route", "1 -Black", "3 @Camera"},
        {"Input 1", "-Black", "Input label", "In 0", "-Black"},
        {"Input 3", "@Camera", "Input label", "In 2", "@Camera"},
        {"Output 2", "=Program", "Output label", "Out 1", "=Program"},
        {"Output 2", "Out 1", "Route", "1 In 0", "3 In 2"},
    };
    QCOMPARE(shown, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    p.history.ExportCsv(path);
    const QStringList lines = ReadUserTextFile(path);
    // A header and eight changes.
    QCOMPARE(lines.size(), 9);
    // In the file the labels that start with =, @ or - get the apostrophe; "3 @Camera" starts with
    // a digit and stays as it is.
    QVERIFY2(lines[2].endsWith(",Output 2,'=Program,Route,3 @Camera,1 -Black,elsewhere"),
             qPrintable(lines[2]));
    QVERIFY2(lines[5].endsWith(",Input 1,'-Black,Input label,In 0,'-Black,elsewhere"), qPrintable(lines[5]));
    QVERIFY2(lines[6].endsWith(",Input 3,'@Camera,Input label,In 2,'@Camera,elsewhere"),
             qPrintable(lines[6]));
    // The oldest change, made before the new labels in the batch, keeps the labels the hub had
    // then.
    QVERIFY2(lines[8].endsWith(",Output 2,Out 1,Route,1 In 0,3 In 2,elsewhere"), qPrintable(lines[8]));
}

void TestHistory::routesBefore_data() {
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<TVideoHubRoutes>("routes");
    // The changes: 1 output 0 -> input 1; 2 output 1 -> 2; 3 output 0 -> 3; 4 a label;
    // 5 output 2 -> 1; 6 output 2 -> 0 (back). Now: 0 on 3, 1 on 2, 2 on 0, 3 on 0.
    QTest::newRow("before the first") << quint64(1) << TVideoHubRoutes{{"0", "0"}, {"1", "0"}};
    QTest::newRow("before the second") << quint64(2) << TVideoHubRoutes{{"0", "1"}, {"1", "0"}};
    // Before change 3 output 1 was already on 2, as now, so only output 0 differs.
    QTest::newRow("before the third") << quint64(3) << TVideoHubRoutes{{"0", "1"}};
    // Before changes 4 and 5 the routing was what it is now, since change 6 moved output 2 back.
    QTest::newRow("before a label change, nothing moved since") << quint64(4) << TVideoHubRoutes{};
    QTest::newRow("moved and moved back") << quint64(5) << TVideoHubRoutes{};
    QTest::newRow("before the latest") << quint64(6) << TVideoHubRoutes{{"2", "1"}};
    // A serial never given out, or 0, restores nothing.
    QTest::newRow("no such change") << quint64(7) << TVideoHubRoutes{};
    QTest::newRow("serial zero") << quint64(0) << TVideoHubRoutes{};
}

void TestHistory::routesBefore() {
    QFETCH(quint64, serial);
    QFETCH(TVideoHubRoutes, routes);
    TPanel p;
    ReportRoutes(p.hub, {{"0", "1"}});
    ReportRoutes(p.hub, {{"1", "2"}});
    ReportRoutes(p.hub, {{"0", "3"}});
    Report(p.hub, "OUTPUT LABELS", {{"3", "Studio"}});
    ReportRoutes(p.hub, {{"2", "1"}});
    ReportRoutes(p.hub, {{"2", "0"}});
    QCOMPARE(p.history.Total(), quint64(6));
    // RoutesBefore lists only outputs whose route then differs from the route now; VideoRoutes
    // reads them as a port-to-input map.
    QCOMPARE(VideoRoutes(p.history.RoutesBefore(serial)), routes);
    // Taking the routes gives the routing as it was then: nothing differs any more.
    if (!routes.isEmpty()) {
        QList<QPair<QString, QString>> items;
        for (auto it = routes.cbegin(); it != routes.cend(); ++it)
            items.append({it.key(), it.value()});
        // Reporting those routes as the hub's makes the routing match that time again.
        ReportRoutes(p.hub, items);
        QCOMPARE(VideoRoutes(p.history.RoutesBefore(serial)), TVideoHubRoutes());
    }
}

// A change made on another hub restores nothing on this one.
void TestHistory::routesBeforeStayOnTheirHub() {
    TPanel p;
    ReportRoutes(p.hub, {{"0", "1"}});
    QCOMPARE(VideoRoutes(p.history.RoutesBefore(1)), (TVideoHubRoutes{{"0", "0"}}));
    p.hub.Disconnect();
    DescribeHub(p.hub, QStringLiteral("BBBB00000002"), 4);
    // After another hub is described, its first route is serial 2; its description adds no change.
    ReportRoutes(p.hub, {{"0", "2"}});
    QCOMPARE(p.history.Total(), quint64(2));
    // Serial 1 was made on the first hub, so it restores nothing on the hub connected now.
    QCOMPARE(VideoRoutes(p.history.RoutesBefore(1)), TVideoHubRoutes());
    QCOMPARE(VideoRoutes(p.history.RoutesBefore(2)), (TVideoHubRoutes{{"0", "0"}}));
}

// The latest three sources of an output, newest first, with their times and origins.
void TestHistory::lastSources() {
    TPanel p;
    QVERIFY(p.history.LastSources(TPortKey::Video("0")).isEmpty());
    QCOMPARE(p.history.SourcesToolTip(QStringLiteral("0")), QString());
    const QDateTime start = p.clocks.wall;
    // Asking for input 1, and the report that follows, make this panel's change.
    QCOMPARE(p.requests.Request({{"0", "1"}}).size(), 1);
    ReportRoutes(p.hub, {{"0", "1"}}); // confirms this panel's request
    // Three more sources, a minute apart and reported together with output 1, come from another
    // client.
    for (const char* input : {"3", "2", "0"}) {
        p.clocks.Advance(60000);
        ReportRoutes(p.hub, {{"0", input}, {"1", input}});
    }
    const QList<THistorySource> sources = p.history.LastSources(TPortKey::Video("0"));
    // Without a count LastSources gives SourceCount sources, newest first.
    QCOMPARE(sources.size(), THistory::SourceCount);
    QCOMPARE(sources[0].input, QStringLiteral("0"));
    QCOMPARE(sources[0].inputLabel, QStringLiteral("In 0"));
    // The last report came 3 × 60000 ms = 180 s after start; times are local.
    QCOMPARE(sources[0].time, start.addSecs(180).toLocalTime());
    QCOMPARE(sources[1].input, QStringLiteral("2"));
    QCOMPARE(sources[2].input, QStringLiteral("3"));
    QCOMPARE(sources[2].origin, THistoryOrigin::hoElsewhere);
    // A count of 10 gives all four changes of output 0, the oldest being this panel's.
    const QList<THistorySource> all = p.history.LastSources(TPortKey::Video("0"), 10);
    QCOMPARE(all.size(), 4);
    QCOMPARE(all[3].input, QStringLiteral("1"));
    QCOMPARE(all[3].origin, THistoryOrigin::hoThisPanel);
    // One tooltip line per source, by the number operators see: input port 0 reads "1 In 0",
    // followed by the time and the origin.
    const QStringList tip = p.history.SourcesToolTip(QStringLiteral("0")).split(u'\n');
    QCOMPARE(tip.size(), 3);
    QCOMPARE(tip[0], QStringLiteral("1 In 0 since %1 (elsewhere)")
                         .arg(start.addSecs(180).toLocalTime().toString(QStringLiteral("HH:mm:ss"))));
}

void TestHistory::portNumbersWithoutHashing_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("small"); // SmallPortNumber, -1: found through the hash table
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("plain") << "17" << 17;
    // The highest value below SmallPortBound is small; the bound itself goes through the hash
    // table.
    QTest::newRow("highest small") << QString::number(SmallPortBound - 1) << SmallPortBound - 1;
    QTest::newRow("at the bound") << QString::number(SmallPortBound) << -1;
    // "007" is not taken as a small number, so it stays a key of its own, apart from "7".
    QTest::newRow("leading zero") << "007" << -1;
    QTest::newRow("sign") << "-1" << -1;
    QTest::newRow("blank") << " 1" << -1;
    QTest::newRow("letters") << "A1" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("long") << "123456789012" << -1;
}

// Every text is a port number that the set and the record finder handle, small or not.
void TestHistory::portNumbersWithoutHashing() {
    QFETCH(QString, key);
    QFETCH(int, small);
    QCOMPARE(SmallPortNumber(key), small);
    TPortSet set;
    // An empty set holds nothing, whichever path the key takes.
    QVERIFY(!set.Contains(key));
    // A small key and the key under test are held side by side.
    set.Insert(QStringLiteral("5"));
    set.Insert(key);
    QVERIFY(set.Contains(key));
    QVERIFY(set.Contains(QStringLiteral("5")));
    // "6" is found only if it was inserted.
    QCOMPARE(set.Contains(QStringLiteral("6")), key == QLatin1String("6"));
    // Clear empties small and hashed keys alike.
    set.Clear();
    QVERIFY(!set.Contains(key));
    QVERIFY(!set.Contains(QStringLiteral("5")));

    // A hub that names the port: its records are found, also when added after the finder was made.
    TVideoHub hub;
    // The finder is made before the hub has any output record.
    TPortRecords outputs(hub.Outputs());
    ReportRoutes(hub, {{"3", "1"}});
    // Empty keys and keys with a blank cannot appear in a routing line, so the hub part ends there
    // for them.
    if (key.isEmpty() || key.contains(u' '))
        return; // no port line can name it
    ReportRoutes(hub, {{key, "1"}});
    QVERIFY(hub.Outputs().value(key));
    // A record the hub added after the finder was made is still found, before and after Added
    // reports it.
    QCOMPARE(outputs.Find(key), hub.Outputs().value(key));
    outputs.Added(key);
    QCOMPARE(outputs.Find(key), hub.Outputs().value(key));
    QCOMPARE(outputs.Find(QStringLiteral("3")), hub.Outputs().value(QStringLiteral("3")));
    // A port the hub never reported is not found.
    QCOMPARE(outputs.Find(QStringLiteral("4")), nullptr);
}

} // namespace tst_core_history

QUARVEL_TEST_GUILESS_MAIN(tst_core_history, tst_core_history::TestHistory)
#include "tst_core_history.moc"
