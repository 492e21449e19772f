// The display engine against a source the test drives and senders that record: displays follow
// their output's route, idle text when routed to nothing or the hub is not live, tally lamps with red
// over green over amber, camera lamps for 5.0 and 3.1, one send per display per tick batched per
// target, repeats, catching up a target that becomes ready, going idle on Stop, and changes that
// touch no rule costing no recomputation.

#include "common/uQuarvelError.h"
#include "display_test_support.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_display_engine {

namespace {

TDisplayRules Rules(const QByteArray& body) {
    return ParseDisplayRules("[hub]\naddress=127.0.0.1\n" + body);
}

const QByteArray Gallery =
    "[display_mon1]\noutput=1\ntarget=tsl5-udp://127.0.0.1:9000\nscreen=1\nindex=1\n"
    "[display_mon2]\noutput=2\ntarget=tsl5-udp://127.0.0.1:9000\nscreen=1\nindex=2\n"
    "text=\"{output_number} {output_label}: {input_number} {input_label} ({hub_name})\"\n"
    "idle_text=---\n"
    "[display_mon3]\noutput=3\ntarget=tsl5-udp://127.0.0.1:9000\nscreen=2\nindex=1\n"
    "[display_wall]\noutput=4\ntarget=tsl31-udp://127.0.0.1:9001\nindex=4\n"
    "[tally_pgm]\noutput=10\nlamp=red\n"
    "[tally_pvw]\noutput=11\nlamp=green\n"
    "[tally_iso]\noutput=12\nlamp=amber\n"
    "[camera_1]\ninput=1\ntarget=tsl5-udp://127.0.0.1:9002\nindex=1\n"
    "[camera_2]\ninput=2\ntarget=tsl31-udp://127.0.0.1:9003\nindex=2\n"
    "text={input_number}\n";

struct TRig {
    TFakeDisplaySource source;
    TPacketLog log;
    QHash<QString, TRecordingSender*> senders;
    qint64 now = 1000;
    TDisplayEngine engine;

    explicit TRig(const QByteArray& body = Gallery)
        : engine(
              source, Rules(body),
              [this](const TUmdTarget& t) {
                  auto s = std::make_unique<TRecordingSender>(t, log);
                  senders.insert(t.Url(), s.get());
                  return s;
              },
              [this] { return now; }) {
        for (int i = 1; i <= 12; ++i)
            source.inputLabels[QString::number(i - 1)] = QStringLiteral("Cam %1").arg(i);
    }
    QList<QByteArray> Take(const char* url) { return log.take(QString::fromLatin1(url)); }
    // Every display message of the 5.0 packets sent to url since the last Take.
    QList<TShown> Take5(const char* url) {
        QList<TShown> out;
        for (const QByteArray& p : Take(url))
            out += ReadTsl5(p);
        return out;
    }
};

const char* const Mon = "tsl5-udp://127.0.0.1:9000";
const char* const Wall = "tsl31-udp://127.0.0.1:9001";
const char* const Cam5 = "tsl5-udp://127.0.0.1:9002";
const char* const Cam31 = "tsl31-udp://127.0.0.1:9003";

} // namespace

class TestDisplayEngine : public QObject {
    Q_OBJECT
private slots:
    void startSendsEveryDisplay();
    void followsRoute();
    void idleWhenRoutedToNothingOrNotLive();
    void tallyLamps_data();
    void tallyLamps();
    void displayLampsFollowShownInput();
    void labelsAndName();
    void oneSendPerDisplayPerTick();
    void flushesByItself();
    void batchesBeyondOnePacket();
    void repeats();
    void sleepsUntilTheRepeat();
    void readyTargetCatchesUp();
    void stopGoesIdle();
    void unrelatedChangesCostNothing();
    void statusForTheDialog();
    void refusesUnsoundRules();
};

