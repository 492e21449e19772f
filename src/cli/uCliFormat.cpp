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
    // Ports of other levels: the level's word in front ("serial_route", "monitoring_label").
    const QString level =
        change.level == TPortLevel::plVideo ? QString() : PortLevelWord(change.level) + u'_';
    switch (change.kind) {
    case THubChangeKind::hckInputLabel:
        return QStringLiteral("input_label");
    case THubChangeKind::hckOutputLabel:
        return level.isEmpty() ? QStringLiteral("output_label") : level + QStringLiteral("label");
    case THubChangeKind::hckRoute:
        return level + QStringLiteral("route");
    case THubChangeKind::hckLock:
        return level + QStringLiteral("lock");
    case THubChangeKind::hckDeviceProperty:
        return QStringLiteral("device_property");
    case THubChangeKind::hckPortAdded:
        if (!level.isEmpty())
            return level + QStringLiteral("added");
        return change.portKind == TVideoHubIOKind::vhkInput ? QStringLiteral("input_added")
                                                            : QStringLiteral("output_added");
    case THubChangeKind::hckProtocolVersion:
        return QStringLiteral("protocol_version");
    case THubChangeKind::hckDeviceCleared:
        return QStringLiteral("device_cleared");
    case THubChangeKind::hckPortRemoved:
        return level + QStringLiteral("removed");
    case THubChangeKind::hckSerialDirection:
        return QStringLiteral("serial_direction");
    case THubChangeKind::hckPortStatus:
        if (!level.isEmpty())
            return level + QStringLiteral("status");
        return change.portKind == TVideoHubIOKind::vhkInput ? QStringLiteral("input_status")
                                                            : QStringLiteral("output_status");
    case THubChangeKind::hckAlarm:
        return QStringLiteral("alarm");
    case THubChangeKind::hckConfiguration:
        return QStringLiteral("configuration");
    case THubChangeKind::hckTakeMode:
        return QStringLiteral("take_mode");
    case THubChangeKind::hckDumpEnded:
        return QStringLiteral("dump_ended");
    }
    return QString();
}

// The changes about no port but a name (the key column).
bool IsNamedChange(const THubChange& change) {
    return change.kind == THubChangeKind::hckDeviceProperty || change.kind == THubChangeKind::hckAlarm ||
           change.kind == THubChangeKind::hckConfiguration;
}

bool IsPortChange(const THubChange& change) {
    return !IsNamedChange(change) && change.kind != THubChangeKind::hckProtocolVersion &&
           change.kind != THubChangeKind::hckDeviceCleared && change.kind != THubChangeKind::hckDumpEnded;
}

// The port a change is about (none for device-wide changes).
TCliPort ChangedPort(const THubChange& change, const TVideoHub& hub) {
    if (!IsPortChange(change))
        return {};
    if (change.level != TPortLevel::plVideo) {
        const THubLevelPort* port = hub.Levels().Port({change.level, change.key});
        // A removed port is gone from the model: its label is the record's before.
        return port ? LevelPortOf(change.level, *port) : TCliPort{change.key, change.before};
    }
    const bool input =
        change.kind == THubChangeKind::hckInputLabel ||
        ((change.kind == THubChangeKind::hckPortAdded || change.kind == THubChangeKind::hckPortStatus) &&
         change.portKind == TVideoHubIOKind::vhkInput);
    return PortOf(input ? hub.Inputs() : hub.Outputs(), change.key);
}

// A label, version or device value before or after a change; device values as DeviceValue gives them.
QString PlainChangeText(const THubChange& change, const QString& text) {
    return change.kind == THubChangeKind::hckDeviceProperty ? TrimLowChars(text) : text;
}

// The source before or after a route change.
TCliPort ChangedSource(const THubChange& change, const TVideoHub& hub, const QString& route) {
    return change.level == TPortLevel::plVideo ? PortOf(hub.Inputs(), route)
                                               : LevelSourceOf(hub, change.level, route);
}

// A level port's entry in a dump: the port, its source and lock (serial: direction and status).
QJsonObject LevelPortJson(const TVideoHub& hub, TPortLevel level, const THubLevelPort& port) {
    QJsonObject entry = PortJson(LevelPortOf(level, port)).toObject();
    entry.insert(QStringLiteral("route"), PortJson(LevelSourceOf(hub, level, port.route)));
    entry.insert(QStringLiteral("lock"), LockJsonText(port.lock));
    if (level == TPortLevel::plSerial) {
        entry.insert(QStringLiteral("direction"), SerialDirectionWord(port.direction));
        entry.insert(QStringLiteral("status"), PortStatusWord(port.status));
    }
    return entry;
}

