/*
 * Builds the list of differences between a current and a wanted snapshot in a fixed order, counts
 * the items per level, and renders items, counts and push states as operator text.
 * CompareSnapshots adds items through its device and count lambdas, then through CompareLabels and
 * CompareRoutes level by level. CountItems and CompareSummary condense that list, and
 * CompareItemText and CompareItemMatches render and filter one item. Items store zero-based port
 * numbers, and the text helpers convert them to operator numbers through OperatorNumber.
 */
#include "control/uHubCompare.h"

#include "control/uPortNames.h"

#include <QSet>

namespace {

// Upper-cases only the first character, so "video output 3" becomes "Video output 3"; empty text
// is returned unchanged.
QString Capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString Quoted(const QString& text) {
    return u'"' + text + u'"';
}

// A route's source as operators read it.
QString SourceText(TPortLevel level, const QString& source) {
    // An empty source means no route and reads "none". Frame buffer sources are shown as the hub
    // wrote them. Every other level's source is an input, so the zero-based "4" reads "input 5".
    if (source.isEmpty())
        return QStringLiteral("none");
    switch (level) {
    case TPortLevel::plSerial:
        return source == SerialNotLinked ? QStringLiteral("not linked")
                                         : QStringLiteral("serial port ") + OperatorNumber(source);
    case TPortLevel::plFrameBuffer:
        return source;
    default:
        break;
    }
    return QStringLiteral("input ") + OperatorNumber(source);
}

// Names a level's count item; the video inputs' count is told apart in CompareItemText by the port
// "inputs", not here.
QString CountNoun(TPortLevel level) {
    switch (level) {
    case TPortLevel::plVideo:
        return QStringLiteral("Video outputs");
    case TPortLevel::plMonitoring:
        return QStringLiteral("Monitoring outputs");
    case TPortLevel::plSerial:
        return QStringLiteral("Serial ports");
    case TPortLevel::plProcessing:
        return QStringLiteral("Processing units");
    case TPortLevel::plFrameBuffer:
        return QStringLiteral("Frame buffers");
    }
    return QString();
}

// The port's name as in "the hub has no monitoring output 5".
QString PortName(TPortLevel level, bool input, const QString& port) {
    // An input always reads "input"; any other port takes its level's port word.
    return (input ? QStringLiteral("input") : PortLevelPortWord(level)) + u' ' + OperatorNumber(port);
}

void CompareLabels(QList<TCompareItem>& items, TCompareKind kind, TPortLevel level,
                   const std::vector<THubSnapshotPort>& current,
                   const std::vector<THubSnapshotPort>& wanted) {
    // Only the wanted side's ports are walked, so extra ports on the current hub make no item. A
    // wanted port the hub lacks yields an unpushable item with a note: with 16 wanted ports and 12
    // current ones, ports 12 to 15 each give such an item.
    for (size_t n = 0; n < wanted.size(); ++n) {
        const bool has = n < current.size();
        if (has && current[n].label == wanted[n].label)
            continue;
        TCompareItem item;
        item.kind = kind;
        item.level = level;
        item.port = QString::number(n);
        item.current = has ? current[n].label : QString();
        item.wanted = wanted[n].label;
        item.pushable = has;
        if (!has)
            item.note = QStringLiteral("the hub has no ") +
                        PortName(level, kind == TCompareKind::ckInputLabel, item.port);
        items.append(item);
    }
}

void CompareRoutes(QList<TCompareItem>& items, TPortLevel level, const THubSnapshot& current,
                   const THubSnapshot& wanted) {
    const auto& have = current.Level(level);
    const auto& want = wanted.Level(level);
    for (size_t n = 0; n < want.size(); ++n) {
        const QString& route = want[n].route;
        const bool has = n < have.size();
        // An empty wanted route is skipped, because the wanted side gives nothing to push for that
        // port.
        if (route.isEmpty() || (has && have[n].route == route))
            continue;
        TCompareItem item;
        item.kind = TCompareKind::ckRoute;
        item.level = level;
        item.port = QString::number(n);
        item.current = has ? have[n].route : QString();
        item.wanted = route;
        // The source must exist on the hub too: an input for the levels fed from inputs, a serial port.
        const int source = LevelPortNumber(route);
        bool sourceMissing = false;
        if (level == TPortLevel::plSerial)
            sourceMissing = route != SerialNotLinked && source >= int(have.size());
        else if (level != TPortLevel::plFrameBuffer)
            sourceMissing = source >= current.InputCount();
        item.pushable = has && !sourceMissing;
        if (!has)
            item.note = QStringLiteral("the hub has no ") + PortName(level, false, item.port);
        else if (sourceMissing)
            item.note = QStringLiteral("the hub has no ") + SourceText(level, route);
        items.append(item);
    }
}

} // namespace

