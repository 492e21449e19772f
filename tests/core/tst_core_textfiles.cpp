// The program's text files: decoding with and without a byte-order mark,
// line ends, the exact bytes written, round trips through real files, the
// refusal of binary or oversized files, and atomic, all-or-nothing saves; a labels file as the
// command the hub gets.

#include "common/uProfileFiles.h"
#include "common/uQuarvelError.h"
#include "common/uTextFiles.h"
#include "hub/uHubCommands.h"
#include "test_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tst_core_textfiles {

namespace {

// Builds a UTF-16 file image: the byte-order mark for the chosen order, then each QChar's 16-bit
// unit split into two bytes, high byte first for big-endian. It works per code unit, so a
// character outside the BMP comes out as its surrogate pair with no special case. For example, "A"
// little-endian gives FF FE 41 00.
QByteArray Utf16Bytes(const QString& text, bool bigEndian) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const QChar c : text) {
        // For U+00E9, hi is 0x00 and lo is 0xE9; the shift and mask keep each half within one
        // byte.
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

// Writes the bytes exactly as given, with no encoding, and truncates any existing content. A
// failed QVERIFY2 or QCOMPARE here marks the test failed and returns only from this helper, so the
// calling test keeps running.
void WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(f.errorString()));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Returns the file's bytes unchanged. On an open failure it returns a marker text rather than an
// empty array, so a comparison against an expected empty file fails visibly instead of passing.
QByteArray ReadRaw(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return f.readAll();
}

// Runs f, which must throw EQuarvelError; returns its message.
template <typename F> QString ErrorOf(F f) {
    // Only EQuarvelError is caught; any other exception leaves the test slot.
    try {
        f();
    } catch (const EQuarvelError& e) {
        return e.Message();
    }
    // Callers compare against this marker to assert that a call succeeded, as userFileRefusals
    // does for accepted files.
    return QStringLiteral("<no error>");
}

// Shared sample texts with accented letters, the euro sign and three East Asian scripts, reused by
// the decode, round-trip and encoding rows.
const QString Accents = QStringLiteral("Caméra façade Ünïcödé ñ €");
const QString Cjk = QStringLiteral("摄像机 カメラ 카메라");

} // namespace

// Each X_data slot fills a table, and QtTest runs the slot of the same name without _data once per
// row, reading the columns with QFETCH.
class TestTextFiles : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void windows1252_data();
    void windows1252();
    void encode_data();
    void encode();
    void roundTripThroughFile_data();
    void roundTripThroughFile();
    void loadedFileSavesAsLoaded_data();
    void loadedFileSavesAsLoaded();
    void routingProfileReadsBackAsSaved_data();
    void routingProfileReadsBackAsSaved();
    void readsFilesInEveryEncoding_data();
    void readsFilesInEveryEncoding();
    void userFileRefusals_data();
    void userFileRefusals();
    void hugeFileIsRefusedWithoutReadingIt();
    void missingFile_data();
    void missingFile();
    void directoryCannotBeOpened();
    void failedCreate_data();
    void failedCreate();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void saveReplacesWholeFileAndLeavesNoTemporary();
    void specialFileIsNotReadAsText_data();
    void specialFileIsNotReadAsText();
    void saveOverPipeIsRefusedAndKeepsIt();
    void labelsFileAsCommand_data();
    void labelsFileAsCommand();
};

