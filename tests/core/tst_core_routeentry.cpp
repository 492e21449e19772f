// Keyboard routing: the entry's destination and source understood against the hub model, and the
// line it shows. Enter may send only when both fields found one port and the route changes something.
//
// The 12 x 12 transcript: outputs "PGM Monitor", "PVW Monitor", "Recorder 1" (locked by this
// client), "Recorder 2" (locked by another), ... "Spare 1", "Spare 2", "Test Out"; inputs
// "Camera 1" .. "Camera 4", ... "Graphics" (6), "Studio Feed" (7), ... "Bars" (10), "Black" (11).
// Output 0 takes input 6, output 1 input 0, output 2 input 1.

#include "control/uRouteEntry.h"
#include "hub_test_access.h"
#include "loopback_hub.h"
#include "test_main.h"

#include <QtTest>
#include "test_metatypes.h"

namespace tst_core_routeentry {

class TestRouteEntry : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void completion_data();
    void completion();
    void largeHub_data();
    void largeHub();
    void unnamedPortsAndHubWithoutPorts();
    void levelWords_data();
    void levelWords();

private:
    // Loaded once in initTestCase and shared by the tests. parse checks that ModelVersion and the
    // command queue stay untouched, so one row cannot change another's model.
    TVideoHub fHub;
};

void TestRouteEntry::initTestCase() {
    // The count check stops the tests at once if the fixture did not load.
    Access::FeedAndApply(fHub, ReadFixture(QStringLiteral("hub-12x12.txt")));
    QCOMPARE(fHub.Outputs().size(), 12);
}

// Fields are typed as numbers counted from 1 or as labels. The output and input columns hold the
// 0-based keys, so a typed "2" becomes key "1".
void TestRouteEntry::parse_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("source");
    QTest::addColumn<TPortLookup>("destinationOutcome");
    QTest::addColumn<TPortLookup>("sourceOutcome");
    QTest::addColumn<QString>("output"); // port numbers found ("" when not)
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("inForce");
    QTest::addColumn<bool>("canSend");
    QTest::addColumn<QString>("text");
    using L = TPortLookup;
    QTest::newRow("numbers count from 1")
        << "2"
        << "7" << L::plFound << L::plFound << "1"
        << "6" << false << true << QString::fromUtf8("PVW Monitor ← Graphics");
    // Number 1 is key 0, which already takes input key 6 ("Graphics"). The entry is found but
    // marked in force, and it cannot send.
    QTest::newRow("already in force")
        << "1"
        << "7" << L::plFound << L::plFound << "0"
        << "6" << true << false << QString::fromUtf8("PGM Monitor ← Graphics (already in force)");
    QTest::newRow("whole names, letter case ignored")
        << "pgm monitor"
        << "CAMERA 3" << L::plFound << L::plFound << "0"
        << "2" << false << true << QString::fromUtf8("PGM Monitor ← Camera 3");
    QTest::newRow("parts of names") << "pvw"
                                    << "studio" << L::plFound << L::plFound << "1"
                                    << "7" << false << true << QString::fromUtf8("PVW Monitor ← Studio Feed");
    QTest::newRow("blanks around") << " 12 "
                                   << "  bars" << L::plFound << L::plFound << "11"
                                   << "10" << false << true << QString::fromUtf8("Test Out ← Bars");
    // A lock by another client still finds the port but blocks sending. The next row shows this
    // client's own lock does not.
    QTest::newRow("output locked by another client")
        << "recorder 2"
        << "1" << L::plFound << L::plFound << "3"
        << "0" << false << false << QString::fromUtf8("Recorder 2 ← Camera 1 (locked by another client)");
    QTest::newRow("this client's lock is no obstacle")
        << "recorder 1"
        << "1" << L::plFound << L::plFound << "2"
        << "0" << false << true << QString::fromUtf8("Recorder 1 ← Camera 1");
    QTest::newRow("unknown destination") << "xyz"
                                         << "1" << L::plUnknown << L::plFound << ""
                                         << "0" << false << false << "Destination: no port named \"xyz\"";
    // "spare" matches both "Spare 1" and "Spare 2".
    QTest::newRow("ambiguous destination") << "spare"
                                           << "1" << L::plAmbiguous << L::plFound << ""
                                           << "0" << false << false << "Destination: 2 ports match \"spare\"";
    QTest::newRow("destination above the highest")
        << "13"
        << "1" << L::plOutOfRange << L::plFound << ""
        << "0" << false << false << "Destination: no output 13 (this hub has 12)";
    // Numbers run from 1 to 12, so 0 is out of range just as 13 is.
    QTest::newRow("destination zero")
        << "0"
        << "1" << L::plOutOfRange << L::plFound << ""
        << "0" << false << false << "Destination: no output 0 (this hub has 12)";
    QTest::newRow("empty destination")
        << ""
        << "1" << L::plEmpty << L::plFound << ""
        << "0" << false << false << "Destination: type an output number or label";
    // When both fields fail, the text names only the destination. The source's own outcome is
    // still recorded, and its key stays empty.
    QTest::newRow("the destination's trouble first")
        << "xyz"
        << "cam" << L::plUnknown << L::plAmbiguous << ""
        << "" << false << false << "Destination: no port named \"xyz\"";
    QTest::newRow("unknown source") << "1"
                                    << "satellite" << L::plFound << L::plUnknown << "0"
                                    << "" << false << false << "Source: no port named \"satellite\"";
    QTest::newRow("ambiguous source") << "1"
                                      << "cam" << L::plFound << L::plAmbiguous << "0"
                                      << "" << false << false << "Source: 4 ports match \"cam\"";
    // "cam" matches the four cameras. 300 is out of range against 12 inputs.
    QTest::newRow("source out of range") << "1"
                                         << "300" << L::plFound << L::plOutOfRange << "0"
                                         << "" << false << false << "Source: no input 300 (this hub has 12)";
    QTest::newRow("empty source") << "pgm"
                                  << "   " << L::plFound << L::plEmpty << "0"
                                  << "" << false << false << "Source: type an input number or label";
    // The typed text is quoted as it stands: no %1 substitution and no markup handling.
    QTest::newRow("typed text shown as typed")
        << "%1 <b>"
        << "1" << L::plUnknown << L::plFound << ""
        << "0" << false << false << "Destination: no port named \"%1 <b>\"";
}