int TCompareCounts::Total() const {
    // Counts items, not ports: device fields and counts together in device, plus each level's
    // labels and routes.
    int total = device;
    for (const TCompareLevelCounts& l : levels)
        total += l.labels + l.routes;
    return total;
}

QList<TCompareItem> CompareSnapshots(const THubSnapshot& current, const THubSnapshot& wanted) {
    QList<TCompareItem> items;
    // Device fields: the wanted side's in its order, then those only the current hub has.
    QSet<QString> names;
    const auto device = [&](const QString& name, const QString& have, const QString& want) {
        if (have == want)
            return;
        TCompareItem item;
        item.kind = TCompareKind::ckDevice;
        item.port = name;
        item.current = have;
        item.wanted = want;
        item.note = QStringLiteral("not pushed");
        items.append(item);
    };
    // names remembers the wanted side's fields, so the second loop adds only fields the wanted
    // side lacks. Those get a null wanted value, which CompareItemText shows as "none".
    for (const THubProperty& p : wanted.device) {
        names.insert(p.name);
        device(p.name, current.DeviceValue(p.name), p.value);
    }
    for (const THubProperty& p : current.device)
        if (!names.contains(p.name))
            device(p.name, p.value, QString());
    // Count items are shown but never pushable. The video inputs' count is filed under plVideo
    // with the port "inputs" so the text can name it.
    const auto count = [&](TPortLevel level, const QString& port, int have, int want) {
        if (have == want)
            return;
        TCompareItem item;
        item.kind = TCompareKind::ckCount;
        item.level = level;
        item.port = port;
        item.current = QString::number(have);
        item.wanted = QString::number(want);
        item.note = QStringLiteral("not pushed");
        items.append(item);
    };
    count(TPortLevel::plVideo, QStringLiteral("inputs"), current.InputCount(), wanted.InputCount());
    for (const TPortLevel level : AllPortLevels)
        count(level, QString(), current.Count(level), wanted.Count(level));

    // For each level, in turn: video input labels, then port labels (not for processing units),
    // then routes. This keeps the items in their fixed order.
    for (const TPortLevel level : AllPortLevels) {
        if (level == TPortLevel::plVideo)
            CompareLabels(items, TCompareKind::ckInputLabel, level, current.inputs, wanted.inputs);
        if (level != TPortLevel::plProcessing)
            CompareLabels(items, TCompareKind::ckLabel, level, current.Level(level), wanted.Level(level));
        CompareRoutes(items, level, current, wanted);
    }
    return items;
}

TCompareCounts CountItems(const QList<TCompareItem>& items) {
    TCompareCounts counts;
    for (const TCompareItem& item : items) {
        // Device and count items also reach this reference through their default level, but they
        // only raise counts.device.
        TCompareLevelCounts& level = counts.levels[size_t(item.level)];
        switch (item.kind) {
        case TCompareKind::ckDevice:
        case TCompareKind::ckCount:
            ++counts.device;
            break;
        case TCompareKind::ckInputLabel:
        case TCompareKind::ckLabel:
            ++level.labels;
            break;
        case TCompareKind::ckRoute:
            ++level.routes;
            break;
        }
    }
    return counts;
}

QString CompareItemText(const TCompareItem& item) {
    QString text;
    switch (item.kind) {
    case TCompareKind::ckDevice:
        // Null values read "none", so a field missing on one side reads differently from an empty
        // value, which prints as "".
        text =
            QStringLiteral("Device %1: %2 → %3")
                .arg(Quoted(item.port), item.current.isNull() ? QStringLiteral("none") : Quoted(item.current),
                     item.wanted.isNull() ? QStringLiteral("none") : Quoted(item.wanted));
        break;
    case TCompareKind::ckCount:
        text = QStringLiteral("%1: %2 → %3")
                   .arg(item.port.isEmpty() ? CountNoun(item.level) : QStringLiteral("Video inputs"),
                        item.current, item.wanted);
        break;
    case TCompareKind::ckInputLabel:
    case TCompareKind::ckLabel:
        // Input labels read "Video input N". Ports on the video level get "video " before the
        // level's port word, and other levels use the port word alone.
        text = QStringLiteral("%1 label: %2 → %3")
                   .arg(Capitalised(
                            item.kind == TCompareKind::ckInputLabel
                                ? QStringLiteral("video input ") + OperatorNumber(item.port)
                                : (item.level == TPortLevel::plVideo ? QStringLiteral("video ") : QString()) +
                                      PortName(item.level, false, item.port)),
                        item.current.isNull() ? QStringLiteral("none") : Quoted(item.current),
                        Quoted(item.wanted));
        break;
    case TCompareKind::ckRoute:
        text =
            QStringLiteral("%1 route: %2 → %3")
                .arg(Capitalised((item.level == TPortLevel::plVideo ? QStringLiteral("video ") : QString()) +
                                 PortName(item.level, false, item.port)),
                     SourceText(item.level, item.current), SourceText(item.level, item.wanted));
        break;
    }
    if (!item.note.isEmpty())
        text += QStringLiteral(" (") + item.note + u')';
    return text;
}

