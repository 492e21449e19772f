/*
 * Turns the two texts of the keyboard route entry into a TRouteEntry against the hub model.
 * ParseRouteEntry looks the destination up among the video outputs and the source among the inputs
 * with LookupPort, and gathers label completions. It then builds the entry's line either from the
 * first field that failed or from both ports' display names. ParseLevelRouteEntry first splits a
 * route typed whole into one field and reads an optional leading level word. It then either hands
 * the text to ParseRouteEntry or does the same lookups on the level's own table, with serial ports
 * taking serial ports as sources. FieldTrouble turns a failed lookup into the "Destination: …" or
 * "Source: …" wording.
 */
#include "control/uRouteEntry.h"

namespace {

// The words for the two video fields; FieldTrouble uses kindsPlain only to say that no ports are
// known yet.
struct TFieldWords {
    QString field;      // "Destination", "Source"
    QString kindPlain;  // "output", "input"
    QString kindsPlain; // "outputs", "inputs"
};

// Function-local statics are built on first use and shared by every later call.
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

// "an input", "a serial port".
QString WithArticle(const QString& noun) {
    // Only the first letter decides: "input" and "output" take "an", "serial port" takes "a".
    const bool vowel = !noun.isEmpty() && QStringLiteral("aeiou").contains(noun.front().toLower());
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + noun;
}

// What the entry says about a field ("Destination", "Source") of a kind of port ("output",
// "serial port") that did not find exactly one port among count; kinds ("outputs") says that none is
// known yet when count is 0 ("" for a count that is the hub's own).
QString FieldTrouble(const QString& field, const QString& kind, const QString& kinds, const TPortLookupResult& lookup,
                     int count, const QString& typed) {
    // The unknown and ambiguous messages quote the typed text with its outer blanks removed.
    const QString wanted = typed.trimmed();
    QString trouble;
    switch (lookup.outcome) {
    case TPortLookup::plFound:
        return QString();
    case TPortLookup::plEmpty:
        trouble = QStringLiteral("type %1 number or label").arg(WithArticle(kind));
        break;
    case TPortLookup::plUnknown:
        trouble = QStringLiteral("no port named \"%1\"").arg(wanted);
        break;
    case TPortLookup::plAmbiguous:
        trouble = QStringLiteral("%1 ports match \"%2\"").arg(lookup.matches.size()).arg(wanted);
        break;
    case TPortLookup::plOutOfRange:
        // Example: source " 300 " on a hub with 288 inputs gives "Source: no input 300 (this hub
        // has 288)". With 0 outputs and kinds "outputs", a destination "3" gives "Destination: no
        // output 3 (no outputs known yet)". Callers that pass empty kinds always get the count
        // form.
        trouble = count == 0 && !kinds.isEmpty()
                      ? QStringLiteral("no %1 %2 (no %3 known yet)").arg(kind, wanted, kinds)
                      : QStringLiteral("no %1 %2 (this hub has %3)").arg(kind, wanted).arg(count);
        break;
    }
    return field + QStringLiteral(": ") + trouble;
}

QString FieldTrouble(const TFieldWords& words, const TPortLookupResult& lookup, const TVideoHubIOTable& table,
                     const QString& typed) {
    return FieldTrouble(words.field, words.kindPlain, words.kindsPlain, lookup, int(table.size()), typed);
}

QStringList Completions(const TVideoHubIOTable& table, const QString& typed) {
    const QString prefix = typed.trimmed();
    // Nothing typed gives no completions rather than every label.
    return prefix.isEmpty() ? QStringList() : LabelsStartingWith(table, prefix);
}

} // namespace

QString PortDisplayName(const TVideoHubIO& port) {
    // A label of blanks only counts as empty; a label with text is returned as it stands, blanks
    // included. Example: an input with id "6" and an empty label reads "Input 7".
    if (!port.xlabel.trimmed().isEmpty())
        return port.xlabel;
    const QString kind =
        port.kind == TVideoHubIOKind::vhkInput ? QStringLiteral("Input") : QStringLiteral("Output");
    return kind + u' ' + OperatorNumber(port.id);
}

