// Finding ports among the matrix's headings: matches by label or by the number operators see,
// columns before rows, and cycling through them with wrap-around.

#include "control/uPortFinder.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_finder {

namespace {

// Columns and rows as a window might show them: rows not in port number order.
const QList<TPortHeading> Columns{
    {"0", "PGM Monitor"}, {"1", "PVW Monitor"}, {"2", "Recorder 1"}, {"3", "Camera Monitor"}};
// The rows are not in port order, so a typed number must find a heading by its port: "6" finds row
// 0, whose port is "5", because operators count ports from 1.
const QList<TPortHeading> Rows{{"5", "Camera 6"}, {"0", "Camera 1"}, {"2", "Graphics"}, {"11", "Black 3"}};

// "c3" = column 3, "r0" = row 0.
QStringList Names(const QList<TFinderHit>& hits) {
    QStringList names;
    // Hits keep the finder's order, so every comparison of names also checks that column hits come
    // before row hits.
    for (const TFinderHit& hit : hits)
        names << (hit.axis == TFinderAxis::fkColumn ? u'c' : u'r') + QString::number(hit.index);
    return names;
}

QString Name(const std::optional<TFinderHit>& hit) {
    // An empty optional becomes "none", so a missing hit compares as text like any other.
    return hit ? Names({*hit}).constFirst() : QStringLiteral("none");
}

} // namespace

class TestFinder : public QObject {
    Q_OBJECT
private slots:
    void find_data();
    void find();
    void cyclesAndWraps();
    void previousWrapsBackwards();
    void countText_data();
    void countText();
    void newHeadingsKeepTheCurrentMatch();
    void nothingToFind();
};

// Each row gives the typed text and every expected hit in order; find() checks it through both the
// static Find and a TPortFinder given the same headings.
void TestFinder::find_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hits");
    QTest::newRow("part of labels, letter case ignored") << "monitor" << QStringList{"c0", "c1", "c3"};
    // Column 3 "Camera Monitor" is listed before rows 0 and 1 although it is the last column.
    QTest::newRow("both axes, columns first") << "CAM" << QStringList{"c3", "r0", "r1"};
    // The blank inside is kept, so only "Recorder 1" holds "r 1".
    QTest::newRow("a blank inside") << "r 1" << QStringList{"c2"};
    QTest::newRow("blanks around ignored") << "  graph " << QStringList{"r2"};
    // "1" means port "0", column 0 and row 1; the labels "Recorder 1" and "Camera 1" hold the
    // digit but are not hits.
    QTest::newRow("a number is the number operators see, on both axes") << "1" << QStringList{"c0", "r1"};
    // "3" names port "2" (column 2 and row 2), not column 3, whose port is "3".
    QTest::newRow("a number matches no label") << "3" << QStringList{"c2", "r2"};
    QTest::newRow("by port, not by place") << "6" << QStringList{"r0"};
    // "12" means port "11", the last row.
    QTest::newRow("two digits") << "12" << QStringList{"r3"};
    QTest::newRow("leading zeros") << "001" << QStringList{"c0", "r1"};
    // A typed 0 would mean port -1, so nothing matches.
    QTest::newRow("zero is no port") << "0" << QStringList{};
    QTest::newRow("above every port") << "99" << QStringList{};
    // A number too long for any integer still finds nothing instead of landing on a small port.
    QTest::newRow("a number too long for any port") << "99999999999999999999999" << QStringList{};
    QTest::newRow("no label") << "satellite" << QStringList{};
    // Blanks alone count as nothing typed, not as a label holding a blank.
    QTest::newRow("nothing typed") << "   " << QStringList{};
}

void TestFinder::find() {
    QFETCH(QString, text);
    QFETCH(QStringList, hits);
    // The static Find and a finder given the same headings and text must agree.
    QCOMPARE(Names(TPortFinder::Find(Columns, Rows, text)), hits);
    TPortFinder finder;
    finder.SetHeadings(Columns, Rows);
    finder.SetText(text);
    QCOMPARE(Names(finder.Matches()), hits);
    QCOMPARE(finder.Count(), hits.size());
    // IsColumnMatch and IsRowMatch answer for each index exactly as the hit list does.
    for (int i = 0; i < Columns.size(); ++i)
        QCOMPARE(finder.IsColumnMatch(i), hits.contains(QStringLiteral("c%1").arg(i)));
    for (int i = 0; i < Rows.size(); ++i)
        QCOMPARE(finder.IsRowMatch(i), hits.contains(QStringLiteral("r%1").arg(i)));
    // Indices outside the headings, -1 and one past the end, are no match.
    QVERIFY(!finder.IsColumnMatch(-1) && !finder.IsColumnMatch(int(Columns.size())));
    // Each hit carries the port of the heading at its index on its axis.
    for (const TFinderHit& hit : finder.Matches())
        QCOMPARE(hit.port, (hit.axis == TFinderAxis::fkColumn ? Columns : Rows)[hit.index].port);
}

