#pragma once
// A hub's address as people write it, for the command-line tool and the server's configuration.

#include <QString>

// "ADDRESS", "ADDRESS:PORT", "[IPv6]" or "[IPv6]:PORT"; an address with more than one colon and no
// brackets is an IPv6 address without a port. The port is 9990 when none is given. False and a
// reason in error when the text is none of these or the port is not a number from 1 to 65535.
bool ParseHubAddress(const QString& text, QString& address, QString& port, QString& error);

// Decimal digits only, 1 to 65535.
bool IsPortNumber(const QString& text);

// "127.0.0.1:9990", "[::1]:9990".
QString HubLinkName(const QString& address, const QString& port);
