// The hub's levels beyond video: monitoring outputs, serial ports, processing units and frame
// buffers, the hardware status, alarms, configuration, take mode per output, Device present and the
// end of the dump. Blocks in, model and change records out; bad lines skipped one by one; the
// command blocks of every level byte for byte; a 288-port dump replayed.

#include "control/uChangeOrigins.h"
#include "control/uHubSession.h"
#include "display/uDisplaySource.h"
#include "hub/uHubCommands.h"
#include "hub/uHubLevels.h"
#include "hub/uStatusParser.h"
#include "hub/uVideoHubProtocol.h"
#include "control_test_support.h"
#include "hub_test_access.h"
#include "loopback_hub.h"
#include "test_main.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_levels {

namespace {

using ByteList = QList<QByteArray>;

// A device block of a hub with 8 inputs and 8 outputs and the given extra lines.
QByteArray Device(const QByteArray& extra) {
    // The blank line after the extra lines ends the block. extra must end with its own line end,
    // or the block would not be ended.
    return "VIDEOHUB DEVICE:\nDevice present: true\nUnique ID: A1B2C3D4E5F6\nVideo inputs: 8\n"
           "Video outputs: 8\n" +
           extra + "\n";
}

// Four monitoring outputs, eight serial ports and two processing units; there is no count line for
// frame buffers.
const QByteArray kCounts = "Video monitoring outputs: 4\nSerial ports: 8\nVideo processing units: 2\n";

// An unset value reads as an empty string, which is how the tables below write "not reported".
QString Word(std::optional<bool> on) {
    return on ? (*on ? QStringLiteral("true") : QStringLiteral("false")) : QString();
}

// One fact of the model as text, the way the tables below write it:
//   "count LEVEL", "LEVEL N label|route|lock|direction|status", "in N status", "out N status",
//   "out N takemode", "alarm NAME", "config NAME", "hubtakemode", "presence", "ended", "skipped".
QString Fact(const TVideoHub& hub, const QString& what) {
    // Words are split on blanks. Alarm and configuration names may hold blanks, so those take the
    // whole text after the first word.
    const QStringList w = what.split(u' ');
    const THubLevels& levels = hub.Levels();
    if (w[0] == u"count")
        return QString::number(levels.Count(*PortLevelFromWord(w[1])));
    if (w[0] == u"alarm" || w[0] == u"config") {
        const QString name = what.mid(w[0].size() + 1);
        for (const THubProperty& p : w[0] == u"alarm" ? levels.Alarms() : levels.Configuration())
            if (p.name == name)
                return p.value;
        return QStringLiteral("<none>");
    }
    if (w[0] == u"hubtakemode")
        return Word(levels.HubTakeMode());
    if (w[0] == u"presence")
        return DevicePresenceWord(hub.DevicePresence());
    if (w[0] == u"ended")
        return levels.DumpEnded() ? QStringLiteral("yes") : QStringLiteral("no");
    if (w[0] == u"skipped")
        return QString::number(hub.SkippedLines());
    if (w[0] == u"in" || w[0] == u"out") {
        // Video ports are looked up by their number as text in w[1]; a missing port yields null.
        const TVideoHubIO* r = (w[0] == u"in" ? hub.Inputs() : hub.Outputs()).value(w[1]);
        if (!r)
            return QStringLiteral("<no port>");
        // Any third word other than status reads the output's take mode.
        return w[2] == u"status" ? PortStatusWord(r->status) : Word(r->takeMode);
    }
    // Other levels are keyed by level and port number; ports beyond the level's count are absent.
    const THubLevelPort* port = levels.Port({*PortLevelFromWord(w[0]), w[1]});
    if (!port)
        return QStringLiteral("<no port>");
    if (w[2] == u"label")
        return port->label;
    if (w[2] == u"route")
        return port->route;
    if (w[2] == u"lock")
        return LockLetter(port->lock);
    if (w[2] == u"direction")
        return SerialDirectionWord(port->direction);
    // Any other third word reads the port's hardware status.
    return PortStatusWord(port->status);
}

// "fact=value" each; all failures named at once.
void CheckFacts(const TVideoHub& hub, const QStringList& facts) {
    // Each fact splits at its first '='. The text after it is the expected value, so an empty
    // expected value means "not set".
    QStringList failures;
    for (const QString& f : facts) {
        const qsizetype eq = f.indexOf(u'=');
        const QString actual = Fact(hub, f.left(eq));
        if (actual != f.mid(eq + 1))
            failures << f + QStringLiteral(": got \"") + actual + u'"';
    }
    // One QFAIL names every mismatch, so a table row shows all its wrong facts at once.
    if (!failures.isEmpty())
        QFAIL(qPrintable(failures.join(QStringLiteral("; "))));
}

QByteArray ReadFixture(const char* name) {
    // A fixture that cannot be opened gives empty bytes, which replay288 rejects before using
    // them.
    QFile f(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every change record of what is fed, as "kind level key before>after".
QString ChangeText(const THubChange& c) {
    // For example, a serial route set to 2 where none was before gives "<kind> serial 0 >2", with
    // the before value empty.
    return QStringLiteral("%1 %2 %3 %4>%5")
        .arg(int(c.kind))
        .arg(PortLevelWord(c.level), c.key, c.before, c.after);
}

// The log lines of the category "quarvel.hub" while a test runs.
QStringList* gLog = nullptr;
// Installed as the message handler only around the feeding. Messages of other categories are
// dropped, and so is everything while gLog is null.
void CaptureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (gLog && context.category && QByteArray(context.category) == "quarvel.hub")
        gLog->append(message);
}

} // namespace

class TestLevels : public QObject {
    Q_OBJECT
private slots:
    void parserKinds_data();
    void parserKinds();
    void blocks_data();
    void blocks();
    void serialAppliesWhatIsReportedOnly();
    void changeRecords_data();
    void changeRecords();
    void secondDeviceBlockRebuildsLevels();
    void boundsHold();
    void skippedLinesLoggedWithoutTheirText();
    void classifierKeepsLevelsApart();
    void builders_data();
    void builders();
    void hubCommands_data();
    void hubCommands();
    void sessionFollowsLevelRequests();
    void sessionKeysEveryLevel();
    void replay288();
    void levelChangesMoveTheModelVersion_data();
    void levelChangesMoveTheModelVersion();
    void displaySourceReadsMonitoringOutputs();
    void aNewLinkStartsAnotherDump();
    void aNewLinkForgetsWhatItsDumpLeavesOut();
};

// ------------------------------------------------------------------------------------ parser

void TestLevels::parserKinds_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("skipped");
    using K = TStatusBlockKind;
    // skipped defaults to 0, so most rows leave it out.
    const auto row = [](const char* name, const QByteArray& block, K kind, TPortLevel level, int items,
                        int skipped = 0) {
        QTest::newRow(name) << block << int(kind) << int(level) << items << skipped;
    };
    row("monitoring labels", "MONITORING OUTPUT LABELS:\n0 A\n1 B\n\n", K::sbkLevelLabels,
        TPortLevel::plMonitoring, 2);
    row("monitoring routing", "VIDEO MONITORING OUTPUT ROUTING:\n0 3\n\n", K::sbkLevelRouting,
        TPortLevel::plMonitoring, 1);
    row("monitoring locks", "MONITORING OUTPUT LOCKS:\n0 L\n\n", K::sbkLevelLocks, TPortLevel::plMonitoring,
        1);
    row("serial labels", "SERIAL PORT LABELS:\n0 VTR 1\n\n", K::sbkLevelLabels, TPortLevel::plSerial, 1);
    row("serial routing", "SERIAL PORT ROUTING:\n0 -1\n\n", K::sbkLevelRouting, TPortLevel::plSerial, 1);
    row("serial locks", "SERIAL PORT LOCKS:\n0 U\n\n", K::sbkLevelLocks, TPortLevel::plSerial, 1);
    // For serial directions, status and the blocks after them, the kind alone says what the block
    // is, and level stays plVideo.
    row("serial directions", "SERIAL PORT DIRECTIONS:\n0 auto\n\n", K::sbkSerialDirections,
        TPortLevel::plVideo, 1);
    row("processing routing", "PROCESSING UNIT ROUTING:\n0 1\n\n", K::sbkLevelRouting,
        TPortLevel::plProcessing, 1);
    row("processing locks", "PROCESSING UNIT LOCKS:\n0 O\n\n", K::sbkLevelLocks, TPortLevel::plProcessing, 1);
    row("frame labels", "FRAME LABELS:\n0 Still\n\n", K::sbkLevelLabels, TPortLevel::plFrameBuffer, 1);
    row("frame routing", "FRAME BUFFER ROUTING:\n0 1\n\n", K::sbkLevelRouting, TPortLevel::plFrameBuffer, 1);
    row("frame locks", "FRAME BUFFER LOCKS:\n0 U\n\n", K::sbkLevelLocks, TPortLevel::plFrameBuffer, 1);
    row("input status", "VIDEO INPUT STATUS:\n0 BNC\n\n", K::sbkInputStatus, TPortLevel::plVideo, 1);
    row("output status", "VIDEO OUTPUT STATUS:\n0 None\n\n", K::sbkOutputStatus, TPortLevel::plVideo, 1);
    row("serial status", "SERIAL PORT STATUS:\n0 RS422\n\n", K::sbkSerialStatus, TPortLevel::plVideo, 1);
    // "Fan 2 ok" has no colon, giving one item and one skipped line.
    row("alarms, one without a colon", "ALARM STATUS:\nFan 1: ok\nFan 2 ok\n\n", K::sbkAlarms,
        TPortLevel::plVideo, 1, 1);
    row("configuration", "CONFIGURATION:\nTake Mode: true\n\n", K::sbkConfiguration, TPortLevel::plVideo, 1);
    row("take mode", "TAKE MODE:\n0 true\n\n", K::sbkTakeMode, TPortLevel::plVideo, 1);
    // Network blocks are recognised, but nothing of them is kept.
    row("network: no items kept", "NETWORK:\nAddress: 10.1.2.3\n\n", K::sbkNetwork, TPortLevel::plVideo, 0);
    row("network interface n", "NETWORK INTERFACE 1:\nPassword: x\n\n", K::sbkNetwork, TPortLevel::plVideo,
        0);
    row("end prelude", "END PRELUDE:\n\n", K::sbkEndPrelude, TPortLevel::plVideo, 0);
    // There is no label block for processing units, so this header is not recognised.
    row("processing labels do not exist", "PROCESSING UNIT LABELS:\n0 A\n\n", K::sbkOther,
        TPortLevel::plVideo, 0);
    // Headers are matched with their exact letter case.
    row("header letter case matters", "Serial Port Routing:\n0 1\n\n", K::sbkOther, TPortLevel::plVideo, 0);
    // In a video block, the line "x" counts as skipped, just as on the other levels.
    row("video lines without a blank are counted", "VIDEO OUTPUT ROUTING:\n0 1\nx\n\n", K::sbkRouting,
        TPortLevel::plVideo, 1, 1);
}

