// Building the port lists from the hub model and the port configuration file, without a window.

#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "ports/uPortLists.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_portlists {

namespace {

// The hub's unique ID, which starts every port ID built in these tests.
const QString HubId = QStringLiteral("A1B2C3D4E5F6");

// Builds one VIDEOHUB DEVICE block ending in a blank line. A null id leaves out the Unique ID
// line, and a negative count leaves out that count's line. Passing QByteArray() gives a null id,
// while an empty literal would not.
QByteArray Device(const QByteArray& id, int inputs, int outputs) {
    QByteArray b = "VIDEOHUB DEVICE:\n";
    if (!id.isNull())
        b += "Unique ID: " + id + "\n";
    if (inputs >= 0)
        b += "Video inputs: " + QByteArray::number(inputs) + "\n";
    if (outputs >= 0)
        b += "Video outputs: " + QByteArray::number(outputs) + "\n";
    return b + "\n";
}

// Renders each port as "ID|label", in list order, for comparing against the data rows.
QStringList IdsAndLabels(const TVideoPortList& list) {
    QStringList out;
    for (const auto& p : list)
        out << p->ID() + u'|' + p->xLabel();
    return out;
}

} // namespace

class TestPortLists : public QObject {
    Q_OBJECT
private slots:
    void ready_data();
    void ready();
    void hubPortsInPortOrderOnce();
    void configuredPorts_data();
    void configuredPorts();
};

// waited says whether the wait for a unique ID is over. The counts must be known in every case. An
// ID without counts is never ready. Counts without an ID are ready only once the wait is over.
// Counts and ID may arrive in separate blocks in either order.
void TestPortLists::ready_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("waited");
    QTest::addColumn<bool>("ready");
    QTest::newRow("nothing yet") << QByteArray() << true << false;
    QTest::newRow("ID and counts") << Device("A1B2C3D4E5F6", 2, 2) << false << true;
    QTest::newRow("ID first, counts later: not yet") << Device("A1B2C3D4E5F6", -1, -1) << true << false;
    QTest::newRow("ID first, counts later")
        << Device("A1B2C3D4E5F6", -1, -1) + Device(QByteArray(), 2, 2) << false << true;
    QTest::newRow("counts first, ID later") << Device(QByteArray(), 2, 2) + Device("A1B2C3D4E5F6", -1, -1)
                                            << false << true;
    QTest::newRow("counts without ID, waiting for one") << Device(QByteArray(), 2, 2) << false << false;
    QTest::newRow("counts without ID, waited") << Device(QByteArray(), 2, 2) << true << true;
    // A device reported as absent is not ready, even after waiting.
    QTest::newRow("absent device") << QByteArray("VIDEOHUB DEVICE:\nDevice present: false\n\n") << true
                                   << false;
}

void TestPortLists::ready() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, waited);
    QFETCH(bool, ready);
    TVideoHub hub;
    // Parses the bytes as hub status and applies them to the model, as a received status block
    // would be.
    Access::FeedAndApply(hub, bytes);
    QCOMPARE(PortListsReady(hub, waited), ready);
}

// Port order is ordinal on the IDs (I1000 between I100 and I101); a second pass adds nothing.
void TestPortLists::hubPortsInPortOrderOnce() {
    TVideoHub hub;
    // The hub has 1002 inputs and no outputs, enough to reach four-digit port numbers.
    Access::FeedAndApply(hub, Device(HubId.toUtf8(), 1002, 0));
    TVideoPortList inputs;
    // AddHubPorts returns true when it added ports to the list.
    QVERIFY(AddHubPorts(hub, hub.Inputs(), inputs));
    QCOMPARE(int(inputs.size()), 1002);
    // Port numbers are padded to three digits, so port 0 becomes "-I000". Sorting by ID then puts
    // I1000 at index 101, I1001 at 102, and I101 at 103.
    QCOMPARE(inputs[0]->ID(), HubId + "-I000");
    QCOMPARE(inputs[100]->ID(), HubId + "-I100");
    QCOMPARE(inputs[101]->ID(), HubId + "-I1000");
    QCOMPARE(inputs[103]->ID(), HubId + "-I101");
    // The second call finds every port already listed, returns false, and leaves the count at
    // 1002.
    QVERIFY(!AddHubPorts(hub, hub.Inputs(), inputs));
    QCOMPARE(int(inputs.size()), 1002);
}