QStringList LevelPortDumpFields(const TVideoHub& hub, TPortLevel level, const THubLevelPort& port) {
    QStringList fields = QStringList{PortLevelWord(level)} + PortFields(LevelPortOf(level, port)) +
                         PortFields(LevelSourceOf(hub, level, port.route));
    fields << LockText(port.lock);
    if (level == TPortLevel::plSerial)
        fields << SerialDirectionWord(port.direction) << PortStatusWord(port.status);
    return fields;
}

QJsonValue OptionalBoolJson(std::optional<bool> value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QString OptionalBoolText(std::optional<bool> value) {
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QString();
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
    for (const char* key :
         {"address", "model", "name", "id", "protocol_version", "inputs", "outputs", "monitoring_outputs",
          "serial_ports", "processing_units", "frame_buffers", "device_present", "take_mode"}) {
        const QJsonValue value = status.value(QLatin1String(key));
        lines.append(TextLine({QLatin1String(key), value.isDouble() ? QString::number(value.toInteger())
                                                   : value.isBool() ? OptionalBoolText(value.toBool())
                                                                    : value.toString()}));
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
            {QStringLiteral("outputs"), hub.Outputs().size()},
            {QStringLiteral("monitoring_outputs"), hub.Levels().Count(TPortLevel::plMonitoring)},
            {QStringLiteral("serial_ports"), hub.Levels().Count(TPortLevel::plSerial)},
            {QStringLiteral("processing_units"), hub.Levels().Count(TPortLevel::plProcessing)},
            {QStringLiteral("frame_buffers"), hub.Levels().Count(TPortLevel::plFrameBuffer)},
            {QStringLiteral("device_present"), DevicePresenceWord(hub.DevicePresence())},
            {QStringLiteral("take_mode"), OptionalBoolJson(hub.Levels().HubTakeMode())}};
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
    for (int l = 1; l < PortLevelCount; ++l)
        for (const THubLevelPort& port : hub.Levels().Level(TPortLevel(l)))
            lines.append(TextLine(LevelPortDumpFields(hub, TPortLevel(l), port)));
    for (const bool inputs : {true, false})
        for (const TVideoHubIO* r : PortsInOrder(inputs ? hub.Inputs() : hub.Outputs()))
            if (r->status != THubPortStatus::hpsUnknown)
                lines.append(TextLine({QStringLiteral("hardware"),
                                       inputs ? QStringLiteral("input") : QStringLiteral("output"),
                                       OperatorNumber(r->id), PortStatusWord(r->status)}));
    for (const TVideoHubIO* r : PortsInOrder(hub.Outputs()))
        if (r->takeMode)
            lines.append(TextLine(
                {QStringLiteral("take_mode"), OperatorNumber(r->id), OptionalBoolText(r->takeMode)}));
    for (const THubProperty& alarm : hub.Levels().Alarms())
        lines.append(TextLine({QStringLiteral("alarm"), alarm.name, alarm.value}));
    for (const THubProperty& property : hub.Levels().Configuration())
        lines.append(TextLine({QStringLiteral("configuration"), property.name, property.value}));
    return lines;
}

QJsonObject DumpJson(const TVideoHub& hub, const QString& link) {
    QStringList keys = hub.DeviceInfo().keys();
    keys.sort();
    QJsonArray device;
    for (const QString& key : keys)
        device.append(
            QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), DeviceValue(hub, key)}});
    QJsonArray inputs;
    for (const TVideoHubIO* input : PortsInOrder(hub.Inputs())) {
        QJsonObject entry = PortJson(PortOfRecord(input)).toObject();
        if (input->status != THubPortStatus::hpsUnknown)
            entry.insert(QStringLiteral("status"), PortStatusWord(input->status));
        inputs.append(entry);
    }
    QJsonArray outputs;
    for (const TVideoHubIO* output : PortsInOrder(hub.Outputs())) {
        QJsonObject entry = PortJson(PortOfRecord(output)).toObject();
        entry.insert(QStringLiteral("route"), PortJson(RouteOf(hub, output)));
        entry.insert(QStringLiteral("lock"), LockJsonText(output->lock));
        if (output->status != THubPortStatus::hpsUnknown)
            entry.insert(QStringLiteral("status"), PortStatusWord(output->status));
        if (output->takeMode)
            entry.insert(QStringLiteral("take_mode"), *output->takeMode);
        outputs.append(entry);
    }
    QJsonObject levels;
    for (int l = 1; l < PortLevelCount; ++l) {
        QJsonArray ports;
        for (const THubLevelPort& port : hub.Levels().Level(TPortLevel(l)))
            ports.append(LevelPortJson(hub, TPortLevel(l), port));
        levels.insert(PortLevelWord(TPortLevel(l)), ports);
    }
    QJsonArray configuration;
    for (const THubProperty& property : hub.Levels().Configuration())
        configuration.append(
            QJsonObject{{QStringLiteral("name"), property.name}, {QStringLiteral("value"), property.value}});
    return {{QStringLiteral("status"), StatusJson(hub, link)},
            {QStringLiteral("device"), device},
            {QStringLiteral("inputs"), inputs},
            {QStringLiteral("outputs"), outputs},
            {QStringLiteral("levels"), levels},
            {QStringLiteral("alarms"), AlarmsJson(hub).value(QStringLiteral("alarms"))},
            {QStringLiteral("configuration"), configuration}};
}

