// Comparing hub states and pushing the differences: every label and route difference on every level
// (device fields shown, never pushed), counts per level, the filter; the push sends one block per
// table through the session and follows each item to confirmed, refused, not confirmed or not sent.

#include "control/uHubCompare.h"
#include "control/uHubSession.h"
#include "control/uSnapshotPush.h"
#include "control_test_support.h"
#include "test_main.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_compare {

namespace {

// One capture time shared by every snapshot built here, including the ones read back with
// SnapshotOfHub, so both sides of each comparison were taken at the same moment.
const QDateTime kTaken = QDateTime(QDate(2026, 12, 13), QTime(14, 5, 0), Qt::UTC);

// 4 inputs, 4 outputs, 2 monitoring outputs, 4 serial ports, 1 processing unit, 2 frame buffers.
THubSnapshot Base() {
    // The brace list gives the level sizes in the order of the comment above, after the 4 inputs.
    THubSnapshot s = EmptySnapshot(4, {4, 2, 4, 1, 2}, kTaken);
    // Friendly name and Unique ID sit at indexes 1 and 2; countsAndFilter overwrites them by index
    // to describe a different hub.
    s.device = {{QStringLiteral("Device present"), QStringLiteral("true")},
                {QStringLiteral("Friendly name"), QStringLiteral("Studio A")},
                {QStringLiteral("Unique ID"), QStringLiteral("A1B2C3D4E5F6")}};
    // Every video and monitoring output starts on input key "0", which the expected texts show
    // 1-based as "input 1".
    for (auto& port : s.Level(TPortLevel::plVideo))
        port.route = QStringLiteral("0");
    for (auto& port : s.Level(TPortLevel::plMonitoring))
        port.route = QStringLiteral("0");
    // Serial ports and frame buffers keep the routes EmptySnapshot gives them; the expected texts
    // show these as "not linked" and "none".
    s.Level(TPortLevel::plProcessing)[0].route = QStringLiteral("0");
    return s;
}

// Applies "what=value" edits to a snapshot: "in N label", "LEVEL N label|route", "device NAME",
// "count LEVEL" (resizes the level); "_" in a device property's name is a blank.
THubSnapshot Edited(const QStringList& edits) {
    // Each edit list starts from Base, so an empty list is Base itself and equal lists compare
    // equal.
    THubSnapshot s = Base();
    for (const QString& edit : edits) {
        // The words come from the part before the first '=' and the value is everything after it.
        // For example, "video 3 label=Program" gives w = {"video", "3", "label"} and value
        // "Program".
        const QStringList w = edit.section(u'=', 0, 0).split(u' ');
        const QString value = edit.section(u'=', 1);
        // Device edits append a field rather than replace one, so "device Model_name=X" adds a
        // "Model name" that Base lacks.
        if (w[0] == u"device") {
            s.device.append({QString(w[1]).replace(u'_', u' '), value});
        } else if (w[0] == u"count") {
            s.Level(*PortLevelFromWord(w[1])).resize(value.toUInt());
        } else if (w[0] == u"in") {
            // Input indexes are 0-based: "in 0=Cam 1" renames the input the texts call "Video
            // input 1".
            s.inputs[w[1].toUInt()].label = value;
        } else {
            // Here w[0] is a level word, w[1] a 0-based port and w[2] picks the field; any word
            // other than "label" writes the route.
            THubSnapshotPort& port = s.Level(*PortLevelFromWord(w[0]))[w[1].toUInt()];
            (w[2] == u"label" ? port.label : port.route) = value;
        }
    }
    return s;
}

// Keeps CompareSnapshots' order, so a whole result can be checked as one list.
QStringList Texts(const QList<TCompareItem>& items) {
    QStringList texts;
    for (const TCompareItem& item : items)
        texts.append(CompareItemText(item));
    return texts;
}

// A session whose hub holds the state of a snapshot (fed as the hub would send it).
struct TPushRig {
    // Declared first so the directory exists before settings opens a file in it; members are built
    // in declaration order.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat};
    TTestClocks clocks;
    THubSession session{settings, clocks.Steady(), clocks.Wall()};
    // Bound after session is built, because it is declared after it.
    TVideoHub& hub = session.Hub();

