/*
 * Converts between the hub's zero-based port numbers and the one-based numbers operators type, and
 * looks ports up from typed text. Text made only of digits is a number and is resolved directly,
 * without looking at labels. Other text goes through LookupLabel's rules over the ports in order,
 * exact matches before partial ones. Also builds the "number label" texts shown for ports and for
 * port keys.
 */
#include "control/uPortNames.h"


#include <algorithm>

namespace {

// An empty string is not digits, so "" is never taken for a number.
bool AllDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QString OperatorNumber(const QString& portNumber) {
    bool ok = false;
    const qulonglong n = portNumber.toULongLong(&ok);
    // Both the conversion and the digit check must pass, otherwise the text comes back unchanged:
    // "4" gives "5", while "x4" stays "x4".
    if (!ok || !AllDigits(portNumber))
        return portNumber;
    return QString::number(n + 1);
}

QString NumberAndLabel(const QString& portNumber, const QString& label) {
    const QString number = OperatorNumber(portNumber);
    // With no label, the result is the number alone, with no trailing blank.
    return label.isEmpty() ? number : number + u' ' + label;
}

QString NumberAndLabel(const TVideoHubIOTable& table, const QString& portNumber) {
    const TVideoHubIO* record = table.value(portNumber);
    // A port missing from the table also shows only its number.
    return NumberAndLabel(portNumber, record ? record->xlabel : QString());
}

namespace {

// The label rules: one label equal to the text, else every label that contains it.
TPortLookupResult LookupLabel(const QList<TPortMatch>& inOrder, const QString& wanted) {
    TPortLookupResult result;
    QList<TPortMatch> exact, partial;
    for (const TPortMatch& port : inOrder) {
        if (port.label.compare(wanted, Qt::CaseInsensitive) == 0)
            exact.append(port);
        else if (port.label.contains(wanted, Qt::CaseInsensitive))
            partial.append(port);
    }
    // A single exact match wins outright; with several exact matches the partial ones follow them.
    // For "cam", two ports labelled "Cam" and one "Cam 2" give three matches and an ambiguous
    // result.
    const QList<TPortMatch>& matches = exact.size() == 1 ? exact : exact + partial;
    result.matches = matches;
    result.outcome = matches.isEmpty()     ? TPortLookup::plUnknown
                     : matches.size() == 1 ? TPortLookup::plFound
                                           : TPortLookup::plAmbiguous;
    return result;
}

// The hub's port number of an operator number typed as digits; "" for 0 or a number too large.
QString PortOfOperatorNumber(const QString& digits) {
    bool ok = false;
    const qulonglong n = digits.toULongLong(&ok);
    // Gives "" for "0" and for digits too long to convert; "3" gives "2".
    return ok && n >= 1 ? QString::number(n - 1) : QString();
}

} // namespace

TPortLookupResult LookupPort(const TVideoHubIOTable& table, const QString& text) {
    TPortLookupResult result;
    const QString wanted = text.trimmed();
    // Blank text returns the default result with no matches.
    if (wanted.isEmpty())
        return result;
    if (AllDigits(wanted)) {
        const QString port = PortOfOperatorNumber(wanted);
        // Digit text that names no port is out of range and never falls back to a label search.
        if (const TVideoHubIO* record = port.isEmpty() ? nullptr : table.value(port)) {
            result.outcome = TPortLookup::plFound;
            result.matches.append({record->id, record->xlabel});
        } else {
            result.outcome = TPortLookup::plOutOfRange;
        }
        return result;
    }
    QList<TPortMatch> ports;
    for (const TVideoHubIO* record : PortsInOrder(table))
        ports.append({record->id, record->xlabel});
    return LookupLabel(ports, wanted);
}

TPortLookupResult LookupPort(const THubLevelTable& table, const QString& text, bool byLabel) {
    TPortLookupResult result;
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        return result;
    if (AllDigits(wanted)) {
        // Digit text here is likewise a number only and never searched as a label.
        if (const THubLevelPort* port = table.Find(PortOfOperatorNumber(wanted))) {
            result.outcome = TPortLookup::plFound;
            result.matches.append({port->number, port->label});
        } else {
            result.outcome = TPortLookup::plOutOfRange;
        }
        return result;
    }
    // Without byLabel, text that is not digits is unknown without scanning any labels.
    if (!byLabel) {
        result.outcome = TPortLookup::plUnknown;
        return result;
    }
    QList<TPortMatch> ports;
    for (const THubLevelPort& port : table)
        ports.append({port.number, port.label});
    return LookupLabel(ports, wanted);
}

// Matched with letter case ignored and kept in port order; equal labels each appear.
QStringList LabelsStartingWith(const TVideoHubIOTable& table, const QString& prefix) {
    QStringList labels;
    for (const TVideoHubIO* record : PortsInOrder(table))
        if (record->xlabel.startsWith(prefix, Qt::CaseInsensitive))
            labels.append(record->xlabel);
    return labels;
}

QString PortKeyName(const TVideoHub& hub, const TPortKey& port) {
    // Video ports are named from the hub's output table and its labels.
    if (port.level == TPortLevel::plVideo)
        return PortLevelPortWord(port.level) + u' ' + NumberAndLabel(hub.Outputs(), port.number);
    const THubLevelPort* record = hub.Levels().Port(port);
    // A label equal to the port's number text is left out, so such a port shows only its operator
    // number.
    return PortLevelPortWord(port.level) + u' ' +
           NumberAndLabel(port.number, record && record->label != record->number ? record->label : QString());
}
