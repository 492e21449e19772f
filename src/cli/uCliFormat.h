#pragma once
// What quarvel-cli prints, as text and as JSON, built from the hub model. Pure functions: nothing
// here prints, waits or changes the model.
//
// Text: one line per record, fields separated by a tab, in port order. Ports are numbered as
// operators count them (the hub's port 0 is 1). Control characters in texts from the hub (tabs
// included) are printed as spaces, so every line keeps its columns and no label can steer a
// terminal.
// JSON: as control/uHubJson.h builds it (shared with quarvel-server).

#include "control/uHubJson.h"
#include "control/uRouteRequests.h"
#include "hub/uVideoHubProtocol.h"
#include "transport/uHubAddress.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

// A port as reported (control/uHubJson.h).
using TCliPort = TReportedPort;

// How a request ended, as a word: "confirmed", "refused", "not confirmed", "not sent"; JSON: the
// same in snake case. Lock requests end in the same ways as route requests.
QString OutcomeWord(TRouteOutcome outcome);
QString OutcomeJsonWord(TRouteOutcome outcome);

// "unlocked", "locked by this client", "locked by another client" (LockJsonText without the
// underscores).
QString LockText(TVideoHubIOLock lock);

// A port as two text fields: its number from 1 and its label (both empty for none).
QStringList PortFields(const TCliPort& port);

// The fields as one text line: each with its control characters made spaces, joined by tabs.
QString TextLine(const QStringList& fields);

// HubLinkName: transport/uHubAddress.h.

// status: model, name, ID, protocol version, port counts of every level, Device present and the
// hub's take mode (and the address asked for), as StatusJson has them; true and false as words,
// null as "". (StatusJson and DumpJson: control/uHubJson.h.)
QStringList StatusLines(const TVideoHub& hub, const QString& link);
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
// per output ("take_mode"), alarms ("alarm") and configuration ("configuration").
QStringList DumpLines(const TVideoHub& hub, const QString& link);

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
// (LevelPortOf and LevelSourceOf: control/uHubJson.h.)

// alarms: name, value, in the order the hub first reported them (AlarmsJson: control/uHubJson.h).
QStringList AlarmLines(const TVideoHub& hub);

// One change the hub reported, at a time: time (ISO 8601, local, milliseconds, offset), what
// changed, the port's number and label (or a device property's key), before, after.
// (ChangeJson: control/uHubJson.h.)
QString ChangeLine(const THubChange& change, const TVideoHub& hub, const QDateTime& at);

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
