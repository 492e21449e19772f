#include "ui/uRoutingFiles.h"

#include "transport/uQuarvelError.h"
#include "ui/uDialogs.h"
#include "ui/uTextFiles.h"

#include <QStringView>
#include <algorithm>

namespace {

bool IsPortNumber(QStringView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QStringView WithoutLeadingZeros(QStringView s) {
    qsizetype i = 0;
    while (i < s.size() && s[i] == u'0')
        ++i;
    return s.sliced(i);
}

QStringList SortedKeys(const TVideoHubIOTable& table) {
    QStringList keys = table.keys();
    std::sort(keys.begin(), keys.end(), PortNumberLess);
    return keys;
}

void AppendPortLines(QStringList& lines, const TVideoHubIOTable& table, QString TVideoHubIO::*field) {
    for (const QString& key : SortedKeys(table))
        lines.append(key + u' ' + table.value(key)->*field);
}

} // namespace

bool PortNumberLess(const QString& a, const QString& b) {
    const bool na = IsPortNumber(a);
    const bool nb = IsPortNumber(b);
    if (na != nb)
        return na;
    if (na) {
        const QStringView va = WithoutLeadingZeros(a);
        const QStringView vb = WithoutLeadingZeros(b);
        if (va.size() != vb.size())
            return va.size() < vb.size();
        if (const int c = va.compare(vb); c != 0)
            return c < 0;
        if (a.size() != b.size())
            return a.size() < b.size();
    }
    return a < b;
}

QStringList RoutingProfileLines(const TVideoHub& vh) {
    QStringList lines;
    AppendPortLines(lines, vh.Outputs(), &TVideoHubIO::route);
    return lines;
}

TVideoHubRoutes ParseRoutingProfile(const QStringList& lines) {
    TVideoHubRoutes routes;
    for (const QString& line : lines) {
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString output = line.left(space);
        if (routes.contains(output))
            throw EQuarvelError(QStringLiteral("Duplicates not allowed"));
        routes.insert(output, line.mid(space + 1));
    }
    return routes;
}

QStringList LabelsFileLines(const TVideoHub& vh) {
    QStringList lines;
    lines.append(QStringLiteral("OUTPUT LABELS:"));
    AppendPortLines(lines, vh.Outputs(), &TVideoHubIO::xlabel);
    lines.append(QString());
    lines.append(QStringLiteral("INPUT LABELS:"));
    AppendPortLines(lines, vh.Inputs(), &TVideoHubIO::xlabel);
    lines.append(QString());
    return lines;
}

void SaveRoutingClick(TVideoHub& vh, QWidget* parent) {
    QString fileName;
    if (!Dialogs().SaveFile(parent, QString::fromLatin1(RoutingProfileFilter),
                            QString::fromLatin1(RoutingProfileExt), fileName))
        return;
    // Built only now: ticks ran while the dialog was open.
    WriteTextFileLines(fileName, RoutingProfileLines(vh));
}

void LoadRoutingClick(TVideoHub& vh, QWidget* parent) {
    QString fileName;
    if (!Dialogs().OpenFile(parent, QString::fromLatin1(RoutingProfileFilter), fileName))
        return;
    // The whole file is parsed before anything is sent: a duplicate anywhere
    // stops the load with no route changed.
    vh.SetRoutes(ParseRoutingProfile(ReadUserTextFile(fileName)));
}

void SaveLabelsClick(TVideoHub& vh, QWidget* parent) {
    QString fileName;
    if (!Dialogs().SaveFile(parent, QString::fromLatin1(LabelsFileFilter), QString::fromLatin1(LabelsFileExt),
                            fileName))
        return;
    WriteTextFileLines(fileName, LabelsFileLines(vh));
}

void LoadLabelsClick(TVideoHub& vh, QWidget* parent) {
    QString fileName;
    if (!Dialogs().OpenFile(parent, QString::fromLatin1(LabelsFileFilter), fileName))
        return;
    vh.SendRawCommand(ReadUserTextFile(fileName));
}
