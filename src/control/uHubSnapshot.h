#pragma once
// The hub snapshot: a hub's whole state as a plain value (THubSnapshot), and its file (".hubsnap").
//
// The file is written in the hub's own text protocol, so the status block parser reads it and a
// person can read it: one header block of our own,
//
//     QUARVEL SNAPSHOT:
//     Version: 1
//     Taken: 2026-12-13T14:05:00Z
//
// then the blocks a hub sends at connection, always in this order (a block with no lines is left
// out): PROTOCOL PREAMBLE (when known), VIDEOHUB DEVICE, INPUT LABELS, OUTPUT LABELS, VIDEO OUTPUT
// ROUTING, VIDEO OUTPUT LOCKS, each further level's labels, routing and locks (monitoring, serial,
// processing, frame buffers), SERIAL PORT DIRECTIONS, VIDEO INPUT STATUS, VIDEO OUTPUT STATUS, SERIAL
// PORT STATUS, TAKE MODE, ALARM STATUS, CONFIGURATION, and END PRELUDE, which closes the file (a
// file without it was cut short). UTF-8 without a byte-order mark, CR LF after every line, written
// atomically (WriteTextFileBytes). Ports are the hub's zero-based numbers. Locks, hardware status,
// alarms and configuration are information: nothing pushes them.
//
// Reading is bounded (SnapshotSizeLimit) and refuses, with an EQuarvelError in words, a file that is
// too large, not a text file (a NUL byte, or no regular file), not UTF-8 (naming the line), not a
// snapshot (no "QUARVEL SNAPSHOT:" first), of another version, or without a device block or with a
// count that is no whole number from 0 to PortCountLimit (naming the line). Anything else wrong is
// read as far as sound: the line (or block) is skipped and a problem naming its line is added to
// TSnapshotRead::problems: a port beyond the counts, a second line for a port, a route source the
// hub lacks, a word the hub does not use, an unknown block, a serial link reported from one end
// only, a missing END PRELUDE. Nothing is ever read beyond the bounds; nothing is sent.
//
// A snapshot written and read back is equal to the one written (operator==), for every snapshot the
// reader or SnapshotOfHub makes.

#include "common/uBounds.h"
#include "hub/uHubLevels.h"
#include "hub/uPortKey.h"
#include "hub/uVideoHubProtocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

inline constexpr char SnapshotFileExt[] = ".hubsnap";
inline constexpr char SnapshotFileFilter[] = "Hub snapshot (*.hubsnap);;Any file (*)";
inline constexpr QStringView SnapshotHeader = u"QUARVEL SNAPSHOT:";
inline constexpr int SnapshotVersion = 1;
// The largest snapshot file read: a 4096-port hub with every level and long labels fits many times.
inline constexpr qint64 SnapshotSizeLimit = QUARVEL_BOUND(64LL * 1024 * 1024, 64 * 1024);

// One port of a snapshot. Inputs use label and status; the destinations of every level use the
// rest as their level has it.
struct THubSnapshotPort {
    QString label; // "" for processing units, which have no labels
    QString route; // the source's port number; "" when the hub reported none; serial: "-1" = not linked
    TVideoHubIOLock lock = TVideoHubIOLock::vhlUnlocked;      // information only
    THubPortStatus status = THubPortStatus::hpsUnknown;       // video inputs and outputs, serial ports
    TSerialDirection direction = TSerialDirection::sdUnknown; // serial ports
    std::optional<bool> takeMode;                             // video outputs
    bool operator==(const THubSnapshotPort&) const = default;
};

// A hub's state. The counts are the sizes of the port lists; port n is at index n.
struct THubSnapshot {
    QDateTime taken;         // UTC; whole seconds unless read from a file that had milliseconds
    QString protocolVersion; // the preamble's "Version", "" when unknown
    // The device block's properties without the five counts, values without the blanks after the
    // colon; in a fixed order (Device present, Model name, Friendly name, Unique ID, then the others
    // by name), which the reader and SnapshotOfHub keep and the writer writes as it stands.
    QList<THubProperty> device;
    std::vector<THubSnapshotPort> inputs;
    std::array<std::vector<THubSnapshotPort>, PortLevelCount> levels; // video: the outputs
    QList<THubProperty> alarms;
    QList<THubProperty> configuration;

    int InputCount() const { return int(inputs.size()); }
    int Count(TPortLevel level) const { return int(levels[size_t(level)].size()); }
    const std::vector<THubSnapshotPort>& Level(TPortLevel level) const { return levels[size_t(level)]; }
    std::vector<THubSnapshotPort>& Level(TPortLevel level) { return levels[size_t(level)]; }
    // A device property's value; "" when absent.
    QString DeviceValue(const QString& name) const;
    // "Unique ID", "Friendly name" (or else "Model name") as the snapshot has them.
    QString ID() const { return DeviceValue(QStringLiteral("Unique ID")).trimmed(); }
    QString Name() const;

    bool operator==(const THubSnapshot&) const = default;
};

// The device block's count keys, by level ("Video outputs", "Video monitoring outputs", "Serial
// ports", "Video processing units"; "" for frame buffers, which have no count) and for the inputs.
QString SnapshotCountKey(TPortLevel level);
inline const QString SnapshotInputCountKey = QStringLiteral("Video inputs");

// A hub with the given counts and default labels as operators count ("Input 1", "Output 1",
// "Monitor 1", "Serial 1", "Frame 1"; processing units have none), no routes, unlocked, serial
// ports not linked: what File > New Offline Hub starts from. Counts are clamped to
// 0 .. PortCountLimit; frame buffers take counts[plFrameBuffer].
THubSnapshot EmptySnapshot(int inputs, const std::array<int, PortLevelCount>& counts, const QDateTime& taken);

// What the hub object knows now, as a snapshot taken at `taken` (rounded down to the second).
// Video counts come from the device block (or, without one, from the ports the hub reported);
// ports the hub lacks a record of get their number as label; a route naming a source the hub lacks
// is left out ("").
THubSnapshot SnapshotOfHub(const TVideoHub& hub, const QDateTime& taken);

// The file's bytes (UTF-8, CR LF after every line).
QByteArray SnapshotBytes(const THubSnapshot& snapshot);
// Writes atomically. Throws EQuarvelError as WriteTextFileBytes does; the old file stays as it was.
void WriteSnapshotFile(const QString& fileName, const THubSnapshot& snapshot);

struct TSnapshotRead {
    THubSnapshot snapshot;
    // "Line 12: port 300 is beyond the 288 video outputs; the line was skipped" and the like, in
    // line order. Empty when the whole file was read.
    QStringList problems;
};

// Reads a snapshot from a file's bytes. Throws EQuarvelError with the reason ("Not a hub snapshot:
// ...", "Line 3 is not UTF-8 text", ...). name goes before the reason when given ("FILE: ...").
TSnapshotRead ReadSnapshotBytes(const QByteArray& bytes, const QString& name = QString());
// Reads a snapshot file: "Cannot open file "<full path>". <reason>", "Not a text file: "<full
// path>"", "File larger than 64 MiB: "<full path>"", or ReadSnapshotBytes's refusals with the path.
TSnapshotRead ReadSnapshotFile(const QString& fileName);