void TestRouteEntry::parse() {
    QFETCH(QString, destination);
    QFETCH(QString, source);
    QFETCH(TPortLookup, destinationOutcome);
    QFETCH(TPortLookup, sourceOutcome);
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(bool, inForce);
    QFETCH(bool, canSend);
    QFETCH(QString, text);
    // Captured to prove that parsing neither changes the model nor queues commands.
    const quint64 version = fHub.ModelVersion();
    const TRouteEntry entry = ParseRouteEntry(fHub, destination, source);
    QCOMPARE(entry.destination.outcome, destinationOutcome);
    QCOMPARE(entry.source.outcome, sourceOutcome);
    QCOMPARE(entry.output, output);
    QCOMPARE(entry.input, input);
    QCOMPARE(entry.BothFound(), !output.isEmpty() && !input.isEmpty());
    QCOMPARE(entry.inForce, inForce);
    QCOMPARE(entry.CanSend(), canSend);
    QCOMPARE(entry.text, text);
    // Parsing changes nothing and queues nothing.
    QCOMPARE(fHub.ModelVersion(), version);
    QVERIFY(Access::TakeCommands(fHub).isEmpty());
}

// Completions are labels that begin with the typed text, ignoring letter case and leading blanks,
// listed in port order. A match inside a label ("monitor", "feed") offers nothing.
void TestRouteEntry::completion_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QStringList>("sources");
    QTest::newRow("prefixes, letter case ignored")
        << "rec"
        << "CAM" << QStringList{"Recorder 1", "Recorder 2"}
        << QStringList{"Camera 1", "Camera 2", "Camera 3", "Camera 4"};
    QTest::newRow("a part inside a label is no prefix") << "monitor"
                                                        << "feed" << QStringList{} << QStringList{};
    QTest::newRow("nothing typed offers nothing") << ""
                                                  << " " << QStringList{} << QStringList{};
    QTest::newRow("blanks before the prefix ignored")
        << "  pv"
        << "b" << QStringList{"PVW Monitor"} << QStringList{"Bars", "Black"};
}