// Rows pair a file's bytes with the lines DecodeTextFileLines must return: mark handling,
// surrogates, the choice between UTF-8 and Windows-1252, and how line ends split lines.
void TestTextFiles::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    // The emoji lies outside the BMP, so in the UTF-16 rows it becomes a surrogate pair that the
    // decoder must join again.
    const QStringList mixed{Accents, Cjk, QStringLiteral("3 Cam 😀 4")};
    // Joined with CRLF and no final break, so the last line ends at the end of the data.
    const QString mixedText = mixed.join(u"\r\n");

    // Byte-order marks select the encoding and are skipped.
    QTest::newRow("utf8 mark") << QByteArray("\xEF\xBB\xBF") + mixedText.toUtf8() << mixed;
    QTest::newRow("utf16le mark") << Utf16Bytes(mixedText, false) << mixed;
    QTest::newRow("utf16be mark") << Utf16Bytes(mixedText, true) << mixed;
    QTest::newRow("utf16le mark, LF ends")
        << Utf16Bytes(QStringLiteral("A\nB\n"), false) << QStringList{"A", "B"};
    QTest::newRow("utf16be mark, CR ends")
        << Utf16Bytes(QStringLiteral("A\rB"), true) << QStringList{"A", "B"};
    // A mark with nothing after it is an empty file: no lines, not a single empty line.
    QTest::newRow("utf8 mark only") << QByteArray("\xEF\xBB\xBF") << QStringList{};
    QTest::newRow("utf16le mark only") << QByteArray("\xFF\xFE") << QStringList{};
    // Only the first mark is a mark; a second one is content.
    QTest::newRow("utf8 mark twice") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                   "A")
                                     << QStringList{QStringLiteral("\uFEFFA")};
    // A lone surrogate cannot be written as UTF-8: it reads as U+FFFD; a pair stays a pair.
    QTest::newRow("utf16le lone high surrogate")
        << QByteArray("\xFF\xFE" "A\0\x00\xD8" "B\0", 8) << QStringList{QStringLiteral("A\uFFFDB")};
    // The explicit size is needed wherever the bytes hold NUL, because QByteArray would otherwise
    // stop at the first zero byte. Here 00 D8 is the last unit, so the high surrogate has nothing
    // after it to pair with.
    QTest::newRow("utf16le high surrogate last")
        << QByteArray("\xFF\xFE" "A\0\x00\xD8", 6) << QStringList{QStringLiteral("A\uFFFD")};
    // DC 00 big-endian is a low surrogate with no high surrogate before it.
    QTest::newRow("utf16be lone low surrogate")
        << QByteArray("\xFE\xFF\xDC\x00\0A", 6) << QStringList{QStringLiteral("\uFFFDA")};
    // The two units of the pair in the next row, but swapped, so neither half has its partner and
    // each becomes U+FFFD.
    QTest::newRow("utf16le pair reversed")
        << QByteArray("\xFF\xFE\x00\xDE\x3D\xD8", 6) << QStringList{QStringLiteral("\uFFFD\uFFFD")};
    QTest::newRow("utf16le pair") << QByteArray("\xFF\xFE\x3D\xD8\x00\xDE", 6) << QStringList{QStringLiteral("😀")};
    // A UTF-16 file with a stray odd byte at its end does not lose it silently.
    QTest::newRow("utf16le odd byte")
        << Utf16Bytes(QStringLiteral("A"), false) + QByteArray("B") << QStringList{QStringLiteral("A\uFFFD")};

    // Without a mark: valid UTF-8 is UTF-8.
    QTest::newRow("utf8 without mark") << mixedText.toUtf8() << mixed;
    // The final CRLF ends the last line rather than starting an empty one, so this gives two
    // lines.
    QTest::newRow("ascii") << QByteArray("0 5\r\n1 7\r\n") << QStringList{"0 5", "1 7"};
    // The highest code point is valid UTF-8 and must not trigger the Windows-1252 fallback; the
    // "above U+10FFFF" row below does.
    QTest::newRow("utf8 4-byte, U+10FFFF")
        << QByteArray("\xF4\x8F\xBF\xBF") << QStringList{QString::fromUcs4(U"\U0010FFFF")};

    // Without a mark and not valid UTF-8: Windows-1252.
    QTest::newRow("1252 accents and euro")
        << QByteArray("Cam\xE9ra fa\xE7"
                      "ade \x80 10\r\n\xDC\xF1\xEF")
        << QStringList{QStringLiteral("Caméra façade € 10"), QStringLiteral("Üñï")};
    // A continuation byte with no lead makes the whole input invalid UTF-8, so every byte, the
    // ASCII letter included, is read as Windows-1252.
    QTest::newRow("1252 lone continuation") << QByteArray("a\x80") << QStringList{QStringLiteral("a€")};
    // Overlong forms are rejected as UTF-8, so each byte maps on its own to its Windows-1252
    // character.
    QTest::newRow("1252 overlong C0 AF") << QByteArray("\xC0\xAF") << QStringList{QStringLiteral("À¯")};
    QTest::newRow("1252 overlong E0 80 AF")
        << QByteArray("\xE0\x80\xAF") << QStringList{QStringLiteral("à€¯")};
    // An encoded surrogate is invalid UTF-8 as well; its three bytes give three characters.
    QTest::newRow("1252 surrogate ED A0 80")
        << QByteArray("\xED\xA0\x80") << QStringList{QStringLiteral("\u00ED\u00A0\u20AC")};
    QTest::newRow("1252 above U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << QStringList{QStringLiteral("\u00F4\u0090\u20AC\u20AC")};
    // A sequence cut off at the end of the input counts as invalid, not as a partial character
    // waiting for more bytes.
    QTest::newRow("1252 truncated at end")
        << QByteArray("ab\xE2\x82") << QStringList{QStringLiteral("ab\u00E2\u201A")};
    // 0xF8 can never start a UTF-8 sequence.
    QTest::newRow("1252 F8") << QByteArray("\xF8") << QStringList{QStringLiteral("ø")};

    // Line ends.
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("no final break") << QByteArray("A") << QStringList{"A"};
    // Each of CRLF, LF and CR ends one line, and a final break adds no empty line after it.
    QTest::newRow("CRLF final") << QByteArray("A\r\n") << QStringList{"A"};
    QTest::newRow("LF final") << QByteArray("A\n") << QStringList{"A"};
    QTest::newRow("CR final") << QByteArray("A\r") << QStringList{"A"};
    // A break directly after another break ends an empty line, so the blank line is kept as "".
    QTest::newRow("empty last line") << QByteArray("A\r\n\r\n") << QStringList{"A", ""};
    QTest::newRow("mixed ends") << QByteArray("A\r\nB\nC\rD") << QStringList{"A", "B", "C", "D"};
    // The first CR ends "A"; the CR LF that follows is one pair ending an empty line; "B" is last.
    QTest::newRow("CR CR LF") << QByteArray("A\r\r\nB") << QStringList{"A", "", "B"};
    // Only CR followed by LF is a pair; LF then CR are two separate breaks, so an empty line sits
    // between them.
    QTest::newRow("LF CR") << QByteArray("A\n\rB") << QStringList{"A", "", "B"};
    QTest::newRow("only CRLF") << QByteArray("\r\n") << QStringList{""};
    QTest::newRow("two LF") << QByteArray("\n\n") << QStringList{"", ""};
    // Leading, inner and trailing spaces are kept; nothing is trimmed.
    QTest::newRow("spaces kept") << QByteArray(" 4  3 \r\n") << QStringList{" 4  3 "};
    // The blank separator lines survive as "" entries, including the one that closes the input
    // block.
    QTest::newRow("labels block") << QByteArray("OUTPUT LABELS:\r\n0 Cam 1\r\n\r\nINPUT LABELS:\r\n\r\n")
                                  << QStringList{"OUTPUT LABELS:", "0 Cam 1", "", "INPUT LABELS:", ""};
}