// Each line is a keyword, a port ID and an optional label, separated by commas. The expected lists
// hold "ID|label" in the order the ports end up in the list.
void TestPortLists::configuredPorts_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("inputs");  // ID|label, in order
    QTest::addColumn<QStringList>("outputs"); // ID|label, in order
    const QString h = HubId;
    // The keyword matches in any case. A third field overrides the hub's label, otherwise the
    // hub's label ("In 7") is used.
    QTest::newRow("keyword case, label override")
        << QStringList{"OUTPUTPHY," + h + "-O003,Monitor A", "inputphy," + h + "-I007"}
        << QStringList{h + "-I007|In 7"} << QStringList{h + "-O003|Monitor A"};
    // Configured ports keep the order of the file, not port order.
    QTest::newRow("file order")
        << QStringList{"InputPhy," + h + "-I005", "INPUTPHY," + h + "-I001"}
        << QStringList{h + "-I005|In 5", h + "-I001|In 1"} << QStringList{};
    // Both lines of a duplicated ID are kept, each with its own label.
    QTest::newRow("duplicates kept")
        << QStringList{"OUTPUTPHY," + h + "-O002", "OUTPUTPHY," + h + "-O002,Again"} << QStringList{}
        << QStringList{h + "-O002|Out 2", h + "-O002|Again"};
    // An empty third field, alone or followed by another empty field, leaves the hub's label in
    // place.
    QTest::newRow("empty override keeps the hub label")
        << QStringList{"OUTPUTPHY," + h + "-O001,", "OUTPUTPHY," + h + "-O004,,"} << QStringList{}
        << QStringList{h + "-O001|Out 1", h + "-O004|Out 4"};
    QTest::newRow("fields after the third ignored")
        << QStringList{"INPUTPHY," + h + "-I000,Cam <1>,spare,x"} << QStringList{h + "-I000|Cam <1>"}
        << QStringList{};
    // Every one of these lines is skipped: a lower-case hub ID, an unknown keyword, a missing ID,
    // input 12 on a 12-input hub, an output keyword with an input ID, an empty line, and another
    // hub's ID.
    QTest::newRow("no match")
        << QStringList{"INPUTPHY," + h.toLower() + "-I001", "SOURCE," + h + "-I001", "INPUTPHY",
                       "INPUTPHY," + h + "-I012", "OUTPUTPHY," + h + "-I001", "", "INPUTPHY,A1B2C3D4E5F7-I001"}
        << QStringList{} << QStringList{};
}

void TestPortLists::configuredPorts() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    TVideoHub hub;
    // Ports 0 to 11 are labelled "In n" on the input side and "Out n" on the output side. The
    // labels are applied after the device block, so the counts already exist.
    QByteArray labels = "INPUT LABELS:\n";
    for (int i = 0; i < 12; ++i)
        labels += QByteArray::number(i) + " In " + QByteArray::number(i) + "\n";
    labels += "\nOUTPUT LABELS:\n";
    for (int i = 0; i < 12; ++i)
        labels += QByteArray::number(i) + " Out " + QByteArray::number(i) + "\n";
    Access::FeedAndApply(hub, Device(HubId.toUtf8(), 12, 12) + labels + "\n");
    TVideoPortList ins, outs;
    AddConfiguredPorts(hub, lines, ins, outs);
    QCOMPARE(IdsAndLabels(ins), inputs);
    QCOMPARE(IdsAndLabels(outs), outputs);
}

} // namespace tst_core_portlists

QUARVEL_TEST_GUILESS_MAIN(tst_core_portlists, tst_core_portlists::TestPortLists)
#include "tst_core_portlists.moc"