void TestRouteEntry::completion() {
    QFETCH(QString, destination);
    QFETCH(QString, source);
    QFETCH(QStringList, destinations);
    QFETCH(QStringList, sources);
    const TRouteEntry entry = ParseRouteEntry(fHub, destination, source);
    QCOMPARE(entry.destinationCompletions, destinations);
    QCOMPARE(entry.sourceCompletions, sources);
}

void TestRouteEntry::largeHub_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::newRow("out of range") << "1"
                                  << "300"
                                  << "Source: no input 300 (this hub has 288)";
    QTest::newRow("ambiguous") << "dst 00"
                               << "1"
                               << "Destination: 9 ports match \"dst 00\"";
    // Number 288 is key 287, the last port on both sides. In the rows below, number 38 is key 37,
    // the first locked output after key 0. "dst 00" matches DST 001 to DST 009.
    QTest::newRow("highest numbers") << "288"
                                     << "288" << QString::fromUtf8("DST 288 ← SRC 288");
    // Output n takes input 7n mod 288: output 2 (number 3) takes input 14 (number 15).
    QTest::newRow("in force") << "3"
                              << "src 015" << QString::fromUtf8("DST 003 ← SRC 015 (already in force)");
    // Every 37th output from 0 is locked by another client.
    QTest::newRow("locked") << "38"
                            << "1" << QString::fromUtf8("DST 038 ← SRC 001 (locked by another client)");
}

void TestRouteEntry::largeHub() {
    QFETCH(QString, destination);
    QFETCH(QString, source);
    QFETCH(QString, text);
    TVideoHub hub;
    // Each row loads a fresh 288-port hub, since fHub holds the 12-port fixture.
    Access::FeedAndApply(hub, ReadFixture(QStringLiteral("hub-288x288.txt")));
    QCOMPARE(ParseRouteEntry(hub, destination, source).text, text);
}

// A port without a label is named by its number; a hub that described no ports yet says so.
void TestRouteEntry::unnamedPortsAndHubWithoutPorts() {
    TVideoHub hub;
    // Before any description there are no outputs, and the text says so rather than giving a
    // count.
    QCOMPARE(ParseRouteEntry(hub, "1", "1").text,
             QStringLiteral("Destination: no output 1 (no outputs known yet)"));
    Access::FeedAndApply(hub, ReadFixture(QStringLiteral("hub-40x40.txt")));
    // "régie" finds "Régie 1" with case ignored on an accented letter. Input 7 has no label and is
    // shown by its number.
    const TRouteEntry entry = ParseRouteEntry(hub, QString::fromUtf8("régie"), "7");
    QCOMPARE(entry.text, QString::fromUtf8("Régie 1 ← Input 7"));
    QVERIFY(entry.CanSend());
    // Display names keep a label's blanks and markup exactly as described.
    QCOMPARE(PortDisplayName(*hub.Outputs().value("3")), QStringLiteral("Rec  A "));
    QCOMPARE(PortDisplayName(*hub.Inputs().value("4")), QStringLiteral("<b>Bold</b>"));
    TVideoHub empty;
    // This description declares two ports per side and no labels, so source 5 is out of range
    // against 2.
    Access::FeedAndApply(empty, "VIDEOHUB DEVICE:\nVideo inputs: 2\nVideo outputs: 2\n\n");
    QCOMPARE(ParseRouteEntry(empty, "1", "5").text, QStringLiteral("Source: no input 5 (this hub has 2)"));
}

