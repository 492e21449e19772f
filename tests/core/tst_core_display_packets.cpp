// The two display packet formats, byte for byte against packets written out by hand from the
// format description: 3.1 (address, tallies, brightness, printable text), 5.0 (header, messages,
// lamps, ASCII and UTF-16LE, packing and splitting at 2048 bytes) and the byte-stream wrapper.

#include "display/uUmdPackets.h"
#include "test_main.h"

#include <QtTest>

namespace tst_core_display_packets {

namespace {

// Hex digits with spaces between bytes, as the packets are written out below.
QByteArray Hex(const char* text) {
    // Spaces are stripped before decoding, so "85 30" gives the two bytes 0x85 and 0x30, and the
    // rows below can be copied from a packet written out byte by byte.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Blank padding for the 3.1 text field, which the expected rows fill to 16 characters after the
// two leading bytes.
QByteArray Spaces(int n) {
    return QByteArray(n, ' ');
}

} // namespace

// Each slot ending in _data fills a table of rows; QtTest runs the slot of the same name once per
// row, and QFETCH there reads that row's columns.
class TestDisplayPackets : public QObject {
    Q_OBJECT
private slots:
    void tsl31_data();
    void tsl31();
    void tsl5Control_data();
    void tsl5Control();
    void tsl5Single_data();
    void tsl5Single();
    void tsl5Packing();
    void tsl5CutsLongText();
    void streamWrapper_data();
    void streamWrapper();
    void encodingChoice();
};

// As the rows show, byte 0 is 0x80 plus the address, byte 1 holds the brightness in bits 4 to 5
// and the tallies in bits 0 to 3, and 16 text bytes padded with spaces follow: address 5, tallies
// 0 and brightness 3 give 0x85 0x30.
void TestDisplayPackets::tsl31_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("tallies");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << 5 << 0 << 3 << QStringLiteral("CAM 1") << Hex("85 30") + "CAM 1" + Spaces(11);
    QTest::newRow("tally 1") << 0 << 1 << 0 << QString() << Hex("80 01") + Spaces(16);
    QTest::newRow("tally 2") << 0 << 2 << 0 << QString() << Hex("80 02") + Spaces(16);
    QTest::newRow("tally 3") << 0 << 4 << 0 << QString() << Hex("80 04") + Spaces(16);
    QTest::newRow("tally 4") << 0 << 8 << 0 << QString() << Hex("80 08") + Spaces(16);
    // Tallies 0xFF keep only their low four bits, 0x0F, so the upper bits never reach the
    // brightness bits.
    QTest::newRow("only four tally bits") << 0 << 0xFF << 0 << QString() << Hex("80 0F") + Spaces(16);
    QTest::newRow("brightness 1/7") << 1 << 0 << 1 << QStringLiteral("A") << Hex("81 10") + "A" + Spaces(15);
    // Brightness 2 lands at 0x20 and tallies 3 at 0x03, together 0x23.
    QTest::newRow("brightness half") << 2 << 3 << 2 << QStringLiteral("A") << Hex("82 23") + "A" + Spaces(15);
    // Address 126 gives 0x80 + 126 = 0xFE, the highest address byte in these rows.
    QTest::newRow("brightness full") << 126 << 1 << 3 << QStringLiteral("A")
                                     << Hex("FE 31") + "A" + Spaces(15);
    // Address 200 is clamped to 126 (0xFE) and brightness 9 to 3 (0x30), instead of wrapping into
    // other bits.
    QTest::newRow("address clamped") << 200 << 0 << 9 << QString() << Hex("FE 30") + Spaces(16);
    // Text longer than 16 characters is cut, leaving no room for padding.
    QTest::newRow("cut to 16") << 3 << 0 << 3 << QStringLiteral("ABCDEFGHIJKLMNOPQRS")
                               << Hex("83 30") + "ABCDEFGHIJKLMNOP";
    // é, the tab and DEL each become one '?', so only printable ASCII goes out and the text keeps
    // one byte per character.
    QTest::newRow("stand-in") << 3 << 0 << 3 << QStringLiteral(u"Cam\u00E9ra\t1\u007F")
                              << Hex("83 30") + "Cam?ra?1?" + Spaces(7);
    // U+1F600 is two UTF-16 units but one character, so it becomes a single '?', not two.
    QTest::newRow("pair is one character")
        << 3 << 0 << 3 << QStringLiteral(u"A\U0001F600B") << Hex("83 30") + "A?B" + Spaces(13);
    // Tilde and space are the two ends of the printable range and pass through unchanged.
    QTest::newRow("tilde and space kept")
        << 3 << 0 << 3 << QStringLiteral(" ~x~ ") << Hex("83 30") + " ~x~ " + Spaces(11);
}

void TestDisplayPackets::tsl31() {
    QFETCH(int, address);
    QFETCH(int, tallies);
    QFETCH(int, brightness);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    // The tallies column is an int so that 0xFF can be written in the table; it is narrowed to the
    // uint8_t the builder takes.
    const QByteArray packet = BuildTsl31Packet(address, std::uint8_t(tallies), brightness, text);
    QCOMPARE(packet.size(), Tsl31PacketSize);
    // Hex text is compared rather than raw bytes so that a failing row prints readable bytes on
    // both sides.
    QCOMPARE(packet.toHex(' '), expected.toHex(' '));
}

// The control word carries the right lamp in bits 0 to 1, the text lamp in bits 2 to 3, the left
// lamp in bits 4 to 5 and the brightness in bits 6 to 7; "everything" is 0x01 + (2 << 2) + (3 <<
// 4) + (3 << 6) = 0x01 + 0x08 + 0x30 + 0xC0 = 0xF9.
void TestDisplayPackets::tsl5Control_data() {
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("text");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<int>("expected");
    QTest::newRow("all off, dark") << 0 << 0 << 0 << 0 << 0x0000;
    QTest::newRow("right red") << 1 << 0 << 0 << 0 << 0x0001;
    QTest::newRow("right green") << 2 << 0 << 0 << 0 << 0x0002;
    QTest::newRow("right amber") << 3 << 0 << 0 << 0 << 0x0003;
    QTest::newRow("text red") << 0 << 1 << 0 << 0 << 0x0004;
    QTest::newRow("text green") << 0 << 2 << 0 << 0 << 0x0008;
    QTest::newRow("text amber") << 0 << 3 << 0 << 0 << 0x000C;
    QTest::newRow("left red") << 0 << 0 << 1 << 0 << 0x0010;
    QTest::newRow("left green") << 0 << 0 << 2 << 0 << 0x0020;
    QTest::newRow("left amber") << 0 << 0 << 3 << 0 << 0x0030;
    QTest::newRow("brightness 1") << 0 << 0 << 0 << 1 << 0x0040;
    QTest::newRow("brightness 2") << 0 << 0 << 0 << 2 << 0x0080;
    QTest::newRow("brightness 3") << 0 << 0 << 0 << 3 << 0x00C0;
    // Brightness 7 is clamped to 3 instead of spilling past bit 7.
    QTest::newRow("brightness clamped") << 0 << 0 << 0 << 7 << 0x00C0;
    QTest::newRow("everything") << 1 << 2 << 3 << 3 << 0x00F9;
}

void TestDisplayPackets::tsl5Control() {
    QFETCH(int, right);
    QFETCH(int, text);
    QFETCH(int, left);
    QFETCH(int, brightness);
    QFETCH(int, expected);
    TTsl5Message m;
    m.rightTally = TTallyColour(right);
    m.textTally = TTallyColour(text);
    m.leftTally = TTallyColour(left);
    m.brightness = brightness;
    QCOMPARE(int(Tsl5Control(m)), expected);
    // And in a packet: the control word little-endian after the index.
    const QList<QByteArray> packets = BuildTsl5Packets(0, TTsl5Encoding::teAscii, {m});
    QCOMPARE(packets.size(), 1);
    // The expected packet is PBC 10 (the 12 bytes minus the PBC itself), version, flags, screen 0,
    // index 0, the control word low byte first and length 0; char(expected >> 8) is 0 in every
    // row, since none exceeds 0xFF.
    QCOMPARE(packets[0].toHex(' '),
             (Hex("0A 00 00 00 00 00 00 00") + char(expected & 0xFF) + char(expected >> 8) + Hex("00 00"))
                 .toHex(' '));
}

// The header is PBC (the packet's bytes after the PBC field), version, flags and screen; each
// message is index, control and text length, all 16-bit little-endian, then the text, so "ascii"
// is 17 bytes with PBC 15.
void TestDisplayPackets::tsl5Single_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("utf16");
    QTest::addColumn<QByteArray>("expected");
    // PBC 15 | VER 0 | FLAGS 0 | SCREEN 0 | INDEX 7 | CONTROL 0x00C4 (text red, full) | LENGTH 5 | "CAM 3"
    QTest::newRow("ascii") << 0 << 7 << QStringLiteral("CAM 3") << false
                           << Hex("0F 00 00 00 00 00 07 00 C4 00 05 00") + "CAM 3";
    // Index 0x0102 is written low byte first as 02 01; É and é each become '?' and the length
    // stays 3.
    QTest::newRow("ascii stand-in") << 2 << 0x0102 << QStringLiteral(u"\u00C9t\u00E9") << false
                                    << Hex("0D 00 00 00 02 00 02 01 C4 00 03 00") + "?t?";
    // 0xFFFF in screen and index passes through unchanged, and with no text the message carries
    // length 0.
    QTest::newRow("every screen and display")
        << 0xFFFF << 0xFFFF << QString() << false << Hex("0A 00 00 00 FF FF FF FF C4 00 00 00");
    // UTF-16LE: FLAGS bit 0; LENGTH counts bytes (2 per unit, 4 for a pair).
    QTest::newRow("utf-16") << 1 << 3 << QStringLiteral(u"\u00C9A") << true
                            << Hex("0E 00 00 01 01 00 03 00 C4 00 04 00 C9 00 41 00");
    // U+1F600 is the pair D83D DE00, each unit written low byte first, so LENGTH is 4.
    QTest::newRow("utf-16 pair") << 1 << 3 << QStringLiteral(u"\U0001F600") << true
                                 << Hex("0E 00 00 01 01 00 03 00 C4 00 04 00 3D D8 00 DE");
}