void TestFinder::cyclesAndWraps() {
    TPortFinder finder;
    finder.SetHeadings(Columns, Rows);
    finder.SetText(QStringLiteral("cam"));
    // After SetText no match is current (index -1) until Next or Previous picks one.
    QCOMPARE(finder.CurrentIndex(), -1);
    QCOMPARE(Name(finder.Current()), QStringLiteral("none"));
    QStringList visited;
    // Seven Next calls over three matches go round twice and land on the first again: c3, r0, r1,
    // c3, r0, r1, c3.
    for (int i = 0; i < 7; ++i)
        visited << Name(finder.Next());
    QCOMPARE(visited, (QStringList{"c3", "r0", "r1", "c3", "r0", "r1", "c3"}));
    QCOMPARE(Name(finder.Current()), QStringLiteral("c3"));
    QCOMPARE(finder.Current()->port, QStringLiteral("3"));
    // A new text starts from its first match.
    finder.SetText(QStringLiteral("monitor"));
    QCOMPARE(finder.CurrentIndex(), -1);
    QCOMPARE(Name(finder.Next()), QStringLiteral("c0"));
}

void TestFinder::previousWrapsBackwards() {
    TPortFinder finder;
    finder.SetHeadings(Columns, Rows);
    finder.SetText(QStringLiteral("monitor"));
    // Previous with no current match starts at the last match; going back from the first wraps to
    // the last, and Next from the last wraps to the first.
    QCOMPARE(Name(finder.Previous()), QStringLiteral("c3")); // from nowhere: the last
    QCOMPARE(Name(finder.Previous()), QStringLiteral("c1"));
    QCOMPARE(Name(finder.Previous()), QStringLiteral("c0"));
    QCOMPARE(Name(finder.Previous()), QStringLiteral("c3"));
    QCOMPARE(Name(finder.Next()), QStringLiteral("c0"));
}

void TestFinder::countText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("steps"); // Next calls
    QTest::addColumn<QString>("count");
    // With nothing typed the count text is empty; with matches but none current it is the count
    // alone, and with a current one its place, as "1 of 3".
    QTest::newRow("no text") << "" << 0 << "";
    QTest::newRow("no matches") << "xyz" << 1 << "No matches";
    QTest::newRow("one match") << "graph" << 0 << "1 match";
    QTest::newRow("several") << "cam" << 0 << "3 matches";
    QTest::newRow("the first current") << "cam" << 1 << "1 of 3";
    // Five Next calls over three matches visit 1, 2, 3, 1, 2, so the text reads "2 of 3".
    QTest::newRow("wrapped around") << "cam" << 5 << "2 of 3";
}

void TestFinder::countText() {
    QFETCH(QString, text);
    QFETCH(int, steps);
    QFETCH(QString, count);
    TPortFinder finder;
    finder.SetHeadings(Columns, Rows);
    finder.SetText(text);
    for (int i = 0; i < steps; ++i)
        finder.Next();
    QCOMPARE(finder.CountText(), count);
}

// The hub relabels or the window shows other ports: the text stays, the current match stays where
// it still matches, and otherwise cycling starts again from the first.
void TestFinder::newHeadingsKeepTheCurrentMatch() {
    TPortFinder finder;
    finder.SetHeadings(Columns, Rows);
    finder.SetText(QStringLiteral("cam"));
    // The first Next selects c3, the second r0, which is port "5".
    finder.Next();
    QCOMPARE(Name(finder.Next()), QStringLiteral("r0")); // port 5
    QList<TPortHeading> rows = Rows;
    rows.prepend({"7", "Camera 8"}); // row 0 is another port now: port 5 is row 1
    // Port "5" moves to row 1; the current match follows its port, not its row index, and the new
    // "Camera 8" row becomes a match too.
    finder.SetHeadings(Columns, rows);
    QCOMPARE(Names(finder.Matches()), (QStringList{"c3", "r0", "r1", "r2"}));
    QCOMPARE(Name(finder.Current()), QStringLiteral("r1"));
    QCOMPARE(finder.Current()->port, QStringLiteral("5"));
    QVERIFY(finder.IsRowMatch(0));
    QCOMPARE(Name(finder.Next()), QStringLiteral("r2"));
    // rows[2] is port "0", "Camera 1"; relabelling it drops the current match, so cycling starts
    // again from c3 while the typed text stays.
    rows[2].label = QStringLiteral("Playout"); // port 0 relabelled: no longer a match
    finder.SetHeadings(Columns, rows);
    QCOMPARE(finder.CurrentIndex(), -1);
    QCOMPARE(Names(finder.Matches()), (QStringList{"c3", "r0", "r1"}));
    QVERIFY(!finder.IsRowMatch(2));
    QCOMPARE(Name(finder.Next()), QStringLiteral("c3"));
    QCOMPARE(finder.Text(), QStringLiteral("cam"));
}

// Without headings every call answers with no match: no current, count 0, "No matches" once text
// is set, and no row match at index 0.
void TestFinder::nothingToFind() {
    TPortFinder finder;
    QCOMPARE(Name(finder.Next()), QStringLiteral("none"));
    finder.SetText(QStringLiteral("cam"));
    QCOMPARE(finder.Count(), 0);
    QCOMPARE(Name(finder.Next()), QStringLiteral("none"));
    QCOMPARE(Name(finder.Previous()), QStringLiteral("none"));
    QCOMPARE(finder.CountText(), QStringLiteral("No matches"));
    QVERIFY(!finder.IsRowMatch(0));
}

} // namespace tst_core_finder

QUARVEL_TEST_GUILESS_MAIN(tst_core_finder, tst_core_finder::TestFinder)
#include "tst_core_finder.moc"