void TestLevels::parserKinds() {
    QFETCH(QByteArray, block);
    const TStatusBlock parsed = ParseStatusBlock(block);
    // QTEST compares against the current row's column of that name.
    QTEST(int(parsed.kind), "kind");
    QTEST(int(parsed.level), "level");
    QTEST(int(parsed.items.size()), "items");
    QTEST(parsed.skippedLines, "skipped");
}

// ------------------------------------------------------------------------------------ model

void TestLevels::blocks_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("facts");
    const QByteArray dev = Device(kCounts);
    // Ports take their number as the default label, have no route and are U (unlocked). Frame
    // buffers have no count line, so their count is 0.
    QTest::newRow("counts from the device block")
        << dev
        << QStringList{"count monitoring=4",   "count serial=8",      "count processing=2", "count frames=0",
                       "monitoring 3 label=3", "monitoring 3 route=", "serial 7 lock=U",    "presence=true"};
    QTest::newRow("a missing count is 0")
        << Device("Serial ports: 3\n")
        << QStringList{"count monitoring=0", "count serial=3", "count processing=0"};
    // A count that is not a number, or is negative, leaves the level empty.
    QTest::newRow("a count that is no number is 0")
        << Device("Serial ports: many\nVideo monitoring outputs: -2\n")
        << QStringList{"count serial=0", "count monitoring=0"};
    QTest::newRow("monitoring outputs")
        << dev + "MONITORING OUTPUT LABELS:\n0 Mon A\n3 Mon D\n\nVIDEO MONITORING OUTPUT ROUTING:\n0 5\n1 "
                 "7\n\nMONITORING OUTPUT LOCKS:\n1 L\n2 O\n\n"
        << QStringList{"monitoring 0 label=Mon A",
                       "monitoring 3 label=Mon D",
                       "monitoring 0 route=5",
                       "monitoring 1 route=7",
                       "monitoring 1 lock=L",
                       "monitoring 2 lock=O",
                       "skipped=0"};
    // With 4 monitoring outputs, ports run from 0 to 3. The lines for port 4 and port 9 are
    // skipped (2 lines), and the lines after them still apply.
    QTest::newRow("a line beyond the count is skipped, the rest applies")
        << dev + "MONITORING OUTPUT LABELS:\n4 Beyond\n1 Mon B\n\nVIDEO MONITORING OUTPUT ROUTING:\n9 1\n2 "
                 "3\n\n"
        << QStringList{"monitoring 1 label=Mon B", "monitoring 2 route=3", "count monitoring=4", "skipped=2"};
    // Both levels have a count of 0, so all three lines are skipped.
    QTest::newRow("a block for a level whose count is 0 changes nothing")
        << Device("") + "SERIAL PORT ROUTING:\n0 1\n1 0\n\nPROCESSING UNIT LOCKS:\n0 L\n\n"
        << QStringList{"count serial=0", "count processing=0", "skipped=3"};
    QTest::newRow("serial ports")
        << dev +
               "SERIAL PORT LABELS:\n2 VTR 3\n\nSERIAL PORT ROUTING:\n2 5\n5 2\n3 -1\n\nSERIAL PORT "
               "LOCKS:\n2 "
               "L\n\nSERIAL PORT DIRECTIONS:\n2 control\n5 slave\n3 auto\n\nSERIAL PORT STATUS:\n2 RS422\n7 "
               "None\n\n"
        << QStringList{"serial 2 label=VTR 3",     "serial 2 route=5",        "serial 5 route=2",
                       "serial 3 route=-1",        "serial 2 lock=L",         "serial 2 direction=control",
                       "serial 5 direction=slave", "serial 3 direction=auto", "serial 2 status=RS422",
                       "serial 7 status=None",     "serial 4 status=",        "skipped=0"};
    // Nine lines are skipped in all. Routing: 0 8 (partner beyond 0..7), 1 1 (the port itself), 2
    // x, and 3 -2 (only -1 unlinks). Directions: sideways, and Control because of its letter case.
    // Statuses: BNC (not a serial status) and rs422. Lock: F, which leaves port 0 at its default
    // U.
    QTest::newRow("serial partner out of range, the port itself, bad words: skipped")
        << dev + "SERIAL PORT ROUTING:\n0 8\n1 1\n2 x\n3 -2\n4 6\n\nSERIAL PORT DIRECTIONS:\n0 sideways\n1 "
                 "Control\n4 slave\n\nSERIAL PORT STATUS:\n0 BNC\n1 rs422\n4 None\n\nSERIAL PORT LOCKS:\n0 "
                 "F\n4 "
                 "L\n\n"
        << QStringList{"serial 0 route=",          "serial 1 route=",  "serial 2 route=",
                       "serial 3 route=",          "serial 4 route=6", "serial 0 direction=",
                       "serial 4 direction=slave", "serial 0 status=", "serial 4 status=None",
                       "serial 0 lock=U",          "serial 4 lock=L",  "skipped=9"};
    // With two units, "2 1" is beyond the count and skipped; unit 1's label defaults to its
    // number.
    QTest::newRow("processing units")
        << dev + "PROCESSING UNIT ROUTING:\n0 4\n1 2\n2 1\n\nPROCESSING UNIT LOCKS:\n1 O\n\n"
        << QStringList{"processing 0 route=4", "processing 1 route=2", "processing 1 lock=O",
                       "processing 1 label=1", "skipped=1"};
    QTest::newRow("frame buffers are counted by their label lines")
        << Device("") + "FRAME LABELS:\n0 Still A\n1 Still B\n2 Still C\n\nFRAME BUFFER ROUTING:\n1 6\n3 "
                        "1\n\nFRAME BUFFER LOCKS:\n2 L\n\n"
        << QStringList{"count frames=3", "frames 2 label=Still C", "frames 1 route=6", "frames 2 lock=L",
                       "skipped=1"};
    // Three lines are skipped: input 8, beyond the 8 inputs; RS422, a serial status; and bnc in
    // lower case. Unreported ports keep an empty status.
    QTest::newRow("hardware status of video ports")
        << dev + "VIDEO INPUT STATUS:\n0 BNC\n1 Optical\n2 None\n8 BNC\n3 RS422\n4 bnc\n\nVIDEO OUTPUT "
                 "STATUS:\n7 None\n\n"
        << QStringList{"in 0 status=BNC", "in 1 status=Optical", "in 2 status=None", "in 3 status=",
                       "in 4 status=",    "out 7 status=None",   "out 6 status=",    "skipped=3"};
    // Two lines are skipped: the one without a colon and the one with an empty name. The blanks
    // after "Card bus:" are dropped from the value.
    QTest::newRow("alarms: an open set, a line without a colon skipped")
        << dev + "ALARM STATUS:\nFan 1: ok\nPower supply 2: failed\nNo colon here\n: nameless\nCard bus:  "
                 "ok\n\n"
        << QStringList{"alarm Fan 1=ok", "alarm Power supply 2=failed", "alarm Card bus=ok",
                       "alarm No colon here=<none>", "skipped=2"};
    // The configuration's Take Mode also sets the hub's take mode. Output 9 is beyond the count
    // and "yes" is not a value, so 2 lines are skipped.
    QTest::newRow("configuration and take mode per output")
        << dev + "CONFIGURATION:\nTake Mode: true\n\nTAKE MODE:\n0 true\n1 false\n9 true\n2 yes\n\n"
        << QStringList{"config Take Mode=true", "hubtakemode=true", "out 0 takemode=true",
                       "out 1 takemode=false",  "out 2 takemode=",  "skipped=2"};
    // A second device block carries only the presence, here needs_update.
    QTest::newRow("device not present") << Device("") + "VIDEOHUB DEVICE:\nDevice present: needs_update\n\n"
                                        << QStringList{"presence=needs_update"};
    QTest::newRow("the end of the dump") << dev + "END PRELUDE:\n\n"
                                         << QStringList{"ended=yes", "presence=true"};
    // Without a configuration block, the hub's take mode stays unset.
    QTest::newRow("without the end of the dump") << dev << QStringList{"ended=no", "hubtakemode="};
    QTest::newRow("network blocks change nothing")
        << dev +
               "NETWORK:\nDynamic IP: true\n\nNETWORK INTERFACE 0:\nCurrent Addresses: 10.0.0.9/255.0.0.0\n\n"
        << QStringList{"skipped=0", "count serial=8"};
}

