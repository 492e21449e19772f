#pragma once
// The change records of the hub model: one record for every change the hub object applies to its
// model, in the order applied. Whoever needs to know what the hub changed (the matrix's repaint,
// pending routes, history, the command-line tool's watch) listens to these records; nobody compares
// snapshots.
//
// Every record carries the level of the port it is about. The kinds of the video model (labels,
// routes, locks, ports added) mean the same on the other levels: there a port's label is an
// hckOutputLabel (a level's ports are its destinations; a serial port is both ends) and portKind is
// vhkOutput. Records that are about no port (device, protocol, alarms, configuration, the end of
// the dump) have the level plVideo. A listener that only knows video ports must skip records whose
// level is not plVideo.

#include "hub/uPortKey.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

enum class TVideoHubIOKind : std::uint8_t;

enum class THubChangeKind : std::uint8_t {
    hckInputLabel,      // key: input port number; before/after: the label
    hckOutputLabel,     // key: output port number (or the level's port); before/after: the label
    hckRoute,           // key: output port number; before/after: the source's port number ("" = none;
                        // serial: "-1" = not linked)
    hckLock,            // key: output port number; before/after: the lock letter "U", "O" or "L"
    hckDeviceProperty,  // key: the property's key; before ("" when new) / after: the value
    hckPortAdded,       // key: port number; level and portKind say which table; after: the label it got
    hckProtocolVersion, // before/after: the version text
    hckDeviceCleared,   // the device table was emptied (the link ended); before: the hub's ID then
    hckPortRemoved,     // key: port number of a level other than video whose count went down;
                        // before: its label
    hckSerialDirection, // key: serial port; before/after: "control", "slave", "auto" ("" = not reported)
    hckPortStatus,      // key: port number; level video (portKind input or output) or serial;
                        // before/after: "BNC", "Optical", "RS422", "None" ("" = not reported)
    hckAlarm,           // key: the alarm's name; before ("" when new) / after: its value
    hckConfiguration,   // key: the configuration property; before ("" when new) / after: its value
    hckTakeMode,        // key: video output; before/after: "true", "false" ("" = not reported)
    hckDumpEnded        // the hub said its connection dump is complete (END PRELUDE)
};

struct THubChange {
    THubChangeKind kind;
    TVideoHubIOKind portKind; // the port's direction for port changes; input otherwise
    QString key;
    QString before;
    QString after;
    TPortLevel level = TPortLevel::plVideo; // the level of the port the record is about

    bool operator==(const THubChange&) const = default;
};

using THubChanges = QList<THubChange>;

Q_DECLARE_METATYPE(THubChange)
