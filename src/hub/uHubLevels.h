#pragma once
// The hub's levels beyond video (monitoring outputs, serial ports, processing units, frame
// buffers), the hardware status of serial ports, the alarms, the configuration block and the end of
// the connection dump: a plain value class that the hub object owns and feeds the status blocks
// it parses. It keeps what the hub reported, records every change it applies, and never sends.
//
// Counts: monitoring outputs, serial ports and processing units come from the device block
// (SetCounts, a missing count is 0); frame buffers have no count: a "FRAME LABELS:" line for frame
// buffer n makes the frame buffers 0 .. n. A level's ports are numbered 0 .. count - 1 and their
// records are made and removed only by the counts, so a second device block with other counts
// rebuilds the levels (ports above the new count are removed; those below keep their state until
// the hub reports it again).
//
// Bad input is skipped line by line, the rest of the block applies: a port number that is not a
// plain decimal below the level's count (or, for frame labels, below PortCountLimit), a serial
// partner that is not -1 or another port of the level, a route source that is not a plain decimal,
// a lock letter other than "U", "O", "L", a status or direction word the hub does not use, an alarm
// or configuration line without a name. Apply returns how many lines it skipped.
//
// Serial routing is applied exactly as reported, line by line: the hub reports a link from both
// ends (and the old partners it broke), so nothing here infers the other end of a link.
//
// Bounds: at most PortCountLimit ports a level, AlarmLimit alarms and PropertyLimit configuration
// properties; lines naming a new alarm or property beyond them are skipped.

#include "common/uBounds.h"
#include "hub/uHubChanges.h"
#include "hub/uPortKey.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

struct TStatusBlock;
enum class TVideoHubIOLock : std::uint8_t;

// Which hardware is fitted for a port ("VIDEO INPUT STATUS:", "VIDEO OUTPUT STATUS:", "SERIAL PORT
// STATUS:"): not whether a signal is present. hpsNone means no card.
enum class THubPortStatus : std::uint8_t { hpsUnknown, hpsBNC, hpsOptical, hpsRS422, hpsNone };

// A serial port's direction: workstation in (control), deck out (slave), or automatic.
enum class TSerialDirection : std::uint8_t { sdUnknown, sdControl, sdSlave, sdAuto };

// The device block's "Device present": true, false, needs_update; unknown when absent or other.
enum class TDevicePresence : std::uint8_t { dpUnknown, dpPresent, dpAbsent, dpNeedsUpdate };

// The protocol words: "BNC", "Optical", "RS422", "None" ("" for hpsUnknown); exact, case-sensitive.
QString PortStatusWord(THubPortStatus status);
std::optional<THubPortStatus> PortStatusFromWord(QStringView word);
// "control", "slave", "auto" ("" for sdUnknown); exact, case-sensitive.
QString SerialDirectionWord(TSerialDirection direction);
std::optional<TSerialDirection> SerialDirectionFromWord(QStringView word);
// The value of "Device present" (blanks around it ignored); "true", "false", "needs_update" back.
TDevicePresence DevicePresenceFromValue(QStringView value);
QString DevicePresenceWord(TDevicePresence presence);
// What an operator reads for it: "No device is connected to this hub", "The hub's device needs a
// software update"; "" when a device is present or nothing was said.
QString DevicePresenceText(TDevicePresence presence);

// The block headers of a level's labels, routing and locks (labels empty for processing units,
// which have none). Video: "OUTPUT LABELS:", "VIDEO OUTPUT ROUTING:", "VIDEO OUTPUT LOCKS:".
struct TLevelHeaders {
    QStringView labels;
    QStringView routing;
    QStringView locks;
};
const TLevelHeaders& LevelHeaders(TPortLevel level);

inline constexpr QStringView SerialDirectionsHeader = u"SERIAL PORT DIRECTIONS:";
inline constexpr QStringView InputStatusHeader = u"VIDEO INPUT STATUS:";
inline constexpr QStringView OutputStatusHeader = u"VIDEO OUTPUT STATUS:";
inline constexpr QStringView SerialStatusHeader = u"SERIAL PORT STATUS:";
inline constexpr QStringView AlarmStatusHeader = u"ALARM STATUS:";
inline constexpr QStringView ConfigurationHeader = u"CONFIGURATION:";
inline constexpr QStringView TakeModeHeader = u"TAKE MODE:";
inline constexpr QStringView EndPreludeHeader = u"END PRELUDE:";

// The value a serial port's route has when it is not linked.
inline constexpr QStringView SerialNotLinked = u"-1";