void TestLevels::blocks() {
    QFETCH(QByteArray, bytes);
    TVideoHub hub;
    // Feeds the bytes and applies them in one call.
    Access::FeedAndApply(hub, bytes);
    QFETCH(QStringList, facts);
    CheckFacts(hub, facts);
    // The same bytes with CR LF line ends give the same model.
    TVideoHub crlf;
    // Every LF becomes CR LF, including the ones that end blocks.
    Access::FeedAndApply(crlf, QByteArray(bytes).replace("\n", "\r\n"));
    CheckFacts(crlf, facts);
}

void TestLevels::serialAppliesWhatIsReportedOnly() {
    TVideoHub hub;
    // Ports 0 and 1 are linked to each other.
    Access::FeedAndApply(hub, Device(kCounts) + "SERIAL PORT ROUTING:\n0 1\n1 0\n\n");
    // The hub reports one end only: the other end keeps what the hub said of it.
    Access::FeedAndApply(hub, "SERIAL PORT ROUTING:\n0 5\n\n");
    CheckFacts(hub, {"serial 0 route=5", "serial 1 route=0", "serial 5 route="});
    // Port 1 is now reported unlinked and port 5 linked to 0, while port 0 still says 5.
    Access::FeedAndApply(hub, "SERIAL PORT ROUTING:\n1 -1\n5 0\n\n");
    CheckFacts(hub, {"serial 0 route=5", "serial 1 route=-1", "serial 5 route=0"});
}

void TestLevels::changeRecords_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("changes");
    // Kinds are compared as numbers, the way ChangeText writes them.
    const auto k = [](THubChangeKind kind) { return QString::number(int(kind)); };
    const QByteArray dev = Device("Video monitoring outputs: 2\nSerial ports: 3\n");
    // Starting from an empty hub, each new port gives a record whose after value is its default
    // label, the port number.
    QTest::newRow("ports added by the counts")
        << QByteArray() << Device("Serial ports: 2\nVideo processing units: 1\n")
        << QStringList{k(THubChangeKind::hckPortAdded) + " serial 0 >0",
                       k(THubChangeKind::hckPortAdded) + " serial 1 >1",
                       k(THubChangeKind::hckPortAdded) + " processing 0 >0"};
    // Each line gives one record, with its level. The monitoring label goes from its default "1"
    // to "M" and the lock from U to L. Each serial end is its own record.
    QTest::newRow("labels, routes, locks keep their kinds, with the level")
        << dev
        << QByteArray("MONITORING OUTPUT LABELS:\n1 M\n\nSERIAL PORT ROUTING:\n0 2\n2 0\n\nMONITORING OUTPUT "
                      "LOCKS:\n0 L\n\n")
        << QStringList{k(THubChangeKind::hckOutputLabel) + " monitoring 1 1>M",
                       k(THubChangeKind::hckRoute) + " serial 0 >2",
                       k(THubChangeKind::hckRoute) + " serial 2 >0",
                       k(THubChangeKind::hckLock) + " monitoring 0 U>L"};
    // The before bytes already hold these values, so feeding them again records nothing.
    QTest::newRow("a repeated value is no change")
        << dev + "SERIAL PORT ROUTING:\n0 -1\n\nALARM STATUS:\nFan: ok\n\n"
        << QByteArray("SERIAL PORT ROUTING:\n0 -1\n\nALARM STATUS:\nFan: ok\n\n") << QStringList{};
    // Two alarm blocks give two records: Fan is set to ok, then changed to stalled. The end of the
    // dump has an empty key, before and after.
    QTest::newRow("direction, status, alarm, configuration, take mode, end of the dump")
        << dev
        << QByteArray("SERIAL PORT DIRECTIONS:\n1 slave\n\nSERIAL PORT STATUS:\n1 None\n\nVIDEO INPUT "
                      "STATUS:\n2 Optical\n\nALARM STATUS:\nFan: ok\n\nALARM STATUS:\nFan: "
                      "stalled\n\nCONFIGURATION:\nTake Mode: false\n\nTAKE MODE:\n3 true\n\nEND PRELUDE:\n\n")
        << QStringList{k(THubChangeKind::hckSerialDirection) + " serial 1 >slave",
                       k(THubChangeKind::hckPortStatus) + " serial 1 >None",
                       k(THubChangeKind::hckPortStatus) + " video 2 >Optical",
                       k(THubChangeKind::hckAlarm) + " video Fan >ok",
                       k(THubChangeKind::hckAlarm) + " video Fan ok>stalled",
                       k(THubChangeKind::hckConfiguration) + " video Take Mode >false",
                       k(THubChangeKind::hckTakeMode) + " video 3 >true",
                       k(THubChangeKind::hckDumpEnded) + " video  >"};
    // The count falls from 2 to 1, removing monitoring output 1; its before value is its label
    // "1".
    QTest::newRow("a count that goes down removes ports")
        << dev << Device("Video monitoring outputs: 1\nSerial ports: 3\n")
        << QStringList{k(THubChangeKind::hckPortRemoved) + " monitoring 1 1>"};
}

