// The port model against a hub object fed with status blocks: labels and their
// overrides, route IDs, route and label writes (exactly the right block or
// nothing), kinds, and the port order.

#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "ports/uVideoPort.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QtTest>

#include <algorithm>

namespace tst_core_ports {

namespace {

using ByteList = QList<QByteArray>;
// Matches the Unique ID in FeedHub, so IDs built from it match the ports built from the hub.
const QString kHubID = QStringLiteral("A1B2C3D4E5F6");

// A 12 x 12 hub with labels, a few routes (output 11's route not reported yet).
void FeedHub(TVideoHub& hub) {
    // Inputs 0 and 3 and outputs 0 and 2 are labelled. Only outputs 0, 1 and 2 have a reported
    // route.
    Access::FeedAndApply(hub,
                         "VIDEOHUB DEVICE:\nUnique ID: A1B2C3D4E5F6\nVideo inputs: 12\nVideo outputs: 12\n\n"
                         "INPUT LABELS:\n0 Camera 1\n3 Camera 4\n\n"
                         "OUTPUT LABELS:\n0 PGM\n2 Recorder 1\n\n"
                         "VIDEO OUTPUT ROUTING:\n0 3\n1 0\n2 5\n\n");
}

// Builds a port bound to the hub and to its record. A portid with no record in the table gives a
// null record. The ID is made from the hub's current ID, the portid and the kind.
std::unique_ptr<TVideoPortVideoHubPhy> MakePort(TVideoHub& hub, bool input, const QString& portid) {
    const TVideoHubIOKind kind = input ? TVideoHubIOKind::vhkInput : TVideoHubIOKind::vhkOutput;
    TVideoHubIO* r = (input ? hub.Inputs() : hub.Outputs()).value(portid, nullptr);
    return std::make_unique<TVideoPortVideoHubPhy>(TVideoHubIO::calculateID(hub.ID(), portid, kind), &hub, r);
}

// For example, "3" gives "A1B2C3D4E5F6-I003".
QString InputID(const QString& portid) {
    return TVideoHubIO::calculateID(kHubID, portid, TVideoHubIOKind::vhkInput);
}

// A port with a fixed ID, for the order.
class TNamedPort : public TVideoPort {
public:
    using TVideoPort::TVideoPort;

protected:
    // The four overrides read and write nothing, so only the ID given at construction affects the
    // port order.
    QString fGetRoute() const override { return {}; }
    void fSetRoute(const QString&) override {}
    QString fGetLabel() const override { return {}; }
    void fSetLabel(const QString&) override {}
};

} // namespace

class TestPorts : public QObject {
    Q_OBJECT
private slots:
    void identityAndKind();
    void labelsAndOverride();
    void labelWrites_data();
    void labelWrites();
    void labelWriteKeepsOverride();
    void routeIDs();
    void routeNotReportedYet();
    void routeAfterDisconnect();
    void routeFollowsHub();
    void routeWrites_data();
    void routeWrites();
    void routeWriteOnInputSendsNothing();
    void routeWriteSameIDTwiceLastMet();
    void portWithoutRecord();
    void portOrder_data();
    void portOrder();
    void sortFourDigitPorts();
};

void TestPorts::identityAndKind() {
    TVideoHub hub;
    FeedHub(hub);
    auto in3 = MakePort(hub, true, QStringLiteral("3"));
    auto out2 = MakePort(hub, false, QStringLiteral("2"));
    QCOMPARE(in3->ID(), QStringLiteral("A1B2C3D4E5F6-I003"));
    QCOMPARE(out2->ID(), QStringLiteral("A1B2C3D4E5F6-O002"));
    QCOMPARE(in3->Kind(), TVideoPortKind::vpkInput);
    QCOMPARE(out2->Kind(), TVideoPortKind::vpkOutput);
    // The port holds the hub's own input record, the same pointer the table returns.
    QCOMPARE(in3->Record(), hub.Inputs().value(QStringLiteral("3")));
    // IsRouted answers false on both ports for a valid input ID, an empty ID and a malformed one.
    for (const QString& id : {InputID(QStringLiteral("3")), QString(), QStringLiteral("x")}) {
        QVERIFY(!in3->IsRouted(id));
        QVERIFY(!out2->IsRouted(id));
    }
}

void TestPorts::labelsAndOverride() {
    TVideoHub hub;
    FeedHub(hub);
    auto in3 = MakePort(hub, true, QStringLiteral("3"));
    auto in5 = MakePort(hub, true, QStringLiteral("5"));
    auto out2 = MakePort(hub, false, QStringLiteral("2"));
    QCOMPARE(in3->xLabel(), QStringLiteral("Camera 4"));
    // Input 5 has no entry in the label block, so its label is the placeholder "5".
    QCOMPARE(in5->xLabel(), QStringLiteral("5")); // the placeholder from the count
    QCOMPARE(out2->xLabel(), QStringLiteral("Recorder 1"));
    // Reads follow the hub model at once.
    Access::FeedAndApply(hub, "INPUT LABELS:\n3 Studio\n\n");
    QCOMPARE(in3->xLabel(), QStringLiteral("Studio"));
    // The override hides the hub's label, including later hub changes, until it is cleared with an
    // empty string.
    in3->SetLabelOverride(QStringLiteral("Mine"));
    QCOMPARE(in3->LabelOverride(), QStringLiteral("Mine"));
    QCOMPARE(in3->xLabel(), QStringLiteral("Mine"));
    Access::FeedAndApply(hub, "INPUT LABELS:\n3 Other\n\n");
    QCOMPARE(in3->xLabel(), QStringLiteral("Mine"));
    in3->SetLabelOverride(QString());
    QCOMPARE(in3->xLabel(), QStringLiteral("Other"));
    // Setting or clearing the override queues no command.
    QVERIFY(Access::TakeCommands(hub).isEmpty()); // the override is local
}

void TestPorts::labelWrites_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("portid");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("expected");
    // Each row gives a port, the label written with SetxLabel, and the exact block that must be
    // queued.
    QTest::newRow("input rename") << true << "3"
                                  << "Camera 9" << QByteArray("INPUT LABELS:\n3 Camera 9\n\n");
    QTest::newRow("output rename") << false << "2"
                                   << "Rec" << QByteArray("OUTPUT LABELS:\n2 Rec\n\n");
    // Writing the label that is already shown still sends the block.
    QTest::newRow("label already shown") << true << "3"
                                         << "Camera 4" << QByteArray("INPUT LABELS:\n3 Camera 4\n\n");
    QTest::newRow("empty label") << false << "0"
                                 << "" << QByteArray("OUTPUT LABELS:\n0 \n\n");
    // Blanks inside and around the label are sent as they are.
    QTest::newRow("blanks kept") << true << "0"
                                 << " a  b " << QByteArray("INPUT LABELS:\n0  a  b \n\n");
    // A line break is sent as a blank, so the label stays on one protocol line.
    QTest::newRow("line end sent as blank") << false << "2"
                                            << "a\nb" << QByteArray("OUTPUT LABELS:\n2 a b\n\n");
}

