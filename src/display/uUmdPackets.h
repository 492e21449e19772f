#pragma once
// The two under-monitor display packet formats, as a codec apart from any socket: display states
// in, packet bytes out. Nothing here sends, resolves or keeps state.
//
// Version 3.1: one display per 18-byte packet (address + 0x80, control byte, 16 characters).
// Version 5.0: a packet of PBC | VER | FLAGS | SCREEN and display messages (INDEX | CONTROL |
// LENGTH | TEXT), 16-bit values little-endian, at most Tsl5PacketLimit bytes; over a byte stream
// each packet is wrapped in DLE STX with every 0xFE inside sent twice.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>

// A lamp's colour, in the 5.0 tally code (0 off, 1 red, 2 green, 3 amber).
enum class TTallyColour : std::uint8_t { tcOff = 0, tcRed = 1, tcGreen = 2, tcAmber = 3 };

// The word in rule files and the dialog: "off", "red", "green", "amber".
QString TallyColourWord(TTallyColour colour);

// ---- version 3.1

inline constexpr int Tsl31PacketSize = 18;
inline constexpr int Tsl31TextSize = 16;
inline constexpr int Tsl31AddressLimit = 126; // addresses 0..126
// What replaces each character outside 0x20..0x7E in a 3.1 text (and an ASCII 5.0 text): the
// question mark, which every display can show and nobody mistakes for part of a name.
inline constexpr char UmdStandIn = '?';

// Tally bits of the 3.1 control byte.
inline constexpr std::uint8_t Tsl31Tally1 = 0x01;
inline constexpr std::uint8_t Tsl31Tally2 = 0x02;
inline constexpr std::uint8_t Tsl31Tally3 = 0x04;
inline constexpr std::uint8_t Tsl31Tally4 = 0x08;

// The 16 text bytes: each character outside 0x20..0x7E (a surrogate pair counts as one character)
// becomes UmdStandIn, the text is cut to 16 characters and padded with spaces.
QByteArray Tsl31Text(QStringView text);

// One 18-byte packet. address is clamped to 0..126, tallies keeps its low four bits, brightness
// (0 none, 1 one seventh, 2 half, 3 full) is clamped to 0..3.
QByteArray BuildTsl31Packet(int address, std::uint8_t tallies, int brightness, QStringView text);

// ---- version 5.0

inline constexpr int Tsl5PacketLimit = 2048;    // bytes of one packet, PBC included
inline constexpr int Tsl5HeaderSize = 6;        // PBC, VER, FLAGS, SCREEN
inline constexpr int Tsl5MessageHeaderSize = 6; // INDEX, CONTROL, LENGTH
inline constexpr int Tsl5TextByteLimit = Tsl5PacketLimit - Tsl5HeaderSize - Tsl5MessageHeaderSize;
inline constexpr std::uint16_t Tsl5Broadcast = 0xFFFF; // every screen / every display
inline constexpr std::uint8_t Tsl5FlagUtf16 = 0x01;

enum class TTsl5Encoding : std::uint8_t { teAscii, teUtf16 };

// One display message.
struct TTsl5Message {
    std::uint16_t index = 0;
    TTallyColour rightTally = TTallyColour::tcOff;
    TTallyColour textTally = TTallyColour::tcOff;
    TTallyColour leftTally = TTallyColour::tcOff;
    int brightness = 3; // 0..3, clamped
    QString text;

    bool operator==(const TTsl5Message&) const = default;
};

// The CONTROL word of a message: the three tallies, the brightness; bits 8..15 clear.
std::uint16_t Tsl5Control(const TTsl5Message& message);

// The message's text bytes in an encoding: ASCII with each character outside 0x20..0x7E as
// UmdStandIn, or UTF-16LE; cut (never inside a surrogate pair) to Tsl5TextByteLimit bytes, so
// that any one message fits a packet.
QByteArray Tsl5TextBytes(QStringView text, TTsl5Encoding encoding);

// ASCII when every message's text is 0x20..0x7E only, UTF-16LE otherwise (a packet has one
// encoding, so one text outside ASCII makes the whole packet UTF-16LE).
TTsl5Encoding Tsl5EncodingFor(const QList<TTsl5Message>& messages);

// The messages of one screen, in order, packed into as few packets as fit: each packet holds as
// many messages as fit Tsl5PacketLimit; the next message starts the next packet. Nothing for no
// messages.
QList<QByteArray> BuildTsl5Packets(std::uint16_t screen, TTsl5Encoding encoding,
                                   const QList<TTsl5Message>& messages);

// A packet as sent over a byte stream: DLE STX (0xFE 0x02), then the packet with every 0xFE
// doubled. The counts inside are left as they are.
QByteArray WrapTsl5ForStream(const QByteArray& packet);