void TestLevels::changeRecords() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, bytes);
    TVideoHub hub;
    Access::FeedAndApply(hub, before);
    QStringList seen;
    connect(&hub, &TVideoHub::Changed, this, [&](const THubChanges& changes) {
        // Device property records and video port additions are left out, because every device
        // block fed produces them and the rows list only the records under test.
        for (const THubChange& c : changes)
            if (c.kind != THubChangeKind::hckDeviceProperty &&
                !(c.kind == THubChangeKind::hckPortAdded && c.level == TPortLevel::plVideo))
                seen.append(ChangeText(c));
    });
    Access::FeedAndApply(hub, bytes);
    QTEST(seen, "changes");
}

void TestLevels::secondDeviceBlockRebuildsLevels() {
    TVideoHub hub;
    // Serial ports 6 and 7 link to each other, as do 1 and 2, and port 1 is labelled.
    Access::FeedAndApply(hub, Device(kCounts) + "SERIAL PORT ROUTING:\n6 7\n7 6\n1 2\n2 1\n\nSERIAL PORT "
                                                "LABELS:\n1 VTR 2\n\n");
    // All eight serial ports exist before the device changes.
    QCOMPARE(hub.Levels().Count(TPortLevel::plSerial), 8);
    // The device behind the hub changed: fewer serial ports, more monitoring outputs, no processing.
    Access::FeedAndApply(hub,
                         Device("Video monitoring outputs: 6\nSerial ports: 4\nVideo processing units: 0\n"));
    // Serial falls from 8 to 4, so ports 6 and 7 are gone. Port 1 keeps its route and label.
    // Monitoring grows to 6, and port 5 takes its default label.
    CheckFacts(hub, {"count serial=4", "count monitoring=6", "count processing=0", "serial 6 route=<no port>",
                     "serial 1 route=2", "serial 1 label=VTR 2", "monitoring 5 label=5"});
    // A device block that only says the device is gone leaves the counts as they were.
    Access::FeedAndApply(hub, "VIDEOHUB DEVICE:\nDevice present: false\n\n");
    CheckFacts(hub, {"presence=false", "count serial=4", "count monitoring=6"});
    // Presence false reads as this text.
    QCOMPARE(DevicePresenceText(hub.DevicePresence()), QStringLiteral("No device is connected to this hub"));
}

void TestLevels::boundsHold() {
    TVideoHub hub;
    const int limit = THubLevels::PortCountLimit;
    // Ten times the limit is cut to the limit.
    Access::FeedAndApply(hub, Device("Serial ports: " + QByteArray::number(limit * 10) + "\n"));
    QCOMPARE(hub.Levels().Count(TPortLevel::plSerial), limit);
    // Frame buffers grow by their label lines, never beyond the limit.
    Access::FeedAndApply(hub, "FRAME LABELS:\n" + QByteArray::number(limit - 1) + " Last\n" +
                                  QByteArray::number(limit) + " Beyond\n999999999999 Huge\n\n");
    QCOMPARE(hub.Levels().Count(TPortLevel::plFrameBuffer), limit);
    // Alarms: an open set, but a peer naming ever new ones cannot grow it without end.
    QByteArray alarms = "ALARM STATUS:\n";
    // AlarmLimit + 5 distinct names: once the set is full, the last 5 names are skipped.
    for (qsizetype i = 0; i < THubLevels::AlarmLimit + 5; ++i)
        alarms += "Alarm " + QByteArray::number(i) + ": ok\n";
    const quint64 skippedBefore = hub.SkippedLines();
    // The second block changes Alarm 0, a name already held, so it is applied although the set is
    // full.
    Access::FeedAndApply(hub, alarms + "\nALARM STATUS:\nAlarm 0: failed\n\n");
    QCOMPARE(hub.Levels().Alarms().size(), THubLevels::AlarmLimit);
    QCOMPARE(hub.SkippedLines() - skippedBefore, quint64(5));
    // Of all the alarms, only Alarm 0 is not ok, and it alone is listed as raised.
    QCOMPARE(hub.Levels().AlarmsRaised(),
             (QList<THubProperty>{{QStringLiteral("Alarm 0"), QStringLiteral("failed")}}));
}

