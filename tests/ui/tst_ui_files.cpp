// The routing profile and labels files, driven through the window's handlers
// with scripted dialogs against a loopback hub, and the preset button.
//
// The loopback hub is a QTcpServer on 127.0.0.1 that sends a prelude (taken
// from the fixtures or made here) and records every byte the hub object
// sends. "Nothing sent" is checked by queueing a marker command after the
// action and reading until the marker arrives: whatever came before it is what
// the action sent.

#include "control/uHubSession.h"
#include "hub/uVideoHubProtocol.h"
#include "ports/uVideoPort.h"
#include "common/uQuarvelError.h"
#include "ui/uDialogs.h"
#include "ui/uErrorBox.h"
#include "ui/uPictures.h"
#include "ui/uPresetButton.h"
#include "ui/uRoutingFiles.h"
#include "window_test_support.h"
#include "test_main.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace tst_ui_files {

namespace {

using Routes = QList<QPair<QString, QString>>;

// Returns the whole file, or the marker text "<cannot open>" when it cannot be opened, so a
// comparison against expected bytes fails visibly instead of matching an empty file.
QByteArray ReadRaw(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<cannot open>");
    return f.readAll();
}

// True only when the file opens (any old contents are cut to nothing) and every byte is written; a
// short write counts as a failure.
bool WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The fixture's prelude: everything up to and including "END PRELUDE:" and its empty line.
QByteArray FixturePrelude(const char* name) {
    // An unreadable fixture gives "<cannot open>", which lacks the end line, so the result is then
    // empty and callers check isEmpty.
    const QByteArray all = ReadRaw(QStringLiteral(QUARVEL_FIXTURES_DIR "/") + QLatin1String(name));
    const QByteArray end = "END PRELUDE:\n\n";
    const qsizetype at = all.indexOf(end);
    // The end line and its empty line are kept: with the end line found at 100, left(100 + 14)
    // takes both newlines.
    return at < 0 ? QByteArray() : all.left(at + end.size());
}

// The item lines of the first block with this header.
QStringList BlockLines(const QByteArray& text, const QByteArray& header) {
    // Appending the newline means the header only matches where it ends its line; the first such
    // place is used.
    const qsizetype at = text.indexOf(header + '\n');
    if (at < 0)
        return {};
    // The item lines start just past the header and its newline.
    const qsizetype start = at + header.size() + 1;
    // The block runs up to the empty line that closes it; splitting on LF then gives one entry per
    // item line.
    const qsizetype end = text.indexOf("\n\n", start - 1);
    return QString::fromUtf8(text.mid(start, end - start)).split(u'\n');
}

// A small hub's prelude: counts, labels made from the port numbers, the given routes.
QByteArray MakePrelude(int inputs, int outputs, const Routes& routes) {
    // Labels are "In i" and "Out i". Routes are written as given, so a test can leave outputs
    // unreported: MakePrelude(3, 4, {{"1","2"},{"3","0"}}) reports routes for outputs 1 and 3
    // only.
    QByteArray p = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
                   "VIDEOHUB DEVICE:\nDevice present: true\nUnique ID: 00AA11BB22CC\n";
    p += "Video inputs: " + QByteArray::number(inputs) + "\nVideo outputs: " + QByteArray::number(outputs) +
         "\n\nINPUT LABELS:\n";
    for (int i = 0; i < inputs; ++i)
        p += QByteArray::number(i) + " In " + QByteArray::number(i) + '\n';
    p += "\nOUTPUT LABELS:\n";
    for (int i = 0; i < outputs; ++i)
        p += QByteArray::number(i) + " Out " + QByteArray::number(i) + '\n';
    p += "\nVIDEO OUTPUT ROUTING:\n";
    for (const auto& r : routes)
        p += r.first.toUtf8() + ' ' + r.second.toUtf8() + '\n';
    p += "\nEND PRELUDE:\n\n";
    return p;
}

// The exact bytes expected on the wire, for example {"5 3"} gives "VIDEO OUTPUT ROUTING:\n5
// 3\n\n".
QByteArray RoutingBlock(const QStringList& lines) {
    QByteArray b = "VIDEO OUTPUT ROUTING:\n";
    for (const QString& l : lines)
        b += l.toUtf8() + '\n';
    return b + '\n';
}

// The form a saved file takes: each line ends in CR LF and no closing empty line is added, so an
// empty list gives no bytes at all.
QByteArray CrLfFile(const QStringList& lines) {
    QByteArray b;
    for (const QString& l : lines)
        b += l.toUtf8() + "\r\n";
    return b;
}

// The item lines of every routing block put in port number order: the order
// of a routing block's lines carries no meaning, everything else is compared
// byte for byte.
QByteArray SortRoutingLines(const QByteArray& bytes) {
    // Each element of blocks is one line of the text.
    QList<QByteArray> blocks = bytes.split('\n');
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        // Only a line equal to the routing header starts a range to sort.
        if (blocks[i] != "VIDEO OUTPUT ROUTING:")
            continue;
        qsizetype end = i + 1;
        // The range ends at the first empty line, or at the end of the text.
        while (end < blocks.size() && !blocks[end].isEmpty())
            ++end;
        // The key is the number before the first space, so "7 0" sorts before "11 10", which plain
        // byte order would put first.
        std::sort(blocks.begin() + i + 1, blocks.begin() + end, [](const QByteArray& a, const QByteArray& b) {
            return a.left(a.indexOf(' ')).toInt() < b.left(b.indexOf(' ')).toInt();
        });
        // i moves to the closing empty line; the loop's increment steps past it.
        i = end;
    }
    // Joining with LF restores the layout, so only the order inside routing blocks can differ from
    // the input.
    return blocks.join('\n');
}

