/*
 * Turns the hub model into the JSON the program reports: status, full dumps, alarms and one object
 * per change. Every port goes out in one shape, built by PortJson from a TReportedPort that holds
 * the hub's number and a label. PortOf, RouteOf, LevelPortOf and LevelSourceOf resolve a number to
 * such a port in the right table or level. ChangeJson combines ChangeWord, ChangedPort and
 * ChangedSource, so each change names its port, and for routes its sources, as the hub model holds
 * them when the change is reported.
 */
#include "control/uHubJson.h"

#include "common/uTextHelpers.h"
#include "control/uPortNames.h"
#include "hub/uDeviceKeys.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

namespace {


// A port number as JSON: an integer when it is one, else the text as the hub wrote it.
QJsonValue NumberJson(const QString& text) {
    // Only plain digit strings become numbers: "12" gives 12, while "-1" or a value of 2^52 or
    // more stays text, so every number stays exact as a JSON double.
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (ok && digits && n < (qint64(1) << 52))
        return QJsonValue(n);
    return QJsonValue(text);
}

QJsonValue OptionalBoolJson(std::optional<bool> value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// A level port's entry in a dump: the port, its source and lock (serial: direction and status).
QJsonObject LevelPortJson(const TVideoHub& hub, TPortLevel level, const THubLevelPort& port) {
    // toObject on PortJson's null, for a port with no number, gives an empty object, which still
    // receives the route and lock.
    QJsonObject entry = PortJson(LevelPortOf(level, port)).toObject();
    entry.insert(QStringLiteral("route"), PortJson(LevelSourceOf(hub, level, port.route)));
    entry.insert(QStringLiteral("lock"), LockJsonText(port.lock));
    if (level == TPortLevel::plSerial) {
        entry.insert(QStringLiteral("direction"), SerialDirectionWord(port.direction));
        entry.insert(QStringLiteral("status"), PortStatusWord(port.status));
    }
    return entry;
}

} // namespace

// record must not be null; its id and xlabel become the reported port.
TReportedPort PortOfRecord(const TVideoHubIO* record) {
    return {record->id, record->xlabel};
}

TReportedPort RouteOf(const TVideoHub& hub, const TVideoHubIO* output) {
    // An unrouted output reports an empty port, which PortJson turns into null.
    return output->route.isEmpty() ? TReportedPort{} : PortOf(hub.Inputs(), output->route);
}

QJsonArray PortsJson(const TVideoHubIOTable& table) {
    QJsonArray ports;
    for (const TVideoHubIO* record : PortsInOrder(table))
        ports.append(PortJson(PortOfRecord(record)));
    return ports;
}

// A number the table lacks is still reported, with an empty label.
TReportedPort PortOf(const TVideoHubIOTable& table, const QString& port) {
    const TVideoHubIO* record = table.value(port);
    return {port, record ? record->xlabel : QString()};
}

QJsonValue PortJson(const TReportedPort& port) {
    if (port.port.isEmpty())
        return QJsonValue(QJsonValue::Null);
    // number is the count an operator reads and port is the hub's own, so hub port "4" gives
    // number 5 and port 4.
    return QJsonObject{{QStringLiteral("number"), NumberJson(OperatorNumber(port.port))},
                       {QStringLiteral("port"), NumberJson(port.port)},
                       {QStringLiteral("label"), port.label}};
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

QString HubDeviceValue(const TVideoHub& hub, const QString& key) {
    return TrimLowChars(hub.DeviceInfo().value(key));
}

QString TimeText(const QDateTime& at) {
    // Converting to a fixed offset equal to the time's own keeps the instant and makes the ISO
    // text carry that offset, with milliseconds.
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject StatusJson(const TVideoHub& hub, const QString& link) {
    // inputs and outputs count the video tables, the other levels come from Levels(), and
    // take_mode is null while the hub has not reported it.
    return {{QStringLiteral("address"), link},
            {QStringLiteral("model"), HubDeviceValue(hub, kModelNameKey)},
            {QStringLiteral("name"), HubDeviceValue(hub, kFriendlyNameKey)},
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

QJsonObject DumpJson(const TVideoHub& hub, const QString& link) {
    // Sorted, so the device list comes out in the same order in every dump.
    QStringList keys = hub.DeviceInfo().keys();
    keys.sort();
    QJsonArray device;
    for (const QString& key : keys)
        device.append(
            QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), HubDeviceValue(hub, key)}});
    QJsonArray inputs;
    for (const TVideoHubIO* input : PortsInOrder(hub.Inputs())) {
        QJsonObject entry = PortJson(PortOfRecord(input)).toObject();
        // status, and below take_mode, are written only when the hub reported them, so a missing
        // key means unknown.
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
    // The loop starts at 1, so level 0 is left out of the levels map, and each other level is
    // keyed by its word.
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
    // The alarms entry reuses AlarmsJson's array and leaves out its all_ok flag.
    return {{QStringLiteral("status"), StatusJson(hub, link)},
            {QStringLiteral("device"), device},
            {QStringLiteral("inputs"), inputs},
            {QStringLiteral("outputs"), outputs},
            {QStringLiteral("levels"), levels},
            {QStringLiteral("alarms"), AlarmsJson(hub).value(QStringLiteral("alarms"))},
            {QStringLiteral("configuration"), configuration}};
}

QJsonObject AlarmsJson(const TVideoHub& hub) {
    QJsonArray alarms;
    for (const THubProperty& alarm : hub.Levels().Alarms())
        alarms.append(
            QJsonObject{{QStringLiteral("name"), alarm.name}, {QStringLiteral("value"), alarm.value}});
    // all_ok is true exactly when AlarmsRaised() is empty.
    return {{QStringLiteral("alarms"), alarms},
            {QStringLiteral("all_ok"), hub.Levels().AlarmsRaised().isEmpty()}};
}

TReportedPort LevelPortOf(TPortLevel level, const THubLevelPort& port) {
    // Processing units carry no label, so theirs is always empty.
    return {port.number, level == TPortLevel::plProcessing ? QString() : port.label};
}

TReportedPort LevelSourceOf(const TVideoHub& hub, TPortLevel level, const QString& route) {
    // Video, monitoring and processing sources are inputs. A serial source is the partner serial
    // port, and a route that is not linked or a partner that is unknown gives an empty port (JSON
    // null). A frame buffer source is reported as its text with no label.
    switch (level) {
    case TPortLevel::plVideo:
    case TPortLevel::plMonitoring:
    case TPortLevel::plProcessing:
        return route.isEmpty() ? TReportedPort{} : PortOf(hub.Inputs(), route);
    case TPortLevel::plSerial:
        if (const THubLevelPort* partner = hub.Levels().Port({level, route}))
            return LevelPortOf(level, *partner);
        return {}; // not linked ("-1"), or not reported
    case TPortLevel::plFrameBuffer:
        break;
    }
    return {route, QString()};
}

QString ChangeWord(const THubChange& change) {
    // Ports of other levels: the level's word in front ("serial_route", "monitoring_label").
    const QString level =
        change.level == TPortLevel::plVideo ? QString() : PortLevelWord(change.level) + u'_';
    switch (change.kind) {
    case THubChangeKind::hckInputLabel:
        return QStringLiteral("input_label");
    case THubChangeKind::hckOutputLabel:
        // Video output labels use "output_label" to stand apart from "input_label".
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

bool IsNamedChange(const THubChange& change) {
    // These kinds are keyed by a name rather than a port number, so ChangeJson writes their key
    // instead of a port.
    return change.kind == THubChangeKind::hckDeviceProperty || change.kind == THubChangeKind::hckAlarm ||
           change.kind == THubChangeKind::hckConfiguration;
}

bool IsPortChange(const THubChange& change) {
    // Every kind except the named ones, the protocol version, device cleared and dump ended
    // concerns one port.
    return !IsNamedChange(change) && change.kind != THubChangeKind::hckProtocolVersion &&
           change.kind != THubChangeKind::hckDeviceCleared && change.kind != THubChangeKind::hckDumpEnded;
}

TReportedPort ChangedPort(const THubChange& change, const TVideoHub& hub) {
    if (!IsPortChange(change))
        return {};
    if (change.level != TPortLevel::plVideo) {
        // Looked up after the change, so a port that still exists reports its current label.
        const THubLevelPort* port = hub.Levels().Port({change.level, change.key});
        // A removed port is gone from the model: its label is the record's before.
        return port ? LevelPortOf(change.level, *port) : TReportedPort{change.key, change.before};
    }
    // On the video level only input labels, and added or status changes of input kind, refer to
    // inputs. Routes, locks, output labels and removals look in the outputs.
    const bool input =
        change.kind == THubChangeKind::hckInputLabel ||
        ((change.kind == THubChangeKind::hckPortAdded || change.kind == THubChangeKind::hckPortStatus) &&
         change.portKind == TVideoHubIOKind::vhkInput);
    return PortOf(input ? hub.Inputs() : hub.Outputs(), change.key);
}

TReportedPort ChangedSource(const THubChange& change, const TVideoHub& hub, const QString& route) {
    // Video routes name inputs directly; other levels resolve by level, so a serial route names
    // its partner port.
    return change.level == TPortLevel::plVideo ? PortOf(hub.Inputs(), route)
                                               : LevelSourceOf(hub, change.level, route);
}

QString ChangeValueText(const THubChange& change, const QString& text) {
    // Device property values are trimmed as in HubDeviceValue, and other values pass unchanged.
    return change.kind == THubChangeKind::hckDeviceProperty ? TrimLowChars(text) : text;
}

QJsonObject ChangeJson(const THubChange& change, const TVideoHub& hub, const QDateTime& at) {
    QJsonObject entry{{QStringLiteral("time"), TimeText(at)}, {QStringLiteral("change"), ChangeWord(change)}};
    if (IsPortChange(change))
        entry.insert(QStringLiteral("port"), PortJson(ChangedPort(change, hub)));
    else if (IsNamedChange(change))
        entry.insert(QStringLiteral("key"), change.key);
    // level is written only for non-video changes, so its absence means video.
    if (change.level != TPortLevel::plVideo)
        entry.insert(QStringLiteral("level"), PortLevelWord(change.level));
    switch (change.kind) {
    // before and after are port objects resolved against the hub as it is now, so each source
    // carries its current label.
    case THubChangeKind::hckRoute:
        entry.insert(QStringLiteral("before"), PortJson(ChangedSource(change, hub, change.before)));
        entry.insert(QStringLiteral("after"), PortJson(ChangedSource(change, hub, change.after)));
        break;
    case THubChangeKind::hckLock:
        // StrToLock turns the stored text back into a lock, so change entries use the same words
        // as LockJsonText does in dumps.
        entry.insert(QStringLiteral("before"), LockJsonText(TVideoHubIO::StrToLock(change.before)));
        entry.insert(QStringLiteral("after"), LockJsonText(TVideoHubIO::StrToLock(change.after)));
        break;
    default:
        entry.insert(QStringLiteral("before"), ChangeValueText(change, change.before));
        entry.insert(QStringLiteral("after"), ChangeValueText(change, change.after));
        break;
    }
    return entry;
}