void TestLevels::skippedLinesLoggedWithoutTheirText() {
    QStringList log;
    gLog = &log;
    // Turns on debug output of the quarvel.hub category so that the skip message is logged at all.
    QLoggingCategory::setFilterRules(QStringLiteral("quarvel.hub.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
    TVideoHub hub;
    Access::FeedAndApply(hub, Device(kCounts) +
                                  "NETWORK INTERFACE 0:\nPassword: s3cret-network\n\nSERIAL PORT ROUTING:\n1 "
                                  "s3cret-partner\n2 3\n\n");
    // Restored before the checks, because a failing QCOMPARE returns early and would otherwise
    // leave the capture in place.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    gLog = nullptr;
    // Only the serial line with a non-number partner is skipped; the password line belongs to a
    // network block, which is read without being kept.
    QCOMPARE(hub.SkippedLines(), quint64(1));
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(u"Skipped 1 bad line"), qPrintable(log[0]));
    // Neither the password nor the bad partner text may reach the log.
    QVERIFY(!log.join(u'\n').contains(u"s3cret"));
    QVERIFY(!hub.DeviceInfo().contains(QStringLiteral("Password")));
}

// Serial port 3 is not video output 3: a value first reported on one level is the hub's state even
// when the other level's port of that number was reported before.
void TestLevels::classifierKeepsLevelsApart() {
    TVideoHub hub;
    // TChangeOrigins works out each change's origin from the hub's state and this panel's route
    // requests.
    TRouteRequests requests(hub);
    TChangeOrigins origins(hub, requests);
    QList<TChangeOrigin> seen;
    connect(&origins, &TChangeOrigins::Classified, this,
            [&](const THubChanges&, const QList<TChangeOrigin>& o) { seen += o; });
    Access::FeedAndApply(hub, Device(kCounts) + "VIDEO OUTPUT ROUTING:\n3 1\n\n");
    // The route is already known from the dump, and it changes with no request from this panel, so
    // the origin is elsewhere.
    Access::FeedAndApply(hub, "VIDEO OUTPUT ROUTING:\n3 2\n\n");
    QCOMPARE(seen.constLast(), TChangeOrigin::coElsewhere);
    // Serial port 3's first report is the hub's state, even though video output 3 was reported
    // before.
    Access::FeedAndApply(hub, "SERIAL PORT ROUTING:\n3 4\n\n");
    QCOMPARE(seen.constLast(), TChangeOrigin::coHubState);
    // Serial port 3 is known now, so a change to it comes from elsewhere.
    Access::FeedAndApply(hub, "SERIAL PORT ROUTING:\n3 -1\n\n");
    QCOMPARE(seen.constLast(), TChangeOrigin::coElsewhere);
    // A lock the hub reports as this client's, on a port whose lock was known, is this panel's.
    Access::FeedAndApply(hub, "SERIAL PORT LOCKS:\n3 U\n\nSERIAL PORT LOCKS:\n3 O\n\n");
    QCOMPARE(seen.constLast(), TChangeOrigin::coThisPanel);
    // A port removed by a lower count and brought back by a higher one starts anew.
    Access::FeedAndApply(hub, Device("Serial ports: 2\n"));
    Access::FeedAndApply(hub, Device("Serial ports: 8\n") + "SERIAL PORT ROUTING:\n3 5\n\n");
    QCOMPARE(seen.constLast(), TChangeOrigin::coHubState);
}

// ------------------------------------------------------------------------------------ commands

void TestLevels::builders_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    using O = TVideoHubIOLockOperation;
    // Two routes, one of them unlinking with -1.
    const QList<QPair<QString, QString>> two{{"3", "7"}, {"10", "-1"}};
    QTest::newRow("video routing unchanged")
        << RoutingCommand(two) << "VIDEO OUTPUT ROUTING:\n3 7\n10 -1\n\n";
    // The level builder for plVideo writes the same block as RoutingCommand.
    QTest::newRow("video routing by level")
        << LevelRoutingCommand(TPortLevel::plVideo, two) << "VIDEO OUTPUT ROUTING:\n3 7\n10 -1\n\n";
    QTest::newRow("monitoring routing") << LevelRoutingCommand(TPortLevel::plMonitoring, {{"0", "5"}})
                                        << "VIDEO MONITORING OUTPUT ROUTING:\n0 5\n\n";
    QTest::newRow("serial routing") << LevelRoutingCommand(TPortLevel::plSerial, {{"16", "20"}})
                                    << "SERIAL PORT ROUTING:\n16 20\n\n";
    QTest::newRow("processing routing")
        << LevelRoutingCommand(TPortLevel::plProcessing, {{"1", "2"}}) << "PROCESSING UNIT ROUTING:\n1 2\n\n";
    QTest::newRow("frame routing") << LevelRoutingCommand(TPortLevel::plFrameBuffer, {{"0", "9"}})
                                   << "FRAME BUFFER ROUTING:\n0 9\n\n";
    QTest::newRow("serial unlink") << SerialUnlinkCommand("16") << "SERIAL PORT ROUTING:\n16 -1\n\n";
    QTest::newRow("video label") << LevelLabelCommand(TPortLevel::plVideo, "2", "Program")
                                 << "OUTPUT LABELS:\n2 Program\n\n";
    // CR LF in a label becomes two blanks, so the label cannot end the line or the block.
    QTest::newRow("monitoring label") << LevelLabelCommand(TPortLevel::plMonitoring, "2", "Mon\r\nX")
                                      << "MONITORING OUTPUT LABELS:\n2 Mon  X\n\n";
    // Blanks around a label are sent as they are.
    QTest::newRow("serial label") << LevelLabelCommand(TPortLevel::plSerial, "4", " VTR 5 ")
                                  << "SERIAL PORT LABELS:\n4  VTR 5 \n\n";
    QTest::newRow("frame label") << LevelLabelCommand(TPortLevel::plFrameBuffer, "0", "Still")
                                 << "FRAME LABELS:\n0 Still\n\n";
    // An empty string means that level has no such command.
    QTest::newRow("processing units have no label block")
        << LevelLabelCommand(TPortLevel::plProcessing, "0", "X") << QString();
    // Lock is sent as O, unlock as U and force-unlock as F.
    QTest::newRow("video lock unchanged") << LockCommand("5", O::vhloLock) << "VIDEO OUTPUT LOCKS:\n5 O\n\n";
    QTest::newRow("monitoring lock") << LevelLockCommand(TPortLevel::plMonitoring, "1", O::vhloLock)
                                     << "MONITORING OUTPUT LOCKS:\n1 O\n\n";
    QTest::newRow("serial unlock") << LevelLockCommand(TPortLevel::plSerial, "1", O::vhloUnlock)
                                   << "SERIAL PORT LOCKS:\n1 U\n\n";
    QTest::newRow("processing force-unlock")
        << LevelLockCommand(TPortLevel::plProcessing, "0", O::vhloForceUnlock)
        << "PROCESSING UNIT LOCKS:\n0 F\n\n";
    QTest::newRow("frame lock") << LevelLockCommand(TPortLevel::plFrameBuffer, "3", O::vhloLock)
                                << "FRAME BUFFER LOCKS:\n3 O\n\n";
    // Each direction is written as its lower-case word.
    QTest::newRow("serial direction control") << SerialDirectionCommand("0", TSerialDirection::sdControl)
                                              << "SERIAL PORT DIRECTIONS:\n0 control\n\n";
    QTest::newRow("serial direction slave")
        << SerialDirectionCommand("9", TSerialDirection::sdSlave) << "SERIAL PORT DIRECTIONS:\n9 slave\n\n";
    QTest::newRow("serial direction auto")
        << SerialDirectionCommand("9", TSerialDirection::sdAuto) << "SERIAL PORT DIRECTIONS:\n9 auto\n\n";
    // An unknown direction has no word, so nothing is built.
    QTest::newRow("no unknown direction")
        << SerialDirectionCommand("9", TSerialDirection::sdUnknown) << QString();
    QTest::newRow("dump request") << DumpRequestCommand("SERIAL PORT ROUTING:") << "SERIAL PORT ROUTING:\n\n";
    QTest::newRow("dump request of alarms") << DumpRequestCommand("ALARM STATUS:") << "ALARM STATUS:\n\n";
    // A line end in the header becomes a blank, so a dump request cannot carry extra lines.
    QTest::newRow("dump request cannot add lines") << DumpRequestCommand("A:\nB:") << "A: B:\n\n";
    QTest::newRow("no dump request without a header") << DumpRequestCommand("") << QString();
}

void TestLevels::builders() {
    QFETCH(QString, text);
    QTEST(text, "expected");
}

void TestLevels::hubCommands_data() {
    QTest::addColumn<int>("what");
    QTest::addColumn<ByteList>("expected");
    QTest::newRow("serial link, in port order; unknown ports, itself, in force left out")
        << 0 << ByteList{"SERIAL PORT ROUTING:\n1 5\n16 -1\n\n"};
    QTest::newRow("serial: nothing qualifies, nothing sent") << 1 << ByteList{};
    QTest::newRow("monitoring routes take existing inputs only")
        << 2 << ByteList{"VIDEO MONITORING OUTPUT ROUTING:\n0 7\n\n"};
    QTest::newRow("video routes go to the video block") << 3 << ByteList{"VIDEO OUTPUT ROUTING:\n2 3\n\n"};
    QTest::newRow("locks of every level")
        << 4
        << ByteList{"SERIAL PORT LOCKS:\n3 O\n\n", "VIDEO OUTPUT LOCKS:\n1 F\n\n",
                    "FRAME BUFFER LOCKS:\n0 U\n\n"};
    QTest::newRow("labels; none for processing units or missing ports")
        << 5 << ByteList{"SERIAL PORT LABELS:\n3 VTR\n\n", "OUTPUT LABELS:\n1 Prog\n\n"};
    QTest::newRow("direction and dump request")
        << 6 << ByteList{"SERIAL PORT DIRECTIONS:\n2 control\n\n", "CONFIGURATION:\n\n"};
}

void TestLevels::hubCommands() {
    QFETCH(int, what);
    TVideoHub hub;
    // The hub has 20 serial ports with links 3-4 and 0-16, two monitoring outputs, one processing
    // unit, and one frame buffer made by its label line, besides the 8 video inputs and outputs.
    Access::FeedAndApply(
        hub, Device("Serial ports: 20\nVideo monitoring outputs: 2\nVideo processing units: 1\n") +
                 "SERIAL PORT ROUTING:\n3 4\n4 3\n16 0\n0 16\n\nFRAME LABELS:\n0 F\n\n");
    using O = TVideoHubIOLockOperation;
    switch (what) {
    case 0: {
        TVideoHubRoutes sent;
        // Of six routes, two are sent. 3 4 is already in force, 2 2 is onto itself, port 20 is
        // beyond 0..19 and partner 25 is beyond the ports. 16 -1 unlinks a live link.
        QVERIFY(
            hub.SetLevelRoutes(TPortLevel::plSerial,
                               {{"1", "5"}, {"16", "-1"}, {"3", "4"}, {"2", "2"}, {"20", "1"}, {"6", "25"}},
                               &sent) != 0);
        QCOMPARE(sent, (TVideoHubRoutes{{"1", "5"}, {"16", "-1"}}));
        break;
    }
    case 1:
        // A return of 0 means nothing was sent: 3 4 is in force and port 99 does not exist.
        QCOMPARE(hub.SetLevelRoutes(TPortLevel::plSerial, {{"3", "4"}, {"99", "1"}}), quint64(0));
        break;
    case 2:
        // Only 0 7 is sent: input 8 does not exist among inputs 0..7, and monitoring output 2 is
        // beyond the two outputs.
        QVERIFY(hub.SetLevelRoutes(TPortLevel::plMonitoring, {{"0", "7"}, {"1", "8"}, {"2", "1"}}) != 0);
        break;
    case 3:
        QVERIFY(hub.SetLevelRoutes(TPortLevel::plVideo, {{"2", "3"}}) != 0);
        break;
    case 4:
        QVERIFY(hub.SetLevelLock({TPortLevel::plSerial, "3"}, O::vhloLock) != 0);
        QVERIFY(hub.SetLevelLock({TPortLevel::plVideo, "1"}, O::vhloForceUnlock) != 0);
        QVERIFY(hub.SetLevelLock({TPortLevel::plFrameBuffer, "0"}, O::vhloUnlock) != 0);
        // Frame buffer 1 and processing unit 1 are beyond their counts of one, so no command is
        // queued and 0 is returned.
        QCOMPARE(hub.SetLevelLock({TPortLevel::plFrameBuffer, "1"}, O::vhloLock), quint64(0));
        QCOMPARE(hub.SetLevelLock({TPortLevel::plProcessing, "1"}, O::vhloLock), quint64(0));
        break;
    case 5:
        QVERIFY(hub.SetLevelLabel({TPortLevel::plSerial, "3"}, "VTR") != 0);
        // Processing units have no label block, and monitoring output 2 is beyond the count.
        QCOMPARE(hub.SetLevelLabel({TPortLevel::plProcessing, "0"}, "X"), quint64(0));
        QCOMPARE(hub.SetLevelLabel({TPortLevel::plMonitoring, "2"}, "X"), quint64(0));
        QVERIFY(hub.SetLevelLabel({TPortLevel::plVideo, "1"}, "Prog") != 0);
        break;
    case 6:
        QVERIFY(hub.SetSerialDirection("2", TSerialDirection::sdControl) != 0);
        // Serial port 20 is beyond ports 0..19.
        QCOMPARE(hub.SetSerialDirection("20", TSerialDirection::sdSlave), quint64(0));
        QVERIFY(hub.RequestDump(QStringLiteral("CONFIGURATION:")) != 0);
        break;
    }
    // The commands queued since the feed, in the order the calls made them.
    QTEST(Access::TakeCommands(hub), "expected");
}

