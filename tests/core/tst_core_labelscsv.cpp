// Labels as CSV: RFC 4180 records read back as written (quotes, commas, line ends, formulas made
// text), a hub's labels exported and imported unchanged, bad rows skipped and named, bad sheets
// refused, and an import turned into compare items that push like any other.

#include "common/uCsv.h"
#include "common/uQuarvelError.h"
#include "control/uLabelsCsv.h"
#include "test_main.h"

#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_labelscsv {

namespace {

// A fixed UTC time, so the snapshot does not depend on the clock.
const QDateTime kTaken = QDateTime(QDate(2026, 12, 13), QTime(14, 5, 0), Qt::UTC);

THubSnapshot Hub() {
    // Its labelled levels add up to 11 ports, the row count that exportImportRoundTrip expects.
    THubSnapshot s = EmptySnapshot(3, {3, 2, 2, 1, 1}, kTaken);
    // A comma and quotes force the writer to quote the field and double the quotes.
    s.inputs[0].label = QStringLiteral("Cam, \"wide\"");
    // Starts with "=", so the writer puts an apostrophe before it and a spreadsheet shows it as
    // text.
    s.inputs[1].label = QStringLiteral("=SUM(A1)");
    // Non-ASCII text checks that the sheet is written and read as UTF-8.
    s.Level(TPortLevel::plVideo)[2].label = QStringLiteral("Straße ✓");
    s.Level(TPortLevel::plSerial)[1].label = QString();
    return s;
}

// Puts the header row, ended by CR LF, before the given data rows.
QByteArray Sheet(const QByteArray& rows) {
    return "level,number,label\r\n" + rows;
}

} // namespace

class tst_core_labelscsv : public QObject {
    Q_OBJECT
private slots:
    void csvRecords_data();
    void csvRecords();
    void exportImportRoundTrip();
    void badRows_data();
    void badRows();
    void refused_data();
    void refused();
    void importAsCompareItems();
};

void tst_core_labelscsv::csvRecords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("records"); // records joined by " | ", fields by "/", each "line:fields"
    QTest::newRow("plain") << "a,b,c\r\nd,e,f\r\n"
                           << "1:a/b/c | 2:d/e/f";
    QTest::newRow("quoted comma and quotes") << "\"a,b\",\"say \"\"hi\"\"\"\n"
                                             << "1:a,b/say \"hi\"";
    QTest::newRow("line end inside quotes") << "\"two\r\nlines\",x\ny,z"
                                            << "1:two\r\nlines/x | 3:y/z";
    QTest::newRow("empty fields and lines") << ",,\n\n\nq\n"
                                            << "1://| 4:q";
    // One apostrophe is removed only when a formula character such as = or - follows it; "'plain"
    // keeps its apostrophe.
    QTest::newRow("formula apostrophe removed") << "'=1+2,'-3,'plain\n"
                                                << "1:=1+2/-3/'plain";
    // Exactly one apostrophe is removed: "''=x" becomes "'=x" and "'''+y" becomes "''+y".
    QTest::newRow("apostrophes before a formula") << "''=x,'''+y\n" << "1:'=x/''+y";
    QTest::newRow("lone CR ends a record") << "a\rb"
                                           << "1:a | 2:b";
}

void tst_core_labelscsv::csvRecords() {
    QFETCH(QString, text);
    QFETCH(QString, records);
    QStringList got;
    for (const TCsvRecord& r : ParseCsv(text))
        got.append(QString::number(r.line) + u':' + r.fields.join(u'/'));
    QCOMPARE(got.join(QStringLiteral(" | ")),
             QString(records).replace(QStringLiteral("//|"), QStringLiteral("// |")));
    // What the writer makes of those fields reads back as the same fields.
    for (const TCsvRecord& r : ParseCsv(text))
        QCOMPARE(ParseCsv(CsvRecord(r.fields)).value(0).fields,
                 r.fields.size() == 1 && r.fields[0].isEmpty() ? QStringList() : r.fields);
}

void tst_core_labelscsv::exportImportRoundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("labels.csv"));
    const THubSnapshot hub = Hub();
    WriteLabelsCsvFile(path, hub);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Header and rows end in CR LF. The first input label is quoted with doubled quotes, and the
    // formula label gets its apostrophe.
    QVERIFY(bytes.startsWith("level,number,label\r\ninput,1,\"Cam, \"\"wide\"\"\"\r\ninput,2,'=SUM(A1)\r\n"));
    // Frame buffers are numbered from 1 in the sheet and keep their default label.
    QVERIFY(bytes.contains("frames,1,Frame 1\r\n"));
    // Processing units have no labels, so the sheet has no row for them.
    QVERIFY(!bytes.contains("processing"));
    const TLabelsCsvRead read = ReadLabelsCsvFile(path);
    QCOMPARE(read.problems, QStringList());
    QCOMPARE(read.labels.size(), 3 + 3 + 2 + 2 + 1);
    // Imported into the same hub: nothing differs.
    QCOMPARE(CompareCsvLabels(hub, read.labels).size(), 0);
    // With a byte-order mark, LF only and the columns in another order, the same labels.
    QByteArray other = "\xEF\xBB\xBFLabel,Level,Number,Note\ninput,input,2,x\nCam 1,INPUT,1,\n";
    // Column names are matched regardless of case and order, the Note column is ignored, and the
    // level word may be INPUT. Sheet number 2 becomes key "1" and sheet number 1 becomes "0", with
    // rows kept in file order.
    const TLabelsCsvRead reordered = ReadLabelsCsvBytes(other);
    QCOMPARE(reordered.problems, QStringList());
    QCOMPARE(reordered.labels, (QList<TCsvLabel>{{TPortLevel::plVideo, true, "1", "input"},
                                                 {TPortLevel::plVideo, true, "0", "Cam 1"}}));
}

