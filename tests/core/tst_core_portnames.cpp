// Finding ports from what an operator types: numbers counted from 1, whole labels, parts of labels.

#include "control/uPortNames.h"
#include "hub_test_access.h"
#include "test_main.h"

#include <QtTest>
#include "test_metatypes.h"

namespace tst_core_portnames {

class TestPortNames : public QObject {
    Q_OBJECT
private slots:
    void lookup_data();
    void lookup();
    void operatorNumber();
    void numberAndLabel();
    void completion();
};

// The lookup runs on the outputs of a 12 x 12 hub. Typed numbers count from 1, so "1" finds port
// "0" and "12" finds port "11". A number too large for an integer is out of range, the same as
// "13".
void TestPortNames::lookup_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<TPortLookup>("outcome");
    QTest::addColumn<QStringList>("ports"); // hub port numbers found
    QTest::newRow("number counts from 1") << "1" << TPortLookup::plFound << QStringList{"0"};
    QTest::newRow("highest number") << "12" << TPortLookup::plFound << QStringList{"11"};
    QTest::newRow("blanks around") << "  3 " << TPortLookup::plFound << QStringList{"2"};
    QTest::newRow("zero is no port") << "0" << TPortLookup::plOutOfRange << QStringList{};
    QTest::newRow("above the highest") << "13" << TPortLookup::plOutOfRange << QStringList{};
    QTest::newRow("huge number") << "99999999999999999999999" << TPortLookup::plOutOfRange << QStringList{};
    // A whole label matches whatever its letter case.
    QTest::newRow("whole label, other case") << "program monitor" << TPortLookup::plFound << QStringList{"4"};
    // "Camera 1" matches one label exactly, so it is found, even though "Camera 10" and "Camera
    // 12" also contain it.
    QTest::newRow("exact label wins over labels that contain it")
        << "Camera 1" << TPortLookup::plFound << QStringList{"0"};
    QTest::newRow("unique part") << "recorder" << TPortLookup::plFound << QStringList{"7"};
    // A part found in three labels is ambiguous. The matches are listed as ports "0", "1" and "9".
    QTest::newRow("several parts match") << "camera" << TPortLookup::plAmbiguous
                                         << QStringList{"0", "1", "9"};
    QTest::newRow("label that is a number is still found by its label")
        << "Camera 12" << TPortLookup::plFound << QStringList{"9"};
    // Text that matches no label and is not a number is unknown. Blank-only text counts as nothing
    // typed.
    QTest::newRow("unknown") << "Satellite" << TPortLookup::plUnknown << QStringList{};
    QTest::newRow("nothing typed") << "   " << TPortLookup::plEmpty << QStringList{};
}

void TestPortNames::lookup() {
    QFETCH(QString, text);
    QFETCH(TPortLookup, outcome);
    QFETCH(QStringList, ports);
    TVideoHub hub;
    // Only outputs 0, 1, 4, 7 and 9 are labelled in the status block.
    Access::FeedAndApply(hub, "VIDEOHUB DEVICE:\nUnique ID: A1\nVideo inputs: 12\nVideo outputs: 12\n\n"
                              "OUTPUT LABELS:\n0 Camera 1\n1 Camera 10\n4 Program Monitor\n7 Recorder A\n"
                              "9 Camera 12\n\n");
    const TPortLookupResult result = LookupPort(hub.Outputs(), text);
    QCOMPARE(result.outcome, outcome);
    QStringList found;
    for (const TPortMatch& m : result.matches)
        found << m.port;
    QCOMPARE(found, ports);
}

void TestPortNames::operatorNumber() {
    // Adds one to a numeric port ID. Text that is not a number comes back unchanged, and an empty
    // ID gives an empty result.
    QCOMPARE(OperatorNumber("0"), QStringLiteral("1"));
    QCOMPARE(OperatorNumber("287"), QStringLiteral("288"));
    QCOMPARE(OperatorNumber("x7"), QStringLiteral("x7"));
    QCOMPARE(OperatorNumber(""), QString());
}

// The one way a port is named to operators in messages: "3 Camera 3", or the number alone.
void TestPortNames::numberAndLabel() {
    TVideoHub hub;
    // Input 1 gets an empty label and input 2 a label that starts with "=".
    Access::FeedAndApply(hub, "VIDEOHUB DEVICE:\nUnique ID: A1\nVideo inputs: 4\nVideo outputs: 4\n\n"
                              "INPUT LABELS:\n0 Camera 1\n1 \n2 =2+3\n\n");
    QCOMPARE(NumberAndLabel(hub.Inputs(), "0"), QStringLiteral("1 Camera 1"));
    QCOMPARE(NumberAndLabel(hub.Inputs(), "1"), QStringLiteral("2"));      // no label
    QCOMPARE(NumberAndLabel(hub.Inputs(), "2"), QStringLiteral("3 =2+3")); // as it is
    // Port 9 is not in the 4-input table, yet it is still named by its number, 10.
    QCOMPARE(NumberAndLabel(hub.Inputs(), "9"), QStringLiteral("10"));     // not in the table
    // This overload takes the port ID and label directly. An empty label gives the number alone.
    QCOMPARE(NumberAndLabel(QStringLiteral("11"), QStringLiteral("Black")), QStringLiteral("12 Black"));
    QCOMPARE(NumberAndLabel(QStringLiteral("11"), QString()), QStringLiteral("12"));
}

void TestPortNames::completion() {
    TVideoHub hub;
    // Labels are fed without a device block and out of port order.
    Access::FeedAndApply(hub, "INPUT LABELS:\n3 Camera 4\n0 camera 1\n1 VT 1\n10 Cam Remote\n\n");
    // Matching on the prefix ignores case. The expected list follows port numbers 0, 3 and 10, not
    // the feed order or the order of the labels.
    QCOMPARE(LabelsStartingWith(hub.Inputs(), "cam"), (QStringList{"camera 1", "Camera 4", "Cam Remote"}));
    QCOMPARE(LabelsStartingWith(hub.Inputs(), "x"), QStringList{});
}

} // namespace tst_core_portnames

QUARVEL_TEST_GUILESS_MAIN(tst_core_portnames, tst_core_portnames::TestPortNames)
#include "tst_core_portnames.moc"