// The hub object connected to a loopback peer.
class LoopbackHub {
public:
    // Listens, connects the hub object, sends the prelude and waits until the
    // hub object has applied all of it.
    bool Start(const QByteArray& prelude) {
        // Port 0 lets the system pick a free port, read back below with serverPort.
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        vh.SetAddr(QStringLiteral("127.0.0.1"));
        vh.SetPort(QString::number(server.serverPort()));
        vh.Connect();
        QDeadlineTimer deadline(5000);
        // Both sides advance in the same loop: Maintain drives the hub object's connection while
        // the server accepts the peer, for at most 5 seconds.
        while (!deadline.hasExpired() && !(peer && vh.IsConnected())) {
            // A false Step means Maintain threw; error then holds the message that Start's callers
            // print.
            if (!Step())
                return false;
            // The peer is taken once; later passes only wait for the hub object to report itself
            // connected.
            if (!peer && server.waitForNewConnection(5))
                peer = server.nextPendingConnection();
        }
        if (!peer || !vh.IsConnected())
            return false;
        // The prelude goes through Send, so Start returns only after it has been applied.
        return Send(prelude);
    }

    // Sends bytes as the hub and waits until the hub object has applied them
    // (a device property sent after them has arrived).
    bool Send(const QByteArray& bytes) {
        // A new number for each call means a marker left from an earlier Send cannot end this
        // wait.
        const QString marker = QString::number(++fMarker);
        // The marker is a device property sent as its own block after the bytes.
        peer->write(bytes + "VIDEOHUB DEVICE:\nTest marker: " + marker.toUtf8() + "\n\n");
        peer->flush();
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (!Step())
                return false;
            // Trimmed so spacing around the stored value does not stop the match.
            if (vh.DeviceInfo().value(QStringLiteral("Test marker")).trimmed() == marker)
                return true;
            // A short wait gives unsent bytes a chance to leave the peer between steps.
            peer->waitForBytesWritten(1);
        }
        return false;
    }

    // Everything the hub object sent since the last call, once its queue has
    // gone out: a marker command is queued behind it and read back. Returns
    // "<timeout>" when the marker does not arrive within a few seconds.
    QByteArray Sent() {
        // The marker command is a header with an empty body, so on the wire it is the header and
        // one empty line.
        const QByteArray marker = "TEST MARKER:\n\n";
        // Queued behind whatever the action queued, so it arrives last.
        vh.SendRawCommand({QStringLiteral("TEST MARKER:"), QString()});
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && !fReceived.endsWith(marker)) {
            if (!Step())
                return "<hub error>";
            peer->waitForReadyRead(2);
            // Bytes gather across passes until they end with the marker.
            fReceived += peer->readAll();
        }
        if (!fReceived.endsWith(marker))
            return "<timeout>";
        // What came before the marker is what the action sent; fReceived is cleared so the next
        // call starts fresh.
        QByteArray got = fReceived.chopped(marker.size());
        fReceived.clear();
        return got;
    }

    // Lets the connection notice a disconnect.
    bool Disconnect() {
        vh.Disconnect();
        QDeadlineTimer deadline(5000);
        // Step's result is ignored here; only the connected state ends the wait.
        while (!deadline.hasExpired() && vh.IsConnected())
            Step();
        return !vh.IsConnected();
    }

    QTcpServer server;
    QTcpSocket* peer = nullptr; // owned by server
    // The hub's session (its settings the tests' own); vh is its hub object.
    QSettings settings{QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarvel"),
                       QStringLiteral("quarvel-files-test")};
    // Members are built in declaration order, so settings exists before the session that takes it.
    THubSession session{settings};
    // A reference into session, valid for the LoopbackHub's life.
    TVideoHub& vh = session.Hub();
    // Set by Step from a caught EQuarvelError and printed by failing checks.
    QString error;

private:
    // One Maintain pass; an EQuarvelError is kept in error and reported as false, while other
    // exceptions pass through.
    bool Step() {
        try {
            vh.Maintain();
        } catch (const EQuarvelError& e) {
            error = e.Message();
            return false;
        }
        return true;
    }
    // Bytes read from the hub object that Sent has not yet returned.
    QByteArray fReceived;
    // Counts Send calls to give each marker its own value.
    int fMarker = 0;
};

// Picks which of the four window handlers Run calls; data rows carry it, which is why it is
// registered as a metatype below.
enum class Handler { SaveRouting, LoadRouting, SaveLabels, LoadLabels };

// Each handler runs inside RunGuarded, so an error reaches the handler installed in init and lands
// in errors instead of escaping the test. Save handlers get the hub object, load handlers the
// whole session, each with a null second argument.
void Run(Handler h, THubSession& session) {
    TVideoHub& vh = session.Hub();
    RunGuarded([&] {
        switch (h) {
        case Handler::SaveRouting:
            SaveRoutingClick(vh, nullptr);
            break;
        case Handler::LoadRouting:
            LoadRoutingClick(session, nullptr);
            break;
        case Handler::SaveLabels:
            SaveLabelsClick(vh, nullptr);
            break;
        case Handler::LoadLabels:
            LoadLabelsClick(session, nullptr);
            break;
        }
    });
}