void TestDisplayEngine::startSendsEveryDisplay() {
    TRig rig;
    rig.source.routes[TPortKey::Video("0")] = "4"; // output 1 on input 5
    QCOMPARE(rig.log.size(), 0);
    rig.engine.Start();
    // One packet per screen on the 5.0 monitor target, one per 3.1 display.
    const QList<QByteArray> mon = rig.Take(Mon);
    QCOMPARE(mon.size(), 2);
    QCOMPARE(ReadTsl5(mon[0]), (QList<TShown>{{1, 1, "Cam 5", 0xC0}, {1, 2, "---", 0xC0}}));
    QCOMPARE(ReadTsl5(mon[1]), (QList<TShown>{{2, 1, "", 0xC0}}));
    const QList<QByteArray> wall = rig.Take(Wall);
    QCOMPARE(wall.size(), 1);
    QCOMPARE(ReadTsl31(wall[0]), (TShown{0, 4, "", 0x30}));
    QCOMPARE(rig.Take5(Cam5), (QList<TShown>{{0, 1, "Cam 1", 0xC0}}));
    QCOMPARE(ReadTsl31(rig.Take(Cam31).value(0)), (TShown{0, 2, "2", 0x30}));
}

void TestDisplayEngine::followsRoute() {
    TRig rig;
    rig.engine.Start();
    rig.log.clear();
    rig.source.Route(1, 7);
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 1, "Cam 7", 0xC0}}));
    rig.source.Route(2, 3);
    rig.source.outputLabels[TPortKey::Video("1")] = "Mon B";
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 2, "2 : 3 Cam 3 (Studio A)", 0xC0}}));
    rig.source.Route(4, 12);
    rig.engine.Flush();
    QCOMPARE(ReadTsl31(rig.Take(Wall).value(0)), (TShown{0, 4, "Cam 12", 0x30}));
    // The same route again: nothing to send.
    rig.source.Route(4, 12);
    rig.engine.Flush();
    QVERIFY(rig.log.isEmpty());
}

void TestDisplayEngine::idleWhenRoutedToNothingOrNotLive() {
    TRig rig;
    rig.source.routes[TPortKey::Video("1")] = "0";
    rig.source.routes[TPortKey::Video("9")] = "0"; // input 1 on program
    rig.engine.Start();
    rig.log.clear();
    QCOMPARE(rig.engine.DisplayStatus(1).shows,
             (TDisplayState{"2 : 1 Cam 1 (Studio A)", TTallyColour::tcRed, false}));

    rig.source.Route(2, 0); // routed to nothing
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 2, "---", 0xC0}}));

    rig.source.Route(2, 1);
    rig.engine.Flush();
    rig.log.clear();
    // The hub goes away: every display idle, lamps off; never the last name.
    rig.source.SetLive(false);
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 2, "---", 0xC0}}));
    QCOMPARE(rig.Take5(Cam5), (QList<TShown>{{0, 1, "", 0xC0}}));
    QCOMPARE(ReadTsl31(rig.Take(Cam31).value(0)), (TShown{0, 2, "", 0x30}));
    // Changes while not live change nothing shown.
    rig.source.Route(1, 3);
    rig.source.LabelInput(1, "Stale");
    rig.engine.Flush();
    QVERIFY(rig.log.isEmpty());
    // Back: everything read again.
    rig.source.SetLive(true);
    rig.engine.Flush();
    const QList<TShown> mon = rig.Take5(Mon);
    QVERIFY(mon.contains(TShown{1, 1, "Cam 3", 0xC0}));
    QVERIFY(mon.contains(TShown{1, 2, "2 : 1 Stale (Studio A)", 0xC4}));
}

void TestDisplayEngine::tallyLamps_data() {
    QTest::addColumn<QList<int>>("routes"); // pairs: output, input (0 = nothing)
    QTest::addColumn<int>("cam1");          // text tally of camera 1 (5.0)
    QTest::addColumn<int>("cam2");          // 3.1 control byte of camera 2
    QTest::newRow("nothing on air") << QList<int>{} << 0 << 0x30;
    QTest::newRow("program") << QList<int>{10, 1} << 1 << 0x30;
    QTest::newRow("preview") << QList<int>{11, 1} << 2 << 0x30;
    QTest::newRow("iso") << QList<int>{12, 1} << 3 << 0x30;
    QTest::newRow("3.1 red is tally 1") << QList<int>{10, 2} << 0 << 0x31;
    QTest::newRow("3.1 green is tally 2") << QList<int>{11, 2} << 0 << 0x32;
    QTest::newRow("3.1 amber is tally 3") << QList<int>{12, 2} << 0 << 0x34;
    QTest::newRow("red over green") << QList<int>{11, 1, 10, 1} << 1 << 0x30;
    QTest::newRow("green over amber") << QList<int>{12, 2, 11, 2} << 0 << 0x32;
    QTest::newRow("program moves on") << QList<int>{10, 1, 10, 2} << 0 << 0x31;
    QTest::newRow("off program, still on preview") << QList<int>{10, 1, 11, 1, 10, 2} << 2 << 0x31;
    QTest::newRow("program to nothing") << QList<int>{10, 1, 10, 0} << 0 << 0x30;
}

