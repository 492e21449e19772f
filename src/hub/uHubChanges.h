#pragma once
// The change records of the hub model: one record for every change the hub object applies to its
// model, in the order applied. Whoever needs to know what the hub changed (the matrix's repaint,
// pending routes, history, the command-line tool's watch) listens to these records; nobody compares
// snapshots.

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

enum class TVideoHubIOKind : std::uint8_t;

enum class THubChangeKind : std::uint8_t {
    hckInputLabel,     // key: input port number; before/after: the label
    hckOutputLabel,    // key: output port number; before/after: the label
    hckRoute,          // key: output port number; before/after: the input's port number ("" = none)
    hckLock,           // key: output port number; before/after: the lock letter "U", "O" or "L"
    hckDeviceProperty, // key: the property's key; before ("" when new) / after: the value
    hckPortAdded,      // key: port number; portKind says which table; after: the label it got
    hckProtocolVersion, // before/after: the version text
    hckDeviceCleared   // the device table was emptied (the link ended); before: the hub's ID then
};

struct THubChange {
    THubChangeKind kind;
    TVideoHubIOKind portKind; // the port's direction for port changes; input otherwise
    QString key;
    QString before;
    QString after;

    bool operator==(const THubChange&) const = default;
};

using THubChanges = QList<THubChange>;

Q_DECLARE_METATYPE(THubChange)
