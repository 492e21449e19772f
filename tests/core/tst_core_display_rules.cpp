// The display and tally rule file: what a sound file means, every refusal with its line and the name
// at fault, values QSettings would read as other than text, the size bound, and a file written and
// read back unchanged.

#include "common/uQuarvelError.h"
#include "display/uDisplayRules.h"
#include "test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_core_display_rules {

namespace {

// A file the reader accepts: a ; comment line, a hub, one display, one tally and one camera, each
// with little more than the keys they require, so every other value comes from a default.
const char* const SoundFile = "; Gallery displays\n"
                              "[hub]\n"
                              "address=127.0.0.1:9990\n"
                              "\n"
                              "[display_mon7]\n"
                              "output=7\n"
                              "target=tsl5-udp://127.0.0.1:9800\n"
                              "screen=0\n"
                              "index=7\n"
                              "text={input_label}\n"
                              "\n"
                              "[tally_program]\n"
                              "output=1\n"
                              "lamp=red\n"
                              "\n"
                              "[camera_3]\n"
                              "input=3\n"
                              "target=tsl31-udp://127.0.0.1:9801\n"
                              "index=3\n";

// Returns the message of the EQuarvelError the parser throws; a file that parses yields a marker
// text that matches no expected error, so the comparison fails and names the case. Any other
// exception escapes the test.
QString ErrorOf(const QByteArray& bytes) {
    try {
        ParseDisplayRules(bytes);
    } catch (const EQuarvelError& e) {
        return e.Message();
    }
    return QStringLiteral("(read without error)");
}

const QByteArray Hub = "[hub]\naddress=127.0.0.1\n";

} // namespace

class TestDisplayRules : public QObject {
    Q_OBJECT
private slots:
    void soundFile();
    void everyKey();
    void badFiles_data();
    void badFiles();
    void quotedValues();
    void sizeBound();
    void writeAndReadBack();
    void writeRefusesUnsound();
    void readFileErrors();
    void patterns_data();
    void patterns();
};

