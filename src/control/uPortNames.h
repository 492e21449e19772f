#pragma once
// Finding a hub port from what an operator types: the number an operator sees (counted from 1: the
// hub's port 0 is number 1) or a port's label, whole or in part. Shared by the window's keyboard
// routing and the command-line tool.
//
// Rules, in order: text made only of digits is a number (1 .. the number of the highest port);
// otherwise a label that equals the text (letter case ignored) is the port, when exactly one does;
// otherwise every label that contains the text (letter case ignored) is a candidate. Blanks at both
// ends of the text are ignored. Results are in port number order.

#include "hub/uVideoHubProtocol.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

enum class TPortLookup : std::uint8_t {
    plFound,      // exactly one port
    plUnknown,    // no port has that number or label
    plAmbiguous,  // several labels match; matches holds them
    plOutOfRange, // a number that no port has (0, or above the highest)
    plEmpty       // nothing typed
};

struct TPortMatch {
    QString port;  // the hub's zero-based port number
    QString label; // the hub's label for it
};

struct TPortLookupResult {
    TPortLookup outcome = TPortLookup::plEmpty;
    QList<TPortMatch> matches; // the port when found, the candidates when ambiguous
};

// The number an operator sees for a hub port number: "0" -> "1". Text that is not a decimal number
// is returned unchanged.
QString OperatorNumber(const QString& portNumber);

// A port as operators read it: its number counted from 1, a blank and its label ("3 Camera 3"); the
// number alone when the label is empty. The second form takes the label from the table (the number
// alone for a port the table lacks).
QString NumberAndLabel(const QString& portNumber, const QString& label);
QString NumberAndLabel(const TVideoHubIOTable& table, const QString& portNumber);

// A destination port of any level in words: "output 3 Program", "monitoring output 2 Desk",
// "serial port 5 VTR 1" (the number alone where the port has no label of its own).
QString PortKeyName(const TVideoHub& hub, const TPortKey& port);

// Looks text up among the ports of one table (the hub's inputs or outputs).
TPortLookupResult LookupPort(const TVideoHubIOTable& table, const QString& text);

// The same among the ports of a level other than video (processing units are found by number only,
// as they have no labels).
TPortLookupResult LookupPort(const THubLevelTable& table, const QString& text, bool byLabel = true);

// The labels that begin with prefix (letter case ignored), in port number order, for completion.
QStringList LabelsStartingWith(const TVideoHubIOTable& table, const QString& prefix);
