/*
 * Keeps the hub's levels other than video, the serial ports' hardware status and direction, the
 * alarms and the configuration. It changes them only through SetCounts, Apply, LinkEnded and
 * ConnectionStarted, appending THubChange records for what it changes; the alarms and
 * configuration that LinkEnded empties get no record. Apply picks the block's level, finds each
 * item's port through FindPort (which also grows the frame buffers from label lines), and parses
 * the value with the word functions. Lines it cannot use are skipped and counted. Port tables
 * change size only in Resize, whose records say which numbers appear or vanish.
 */
#include "hub/uHubLevels.h"

#include "hub/uStatusParser.h"
#include "hub/uVideoHubProtocol.h"

// The hub object and the levels must share one per-level bound.
static_assert(THubLevels::PortCountLimit == TVideoHub::PortCountLimit);

namespace {

// Only an alarm whose value is exactly "ok" counts as not raised.
const QString kOk = QStringLiteral("ok");
const QString kTakeModeKey = QStringLiteral("Take Mode");

// Rows are indexed by the TPortLevel value in LevelHeaders, so their order must follow that
// enum's. The processing row has a null labels view, which LevelLabelCommand tests with isEmpty.
constexpr TLevelHeaders kHeaders[PortLevelCount] = {
    {u"OUTPUT LABELS:", u"VIDEO OUTPUT ROUTING:", u"VIDEO OUTPUT LOCKS:"},
    {u"MONITORING OUTPUT LABELS:", u"VIDEO MONITORING OUTPUT ROUTING:", u"MONITORING OUTPUT LOCKS:"},
    {u"SERIAL PORT LABELS:", u"SERIAL PORT ROUTING:", u"SERIAL PORT LOCKS:"},
    {QStringView(), u"PROCESSING UNIT ROUTING:", u"PROCESSING UNIT LOCKS:"},
    {u"FRAME LABELS:", u"FRAME BUFFER ROUTING:", u"FRAME BUFFER LOCKS:"},
};

void Record(THubChanges& changes, THubChangeKind kind, TPortLevel level, const QString& key,
            const QString& before, const QString& after) {
    // Every record made here has the port kind vhkOutput, as records of the levels other than
    // video use.
    changes.append({kind, TVideoHubIOKind::vhkOutput, key, before, after, level});
}

// A property line's value: the blanks the hub writes after the colon are not part of it.
QString PropertyValue(const QString& value) {
    // Only leading blanks go: "  ok " becomes "ok ", and tabs are kept.
    qsizetype i = 0;
    while (i < value.size() && value.at(i) == u' ')
        ++i;
    return value.mid(i);
}

// A route's source on a level as the model keeps it, or nothing for a line to skip.
std::optional<QString> RouteSource(TPortLevel level, const THubLevelPort& port, int serialCount,
                                   const QString& value) {
    // "-1" is tested first, because LevelPortNumber rejects the minus sign.
    if (level == TPortLevel::plSerial && value == SerialNotLinked)
        return value;
    // Writing the number back normalises it, so "007" is kept as "7", the form port numbers have.
    // Sources on levels other than serial are not checked against any count.
    const int source = LevelPortNumber(value);
    if (source < 0)
        return std::nullopt;
    // With 4 serial ports, for port "1": "3" gives "3", while "1" and "4" are skipped.
    if (level == TPortLevel::plSerial && (source >= serialCount || QString::number(source) == port.number))
        return std::nullopt; // a partner beyond the count, or the port itself
    return QString::number(source);
}

} // namespace

// ------------------------------------------------------------------------------------- words

QString PortStatusWord(THubPortStatus status) {
    switch (status) {
    case THubPortStatus::hpsBNC:
        return QStringLiteral("BNC");
    case THubPortStatus::hpsOptical:
        return QStringLiteral("Optical");
    case THubPortStatus::hpsRS422:
        return QStringLiteral("RS422");
    case THubPortStatus::hpsNone:
        return QStringLiteral("None");
    case THubPortStatus::hpsUnknown:
        break;
    }
    return QString();
}