// Decodes in memory only; the file-based tests below check that the readers agree with this.
void TestTextFiles::decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QCOMPARE(DecodeTextFileLines(bytes), lines);
}

// One row for every byte from 0x80 to 0x9F, with its expected code from the table, plus sample
// bytes from 0xA0 to 0xFF, where the code equals the byte.
void TestTextFiles::windows1252_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("code");
    // Every byte of 0x80..0x9F, checked against the code page's published table.
    const int table[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // b - 0x80 indexes the table, so byte 0x80 takes entry 0 and 0x9F takes entry 31.
    for (int b = 0x80; b <= 0x9F; ++b)
        QTest::addRow("0x%02X", b) << b << table[b - 0x80];
    // In this range the expected code is the byte itself; for example, 0xE9 gives U+00E9.
    for (int b : {0xA0, 0xA9, 0xBF, 0xC0, 0xD7, 0xDF, 0xE9, 0xFF})
        QTest::addRow("0x%02X", b) << b << b;
}

void TestTextFiles::windows1252() {
    QFETCH(int, byte);
    QFETCH(int, code);
    // "x", the byte, "y": never valid UTF-8 on its own, so read as Windows-1252.
    QByteArray bytes("x");
    bytes.append(char(byte));
    bytes.append('y');
    // The result must be one line of three characters, and at(1) is the byte's mapping, so the
    // check does not depend on how "x" and "y" decode.
    const QStringList lines = DecodeTextFileLines(bytes);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().size(), 3);
    QCOMPARE(int(lines.first().at(1).unicode()), code);
}