void tst_core_labelscsv::badRows_data() {
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<int>("read");
    QTest::newRow("unknown level")
        << Sheet("video,1,A\r\nprocessing,1,P\r\naudio,1,X\r\n")
        << QStringList{"Line 3: \"processing\" is no level with labels (input, video, "
                       "monitoring, serial, frames); the row was skipped",
                       "Line 4: \"audio\" is no level with labels (input, video, "
                       "monitoring, serial, frames); the row was skipped"}
        << 1;
    // Only " 2 " passes, since blanks around the number are allowed; 0, x and 4097 fall outside 1
    // to 4096.
    QTest::newRow("numbers count from 1")
        << Sheet("video,0,A\r\nvideo,x,B\r\nvideo,4097,C\r\nvideo, 2 ,D\r\n")
        << QStringList{"Line 2: \"0\" is no port number from 1 to 4096; the row was skipped",
                       "Line 3: \"x\" is no port number from 1 to 4096; the row was skipped",
                       "Line 4: \"4097\" is no port number from 1 to 4096; the row was skipped"}
        << 1;
    // A second row for the same level and number is skipped, and the first one stands.
    QTest::newRow("duplicate row")
        << Sheet("serial,2,A\r\nserial,2,B\r\n")
        << QStringList{"Line 3: a second row for serial port 2; the row was skipped"} << 1;
    QTest::newRow("too few fields")
        << Sheet("video,1\r\n\"video\",\"2\",\"multi\nline\"\r\n")
        << QStringList{"Line 2: it has 2 fields, fewer than the columns need; the row was skipped"} << 1;
}

void tst_core_labelscsv::badRows() {
    QFETCH(QByteArray, sheet);
    QFETCH(QStringList, problems);
    QFETCH(int, read);
    const TLabelsCsvRead result = ReadLabelsCsvBytes(sheet);
    QCOMPARE(result.problems, problems);
    QCOMPARE(result.labels.size(), read);
    for (const TCsvLabel& l : result.labels)
        QVERIFY(!l.label.contains(u'\n')); // the hub stores a line end as a blank
}

void tst_core_labelscsv::refused_data() {
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<QString>("message");
    QTest::newRow("no header") << QByteArray("video,1,A\r\n")
                               << "line 1: the first row must name the columns level, number and label";
    QTest::newRow("empty") << QByteArray()
                           << "the sheet is empty; it needs the columns level, number and label";
    QTest::newRow("not UTF-8") << Sheet("video,1,Caf\xE9\r\n")
                               << "not UTF-8 text; save the sheet as CSV UTF-8";
    QTest::newRow("open quote") << Sheet("video,1,\"never closed\r\n")
                                << "Line 2: a quoted field is not closed";
    // The explicit length 13 keeps the NUL byte and what follows it; the const char* constructor
    // would stop at the NUL.
    QTest::newRow("NUL") << Sheet(QByteArray("video,1,a\0b\r\n", 13))
                         << "not a text file (it holds NUL bytes)";
    // One byte over LabelsCsvSizeLimit is refused; the message gives the limit as 16 MiB.
    QTest::newRow("too large") << QByteArray(LabelsCsvSizeLimit + 1, ',')
                               << "larger than 16 MiB, too large for a labels sheet";
}

void tst_core_labelscsv::refused() {
    QFETCH(QByteArray, sheet);
    QFETCH(QString, message);
    try {
        ReadLabelsCsvBytes(sheet);
        // Reached only when no exception was thrown.
        QFAIL("read");
    } catch (const EQuarvelError& e) {
        QCOMPARE(e.Message(), message);
    }
}

void tst_core_labelscsv::importAsCompareItems() {
    // The frames label holds a line end, which the comparison shows as a blank.
    const TLabelsCsvRead read =
        ReadLabelsCsvBytes(Sheet("input,3,Cam 3\r\nvideo,1,Output 1\r\nmonitoring,2,Mon\r\nserial,9,Far\r\n"
                                 "frames,1,\"Still\nframe\"\r\n"));
    QCOMPARE(read.problems, QStringList());
    QStringList texts;
    // Items that cannot be pushed are marked " [kept]", so the expected list shows which ones stay
    // unsent.
    for (const TCompareItem& item : CompareCsvLabels(Hub(), read.labels))
        texts.append(CompareItemText(item) + (item.pushable ? QString() : QStringLiteral(" [kept]")));
    // Numbers are shown counting from 1. Video output 1 already reads "Output 1" and so gives no
    // item. Serial port 9 lies beyond the hub's serial ports and is not pushable.
    QCOMPARE(texts, (QStringList{"Video input 3 label: \"Input 3\" → \"Cam 3\"",
                                 "Monitoring output 2 label: \"Monitor 2\" → \"Mon\"",
                                 "Serial port 9 label: none → \"Far\" (the hub has no serial port 9) [kept]",
                                 "Frame buffer 1 label: \"Frame 1\" → \"Still frame\""}));
}

} // namespace tst_core_labelscsv

QUARVEL_TEST_GUILESS_MAIN(tst_core_labelscsv, tst_core_labelscsv::tst_core_labelscsv)
#include "tst_core_labelscsv.moc"