void TestDisplayRules::soundFile() {
    const TDisplayRules r = ParseDisplayRules(SoundFile);
    QCOMPARE(r.hubAddress, QStringLiteral("127.0.0.1:9990"));
    // repeat_ms is absent, so 2000 is the default; brightness 3 and the empty idle text below are
    // defaults as well.
    QCOMPARE(r.repeatMs, 2000);
    QCOMPARE(r.displays.size(), 1);
    const TDisplayRule& d = r.displays[0];
    QCOMPARE(d.name, QStringLiteral("mon7"));
    // With no level key the output is on the video level.
    QCOMPARE(d.output, TPortKey::Video(QStringLiteral("6"))); // operators count from 1
    QCOMPARE(d.display.target.protocol, TUmdProtocol::upTsl5Udp);
    QCOMPARE(d.display.target.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(d.display.target.port, quint16(9800));
    QCOMPARE(d.display.screen, quint16(0));
    QCOMPARE(d.display.index, quint16(7));
    QCOMPARE(d.text, QStringLiteral("{input_label}"));
    QCOMPARE(d.idleText, QString());
    QCOMPARE(d.brightness, 3);
    QCOMPARE(r.tallies.size(), 1);
    QCOMPARE(r.tallies[0].output, TPortKey::Video(QStringLiteral("0")));
    QCOMPARE(r.tallies[0].lamp, TTallyColour::tcRed);
    QCOMPARE(r.cameras.size(), 1);
    // Camera input 3 is stored as "2", the same shift by one as outputs.
    QCOMPARE(r.cameras[0].input, QStringLiteral("2"));
    QCOMPARE(r.cameras[0].display.target.protocol, TUmdProtocol::upTsl31Udp);
    QCOMPARE(r.cameras[0].display.index, quint16(3));
}

void TestDisplayRules::everyKey() {
    // Covers what the reader tolerates: a UTF-8 byte order mark, CRLF line ends, spaces around =,
    // a bracketed IPv6 hub address, an upper-case scheme, "Amber" in mixed case and "mon" for
    // monitoring; display_b comes before display_a in the file.
    const QByteArray file =
        "\xEF\xBB\xBF[hub]\r\naddress = [::1]:9990\r\nrepeat_ms=500\r\n"
        "[display_b]\r\noutput=2\r\nlevel=monitoring\r\ntarget=TSL5-TCP://[::1]:9000\r\n"
        "screen=65535\r\nindex=65535\r\ntext=\"{hub_name}: {output_number}, {input_number}\"\r\n"
        "idle_text=No signal\r\nbrightness=1\r\n"
        "[display_a]\r\noutput=4096\r\ntarget=tsl31-udp://displays.example:1\r\nindex=126\r\n"
        "[tally_iso]\r\noutput=9\r\nlevel=mon\r\nlamp=Amber\r\n"
        "[tally_pvw]\r\noutput=2\r\nlamp=green\r\n";
    const TDisplayRules r = ParseDisplayRules(file);
    QCOMPARE(r.hubAddress, QStringLiteral("[::1]:9990"));
    QCOMPARE(r.repeatMs, 500);
    QCOMPARE(r.displays.size(), 2);
    QCOMPARE(r.displays[0].name, QStringLiteral("a")); // in the order of names
    // The largest output, 4096, maps to key "4095".
    QCOMPARE(r.displays[0].output, TPortKey::Video(QStringLiteral("4095")));
    QCOMPARE(r.displays[0].display.target.Url(), QStringLiteral("tsl31-udp://displays.example:1"));
    QCOMPARE(r.displays[0].display.index, quint16(126));
    const TDisplayRule& b = r.displays[1];
    QCOMPARE(b.output, TPortKey(TPortLevel::plMonitoring, QStringLiteral("1")));
    QCOMPARE(b.display.target.protocol, TUmdProtocol::upTsl5Tcp);
    // The host is stored without brackets; Url() puts them back and writes the scheme in lower
    // case.
    QCOMPARE(b.display.target.host, QStringLiteral("::1"));
    QCOMPARE(b.display.target.Url(), QStringLiteral("tsl5-tcp://[::1]:9000"));
    // 65535 is accepted for both screen and index of a 5.0 target.
    QCOMPARE(b.display.screen, quint16(0xFFFF));
    QCOMPARE(b.display.index, quint16(0xFFFF));
    QCOMPARE(b.text, QStringLiteral("{hub_name}: {output_number}, {input_number}"));
    QCOMPARE(b.idleText, QStringLiteral("No signal"));
    QCOMPARE(b.brightness, 1);
    QCOMPARE(r.tallies.size(), 2);
    QCOMPARE(r.tallies[0].name, QStringLiteral("iso"));
    QCOMPARE(r.tallies[0].output, TPortKey(TPortLevel::plMonitoring, QStringLiteral("8")));
    QCOMPARE(r.tallies[0].lamp, TTallyColour::tcAmber);
    QCOMPARE(r.tallies[1].lamp, TTallyColour::tcGreen);
}

void TestDisplayRules::badFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    const QByteArray cam = "[camera_1]\ninput=1\ntarget=tsl5-udp://127.0.0.1:9000\nindex=1\n";
    QTest::newRow("unknown section") << Hub + "\n[displays_1]\noutput=1\n"
                                     << "Line 4: unknown section [displays_1]: sections are [hub], "
                                        "[display_NAME], [tally_NAME] and [camera_NAME]";
    QTest::newRow("prefix without name") << Hub + "[tally_]\n"
                                         << "Line 3: unknown section [tally_]: sections are [hub], "
                                            "[display_NAME], [tally_NAME] and [camera_NAME]";
    // Section names are matched with case, unlike the scheme and lamp values in everyKey.
    QTest::newRow("section in other case") << QByteArray("[Hub]\n")
                                           << "Line 1: unknown section [Hub]: sections are [hub], "
                                              "[display_NAME], [tally_NAME] and [camera_NAME]";
    QTest::newRow("unknown key") << Hub + cam + "colour=red\n"
                                 << "Line 7: unknown key \"colour\" in [camera_1]";
    QTest::newRow("tally key in a display") << Hub + "[display_x]\nlamp=red\n"
                                            << "Line 4: unknown key \"lamp\" in [display_x]";
    QTest::newRow("level in a camera") << Hub + cam + "level=video\n"
                                       << "Line 7: unknown key \"level\" in [camera_1]";
    QTest::newRow("unknown key in hub") << Hub + "name=x\n"
                                        << "Line 3: unknown key \"name\" in [hub]";
    // Only ; starts a comment; a # line is read as neither comment nor key.
    QTest::newRow("hash comment") << Hub + "# note\n"
                                  << "Line 3: \"# note\" is not a [section], a ; comment or key=value";
    QTest::newRow("key before section")
        << QByteArray("address=1.2.3.4\n[hub]\n") << "Line 1: key \"address\" comes before any section";
    QTest::newRow("not a line") << Hub + "output 7\n"
                                << "Line 3: \"output 7\" is not a [section], a ; comment or key=value";
    QTest::newRow("bad key") << Hub + "out put=7\n"
                             << "Line 3: \"out put\" is not a key (letters, digits and _)";
    QTest::newRow("unclosed section")
        << QByteArray("[hub\n") << "Line 1: \"[hub\" is not a section header [name]";
    QTest::newRow("section name")
        << QByteArray("[display_a b]\n")
        << "Line 1: \"[display_a b]\" is not a section name of letters, digits, _ and -";
    QTest::newRow("section twice") << Hub + cam + cam
                                   << "Line 7: section [camera_1] is given twice (first on line 3)";
    QTest::newRow("key twice") << Hub + "address=1.2.3.4\n"
                               << "Line 3: key \"address\" is given twice in [hub] (first on line 2)";
    // A file with no hub, and an empty file, both get this message, with no line number.
    QTest::newRow("no hub") << cam << "The file has no [hub] section";
    QTest::newRow("empty") << QByteArray() << "The file has no [hub] section";
    QTest::newRow("no address") << QByteArray("\n[hub]\nrepeat_ms=100\n") << "Line 2: [hub] has no address";
    QTest::newRow("address port") << QByteArray("[hub]\naddress=h:0\n")
                                  << "Line 2: address: port \"0\" is not a number from 1 to 65535";
    QTest::newRow("address v6 without brackets")
        << QByteArray("[hub]\naddress=::1:9990\n")
        << "Line 2: address: write an IPv6 address in brackets: [::1:9990]";
    QTest::newRow("repeat range") << Hub + "repeat_ms=99\n"
                                  << "Line 3: repeat_ms \"99\" is not a number from 100 to 60000";
    QTest::newRow("no output") << Hub + "[display_a]\ntarget=tsl5-udp://h:1\nindex=1\n"
                               << "Line 3: [display_a] has no output";
    QTest::newRow("no target") << Hub + "[display_a]\noutput=1\nindex=1\n"
                               << "Line 3: [display_a] has no target";
    QTest::newRow("no index") << Hub + "[camera_a]\ninput=1\ntarget=tsl5-udp://h:1\n"
                              << "Line 3: [camera_a] has no index";
    QTest::newRow("no lamp") << Hub + "[tally_a]\noutput=1\n"
                             << "Line 3: [tally_a] has no lamp";
    QTest::newRow("output zero") << Hub + "[tally_a]\noutput=0\nlamp=red\n"
                                 << "Line 4: output \"0\" is not a number from 1 to 4096";
    QTest::newRow("output too high") << Hub + "[tally_a]\noutput=4097\nlamp=red\n"
                                     << "Line 4: output \"4097\" is not a number from 1 to 4096";
    // Only plain digits make a number; a sign is refused even when the value is in range.
    QTest::newRow("output signed") << Hub + "[tally_a]\noutput=+1\nlamp=red\n"
                                   << "Line 4: output \"+1\" is not a number from 1 to 4096";
    // The input value is judged at its own line before the missing target and index are noticed.
    QTest::newRow("input text") << Hub + "[camera_a]\ninput=one\n"
                                << "Line 4: input \"one\" is not a number from 1 to 4096";
    QTest::newRow("serial level") << Hub + "[tally_a]\noutput=1\nlevel=serial\nlamp=red\n"
                                  << "Line 5: level \"serial\" is not video or monitoring";
    QTest::newRow("lamp") << Hub + "[tally_a]\noutput=1\nlamp=blue\n"
                          << "Line 5: lamp \"blue\" is not red, green or amber";
    QTest::newRow("scheme")
        << Hub + "[camera_a]\ninput=1\ntarget=tsl5://h:1\n"
        << "Line 5: target: \"tsl5://h:1\" does not begin with tsl31-udp://, tsl5-udp:// or tsl5-tcp://";
    QTest::newRow("target port") << Hub + "[camera_a]\ninput=1\ntarget=tsl5-udp://h\n"
                                 << "Line 5: target: \"h\" has no port";
    QTest::newRow("target host") << Hub + "[camera_a]\ninput=1\ntarget=tsl5-udp://a/b:1\n"
                                 << "Line 5: target: \"a/b\" is not a host name or address";
    QTest::newRow("screen range") << Hub + cam + "screen=65536\n"
                                  << "Line 7: screen \"65536\" is not a number from 0 to 65535";
    QTest::newRow("screen of a 3.1 target")
        << Hub + "[camera_a]\ninput=1\ntarget=tsl31-udp://h:1\nscreen=1\nindex=1\n"
        << "Line 6: a 3.1 target has no screen";
    QTest::newRow("3.1 address") << Hub + "[camera_a]\ninput=1\ntarget=tsl31-udp://h:1\nindex=127\n"
                                 << "Line 6: index 127 is beyond 126, the last 3.1 address";
    QTest::newRow("brightness") << Hub + cam + "brightness=4\n"
                                << "Line 7: brightness \"4\" is not a number from 0 to 3";
    QTest::newRow("unknown field") << Hub + cam + "text={input}\n"
                                   << "Line 7: unknown field {input} in text: fields are {input_label}, "
                                      "{input_number}, {output_label}, {output_number} and {hub_name}";
    // {output_label} is among the known fields, yet a camera's text is refused when it names it.
    QTest::newRow("output field of a camera") << Hub + cam + "text={output_label}\n"
                                              << "Line 7: a camera's text has no field {output_label}";
    QTest::newRow("unclosed field") << Hub + cam + "text=x{input_label\n"
                                    << "Line 7: text has a { without }: write {{ for one {";
    QTest::newRow("stray brace") << Hub + cam + "text=x}\n"
                                 << "Line 7: text has a } without {: write }} for one }";
    // The \t escape inside quotes is decoded and then refused as a control character, so escapes
    // cannot bring one in.
    QTest::newRow("control character") << Hub + cam + "idle_text=\"a\\tb\"\n"
                                       << "Line 7: idle_text holds a control character";
    QTest::newRow("unquoted comma") << Hub + cam + "text=Cam, {input_number}\n"
                                    << "Line 7: the value of \"text\" holds a comma: put it in double quotes";
    QTest::newRow("variant") << Hub + cam + "text=@Variant(\\0\\0\\0\\x7f)\n"
                             << "Line 7: the value of \"text\" begins with @: write @@ for one @";
    QTest::newRow("octal escape")
        << Hub + cam + "text=\"\\100Variant()\"\n"
        << "Line 7: the value of \"text\" holds the escape \\1, which is not allowed";
    QTest::newRow("byte array") << Hub + cam + "text=@ByteArray(x)\n"
                                << "Line 7: the value of \"text\" begins with @: write @@ for one @";
    QTest::newRow("variant in a list") << Hub + cam + "text=a, \"@Rect(1 2 3 4)\"\n"
                                       << "Line 7: the value of \"text\" begins with @: write @@ for one @";
    QTest::newRow("hex escape") << Hub + cam + "text=\\x40Variant()\n"
                                << "Line 7: the value of \"text\" holds the escape \\x, which is not allowed";
    QTest::newRow("continued line")
        << Hub + cam + "text=a\\\nb\n"
        << "Line 7: the value of \"text\" ends with \\, which would join the next line";
    QTest::newRow("same display")
        << Hub + "[display_z]\noutput=1\ntarget=tsl5-udp://127.0.0.1:9000\nscreen=0\nindex=1\n" + cam
        << "Line 8: [camera_1] sends to the same display as [display_z]";
    // Encoding errors carry no line number.
    QTest::newRow("not utf-8") << Hub + "[camera_1]\ninput=1\ntext=\xE9\n"
                               << "Not UTF-8 text";
    // The length 1 is needed because a plain string literal would end at the NUL.
    QTest::newRow("nul byte") << Hub + QByteArray("\0", 1) << "Not a text file (it holds a NUL byte)";
}