// The session's sending path on other levels: what it sends, and labels and locks followed until the
// hub answers, by level (serial port 3's label does not settle output 3's).
void TestLevels::sessionFollowsLevelRequests() {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat);
    THubSession session(settings);
    TVideoHub& hub = session.Hub();
    QStringList notices;
    connect(&session, &THubSession::Notice, this, [&](const QString& text) { notices.append(text); });
    // Serial port 3 is labelled and unlinked before any request.
    Access::FeedAndApply(hub,
                         Device(kCounts) + "SERIAL PORT LABELS:\n3 VTR 4\n\nSERIAL PORT ROUTING:\n3 -1\n\n");
    // Takes the queued commands and reports each one as sent under the request's tag. This is what
    // lets the hub's ACK or NAK that follows settle that request.
    const auto sent = [&](quint64 tag) {
        const ByteList commands = Access::TakeCommands(hub);
        for (const QByteArray& command : commands) {
            TTextProtocolMessage message(command);
            message.tag = tag;
            Access::Sent(hub, message);
        }
        return commands;
    };

    const quint64 lock = session.SetLock({TPortLevel::plSerial, "3"}, TVideoHubIOLockOperation::vhloLock);
    QVERIFY(lock != 0);
    QCOMPARE(sent(lock), ByteList{"SERIAL PORT LOCKS:\n3 O\n\n"});
    Access::FeedAndApply(hub, "NAK\n\n");
    // The notice counts ports from 1 and adds the label, so serial port 3 appears as "serial port
    // 4 VTR 4". The refused lock request is dropped.
    QCOMPARE(notices, QStringList{"The lock change of serial port 4 VTR 4 was refused by the hub"});
    QVERIFY(session.PortRequests().isEmpty());

    const quint64 label = session.SetLabel({TPortLevel::plSerial, "3"}, "Deck 4");
    QCOMPARE(sent(label), ByteList{"SERIAL PORT LABELS:\n3 Deck 4\n\n"});
    // The ACK and a label report for video output 3 leave the serial request open.
    Access::FeedAndApply(hub, "ACK\n\nOUTPUT LABELS:\n3 Deck 4\n\n");
    QCOMPARE(session.PortRequests().size(), 1); // video output 3 is another port
    QCOMPARE(session.PortRequests().constFirst().level, TPortLevel::plSerial);
    Access::FeedAndApply(hub, "SERIAL PORT LABELS:\n3 Deck 4\n\n");
    QVERIFY(session.PortRequests().isEmpty());
    // The label change the hub took adds no notice.
    QCOMPARE(notices.size(), 1);

    const TVideoHubRoutes routes = session.SendRoutes(TPortLevel::plSerial, {{"3", "5"}, {"4", "4"}});
    // 4 4 is onto itself and left out; only 3 5 is sent and followed as pending.
    QCOMPARE(routes, (TVideoHubRoutes{{"3", "5"}}));
    QVERIFY(session.Requests().IsPending({TPortLevel::plSerial, "3"}));
    QVERIFY(!session.Requests().IsPending(TPortKey::Video("3")));
    QCOMPARE(Access::TakeCommands(hub), ByteList{"SERIAL PORT ROUTING:\n3 5\n\n"});
    QVERIFY(session.SendRoutes(TPortLevel::plSerial, {{"3", "-1"}}).isEmpty()); // in force already
}

// ------------------------------------------------------------------------------------ fixture

