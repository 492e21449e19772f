#pragma once
// What quarvel-cli prints, as text and as JSON, built from the hub model. Pure functions: nothing
// here prints, waits or changes the model.
//
// Text: one line per record, fields separated by a tab, in port order. Ports are numbered as
// operators count them (the hub's port 0 is 1). Control characters in texts from the hub (tabs
// included) are printed as spaces, so every line keeps its columns and no label can steer a
// terminal.
// JSON: keys in lower_snake_case; a port is {"number": from 1, "port": the hub's zero-based number,
// "label": ...}; no port is null. Texts are exactly as the hub sent them.

#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

// A port as reported: the hub's port number text (empty: none) and its label.
struct TCliPort {
    QString port;
    QString label;
};

// The port of a table by the hub's port number, with its label ("" when the hub has no such port).
TCliPort PortOf(const TVideoHubIOTable& table, const QString& port);

// The ports of a table in port number order.
QList<const TVideoHubIO*> PortsInOrder(const TVideoHubIOTable& table);

// How a request ended, as a word: "confirmed", "refused", "not confirmed", "not sent"; JSON: the
// same in snake case. Lock requests end in the same ways as route requests.
QString OutcomeWord(TRouteOutcome outcome);
QString OutcomeJsonWord(TRouteOutcome outcome);

// "unlocked", "locked by this client", "locked by another client"; JSON: the same in snake case.
QString LockText(TVideoHubIOLock lock);
QString LockJsonText(TVideoHubIOLock lock);

// A port as two text fields: its number from 1 and its label (both empty for none).
QStringList PortFields(const TCliPort& port);

// The fields as one text line: each with its control characters made spaces, joined by tabs.
QString TextLine(const QStringList& fields);
QJsonValue PortJson(const TCliPort& port);

// "127.0.0.1:9990", "[::1]:9990".
QString HubLinkName(const QString& address, const QString& port);

// status: model, name, ID, protocol version, port counts of every level, Device present ("true",
// "false", "needs_update"; "" when not said) and the hub's take mode ("true", "false", "") (and the
// address asked for).
QStringList StatusLines(const TVideoHub& hub, const QString& link);
QJsonObject StatusJson(const TVideoHub& hub, const QString& link);
// routes: output, then the input routed to it (empty fields / null while none is reported).
QStringList RouteLines(const TVideoHub& hub);
QJsonObject RoutesJson(const TVideoHub& hub);
// labels: "input" or "output", number, label.
QStringList LabelLines(const TVideoHub& hub);
QJsonObject LabelsJson(const TVideoHub& hub);
// locks: output, lock.
QStringList LockLines(const TVideoHub& hub);
QJsonObject LocksJson(const TVideoHub& hub);
// dump: every line of status ("status" first), device properties ("device"), inputs ("input") and
// outputs with route and lock ("output"), then each port of the other levels (a line that begins
// with the level's word, as the level listings with the lock; serial ports add direction and
// status), the hardware status reported ("hardware", input or output, number, status), take mode
// per output ("take_mode"), alarms ("alarm") and configuration ("configuration"); JSON: one object.
QStringList DumpLines(const TVideoHub& hub, const QString& link);
QJsonObject DumpJson(const TVideoHub& hub, const QString& link);

// The listings of a level other than video: routes (port, then the source: a video input for
// monitoring outputs and processing units, the linked serial port, the frame buffer's number; empty
// / null when none or not linked), labels (the level's word, number, label) and locks (port, lock).
// JSON: {"level": word, "routes": [{"port", "source"}]}, {"level", "ports": [port]},
// {"level", "locks": [{"port", "lock"}]}.
QStringList LevelRouteLines(const TVideoHub& hub, TPortLevel level);
QJsonObject LevelRoutesJson(const TVideoHub& hub, TPortLevel level);
QStringList LevelLabelLines(const TVideoHub& hub, TPortLevel level);
QJsonObject LevelLabelsJson(const TVideoHub& hub, TPortLevel level);
QStringList LevelLockLines(const TVideoHub& hub, TPortLevel level);
QJsonObject LevelLocksJson(const TVideoHub& hub, TPortLevel level);
// A port of a level and its source as the listings show them (processing units have no label).
TCliPort LevelPortOf(TPortLevel level, const THubLevelPort& port);
TCliPort LevelSourceOf(const TVideoHub& hub, TPortLevel level, const QString& route);

// alarms: name, value, in the order the hub first reported them. JSON: {"alarms": [{"name",
// "value"}], "all_ok": true when every value is "ok"}.
QStringList AlarmLines(const TVideoHub& hub);
QJsonObject AlarmsJson(const TVideoHub& hub);

// One change the hub reported, at a time: time (ISO 8601, local, milliseconds, offset), what
// changed, the port's number and label (or a device property's key), before, after.
QString ChangeLine(const THubChange& change, const TVideoHub& hub, const QDateTime& at);
QJsonObject ChangeJson(const THubChange& change, const TVideoHub& hub, const QDateTime& at);

// One requested route and how it ended.
struct TCliRouteReport {
    TCliPort output;
    TCliPort input;
    TRouteOutcome outcome = TRouteOutcome::rroNotConfirmed;
    bool sent = false; // false: in force already
};
QString RouteReportLine(const TCliRouteReport& report);
QJsonObject RouteReportJson(const TCliRouteReport& report);
// "Route from input 6 (Playout B) to output 1 (Program Monitor) was refused by the hub".
QString RouteReportProblem(const TCliRouteReport& report);

// "input 6 (Playout B)", "output 1 (Program Monitor)".
QString PortName(const QString& direction, const TCliPort& port);

// The current time as the CLI prints it.
QString TimeText(const QDateTime& at);
