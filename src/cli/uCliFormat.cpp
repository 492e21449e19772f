/*
 * Turns the hub's state into the CLI's output: tab-separated text lines and the matching JSON
 * objects for status, routes, labels, locks, levels, alarms, a full dump, change lines and route
 * reports. Every text line is built by TextLine, which flattens control characters in each field
 * to spaces before joining with tabs, so one record always stays one line with fixed columns. Port
 * listings walk inputs or outputs through PortsInOrder, and level listings walk
 * hub.Levels().Level(level). The text words for outcomes and locks come from the JSON words with
 * underscores turned into spaces, so the two forms cannot drift apart.
 */
#include "cli/uCliFormat.h"

#include "common/uProfileFiles.h"
#include "common/uTextHelpers.h"
#include "control/uPortNames.h"

#include <algorithm>

namespace {

// Replaces each character of category Other_Control, such as tab, newline or carriage return, with
// a space, so a label cannot break a field or a line: "Cam\t1" becomes "Cam 1".
QString Plain(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

// Gives the level word, the port's number and label, its source's number and label, and the lock
// text. Serial ports also get a direction word and a status word, so serial rows carry two more
// fields than rows of other levels.
QStringList LevelPortDumpFields(const TVideoHub& hub, TPortLevel level, const THubLevelPort& port) {
    QStringList fields = QStringList{PortLevelWord(level)} + PortFields(LevelPortOf(level, port)) +
                         PortFields(LevelSourceOf(hub, level, port.route));
    fields << LockText(port.lock);
    if (level == TPortLevel::plSerial)
        fields << SerialDirectionWord(port.direction) << PortStatusWord(port.status);
    return fields;
}

// No value gives an empty field rather than "false", so unknown and false stay distinct.
QString OptionalBoolText(std::optional<bool> value) {
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false")) : QString();
}

} // namespace

// Derived from the JSON word: rroNotConfirmed gives "not confirmed", and rroDropped gives "not
// sent".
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
    // Reached only for a value outside the listed enumerators, which then gets an empty word.
    return QString();
}

// Same derivation as OutcomeWord: the JSON lock word with underscores shown as spaces.
QString LockText(TVideoHubIOLock lock) {
    return LockJsonText(lock).replace(u'_', u' ');
}

// Cleaning each field before the join keeps a tab inside a label from shifting columns: {"1",
// "Cam\t1"} gives "1\tCam 1".
QString TextLine(const QStringList& fields) {
    QStringList plain;
    plain.reserve(fields.size());
    for (const QString& field : fields)
        plain.append(Plain(field));
    return plain.join(u'\t');
}

// Builds the name used in problem messages, for example direction "input", the port's operator
// number, then " (Cam)" only when the label is non-empty. The whole name is cleaned by Plain.
QString PortName(const QString& direction, const TCliPort& port) {
    QString name = direction + u' ' + OperatorNumber(port.port);
    if (!port.label.isEmpty())
        name += QStringLiteral(" (%1)").arg(port.label);
    return Plain(name);
}

// ------------------------------------------------------------------------------------ listings

