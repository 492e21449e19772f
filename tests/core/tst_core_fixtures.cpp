// Whole hub transcripts fed through the framing and the parser in pieces of
// every size, as LF streams (as recorded) and as CR LF streams; the resulting
// model must be the same whatever the cuts.

#include "hub/uVideoHubProtocol.h"
#include "hub_test_access.h"
#include "transport/uTextProtocol.h"
#include "test_main.h"

#include <QtTest>

#include <functional>

namespace tst_core_fixtures {

namespace {

using SizeList = QList<int>;
using Checker = std::function<QString(const TVideoHub&)>;

// The fixture's bytes; empty when it cannot be read.
QByteArray ReadTranscript(const QString& name) {
    QFile f(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + name);
    // An unreadable fixture gives an empty array, which the test reports by file name.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

const TVideoHubIO* In(const TVideoHub& h, int p) {
    // Port numbers are the keys of the hub's record maps; a missing port gives nullptr rather than
    // a record.
    return h.Inputs().value(QString::number(p), nullptr);
}
const TVideoHubIO* Out(const TVideoHub& h, int p) {
    return h.Outputs().value(QString::number(p), nullptr);
}

// Ends a checker with the failing condition's text, so a checker returns an empty string only when
// every EXPECT before its end held; do-while(false) keeps it one statement, which the unbraced for
// and if around the lock checks need.
#define EXPECT(cond)                                                                                         \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            return QStringLiteral(#cond);                                                                    \
    } while (false)

QString Label(const TVideoHubIO* r) {
    // A missing record yields text that no expected value equals, so the check fails instead of
    // dereferencing null.
    return r ? r->xlabel : QStringLiteral("<no record>");
}
QString Route(const TVideoHubIO* r) {
    return r ? r->route : QStringLiteral("<no record>");
}
bool LockIs(const TVideoHubIO* r, TVideoHubIOLock l) {
    // False for a missing record, whatever lock is asked for.
    return r && r->lock == l;
}

QString Check12(const TVideoHub& h) {
    EXPECT(h.ID() == u"7C2E0D12A4F1");
    EXPECT(h.ProtocolVersion() == u"2.8");
    EXPECT(h.Inputs().size() == 12 && h.Outputs().size() == 12);
    EXPECT(Label(In(h, 7)) == u"Studio Feed");
    EXPECT(Label(Out(h, 0)) == u"PGM Monitor");
    EXPECT(Route(Out(h, 0)) == u"6");
    EXPECT(Route(Out(h, 11)) == u"11");
    EXPECT(LockIs(Out(h, 2), TVideoHubIOLock::vhlOwned));
    EXPECT(LockIs(Out(h, 3), TVideoHubIOLock::vhlLocked));
    // Only outputs 2 and 3 carry a lock; every other output must be reported unlocked.
    for (int p = 0; p < 12; ++p)
        if (p != 2 && p != 3)
            EXPECT(LockIs(Out(h, p), TVideoHubIOLock::vhlUnlocked));
    return {};
}

QString Check40(const TVideoHub& h) {
    EXPECT(h.ID() == u"A1B2C3D4E5F6");
    EXPECT(h.ProtocolVersion() == u"2.7");
    EXPECT(h.Inputs().size() == 40 && h.Outputs().size() == 40);
    // The value keeps the blank that follows the colon in the device info line.
    EXPECT(h.DeviceInfo().value(QStringLiteral("Video inputs")) == u" 40");
    EXPECT(Label(In(h, 0)) == QStringLiteral("Kamera Süd"));
    // Labels are kept exactly: two blanks inside "Caméra  Plateau", non-ASCII text, markup and a
    // percent sign all pass through unchanged.
    EXPECT(Label(In(h, 1)) == QStringLiteral("Caméra  Plateau"));
    EXPECT(Label(In(h, 2)) == QStringLiteral("摄像机 3"));
    EXPECT(Label(In(h, 3)) == QStringLiteral("Ü-Wagen 2"));
    EXPECT(Label(In(h, 4)) == u"<b>Bold</b>");
    EXPECT(Label(In(h, 5)) == u"Feed 50%");
    // Input 6 exists with an empty label, which differs from having no record at all.
    EXPECT(In(h, 6) && In(h, 6)->xlabel.isEmpty());
    EXPECT(Label(Out(h, 1)) == QStringLiteral("Мониторинг"));
    // The inner double blank and the trailing blank of the label stay.
    EXPECT(Label(Out(h, 3)) == u"Rec  A ");
    EXPECT(Route(Out(h, 3)) == u"5");
    EXPECT(Route(Out(h, 0)) == u"39");
    EXPECT(Route(Out(h, 1)) == u"38");
    EXPECT(Route(Out(h, 39)) == u"18");
    EXPECT(LockIs(Out(h, 9), TVideoHubIOLock::vhlOwned));
    for (int p = 5; p <= 7; ++p)
        EXPECT(LockIs(Out(h, p), TVideoHubIOLock::vhlLocked));
    EXPECT(LockIs(Out(h, 4), TVideoHubIOLock::vhlUnlocked));
    return {};
}

QString Check288(const TVideoHub& h) {
    EXPECT(h.ID() == u"0016E8F00288");
    EXPECT(h.ProtocolVersion() == u"2.8");
    EXPECT(h.Inputs().size() == 288 && h.Outputs().size() == 288);
    EXPECT(Label(In(h, 287)) == u"SRC 288");
    for (int n = 0; n < 288; ++n) {
        // The transcript routes output n to input 7n mod 288: output 50 goes to 350 - 288 = 62.
        if (Route(Out(h, n)) != QString::number((7 * n) % 288))
            return QStringLiteral("route of output %1 is %2").arg(n).arg(Route(Out(h, n)));
        // Outputs whose number is a multiple of 37 (0, 37, ... 259) are locked, all others
        // unlocked.
        const auto want = n % 37 == 0 ? TVideoHubIOLock::vhlLocked : TVideoHubIOLock::vhlUnlocked;
        if (!LockIs(Out(h, n), want))
            return QStringLiteral("lock of output %1").arg(n);
    }
    return {};
}

SizeList AllSizes(qsizetype upTo) {
    SizeList s;
    // Sizes run from 1 to one past the stream length, so the last size feeds the whole stream as a
    // single piece; a 500-byte stream is cut 501 ways.
    for (int k = 1; k <= upTo + 1; ++k)
        s << k;
    return s;
}

SizeList SomeSizes(qsizetype fileSize) {
    SizeList s;
    // Every size up to 64, then the listed primes that are below the file size, then the sizes
    // around the whole file.
    for (int k = 1; k <= 64; ++k)
        s << k;
    for (int p : {67, 97, 127, 251, 509, 1021, 2039, 4093, 8191, 12289})
        if (p < fileSize)
            s << p;
    // One less than the file leaves a last piece of one byte; the file size and one more feed it
    // whole.
    s << int(fileSize - 1) << int(fileSize) << int(fileSize + 1);
    return s;
}

} // namespace

} // namespace tst_core_fixtures
// Q_DECLARE_METATYPE must stand outside any namespace, so the namespace is closed around it; it
// lets a Checker be a QTest data column.
Q_DECLARE_METATYPE(tst_core_fixtures::Checker)
namespace tst_core_fixtures {

class TestFixtures : public QObject {
    Q_OBJECT
private slots:
    void transcriptInPieces_data();
    void transcriptInPieces();
};

void TestFixtures::transcriptInPieces_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("everySize");
    QTest::addColumn<Checker>("check");
    QTest::newRow("12x12 LF") << "hub-12x12.txt" << false << true << Checker(Check12);
    QTest::newRow("12x12 CR LF") << "hub-12x12.txt" << true << true << Checker(Check12);
    QTest::newRow("40x40 LF") << "hub-40x40.txt" << false << true << Checker(Check40);
    QTest::newRow("40x40 CR LF") << "hub-40x40.txt" << true << true << Checker(Check40);
    // The 288-port transcripts use the shorter size list; the 12- and 40-port ones are cut at
    // every size.
    QTest::newRow("288x288 LF") << "hub-288x288.txt" << false << false << Checker(Check288);
    QTest::newRow("288x288 CR LF") << "hub-288x288.txt" << true << false << Checker(Check288);
}