void TestDisplayPackets::tsl5Single() {
    QFETCH(int, screen);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(bool, utf16);
    QFETCH(QByteArray, expected);
    TTsl5Message m;
    m.index = std::uint16_t(index);
    // Only the text lamp is set; the 0x00C4 in every row shows the default message has brightness
    // 3 (0xC0) and the other lamps off.
    m.textTally = TTallyColour::tcRed;
    m.text = text;
    const QList<QByteArray> packets =
        BuildTsl5Packets(std::uint16_t(screen), utf16 ? TTsl5Encoding::teUtf16 : TTsl5Encoding::teAscii, {m});
    QCOMPARE(packets.size(), 1);
    QCOMPARE(packets[0].toHex(' '), expected.toHex(' '));
}

void TestDisplayPackets::tsl5Packing() {
    // Three messages of 1000 ASCII characters: two fill 6 + 2 * 1006 = 2018 bytes, the third does
    // not fit (3024 > 2048) and starts a second packet.
    QList<TTsl5Message> messages;
    for (int k = 0; k < 3; ++k) {
        TTsl5Message m;
        m.index = std::uint16_t(k);
        m.brightness = 2;
        m.text = QString(1000, QChar(u'a' + k));
        messages.append(m);
    }
    TTsl5Message tiny;
    tiny.index = 9;
    tiny.text = QStringLiteral("z");
    messages.append(tiny); // fits behind the third

    const QList<QByteArray> packets = BuildTsl5Packets(4, TTsl5Encoding::teAscii, messages);
    QCOMPARE(packets.size(), 2);
    // Builds one message as the rows above lay it out; writing the high bytes of index and control
    // as zero holds only because every index and control here is below 256.
    const auto message = [](int index, int control, const QByteArray& text) {
        return QByteArray(1, char(index)) + '\0' + char(control) + '\0' + char(text.size() & 0xFF) +
               char(text.size() >> 8) + text;
    };
    // PBC 0x07E0 = 2016 is the 2018-byte packet minus its two PBC bytes; brightness 2 alone gives
    // control 0x80.
    const QByteArray first = Hex("E0 07 00 00 04 00") + message(0, 0x80, QByteArray(1000, 'a')) +
                             message(1, 0x80, QByteArray(1000, 'b'));
    // The third message (1006 bytes) and the tiny one (6 + 1 = 7) make 6 + 1006 + 7 = 1019 bytes,
    // so PBC is 0x03F9 = 1017; the tiny message keeps default brightness 3, control 0xC0.
    const QByteArray second =
        Hex("F9 03 00 00 04 00") + message(2, 0x80, QByteArray(1000, 'c')) + message(9, 0xC0, "z");
    QCOMPARE(packets[0].size(), 2018);
    QCOMPARE(packets[0], first);
    QCOMPARE(packets[1].size(), 1019);
    QCOMPARE(packets[1], second);

    // Exactly 2048 bytes still fit one packet: 6 + 1006 + 1036.
    messages = {messages[0], messages[1]};
    messages[1].text = QString(1030, u'b');
    const QList<QByteArray> full = BuildTsl5Packets(4, TTsl5Encoding::teAscii, messages);
    QCOMPARE(full.size(), 1);
    QCOMPARE(full[0].size(), Tsl5PacketLimit);
    // PBC 0x07FE = 2046 is 2048 minus the two PBC bytes.
    QCOMPARE(full[0].first(2), Hex("FE 07"));
    // One more byte makes 2049, over the limit, so the second message moves to a packet of its
    // own.
    messages[1].text += u'b';
    QCOMPARE(BuildTsl5Packets(4, TTsl5Encoding::teAscii, messages).size(), 2);

    // No messages give no packets, not a bare header.
    QVERIFY(BuildTsl5Packets(0, TTsl5Encoding::teAscii, {}).isEmpty());
}

