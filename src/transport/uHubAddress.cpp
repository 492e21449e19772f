/*
 * Splits hub address text into a host and a port, checks the port, and joins a host and a port
 * back into link text, bracketing any host that holds a colon.
 */
#include "transport/uHubAddress.h"

namespace {

const QString kDefaultPort = QStringLiteral("9990");

} // namespace

bool IsPortNumber(const QString& text) {
    // The five-character limit keeps toInt within int range before the range check.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

bool ParseHubAddress(const QString& text, QString& address, QString& port, QString& error) {
    QString host = text;
    QString portText;
    bool hasPort = false;
    // A bracketed host may hold colons itself, so only text after ']' can carry a port, and that
    // text must start with ':'.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            error = QStringLiteral("The hub address \"%1\" has no closing ']'").arg(text);
            return false;
        }
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':')) {
                error = QStringLiteral("Unexpected text after ']' in the hub address \"%1\"").arg(text);
                return false;
            }
            hasPort = true;
            portText = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        portText = text.mid(colon + 1);
        hasPort = true;
    }
    if (host.trimmed().isEmpty()) {
        error = QStringLiteral("The hub address \"%1\" names no host").arg(text);
        return false;
    }
    if (hasPort && !IsPortNumber(portText)) {
        error = QStringLiteral("The hub port \"%1\" is not a number from 1 to 65535").arg(portText);
        return false;
    }
    address = host;
    // Rebuilding the port from toInt drops leading zeros, so "0080" is kept as "80".
    port = hasPort ? QString::number(portText.toInt()) : kDefaultPort;
    return true;
}

QString HubLinkName(const QString& address, const QString& port) {
    return (address.contains(u':') ? u'[' + address + u']' : address) + u':' + port;
}