TRouteEntry ParseRouteEntry(const TVideoHubIOTable& outputs, const TVideoHubIOTable& inputs,
                            const QString& destination, const QString& source) {
    TRouteEntry entry;
    // Both lookups and both completion lists are made whatever the outcome, so each field can show
    // its own state.
    entry.destination = LookupPort(outputs, destination);
    entry.source = LookupPort(inputs, source);
    entry.destinationCompletions = Completions(outputs, destination);
    entry.sourceCompletions = Completions(inputs, source);

    // plFound means exactly one match, so constFirst is that port, and value() fetches its entry
    // from the table.
    const TVideoHubIO* out = entry.destination.outcome == TPortLookup::plFound
                                 ? outputs.value(entry.destination.matches.constFirst().port)
                                 : nullptr;
    const TVideoHubIO* in = entry.source.outcome == TPortLookup::plFound
                                ? inputs.value(entry.source.matches.constFirst().port)
                                : nullptr;
    // output and outputLocked are filled as soon as the destination is found, even when the source
    // then fails.
    if (out) {
        entry.output = out->id;
        entry.outputLocked = out->lock == TVideoHubIOLock::vhlLocked;
    }
    if (in)
        entry.input = in->id;
    // The destination's trouble comes first, so the line names only the first field that failed.
    if (!out) {
        entry.text = FieldTrouble(DestinationWords(), entry.destination, outputs, destination);
        return entry;
    }
    if (!in) {
        entry.text = FieldTrouble(SourceWords(), entry.source, inputs, source);
        return entry;
    }
    // inForce is tested before the lock, so a route that is already in force says so even on a
    // locked output.
    entry.inForce = out->route == in->id;
    entry.text = PortDisplayName(*out) + QStringLiteral(" \u2190 ") + PortDisplayName(*in);
    if (entry.inForce)
        entry.text += QStringLiteral(" (already in force)");
    else if (entry.outputLocked)
        entry.text += QStringLiteral(" (locked by another client)");
    return entry;
}

namespace {

// "Monitoring output 3" (the operator's number) when the port has no label of its own.
QString LevelPortDisplayName(TPortLevel level, const QString& number, const QString& label) {
    // A label equal to the port's number is treated as no label of its own.
    if (!label.trimmed().isEmpty() && label != number)
        return label;
    // The level's port word gets its first letter raised; an empty word leaves just a blank before
    // the number.
    QString word = PortLevelPortWord(level);
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word + u' ' + OperatorNumber(number);
}


QStringList LevelCompletions(const THubLevelTable& table, const QString& typed) {
    const QString prefix = typed.trimmed();
    QStringList labels;
    if (prefix.isEmpty())
        return labels;
    // Completions come in the table's order, matched on the start of the label with letter case
    // ignored.
    for (const THubLevelPort& port : table)
        if (port.label.startsWith(prefix, Qt::CaseInsensitive))
            labels.append(port.label);
    return labels;
}

} // namespace

