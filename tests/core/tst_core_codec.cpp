// The receive and send codecs on their own, without a socket or a hub object: the connection's line
// cutter, the status block parser and the command builders.

#include "common/uQuarvelError.h"
#include "hub/uHubCommands.h"
#include "hub/uStatusParser.h"
#include "hub/uVideoHubProtocol.h"
#include "transport/uLineCutter.h"
#include "test_main.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

namespace tst_core_codec {

namespace {

// The line cutting as first written: the unfinished line is scanned again from its start with
// every piece.
struct TRescanCutter {
    // Holds the unfinished tail after each Push; the test compares it with the cutter's Pending().
    QByteArray buffer;
    // Collects every line cut so far across all pushes, each with its line-end bytes.
    QByteArrayList lines;
    static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
    // Appends the piece, then scans the whole buffer from its start.
    void Push(const QByteArray& piece) {
        buffer += piece;
        const qsizetype n = buffer.size();
        qsizetype last = 0, i = 0;
        while (i < n) {
            if (!IsLineEnd(buffer[i])) {
                ++i;
                continue;
            }
            // A run of consecutive CR and LF bytes ends one line, and j moves to the last of them.
            // The run stops at the buffer's end, so "A\r" followed later by "\n" gives the lines
            // "A\r" and "\n".
            qsizetype j = i;
            while (j < n - 1 && IsLineEnd(buffer[j + 1]))
                ++j;
            // The cut includes the line-end bytes, from last through j.
            lines << buffer.mid(last, j - last + 1);
            last = i = j + 1;
        }
        // Only the text after the last line end is kept.
        buffer = buffer.mid(last);
    }
};

// Formats the block kind as an int, "items" or "no items", the version, then each item as
// [key|value], joined by single blanks. An empty version therefore leaves a double blank, as in "2
// items  [...]".
QString Describe(const TStatusBlock& b) {
    QStringList parts{QString::number(int(b.kind)), b.hasItemLines ? "items" : "no items", b.version};
    for (const TStatusItem& item : b.items)
        parts << QStringLiteral("[%1|%2]").arg(item.key, item.value);
    return parts.join(u' ');
}

} // namespace

class TestCodec : public QObject {
    Q_OBJECT
private slots:
    void lineCutterMatchesRescan();
    void lineCutterTrickleIsLinear();
    void parser_data();
    void parser();
    void parserRejectsInvalidUtf8();
    void commands_data();
    void commands();
};

void TestCodec::lineCutterMatchesRescan() {
    // The fixed seed makes every random stream repeat from run to run; the failing stream is
    // printed in hex.
    QRandomGenerator rng(1312);
    const char alphabet[] = {'\n', '\r', 'A', ' ', 'B'};
    for (int round = 0; round < 2000; ++round) {
        QByteArray stream;
        // bounded(70) gives lengths 0 to 69, so some streams are empty.
        const int len = int(rng.bounded(70));
        for (int k = 0; k < len; ++k)
            stream += alphabet[rng.bounded(int(sizeof alphabet))];
        TLineCutter cutter;
        TRescanCutter ref;
        QByteArrayList got;
        for (qsizetype at = 0; at < stream.size();) {
            // Pieces are 1 to 9 bytes long and never run past the stream's end.
            const qsizetype take = 1 + rng.bounded(int(std::min<qsizetype>(9, stream.size() - at)));
            const QByteArray piece = stream.mid(at, take);
            at += take;
            got += cutter.Push(piece);
            ref.Push(piece);
            // The comparison runs after every piece, not only at the end, so differences in
            // Pending() are caught too.
            if (got != ref.lines || cutter.Pending() != ref.buffer)
                QFAIL(qPrintable("cutting differs for " + stream.toHex()));
        }
    }
}

// A long line that arrives a byte at a time: each push scans only the new byte. Rescanning the
// unfinished line (20 billion byte tests here) would take minutes.
void TestCodec::lineCutterTrickleIsLinear() {
    TLineCutter cutter;
    QElapsedTimer clock;
    clock.start();
    const QByteArray one("x");
    for (int k = 0; k < 200000; ++k)
        QVERIFY(cutter.Push(one).isEmpty());
    const QByteArrayList lines = cutter.Push("\n");
    QCOMPARE(lines.size(), 1);
    // 200000 bytes plus the newline give 200001, so the returned line includes its line end.
    QCOMPARE(lines[0].size(), 200001);
    // The elapsed time is printed in the failure message.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed()) + " ms"));
}

void TestCodec::parser_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("parsed");
    QTest::newRow("preamble") << QByteArray("PROTOCOL PREAMBLE:\nversion: 2.7\n\n") << "1 items 2.7";
    // A header followed only by its blank line still reports "items", with an empty version.
    QTest::newRow("preamble without its line") << QByteArray("PROTOCOL PREAMBLE:\n\n") << "1 items ";
    QTest::newRow("device lines split at the first colon")
        << QByteArray("VIDEOHUB DEVICE:\nModel name: A: B\nno colon\n\n") << "2 items  [Model name| A: B]";
    // A header with no line end after it reports "no items".
    QTest::newRow("device header alone") << QByteArray("VIDEOHUB DEVICE:") << "2 no items ";
    QTest::newRow("labels split at the first blank")
        << QByteArray("INPUT LABELS:\n3  Camera 2\n4\n5 \n\n") << "3 items  [3| Camera 2] [5|]";
    QTest::newRow("routing, CR LF") << QByteArray("VIDEO OUTPUT ROUTING:\r\n0 5\r\n\r\n") << "5 items  [0|5]";
    QTest::newRow("locks") << QByteArray("VIDEO OUTPUT LOCKS:\n1 L\n\n") << "6 items  [1|L]";
    // The explicit length of 24 keeps the bytes after the embedded NUL in the array; the parser
    // still stops at the NUL, so "1 C" is lost.
    QTest::newRow("a NUL ends the text") << QByteArray("OUTPUT LABELS:\n0 A\0B\n1 C\n\n", 24)
                                         << "4 items  [0|A]";
    // A header that differs in case or by a trailing blank gets kind 0 like empty input, and its
    // lines are not kept as items.
    QTest::newRow("header in other case") << QByteArray("input labels:\n0 A\n\n") << "0 items ";
    QTest::newRow("header with a trailing blank") << QByteArray("INPUT LABELS: \n0 A\n\n") << "0 items ";
    QTest::newRow("stray line ends before the header")
        << QByteArray("\r\n\nINPUT LABELS:\n0 A\n\n") << "3 items  [0|A]";
    QTest::newRow("ACK") << QByteArray("ACK\n\n") << "7 items ";
    QTest::newRow("NAK") << QByteArray("NAK\n\n") << "8 items ";
    QTest::newRow("nothing") << QByteArray() << "0 no items ";
}