QStringList PortFields(const TCliPort& port) {
    return {port.port.isEmpty() ? QString() : OperatorNumber(port.port), port.label};
}

// ------------------------------------------------------------------------------------ levels

TCliPort LevelPortOf(TPortLevel level, const THubLevelPort& port) {
    return {port.number, level == TPortLevel::plProcessing ? QString() : port.label};
}

TCliPort LevelSourceOf(const TVideoHub& hub, TPortLevel level, const QString& route) {
    switch (level) {
    case TPortLevel::plVideo:
    case TPortLevel::plMonitoring:
    case TPortLevel::plProcessing:
        return route.isEmpty() ? TCliPort{} : PortOf(hub.Inputs(), route);
    case TPortLevel::plSerial:
        if (const THubLevelPort* partner = hub.Levels().Port({level, route}))
            return LevelPortOf(level, *partner);
        return {}; // not linked ("-1"), or not reported
    case TPortLevel::plFrameBuffer:
        break;
    }
    return {route, QString()};
}

QStringList LevelRouteLines(const TVideoHub& hub, TPortLevel level) {
    QStringList lines;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        lines.append(TextLine(PortFields(LevelPortOf(level, port)) +
                              PortFields(LevelSourceOf(hub, level, port.route))));
    return lines;
}

QJsonObject LevelRoutesJson(const TVideoHub& hub, TPortLevel level) {
    QJsonArray routes;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        routes.append(
            QJsonObject{{QStringLiteral("port"), PortJson(LevelPortOf(level, port))},
                        {QStringLiteral("source"), PortJson(LevelSourceOf(hub, level, port.route))}});
    return {{QStringLiteral("level"), PortLevelWord(level)}, {QStringLiteral("routes"), routes}};
}

QStringList LevelLabelLines(const TVideoHub& hub, TPortLevel level) {
    QStringList lines;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        lines.append(TextLine(QStringList{PortLevelWord(level)} + PortFields(LevelPortOf(level, port))));
    return lines;
}

QJsonObject LevelLabelsJson(const TVideoHub& hub, TPortLevel level) {
    QJsonArray ports;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        ports.append(PortJson(LevelPortOf(level, port)));
    return {{QStringLiteral("level"), PortLevelWord(level)}, {QStringLiteral("ports"), ports}};
}

QStringList LevelLockLines(const TVideoHub& hub, TPortLevel level) {
    QStringList lines;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        lines.append(TextLine(PortFields(LevelPortOf(level, port)) << LockText(port.lock)));
    return lines;
}

QJsonObject LevelLocksJson(const TVideoHub& hub, TPortLevel level) {
    QJsonArray locks;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        locks.append(QJsonObject{{QStringLiteral("port"), PortJson(LevelPortOf(level, port))},
                                 {QStringLiteral("lock"), LockJsonText(port.lock)}});
    return {{QStringLiteral("level"), PortLevelWord(level)}, {QStringLiteral("locks"), locks}};
}

QStringList AlarmLines(const TVideoHub& hub) {
    QStringList lines;
    for (const THubProperty& alarm : hub.Levels().Alarms())
        lines.append(TextLine({alarm.name, alarm.value}));
    return lines;
}

QJsonObject AlarmsJson(const TVideoHub& hub) {
    QJsonArray alarms;
    for (const THubProperty& alarm : hub.Levels().Alarms())
        alarms.append(
            QJsonObject{{QStringLiteral("name"), alarm.name}, {QStringLiteral("value"), alarm.value}});
    return {{QStringLiteral("alarms"), alarms},
            {QStringLiteral("all_ok"), hub.Levels().AlarmsRaised().isEmpty()}};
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
        fields << PortFields(ChangedSource(change, hub, change.before)).join(u' ').trimmed()
               << PortFields(ChangedSource(change, hub, change.after)).join(u' ').trimmed();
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
    else if (IsNamedChange(change))
        entry.insert(QStringLiteral("key"), change.key);
    if (change.level != TPortLevel::plVideo)
        entry.insert(QStringLiteral("level"), PortLevelWord(change.level));
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        entry.insert(QStringLiteral("before"), PortJson(ChangedSource(change, hub, change.before)));
        entry.insert(QStringLiteral("after"), PortJson(ChangedSource(change, hub, change.after)));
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
