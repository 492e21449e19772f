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

// The fields as one text line: each with its control characters made spaces, joined by tabs.
QString TextLine(const QStringList& fields);

// HubLinkName: transport/uHubAddress.h.

// status: model, name, ID, protocol version, port counts (and the address asked for).
// (StatusJson and DumpJson: control/uHubJson.h.)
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
// outputs with route and lock ("output"); JSON: one object.
QStringList DumpLines(const TVideoHub& hub, const QString& link);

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