void TestCodec::parser() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, parsed);
    QCOMPARE(Describe(ParseStatusBlock(bytes)), parsed);
}

void TestCodec::parserRejectsInvalidUtf8() {
    try {
        // The byte 0xC3 followed by 0x28 is not valid UTF-8, because 0x28 is not a continuation
        // byte.
        ParseStatusBlock("INPUT LABELS:\n0 \xC3\x28\n\n");
        QFAIL("no error");
    } catch (const EQuarvelError& e) {
        // The exact text of the thrown message is part of what is tested.
        QCOMPARE(e.Message(),
                 QStringLiteral("No mapping for the Unicode character exists in the target multi-byte code page"));
    }
}

void TestCodec::commands_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // One "DEST SOURCE" line is emitted per pair in the given order, after the header and before
    // the closing blank line.
    QTest::newRow("routing, in the order given")
        << RoutingCommand({{"3", "5"}, {"10", "0"}}) << QByteArray("VIDEO OUTPUT ROUTING:\n3 5\n10 0\n\n");
    // The label is copied verbatim after one separating blank, keeping its leading, double and
    // trailing blanks.
    QTest::newRow("input label keeps its blanks")
        << InputLabelCommand("4", " Cam  2 ") << QByteArray("INPUT LABELS:\n4  Cam  2 \n\n");
    // Each CR and each LF becomes one blank, so "\r\n" turns into two blanks.
    QTest::newRow("output label line ends become blanks")
        << OutputLabelCommand("1", "A\r\nB\nC") << QByteArray("OUTPUT LABELS:\n1 A  B C\n\n");
    // The three lock operations are sent as O, U and F.
    QTest::newRow("lock") << LockCommand("2", TVideoHubIOLockOperation::vhloLock)
                          << QByteArray("VIDEO OUTPUT LOCKS:\n2 O\n\n");
    QTest::newRow("unlock") << LockCommand("2", TVideoHubIOLockOperation::vhloUnlock)
                            << QByteArray("VIDEO OUTPUT LOCKS:\n2 U\n\n");
    QTest::newRow("force unlock") << LockCommand("2", TVideoHubIOLockOperation::vhloForceUnlock)
                                  << QByteArray("VIDEO OUTPUT LOCKS:\n2 F\n\n");
    // The empty last element supplies the blank line that ends the block.
    QTest::newRow("raw lines") << RawCommand({"OUTPUT LABELS:", "0 A", ""})
                               << QByteArray("OUTPUT LABELS:\n0 A\n\n");
    QTest::newRow("raw nothing") << RawCommand({}) << QByteArray();
}

void TestCodec::commands() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The command text is compared by its UTF-8 encoding, byte for byte.
    QCOMPARE(text.toUtf8(), bytes);
}

} // namespace tst_core_codec

QUARVEL_TEST_GUILESS_MAIN(tst_core_codec, tst_core_codec::TestCodec)
#include "tst_core_codec.moc"
