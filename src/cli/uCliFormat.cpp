#include "cli/uCliFormat.h"

#include "common/uProfileFiles.h"
#include "common/uTextHelpers.h"
#include "control/uPortNames.h"

#include <algorithm>

namespace {

QString Plain(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

QStringList PortFields(const TCliPort& port) {
    return {port.port.isEmpty() ? QString() : OperatorNumber(port.port), port.label};
}

} // namespace

QString OutcomeWord(TRouteOutcome outcome) {
    return OutcomeJsonWord(outcome).replace(u'_', u' ');
}

QString OutcomeJsonWord(TRouteOutcome outcome) {
    switch (outcome) {
    case TRouteOutcome::rroConfirmed:
        return QStringLiteral("confirmed");
    case TRouteOutcome::rroRefused:
        return QStringLiteral("refused");
    case TRouteOutcome::rroNotConfirmed:
        return QStringLiteral("not_confirmed");
    case TRouteOutcome::rroDropped:
        return QStringLiteral("not_sent");
    case TRouteOutcome::rroReplaced:
        return QStringLiteral("replaced");
    }
    return QString();
}

QString LockText(TVideoHubIOLock lock) {
    return LockJsonText(lock).replace(u'_', u' ');
}

QString TextLine(const QStringList& fields) {
    QStringList plain;
    plain.reserve(fields.size());
    for (const QString& field : fields)
        plain.append(Plain(field));
    return plain.join(u'\t');
}

QString PortName(const QString& direction, const TCliPort& port) {
    QString name = direction + u' ' + OperatorNumber(port.port);
    if (!port.label.isEmpty())
        name += QStringLiteral(" (%1)").arg(port.label);
    return Plain(name);
}

// ------------------------------------------------------------------------------------ listings

QStringList StatusLines(const TVideoHub& hub, const QString& link) {
    QStringList lines;
    const QJsonObject status = StatusJson(hub, link);
    for (const char* key : {"address", "model", "name", "id", "protocol_version", "inputs", "outputs"}) {
        const QJsonValue value = status.value(QLatin1String(key));
        lines.append(TextLine(
            {QLatin1String(key), value.isDouble() ? QString::number(value.toInteger()) : value.toString()}));
    }
    return lines;
}

QStringList RouteLines(const TVideoHub& hub) {
    QStringList lines;
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        lines.append(TextLine(PortFields(PortOfRecord(output)) + PortFields(RouteOf(hub, output))));
    return lines;
}

QJsonObject RoutesJson(const TVideoHub& hub) {
    QJsonArray routes;
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        routes.append(QJsonObject{{QStringLiteral("output"), PortJson(PortOfRecord(output))},
                                  {QStringLiteral("input"), PortJson(RouteOf(hub, output))}});
    return {{QStringLiteral("routes"), routes}};
}

QStringList LabelLines(const TVideoHub& hub) {
    QStringList lines;
    for (const TVideoHubIO* input : PortsInOrder(hub.Inputs()))
        lines.append(TextLine(QStringList{QStringLiteral("input")} + PortFields(PortOfRecord(input))));
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        lines.append(TextLine(QStringList{QStringLiteral("output")} + PortFields(PortOfRecord(output))));
    return lines;
}

QJsonObject LabelsJson(const TVideoHub& hub) {
    return {{QStringLiteral("inputs"), PortsJson(hub.Inputs())},
            {QStringLiteral("outputs"), PortsJson(hub.Outputs())}};
}

QStringList LockLines(const TVideoHub& hub) {
    QStringList lines;
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        lines.append(TextLine(PortFields(PortOfRecord(output)) << LockText(output->lock)));
    return lines;
}

QJsonObject LocksJson(const TVideoHub& hub) {
    QJsonArray locks;
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        locks.append(QJsonObject{{QStringLiteral("output"), PortJson(PortOfRecord(output))},
                                 {QStringLiteral("lock"), LockJsonText(output->lock)}});
    return {{QStringLiteral("locks"), locks}};
}

QStringList DumpLines(const TVideoHub& hub, const QString& link) {
    QStringList lines;
    for (const QString& line : StatusLines(hub, link))
        lines.append(QStringLiteral("status\t") + line);
    QStringList keys = hub.DeviceInfo().keys();
    keys.sort();
    for (const QString& key : keys)
        lines.append(TextLine({QStringLiteral("device"), key, HubDeviceValue(hub, key)}));
    for (const TVideoHubIO* input : PortsInOrder(hub.Inputs()))
        lines.append(TextLine(QStringList{QStringLiteral("input")} + PortFields(PortOfRecord(input))));
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        lines.append(TextLine(QStringList{QStringLiteral("output")} + PortFields(PortOfRecord(output)) +
                                  PortFields(RouteOf(hub, output))
                              << LockText(output->lock)));
    return lines;
}

// ------------------------------------------------------------------------------------ changes

QString ChangeLine(const THubChange& change, const TVideoHub& hub, const QDateTime& at) {
    QStringList fields{TimeText(at), ChangeWord(change)};
    if (IsPortChange(change))
        fields += PortFields(ChangedPort(change, hub));
    else
        fields << QString() << change.key;
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        fields << PortFields(PortOf(hub.Inputs(), change.before)).join(u' ').trimmed()
               << PortFields(PortOf(hub.Inputs(), change.after)).join(u' ').trimmed();
        break;
    case THubChangeKind::hckLock:
        fields << LockText(TVideoHubIO::StrToLock(change.before))
               << LockText(TVideoHubIO::StrToLock(change.after));
        break;
    default:
        fields << ChangeValueText(change, change.before) << ChangeValueText(change, change.after);
        break;
    }
    return TextLine(fields);
}

// ------------------------------------------------------------------------------------ reports

QString RouteReportLine(const TCliRouteReport& report) {
    return TextLine(PortFields(report.output) + PortFields(report.input) << OutcomeWord(report.outcome));
}

QJsonObject RouteReportJson(const TCliRouteReport& report) {
    return {{QStringLiteral("output"), PortJson(report.output)},
            {QStringLiteral("input"), PortJson(report.input)},
            {QStringLiteral("outcome"), OutcomeJsonWord(report.outcome)},
            {QStringLiteral("sent"), report.sent}};
}

QString RouteReportProblem(const TCliRouteReport& report) {
    return TRouteRequests::OutcomeText(report.outcome, PortName(QStringLiteral("input"), report.input),
                                       PortName(QStringLiteral("output"), report.output));
}