    explicit TPushRig(const THubSnapshot& state) {
        // The hub takes the snapshot's bytes as if it had sent them. The commands queued so far
        // are then taken away, so a test's TakeCommands sees only what its push writes.
        Access::FeedAndApply(hub, SnapshotBytes(state));
        Access::TakeCommands(hub);
    }
    // Time moves first, then the session's upkeep runs, and only then the push's Tick, so Tick
    // judges its waits against the advanced clock.
    void Pass(qint64 ms, TSnapshotPush& push) {
        clocks.Advance(ms);
        session.Maintain();
        push.Tick();
    }
};

// Lists items as "<name>=<state word>", e.g. "Video output 1 label=sending". Items still at
// spNone, such as device fields, are skipped. The item is rebuilt from kind, level and port alone
// so the text before ':' is just its name.
QStringList States(const TSnapshotPush& push) {
    QStringList states;
    for (const TCompareItem& item : push.Items())
        if (item.state != TPushState::spNone)
            states.append(CompareItemText({item.kind, item.level, item.port, {}, {}, false, {}, {}})
                              .section(u':', 0, 0) +
                          u'=' + PushStateWord(item.state));
    return states;
}

} // namespace

// Qt runs each private slot as a test; a slot with a _data twin runs once per row.
class tst_core_compare : public QObject {
    Q_OBJECT
private slots:
    void differences_data();
    void differences();
    void countsAndFilter();
    void pushSendsOneBlockPerTable();
    void pushFollowsEachItem_data();
    void pushFollowsEachItem();
    void previewNamesWhatNeedsCare();
    void previewCountsOnlyWhatChanges_data();
    void previewCountsOnlyWhatChanges();
};

// Each row gives edits for the hub's side (current), edits for the snapshot's side (wanted), and
// the texts CompareSnapshots should yield, in order.
void tst_core_compare::differences_data() {
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("equal") << QStringList() << QStringList() << QStringList();
    // The before values show the default labels the snapshot starts with: "Input 1", "Output 4",
    // "Monitor 2" and so on.
    QTest::newRow("labels on every level")
        << QStringList()
        << QStringList{"in 0=Cam 1", "video 3 label=Program", "monitoring 1 label=Mon", "serial 0 label=VTR",
                       "frames 1 label=Still"}
        << QStringList{"Video input 1 label: \"Input 1\" → \"Cam 1\"",
                       "Video output 4 label: \"Output 4\" → \"Program\"",
                       "Monitoring output 2 label: \"Monitor 2\" → \"Mon\"",
                       "Serial port 1 label: \"Serial 1\" → \"VTR\"",
                       "Frame buffer 2 label: \"Frame 2\" → \"Still\""};
    // Serial routes name serial ports, not inputs. "serial 0 route=1" reads "serial port 2", and
    // "-1" reads "not linked"; a frame buffer route is shown as its raw value.
    QTest::newRow("routes on every level")
        << QStringList{"serial 0 route=-1", "serial 1 route=-1"}
        << QStringList{"video 2 route=3",  "monitoring 0 route=1", "serial 0 route=1",
                       "serial 1 route=0", "processing 0 route=2", "frames 0 route=9"}
        << QStringList{"Video output 3 route: input 1 → input 4",
                       "Monitoring output 1 route: input 1 → input 2",
                       "Serial port 1 route: not linked → serial port 2",
                       "Serial port 2 route: not linked → serial port 1",
                       "Processing unit 1 route: input 1 → input 3",
                       "Frame buffer 1 route: none → 9"};
    // An empty wanted route yields no item, even though the current side routes to key "2".
    QTest::newRow("a route the wanted side does not know is no difference")
        << QStringList{"video 1 route=2"} << QStringList{"video 1 route="} << QStringList();
    // The expected order is device fields, then level counts, then each level's labels before its
    // routes. The wanted side's second monitoring output gets a missing-port note on both its
    // label and its route.
    QTest::newRow("device fields and counts are shown, not pushed; missing ports say so")
        << QStringList{"count monitoring=1"}
        << QStringList{"device Model_name=Big Hub", "monitoring 1 label=Mon", "video 0 route=3"}
        << QStringList{"Device \"Model name\": none → \"Big Hub\" (not pushed)",
                       "Monitoring outputs: 1 → 2 (not pushed)", "Video output 1 route: input 1 → input 4",
                       "Monitoring output 2 label: none → \"Mon\" (the hub has no monitoring output 2)",
                       "Monitoring output 2 route: none → input 1 (the hub has no monitoring output 2)"};
    // Serial port 1 exists on the hub, yet its wanted source, serial port 4, does not, so it gets
    // the note too. Serial port 3 keeps its default and shows "not linked".
    QTest::newRow("a source the hub lacks")
        << QStringList{"count serial=2"} << QStringList{"serial 0 route=3", "serial 3 route=0"}
        << QStringList{"Serial ports: 2 → 4 (not pushed)",
                       "Serial port 3 label: none → \"Serial 3\" (the hub has no serial port 3)",
                       "Serial port 4 label: none → \"Serial 4\" (the hub has no serial port 4)",
                       "Serial port 1 route: not linked → serial port 4 (the hub has no serial port 4)",
                       "Serial port 3 route: none → not linked (the hub has no serial port 3)",
                       "Serial port 4 route: none → serial port 1 (the hub has no serial port 4)"};
}