// EncodeTextFileLines writes UTF-8 with no mark and ends every line with CRLF, the last one
// included. So N lines give N CRLF pairs, and no lines give no bytes.
void TestTextFiles::encode_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("no lines") << QStringList{} << QByteArray();
    // A single empty line is just CRLF, the inverse of the decode row "only CRLF".
    QTest::newRow("one empty line") << QStringList{""} << QByteArray("\r\n");
    QTest::newRow("routes") << QStringList{"0 5", "1 ", "2 7"} << QByteArray("0 5\r\n1 \r\n2 7\r\n");
    // Non-ASCII first: still no byte-order mark.
    QTest::newRow("accent first") << QStringList{QStringLiteral("é")} << QByteArray("\xC3\xA9\r\n");
    // The euro sign takes three UTF-8 bytes.
    QTest::newRow("euro") << QStringList{QStringLiteral("1 €")} << QByteArray("1 \xE2\x82\xAC\r\n");
    QTest::newRow("cjk") << QStringList{QStringLiteral("0 摄像")}
                         << QByteArray("0 \xE6\x91\x84\xE5\x83\x8F\r\n");
    // A surrogate pair in the QString is written as one four-byte UTF-8 sequence, not as two
    // encoded surrogates.
    QTest::newRow("outside BMP") << QStringList{QStringLiteral("😀")} << QByteArray("\xF0\x9F\x98\x80\r\n");
    QTest::newRow("labels block") << QStringList{"OUTPUT LABELS:", "0 A", "", "INPUT LABELS:", ""}
                                  << QByteArray("OUTPUT LABELS:\r\n0 A\r\n\r\nINPUT LABELS:\r\n\r\n");
    // A first line that begins with U+FEFF gets a mark before it, which is all a reader skips.
    QTest::newRow("U+FEFF first") << QStringList{QStringLiteral("\uFEFF0 5"), "1 2"}
                                  << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                "0 5\r\n1 2\r\n");
    // No mark is added here, since readers strip a mark only at the very start of a file.
    QTest::newRow("U+FEFF later") << QStringList{"0 5", QStringLiteral("\uFEFF1 2")}
                                  << QByteArray("0 5\r\n\xEF\xBB\xBF"
                                                "1 2\r\n");
}

void TestTextFiles::encode() {
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, bytes);
    QCOMPARE(EncodeTextFileLines(lines), bytes);
}

// Lines that must survive a write and a read unchanged: runs of spaces, markup-like text, empty
// lines, and U+FEFF at the start, which depends on the extra mark the encoder adds.
void TestTextFiles::roundTripThroughFile_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("labels with spaces, accents, CJK")
        << QStringList{"OUTPUT LABELS:",
                       "0 Camera 1",
                       "1  two leading spaces and trailing  ",
                       QStringLiteral("2 ") + Accents,
                       QStringLiteral("3 ") + Cjk,
                       QStringLiteral("4 😀 Studio <b>x</b> &Cam"),
                       "",
                       "INPUT LABELS:",
                       QStringLiteral("0 Régie Ŝŧůđïő"),
                       QStringLiteral("1 中文 日本語 한국어"),
                       ""};
    QTest::newRow("routing profile") << QStringList{"0 5", "1 ", "10 3", "2  4"};
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("only empty lines") << QStringList{"", ""};
    // Without the extra mark, a reader would strip this character as a byte-order mark and the
    // line would come back shorter.
    QTest::newRow("first line begins with U+FEFF") << QStringList{QStringLiteral("\uFEFF0 5"), "1 2"};
    QTest::newRow("U+FEFF alone") << QStringList{QStringLiteral("\uFEFF")};
    // The file starts with three encoded U+FEFF; a reader skips only the first, which leaves both
    // characters.
    QTest::newRow("U+FEFF twice") << QStringList{QStringLiteral("\uFEFF\uFEFF1 2")};
}

void TestTextFiles::roundTripThroughFile() {
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("a.vhlabels");
    const QString second = dir.filePath("b.vhlabels");

    WriteTextFileLines(first, lines);
    // The bytes on disk are exactly what EncodeTextFileLines returns, so the writer adds nothing
    // of its own.
    QCOMPARE(ReadRaw(first), EncodeTextFileLines(lines));
    // Both readers must agree on a file the program wrote itself.
    QCOMPARE(ReadTextFileLines(first), lines);
    QCOMPARE(ReadUserTextFile(first), lines);

    // Saving what was loaded gives the same bytes again.
    WriteTextFileLines(second, ReadUserTextFile(first));
    // This compares bytes, which is stricter than comparing lines; for example, the extra mark for
    // a leading U+FEFF must be written again.
    QCOMPARE(ReadRaw(second), ReadRaw(first));
}

// Inputs that ReadUserTextFile changes on load (lone surrogates, doubled marks, Windows-1252), so
// the test checks that a save is stable after the first load, not that the original bytes come
// back.
void TestTextFiles::loadedFileSavesAsLoaded_data() {
    QTest::addColumn<QByteArray>("bytes");
    // "0 ", a lone U+D800, then CR LF, little-endian: it loads as "0 " plus U+FFFD and is saved as
    // UTF-8.
    QTest::newRow("utf16le lone high surrogate") << QByteArray("\xFF\xFE" "0\0 \0\x00\xD8\r\0\n\0", 12);
    QTest::newRow("utf16be lone low surrogate") << QByteArray("\xFE\xFF\0" "0\0 \xDC\x01", 8);
    QTest::newRow("utf8 mark twice") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF" "0 5\r\n");
    // After the mark, the second FF FE reads as the unit U+FEFF, giving a line that begins with
    // U+FEFF, which the save must protect with an extra mark.
    QTest::newRow("utf16le mark twice") << QByteArray("\xFF\xFE\xFF\xFE" "0\0", 6);
    // The lone 0xE9 makes this invalid UTF-8, so it loads as Windows-1252 and is saved as UTF-8.
    QTest::newRow("1252") << QByteArray("0 Cam\xE9ra\r\n");
}