void TestDisplayEngine::tallyLamps() {
    QFETCH(QList<int>, routes);
    QFETCH(int, cam1);
    QFETCH(int, cam2);
    TRig rig;
    rig.engine.Start();
    for (qsizetype k = 0; k + 1 < routes.size(); k += 2)
        rig.source.Route(routes[k], routes[k + 1]);
    rig.engine.Flush();
    QCOMPARE(int(rig.engine.DisplayStatus(4).shows.lamp), cam1);
    // What went out last to each camera.
    const QList<TShown> c5 = rig.Take5(Cam5);
    QCOMPARE(TextTally(c5.last().control), cam1);
    QCOMPARE(c5.last().control & ~0x0C, 0xC0); // the side tallies stay off
    QCOMPARE(ReadTsl31(rig.Take(Cam31).last()).control, cam2);
}

void TestDisplayEngine::displayLampsFollowShownInput() {
    TRig rig;
    rig.engine.Start();
    rig.source.Route(10, 5); // input 5 on program
    rig.source.Route(1, 5);  // monitor 1 shows input 5
    rig.engine.Flush();
    rig.log.clear();
    QCOMPARE(rig.engine.DisplayStatus(0).shows.lamp, TTallyColour::tcRed);
    rig.source.Route(1, 6); // monitor 1 shows another input: lamp off
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 1, "Cam 6", 0xC0}}));
    rig.source.Route(10, 6); // that input goes on air
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 1, "Cam 6", 0xC4}}));
    rig.source.Route(4, 6); // the 3.1 wall display too
    rig.engine.Flush();
    QCOMPARE(ReadTsl31(rig.Take(Wall).value(0)), (TShown{0, 4, "Cam 6", 0x31}));
}

void TestDisplayEngine::labelsAndName() {
    TRig rig;
    rig.source.routes[TPortKey::Video("1")] = "2";
    rig.engine.Start();
    rig.log.clear();
    rig.source.LabelInput(3, "Crane");
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 2, "2 : 3 Crane (Studio A)", 0xC0}}));
    rig.source.LabelOutput(2, "Mon B");
    rig.source.LabelOutput(1, "Unused by its pattern");
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 2, "2 Mon B: 3 Crane (Studio A)", 0xC0}}));
    rig.source.LabelInput(1, "Jib");
    rig.engine.Flush();
    QCOMPARE(rig.Take5(Cam5), (QList<TShown>{{0, 1, "Jib", 0xC0}}));
    rig.source.name = u"Galerie \u00E9t\u00E9"_qs;
    emit rig.source.Reset();
    rig.engine.Flush();
    // Text beyond ASCII goes as UTF-16LE.
    const QList<QByteArray> mon = rig.Take(Mon);
    QCOMPARE(mon.size(), 1);
    QCOMPARE(mon[0][3], char(1));
    QCOMPARE(ReadTsl5(mon[0]), (QList<TShown>{{1, 2, u"2 Mon B: 3 Crane (Galerie \u00E9t\u00E9)"_qs, 0xC0}}));
}

void TestDisplayEngine::oneSendPerDisplayPerTick() {
    TRig rig;
    rig.engine.Start();
    rig.log.clear();
    // Many changes before the tick ends: each display once, with its last state; one packet per
    // target and screen.
    for (int k = 1; k <= 12; ++k) {
        rig.source.Route(1, k);
        rig.source.Route(2, 13 - k);
        rig.source.Route(4, k);
    }
    rig.engine.Flush();
    const QList<QByteArray> mon = rig.Take(Mon);
    QCOMPARE(mon.size(), 1);
    QCOMPARE(ReadTsl5(mon[0]),
             (QList<TShown>{{1, 1, "Cam 12", 0xC0}, {1, 2, "2 : 1 Cam 1 (Studio A)", 0xC0}}));
    const QList<QByteArray> wall = rig.Take(Wall);
    QCOMPARE(wall.size(), 1);
    QCOMPARE(ReadTsl31(wall[0]).text, QStringLiteral("Cam 12"));
    QVERIFY(rig.log.isEmpty());
}