// An item is pushable exactly when it carries no note, so device, count and missing-port lines are
// never pushed.
void tst_core_compare::differences() {
    QFETCH(QStringList, current);
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, texts);
    const QList<TCompareItem> items = CompareSnapshots(Edited(current), Edited(wanted));
    QCOMPARE(Texts(items), texts);
    for (const TCompareItem& item : items)
        QCOMPARE(item.pushable, item.note.isEmpty());
}

// Seven differences: one device field, two video labels and one video route, one serial label and
// two serial routes.
void tst_core_compare::countsAndFilter() {
    const QList<TCompareItem> items = CompareSnapshots(
        Base(), Edited({"device Model_name=X", "in 1=Cam", "video 0 label=A", "video 1 route=2",
                        "serial 2 label=VTR", "serial 0 route=1", "serial 1 route=0"}));
    const TCompareCounts counts = CountItems(items);
    QCOMPARE(counts.device, 1);
    // The fields are labels then routes. The input label "in 1" counts on the video level together
    // with output 1's label.
    QCOMPARE(counts.levels[size_t(TPortLevel::plVideo)], (TCompareLevelCounts{2, 1}));
    QCOMPARE(counts.levels[size_t(TPortLevel::plSerial)], (TCompareLevelCounts{1, 2}));
    QCOMPARE(counts.levels[size_t(TPortLevel::plMonitoring)], (TCompareLevelCounts{0, 0}));
    // Total adds the device count to every level's labels and routes: 1 + 3 + 3 = 7.
    QCOMPARE(counts.Total(), 7);
    QCOMPARE(CompareSummary(counts),
             QStringLiteral(
                 "7 differences: 1 on the device, video 2 labels and 1 route, serial 1 label and 2 routes"));
    QCOMPARE(CompareSummary(CountItems({})), QStringLiteral("No differences"));
    // Collects the texts of the items the filter accepts, in item order.
    const auto matching = [&](const QString& filter) {
        QStringList texts;
        for (const TCompareItem& item : items)
            if (CompareItemMatches(item, filter))
                texts.append(CompareItemText(item));
        return texts;
    };
    QCOMPARE(matching(QString()).size(), 7);
    // Each word must appear in the text, case-insensitively and not as one phrase. The serial
    // label and the video route each lack one of the two words.
    QCOMPARE(matching(QStringLiteral("SERIAL route")),
             (QStringList{"Serial port 1 route: not linked → serial port 2",
                          "Serial port 2 route: not linked → serial port 1"}));
    // Values are searched as well as names: "cam" finds the new label "Cam".
    QCOMPARE(matching(QStringLiteral("cam")), QStringList{"Video input 2 label: \"Input 2\" → \"Cam\""});
    // Another hub, or other sizes: the warning names both.
    QCOMPARE(OtherHubWarning(Base(), Edited({"in 0=Other"})), QString());
    // Six video outputs plus a new ID and friendly name; the warning prints the sizes as inputs ×
    // outputs, "4 × 6".
    THubSnapshot other = Edited({"count video=6"});
    other.device[2].value = QStringLiteral("0123456789AB");
    other.device[1].value = QStringLiteral("Studio B");
    QCOMPARE(
        OtherHubWarning(Base(), other),
        QStringLiteral("The snapshot is of \"Studio B\" (ID 0123456789AB, 4 × 6) and the hub is \"Studio A\" "
                       "(ID A1B2C3D4E5F6, 4 × 4)."));
    // A different serial port count alone still gives a warning.
    QCOMPARE(OtherHubWarning(Base(), Edited({"count serial=1"})).isEmpty(), false);
    // The "(not pushed)" note is part of what the filter searches.
    QCOMPARE(matching(QStringLiteral("pushed")),
             QStringList{"Device \"Model name\": none → \"X\" (not pushed)"});
}