TRouteEntry ParseLevelRouteEntry(const TVideoHub& hub, const QString& destinationText,
                                 const QString& sourceText) {
    QString destination = destinationText;
    QString source = sourceText;
    // A whole route typed in the destination field is split only when the source field is blank.
    // "←" is tried before "<-", and the split is made at the first occurrence. Example: "mon 3 ←
    // 7" gives destination "mon 3 " and source " 7".
    if (source.trimmed().isEmpty()) {
        for (const QString& arrow : {QStringLiteral("\u2190"), QStringLiteral("<-")}) {
            const qsizetype at = destination.indexOf(arrow);
            if (at >= 0) {
                source = destination.mid(at + arrow.size());
                destination = destination.left(at);
                break;
            }
        }
    }
    const QString trimmed = destination.trimmed();
    // Only the text before the first blank can be a level word. Text without a blank, or whose
    // first word PortLevelFromWord does not know, is a video destination exactly as typed.
    const qsizetype blank = trimmed.indexOf(u' ');
    const std::optional<TPortLevel> level =
        blank > 0 ? PortLevelFromWord(QStringView(trimmed).left(blank)) : std::nullopt;
    if (!level)
        return ParseRouteEntry(hub, destination, source);
    const QString rest = trimmed.mid(blank + 1);
    // "video 4" drops the word and looks up "4" among the video outputs.
    if (*level == TPortLevel::plVideo) {
        TRouteEntry entry = ParseRouteEntry(hub, rest, source);
        return entry;
    }
    // A video output whose label begins with a level word ("Monitor wall") is still found by it.
    if (*level != TPortLevel::plVideo) {
        // The whole text is also tried as a video output label. It is used only when it is found
        // and the level finds no port for the rest, so a level port wins when both match. Example:
        // an output labelled "Monitor wall", typed as "mon wall", stays video when no monitoring
        // port matches "wall".
        const TRouteEntry video = ParseRouteEntry(hub, destination, source);
        if (video.destination.outcome == TPortLookup::plFound &&
            LookupPort(hub.Levels().Level(*level), rest, *level != TPortLevel::plProcessing).outcome !=
                TPortLookup::plFound)
            return video;
    }
    const THubLevelTable& table = hub.Levels().Level(*level);
    TRouteEntry entry;
    entry.level = *level;
    const QString kind = PortLevelPortWord(*level);
    // Processing units are looked up by number only, as the last argument turns label matching
    // off.
    entry.destination = LookupPort(table, rest, *level != TPortLevel::plProcessing);
    entry.destinationCompletions = LevelCompletions(table, rest);
    const bool serial = *level == TPortLevel::plSerial;
    // On serial ports, "none" in any letter case means unlink. It is entered as found, with
    // SerialNotLinked as its port, without a lookup.
    const bool unlink = serial && source.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
    if (serial) {
        if (unlink) {
            entry.source.outcome = TPortLookup::plFound;
            entry.source.matches.append({SerialNotLinked.toString(), QStringLiteral("none")});
        } else {
            // A serial source is another port of the same serial table; the other levels take a
            // video input.
            entry.source = LookupPort(table, source);
        }
        entry.sourceCompletions = LevelCompletions(table, source);
    } else {
        entry.source = LookupPort(hub.Inputs(), source);
        entry.sourceCompletions =
            source.trimmed().isEmpty() ? QStringList() : LabelsStartingWith(hub.Inputs(), source.trimmed());
    }
    const THubLevelPort* out = entry.destination.outcome == TPortLookup::plFound
                                   ? table.Find(entry.destination.matches.constFirst().port)
                                   : nullptr;
    if (!out) {
        // Empty kinds means that a count of 0 reads "this hub has 0" rather than "none known yet".
        entry.text =
            FieldTrouble(QStringLiteral("Destination"), kind, QString(), entry.destination, table.Count(), rest);
        return entry;
    }
    entry.output = out->number;
    entry.outputLocked = out->lock == TVideoHubIOLock::vhlLocked;
    if (entry.source.outcome != TPortLookup::plFound) {
        entry.text =
            FieldTrouble(QStringLiteral("Source"), serial ? kind : QStringLiteral("input"), QString(), entry.source,
                         serial ? table.Count() : int(hub.Inputs().size()), source);
        return entry;
    }
    entry.input = entry.source.matches.constFirst().port;
    QString sourceName;
    if (unlink) {
        sourceName = QStringLiteral("none (unlink)");
    } else if (serial) {
        const THubLevelPort* in = table.Find(entry.input);
        sourceName = LevelPortDisplayName(*level, entry.input, in ? in->label : QString());
    } else {
        // The source was found in hub.Inputs(), which this dereference relies on.
        sourceName = PortDisplayName(*hub.Inputs().value(entry.input));
    }
    // Clearing input makes BothFound, and so CanSend, false while output stays set.
    if (serial && entry.input == entry.output) {
        entry.input.clear();
        entry.text = QStringLiteral("Source: a serial port cannot be linked to itself");
        return entry;
    }
    // For an unlink, inForce holds when the port's route is already the not-linked value.
    entry.inForce = out->route == entry.input;
    entry.text =
        LevelPortDisplayName(*level, out->number, out->label) + QStringLiteral(" \u2190 ") + sourceName;
    if (entry.inForce)
        entry.text += QStringLiteral(" (already in force)");
    else if (entry.outputLocked)
        entry.text += QStringLiteral(" (locked by another client)");
    return entry;
}