void TestPorts::labelWrites() {
    QFETCH(bool, input);
    QFETCH(QString, portid);
    QFETCH(QString, label);
    QFETCH(QByteArray, expected);
    TVideoHub hub;
    FeedHub(hub);
    auto port = MakePort(hub, input, portid);
    const QString before = port->xLabel();
    port->SetxLabel(label);
    QCOMPARE(Access::TakeCommands(hub), ByteList{expected});
    // The shown label changes only once the hub's answer is applied.
    QCOMPARE(port->xLabel(), before); // changes only with the hub's answer
}

// A hub label written while an override is set updates the hub record when the answer comes. The
// port keeps showing the override, and the override itself is unchanged.
void TestPorts::labelWriteKeepsOverride() {
    TVideoHub hub;
    FeedHub(hub);
    auto out0 = MakePort(hub, false, QStringLiteral("0"));
    out0->SetLabelOverride(QStringLiteral("Main"));
    out0->SetxLabel(QStringLiteral("Program"));
    QCOMPARE(Access::TakeCommands(hub), ByteList{"OUTPUT LABELS:\n0 Program\n\n"});
    Access::FeedAndApply(hub, "OUTPUT LABELS:\n0 Program\n\n");
    QCOMPARE(out0->xLabel(), QStringLiteral("Main"));
    QCOMPARE(out0->LabelOverride(), QStringLiteral("Main"));
    QCOMPARE(hub.Outputs().value(QStringLiteral("0"))->xlabel, QStringLiteral("Program"));
}