// Labels and routes go as one block per table, in port order, through the session.
void tst_core_compare::pushSendsOneBlockPerTable() {
    TPushRig rig(Base());
    // Eight pushable edits plus one device field, which Start never sends.
    const THubSnapshot wanted = Edited(
        {"in 0 label=Cam 1", "in 2 label=Cam 3", "video 1 label=PGM", "video 0 route=2", "video 3 route=1",
         "serial 0 route=2", "serial 2 route=0", "monitoring 1 label=Mon 2", "device Model_name=X"});
    // The push compares against the state read back from the hub, not against Base itself.
    TSnapshotPush push(rig.session, CompareSnapshots(SnapshotOfHub(rig.hub, kTaken), wanted),
                       rig.clocks.Steady());
    // Label tables come before routing tables. Each block lists its ports in ascending 0-based
    // order; "serial 0 route=2" becomes "0 2".
    QCOMPARE(push.Start(), 8);
    QCOMPARE(
        Access::TakeCommands(rig.hub),
        (QList<QByteArray>{"INPUT LABELS:\n0 Cam 1\n2 Cam 3\n\n", "OUTPUT LABELS:\n1 PGM\n\n",
                           "MONITORING OUTPUT LABELS:\n1 Mon 2\n\n", "VIDEO OUTPUT ROUTING:\n0 2\n3 1\n\n",
                           "SERIAL PORT ROUTING:\n0 2\n2 0\n\n"}));
    QCOMPARE(push.Count(TPushState::spSending), 8);
    QCOMPARE(push.Count(TPushState::spNone), 1); // the device field
    QCOMPARE(push.Start(), 0);                   // once only
    QVERIFY(Access::TakeCommands(rig.hub).isEmpty());

    // --labels --level serial: only what the filter selects.
    TPushRig rig2(Base());
    TSnapshotPush labelsOnly(rig2.session, CompareSnapshots(SnapshotOfHub(rig2.hub, kTaken), wanted),
                             rig2.clocks.Steady());
    // The filter takes labels, no routes, on the video level. Three items go: the two input labels
    // and the output label. The monitoring label and every route stay unsent.
    QCOMPARE(labelsOnly.Start({true, false, TPortLevel::plVideo}), 3);
    QCOMPARE(Access::TakeCommands(rig2.hub),
             (QList<QByteArray>{"INPUT LABELS:\n0 Cam 1\n2 Cam 3\n\n", "OUTPUT LABELS:\n1 PGM\n\n"}));
}