// A 288-port hub with 288 serial ports, the upper half of every card unfitted, four serial links
// reported from both ends, 22 alarms all ok, as the bundled simulator dumps it.
// Requests, history, undo, protection and the stage key ports by level and number: monitoring
// output 2 and video output 2 are two ports everywhere, and every level goes through all of them.
void TestLevels::sessionKeysEveryLevel() {
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("quarvel.ini")), QSettings::IniFormat);
    THubSession session(settings);
    TVideoHub& hub = session.Hub();
    // Video output 2 and monitoring output 2 both take input 0; serial ports 3 and 4 are unlinked.
    Access::FeedAndApply(hub, Device(kCounts) +
                                  "VIDEO OUTPUT ROUTING:\n2 0\n\nVIDEO MONITORING OUTPUT ROUTING:\n2 0\n\n"
                                  "SERIAL PORT ROUTING:\n3 -1\n4 -1\n\n");
    const TPortKey mon2(TPortLevel::plMonitoring, "2");
    const TPortKey video2 = TPortKey::Video("2");

    // One request spanning two levels: one block per level, two requests.
    const TPortRoutes sent = session.SendRoutes(TPortRoutes{{mon2, "5"}, {video2, "6"}});
    QCOMPARE(sent.size(), 2);
    // The video block goes first, whatever the order in the request.
    QCOMPARE(Access::TakeCommands(hub),
             (ByteList{"VIDEO OUTPUT ROUTING:\n2 6\n\n", "VIDEO MONITORING OUTPUT ROUTING:\n2 5\n\n"}));
    QVERIFY(session.Requests().IsPending(mon2) && session.Requests().IsPending(video2));

    // The monitoring output's report confirms its request only, and is this panel's in the history.
    Access::FeedAndApply(hub, "VIDEO MONITORING OUTPUT ROUTING:\n2 5\n\n");
    QVERIFY(!session.Requests().IsPending(mon2));
    QVERIFY(session.Requests().IsPending(video2));
    const THistoryRow row = session.History().Rows().constFirst();
    // Ports are shown counting from 1, so monitoring output 2 is "Monitoring output 3".
    QCOMPARE(row.port, QStringLiteral("Monitoring output 3"));
    QCOMPARE(row.change, QStringLiteral("Route"));
    QCOMPARE(row.before, QStringLiteral("1 0")); // input 1, labelled "0" by default
    // Input number 6 counted from 1, with its default label "5".
    QCOMPARE(row.after, QStringLiteral("6 5"));
    QCOMPARE(row.by, QStringLiteral("this panel"));

    // Undo puts the monitoring output back; the video route, never confirmed, is not undone.
    const TUndoResult undone = session.Undo().Undo();
    // Only the confirmed monitoring route is undone, back to input 0.
    QCOMPARE(undone.sent, (TPortRoutes{{mon2, "0"}}));
    QCOMPARE(Access::TakeCommands(hub), ByteList{"VIDEO MONITORING OUTPUT ROUTING:\n2 0\n\n"});
    Access::FeedAndApply(hub, "VIDEO MONITORING OUTPUT ROUTING:\n2 0\n\nVIDEO OUTPUT ROUTING:\n2 6\n\n");
    // Once the hub's report confirms the undo, it can be redone.
    QVERIFY(session.Undo().CanRedo());

    // A mark on monitoring output 2 is not one on video output 2; it is kept with its level.
    session.Protected().SetProtected(mon2, true);
    QVERIFY(!session.Protected().IsProtected(video2));
    QCOMPARE(session.Protected().NeedConfirmation(TPortRoutes{{mon2, "7"}, {video2, "7"}}),
             QList<TPortKey>{mon2});
    // Marks are saved under the hub's unique ID as "level number".
    QCOMPARE(settings.value(QStringLiteral("protected/A1B2C3D4E5F6")).toStringList(),
             QStringList{"monitoring 2"});
    QVERIFY(session.SendRoutes(TPortRoutes{{mon2, "7"}}).isEmpty()); // no consent given: not sent
    QVERIFY(Access::TakeCommands(hub).isEmpty());
    QList<TProtectedWarning> warned;
    connect(&session.Protected(), &TProtectedOutputs::Warned, this,
            [&](const TProtectedWarning& w) { warned.append(w); });
    // A change from elsewhere to a marked output gives a warning that offers the route it had,
    // input 0.
    Access::FeedAndApply(hub, "VIDEO MONITORING OUTPUT ROUTING:\n2 3\n\n");
    QCOMPARE(warned.size(), 1);
    QCOMPARE(warned.first().output, mon2);
    QCOMPARE(warned.first().restore, (TPortRoutes{{mon2, "0"}}));

    // A stage may span levels: the take sends one block per level.
    const TPortKey serial3(TPortLevel::plSerial, "3");
    // Staged in this order; the take below sends them grouped into one block per level, video
    // first.
    QCOMPARE(session.Stage().Stage(serial3, "4"), TStageResult::tsrStaged);
    QCOMPARE(session.Stage().Stage(TPortKey::Video("1"), "3"), TStageResult::tsrStaged);
    QCOMPARE(session.Stage().Stage(serial3, "3"), TStageResult::tsrUnknown); // not onto itself
    const TTakeResult taken = session.Stage().Take();
    QCOMPARE(taken.sent, (TPortRoutes{{serial3, "4"}, {TPortKey::Video("1"), "3"}}));
    QCOMPARE(Access::TakeCommands(hub),
             (ByteList{"VIDEO OUTPUT ROUTING:\n1 3\n\n", "SERIAL PORT ROUTING:\n3 4\n\n"}));
    // The hub reports both ends of the link; the request is confirmed by its own port's report.
    Access::FeedAndApply(hub, "SERIAL PORT ROUTING:\n3 4\n4 3\n\n");
    QVERIFY(!session.Requests().IsPending(serial3));
    // The first history row is port 4's, shown counting from 1 as "Serial port 5".
    QCOMPARE(session.History().Rows().constFirst().port, QStringLiteral("Serial port 5"));
}

void TestLevels::replay288() {
    const QByteArray dump = ReadFixture("hub-288-levels.txt");
    QVERIFY(!dump.isEmpty());
    // The dump is fed whole, in 1000-byte pieces and in 7-byte pieces, so lines and blocks split
    // at any point must give the same model.
    for (const int piece : {int(dump.size()), 1000, 7}) {
        TVideoHub hub;
        for (qsizetype at = 0; at < dump.size(); at += piece)
            Access::Feed(hub, dump.mid(at, piece));
        // Applied once, after all pieces are fed.
        Access::Apply(hub);
        const THubLevels& levels = hub.Levels();
        QCOMPARE(levels.Count(TPortLevel::plSerial), 288);
        QCOMPARE(hub.Inputs().size(), 288);
        // Not one line of the fixture is skipped.
        QCOMPARE(hub.SkippedLines(), quint64(0));
        // Links, from both ends; the operator's 17 and 21 are the hub's 16 and 20.
        const QList<QPair<int, int>> links{{16, 20}, {0, 1}, {4, 99}, {142, 143}};
        int linked = 0;
        for (const THubLevelPort& port : levels.Level(TPortLevel::plSerial))
            linked += port.route != SerialNotLinked;
        QCOMPARE(linked, 2 * links.size());
        for (const auto& [a, b] : links) {
            QCOMPARE(levels.Port({TPortLevel::plSerial, QString::number(a)})->route, QString::number(b));
            QCOMPARE(levels.Port({TPortLevel::plSerial, QString::number(b)})->route, QString::number(a));
        }
        // Absent ports: the upper half of every card.
        for (int p = 0; p < 288; ++p) {
            // Ports 0 to 143 are fitted; ports 144 to 287 report None.
            const THubPortStatus video = p < 144 ? THubPortStatus::hpsBNC : THubPortStatus::hpsNone;
            const THubPortStatus serial = p < 144 ? THubPortStatus::hpsRS422 : THubPortStatus::hpsNone;
            QCOMPARE(hub.Inputs().value(QString::number(p))->status, video);
            QCOMPARE(hub.Outputs().value(QString::number(p))->status, video);
            QCOMPARE(levels.Level(TPortLevel::plSerial).At(p).status, serial);
            QCOMPARE(levels.Level(TPortLevel::plSerial).At(p).direction, TSerialDirection::sdAuto);
        }
        // All 22 alarms are held, and none is raised.
        QCOMPARE(levels.Alarms().size(), 22);
        QVERIFY(levels.AlarmsRaised().isEmpty());
        // The fixture's configuration reports take mode false.
        QCOMPARE(levels.HubTakeMode(), std::optional<bool>(false));
        QVERIFY(levels.DumpEnded());
        QCOMPARE(hub.DevicePresence(), TDevicePresence::dpPresent);
    }
}

// A block that changes only what the levels hold changes the model as much as a video route does:
// whoever compares model versions (the window's repaint, the server) must see it; the same block
// again changes nothing.
void TestLevels::levelChangesMoveTheModelVersion_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("monitoring route") << QByteArray("VIDEO MONITORING OUTPUT ROUTING:\n2 5\n\n");
    QTest::newRow("serial label") << QByteArray("SERIAL PORT LABELS:\n3 VTR 4\n\n");
    QTest::newRow("processing lock") << QByteArray("PROCESSING UNIT LOCKS:\n1 L\n\n");
    QTest::newRow("frame label") << QByteArray("FRAME LABELS:\n0 Still\n\n");
    QTest::newRow("serial direction") << QByteArray("SERIAL PORT DIRECTIONS:\n0 slave\n\n");
    QTest::newRow("alarm") << QByteArray("ALARM STATUS:\nFan: failed\n\n");
    QTest::newRow("configuration") << QByteArray("CONFIGURATION:\nTake Mode: true\n\n");
    QTest::newRow("input status") << QByteArray("VIDEO INPUT STATUS:\n0 Optical\n\n");
    QTest::newRow("take mode") << QByteArray("TAKE MODE:\n0 true\n\n");
    QTest::newRow("end of dump") << QByteArray("END PRELUDE:\n\n");
}

void TestLevels::levelChangesMoveTheModelVersion() {
    QFETCH(QByteArray, block);
    TVideoHub hub;
    Access::FeedAndApply(hub, Device(kCounts));
    const quint64 before = hub.ModelVersion();
    // The spy counts Changed signals from this block on.
    QSignalSpy changed(&hub, &TVideoHub::Changed);
    Access::FeedAndApply(hub, block);
    hub.Maintain(); // publishes
    QCOMPARE(changed.size(), 1);
    // One publish moves the version by exactly one.
    QCOMPARE(hub.ModelVersion(), before + 1);
    if (block.startsWith("END PRELUDE"))
        return; // each end of the dump is recorded
    Access::FeedAndApply(hub, block);
    // The same block again changes nothing, so the version stays.
    QCOMPARE(hub.ModelVersion(), before + 1);
}