// A file loaded and saved again loads as it did the first time, whatever encoding it came in.
void TestTextFiles::loadedFileSavesAsLoaded() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("a.vhpref");
    const QString second = dir.filePath("b.vhpref");
    WriteRaw(first, bytes);
    const QStringList loaded = ReadUserTextFile(first);
    WriteTextFileLines(second, loaded);
    // The second load goes through the UTF-8 path, so this proves the saved form decodes to what
    // the first load produced.
    QCOMPARE(ReadUserTextFile(second), loaded);
}

void TestTextFiles::routingProfileReadsBackAsSaved_data() {
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("inputs");
    // Port numbers are the hub's text: a hub can name a port with U+FEFF in front, and a profile
    // of only such ports begins with it.
    QTest::newRow("U+FEFF before the only output")
        << QStringList{QStringLiteral("\uFEFF0")} << QStringList{QStringLiteral("3")};
    QTest::newRow("U+FEFF before the input")
        << QStringList{QStringLiteral("x")} << QStringList{QStringLiteral("\uFEFF3")};
    // An input may be empty or contain a space, and both must come back unchanged.
    QTest::newRow("plain") << QStringList{"0", "1", "10"} << QStringList{"4", "", "7 8"};
}

void TestTextFiles::routingProfileReadsBackAsSaved() {
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, inputs);
    TPortTextTable routes;
    // Pairs outputs[k] with inputs[k], so each row must give both lists the same length.
    for (qsizetype k = 0; k < outputs.size(); ++k)
        routes.insert(outputs[k], inputs[k]);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("p.vhpref");
    WriteTextFileLines(path, RoutingProfileLines(routes));
    // The parsed table must equal the one written, U+FEFF port names included, which depends on
    // the encoder's extra mark for a leading U+FEFF.
    QCOMPARE(ParseRoutingProfile(ReadUserTextFile(path)), routes);
}

void TestTextFiles::readsFilesInEveryEncoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const QStringList labels{"INPUT LABELS:", QStringLiteral("0 ") + Accents, QStringLiteral("1 ") + Cjk, ""};
    // The join plus a final CRLF ends the text with two breaks, which gives the trailing "" entry
    // in labels.
    const QString text = labels.join(u"\r\n") + QStringLiteral("\r\n");
    QTest::newRow("utf16le") << Utf16Bytes(text, false) << labels;
    QTest::newRow("utf16be") << Utf16Bytes(text, true) << labels;
    QTest::newRow("utf8 mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << labels;
    QTest::newRow("utf8") << text.toUtf8() << labels;
    // 0x80, 0x8A and 0x9F come from the range where Windows-1252 differs from Latin-1, as the
    // expected line shows.
    QTest::newRow("windows-1252") << QByteArray("INPUT LABELS:\r\n0 R\xE9gie \x80\x8A\x9F\r\n1 Stra\xDF"
                                                "e\r\n\r\n")
                                  << QStringList{"INPUT LABELS:", QStringLiteral("0 Régie €ŠŸ"),
                                                 QStringLiteral("1 Straße"), ""};
    // An empty file gives no lines through both readers.
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestTextFiles::readsFilesInEveryEncoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("in.vhlabels");
    WriteRaw(path, bytes);
    QCOMPARE(ReadTextFileLines(path), lines);
    QCOMPARE(ReadUserTextFile(path), lines);
}