QStringList StatusLines(const TVideoHub& hub, const QString& link) {
    // One line of key and value for each key, in the order of the list below. Numbers print as
    // integers, booleans as "true" or "false", and anything else as its string. A key absent from
    // StatusJson gives an empty value field.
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

// Four fields per output, in port order: output number and label, then the routed input's number
// and label.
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

// All inputs come first, then all outputs. Each row starts with its direction word so the two
// groups can be told apart.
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

// Three fields per output: number, label and lock text.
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

// Writes the whole state as text, where the first field of each row names its kind: status,
// device, input, output, one row per level port, hardware, take_mode, alarm and configuration.
QStringList DumpLines(const TVideoHub& hub, const QString& link) {
    QStringList lines;
    // Status lines are already joined and cleaned by TextLine, so only the "status" field is put
    // in front.
    for (const QString& line : StatusLines(hub, link))
        lines.append(QStringLiteral("status\t") + line);
    // Device keys are sorted so the dump's order does not depend on the order of the map's keys.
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
    // Walks levels 1 up to PortLevelCount - 1; level 0 is not listed in this loop.
    for (int l = 1; l < PortLevelCount; ++l)
        for (const THubLevelPort& port : hub.Levels().Level(TPortLevel(l)))
            lines.append(TextLine(LevelPortDumpFields(hub, TPortLevel(l), port)));
    // Lists inputs, then outputs, and writes a row only for ports whose status is not hpsUnknown.
    for (const bool inputs : {true, false})
        for (const TVideoHubIO* r : PortsInOrder(inputs ? hub.Inputs() : hub.Outputs()))
            if (r->status != THubPortStatus::hpsUnknown)
                lines.append(TextLine({QStringLiteral("hardware"),
                                       inputs ? QStringLiteral("input") : QStringLiteral("output"),
                                       OperatorNumber(r->id), PortStatusWord(r->status)}));
    // A row appears whenever takeMode holds a value, so a known false still prints "false".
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

// Always gives exactly two fields, number then label. An empty port gives an empty number field
// and is not passed to OperatorNumber. Callers join these pairs with + to build fixed columns.
QStringList PortFields(const TCliPort& port) {
    return {port.port.isEmpty() ? QString() : OperatorNumber(port.port), port.label};
}

// ------------------------------------------------------------------------------------ levels

QStringList LevelRouteLines(const TVideoHub& hub, TPortLevel level) {
    // Four fields per port of the level: its number and label, then its source's number and label.
    QStringList lines;
    for (const THubLevelPort& port : hub.Levels().Level(level))
        lines.append(TextLine(PortFields(LevelPortOf(level, port)) +
                              PortFields(LevelSourceOf(hub, level, port.route))));
    return lines;
}

// Names the level in the object, so the JSON identifies which level's routes it holds.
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

// Two fields per alarm: its name and its value.
QStringList AlarmLines(const TVideoHub& hub) {
    QStringList lines;
    for (const THubProperty& alarm : hub.Levels().Alarms())
        lines.append(TextLine({alarm.name, alarm.value}));
    return lines;
}

// ------------------------------------------------------------------------------------ changes

QString ChangeLine(const THubChange& change, const TVideoHub& hub, const QDateTime& at) {
    // Both branches add exactly two fields, port number and label, or an empty field and the
    // change key. This gives every change line six fields: time, word, two identifying fields,
    // before and after.
    QStringList fields{TimeText(at), ChangeWord(change)};
    if (IsPortChange(change))
        fields += PortFields(ChangedPort(change, hub));
    else
        fields << QString() << change.key;
    switch (change.kind) {
    case THubChangeKind::hckRoute:
        // Each source is squeezed into one field, for example "3 Cam", or just "3" when the label
        // is empty, because trimmed drops the trailing space.
        fields << PortFields(ChangedSource(change, hub, change.before)).join(u' ').trimmed()
               << PortFields(ChangedSource(change, hub, change.after)).join(u' ').trimmed();
        break;
    case THubChangeKind::hckLock:
        // Before and after are stored as strings and parsed back with StrToLock, so they print in
        // the same words as the lock listings.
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
    // Five fields: output number and label, input number and label, and the outcome in text form.
    return TextLine(PortFields(report.output) + PortFields(report.input) << OutcomeWord(report.outcome));
}

// Carries sent next to the outcome, so JSON readers can tell a request that went out from one that
// did not.
QJsonObject RouteReportJson(const TCliRouteReport& report) {
    return {{QStringLiteral("output"), PortJson(report.output)},
            {QStringLiteral("input"), PortJson(report.input)},
            {QStringLiteral("outcome"), OutcomeJsonWord(report.outcome)},
            {QStringLiteral("sent"), report.sent}};
}

// The problem text comes from TRouteRequests::OutcomeText, which gets cleaned names such as "input
// 3 (Cam)" and "output 7".
QString RouteReportProblem(const TCliRouteReport& report) {
    return TRouteRequests::OutcomeText(report.outcome, PortName(QStringLiteral("input"), report.input),
                                       PortName(QStringLiteral("output"), report.output));
}
