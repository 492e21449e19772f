#include "cli/uCliFormat.h"

#include "common/uProfileFiles.h"
#include "common/uTextHelpers.h"
#include "control/uPortNames.h"

#include <algorithm>

namespace {

const QString kModelKey = QStringLiteral("Model name");
const QString kNameKey = QStringLiteral("Friendly name");

QString Plain(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

// A port number as JSON: an integer when it is one, else the text as the hub wrote it.
QJsonValue NumberJson(const QString& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (ok && digits && n < (qint64(1) << 52))
        return QJsonValue(n);
    return QJsonValue(text);
}

// A device property's value without the blank after the key's colon (the hub writes "Key: value").
QString DeviceValue(const TVideoHub& hub, const QString& key) {
    return TrimLowChars(hub.DeviceInfo().value(key));
}

TCliPort PortOfRecord(const TVideoHubIO* record) {
    return {record->id, record->xlabel};
}

// An output's route as a port of the inputs (none while no route is reported).
TCliPort RouteOf(const TVideoHub& hub, const TVideoHubIO* output) {
    return output->route.isEmpty() ? TCliPort{} : PortOf(hub.Inputs(), output->route);
}

QStringList PortFields(const TCliPort& port) {
    return {port.port.isEmpty() ? QString() : OperatorNumber(port.port), port.label};
}

QString LockLetterText(const QString& letter, bool json) {
    const TVideoHubIOLock lock = TVideoHubIO::StrToLock(letter);
    return json ? LockJsonText(lock) : LockText(lock);
}

QJsonArray PortsJson(const TVideoHubIOTable& table) {
    QJsonArray ports;
    for (const TVideoHubIO* record : PortsInOrder(table))
        ports.append(PortJson(PortOfRecord(record)));
    return ports;
}

QString ChangeName(const THubChange& change) {
    switch (change.kind) {
    case THubChangeKind::hckInputLabel:
        return QStringLiteral("input_label");
    case THubChangeKind::hckOutputLabel:
        return QStringLiteral("output_label");
    case THubChangeKind::hckRoute:
        return QStringLiteral("route");
    case THubChangeKind::hckLock:
        return QStringLiteral("lock");
    case THubChangeKind::hckDeviceProperty:
        return QStringLiteral("device_property");
    case THubChangeKind::hckPortAdded:
        return change.portKind == TVideoHubIOKind::vhkInput ? QStringLiteral("input_added")
                                                            : QStringLiteral("output_added");
    case THubChangeKind::hckProtocolVersion:
        return QStringLiteral("protocol_version");
    case THubChangeKind::hckDeviceCleared:
        return QStringLiteral("device_cleared");
    }
    return QString();
}

// The port a change is about (none for device-wide changes).
TCliPort ChangedPort(const THubChange& change, const TVideoHub& hub) {
    switch (change.kind) {
    case THubChangeKind::hckInputLabel:
        return PortOf(hub.Inputs(), change.key);
    case THubChangeKind::hckOutputLabel:
    case THubChangeKind::hckRoute:
    case THubChangeKind::hckLock:
        return PortOf(hub.Outputs(), change.key);
    case THubChangeKind::hckPortAdded:
        return PortOf(change.portKind == TVideoHubIOKind::vhkInput ? hub.Inputs() : hub.Outputs(),
                      change.key);
    case THubChangeKind::hckDeviceProperty:
    case THubChangeKind::hckProtocolVersion:
    case THubChangeKind::hckDeviceCleared:
        break;
    }
    return {};
}

// A label, version or device value before or after a change; device values as DeviceValue gives them.
QString PlainChangeText(const THubChange& change, const QString& text) {
    return change.kind == THubChangeKind::hckDeviceProperty ? TrimLowChars(text) : text;
}

bool IsPortChange(const THubChange& change) {
    return change.kind != THubChangeKind::hckDeviceProperty &&
           change.kind != THubChangeKind::hckProtocolVersion &&
           change.kind != THubChangeKind::hckDeviceCleared;
}

} // namespace

TCliPort PortOf(const TVideoHubIOTable& table, const QString& port) {
    const TVideoHubIO* record = table.value(port);
    return {port, record ? record->xlabel : QString()};
}

QList<const TVideoHubIO*> PortsInOrder(const TVideoHubIOTable& table) {
    QList<const TVideoHubIO*> ports;
    ports.reserve(table.size());
    for (const TVideoHubIO* record : table)
        ports.append(record);
    std::sort(ports.begin(), ports.end(),
              [](const TVideoHubIO* a, const TVideoHubIO* b) { return PortNumberLess(a->id, b->id); });
    return ports;
}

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

QString LockJsonText(TVideoHubIOLock lock) {
    switch (lock) {
    case TVideoHubIOLock::vhlUnlocked:
        return QStringLiteral("unlocked");
    case TVideoHubIOLock::vhlOwned:
        return QStringLiteral("locked_by_this_client");
    case TVideoHubIOLock::vhlLocked:
        return QStringLiteral("locked_by_another_client");
    }
    return QString();
}

QString TextLine(const QStringList& fields) {
    QStringList plain;
    plain.reserve(fields.size());
    for (const QString& field : fields)
        plain.append(Plain(field));
    return plain.join(u'\t');
}

QJsonValue PortJson(const TCliPort& port) {
    if (port.port.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("number"), NumberJson(OperatorNumber(port.port))},
                       {QStringLiteral("port"), NumberJson(port.port)},
                       {QStringLiteral("label"), port.label}};
}

