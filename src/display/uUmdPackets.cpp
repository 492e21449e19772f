/*
 * Builds display packet bytes for 3.1 and 5.0. Texts are reduced to printable ASCII or cut as
 * UTF-16LE, then put behind headers with little-endian 16-bit fields. BuildTsl5Packets calls
 * Tsl5TextBytes and Tsl5Control for each message and fills PBC only when a packet closes.
 */
#include "display/uUmdPackets.h"

#include <algorithm>

namespace {

bool Printable(char32_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Little-endian: 0x1234 appends 0x34 and then 0x12.
void AppendU16(QByteArray& bytes, std::uint16_t value) {
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

void PutU16(QByteArray& bytes, qsizetype at, std::uint16_t value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

// The text as printable ASCII: one stand-in per character (a surrogate pair is one character).
QByteArray PrintableAscii(QStringView text, qsizetype limit) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size() && out.size() < limit; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        out.append(Printable(c.unicode()) ? char(c.unicode()) : UmdStandIn);
    }
    return out;
}

} // namespace

QString TallyColourWord(TTallyColour colour) {
    switch (colour) {
    case TTallyColour::tcRed:
        return QStringLiteral("red");
    case TTallyColour::tcGreen:
        return QStringLiteral("green");
    case TTallyColour::tcAmber:
        return QStringLiteral("amber");
    case TTallyColour::tcOff:
        break;
    }
    return QStringLiteral("off");
}

QByteArray Tsl31Text(QStringView text) {
    QByteArray out = PrintableAscii(text, Tsl31TextSize);
    return out.leftJustified(Tsl31TextSize, ' ');
}

QByteArray BuildTsl31Packet(int address, std::uint8_t tallies, int brightness, QStringView text) {
    QByteArray packet;
    packet.reserve(Tsl31PacketSize);
    // Address 5 becomes 0x85; tallies 0x03 with brightness 3 give control byte 0x33.
    packet.append(char(0x80 + std::clamp(address, 0, Tsl31AddressLimit)));
    packet.append(char((tallies & 0x0F) | (std::clamp(brightness, 0, 3) << 4)));
    packet.append(Tsl31Text(text));
    return packet;
}

std::uint16_t Tsl5Control(const TTsl5Message& message) {
    // Two bits per field. Right red (1), text green (2), left amber (3) and brightness 3 give 1 |
    // 8 | 48 | 192 = 0xF9.
    return std::uint16_t(std::uint16_t(message.rightTally) | (std::uint16_t(message.textTally) << 2) |
                         (std::uint16_t(message.leftTally) << 4) |
                         (std::uint16_t(std::clamp(message.brightness, 0, 3)) << 6));
}

QByteArray Tsl5TextBytes(QStringView text, TTsl5Encoding encoding) {
    if (encoding == TTsl5Encoding::teAscii)
        return PrintableAscii(text, Tsl5TextByteLimit);
    // The 2036 bytes hold 1018 UTF-16 units. If the cut would end on a high surrogate, that unit
    // is dropped too, leaving 1017.
    qsizetype units = std::min<qsizetype>(text.size(), Tsl5TextByteLimit / 2);
    if (units < text.size() && units > 0 && text[units - 1].isHighSurrogate())
        --units; // never half a pair
    QByteArray out;
    out.reserve(units * 2);
    for (qsizetype i = 0; i < units; ++i)
        AppendU16(out, text[i].unicode());
    return out;
}

TTsl5Encoding Tsl5EncodingFor(const QList<TTsl5Message>& messages) {
    for (const TTsl5Message& m : messages)
        for (const QChar c : m.text)
            if (!Printable(c.unicode()))
                return TTsl5Encoding::teUtf16;
    return TTsl5Encoding::teAscii;
}

QList<QByteArray> BuildTsl5Packets(std::uint16_t screen, TTsl5Encoding encoding,
                                   const QList<TTsl5Message>& messages) {
    QList<QByteArray> packets;
    QByteArray packet;
    const auto finish = [&] {
        // A packet with no message (only when there were no messages at all) is not kept. PBC
        // counts the bytes after itself: one message with 3 text bytes makes 15 bytes, so PBC is
        // 13.
        if (packet.size() > Tsl5HeaderSize) {
            PutU16(packet, 0, std::uint16_t(packet.size() - 2));
            packets.append(packet);
        }
        packet.clear();
    };
    for (const TTsl5Message& m : messages) {
        const QByteArray text = Tsl5TextBytes(m.text, encoding);
        // A message that would pass 2048 bytes closes the packet first: at 2040 bytes, a 4-byte
        // text needs 2050, so it opens the next packet. Texts are capped so any message fits an
        // empty packet.
        if (!packet.isEmpty() && packet.size() + Tsl5MessageHeaderSize + text.size() > Tsl5PacketLimit)
            finish();
        if (packet.isEmpty()) {
            packet.reserve(Tsl5PacketLimit);
            AppendU16(packet, 0);   // PBC, set when the packet is complete
            packet.append(char(0)); // VER: 5.00
            packet.append(char(encoding == TTsl5Encoding::teUtf16 ? Tsl5FlagUtf16 : 0));
            AppendU16(packet, screen);
        }
        AppendU16(packet, m.index);
        AppendU16(packet, Tsl5Control(m));
        AppendU16(packet, std::uint16_t(text.size()));
        packet.append(text);
    }
    finish();
    return packets;
}

QByteArray WrapTsl5ForStream(const QByteArray& packet) {
    QByteArray out;
    // Packet 01 FE 02 becomes FE 02 01 FE FE 02; the reserve counts each doubled byte.
    out.reserve(packet.size() + 2 + packet.count(char(0xFE)));
    out.append(char(0xFE));
    out.append(char(0x02));
    for (const char b : packet) {
        out.append(b);
        if (b == char(0xFE))
            out.append(char(0xFE));
    }
    return out;
}