void TestDisplayEngine::flushesByItself() {
    TRig rig;
    rig.engine.Start();
    rig.log.clear();
    rig.source.Route(1, 2);
    rig.source.Route(1, 3);
    QVERIFY(rig.log.isEmpty());        // not while the change is being handled...
    QCoreApplication::processEvents(); // ...but right after it
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 1, "Cam 3", 0xC0}}));
    QCoreApplication::processEvents();
    QVERIFY(rig.log.isEmpty());
}

void TestDisplayEngine::batchesBeyondOnePacket() {
    // 200 displays of one screen with 20-character texts: 26 bytes each, 78 fit one packet.
    QByteArray body;
    for (int k = 1; k <= 200; ++k)
        body += QStringLiteral("[display_d%1]\noutput=%1\ntarget=tsl5-udp://127.0.0.1:9000\nindex=%1\n"
                               "text=\"{input_label}\"\n")
                    .arg(k)
                    .toUtf8();
    TRig rig(body);
    for (int k = 1; k <= 200; ++k) {
        rig.source.routes[TPortKey::Video(QString::number(k - 1))] = QString::number(k - 1);
        rig.source.inputLabels[QString::number(k - 1)] =
            QStringLiteral("Input %1").arg(k).leftJustified(20, u'.');
    }
    rig.engine.Start();
    const QList<QByteArray> mon = rig.Take(Mon);
    QCOMPARE(mon.size(), 3); // 78 + 78 + 44
    QList<TShown> all;
    for (const QByteArray& p : mon) {
        QVERIFY(p.size() <= Tsl5PacketLimit);
        all += ReadTsl5(p);
    }
    QCOMPARE(all.size(), 200);
    QCOMPARE(ReadTsl5(mon[0]).size(), 78);
}

void TestDisplayEngine::repeats() {
    TRig rig;
    rig.engine.Start();
    rig.log.clear();
    rig.now += 1999;
    rig.engine.Flush();
    QVERIFY(rig.log.isEmpty());
    rig.now += 1;
    rig.engine.Flush();
    QCOMPARE(rig.Take(Mon).size(), 2);
    QCOMPARE(rig.Take(Wall).size(), 1);
    QCOMPARE(rig.Take(Cam5).size(), 1);
    QCOMPARE(rig.Take(Cam31).size(), 1);
    rig.engine.SetRepeatMs(500);
    rig.now += 499;
    rig.engine.Flush();
    QVERIFY(rig.log.isEmpty());
    rig.now += 1;
    rig.engine.Flush();
    QCOMPARE(rig.Take(Mon).size(), 2);
    rig.engine.SetRepeatMs(5);
    QCOMPARE(rig.engine.RepeatMs(), RepeatMsMin);
}

// Between repeats a running engine does not wake: the source says what changes.
void TestDisplayEngine::sleepsUntilTheRepeat() {
    TRig rig;
    rig.engine.Start(); // repeats every 2 s
    QTest::qWait(300);
    QCOMPARE(rig.source.polls, 0);
    rig.source.Route(1, 2); // a change flushes by itself, and wakes nothing more
    QTest::qWait(200);
    QCOMPARE(rig.source.polls, 0);
    // A shorter repeat is kept at once: the source is asked again at each.
    rig.engine.SetRepeatMs(RepeatMsMin);
    QTRY_VERIFY_WITH_TIMEOUT(rig.source.polls >= 1, 1000);
    rig.engine.Stop();
    const int polls = rig.source.polls;
    QTest::qWait(300);
    QCOMPARE(rig.source.polls, polls);
}

void TestDisplayEngine::readyTargetCatchesUp() {
    TRig rig;
    TRecordingSender* mon = rig.senders.value(Mon);
    QVERIFY(mon);
    mon->ready = false;
    rig.engine.Start();
    rig.log.clear();
    rig.source.Route(1, 4);
    rig.engine.Flush();
    QVERIFY(rig.Take(Mon).isEmpty());
    mon->BecomeReady();
    rig.engine.Flush();
    const QList<TShown> shown = rig.Take5(Mon);
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown.contains(TShown{1, 1, "Cam 4", 0xC0}));
    QVERIFY(rig.Take(Wall).isEmpty()); // other targets are not repeated
}

