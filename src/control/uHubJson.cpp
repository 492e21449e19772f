#include "control/uHubJson.h"

#include "common/uProfileFiles.h"
#include "common/uTextHelpers.h"
#include "control/uPortNames.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>

namespace {

const QString kModelKey = QStringLiteral("Model name");
const QString kNameKey = QStringLiteral("Friendly name");

// A port number as JSON: an integer when it is one, else the text as the hub wrote it.
QJsonValue NumberJson(const QString& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (ok && digits && n < (qint64(1) << 52))
        return QJsonValue(n);
    return QJsonValue(text);
}

} // namespace

TReportedPort PortOfRecord(const TVideoHubIO* record) {
    return {record->id, record->xlabel};
}

TReportedPort RouteOf(const TVideoHub& hub, const TVideoHubIO* output) {
    return output->route.isEmpty() ? TReportedPort{} : PortOf(hub.Inputs(), output->route);
}

QJsonArray PortsJson(const TVideoHubIOTable& table) {
    QJsonArray ports;
    for (const TVideoHubIO* record : PortsInOrder(table))
        ports.append(PortJson(PortOfRecord(record)));
    return ports;
}

TReportedPort PortOf(const TVideoHubIOTable& table, const QString& port) {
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

QJsonValue PortJson(const TReportedPort& port) {
    if (port.port.isEmpty())
        return QJsonValue(QJsonValue::Null);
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
    return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject StatusJson(const TVideoHub& hub, const QString& link) {
    return {{QStringLiteral("address"), link},
            {QStringLiteral("model"), HubDeviceValue(hub, kModelKey)},
            {QStringLiteral("name"), HubDeviceValue(hub, kNameKey)},
            {QStringLiteral("id"), hub.ID()},
            {QStringLiteral("protocol_version"), hub.ProtocolVersion()},
            {QStringLiteral("inputs"), hub.Inputs().size()},
            {QStringLiteral("outputs"), hub.Outputs().size()}};
}

QJsonObject DumpJson(const TVideoHub& hub, const QString& link) {
    QStringList keys = hub.DeviceInfo().keys();
    keys.sort();
    QJsonArray device;
    for (const QString& key : keys)
        device.append(
            QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), HubDeviceValue(hub, key)}});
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

QString ChangeWord(const THubChange& change) {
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

TReportedPort ChangedPort(const THubChange& change, const TVideoHub& hub) {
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

QString ChangeValueText(const THubChange& change, const QString& text) {
    return change.kind == THubChangeKind::hckDeviceProperty ? TrimLowChars(text) : text;
}

bool IsPortChange(const THubChange& change) {
    return change.kind != THubChangeKind::hckDeviceProperty &&
           change.kind != THubChangeKind::hckProtocolVersion &&
           change.kind != THubChangeKind::hckDeviceCleared;
}

QJsonObject ChangeJson(const THubChange& change, const TVideoHub& hub, const QDateTime& at) {
    QJsonObject entry{{QStringLiteral("time"), TimeText(at)}, {QStringLiteral("change"), ChangeWord(change)}};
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