// The filters the file dialogs must receive, as caption and pattern pairs split by '|';
// cancelledDialogsDoNothing checks them.
const QString ProfileFilter = QStringLiteral("Video Hub Profile|*.vhpref|Any file|*.*");
const QString LabelsFilter = QStringLiteral("Video Hub Labels|*.vhlabels|Any file|*.*");

} // namespace

} // namespace tst_ui_files
// Q_DECLARE_METATYPE must be used outside any namespace, hence the namespace is closed and
// reopened around it.
Q_DECLARE_METATYPE(tst_ui_files::Handler)
namespace tst_ui_files {

// Qt Test runs init before and cleanup after every slot, so each test gets fresh dialogs, an empty
// error list and its own temporary folder.
class TestFiles : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portNumberOrder();
    void saveThenLoadSendsNothing_data();
    void saveThenLoadSendsNothing();
    void fortyChangedRoutesGoAsOneBlock();
    void profileLines_data();
    void profileLines();
    void savedLinesComeFromModelAfterDialogCloses_data();
    void savedLinesComeFromModelAfterDialogCloses();
    void labelsSaveStoresHubLabelNotOverride();
    void labelsRoundTripByteForByte();
    void labelsFileSentUnchanged();
    void encodedFilesLoad_data();
    void encodedFilesLoad();
    void loadRefusals_data();
    void loadRefusals();
    void unwritableTarget_data();
    void unwritableTarget();
    void cancelledDialogsDoNothing_data();
    void cancelledDialogsDoNothing();
    void emptyModelSaves();

    void presetButtonMadeAtStartUp();
    void presetCases_data();
    void presetCases();
    void presetClickWithMouse();

private:
    // Rebuilt in init for every test, so a script set by one test never reaches the next.
    std::unique_ptr<TScriptedDialogs> dialogs;
    // The texts the error box would have shown, in order.
    QStringList errors;
    // Removed, with everything in it, in cleanup.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFiles::init() {
    dialogs = std::make_unique<TScriptedDialogs>();
    errors.clear();
    // Errors are collected instead of opening a modal box, so an unexpected error fails a QCOMPARE
    // rather than blocking the run.
    SetErrorBoxHandler([this](const QString& text) { errors.append(text); });
    dir = std::make_unique<QTemporaryDir>();
    // A failed QVERIFY in init fails the test before the test function runs.
    QVERIFY(dir->isValid());
}

void TestFiles::cleanup() {
    dialogs.reset();
    // The handler is reset so code outside these tests gets the real box again.
    SetErrorBoxHandler(nullptr);
    dir.reset();
}

void TestFiles::portNumberOrder() {
    QStringList keys{"10", "b", "2", "0", "A", "02", "1", "11", "100", "9", "a", " 1"};
    std::sort(keys.begin(), keys.end(), PortNumberLess);
    // Numbers compare by value ("9" before "10"). "2" must come before "02": std::sort is not
    // stable, so this order has to come from PortNumberLess itself. Keys that are not numbers,
    // including " 1", follow all numbers in character order.
    QCOMPARE(keys, (QStringList{"0", "1", "2", "02", "9", "10", "11", "100", " 1", "A", "a", "b"}));
}

void TestFiles::saveThenLoadSendsNothing_data() {
    QTest::addColumn<QByteArray>("prelude");
    QTest::addColumn<QByteArray>("profile"); // the file Save Routing must write

    const QByteArray hub12 = FixturePrelude("hub-12x12.txt");
    const QByteArray hub40 = FixturePrelude("hub-40x40.txt");
    // An empty prelude means the fixture is missing or has no end line.
    QVERIFY(!hub12.isEmpty() && !hub40.isEmpty());
    // The fixtures list their routes in port number order, which is the order of the saved lines.
    QTest::newRow("12 x 12") << hub12 << CrLfFile(BlockLines(hub12, "VIDEO OUTPUT ROUTING:"));
    QTest::newRow("40 x 40") << hub40 << CrLfFile(BlockLines(hub40, "VIDEO OUTPUT ROUTING:"));
    // Outputs without a reported route are saved as the number and one space.
    QTest::newRow("routes not yet known")
        << MakePrelude(3, 4, {{"1", "2"}, {"3", "0"}}) << QByteArray("0 \r\n1 2\r\n2 \r\n3 0\r\n");
}

void TestFiles::saveThenLoadSendsNothing() {
    QFETCH(QByteArray, prelude);
    QFETCH(QByteArray, profile);
    LoopbackHub hub;
    QVERIFY2(hub.Start(prelude), qPrintable(hub.error));

    // The scripted save and open dialogs return this name.
    dialogs->FileName = dir->filePath("studio.vhpref");
    Run(Handler::SaveRouting, hub.session);
    QCOMPARE(errors, QStringList());
    QCOMPARE(ReadRaw(dialogs->FileName), profile);

    // Loading the file just saved: every line either equals the route in force or, like "0 " and
    // "2 ", has no input number, so nothing should change.
    Run(Handler::LoadRouting, hub.session);
    QCOMPARE(errors, QStringList());
    QCOMPARE(hub.vh.QueueLen(), 0);
    // Nothing queued and nothing on the wire either.
    QCOMPARE(hub.Sent(), QByteArray());
}