// A level word before the destination routes that level; the whole route may stand in the first
// field. The 288-port transcript: serial ports "Serial 1" .., 17 and 21 linked, no monitoring outputs.
void TestRouteEntry::levelWords_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("canSend");
    QTest::addColumn<QString>("text");
    const int serial = int(TPortLevel::plSerial);
    const int video = int(TPortLevel::plVideo);
    // Serial 3 is key 2 and source 5 is key 4, both resolved on the serial level.
    QTest::newRow("serial link") << "serial 3"
                                 << "5" << serial << "2"
                                 << "4" << true << QString::fromUtf8("Serial 3 ← Serial 5");
    // The whole route fits in the first field with "←" between the two sides. Ports 17 and 21 are
    // already linked, so the entry is in force and cannot send.
    QTest::newRow("in force, from the first field alone")
        << QString::fromUtf8("serial 17 ← 21") << "" << serial << "16"
        << "20" << false << QString::fromUtf8("Serial 17 ← Serial 21 (already in force)");
    // The level word may be followed by a label that repeats it. A source of "none" unlinks,
    // giving input "-1", and can send.
    QTest::newRow("unlink") << "SERIAL Serial 17"
                            << "none" << serial << "16"
                            << "-1" << true << QString::fromUtf8("Serial 17 ← none (unlink)");
    // A serial port chosen as its own source is rejected in the source field, which leaves the
    // input empty.
    QTest::newRow("never to itself") << "serial 4"
                                     << "4" << serial << "3"
                                     << "" << false << "Source: a serial port cannot be linked to itself";
    // The hub has no monitoring outputs, so the count shown is 0.
    QTest::newRow("a level the hub lacks")
        << "mon 1"
        << "1" << int(TPortLevel::plMonitoring) << ""
        << "" << false << "Destination: no monitoring output 1 (this hub has 0)";
    // Processing units are routed from the video inputs.
    QTest::newRow("no source yet") << "processing 2"
                                   << "" << int(TPortLevel::plProcessing) << "1"
                                   << "" << false << "Source: type an input number or label";
    // The prompt names the level: serial asks for a serial port, while processing uses the input
    // prompt.
    QTest::newRow("no serial source yet") << "serial 2"
                                          << "" << serial << "1"
                                          << "" << false << "Source: type a serial port number or label";
    // The ASCII "<-" is accepted as a separator, just like "←".
    QTest::newRow("video by its word") << "video 2 <- 3"
                                       << "" << video << "1"
                                       << "2" << true << QString::fromUtf8("Output 2 ← Input 3");
    // The label "Serial Out" on key 9 (added by levelWords) wins over the level word, so the entry
    // stays on the video level.
    QTest::newRow("a video label that begins with a level word")
        << "serial Out"
        << "3" << video << "9"
        << "2" << true << QString::fromUtf8("Serial Out ← Input 3");
    QTest::newRow("no word: video") << "2"
                                    << "3" << video << "1"
                                    << "2" << true << QString::fromUtf8("Output 2 ← Input 3");
}

void TestRouteEntry::levelWords() {
    QFETCH(QString, destination);
    QFETCH(QString, source);
    QFETCH(int, level);
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(bool, canSend);
    QFETCH(QString, text);
    TVideoHub hub;
    // The appended blocks label output key 9 and declare four processing units, which the "serial
    // Out" and "processing 2" rows rely on.
    Access::FeedAndApply(hub, ReadFixture(QStringLiteral("hub-288-levels.txt")) +
                                  "OUTPUT LABELS:\n9 Serial Out\n\nVIDEOHUB DEVICE:\nVideo processing units: 4\n\n");
    const TRouteEntry entry = ParseLevelRouteEntry(hub, destination, source);
    QCOMPARE(entry.text, text);
    QCOMPARE(int(entry.level), level);
    QCOMPARE(entry.output, output);
    QCOMPARE(entry.input, input);
    QCOMPARE(entry.CanSend(), canSend);
    // Parsing a level entry must not queue any commands either.
    QVERIFY(Access::TakeCommands(hub).isEmpty());
}

} // namespace tst_core_routeentry

QUARVEL_TEST_GUILESS_MAIN(tst_core_routeentry, tst_core_routeentry::TestRouteEntry)
#include "tst_core_routeentry.moc"
