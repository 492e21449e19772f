#include "control/uRouteEntry.h"

namespace {

struct TFieldWords {
    QString field;      // "Destination", "Source"
    QString kindPlain;  // "output", "input"
    QString kindsPlain; // "outputs", "inputs"
};

const TFieldWords& DestinationWords() {
    static const TFieldWords words{QStringLiteral("Destination"), QStringLiteral("output"),
                                   QStringLiteral("outputs")};
    return words;
}

const TFieldWords& SourceWords() {
    static const TFieldWords words{QStringLiteral("Source"), QStringLiteral("input"),
                                   QStringLiteral("inputs")};
    return words;
}

// What the entry says about a field that did not find exactly one port.
QString FieldTrouble(const TFieldWords& words, const TPortLookupResult& lookup, const TVideoHubIOTable& table,
                     const QString& typed) {
    const QString wanted = typed.trimmed();
    QString trouble;
    switch (lookup.outcome) {
    case TPortLookup::plFound:
        return QString();
    case TPortLookup::plEmpty:
        trouble = QStringLiteral("type an %1 number or label").arg(words.kindPlain);
        break;
    case TPortLookup::plUnknown:
        trouble = QStringLiteral("no port named \"%1\"").arg(wanted);
        break;
    case TPortLookup::plAmbiguous:
        trouble = QStringLiteral("%1 ports match \"%2\"").arg(lookup.matches.size()).arg(wanted);
        break;
    case TPortLookup::plOutOfRange:
        trouble =
            table.isEmpty()
                ? QStringLiteral("no %1 %2 (no %3 known yet)").arg(words.kindPlain, wanted, words.kindsPlain)
                : QStringLiteral("no %1 %2 (this hub has %3)").arg(words.kindPlain, wanted).arg(table.size());
        break;
    }
    return words.field + QStringLiteral(": ") + trouble;
}

QStringList Completions(const TVideoHubIOTable& table, const QString& typed) {
    const QString prefix = typed.trimmed();
    return prefix.isEmpty() ? QStringList() : LabelsStartingWith(table, prefix);
}

} // namespace

QString PortDisplayName(const TVideoHubIO& port) {
    if (!port.xlabel.trimmed().isEmpty())
        return port.xlabel;
    const QString kind =
        port.kind == TVideoHubIOKind::vhkInput ? QStringLiteral("Input") : QStringLiteral("Output");
    return kind + u' ' + OperatorNumber(port.id);
}

TRouteEntry ParseRouteEntry(const TVideoHubIOTable& outputs, const TVideoHubIOTable& inputs,
                            const QString& destination, const QString& source) {
    TRouteEntry entry;
    entry.destination = LookupPort(outputs, destination);
    entry.source = LookupPort(inputs, source);
    entry.destinationCompletions = Completions(outputs, destination);
    entry.sourceCompletions = Completions(inputs, source);

    const TVideoHubIO* out = entry.destination.outcome == TPortLookup::plFound
                                 ? outputs.value(entry.destination.matches.constFirst().port)
                                 : nullptr;
    const TVideoHubIO* in = entry.source.outcome == TPortLookup::plFound
                                ? inputs.value(entry.source.matches.constFirst().port)
                                : nullptr;
    if (out) {
        entry.output = out->id;
        entry.outputLocked = out->lock == TVideoHubIOLock::vhlLocked;
    }
    if (in)
        entry.input = in->id;
    if (!out) {
        entry.text = FieldTrouble(DestinationWords(), entry.destination, outputs, destination);
        return entry;
    }
    if (!in) {
        entry.text = FieldTrouble(SourceWords(), entry.source, inputs, source);
        return entry;
    }
    entry.inForce = out->route == in->id;
    entry.text = PortDisplayName(*out) + QStringLiteral(" \u2190 ") + PortDisplayName(*in);
    if (entry.inForce)
        entry.text += QStringLiteral(" (already in force)");
    else if (entry.outputLocked)
        entry.text += QStringLiteral(" (locked by another client)");
    return entry;
}