void TestFiles::fortyChangedRoutesGoAsOneBlock() {
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-40x40.txt")), qPrintable(hub.error));
    QCOMPARE(hub.vh.Outputs().size(), 40);

    // Every output moves to the next input.
    QStringList changed;
    for (int out = 0; out < 40; ++out) {
        const QString now = hub.vh.Outputs().value(QString::number(out))->route;
        QVERIFY(!now.isEmpty());
        // The output at input 39 goes to (39 + 1) % 40 = 0, so every line differs from the route
        // in force.
        changed << QStringLiteral("%1 %2").arg(out).arg((now.toInt() + 1) % 40);
    }
    const QString path = dir->filePath("changed.vhpref");
    QVERIFY(WriteRaw(path, CrLfFile(changed)));

    dialogs->FileName = path;
    Run(Handler::LoadRouting, hub.session);
    QCOMPARE(errors, QStringList());
    // All forty changes go into one queued command.
    QCOMPARE(hub.vh.QueueLen(), 1); // one command, not forty
    const QByteArray sent = hub.Sent();
    // Sorted first, since the order of a routing block's lines carries no meaning.
    QCOMPARE(SortRoutingLines(sent), RoutingBlock(changed));
    // The model is unchanged until the hub answers.
    QCOMPARE(hub.vh.Outputs().value("0")->route,
             BlockLines(FixturePrelude("hub-40x40.txt"), "VIDEO OUTPUT ROUTING:")[0].section(' ', 1));

    // The hub takes the routes and reports them; a new save holds exactly the loaded profile.
    QVERIFY(hub.Send(sent));
    dialogs->FileName = dir->filePath("after.vhpref");
    Run(Handler::SaveRouting, hub.session);
    QCOMPARE(errors, QStringList());
    // The new save matches the loaded file byte for byte.
    QCOMPARE(ReadRaw(dialogs->FileName), CrLfFile(changed));
}

void TestFiles::profileLines_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("sent"); // item lines of the one routing block; empty: nothing sent
    QTest::addColumn<QString>("error");    // as the error box shows it

    // 12 x 12 fixture: output 4 takes input 3, output 5 input 4, output 7 input 7.
    const QString none;
    // Output 5 sits at input 4, so "5 3" is a change and is sent.
    QTest::newRow("valid line") << QByteArray("5 3\r\n") << QStringList{"5 3"} << none;
    QTest::newRow("no space") << QByteArray("53\r\n") << QStringList{} << none;
    QTest::newRow("empty line") << QByteArray("\r\n\r\n") << QStringList{} << none;
    QTest::newRow("leading space") << QByteArray(" 3\r\n") << QStringList{} << none;
    QTest::newRow("two spaces") << QByteArray("5  3\r\n") << QStringList{} << none;
    QTest::newRow("empty input number") << QByteArray("5 \r\n") << QStringList{} << none;
    QTest::newRow("space after input number") << QByteArray("5 3 \r\n") << QStringList{} << none;
    QTest::newRow("route already in force") << QByteArray("4 3\r\n") << QStringList{} << none;
    // The 12 x 12 hub's ports run from 0 to 11, so 12 is out of range on either side.
    QTest::newRow("output the hub lacks") << QByteArray("12 3\r\n") << QStringList{} << none;
    QTest::newRow("input the hub lacks") << QByteArray("5 12\r\n") << QStringList{} << none;
    // Kept: "5 3", "7 0" (output 7 is at input 7) and the last line "11 10", although it has no
    // line ending. Skipped: the empty line, " 1", "6  2", "4 3" (already in force) and "8" (no
    // space).
    QTest::newRow("mixed, LF only") << QByteArray("5 3\n\n 1\n6  2\n7 0\n4 3\n8\n11 10")
                                    << QStringList{"5 3", "7 0", "11 10"} << none;
    // A lone CR also ends a line.
    QTest::newRow("CR only") << QByteArray("5 3\r7 0\r") << QStringList{"5 3", "7 0"} << none;
    // One repeated output refuses the whole file, so even the valid "5 3" is not sent.
    QTest::newRow("duplicate output") << QByteArray("5 3\r\n4 1\r\n6 2\r\n4 1\r\n") << QStringList{}
                                      << QStringLiteral("Duplicates not allowed.");
    // " 1" and " 2" both have an empty output number; the row expects that repeat to count as a
    // duplicate, refusing the valid "7 0" too.
    QTest::newRow("duplicate after malformed lines")
        << QByteArray("7 0\r\n 1\r\n 2\r\n") << QStringList{} << QStringLiteral("Duplicates not allowed.");
}

void TestFiles::profileLines() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, sent);
    QFETCH(QString, error);
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));

    dialogs->FileName = dir->filePath("case.vhpref");
    QVERIFY(WriteRaw(dialogs->FileName, file));
    Run(Handler::LoadRouting, hub.session);
    // Either no error or exactly the one in the row.
    QCOMPARE(errors, error.isEmpty() ? QStringList() : QStringList{error});
    // Whatever changes there are go as at most one command.
    QCOMPARE(hub.vh.QueueLen(), sent.isEmpty() ? 0 : 1);
    QCOMPARE(SortRoutingLines(hub.Sent()), sent.isEmpty() ? QByteArray() : RoutingBlock(sent));
}

void TestFiles::savedLinesComeFromModelAfterDialogCloses_data() {
    QTest::addColumn<Handler>("handler");
    // Hub reports sent while the save dialog is open.
    QTest::addColumn<QByteArray>("change"); // what the hub reports while the dialog is open
    QTest::addColumn<QByteArray>("line");   // the line the file must hold
    // Moves output 5 to input 9, a route different from the fixture's.
    QTest::newRow("routing") << Handler::SaveRouting << QByteArray("VIDEO OUTPUT ROUTING:\n5 9\n\n")
                             << QByteArray("\r\n5 9\r\n");
    QTest::newRow("labels") << Handler::SaveLabels
                            << QByteArray("INPUT LABELS:\n9 Renamed behind the dialog\n\n")
                            << QByteArray("\r\n9 Renamed behind the dialog\r\n");
}