void TestDisplayEngine::stopGoesIdle() {
    TRig rig;
    rig.engine.Start();
    rig.source.Route(10, 1);
    rig.source.Route(1, 1);
    rig.engine.Flush();
    rig.log.clear();
    rig.engine.Stop();
    QCOMPARE(rig.Take5(Mon), (QList<TShown>{{1, 1, "", 0xC0}}));
    QCOMPARE(rig.Take5(Cam5), (QList<TShown>{{0, 1, "", 0xC0}}));
    QCOMPARE(ReadTsl31(rig.Take(Cam31).value(0)), (TShown{0, 2, "", 0x30}));
    QVERIFY(rig.log.isEmpty()); // the wall showed its idle text already
    rig.source.Route(1, 2);
    rig.now += 10000;
    rig.engine.Flush();
    QCoreApplication::processEvents();
    QVERIFY(rig.log.isEmpty());
}

void TestDisplayEngine::unrelatedChangesCostNothing() {
    TRig rig;
    rig.engine.Start();
    const quint64 before = rig.engine.Recomputed();
    for (int k = 0; k < 1000; ++k) {
        rig.source.Route(100 + k % 50, k % 12 + 1); // outputs no rule names
        rig.source.LabelInput(100, "x");            // an input nothing shows
        rig.source.LabelOutput(1, "Not in its pattern");
    }
    QCOMPARE(rig.engine.Recomputed(), before);
    QCOMPARE(rig.engine.ChangesSeen(), 3000u);
    // A change on a display's output recomputes that display only.
    rig.source.Route(3, 2);
    QCOMPARE(rig.engine.Recomputed(), before + 1);
    // A program change recomputes the displays and cameras of the two inputs concerned only.
    rig.source.Route(10, 1);
    QCOMPARE(rig.engine.Recomputed(), before + 2); // camera 1
    rig.source.Route(10, 2);
    QCOMPARE(rig.engine.Recomputed(), before + 5); // camera 1, monitor 3 and camera 2
}

void TestDisplayEngine::statusForTheDialog() {
    TRig rig;
    QSignalSpy failed(&rig.engine, &TDisplayEngine::TargetFailed);
    QSignalSpy status(&rig.engine, &TDisplayEngine::StatusChanged);
    rig.source.routes[TPortKey::Video("9")] = "0";
    rig.engine.Start();
    QCOMPARE(status.size(), 1);
    QCOMPARE(rig.engine.DisplayCount(), 6);
    const TDisplayStatus cam = rig.engine.DisplayStatus(4);
    QCOMPARE(cam.section, QStringLiteral("[camera_1]"));
    QCOMPARE(cam.shows, (TDisplayState{"Cam 1", TTallyColour::tcRed, false}));
    QCOMPARE(cam.input, QStringLiteral("0"));
    QVERIFY(cam.lastSend.isValid());
    QCOMPARE(cam.lastError, QString());
    QCOMPARE(rig.engine.TallyCount(), 3);
    const TTallyStatus pgm = rig.engine.TallyStatus(1);
    QCOMPARE(pgm.section, QStringLiteral("[tally_pgm]"));
    QCOMPARE(pgm.input, QStringLiteral("0"));
    QCOMPARE(rig.engine.InputLamp("0"), TTallyColour::tcRed);

    rig.senders.value(Cam5)->Fail("Cannot send");
    rig.senders.value(Cam5)->Fail("Cannot send again");
    QCOMPARE(failed.size(), 1); // once, not per packet
    QCOMPARE(failed[0][0].toString(), QStringLiteral("Cannot send"));
    QCOMPARE(rig.engine.DisplayStatus(4).lastError, QStringLiteral("Cannot send again"));
    QVERIFY(rig.engine.DisplayStatus(4).failing);
    QVERIFY(!rig.engine.DisplayStatus(0).failing);
}

void TestDisplayEngine::refusesUnsoundRules() {
    TDisplayRules rules = Rules(Gallery);
    rules.cameras[1].display = rules.cameras[0].display;
    TFakeDisplaySource source;
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, TDisplayEngine(source, rules));
}

} // namespace tst_core_display_engine

QUARVEL_TEST_GUILESS_MAIN(tst_core_display_engine, tst_core_display_engine::TestDisplayEngine)
#include "tst_core_display_engine.moc"