// Display rules may name monitoring outputs: the display source reads them from the model and says
// which one changed; records of the other levels reach no display.
void TestLevels::displaySourceReadsMonitoringOutputs() {
    TVideoHub hub;
    // The display source reads this hub's model.
    TVideoHubDisplaySource source(hub);
    // Input 5 is labelled first and published, so the spies below see only what follows.
    Access::FeedAndApply(hub, Device(kCounts) + "INPUT LABELS:\n5 Camera 6\n\n");
    hub.Maintain();
    QSignalSpy routed(&source, &TDisplaySource::RouteChanged);
    QSignalSpy labelled(&source, &TDisplaySource::OutputLabelChanged);
    // The serial block changes the model but reaches no display signal.
    Access::FeedAndApply(hub, "MONITORING OUTPUT LABELS:\n2 Mon 3\n\n"
                              "VIDEO MONITORING OUTPUT ROUTING:\n2 5\n\n"
                              "SERIAL PORT ROUTING:\n0 1\n1 0\n\n"
                              "VIDEO OUTPUT ROUTING:\n2 1\n\n");
    hub.Maintain();
    const TPortKey monitoring(TPortLevel::plMonitoring, QStringLiteral("2"));
    QCOMPARE(source.Route(monitoring), QStringLiteral("5"));
    QCOMPARE(source.InputLabel(source.Route(monitoring)), QStringLiteral("Camera 6"));
    QCOMPARE(source.OutputLabel(monitoring), QStringLiteral("Mon 3"));
    QCOMPARE(source.Route(TPortKey::Video(QStringLiteral("2"))), QStringLiteral("1"));
    // A serial port has no route for display rules.
    QCOMPARE(source.Route(TPortKey(TPortLevel::plSerial, QStringLiteral("0"))), QString());
    QList<TPortKey> routes;
    for (const QList<QVariant>& args : routed)
        routes.append(args[0].value<TPortKey>());
    // Route signals come in the order of the blocks; there is one label signal, for monitoring
    // output 2.
    QCOMPARE(routes, (QList<TPortKey>{monitoring, TPortKey::Video(QStringLiteral("2"))}));
    QCOMPARE(labelled.size(), 1);
    QCOMPARE(labelled[0][0].value<TPortKey>(), monitoring);
}

// The end of the dump belongs to one link: after the link is made again, the dump has not ended
// until the hub says so on the new link, even where the new link's blocks are already queued.
void TestLevels::aNewLinkStartsAnotherDump() {
    // After the synthetic prelude, the dump sets 4 serial ports and labels serial port 0.
    const QByteArray dump = SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 4, 4) +
                            "VIDEOHUB DEVICE:\nSerial ports: 4\n\nSERIAL PORT LABELS:\n0 VTR 1\n\n";
    // The peer sends its prelude to each new connection.
    TLoopbackHub peer(dump + "END PRELUDE:\n\n");
    TVideoHub hub;
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    // Connects to the local peer.
    hub.Connect();
    // Wraps PollUntil for this hub; its result is what QVERIFY checks.
    const auto until = [&hub](const auto& pred) { return PollUntil(hub, pred); };
    QVERIFY(until([&] { return hub.Levels().DumpEnded(); }));
    peer.SetPrelude(dump); // the next link's dump never ends
    peer.DropClients();
    // The second connection and a non-empty ID show that the new link's dump is being applied.
    QVERIFY(until([&] { return peer.ConnectionCount() == 2 && hub.IsConnected() && !hub.ID().isEmpty(); }));
    // The first link's end of the dump no longer counts.
    QVERIFY(!hub.Levels().DumpEnded());
    // Sent on the live link, this ends the new dump.
    peer.Send("END PRELUDE:\n\n");
    QVERIFY(until([&] { return hub.Levels().DumpEnded(); }));
    hub.Disconnect();
}

// A hub need not send its hardware status, take modes, serial directions, alarms or configuration
// (an older hub, another model, or another hub at the same address): after a new link whose dump
// leaves them out, none of the last link's values stands. A port shown without a card would refuse
// routes the hub takes, and an alarm shown would be one this hub never raised.
void TestLevels::aNewLinkForgetsWhatItsDumpLeavesOut() {
    const QByteArray common = SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 4, 4) +
                              "VIDEOHUB DEVICE:\nSerial ports: 4\n\nSERIAL PORT LABELS:\n0 VTR 1\n\n";
    // The blocks a hub may leave out: port status, take mode, serial direction and status, alarms
    // and configuration.
    const QByteArray optional = "VIDEO INPUT STATUS:\n0 BNC\n1 None\n\nVIDEO OUTPUT STATUS:\n2 None\n\n"
                                "TAKE MODE:\n0 true\n\nSERIAL PORT DIRECTIONS:\n1 control\n\n"
                                "SERIAL PORT STATUS:\n1 None\n\nALARM STATUS:\nFan 2: failed\n\n"
                                "CONFIGURATION:\nTake Mode: true\n\n";
    TLoopbackHub peer(common + optional + "END PRELUDE:\n\n");
    TVideoHub hub;
    hub.SetAddr(QStringLiteral("127.0.0.1"));
    hub.SetPort(QString::number(peer.Port()));
    hub.Connect();
    QStringList records;
    connect(&hub, &TVideoHub::Changed, this, [&records](const THubChanges& changes) {
        for (const THubChange& c : changes)
            records << ChangeText(c);
    });
    const auto until = [&hub](const auto& pred) { return PollUntil(hub, pred); };
    QVERIFY(until([&] { return hub.Levels().DumpEnded(); }));
    // After the first link, every optional value stands.
    CheckFacts(hub, {"in 0 status=BNC", "in 1 status=None", "out 2 status=None", "out 0 takemode=true",
                     "serial 1 direction=control", "serial 1 status=None", "alarm Fan 2=failed",
                     "hubtakemode=true"});

    // The next link's dump holds only the common blocks.
    peer.SetPrelude(common + "END PRELUDE:\n\n");
    peer.DropClients();
    // Waits for the second connection and the end of its dump.
    QVERIFY(until([&] { return peer.ConnectionCount() == 2 && hub.IsConnected() && hub.Levels().DumpEnded(); }));
    // Every optional value is cleared, and the configuration's Take Mode is gone along with the
    // hub's take mode.
    CheckFacts(hub, {"in 0 status=", "in 1 status=", "out 2 status=", "out 0 takemode=", "serial 1 direction=",
                     "serial 1 status=", "alarm Fan 2=<none>", "config Take Mode=<none>", "hubtakemode=",
                     // what every dump reports again is the new link's
                     "serial 0 label=VTR 1", "count serial=4"});
    // Listeners are told: the cards and the take mode by their records, the alarms with the device.
    for (const QString& record :
         {ChangeText({THubChangeKind::hckPortStatus, TVideoHubIOKind::vhkInput, QStringLiteral("1"),
                      QStringLiteral("None"), QString()}),
          ChangeText({THubChangeKind::hckTakeMode, TVideoHubIOKind::vhkOutput, QStringLiteral("0"),
                      QStringLiteral("true"), QString()}),
          ChangeText({THubChangeKind::hckSerialDirection, TVideoHubIOKind::vhkOutput, QStringLiteral("1"),
                      QStringLiteral("control"), QString(), TPortLevel::plSerial}),
          ChangeText({THubChangeKind::hckDeviceCleared, TVideoHubIOKind::vhkInput, QString(),
                      QStringLiteral("A1B2C3D4E5F6"), QString()})})
        QVERIFY2(records.contains(record), qPrintable(record + QStringLiteral(" not in ") + records.join(QStringLiteral("; "))));

    // A hub that does report them again is followed as before.
    peer.SetPrelude(common + optional + "END PRELUDE:\n\n");
    // A third connection with the full dump brings the optional values back.
    peer.DropClients();
    QVERIFY(until([&] { return peer.ConnectionCount() == 3 && hub.IsConnected() && hub.Levels().DumpEnded(); }));
    CheckFacts(hub, {"in 1 status=None", "out 0 takemode=true", "serial 1 direction=control", "alarm Fan 2=failed"});
    hub.Disconnect();
}

} // namespace tst_core_levels

QUARVEL_TEST_GUILESS_MAIN(tst_core_levels, tst_core_levels::TestLevels)
#include "tst_core_levels.moc"