bool CompareItemMatches(const TCompareItem& item, const QString& filter) {
    // Every word must occur, as a case-insensitive substring, in the item text followed by its
    // push state word; "serial refused" finds refused serial items.
    const QStringList words = filter.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    const QString text = CompareItemText(item) + u' ' + PushStateWord(item.state);
    for (const QString& word : words)
        if (!text.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}

QString PushStateWord(TPushState state) {
    switch (state) {
    case TPushState::spNone:
        break;
    case TPushState::spSending:
        return QStringLiteral("sending");
    case TPushState::spConfirmed:
        return QStringLiteral("confirmed");
    case TPushState::spRefused:
        return QStringLiteral("refused");
    case TPushState::spNotConfirmed:
        return QStringLiteral("not confirmed");
    case TPushState::spNotSent:
        return QStringLiteral("not sent");
    }
    return QString();
}

QString CompareKindWord(TCompareKind kind) {
    switch (kind) {
    case TCompareKind::ckDevice:
        return QStringLiteral("device");
    case TCompareKind::ckCount:
        return QStringLiteral("count");
    case TCompareKind::ckInputLabel:
        return QStringLiteral("input-label");
    case TCompareKind::ckLabel:
        return QStringLiteral("label");
    case TCompareKind::ckRoute:
        return QStringLiteral("route");
    }
    return QString();
}

QString CompareSummary(const TCompareCounts& counts) {
    const int total = counts.Total();
    if (total == 0)
        return QStringLiteral("No differences");
    // Chooses the singular or the plural by n: 1 label, 3 labels.
    const auto many = [](int n, const char* one, const char* more) {
        return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : more);
    };
    QStringList parts;
    // A level is listed only when it has labels or routes, joined by "and". With 1 device item and
    // one level's 2 labels and 1 route, the line starts "4 differences: 1 on the device".
    if (counts.device > 0)
        parts.append(QString::number(counts.device) + QStringLiteral(" on the device"));
    for (const TPortLevel level : AllPortLevels) {
        const TCompareLevelCounts& c = counts.levels[size_t(level)];
        QStringList what;
        if (c.labels > 0)
            what.append(many(c.labels, "label", "labels"));
        if (c.routes > 0)
            what.append(many(c.routes, "route", "routes"));
        if (!what.isEmpty())
            parts.append(PortLevelWord(level) + u' ' + what.join(QStringLiteral(" and ")));
    }
    return many(total, "difference", "differences") + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

QString OtherHubWarning(const THubSnapshot& hub, const THubSnapshot& snapshot) {
    // When both sides carry an ID, the IDs are compared with letter case ignored; otherwise the
    // names decide.
    const bool sameHub = !hub.ID().isEmpty() && !snapshot.ID().isEmpty()
                             ? hub.ID().compare(snapshot.ID(), Qt::CaseInsensitive) == 0
                             : hub.Name() == snapshot.Name();
    // Sizes must match for the inputs and every level, even though the message shows only inputs ×
    // video outputs.
    bool sameSizes = hub.InputCount() == snapshot.InputCount();
    for (const TPortLevel level : AllPortLevels)
        sameSizes = sameSizes && hub.Count(level) == snapshot.Count(level);
    if (sameHub && sameSizes)
        return QString();
    const auto describe = [](const THubSnapshot& s) {
        return QStringLiteral("\"%1\" (ID %2, %3 × %4)")
            .arg(s.Name(), s.ID().isEmpty() ? QStringLiteral("none") : s.ID())
            .arg(s.InputCount())
            .arg(s.Count(TPortLevel::plVideo));
    };
    return QStringLiteral("The snapshot is of %1 and the hub is %2.").arg(describe(snapshot), describe(hub));
}
