/*
 * Turns port tables into the sorted lines of routing profiles and labels files, and reads routing
 * profile lines back into a table. Both writers sort keys through AppendPortLines with
 * PortNumberLess, so the line order never depends on the hash table's iteration order.
 */
#include "common/uProfileFiles.h"

#include "common/uQuarvelError.h"

#include <QStringView>
#include <algorithm>

bool IsPortNumber(QStringView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

namespace {

QStringView WithoutLeadingZeros(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && s[i] == u'0')
        ++i;
    return s.sliced(i);
}

void AppendPortLines(QStringList& lines, const TPortTextTable& table) {
    QStringList keys = table.keys();
    std::sort(keys.begin(), keys.end(), PortNumberLess);
    for (const QString& key : keys)
        lines.append(key + u' ' + table.value(key));
}

} // namespace

bool PortNumberLess(const QString& a, const QString& b) {
    const bool na = IsPortNumber(a);
    const bool nb = IsPortNumber(b);
    // A key made only of digits goes before any other key.
    if (na != nb)
        return na;
    if (na) {
        // Numbers of any length are compared as text, with no conversion that could overflow. Once
        // leading zeros are stripped, fewer digits means a smaller value, and equal lengths
        // compare ordinally. For example, "9" goes before "10" (1 digit against 2). "007" and "7"
        // tie on value, so the shorter text "7" goes first.
        const QStringView va = WithoutLeadingZeros(a);
        const QStringView vb = WithoutLeadingZeros(b);
        if (va.size() != vb.size())
            return va.size() < vb.size();
        if (const int c = va.compare(vb); c != 0)
            return c < 0;
        if (a.size() != b.size())
            return a.size() < b.size();
    }
    // Non-numeric keys meet here. So do numeric keys equal in value and in length, which means
    // identical text, so the result is false.
    return a < b;
}

QStringList RoutingProfileLines(const TPortTextTable& routeByOutput) {
    QStringList lines;
    AppendPortLines(lines, routeByOutput);
    return lines;
}

TPortTextTable ParseRoutingProfile(const QStringList& lines) {
    TPortTextTable routes;
    for (const QString& line : lines) {
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString output = line.left(space);
        // A repeated output throws instead of letting the later line overwrite the earlier one.
        if (routes.contains(output))
            throw EQuarvelError(QStringLiteral("Duplicates not allowed"));
        routes.insert(output, line.mid(space + 1));
    }
    return routes;
}

QStringList LabelsFileLines(const TPortTextTable& outputLabels, const TPortTextTable& inputLabels) {
    QStringList lines;
    lines.append(QStringLiteral("OUTPUT LABELS:"));
    AppendPortLines(lines, outputLabels);
    lines.append(QString());
    lines.append(QStringLiteral("INPUT LABELS:"));
    AppendPortLines(lines, inputLabels);
    lines.append(QString());
    return lines;
}