std::optional<THubPortStatus> PortStatusFromWord(QStringView word) {
    // Only the four real values are tried, so "" never maps to hpsUnknown and gives nothing.
    for (const THubPortStatus s : {THubPortStatus::hpsBNC, THubPortStatus::hpsOptical,
                                   THubPortStatus::hpsRS422, THubPortStatus::hpsNone})
        if (word == PortStatusWord(s))
            return s;
    return std::nullopt;
}

QString SerialDirectionWord(TSerialDirection direction) {
    switch (direction) {
    case TSerialDirection::sdControl:
        return QStringLiteral("control");
    case TSerialDirection::sdSlave:
        return QStringLiteral("slave");
    case TSerialDirection::sdAuto:
        return QStringLiteral("auto");
    case TSerialDirection::sdUnknown:
        break;
    }
    return QString();
}

std::optional<TSerialDirection> SerialDirectionFromWord(QStringView word) {
    // sdUnknown is left out, so its empty word is never accepted.
    for (const TSerialDirection d :
         {TSerialDirection::sdControl, TSerialDirection::sdSlave, TSerialDirection::sdAuto})
        if (word == SerialDirectionWord(d))
            return d;
    return std::nullopt;
}

TDevicePresence DevicePresenceFromValue(QStringView value) {
    // This is the only parser here that ignores surrounding blanks.
    const QStringView v = value.trimmed();
    if (v == u"true")
        return TDevicePresence::dpPresent;
    if (v == u"false")
        return TDevicePresence::dpAbsent;
    if (v == u"needs_update")
        return TDevicePresence::dpNeedsUpdate;
    return TDevicePresence::dpUnknown;
}

QString DevicePresenceWord(TDevicePresence presence) {
    switch (presence) {
    case TDevicePresence::dpPresent:
        return QStringLiteral("true");
    case TDevicePresence::dpAbsent:
        return QStringLiteral("false");
    case TDevicePresence::dpNeedsUpdate:
        return QStringLiteral("needs_update");
    case TDevicePresence::dpUnknown:
        break;
    }
    return QString();
}

QString DevicePresenceText(TDevicePresence presence) {
    switch (presence) {
    case TDevicePresence::dpAbsent:
        return QStringLiteral("No device is connected to this hub");
    case TDevicePresence::dpNeedsUpdate:
        return QStringLiteral("The hub's device needs a software update");
    case TDevicePresence::dpPresent:
    case TDevicePresence::dpUnknown:
        break;
    }
    return QString();
}

const TLevelHeaders& LevelHeaders(TPortLevel level) {
    // level must be below PortLevelCount, since the table is indexed without a check.
    return kHeaders[size_t(level)];
}