void TestPorts::routeIDs() {
    TVideoHub hub;
    FeedHub(hub);
    auto out0 = MakePort(hub, false, QStringLiteral("0"));
    auto out1 = MakePort(hub, false, QStringLiteral("1"));
    // The route ID is built from the hub ID and the padded input number.
    QCOMPARE(out0->Route(), QStringLiteral("A1B2C3D4E5F6-I003"));
    QVERIFY(out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I003")));
    // HasRoute needs an exact match: another letter case, an O instead of an I, extra padding,
    // another input or an empty string all fail.
    QVERIFY(!out0->HasRoute(QStringLiteral("a1b2c3d4e5f6-I003")));
    QVERIFY(!out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-i003")));
    QVERIFY(!out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-O003")));
    QVERIFY(!out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I0003")));
    QVERIFY(!out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I000")));
    QVERIFY(!out0->HasRoute(QString()));
    // Output 1 is routed from input 0, which is reported.
    QCOMPARE(out1->Route(), QStringLiteral("A1B2C3D4E5F6-I000"));
    QVERIFY(out1->HasRoute(InputID(QStringLiteral("0"))));
    // An input record holds no route.
    auto in3 = MakePort(hub, true, QStringLiteral("3"));
    QCOMPARE(in3->Route(), QString());
    QVERIFY(!in3->HasRoute(InputID(QStringLiteral("0"))));
}

// An output whose route the hub has not reported is not routed from input 0.
void TestPorts::routeNotReportedYet() {
    TVideoHub hub;
    FeedHub(hub);
    auto out11 = MakePort(hub, false, QStringLiteral("11"));
    // An output with no reported route reads empty, so it is not mistaken for being routed from
    // input 0 or matching the bare "-I" prefix.
    QCOMPARE(out11->Route(), QString());
    QVERIFY(!out11->HasRoute(InputID(QStringLiteral("0"))));
    QVERIFY(!out11->HasRoute(QStringLiteral("A1B2C3D4E5F6-I")));
    // Once the route is reported, HasRoute follows it.
    Access::FeedAndApply(hub, "VIDEO OUTPUT ROUTING:\n11 0\n\n");
    QVERIFY(out11->HasRoute(InputID(QStringLiteral("0"))));
}

void TestPorts::routeAfterDisconnect() {
    TVideoHub hub;
    FeedHub(hub);
    auto out0 = MakePort(hub, false, QStringLiteral("0"));
    // Disconnect clears the hub ID, so route IDs are built with an empty prefix, as in "-I003".
    hub.Disconnect();
    QVERIFY(hub.ID().isEmpty());
    QCOMPARE(out0->Route(), QStringLiteral("-I003"));
    QVERIFY(!out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I003")));
    QVERIFY(out0->HasRoute(QStringLiteral("-I003")));
    // The hub's device block brings the ID back.
    Access::FeedAndApply(hub, "VIDEOHUB DEVICE:\nUnique ID: A1B2C3D4E5F6\n\n");
    QVERIFY(out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I003")));
}

void TestPorts::routeFollowsHub() {
    TVideoHub hub;
    FeedHub(hub);
    auto out0 = MakePort(hub, false, QStringLiteral("0"));
    // Input 1234 is beyond the 12 inputs, yet its route ID is still built, unpadded because it
    // already has four digits. The next report replaces it.
    Access::FeedAndApply(hub, "VIDEO OUTPUT ROUTING:\n0 1234\n\n");
    QCOMPARE(out0->Route(), QStringLiteral("A1B2C3D4E5F6-I1234"));
    QVERIFY(out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I1234")));
    Access::FeedAndApply(hub, "VIDEO OUTPUT ROUTING:\n0 7\n\n");
    QVERIFY(out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I007")));
    QVERIFY(!out0->HasRoute(QStringLiteral("A1B2C3D4E5F6-I1234")));
}

// SetRoute queues a block only for a well-formed ID of an existing input on this hub that differs
// from the current route. Every other row sends nothing.
void TestPorts::routeWrites_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("route");
    QTest::addColumn<ByteList>("expected");
    QTest::newRow("another input") << "0"
                                   << "A1B2C3D4E5F6-I007" << ByteList{"VIDEO OUTPUT ROUTING:\n0 7\n\n"};
    QTest::newRow("output without reported route")
        << "11"
        << "A1B2C3D4E5F6-I000" << ByteList{"VIDEO OUTPUT ROUTING:\n11 0\n\n"};
    // Routing output 0 to the input it already carries sends nothing.
    QTest::newRow("input already routed") << "0"
                                          << "A1B2C3D4E5F6-I003" << ByteList{};
    QTest::newRow("an output's ID") << "0"
                                    << "A1B2C3D4E5F6-O007" << ByteList{};
    // Input 12 does not exist on a 12-input hub.
    QTest::newRow("no such input") << "0"
                                   << "A1B2C3D4E5F6-I012" << ByteList{};
    QTest::newRow("empty") << "0"
                           << "" << ByteList{};
    QTest::newRow("lower case") << "0"
                                << "a1b2c3d4e5f6-I007" << ByteList{};
    QTest::newRow("another hub's ID") << "0"
                                      << "000000000000-I007" << ByteList{};
    // The unpadded "I7" is refused, because the ID must match exactly.
    QTest::newRow("unpadded") << "0"
                              << "A1B2C3D4E5F6-I7" << ByteList{};
}

void TestPorts::routeWrites() {
    QFETCH(QString, output);
    QFETCH(QString, route);
    QFETCH(ByteList, expected);
    TVideoHub hub;
    FeedHub(hub);
    auto out = MakePort(hub, false, output);
    const QString before = out->Route();
    out->SetRoute(route);
    QCOMPARE(Access::TakeCommands(hub), expected);
    // The route read back changes only with the hub's answer.
    QCOMPARE(out->Route(), before); // changes only with the hub's answer
}

void TestPorts::routeWriteOnInputSendsNothing() {
    TVideoHub hub;
    FeedHub(hub);
    auto in3 = MakePort(hub, true, QStringLiteral("3"));
    // An input port never sends a route command.
    in3->SetRoute(InputID(QStringLiteral("7")));
    QCOMPARE(hub.QueueLen(), 0);
}

// Port numbers "5" and "005" give the same ID; the last record met wins.
void TestPorts::routeWriteSameIDTwiceLastMet() {
    TVideoHub hub;
    FeedHub(hub);
    // The "005" record gives the same ID as port 5, since both pad to "I005".
    Access::FeedAndApply(hub, "INPUT LABELS:\n005 Padded\n\n");
    QString lastMet;
    // The test does not fix which of the two records comes last. It finds the last one met in the
    // table's iteration.
    for (auto it = hub.Inputs().constBegin(); it != hub.Inputs().constEnd(); ++it)
        if (it.value()->calculateID(kHubID) == InputID(QStringLiteral("5")))
            lastMet = it.value()->id;
    QVERIFY(lastMet == u"5" || lastMet == u"005");
    auto out0 = MakePort(hub, false, QStringLiteral("0"));
    out0->SetRoute(InputID(QStringLiteral("5")));
    // The command carries that record's own port text, "5" or "005".
    QCOMPARE(Access::TakeCommands(hub), ByteList{"VIDEO OUTPUT ROUTING:\n0 " + lastMet.toUtf8() + "\n\n"});
}

void TestPorts::portWithoutRecord() {
    TVideoHub hub;
    FeedHub(hub);
    // A port with no record has no kind, label or route. An override is still shown. Label and
    // route writes send nothing.
    TVideoPortVideoHubPhy noRecord(QStringLiteral("X"), &hub, nullptr);
    QCOMPARE(noRecord.Kind(), TVideoPortKind::vpkNone);
    QCOMPARE(noRecord.xLabel(), QString());
    QCOMPARE(noRecord.Route(), QString());
    noRecord.SetLabelOverride(QStringLiteral("Shown"));
    QCOMPARE(noRecord.xLabel(), QStringLiteral("Shown"));
    noRecord.SetxLabel(QStringLiteral("x"));
    noRecord.SetRoute(InputID(QStringLiteral("1")));
    // A port with a record but no hub takes its kind and label from the record. Its route reads
    // empty and its writes send nothing.
    TVideoPortVideoHubPhy noHub(QStringLiteral("Y"), nullptr, hub.Outputs().value(QStringLiteral("0")));
    QCOMPARE(noHub.Kind(), TVideoPortKind::vpkOutput);
    QCOMPARE(noHub.xLabel(), QStringLiteral("PGM"));
    QCOMPARE(noHub.Route(), QString());
    noHub.SetxLabel(QStringLiteral("x"));
    noHub.SetRoute(InputID(QStringLiteral("1")));
    QCOMPARE(hub.QueueLen(), 0);
}

// Each row gives two IDs and the sign of the comparison. The comparison works on the ID strings
// alone.
void TestPorts::portOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("equal") << "H-I003"
                           << "H-I003" << 0;
    // Three-digit padding makes string order match number order below 1000.
    QTest::newRow("below 1000: number order") << "H-I009"
                                              << "H-I010" << -1;
    // "I" sorts before "O", so every input comes before every output.
    QTest::newRow("inputs before outputs") << "H-O000"
                                           << "H-I999" << 1;
    // Four-digit IDs compare character by character: "1" is lower than "9", so I1000 comes before
    // I999.
    QTest::newRow("four digits: I1000 before I999") << "H-I1000"
                                                    << "H-I999" << -1;
    QTest::newRow("four digits: I1000 before I101") << "H-I1000"
                                                    << "H-I101" << -1;
    // "I100" is a prefix of "I1000", so the shorter ID comes first.
    QTest::newRow("leading part first") << "H-I100"
                                        << "H-I1000" << -1;
    // "B" (66) has a lower code than "a" (97), so "a" sorts after "B".
    QTest::newRow("case-sensitive, not by locale") << "a"
                                                   << "B" << 1;
    // U+1F600 is stored as a surrogate pair starting 0xD83D, which is below 0xFF5E. It therefore
    // sorts first, even though its code point is larger.
    QTest::newRow("by UTF-16 code unit") << QStringLiteral("\U0001F600") << QStringLiteral("\uFF5E") << -1;
    // The empty string sorts before any other ID.
    QTest::newRow("empty first") << ""
                                 << "-I000" << -1;
}

void TestPorts::portOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    const TNamedPort pa(a), pb(b);
    QCOMPARE(ComparePortOrder(pa, pb), expected);
    // Swapping the two arguments must negate the result.
    QCOMPARE(ComparePortOrder(pb, pa), -expected);
}

// The hub has 1300 inputs and the ID "H". After sorting, the four-digit IDs land between I100 and
// I999.
void TestPorts::sortFourDigitPorts() {
    TVideoHub hub;
    Access::FeedAndApply(hub, "VIDEOHUB DEVICE:\nUnique ID: H\nVideo inputs: 1300\n\n");
    TVideoPortList list;
    for (const char* p : {"1234", "999", "0", "1000", "100", "5", "1299", "99"})
        list.push_back(MakePort(hub, true, QString::fromLatin1(p)));
    std::sort(list.begin(), list.end(),
              [](const auto& x, const auto& y) { return ComparePortOrder(*x, *y) < 0; });
    QStringList ids;
    for (const auto& port : list)
        ids << port->ID();
    QCOMPARE(ids, (QStringList{"H-I000", "H-I005", "H-I099", "H-I100", "H-I1000", "H-I1234", "H-I1299",
                               "H-I999"}));
}

} // namespace tst_core_ports

QUARVEL_TEST_GUILESS_MAIN(tst_core_ports, tst_core_ports::TestPorts)
#include "tst_core_ports.moc"