// A plain decimal port number ("0", "17"; digits only, at most 9 of them) as a number; -1 otherwise.
int LevelPortNumber(QStringView text);

// One port of a level other than video.
struct THubLevelPort {
    QString number;         // the hub's zero-based port number, "0" .. count - 1
    QString label;          // the number until the hub reports a label (processing units never get one)
    QString route;          // the source's port number, "" until reported; serial: "-1" when not linked
    TVideoHubIOLock lock{}; // vhlUnlocked until reported
    TSerialDirection direction = TSerialDirection::sdUnknown; // serial ports
    THubPortStatus status = THubPortStatus::hpsUnknown;       // serial ports
};

// The ports of one level, by number: port n is At(n).
class THubLevelTable {
public:
    int Count() const { return int(fPorts.size()); }
    bool IsEmpty() const { return fPorts.empty(); }
    const THubLevelPort& At(int number) const { return fPorts[size_t(number)]; }
    // The port of a plain decimal number below Count(); null for any other text.
    const THubLevelPort* Find(QStringView number) const;
    std::vector<THubLevelPort>::const_iterator begin() const { return fPorts.begin(); }
    std::vector<THubLevelPort>::const_iterator end() const { return fPorts.end(); }

private:
    friend class THubLevels;
    std::vector<THubLevelPort> fPorts;
};

// A named value of a property block (an alarm, a configuration property).
struct THubProperty {
    QString name;
    QString value; // as sent, without the blanks after the colon
    bool operator==(const THubProperty&) const = default;
};

class THubLevels {
public:
    static constexpr int PortCountLimit = QUARVEL_BOUND(4096, 48); // TVideoHub's, per level
    static constexpr qsizetype AlarmLimit = QUARVEL_BOUND(256, 8);
    static constexpr qsizetype PropertyLimit = QUARVEL_BOUND(1024, 16);

    // A level's ports; the video level's are the hub object's, so its table here is always empty.
    const THubLevelTable& Level(TPortLevel level) const;
    int Count(TPortLevel level) const { return Level(level).Count(); }
    // The port of a key of a level other than video; null when there is none.
    const THubLevelPort* Port(const TPortKey& key) const { return Level(key.level).Find(key.number); }

    // The alarms in the order first reported.
    const QList<THubProperty>& Alarms() const { return fAlarms; }
    // The alarms whose value is not "ok", in the same order.
    QList<THubProperty> AlarmsRaised() const;
    // The configuration block's properties in the order first reported.
    const QList<THubProperty>& Configuration() const { return fConfiguration; }
    // The hub-wide "Take Mode" of the configuration block ("true" or "false"); nothing otherwise.
    std::optional<bool> HubTakeMode() const;
    // Whether this connection's dump has ended ("END PRELUDE:"; older hubs never say it).
    bool DumpEnded() const { return fDumpEnded; }

    // Makes the counts of monitoring outputs, serial ports and processing units (each clamped to
    // 0 .. PortCountLimit) the levels' sizes, recording the ports added and removed.
    void SetCounts(int monitoring, int serial, int processing, THubChanges& changes);
    // Applies a block of a level other than video, serial directions or status, alarms,
    // configuration or the end of the dump (other blocks change nothing). Returns the item lines it
    // skipped (the parser counts those without their split character).
    int Apply(const TStatusBlock& block, THubChanges& changes);
    // A new connection: its dump has not ended yet (nothing recorded).
    void ConnectionStarted() { fDumpEnded = false; }
    // The link ended: what a hub may leave out of its next dump is no longer known. Serial ports'
    // status and directions go back to not reported (recorded); the alarms and the configuration
    // are emptied, as the device table is (the hub object's hckDeviceCleared tells of those).
    // Ports, labels, routes and locks stay: every dump reports them again.
    void LinkEnded(THubChanges& changes);

private:
    THubLevelTable& Table(TPortLevel level);
    THubLevelPort* FindPort(TPortLevel level, QStringView number, bool growFrames, THubChanges& changes);
    void Resize(TPortLevel level, int count, THubChanges& changes);
    static bool SetProperty(QList<THubProperty>& properties, qsizetype limit, THubChangeKind kind,
                            const QString& name, const QString& value, THubChanges& changes);

    THubLevelTable fMonitoring, fSerial, fProcessing, fFrames, fNone;
    QList<THubProperty> fAlarms;
    QList<THubProperty> fConfiguration;
    bool fDumpEnded = false;
};