void TestTextFiles::userFileRefusals_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    // Exactly UserTextFileLimit bytes, with a line break every 100 bytes so that the content is
    // plain text; only the size varies between this row and the next.
    QByteArray exactLimit(UserTextFileLimit, 'a');
    for (qsizetype i = 100; i < exactLimit.size(); i += 100)
        exactLimit[i] = '\n';
    QTest::newRow("exactly 1 MiB") << exactLimit << false;
    // One byte over the limit is refused.
    QTest::newRow("1 MiB + 1") << exactLimit + QByteArray("a") << true;
    // A NUL byte in 8-bit text marks the file as binary.
    QTest::newRow("NUL byte, no mark") << QByteArray("0 Cam\0era\r\n", 11) << true;
    QTest::newRow("NUL byte first") << QByteArray("\0", 1) << true;
    // The NUL check also applies when the bytes fall back to Windows-1252.
    QTest::newRow("NUL byte in 1252 text") << QByteArray("\xE9\0", 2) << true;
    QTest::newRow("NUL byte after utf8 mark") << QByteArray("\xEF\xBB\xBF"
                                                            "a\0",
                                                            5)
                                              << true;
    // UTF-16 text is full of NUL bytes; only a U+0000 character is binary.
    QTest::newRow("utf16le text") << Utf16Bytes(QStringLiteral("0 A\r\n1 B\r\n"), false) << false;
    QTest::newRow("utf16be text") << Utf16Bytes(QStringLiteral("0 A\r\n"), true) << false;
    QTest::newRow("utf16le U+0000") << Utf16Bytes(QStringLiteral("0 A") + QChar(u'\0'), false) << true;
    QTest::newRow("utf16be U+0000") << Utf16Bytes(QString(QChar(u'\0')), true) << true;
    // Starts with NUL bytes and has no mark, so it is refused as binary.
    QTest::newRow("video-like header") << QByteArray("\x00\x00\x00\x18"
                                                     "ftypmp42",
                                                     12)
                                       << true;
}

void TestTextFiles::userFileRefusals() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("picked.vhlabels");
    WriteRaw(path, bytes);
    const QString message = ErrorOf([&] { ReadUserTextFile(path); });
    if (refused) {
        // Choosing by size: anything over the limit expects the size message, anything else the
        // not-text message. Both name the absolute path.
        const QString refusal = bytes.size() > UserTextFileLimit ? QStringLiteral("File larger than 1 MiB: \"%1\"")
                                                                 : QStringLiteral("Not a text file: \"%1\"");
        QCOMPARE(message, refusal.arg(QFileInfo(path).absoluteFilePath()));
    } else {
        QCOMPARE(message, QStringLiteral("<no error>"));
        // An accepted file must read as DecodeTextFileLines of the same bytes, so the user-file
        // checks change nothing about decoding.
        QCOMPARE(ReadUserTextFile(path), DecodeTextFileLines(bytes));
    }
}

void TestTextFiles::hugeFileIsRefusedWithoutReadingIt() {
    // A sparse 4 GiB file: reading it into memory would take seconds and
    // gigabytes (and abort under the address sanitizer); the size is refused
    // before any byte is read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("movie.vhlabels");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // resize extends the file without writing data. If the file system cannot do this, the
        // test is skipped rather than failed.
        if (!f.resize(qint64(4) * 1024 * 1024 * 1024))
            QSKIP("this file system cannot hold a sparse 4 GiB file");
    }
    QElapsedTimer timer;
    timer.start();
    const QString message = ErrorOf([&] { ReadUserTextFile(path); });
    // Only the read call is timed, not creating the file.
    const qint64 ms = timer.elapsed();
    QCOMPARE(message, QStringLiteral("File larger than 1 MiB: \"%1\"").arg(QFileInfo(path).absoluteFilePath()));
    qInfo("refusal of a 4 GiB file took %lld ms", ms);
    // One second is far above the cost of a size check, yet far below the cost of reading 4 GiB.
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("took %1 ms").arg(ms)));
}

void TestTextFiles::missingFile_data() {
    QTest::addColumn<bool>("user");
    QTest::newRow("ReadTextFileLines") << false;
    QTest::newRow("ReadUserTextFile") << true;
}

void TestTextFiles::missingFile() {
    QFETCH(bool, user);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // A relative name now resolves inside the temporary folder. The previous directory is restored
    // right after the call, before any check that could return from the test.
    QVERIFY(QDir::setCurrent(dir.path()));
    // A relative name is reported with its full path.
    const QString message = ErrorOf([&] {
        if (user)
            ReadUserTextFile(QStringLiteral("sub/../gone.vhpref"));
        else
            ReadTextFileLines(QStringLiteral("sub/../gone.vhpref"));
    });
    QVERIFY(QDir::setCurrent(previous));
    // "sub" does not exist, yet the reported path is the cleaned "gone.vhpref", so the readers
    // normalise "sub/.." rather than resolving it on disk.
    const QString full = QDir(dir.path()).absoluteFilePath("gone.vhpref");
    QCOMPARE(message, QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(full));
}

void TestTextFiles::directoryCannotBeOpened() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sub = dir.filePath("folder.vhpref");
    QVERIFY(QDir().mkdir(sub));
    for (const bool user : {false, true}) {
        const QString message = ErrorOf([&] {
            if (user)
                ReadUserTextFile(sub);
            else
                ReadTextFileLines(sub);
        });
        const QString prefix = QStringLiteral("Cannot open file \"%1\". ").arg(sub);
        // The reason text after the prefix depends on the system, so the check only requires that
        // some reason is present.
        QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));
    }
}