void TestFiles::savedLinesComeFromModelAfterDialogCloses() {
    QFETCH(Handler, handler);
    QFETCH(QByteArray, change);
    QFETCH(QByteArray, line);
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));
    bool applied = false;
    // applied records that Send saw the change take effect, so a missing line then points at the
    // save reading the model before the dialog closed.
    dialogs->WhileOpen = [&] { applied = hub.Send(change); };
    dialogs->FileName = dir->filePath("late.txt");
    Run(handler, hub.session);
    QVERIFY(applied);
    QCOMPARE(errors, QStringList());
    const QByteArray saved = ReadRaw(dialogs->FileName);
    // The CR LF on both sides makes the whole line match, not just part of a longer line.
    QVERIFY2(saved.contains(line), saved.constData());
}

void TestFiles::labelsSaveStoresHubLabelNotOverride() {
    const QByteArray prelude = FixturePrelude("hub-12x12.txt");
    LoopbackHub hub;
    QVERIFY2(hub.Start(prelude), qPrintable(hub.error));

    TVideoHubIO* in0 = hub.vh.Inputs().value("0");
    TVideoHubIO* out7 = hub.vh.Outputs().value("7");
    QVERIFY(in0 && out7);
    // Ports made over input 0 and output 7 so their labels can be overridden.
    TVideoPortVideoHubPhy inPort(in0->calculateID(hub.vh.ID()), &hub.vh, in0);
    TVideoPortVideoHubPhy outPort(out7->calculateID(hub.vh.ID()), &hub.vh, out7);
    inPort.SetLabelOverride(QStringLiteral("Override In"));
    outPort.SetLabelOverride(QStringLiteral("Override Out"));
    QCOMPARE(inPort.xLabel(), QStringLiteral("Override In")); // the override is in force

    dialogs->FileName = dir->filePath("labels.vhlabels");
    Run(Handler::SaveLabels, hub.session);
    QCOMPARE(errors, QStringList());
    // The file holds the hub's own labels, output block first and then input block, each closed by
    // an empty line.
    const QStringList expected = QStringList{"OUTPUT LABELS:"} + BlockLines(prelude, "OUTPUT LABELS:") +
                                 QStringList{"", "INPUT LABELS:"} + BlockLines(prelude, "INPUT LABELS:") +
                                 QStringList{""};
    // Guards that the fixture holds the labels the test assumes, so the overrides cannot equal
    // them by chance.
    QVERIFY(expected.contains("0 Camera 1") && expected.contains("7 Projector"));
    QCOMPARE(ReadRaw(dialogs->FileName), CrLfFile(expected));
}

void TestFiles::labelsRoundTripByteForByte() {
    // Accents, Cyrillic, CJK, two spaces in a row, an empty label, markup and "&".
    const QByteArray prelude =
        FixturePrelude("hub-40x40.txt") +
        "INPUT LABELS:\n7 Кам 7 — 摄像机  tail \n8 \xF0\x9F\x8E\xA5 emoji\n\n"; // 4-byte character too
    LoopbackHub hub;
    QVERIFY2(hub.Start(prelude), qPrintable(hub.error));

    dialogs->FileName = dir->filePath("labels.vhlabels");
    Run(Handler::SaveLabels, hub.session);
    QCOMPARE(errors, QStringList());
    const QByteArray file = ReadRaw(dialogs->FileName);
    // The saved file starts with no UTF-8 byte order mark.
    QVERIFY(!file.startsWith("\xEF\xBB\xBF"));
    QVERIFY(file.startsWith("OUTPUT LABELS:\r\n0 R\xC3\xA9gie 1\r\n"));
    for (const QByteArray& line :
         {QByteArray("1 Caméra  Plateau"), QByteArray("2 摄像机 3"), QByteArray("6 "),
          QByteArray("4 <b>Bold</b>"), QByteArray("7 Кам 7 — 摄像机  tail "),
          QByteArray("8 \xF0\x9F\x8E\xA5 emoji"), QByteArray("1 Мониторинг"), QByteArray("2 モニター 3")})
        QVERIFY2(file.contains("\r\n" + line + "\r\n"), line.constData());
    QVERIFY(file.endsWith("\r\n\r\n"));
    // 40 output and 40 input label lines, plus two headers and two closing empty lines, make 84
    // line endings.
    QCOMPARE(file.count("\r\n"), 40 + 40 + 4);

    Run(Handler::LoadLabels, hub.session);
    QCOMPARE(errors, QStringList());
    // The whole file goes as one command.
    QCOMPARE(hub.vh.QueueLen(), 1);
    QByteArray expected = file;
    expected.replace("\r\n", "\n");
    // Sent exactly as saved, except that CR LF becomes LF.
    QCOMPARE(hub.Sent(), expected);
}

void TestFiles::labelsFileSentUnchanged() {
    // An unknown block and odd spacing are sent as they are; a last block without its closing
    // empty line gets one, so the hub does not take the next command into it.
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));
    dialogs->FileName = dir->filePath("hand-made.vhlabels");
    QVERIFY(WriteRaw(dialogs->FileName, "INPUT LABELS:\n0  two  spaces \nSOMETHING ELSE:\nx"));
    Run(Handler::LoadLabels, hub.session);
    QCOMPARE(errors, QStringList());
    // Both the LF after "x" and the closing empty line are added, while the doubled spaces and the
    // unknown block stay as they are.
    QCOMPARE(hub.Sent(), QByteArray("INPUT LABELS:\n0  two  spaces \nSOMETHING ELSE:\nx\n\n"));
}