void TestDisplayPackets::tsl5CutsLongText() {
    // A text longer than a packet holds is cut so the message fits; UTF-16 never keeps half a pair.
    TTsl5Message m;
    m.text = QString(5000, u'x');
    // 5000 ASCII characters would need 6 + 6 + 5000 bytes; the text is cut so the one packet is
    // exactly at the limit.
    QList<QByteArray> packets = BuildTsl5Packets(0, TTsl5Encoding::teAscii, {m});
    QCOMPARE(packets.size(), 1);
    QCOMPARE(packets[0].size(), Tsl5PacketLimit);

    // The 'x' units fill all but 2 bytes of the text room, and the pair that follows needs 4.
    m.text = QString(Tsl5TextByteLimit / 2 - 1, u'x') + QStringLiteral(u"\U0001F600");
    packets = BuildTsl5Packets(0, TTsl5Encoding::teUtf16, {m});
    QCOMPARE(packets.size(), 1);
    QCOMPARE(packets[0].size(), Tsl5PacketLimit - 2); // the pair does not fit whole: dropped
    // The packet ends with the last 'x' (78 00), so no unit of the pair was kept.
    QCOMPARE(packets[0].right(2), Hex("78 00"));
}

// The wrapper puts FE 02 in front and doubles every 0xFE byte of the packet; nothing else changes,
// so PBC and LENGTH keep counting the unstuffed bytes.
void TestDisplayPackets::streamWrapper_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("nothing to stuff")
        << Hex("0A 00 00 00 00 00 01 00 00 00 00 00") << Hex("FE 02 0A 00 00 00 00 00 01 00 00 00 00 00");
    // The text "þ" in UTF-16LE is FE 00: doubled; LENGTH stays 2.
    TTsl5Message thorn;
    thorn.index = 1;
    thorn.brightness = 0;
    thorn.text = QStringLiteral(u"\u00FE");
    // value(0) yields an empty array when no packet is built, so a missing packet fails the
    // comparison instead of indexing past the list.
    QTest::newRow("0xFE in the text") << BuildTsl5Packets(0, TTsl5Encoding::teUtf16, {thorn}).value(0)
                                      << Hex("FE 02 0C 00 00 01 00 00 01 00 00 00 02 00 FE FE 00");
    // Screen 254 and index 254: counts and fields are stuffed too, never changed.
    TTsl5Message counts;
    counts.index = 0xFE;
    counts.brightness = 0;
    QTest::newRow("0xFE in screen and index")
        << BuildTsl5Packets(0xFE, TTsl5Encoding::teAscii, {counts}).value(0)
        << Hex("FE 02 0A 00 00 00 FE FE 00 FE FE 00 00 00 00 00");
    // A packet of 256 bytes has PBC 254 (0xFE); a text of 244 characters makes it.
    TTsl5Message longer;
    longer.brightness = 0;
    longer.text = QString(244, u'k');
    // 244 text bytes plus 12 header and message bytes make 256, so PBC is 254; its byte FE is
    // doubled, while LENGTH F4 00 stays as it is.
    QTest::newRow("0xFE in PBC") << BuildTsl5Packets(0, TTsl5Encoding::teAscii, {longer}).value(0)
                                 << Hex("FE 02 FE FE 00 00 00 00 00 00 00 00 00 F4 00") +
                                        QByteArray(244, 'k');
    // A packet that is nothing but 0xFE bytes doubles each.
    QTest::newRow("all 0xFE") << Hex("FE FE FE") << Hex("FE 02 FE FE FE FE FE FE");
}

void TestDisplayPackets::streamWrapper() {
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, expected);
    QCOMPARE(WrapTsl5ForStream(packet).toHex(' '), expected.toHex(' '));
}

// ASCII is chosen only when every message's text is printable ASCII; one message with é, or one
// with a tab, switches the choice to UTF-16.
void TestDisplayPackets::encodingChoice() {
    TTsl5Message a, b;
    a.text = QStringLiteral("Plain ~ ASCII");
    b.text = QStringLiteral(u"Cam\u00E9ra");
    QCOMPARE(Tsl5EncodingFor({a}), TTsl5Encoding::teAscii);
    QCOMPARE(Tsl5EncodingFor({a, b}), TTsl5Encoding::teUtf16);
    b.text = QStringLiteral("tab\there");
    QCOMPARE(Tsl5EncodingFor({b}), TTsl5Encoding::teUtf16);
    // The colour word is lower case, the same spelling the rules file accepts for lamp.
    QCOMPARE(TallyColourWord(TTallyColour::tcAmber), QStringLiteral("amber"));
}

} // namespace tst_core_display_packets

QUARVEL_TEST_GUILESS_MAIN(tst_core_display_packets, tst_core_display_packets::TestDisplayPackets)
#include "tst_core_display_packets.moc"