// Each row gives what the hub sends after the three blocks, how long then passes, and the states
// that follow.
void tst_core_compare::pushFollowsEachItem_data() {
    QTest::addColumn<QByteArray>("hubSends"); // after the blocks were written; "" for nothing
    QTest::addColumn<int>("waitMs");          // then time passes
    QTest::addColumn<QStringList>("states");
    // One ACK for each block: input labels, video routing and serial routing.
    const QByteArray acks = "ACK\n\nACK\n\nACK\n\n";
    // Confirmed needs the ACK and the hub reporting the new value; with 0 ms nothing runs out.
    QTest::newRow("confirmed")
        << acks + "INPUT LABELS:\n0 Cam 1\n\nVIDEO OUTPUT ROUTING:\n0 2\n\nSERIAL PORT ROUTING:\n0 2\n2 0\n\n"
        << 0
        << QStringList{"Video input 1 label=confirmed", "Video output 1 route=confirmed",
                       "Serial port 1 route=confirmed", "Serial port 3 route=confirmed"};
    // A NAK refuses every item in its block, so both serial routes are refused.
    QTest::newRow("refused") << QByteArray("NAK\n\nNAK\n\nNAK\n\n") << 0
                             << QStringList{"Video input 1 label=refused", "Video output 1 route=refused",
                                            "Serial port 1 route=refused", "Serial port 3 route=refused"};
    // The serial routing report carries only port 1, so port 3 and video output 1 stay unconfirmed
    // once ConfirmWaitMs has passed.
    QTest::newRow("ACK, one end never reported")
        << acks + "INPUT LABELS:\n0 Cam 1\n\nSERIAL PORT ROUTING:\n0 2\n\n"
        << TSnapshotPush::ConfirmWaitMs
        << QStringList{"Video input 1 label=confirmed", "Video output 1 route=not confirmed",
                       "Serial port 1 route=confirmed", "Serial port 3 route=not confirmed"};
    QTest::newRow("no answer") << QByteArray() << TSnapshotPush::AnswerWaitMs
                               << QStringList{"Video input 1 label=not confirmed",
                                              "Video output 1 route=not confirmed",
                                              "Serial port 1 route=not confirmed",
                                              "Serial port 3 route=not confirmed"};
    // One ACK answers only the first block; one millisecond short of ConfirmWaitMs, every item is
    // still sending.
    QTest::newRow("not yet timed out")
        << QByteArray("ACK\n\n") << TSnapshotPush::ConfirmWaitMs - 1
        << QStringList{"Video input 1 label=sending", "Video output 1 route=sending",
                       "Serial port 1 route=sending", "Serial port 3 route=sending"};
}

void tst_core_compare::pushFollowsEachItem() {
    QFETCH(QByteArray, hubSends);
    QFETCH(int, waitMs);
    QFETCH(QStringList, states);
    // Serial ports 1 and 3 start unlinked so both wanted serial routes differ.
    TPushRig rig(Edited({"serial 0 route=-1", "serial 2 route=-1"}));
    const THubSnapshot wanted =
        Edited({"in 0 label=Cam 1", "video 0 route=2", "serial 0 route=2", "serial 2 route=0"});
    TSnapshotPush push(rig.session, CompareSnapshots(SnapshotOfHub(rig.hub, kTaken), wanted),
                       rig.clocks.Steady());
    QSignalSpy done(&push, &TSnapshotPush::Done);
    QCOMPARE(push.Start(), 4);
    // Four items go out in three blocks; the two serial routes share one.
    QCOMPARE(Access::WriteCommands(rig.hub).size(), 3);
    if (!hubSends.isEmpty())
        Access::FeedAndApply(rig.hub, hubSends);
    // Even with 0 ms this runs Maintain and Tick, which apply what was fed above to the items.
    rig.Pass(waitMs, push);
    QCOMPARE(States(push), states);
    // The push counts as finished, and emits Done once, only when no item is still sending.
    const bool finished = !states.join(u',').contains(QStringLiteral("sending"));
    QCOMPARE(push.Finished(), finished);
    QCOMPARE(done.size(), finished ? 1 : 0);
}