void TestFiles::encodedFilesLoad_data() {
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("sent");

    const QString text = QStringLiteral("OUTPUT LABELS:\r\n0 Régie façade 摄像机\r\n\r\n");
    const QByteArray sent = QStringLiteral("OUTPUT LABELS:\n0 Régie façade 摄像机\n\n").toUtf8();
    // Each QChar is one UTF-16 unit; LE puts the low byte first, BE the high byte first, each
    // after its own byte order mark.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    for (const QChar c : text) {
        le += char(c.unicode() & 0xFF);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    QTest::newRow("labels, UTF-16 LE mark") << Handler::LoadLabels << le << sent;
    QTest::newRow("labels, UTF-16 BE mark") << Handler::LoadLabels << be << sent;
    QTest::newRow("labels, UTF-8 mark")
        << Handler::LoadLabels << QByteArray("\xEF\xBB\xBF" + text.toUtf8()) << sent;
    QTest::newRow("labels, UTF-8 without mark") << Handler::LoadLabels << text.toUtf8() << sent;
    // Written by an older Windows system: not valid UTF-8, so read as Windows-1252.
    QTest::newRow("labels, Windows-1252")
        << Handler::LoadLabels
        << QByteArray("OUTPUT LABELS:\r\n0 R\xE9gie fa\xE7"
                      "ade \x80 \x96 \xFC\r\n\r\n")
        << QStringLiteral("OUTPUT LABELS:\n0 Régie façade € – ü\n\n").toUtf8();
    // The profile text is ASCII, so in UTF-16 LE each byte is followed by a zero byte.
    QByteArray profile16("\xFF\xFE");
    for (const char c : QByteArray("5 3\r\n7 0\r\n"))
        profile16 += QByteArray(1, c) + '\0';
    QTest::newRow("profile, UTF-16 LE mark")
        << Handler::LoadRouting << profile16 << RoutingBlock({"5 3", "7 0"});
}

void TestFiles::encodedFilesLoad() {
    QFETCH(Handler, handler);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, sent);
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));
    dialogs->FileName = dir->filePath("encoded.txt");
    QVERIFY(WriteRaw(dialogs->FileName, file));
    Run(handler, hub.session);
    QCOMPARE(errors, QStringList());
    // Sorting leaves label blocks untouched, since they have no routing header.
    QCOMPARE(SortRoutingLines(hub.Sent()), sent);
}

void TestFiles::loadRefusals_data() {
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QByteArray>("file"); // "<missing>": no file at all
    // arg fills %1 with the full path of the picked file.
    QTest::addColumn<QString>("message"); // %1: the full path

    const QString notText = QStringLiteral("Not a text file: \"%1\"");
    const QString tooLarge = QStringLiteral("File larger than 1 MiB: \"%1\"");
    const QString cannotOpen = QStringLiteral("Cannot open file \"%1\". No such file or directory.");
    // A picture or video picked by mistake: valid-looking labels before the first NUL.
    const QByteArray binary =
        QByteArray("OUTPUT LABELS:\r\n0 A\r\n\r\n") + QByteArray("\x89PNG\0\0\0\rIHDR", 12);
    QByteArray oversized;
    // The file grows until it is above 1024 * 1024 bytes, so it is over the limit by at least one
    // byte.
    while (oversized.size() <= 1024 * 1024)
        oversized += "OUTPUT LABELS:\r\n0 A label that is long enough\r\n\r\n";
    QByteArray oversizedProfile;
    while (oversizedProfile.size() <= 1024 * 1024)
        oversizedProfile += "5 3\r\n";

    for (const Handler h : {Handler::LoadLabels, Handler::LoadRouting}) {
        const char* name = h == Handler::LoadLabels ? "labels" : "profile";
        QTest::addRow("%s, NUL byte", name) << h << binary << notText;
        // Ten bytes: the mark, then "5", " " and "3" as LE units, then a zero unit, which is the
        // NUL character.
        QTest::addRow("%s, NUL character in UTF-16", name) << h
                                                           << QByteArray("\xFF\xFE"
                                                                         "5\0 \0"
                                                                         "3\0\0\0",
                                                                         10)
                                                           << notText;
        QTest::addRow("%s, over 1 MiB", name)
            << h << (h == Handler::LoadLabels ? oversized : oversizedProfile) << tooLarge;
        // "<missing>" is not written to disk, so the picked file does not exist.
        QTest::addRow("%s, missing file", name) << h << QByteArray("<missing>") << cannotOpen;
    }
}

void TestFiles::loadRefusals() {
    QFETCH(Handler, handler);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));
    dialogs->FileName = dir->filePath("picked.vhlabels");
    // For "<missing>" no file is made.
    if (file != "<missing>")
        QVERIFY(WriteRaw(dialogs->FileName, file));
    Run(handler, hub.session);
    QCOMPARE(errors, QStringList{message.arg(dialogs->FileName)});
    // A refused file queues nothing and sends nothing.
    QCOMPARE(hub.vh.QueueLen(), 0);
    QCOMPARE(hub.Sent(), QByteArray());
}

void TestFiles::unwritableTarget_data() {
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QString>("target");     // relative to the temporary folder
    QTest::addColumn<QString>("reason");     // empty: any reason
    QTest::addColumn<bool>("fileSizeLimit"); // writes are stopped by a small file size limit
    QTest::newRow("profile, folder missing") << Handler::SaveRouting << "missing/a.vhpref"
                                             << "No such file or directory" << false;
    QTest::newRow("labels, folder missing") << Handler::SaveLabels << "missing/a.vhlabels"
                                            << "No such file or directory" << false;
    QTest::newRow("profile, target is a folder") << Handler::SaveRouting << "folder.vhpref"
                                                 << "" << false;
    QTest::newRow("profile, write fails, old file kept") << Handler::SaveRouting << "old.vhpref"
                                                         << "File too large" << true;
    QTest::newRow("labels, write fails, old file kept") << Handler::SaveLabels << "old.vhlabels"
                                                        << "File too large" << true;
}

