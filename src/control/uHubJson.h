#pragma once
// The hub model as JSON, shared by quarvel-cli's --json output and quarvel-server's API. Pure
// functions: nothing here prints, waits or changes the model.
//
// Keys are lower_snake_case; a port is {"number": from 1, "port": the hub's zero-based number,
// "label": ...}; no port is null. Texts are exactly as the hub sent them.

#include "hub/uVideoHubProtocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// A port as reported: the hub's port number text (empty: none) and its label.
struct TReportedPort {
    QString port;
    QString label;
};

// The port of a table by the hub's port number, with its label ("" when the hub has no such port).
TReportedPort PortOf(const TVideoHubIOTable& table, const QString& port);

// A port record as reported; an output's route as a port of the inputs (none while no route is
// reported).
TReportedPort PortOfRecord(const TVideoHubIO* record);
TReportedPort RouteOf(const TVideoHub& hub, const TVideoHubIO* output);

QJsonValue PortJson(const TReportedPort& port);
// The ports of a table in port number order, each as PortJson.
QJsonArray PortsJson(const TVideoHubIOTable& table);

// "unlocked", "locked_by_this_client", "locked_by_another_client".
QString LockJsonText(TVideoHubIOLock lock);

// A device property's value without the blank after the key's colon (the hub writes "Key: value").
QString HubDeviceValue(const TVideoHub& hub, const QString& key);

// A port of a level other than video and its source as the listings show them: the source is a
// video input for monitoring outputs and processing units, the linked serial port, the frame
// buffer's number; none when none or not linked. Processing units have no label.
TReportedPort LevelPortOf(TPortLevel level, const THubLevelPort& port);
TReportedPort LevelSourceOf(const TVideoHub& hub, TPortLevel level, const QString& route);

// status: model, name, ID, protocol version, port counts of every level, Device present ("true",
// "false", "needs_update"; "" when not said) and the hub's take mode (true, false, null) (and the
// address asked for).
QJsonObject StatusJson(const TVideoHub& hub, const QString& link);
// The whole state as one object: status, device properties, inputs (with the hardware status
// reported), outputs with route and lock (and hardware status and take mode where reported), the
// ports of the other levels by the level's word (with source and lock; serial ports add direction
// and status), alarms and configuration.
QJsonObject DumpJson(const TVideoHub& hub, const QString& link);

// alarms: {"alarms": [{"name", "value"}] in the order the hub first reported them, "all_ok": true
// when every value is "ok"}.
QJsonObject AlarmsJson(const TVideoHub& hub);

// A change record's parts as the listings name them: its word ("route", "input_label", ...; ports
// of other levels with the level's word in front: "serial_route", "monitoring_label"), whether it
// is about a port or about a name (device property, alarm, configuration: the key column), the port
// it is about (none for device-wide changes; a removed port with the label it had), the source
// before or after a route change, and a before/after text as shown (device values as
// HubDeviceValue gives them).
QString ChangeWord(const THubChange& change);
bool IsPortChange(const THubChange& change);
bool IsNamedChange(const THubChange& change);
TReportedPort ChangedPort(const THubChange& change, const TVideoHub& hub);
TReportedPort ChangedSource(const THubChange& change, const TVideoHub& hub, const QString& route);
QString ChangeValueText(const THubChange& change, const QString& text);

// One change the hub reported, at a time: time, what changed, the port (or the key of a device
// property, alarm or configuration property), the level's word for ports of other levels, before,
// after.
QJsonObject ChangeJson(const THubChange& change, const TVideoHub& hub, const QDateTime& at);

// A time as the listings write it: ISO 8601, local, milliseconds, offset.
QString TimeText(const QDateTime& at);