int LevelPortNumber(QStringView text) {
    // Nine digits at most keep the value below 1,000,000,000, inside int. "17" gives 1 * 10 + 7;
    // "", "+1", " 1" and "1a" give -1.
    if (text.isEmpty() || text.size() > 9)
        return -1;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// ------------------------------------------------------------------------------------- tables

const THubLevelPort* THubLevelTable::Find(QStringView number) const {
    const int n = LevelPortNumber(number);
    // Numbers at or above the count, like "4" on a four-port level, give null.
    return n >= 0 && n < Count() ? &fPorts[size_t(n)] : nullptr;
}

const THubLevelTable& THubLevels::Level(TPortLevel level) const {
    // Table changes nothing, so the const path can share it.
    return const_cast<THubLevels*>(this)->Table(level);
}

THubLevelTable& THubLevels::Table(TPortLevel level) {
    // plVideo maps to fNone, which nothing in this file fills, so video lookups find no port.
    switch (level) {
    case TPortLevel::plMonitoring:
        return fMonitoring;
    case TPortLevel::plSerial:
        return fSerial;
    case TPortLevel::plProcessing:
        return fProcessing;
    case TPortLevel::plFrameBuffer:
        return fFrames;
    case TPortLevel::plVideo:
        break;
    }
    return fNone;
}

QList<THubProperty> THubLevels::AlarmsRaised() const {
    QList<THubProperty> raised;
    for (const THubProperty& alarm : fAlarms)
        if (alarm.value != kOk)
            raised.append(alarm);
    return raised;
}

std::optional<bool> THubLevels::HubTakeMode() const {
    // SetProperty keeps names unique, so at most one entry matches; a value other than "true" or
    // "false" gives nothing.
    for (const THubProperty& p : fConfiguration)
        if (p.name == kTakeModeKey) {
            if (p.value == u"true")
                return true;
            if (p.value == u"false")
                return false;
        }
    return std::nullopt;
}

void THubLevels::LinkEnded(THubChanges& changes) {
    // Only serial ports keep hardware state here, and each reset that changes something is
    // recorded with an empty after-value.
    for (THubLevelPort& port : fSerial.fPorts) {
        if (port.status != THubPortStatus::hpsUnknown) {
            Record(changes, THubChangeKind::hckPortStatus, TPortLevel::plSerial, port.number,
                   PortStatusWord(port.status), QString());
            port.status = THubPortStatus::hpsUnknown;
        }
        if (port.direction != TSerialDirection::sdUnknown) {
            Record(changes, THubChangeKind::hckSerialDirection, TPortLevel::plSerial, port.number,
                   SerialDirectionWord(port.direction), QString());
            port.direction = TSerialDirection::sdUnknown;
        }
    }
    // These are emptied without records.
    fAlarms.clear();
    fConfiguration.clear();
}

void THubLevels::Resize(TPortLevel level, int count, THubChanges& changes) {
    std::vector<THubLevelPort>& ports = Table(level).fPorts;
    // A negative count becomes 0, and one above the bound becomes PortCountLimit.
    count = std::clamp(count, 0, PortCountLimit);
    // Ports go from the top, and each record carries the label the port had.
    while (int(ports.size()) > count) {
        Record(changes, THubChangeKind::hckPortRemoved, level, ports.back().number, ports.back().label,
               QString());
        ports.pop_back();
    }
    if (int(ports.size()) < count)
        ports.reserve(size_t(count));
    while (int(ports.size()) < count) {
        THubLevelPort port;
        // New ports are numbered by position and labelled with their number: growing from 2 to 4
        // adds "2" and "3", labelled "2" and "3".
        port.number = QString::number(ports.size());
        port.label = port.number;
        Record(changes, THubChangeKind::hckPortAdded, level, port.number, QString(), port.label);
        ports.push_back(std::move(port));
    }
}

void THubLevels::SetCounts(int monitoring, int serial, int processing, THubChanges& changes) {
    Resize(TPortLevel::plMonitoring, monitoring, changes);
    Resize(TPortLevel::plSerial, serial, changes);
    Resize(TPortLevel::plProcessing, processing, changes);
}

THubLevelPort* THubLevels::FindPort(TPortLevel level, QStringView number, bool growFrames,
                                    THubChanges& changes) {
    THubLevelTable& table = Table(level);
    const int n = LevelPortNumber(number);
    // Text that is not a plain decimal never grows the frames.
    if (n < 0)
        return nullptr;
    // With 2 frame buffers, a label line for "5" resizes to 6, recording ports 2 to 5 as added,
    // and then returns port 5. Frame buffers are only grown in this file, never shrunk.
    if (n >= table.Count() && growFrames && level == TPortLevel::plFrameBuffer && n < PortCountLimit)
        Resize(level, n + 1, changes); // frame buffers are counted by their label lines
    return n < table.Count() ? &table.fPorts[size_t(n)] : nullptr;
}

bool THubLevels::SetProperty(QList<THubProperty>& properties, qsizetype limit, THubChangeKind kind,
                             const QString& name, const QString& value, THubChanges& changes) {
    // A line without a name counts as skipped.
    if (name.isEmpty())
        return false;
    for (THubProperty& p : properties) {
        if (p.name != name)
            continue;
        // An unchanged value is still applied (true) but not recorded.
        if (p.value != value) {
            Record(changes, kind, TPortLevel::plVideo, name, p.value, value);
            p.value = value;
        }
        return true;
    }
    if (properties.size() >= limit)
        return false; // a peer naming ever new names cannot grow the list without end
    properties.append({name, value});
    Record(changes, kind, TPortLevel::plVideo, name, QString(), value);
    return true;
}

// Returns the number of item lines it could not use, counting each one once.
int THubLevels::Apply(const TStatusBlock& block, THubChanges& changes) {
    using K = TStatusBlockKind;
    // Direction and status blocks always concern the serial level, whatever block.level says.
    const TPortLevel level = block.kind == K::sbkSerialDirections || block.kind == K::sbkSerialStatus
                                 ? TPortLevel::plSerial
                                 : block.level;
    int skipped = 0;
    for (const TStatusItem& item : block.items) {
        bool applied = true;
        switch (block.kind) {
        case K::sbkLevelLabels:
        case K::sbkLevelRouting:
        case K::sbkLevelLocks:
        case K::sbkSerialDirections:
        case K::sbkSerialStatus: {
            // Video ports are not kept here, so every item of a video block counts as skipped.
            if (level == TPortLevel::plVideo) {
                applied = false;
                break;
            }
            // Only label lines may grow the frame buffers.
            THubLevelPort* port = FindPort(level, item.key, block.kind == K::sbkLevelLabels, changes);
            if (!port) {
                applied = false;
                break;
            }
            QString before, after;
            THubChangeKind kind = THubChangeKind::hckOutputLabel;
            // Processing-unit label lines skip this branch and end in the last else.
            if (block.kind == K::sbkLevelLabels && level != TPortLevel::plProcessing) {
                before = port->label;
                after = item.value;
                port->label = after;
            } else if (block.kind == K::sbkLevelRouting) {
                const std::optional<QString> source = RouteSource(level, *port, fSerial.Count(), item.value);
                if (!source) {
                    applied = false;
                    break;
                }
                kind = THubChangeKind::hckRoute;
                before = port->route;
                after = *source;
                port->route = after;
            } else if (block.kind == K::sbkLevelLocks) {
                // Any other letter is skipped before StrToLock sees it.
                if (item.value != u"U" && item.value != u"O" && item.value != u"L") {
                    applied = false;
                    break;
                }
                kind = THubChangeKind::hckLock;
                const TVideoHubIOLock lock = TVideoHubIO::StrToLock(item.value);
                before = LockLetter(port->lock);
                after = LockLetter(lock);
                port->lock = lock;
            } else if (block.kind == K::sbkSerialDirections) {
                const std::optional<TSerialDirection> direction = SerialDirectionFromWord(item.value);
                if (!direction) {
                    applied = false;
                    break;
                }
                kind = THubChangeKind::hckSerialDirection;
                before = SerialDirectionWord(port->direction);
                after = SerialDirectionWord(*direction);
                port->direction = *direction;
            } else if (block.kind == K::sbkSerialStatus) {
                const std::optional<THubPortStatus> status = PortStatusFromWord(item.value);
                // A serial port reports only RS422 or None; "BNC", "Optical" and unknown words
                // (nullopt) are skipped.
                if (status != THubPortStatus::hpsRS422 && status != THubPortStatus::hpsNone) {
                    applied = false;
                    break;
                }
                kind = THubChangeKind::hckPortStatus;
                before = PortStatusWord(port->status);
                after = PortStatusWord(*status);
                port->status = *status;
            } else {
                applied = false; // a label line for processing units, which have no labels
                break;
            }
            // A change is recorded only when the text differs, so a repeated label adds no record.
            if (before != after)
                Record(changes, kind, level, port->number, before, after);
            break;
        }
        case K::sbkAlarms:
            applied = SetProperty(fAlarms, AlarmLimit, THubChangeKind::hckAlarm, item.key.trimmed(),
                                  PropertyValue(item.value), changes);
            break;
        case K::sbkConfiguration:
            applied = SetProperty(fConfiguration, PropertyLimit, THubChangeKind::hckConfiguration,
                                  item.key.trimmed(), PropertyValue(item.value), changes);
            break;
        // Any other kind returns 0 at its first item, applying nothing.
        default:
            return 0;
        }
        if (!applied)
            ++skipped;
    }
    // fDumpEnded stays set until ConnectionStarted, so the end of the dump is recorded once per
    // connection.
    if (block.kind == K::sbkEndPrelude && !fDumpEnded) {
        fDumpEnded = true;
        Record(changes, THubChangeKind::hckDumpEnded, TPortLevel::plVideo, QString(), QString(), QString());
    }
    return skipped;
}