QString HubLinkName(const QString& address, const QString& port) {
    return (address.contains(u':') ? u'[' + address + u']' : address) + u':' + port;
}

QString PortName(const QString& direction, const TCliPort& port) {
    QString name = direction + u' ' + OperatorNumber(port.port);
    if (!port.label.isEmpty())
        name += QStringLiteral(" (%1)").arg(port.label);
    return Plain(name);
}

QString TimeText(const QDateTime& at) {
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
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

QJsonObject StatusJson(const TVideoHub& hub, const QString& link) {
    return {{QStringLiteral("address"), link},
            {QStringLiteral("model"), DeviceValue(hub, kModelKey)},
            {QStringLiteral("name"), DeviceValue(hub, kNameKey)},
            {QStringLiteral("id"), hub.ID()},
            {QStringLiteral("protocol_version"), hub.ProtocolVersion()},
            {QStringLiteral("inputs"), hub.Inputs().size()},
            {QStringLiteral("outputs"), hub.Outputs().size()}};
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
        lines.append(TextLine({QStringLiteral("device"), key, DeviceValue(hub, key)}));
    for (const TVideoHubIO* input : PortsInOrder(hub.Inputs()))
        lines.append(TextLine(QStringList{QStringLiteral("input")} + PortFields(PortOfRecord(input))));
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs()))
        lines.append(TextLine(QStringList{QStringLiteral("output")} + PortFields(PortOfRecord(output)) +
                                  PortFields(RouteOf(hub, output))
                              << LockText(output->lock)));
    return lines;
}

QJsonObject DumpJson(const TVideoHub& hub, const QString& link) {
    QStringList keys = hub.DeviceInfo().keys();
    keys.sort();
    QJsonArray device;
    for (const QString& key : keys)
        device.append(
            QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), DeviceValue(hub, key)}});
    QJsonArray outputs;
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs())) {
        QJsonObject entry = PortJson(PortOfRecord(output)).toObject();
        entry.insert(QStringLiteral("route"), PortJson(RouteOf(hub, output)));
        entry.insert(QStringLiteral("lock"), LockJsonText(output->lock));
        outputs.append(entry);
    }
    return {{QStringLiteral("status"), StatusJson(hub, link)},
            {QStringLiteral("device"), device},
            {QStringLiteral("inputs"), PortsJson(hub.Inputs())},
            {QStringLiteral("outputs"), outputs}};
}

// ------------------------------------------------------------------------------------ changes

QString ChangeLine(const THubChange& change, const TVideoHub& hub, const QDateTime& at) {
    QStringList fields{TimeText(at), ChangeName(change)};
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
        fields << LockLetterText(change.before, false) << LockLetterText(change.after, false);
        break;
    default:
        fields << PlainChangeText(change, change.before) << PlainChangeText(change, change.after);
        break;
    }
    return TextLine(fields);
}

QJsonObject ChangeJson(const THubChange& change, const TVideoHub& hub, const QDateTime& at) {
    QJsonObject entry{{QStringLiteral("time"), TimeText(at)}, {QStringLiteral("change"), ChangeName(change)}};
    if (IsPortChange(change))
        entry.insert(QStringLiteral("port"), PortJson(ChangedPort(change, hub)));
    else if (change.kind == THubChangeKind::hckDeviceProperty)
        entry.insert(QStringLiteral("key"), change.key);
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        entry.insert(QStringLiteral("before"), PortJson(PortOf(hub.Inputs(), change.before)));
        entry.insert(QStringLiteral("after"), PortJson(PortOf(hub.Inputs(), change.after)));
        break;
    case THubChangeKind::hckLock:
        entry.insert(QStringLiteral("before"), LockLetterText(change.before, true));
        entry.insert(QStringLiteral("after"), LockLetterText(change.after, true));
        break;
    default:
        entry.insert(QStringLiteral("before"), PlainChangeText(change, change.before));
        entry.insert(QStringLiteral("after"), PlainChangeText(change, change.after));
        break;
    }
    return entry;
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