// Only nonzero counts are named, singular when the count is 1.
void tst_core_compare::previewCountsOnlyWhatChanges_data() {
    QTest::addColumn<int>("labels");
    QTest::addColumn<int>("routes");
    QTest::addColumn<QString>("text");
    QTest::newRow("routes only") << 0 << 2 << "Push 2 routes?";
    QTest::newRow("one label only") << 1 << 0 << "Push 1 label?";
    QTest::newRow("both") << 3 << 1 << "Push 3 labels and 1 route?";
}

void tst_core_compare::previewCountsOnlyWhatChanges() {
    QFETCH(int, labels);
    QFETCH(int, routes);
    QFETCH(QString, text);
    TPushPreview preview;
    preview.labels = labels;
    preview.routes = routes;
    QCOMPARE(preview.Text(), text);
}

// The preview counts what changes and names locked destinations, protected outputs and missing ports;
// a push to an output on air asks once and leaves it out when declined.
void tst_core_compare::previewNamesWhatNeedsCare() {
    TPushRig rig(Base());
    // The hub reports output key "2", output 3, locked "L"; the preview names it as locked by
    // another client.
    Access::FeedAndApply(rig.hub, "VIDEO OUTPUT LOCKS:\n2 L\n\n");
    // Marks output key "1" protected; the preview shows it 1-based with its label, "2 Output 2".
    rig.session.Protected().SetProtected(QStringLiteral("1"), true);
    // The fifth output's label cannot go, because the hub has four outputs.
    const THubSnapshot wanted = Edited(
        {"video 1 route=3", "video 2 route=3", "video 0 label=A", "count video=5", "video 4 label=Extra"});
    TSnapshotPush push(rig.session, CompareSnapshots(SnapshotOfHub(rig.hub, kTaken), wanted),
                       rig.clocks.Steady());
    // Both routes count, including the protected and locked outputs; the missing-port label is not
    // among the labels.
    const TPushPreview preview = push.Preview();
    QCOMPARE(preview.labels, 1);
    QCOMPARE(preview.routes, 2);
    QCOMPARE(preview.lockedElsewhere, QStringList{"video output 3"});
    QCOMPARE(preview.onAir, QStringList{"2 Output 2"});
    QCOMPARE(preview.missing,
             QStringList{"Video output 5 label: none → \"Extra\" (the hub has no output 5)"});
    QCOMPARE(
        preview.Text(),
        QStringLiteral("Push 1 label and 2 routes? 1 protected output on air would be switched: 2 Output 2. "
                       "1 destination locked by another client will not change: video output 3. "
                       "1 difference cannot be pushed: the hub lacks the port."));
    // Excluding routes in the filter drops them from the count.
    QCOMPARE(push.Preview({true, false, {}}).routes, 0);
    // No consent given: the protected output is left out and said so.
    push.Start();
    QCOMPARE(Access::TakeCommands(rig.hub),
             (QList<QByteArray>{"OUTPUT LABELS:\n0 A\n\n", "VIDEO OUTPUT ROUTING:\n2 3\n\n"}));
    QCOMPARE(States(push), (QStringList{"Video output 1 label=sending", "Video output 2 route=not sent",
                                        "Video output 3 route=sending"}));
    // The protected route is second to last in Items, before output 3's route.
    QCOMPARE(push.Items()[push.Items().size() - 2].note, QStringLiteral("protected output, not switched"));
}

} // namespace tst_core_compare

QUARVEL_TEST_GUILESS_MAIN(tst_core_compare, tst_core_compare::tst_core_compare)
#include "tst_core_compare.moc"
