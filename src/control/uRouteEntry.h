#pragma once
// Keyboard routing: what the operator typed in the entry's two fields, destination then source,
// understood against the hub model. Each field is a number as operators count ports (from 1) or a
// label, whole or in part, by the rules of LookupPort: the destination among the outputs, the
// source among the inputs.
//
// A pure function of the model and the two texts: it changes nothing, sends nothing and keeps
// nothing. Enter may send only when CanSend() holds: both fields found exactly one port, the route
// is not in force already and the output is not locked by another client.

#include "control/uPortNames.h"
#include "hub/uVideoHubProtocol.h"

#include <QString>
#include <QStringList>

struct TRouteEntry {
    TPortLookupResult destination; // among the outputs
    TPortLookupResult source;      // among the inputs
    // Labels that begin with what was typed (blanks at both ends ignored), in port number order,
    // for the fields' completion; empty when nothing was typed.
    QStringList destinationCompletions;
    QStringList sourceCompletions;
    QString output;            // the output's port number when the destination was found, else ""
    QString input;             // the input's port number when the source was found, else ""
    bool inForce = false;      // both found and the output takes that input already
    bool outputLocked = false; // the destination was found and another client holds its lock
    // The line the entry shows: "Program Monitor ← Camera 3" when both are found (with
    // " (already in force)" or " (locked by another client)" after it), else the first field's
    // trouble: "Destination: no port named "xyz"", "Destination: 3 ports match "cam"",
    // "Source: no input 300 (this hub has 288)", "Source: type an input number or label".
    QString text;
    // The level of the destination (a level word before it: "mon 3", "serial 17"); video without one.
    // On other levels output and input are the level's port numbers (serial: "-1" for "none").
    TPortLevel level = TPortLevel::plVideo;

    bool BothFound() const { return !output.isEmpty() && !input.isEmpty(); }
    bool CanSend() const { return BothFound() && !inForce && !outputLocked; }
};

TRouteEntry ParseRouteEntry(const TVideoHubIOTable& outputs, const TVideoHubIOTable& inputs,
                            const QString& destination, const QString& source);
inline TRouteEntry ParseRouteEntry(const TVideoHub& hub, const QString& destination, const QString& source) {
    return ParseRouteEntry(hub.Outputs(), hub.Inputs(), destination, source);
}

// The same on every level: the destination may begin with a level word and a blank ("mon 3",
// "serial 17", "frames 2", "processing 1", "video 4"; PortLevelFromWord's words). Monitoring outputs,
// processing units and frame buffers take video inputs; serial ports take serial ports, or "none"
// to unlink. The destination may also hold the whole route, destination and source split by "←" or
// "<-" ("mon 3 ← 7"), while the source field is empty. A video output whose label begins with a
// level word is found by that label when the level has no port of that name.
TRouteEntry ParseLevelRouteEntry(const TVideoHub& hub, const QString& destination, const QString& source);

// The name an operator reads for a port: its label, or "Input 7" / "Output 7" (the number counted
// from 1) when the label is empty.
QString PortDisplayName(const TVideoHubIO& port);