void TestDisplayRules::badFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QCOMPARE(ErrorOf(file), error);
}

void TestDisplayRules::quotedValues() {
    const TDisplayRules r = ParseDisplayRules(
        Hub + "[camera_1]\ninput=1\ntarget=tsl5-udp://h:1\nindex=1\n"
              "text=\"Cam, {input_number}; \\\"{input_label}\\\"\" ; a comment\nidle_text=@@home\n");
    QCOMPARE(r.cameras[0].text, QStringLiteral("Cam, {input_number}; \"{input_label}\""));
    // @@ at the start of a value reads as one @.
    QCOMPARE(r.cameras[0].idleText, QStringLiteral("@home"));
}

void TestDisplayRules::sizeBound() {
    QByteArray file = Hub;
    // Newlines pad the file to exactly DisplayRulesFileLimit bytes, which is still read; one byte
    // more is refused.
    file += QByteArray(DisplayRulesFileLimit - file.size(), '\n');
    QCOMPARE(ParseDisplayRules(file).hubAddress, QStringLiteral("127.0.0.1"));
    QCOMPARE(ErrorOf(file + '\n'), QStringLiteral("File larger than 1024 KiB"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // On disk the oversize file is refused through ReadDisplayRules, which puts the path in front
    // of the parser's message.
    f.write(file + QByteArray(5000, '\n'));
    f.close();
    try {
        ReadDisplayRules(path);
        QFAIL("a file over the bound was read");
    } catch (const EQuarvelError& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("Cannot use rules file \"%1\". File larger than 1024 KiB").arg(path));
    }
}

void TestDisplayRules::writeAndReadBack() {
    // Quoted and escaped texts, {{x}}, an empty text, a non-ASCII idle text, a hyphen in a name
    // and a 3.1 index of 0 all go through one round trip.
    const QByteArray file =
        "[hub]\naddress=[fe80::1]:9990\nrepeat_ms=750\n"
        "[display_mon7]\noutput=7\nlevel=monitoring\ntarget=tsl5-tcp://127.0.0.1:9800\nscreen=3\n"
        "index=7\ntext=\"{hub_name}; {output_label}, {input_label} {{x}}\"\n"
        "idle_text=\" @home \"\nbrightness=0\n"
        "[display_a]\noutput=1\ntarget=tsl31-udp://127.0.0.1:9801\nindex=0\ntext=\n"
        "[tally_pvw]\noutput=2\nlamp=green\n[tally_pgm]\noutput=1\nlamp=red\n"
        "[camera_3]\ninput=3\ntarget=tsl31-udp://127.0.0.1:9801\nindex=3\n"
        "text=@@\\\\cam {input_number}\nidle_text=\"\xC3\xA9\"\n"
        "[camera_x-1]\ninput=4096\ntarget=tsl5-udp://localhost:9\nindex=0\n";
    const TDisplayRules r = ParseDisplayRules(file);
    QCOMPARE(r.displays.size(), 2);
    // The C literal @@\\\\cam is @@\\cam in the file, which reads as @\cam.
    QCOMPARE(r.cameras[0].text, QStringLiteral("@\\cam {input_number}"));
    QCOMPARE(r.cameras[0].idleText, QStringLiteral(u"\u00E9"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rules.ini"));
    // An older file there is replaced whole.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // This content would not parse (no hub, an unknown key), so reading back a value equal to r
    // shows the file was replaced, not merged.
    old.write("[display_gone]\noutput=3\nx=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\xff\\xff\\xff\\xff)\n");
    old.close();
    WriteDisplayRules(path, r);
    const TDisplayRules back = ReadDisplayRules(path);
    // The whole structure is compared, so every field written must come back the same.
    QCOMPARE(back, r);

    // Texts beyond ASCII, quotes, commas and leading blanks survive as well.
    TDisplayRules more = r;
    // Leading and trailing blanks, quotes, a comma and a backslash all have to be quoted or
    // escaped on writing to survive.
    more.cameras[0].text = QStringLiteral(u" Cam\u00E9ra \"3\", {input_label} \\ ");
    more.displays[0].idleText = QStringLiteral(u"\u65E0\u4FE1\u53F7; off");
    WriteDisplayRules(path, more);
    QCOMPARE(ReadDisplayRules(path), more);
}

void TestDisplayRules::writeRefusesUnsound() {
    TDisplayRules r = ParseDisplayRules(SoundFile);
    // The copy keeps target and index, so two cameras point at one display; the name "4" makes it
    // [camera_4].
    TCameraRule twin = r.cameras[0];
    twin.name = QStringLiteral("4");
    r.cameras.append(twin);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rules.ini"));
    try {
        WriteDisplayRules(path, r);
        QFAIL("two rules on one display were written");
    } catch (const EQuarvelError& e) {
        // Write errors name the sections and carry no line number.
        QCOMPARE(e.Message(), QStringLiteral("[camera_4] sends to the same display as [camera_3]"));
    }
    // A refused write leaves no file behind.
    QVERIFY(!QFile::exists(path));
    r.cameras.removeLast();
    try {
        // A folder path is refused instead of being written over.
        WriteDisplayRules(dir.path(), r);
        QFAIL("a folder was written over");
    } catch (const EQuarvelError& e) {
        QCOMPARE(e.Message(),
                 QStringLiteral("Cannot create file \"%1\". Not a regular file").arg(dir.path()));
    }
    // Writing applies the same checks as reading: an unknown field, and a name with / rather than
    // letters, digits, _ and -.
    r.displays[0].text = QStringLiteral("{nope}");
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, WriteDisplayRules(path, r));
    r.displays[0].text = QStringLiteral("ok");
    r.displays[0].name = QStringLiteral("a/b");
    QVERIFY_THROWS_EXCEPTION(EQuarvelError, WriteDisplayRules(path, r));
    // None of the refused writes created the file.
    QVERIFY(!QFile::exists(path));
}

void TestDisplayRules::readFileErrors() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.ini"));
    try {
        ReadDisplayRules(path);
        QFAIL("a missing file was read");
    } catch (const EQuarvelError& e) {
        // Only the prefix is fixed by this test; the reason that follows it is not checked.
        QVERIFY2(e.Message().startsWith(QStringLiteral("Cannot use rules file \"%1\". ").arg(path)),
                 qPrintable(e.Message()));
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Hub + "bad\n");
    f.close();
    try {
        ReadDisplayRules(path);
        QFAIL("a bad file was read");
    } catch (const EQuarvelError& e) {
        // Parse errors come after the same prefix, with their line number.
        QCOMPARE(e.Message(),
                 QStringLiteral("Cannot use rules file \"%1\". Line 3: \"bad\" is not a [section], "
                                "a ; comment or key=value")
                     .arg(path));
    }
}

// Every pattern is rendered with the values set in patterns(): Cam 3, 3, Mon, 7 and Hub.
void TestDisplayRules::patterns_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << QStringLiteral("{input_label}") << QStringLiteral("Cam 3");
    QTest::newRow("every field")
        << QStringLiteral("{hub_name}/{output_number} {output_label}<-{input_number} {input_label}")
        << QStringLiteral("Hub/7 Mon<-3 Cam 3");
    // {{ and }} stand for single braces, so the field between them renders as {3}.
    QTest::newRow("braces") << QStringLiteral("{{{input_number}}}") << QStringLiteral("{3}");
    QTest::newRow("no field") << QStringLiteral("fixed") << QStringLiteral("fixed");
    // An empty pattern is valid and renders empty.
    QTest::newRow("empty") << QString() << QString();
}

void TestDisplayRules::patterns() {
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QString error;
    // If parsing fails, the error text is filled and QVERIFY2 prints it.
    const std::optional<TTextPattern> p = TTextPattern::Parse(pattern, true, &error);
    QVERIFY2(p, qPrintable(error));
    TTextValues v;
    v.inputLabel = QStringLiteral("Cam 3");
    v.inputNumber = QStringLiteral("3");
    v.outputLabel = QStringLiteral("Mon");
    v.outputNumber = QStringLiteral("7");
    v.hubName = QStringLiteral("Hub");
    QCOMPARE(p->Render(v), expected);
    // A plain substring check is enough because no row has {hub_name} inside doubled braces.
    QCOMPARE(p->Uses(TTextField::tfHubName), pattern.contains(QStringLiteral("{hub_name}")));
}

} // namespace tst_core_display_rules

QUARVEL_TEST_GUILESS_MAIN(tst_core_display_rules, tst_core_display_rules::TestDisplayRules)
#include "tst_core_display_rules.moc"
