/*
 * Answers one command block the way a hub would, using only a TVideoHub model and sending nothing.
 * OfflineAnswer parses the block with ParseStatusBlock and refuses it if any line was skipped. It
 * then checks the items by block kind against the hub's inputs, outputs and level ports. On
 * success it returns Ack followed by a status block rebuilt from the trimmed header and the
 * accepted items. Each helper gives nothing or false at the first bad item, so a block is taken
 * whole or refused whole. For serial links the answer also lists the old partners each new link
 * breaks.
 */
#include "hub/uOfflineHub.h"

#include "hub/uHubLevels.h"
#include "hub/uStatusParser.h"
#include "hub/uVideoHubProtocol.h"

#include <QMap>

#include <optional>

namespace {

// Each answer ends with the empty line that closes a block.
const QByteArray Ack = "ACK\n\n";
const QByteArray Nak = "NAK\n\n";

// A header and its item lines as a status block (LF line ends, closed by the empty line).
QByteArray StatusBlock(QStringView header, const QList<TStatusItem>& items) {
    // Items are written as key, one blank, value, each ending in LF; the final LF gives the
    // closing empty line.
    QString text = header.toString() + u'\n';
    for (const TStatusItem& item : items)
        text += item.key + u' ' + item.value + u'\n';
    text += u'\n';
    return text.toUtf8();
}

// A port number of a level: a plain decimal below count; -1 otherwise.
int PortBelow(QStringView text, int count) {
    const int n = LevelPortNumber(text);
    // With count 4, "3" gives 3 while "4" and "-1" give -1.
    return n >= 0 && n < count ? n : -1;
}

bool HasVideoPort(const TVideoHubIOTable& table, const QString& number) {
    return table.contains(number);
}

// Serial links, reported from both ends with the partners they break. Empty: a bad line.
std::optional<QList<TStatusItem>> SerialLinks(const THubLevelTable& serial, const QList<TStatusItem>& items) {
    // Holds the new route of each port that an earlier item touched, so later items see earlier
    // changes; untouched ports are read from the serial table.
    QMap<int, QString> routes; // the ports touched, as they end up
    const auto routeOf = [&](int port) {
        return routes.contains(port) ? routes.value(port) : serial.At(port).route;
    };
    const auto unlink = [&](int port) {
        // The partner is unlinked only if it still points back to this port. A partner whose route
        // names some other port keeps that route.
        const int partner = LevelPortNumber(routeOf(port));
        if (partner >= 0 && partner < serial.Count() && LevelPortNumber(routeOf(partner)) == port)
            routes.insert(partner, SerialNotLinked.toString());
        routes.insert(port, SerialNotLinked.toString());
    };
    for (const TStatusItem& item : items) {
        const int port = PortBelow(item.key, serial.Count());
        if (port < 0)
            return std::nullopt;
        if (item.value == SerialNotLinked) {
            unlink(port);
            continue;
        }
        const int source = PortBelow(item.value, serial.Count());
        if (source < 0 || source == port)
            return std::nullopt;
        // Example: 0 linked to 1 and 2 linked to 3, item "0 2". Ports 0, 1, 2 and 3 are first set
        // to not linked, then 0 and 2 are linked to each other. The report is 0→2, 1 not linked,
        // 2→0, 3 not linked.
        unlink(port);
        unlink(source);
        routes.insert(port, QString::number(source));
        routes.insert(source, QString::number(port));
    }
    QList<TStatusItem> reported;
    // QMap iterates in key order, so the report lists ports in ascending number.
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        reported.append({QString::number(it.key()), it.value()});
    return reported;
}

// The items of a routing block of level, with every source written as the hub writes it; nothing
// when a line is bad.
std::optional<QList<TStatusItem>> LevelRoutes(const TVideoHub& hub, TPortLevel level,
                                              const QList<TStatusItem>& items) {
    if (level == TPortLevel::plSerial)
        return SerialLinks(hub.Levels().Level(level), items);
    QList<TStatusItem> taken;
    for (const TStatusItem& item : items) {
        QString source;
        // A frame buffer's source is any non-negative number, written back as QString::number
        // gives it.
        if (level == TPortLevel::plFrameBuffer) {
            if (const int n = LevelPortNumber(item.value); n >= 0)
                source = QString::number(n);
        } else if (HasVideoPort(hub.Inputs(), item.value)) {
            source = item.value;
        }
        const bool destination = level == TPortLevel::plVideo
                                     ? HasVideoPort(hub.Outputs(), item.key)
                                     : hub.Levels().Port({level, item.key}) != nullptr;
        // An empty source means the source check failed; one such item refuses the whole block.
        if (source.isEmpty() || !destination)
            return std::nullopt;
        taken.append({item.key, source});
    }
    return taken;
}

bool LabelsValid(const TVideoHub& hub, const TStatusBlock& block) {
    for (const TStatusItem& item : block.items) {
        bool known = false;
        switch (block.kind) {
        case TStatusBlockKind::sbkInputLabels:
            known = HasVideoPort(hub.Inputs(), item.key);
            break;
        case TStatusBlockKind::sbkOutputLabels:
            known = HasVideoPort(hub.Outputs(), item.key);
            break;
        default:
            // Level label blocks check ports of the level the parser found in the header.
            known = hub.Levels().Port({block.level, item.key}) != nullptr;
            break;
        }
        if (!known)
            return false;
    }
    return true;
}

} // namespace