void TestFiles::unwritableTarget() {
    QFETCH(Handler, handler);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(bool, fileSizeLimit);
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-40x40.txt")), qPrintable(hub.error));

    const QString path = dir->filePath(target);
    // The old contents, checked afterwards to show that a failed save leaves them as they were.
    const QByteArray old = "0 1\r\n1 2\r\n";
    if (target.startsWith("folder")) {
        // A folder with the target's name, holding a file whose contents are checked afterwards.
        QVERIFY(QDir().mkdir(path));
        QVERIFY(WriteRaw(path + "/inside.txt", old));
    } else if (!target.startsWith("missing")) {
        QVERIFY(WriteRaw(path, old));
    }
    // Listed with hidden entries too, so a temporary file left beside the target would show up in
    // the comparison below.
    const QStringList before =
        QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    dialogs->FileName = path;

    if (fileSizeLimit) {
#ifdef Q_OS_UNIX
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of the
        // signal ending the process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 64; // the 40 x 40 files are several hundred bytes
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        Run(handler, hub.session);
        // Limit and signal are restored right after the save, so later checks and tests write
        // normally.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, oldHandler);
#else
        // Skipped where no per-process file size limit exists.
        QSKIP("needs a per-process file size limit");
#endif
    } else {
        Run(handler, hub.session);
    }

    // Exactly one error box, however the save failed.
    QCOMPARE(errors.size(), 1);
    const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(path);
    if (reason.isEmpty())
        QVERIFY2(errors[0].startsWith(prefix) && errors[0].size() > prefix.size() + 1, qPrintable(errors[0]));
    else
        QCOMPARE(errors[0], prefix + reason + u'.');
    // The old file (or folder) is as it was and nothing was left beside it.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    if (target.startsWith("folder"))
        QCOMPARE(ReadRaw(path + "/inside.txt"), old);
    else if (!target.startsWith("missing"))
        QCOMPARE(ReadRaw(path), old);
}

void TestFiles::cancelledDialogsDoNothing_data() {
    QTest::addColumn<Handler>("handler");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("defaultExt");
    // Save dialogs get a default extension, open dialogs none.
    QTest::newRow("Save Routing") << Handler::SaveRouting << "save" << ProfileFilter << ".vhpref";
    QTest::newRow("Load Routing") << Handler::LoadRouting << "open" << ProfileFilter << "";
    QTest::newRow("Save Labels") << Handler::SaveLabels << "save" << LabelsFilter << ".vhlabels";
    QTest::newRow("Load Labels") << Handler::LoadLabels << "open" << LabelsFilter << "";
}

void TestFiles::cancelledDialogsDoNothing() {
    QFETCH(Handler, handler);
    QFETCH(QString, kind);
    QFETCH(QString, filter);
    QFETCH(QString, defaultExt);
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));

    // A file a load would send and a save would replace.
    const QString path = dir->filePath("existing.txt");
    // Valid for both kinds of load: "5 3" is a route change for the 12 x 12 hub and the labels
    // block can be sent, while a save would replace the bytes.
    const QByteArray content = "5 3\r\nOUTPUT LABELS:\r\n0 X\r\n\r\n";
    QVERIFY(WriteRaw(path, content));

    // Cancel first, then accept as the control case showing that the check below does see a
    // change.
    for (const bool accept : {false, true}) {
        dialogs->FileCalls.clear();
        dialogs->AcceptFile = accept;
        dialogs->FileName = path;
        Run(handler, hub.session);
        QCOMPARE(errors, QStringList());
        // Each click asks for one file dialog, with the kind, filter and default extension from
        // the row.
        QCOMPARE(dialogs->FileCalls.size(), 1);
        QCOMPARE(dialogs->FileCalls[0].kind, kind);
        QCOMPARE(dialogs->FileCalls[0].filter, filter);
        QCOMPARE(dialogs->FileCalls[0].defaultExt, defaultExt);
        const bool changedSomething = ReadRaw(path) != content || !hub.Sent().isEmpty();
        // Cancelled: nothing written, nothing sent. Accepted (the control case): the same file is used.
        QCOMPARE(changedSomething, accept);
        // Restores the contents before the next pass.
        QVERIFY(WriteRaw(path, content));
    }
    // Only the one file: nothing written beside it.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.txt"});
}

void TestFiles::emptyModelSaves() {
    QSettings settings{QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarvel"),
                       QStringLiteral("quarvel-files-test")};
    THubSession session(settings); // never connected: no ports at all
    TVideoHub& vh = session.Hub();
    const QString profile = dir->filePath("empty.vhpref");
    // Existing contents, to show that the save cuts the file to nothing.
    QVERIFY(WriteRaw(profile, "0 1\r\n"));
    dialogs->FileName = profile;
    Run(Handler::SaveRouting, session);
    QCOMPARE(errors, QStringList());
    QVERIFY(QFileInfo::exists(profile));
    QCOMPARE(ReadRaw(profile), QByteArray());

    dialogs->FileName = dir->filePath("empty.vhlabels");
    Run(Handler::SaveLabels, session);
    QCOMPARE(errors, QStringList());
    // Even with no ports, both headers and their closing empty lines are written.
    QCOMPARE(ReadRaw(dialogs->FileName), QByteArray("OUTPUT LABELS:\r\n\r\nINPUT LABELS:\r\n\r\n"));

    // Loading the empty profile sends nothing, even with nothing to compare against.
    dialogs->FileName = profile;
    Run(Handler::LoadRouting, session);
    QCOMPARE(errors, QStringList());
    QCOMPARE(vh.QueueLen(), 0);
}