void TestTextFiles::failedCreate_data() {
    QTest::addColumn<QString>("target"); // relative to the temporary folder
    QTest::addColumn<QString>("reason"); // empty: any non-empty reason
    QTest::newRow("folder does not exist") << "missing/routes.vhpref"
                                           << "No such file or directory";
    QTest::newRow("target is a folder") << "routes.vhpref"
                                        << "";
}

void TestTextFiles::failedCreate() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(target);
    // Rows with an empty reason are the ones whose target is a folder.
    const bool targetIsFolder = reason.isEmpty();
    if (targetIsFolder) {
        QVERIFY(QDir().mkdir(path));
        // A file inside the folder shows that the failed save neither removed nor replaced the
        // folder.
        WriteRaw(path + "/inside.txt", "kept");
    }
    // The listing includes hidden entries, so a leftover temporary file from the save would show
    // up in the comparison below.
    const QStringList before =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const QString message = ErrorOf([&] { WriteTextFileLines(path, {"0 1", "1 2"}); });
    const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(path);
    if (reason.isEmpty())
        QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));
    else
        QCOMPARE(message, prefix + reason);

    // Nothing was written and nothing was left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    if (targetIsFolder) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(ReadRaw(path + "/inside.txt"), QByteArray("kept"));
    }
}

void TestTextFiles::failedWriteKeepsOldFile_data() {
    QTest::addColumn<int>("lineCount");
    // About 6 KB: more than the size limit, less than a write buffer, so the
    // failure only shows when the data reaches the disk.
    QTest::newRow("small save") << 600;
    // Far more than the 4096-byte limit set below, so the limit is reached while data is still
    // being written.
    QTest::newRow("large save") << 20000;
}

void TestTextFiles::failedWriteKeepsOldFile() {
#ifdef Q_OS_UNIX
    QFETCH(int, lineCount);
    // The tests may run as root, which ignores permission bits; a file size
    // limit still makes the write fail part-way, which is exactly the case an
    // in-place write would turn into a half-written profile.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("good.vhpref");
    const QByteArray good("0 1\r\n1 0\r\n");
    WriteRaw(path, good);

    QStringList many;
    // Width 3 right-aligns the numbers: i = 7 gives "  7   8", 7 characters plus CRLF, 9 bytes. So
    // 600 lines give about 5400 bytes.
    for (int i = 0; i < lineCount; ++i)
        many << QStringLiteral("%1 %2").arg(i, 3).arg(i + 1, 3);
    // Keeps every row above 5000 bytes, so no row can fit under the limit.
    QVERIFY(EncodeTextFileLines(many).size() > 5000);

    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it
    // makes the write fail with "File too large" instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised back to the old value.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString message = ErrorOf([&] { WriteTextFileLines(path, many); });
    // The limit and the signal handler are restored before any check, since a failing check
    // returns from the test and would leave later tests writing under 4096 bytes.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);

    // The message names the target file, not any temporary the save used.
    QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". File too large").arg(path));
    QCOMPARE(ReadRaw(path), good);
    // The old content is intact and the folder holds only the target, so the failed save left no
    // partial temporary behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"good.vhpref"});
#else
    QSKIP("needs a per-process file size limit");
#endif
}

void TestTextFiles::saveReplacesWholeFileAndLeavesNoTemporary() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("routes.vhpref");
    // The old content is longer than the new one, so any leftover tail from an in-place overwrite
    // would show in the comparison.
    WriteRaw(path, QByteArray(5000, 'x'));
    WriteTextFileLines(path, {"0 1"});
    QCOMPARE(ReadRaw(path), QByteArray("0 1\r\n"));
    // An empty list still writes the file, now zero bytes long; the file is not removed.
    WriteTextFileLines(path, {});
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"routes.vhpref"});
}

void TestTextFiles::specialFileIsNotReadAsText_data() {
    QTest::addColumn<bool>("pipe"); // a named pipe in a temporary folder, else /dev/null
    QTest::newRow("named pipe") << true;
    QTest::newRow("device") << false;
}