QByteArray OfflineAnswer(const TVideoHub& hub, const QByteArray& commandBlock) {
    // ParseStatusBlock throws on invalid UTF-8; the exception is not caught here, so it reaches
    // the caller.
    const TStatusBlock block = ParseStatusBlock(commandBlock);
    if (block.skippedLines > 0)
        return Nak;
    const QByteArray header = commandBlock.left(commandBlock.indexOf('\n'));
    // A header with no items is a dump request and gets a bare Ack; an unknown, ACK or NAK header
    // gets Nak.
    if (block.items.isEmpty())
        return block.kind == TStatusBlockKind::sbkOther || block.kind == TStatusBlockKind::sbkAck ||
                       block.kind == TStatusBlockKind::sbkNak
                   ? Nak
                   : Ack;
    const QString headerText = QString::fromUtf8(header).trimmed();
    switch (block.kind) {
    case TStatusBlockKind::sbkInputLabels:
    case TStatusBlockKind::sbkOutputLabels:
    case TStatusBlockKind::sbkLevelLabels:
        // Labels are echoed exactly as sent, so applying the answer stores them unchanged.
        return LabelsValid(hub, block) ? Ack + StatusBlock(headerText, block.items) : Nak;
    case TStatusBlockKind::sbkRouting:
    case TStatusBlockKind::sbkLevelRouting: {
        const TPortLevel level =
            block.kind == TStatusBlockKind::sbkRouting ? TPortLevel::plVideo : block.level;
        const std::optional<QList<TStatusItem>> routes = LevelRoutes(hub, level, block.items);
        return routes ? Ack + StatusBlock(headerText, *routes) : Nak;
    }
    case TStatusBlockKind::sbkSerialDirections:
        // Each port must be a serial port of the hub, and its word must parse to a direction other
        // than unknown.
        for (const TStatusItem& item : block.items)
            if (!hub.Levels().Port({TPortLevel::plSerial, item.key}) ||
                !SerialDirectionFromWord(item.value) ||
                SerialDirectionFromWord(item.value) == TSerialDirection::sdUnknown)
                return Nak;
        return Ack + StatusBlock(headerText, block.items);
    // Locks, device, status, network and the other read-only blocks are all refused.
    default: // locks are shown, never changed; the device, status and other blocks are read only
        return Nak;
    }
}