void TestFiles::presetButtonMadeAtStartUp() {
    QWidget page;
    QSettings settings{QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarvel"),
                       QStringLiteral("quarvel-files-test")};
    THubSession session(settings);
    TPresetButton* button = CreatePresentacePreset(&session, &page);
    QVERIFY(button);
    QCOMPARE(button->parentWidget(), &page);
    QCOMPARE(button->Session(), &session);
    // The 128 x 128 button sits 32 pixels in from the page's top left corner.
    QCOMPARE(button->geometry(), QRect(32, 32, 128, 128));
    QCOMPARE(button->text(), QStringLiteral("Presentace"));
    QCOMPARE(button->font().pointSize(), 12);
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon); // picture above the caption
    QCOMPARE(button->iconSize(), QSize(48, 48));
    QVERIFY(!button->icon().isNull());
    // The monitor picture, not a stand-in.
    const QImage shown = button->icon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    // Both sides are converted to the same format, so only pixel values are compared.
    QCOMPARE(shown, ListPixmap(1).toImage().convertToFormat(QImage::Format_ARGB32));
    // The preset table: outputs 5 and 4 both take input 3.
    QCOMPARE(button->preset, (TVideoHubRoutes{{"5", "3"}, {"4", "3"}}));
}

void TestFiles::presetCases_data() {
    QTest::addColumn<QByteArray>("prelude"); // empty: never connected
    QTest::addColumn<bool>("disconnect");    // connected, then disconnected before the click
    QTest::addColumn<QStringList>("sent");

    // 12 x 12 fixture: output 4 takes input 3, output 5 input 4.
    const QByteArray hub12 = FixturePrelude("hub-12x12.txt");
    QList<QPair<QString, QString>> routes12;
    // Every output at input 0, so any route the preset asks for is a change.
    for (int i = 0; i < 12; ++i)
        routes12 << qMakePair(QString::number(i), QStringLiteral("0"));
    QTest::newRow("never connected") << QByteArray() << false << QStringList{};
    // Connected to the fixture, then disconnected before the click.
    QTest::newRow("not connected") << hub12 << true << QStringList{};
    // The extra block moves output 5 to input 3; output 4 is already there in the fixture.
    QTest::newRow("both routes current") << hub12 + "VIDEO OUTPUT ROUTING:\n5 3\n\n"
                                         << false << QStringList{};
    QTest::newRow("only output 5 differs") << hub12 << false << QStringList{"5 3"};
    // Output 4 is moved to input 0, so both preset lines differ.
    QTest::newRow("both differ") << hub12 + "VIDEO OUTPUT ROUTING:\n4 0\n\n"
                                 << false << QStringList{"4 3", "5 3"};
    // Ports 0 to 3 only: neither output 4 nor 5 exists, and nothing is sent.
    QTest::newRow("four outputs") << MakePrelude(12, 4, routes12.mid(0, 4)) << false << QStringList{};
    // Output 4 exists at input 0 and differs; output 5 does not exist.
    QTest::newRow("five outputs, output 4 differs")
        << MakePrelude(12, 5, routes12.mid(0, 5)) << false << QStringList{"4 3"};
    QTest::newRow("five outputs, output 4 current")
        << MakePrelude(12, 5, routes12.mid(0, 4) + Routes{{"4", "3"}}) << false << QStringList{};
    // Input 3 does not exist, so nothing is sent, although outputs 4 and 5 exist.
    QTest::newRow("three inputs") << MakePrelude(3, 12, routes12) << false << QStringList{};
}

void TestFiles::presetCases() {
    QFETCH(QByteArray, prelude);
    QFETCH(bool, disconnect);
    QFETCH(QStringList, sent);
    LoopbackHub hub;
    // With no prelude the hub object is never connected.
    if (!prelude.isEmpty())
        QVERIFY2(hub.Start(prelude), qPrintable(hub.error));
    if (disconnect) {
        // The model had ports before the disconnect, so this row tests the disconnected state and
        // not an empty model.
        QVERIFY(!hub.vh.Outputs().isEmpty());
        QVERIFY(hub.Disconnect());
    }
    QWidget page;
    TPresetButton* button = CreatePresentacePreset(&hub.session, &page);
    button->click();
    QCOMPARE(errors, QStringList());
    QCOMPARE(hub.vh.QueueLen(), sent.isEmpty() ? 0 : 1);
    // Sent needs a live connection to get its marker back.
    if (hub.vh.IsConnected())
        QCOMPARE(SortRoutingLines(hub.Sent()), sent.isEmpty() ? QByteArray() : RoutingBlock(sent));
    // A click never changes the table.
    QCOMPARE(button->preset, (TVideoHubRoutes{{"5", "3"}, {"4", "3"}}));
}

void TestFiles::presetClickWithMouse() {
    LoopbackHub hub;
    QVERIFY2(hub.Start(FixturePrelude("hub-12x12.txt")), qPrintable(hub.error));
    QWidget page;
    page.resize(300, 300);
    TPresetButton* button = CreatePresentacePreset(&hub.session, &page);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The point is in the button's own coordinates, so (64, 64) is the middle of its 128 x 128
    // area.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(64, 64));
    // In the fixture only output 5 differs from the preset, so just "5 3" goes out.
    QCOMPARE(hub.Sent(), RoutingBlock({"5 3"}));
    QCOMPARE(errors, QStringList());
}

} // namespace tst_ui_files

QUARVEL_TEST_MAIN(tst_ui_files, tst_ui_files::TestFiles)
#include "tst_ui_files.moc"