void TestTextFiles::specialFileIsNotReadAsText() {
#ifndef Q_OS_UNIX
    QSKIP("needs named pipes and /dev/null");
#else
    QFETCH(bool, pipe);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // /dev/null is a character device; the pipe rows use a FIFO created below with no writer.
    const QString path = pipe ? dir.filePath("pipe.vhlabels") : QStringLiteral("/dev/null");
    if (pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (!QFileInfo::exists(path))
        QSKIP("no /dev/null here");

    // Read on a thread: a read that waits for the pipe's writer must fail the
    // test, not hang it.
    auto reading =
        std::async(std::launch::async, [path] { return ErrorOf([&] { ReadUserTextFile(path); }); });
    // Three seconds is the point past which the read counts as blocked.
    if (reading.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // Be the writer for a moment, so the blocked open returns at end of file.
        for (int attempt = 0;
             attempt < 100 && reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
             ++attempt) {
            // A non-blocking open for writing fails while no reader has the FIFO open, so it may
            // take several tries, 20 ms apart and up to 100, before it lets a blocked reader's
            // open return.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // The thread must finish before the test fails and the temporary folder is removed.
        reading.wait();
        QFAIL("reading a named pipe blocked the caller");
    }
    // The message names the path as given, whether that is the FIFO or the device.
    QCOMPARE(reading.get(), QStringLiteral("Not a text file: \"%1\"").arg(path));
#endif
}

void TestTextFiles::saveOverPipeIsRefusedAndKeepsIt() {
#ifndef Q_OS_UNIX
    QSKIP("needs named pipes");
#else
    // The save's rename would put a plain file in the pipe's place.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("pipe.vhpref");
    const QByteArray native = QFile::encodeName(path);
    QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    const QString message = ErrorOf([&] { WriteTextFileLines(path, {"0 1"}); });
    QCOMPARE(message, QStringLiteral("Cannot create file \"%1\". Not a regular file").arg(path));
    // stat, not lstat-free checks through Qt, confirms the entry is still a FIFO after the refused
    // save.
    struct stat status {};
    QCOMPARE(::stat(native.constData(), &status), 0);
    QVERIFY2(S_ISFIFO(status.st_mode), "the pipe was replaced");
    // QDir::System is needed for entryList to list the FIFO itself; the expected list shows that
    // no temporary was left beside it.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"pipe.vhpref"});
#endif
}

// The command uses LF only, whatever line ends the file had, and every block ends with an empty
// line.
void TestTextFiles::labelsFileAsCommand_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("sent"); // the command's bytes

    const QByteArray both = "OUTPUT LABELS:\n0 Program\n\nINPUT LABELS:\n0 Camera 1\n1 Camera 2\n\n";
    QTest::newRow("as saved") << QByteArray("OUTPUT LABELS:\r\n0 Program\r\n\r\nINPUT LABELS:\r\n"
                                            "0 Camera 1\r\n1 Camera 2\r\n\r\n")
                              << both;
    // A file whose editor dropped the closing empty line sends the same command as the saved form.
    QTest::newRow("closing empty line dropped by an editor")
        << QByteArray("OUTPUT LABELS:\r\n0 Program\r\n\r\nINPUT LABELS:\r\n0 Camera 1\r\n1 Camera 2\r\n")
        << both;
    QTest::newRow("no line break after the last line")
        << QByteArray("OUTPUT LABELS:\n0 Program\n\nINPUT LABELS:\n0 Camera 1\n1 Camera 2") << both;
    QTest::newRow("one block, LF only") << QByteArray("INPUT LABELS:\n3 Cam 4\n")
                                        << QByteArray("INPUT LABELS:\n3 Cam 4\n\n");
    // Extra empty lines after the last block go through unchanged; nothing is trimmed.
    QTest::newRow("empty lines after the last block are kept")
        << QByteArray("INPUT LABELS:\n3 Cam 4\n\n\n") << QByteArray("INPUT LABELS:\n3 Cam 4\n\n\n");
    // A last line of spaces does not count as the closing empty line, so the line break and an
    // empty line are added after it.
    QTest::newRow("a last line of blanks is no empty line")
        << QByteArray("INPUT LABELS:\n3 Cam 4\n  ") << QByteArray("INPUT LABELS:\n3 Cam 4\n  \n\n");
    // An empty file sends no bytes at all.
    QTest::newRow("empty file") << QByteArray() << QByteArray();
}

// What the hub gets for a labels file: every block closed by its empty line, so the hub never
// takes the next command as part of the file's last block.
void TestTextFiles::labelsFileAsCommand() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, sent);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("studio.vhlabels");
    WriteRaw(path, file);
    // The full path: read and decode the user file, turn its lines into the labels command, then
    // compare that command's UTF-8 bytes.
    QCOMPARE(RawCommand(LabelsCommandLines(ReadUserTextFile(path))).toUtf8(), sent);
}

} // namespace tst_core_textfiles

QUARVEL_TEST_GUILESS_MAIN(tst_core_textfiles, tst_core_textfiles::TestTextFiles)
#include "tst_core_textfiles.moc"