void TestFixtures::transcriptInPieces() {
    QFETCH(QString, file);
    QFETCH(bool, crlf);
    QFETCH(bool, everySize);
    QFETCH(Checker, check);
    QByteArray bytes = ReadTranscript(file);
    QVERIFY2(!bytes.isEmpty(), qPrintable(file));
    // The fixtures are stored with LF line ends only; the CR LF variant is made by replacing each
    // LF, which a CR already present would turn into CR CR LF.
    QVERIFY(!bytes.contains('\r'));
    if (crlf)
        bytes.replace("\n", "\r\n");

    // The whole stream at once gives the reference model version.
    TVideoHub whole;
    // Feeding all bytes at once gives the reference result that every cut must match.
    Access::FeedAndApply(whole, bytes);
    const QString wholeResult = check(whole);
    QVERIFY2(wholeResult.isEmpty(), qPrintable(wholeResult));
    // An empty buffer means no partial line was left waiting after the last line end.
    QVERIFY(Access::Buffer(whole).isEmpty());

    const SizeList sizes = everySize ? AllSizes(bytes.size()) : SomeSizes(bytes.size());
    for (int size : sizes) {
        TVideoHub hub;
        // The last piece is whatever remains: 10 bytes in pieces of 4 are fed as 4, 4 and 2.
        for (qsizetype at = 0; at < bytes.size(); at += size)
            Access::FeedAndApply(hub, bytes.mid(at, size));
        const QString result = check(hub);
        if (!result.isEmpty())
            QFAIL(qPrintable(QStringLiteral("pieces of %1 bytes: %2").arg(size).arg(result)));
        if (!Access::Buffer(hub).isEmpty())
            QFAIL(qPrintable(QStringLiteral("pieces of %1 bytes: bytes left over").arg(size)));
        // Same blocks applied, whatever the cuts.
        if (hub.ModelVersion() != whole.ModelVersion())
            QFAIL(qPrintable(QStringLiteral("pieces of %1 bytes: model version %2, whole stream %3")
                                 .arg(size)
                                 .arg(hub.ModelVersion())
                                 .arg(whole.ModelVersion())));
    }
}

} // namespace tst_core_fixtures

QUARVEL_TEST_GUILESS_MAIN(tst_core_fixtures, tst_core_fixtures::TestFixtures)
#include "tst_core_fixtures.moc"
