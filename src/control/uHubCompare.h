#pragma once
// Comparing two hub states (a live hub's snapshot and a snapshot file, two snapshots, or a hub and an
// imported labels file): every difference as an item, counts per level, and a filter on the items'
// text. A plain value with no hub and no sending; TSnapshotPush (uSnapshotPush.h) sends the items.
//
// What is compared: the device block's properties and the counts of every level (shown, never
// pushed), the labels of video inputs and of every level's ports (processing units have none), and
// the route of every level's destinations. Locks, hardware status, alarms and configuration are
// information and are not compared. A route the wanted side does not know ("") is no difference:
// there is nothing to push. A wanted port the current hub lacks is a difference that cannot be
// pushed, and says so.
//
// Items are in a fixed order: device fields, counts, then level by level (video first) the input
// labels, the labels and the routes, each by port number.

#include "control/uHubSnapshot.h"

#include <QList>
#include <QString>
#include <array>
#include <cstdint>

enum class TCompareKind : std::uint8_t {
    ckDevice,     // a device property (port: its name)
    ckCount,      // a level's count (port: "inputs" for video inputs, "" for the level's ports)
    ckInputLabel, // a video input's label
    ckLabel,      // a label of a level's port (video: an output)
    ckRoute       // the route of a level's destination (serial: the other port, "-1" not linked)
};

// Where an item stands once a push has started; spNone before (and for items not pushed).
enum class TPushState : std::uint8_t {
    spNone,
    spSending,      // sent (or queued for the link), waiting for the hub
    spConfirmed,    // the hub reported the wanted value
    spRefused,      // the hub answered NAK
    spNotConfirmed, // ACK (or no answer) and the hub did not report the wanted value in time
    spNotSent       // left out (declined as a protected output, the port is gone) or dropped unsent
};

struct TCompareItem {
    TCompareKind kind = TCompareKind::ckLabel;
    TPortLevel level = TPortLevel::plVideo;
    QString port;    // the hub's zero-based port number, or the device property's name
    QString current; // the current hub's value ("" when it lacks the port or property)
    QString wanted;  // the value wanted (the snapshot's)
    // Whether a push can send it: labels and routes of ports the current hub has.
    bool pushable = false;
    QString note; // why it cannot be pushed, or what became of it ("" when nothing to say)
    TPushState state = TPushState::spNone;

    bool operator==(const TCompareItem&) const = default;
};

// Items of one level: labels (the inputs' included for video) and routes.
struct TCompareLevelCounts {
    int labels = 0;
    int routes = 0;
    bool operator==(const TCompareLevelCounts&) const = default;
};
struct TCompareCounts {
    int device = 0; // device fields and counts
    std::array<TCompareLevelCounts, PortLevelCount> levels{};
    int Total() const;
    bool operator==(const TCompareCounts&) const = default;
};

// Every difference between the current hub and the wanted state.
QList<TCompareItem> CompareSnapshots(const THubSnapshot& current, const THubSnapshot& wanted);
TCompareCounts CountItems(const QList<TCompareItem>& items);

// One line an operator reads, ports counted from 1, e.g.
//   Video output 3 label: "Cam 1" → "Camera 1"
//   Video output 3 route: input 2 → input 5
//   Serial port 2 route: not linked → serial port 4
//   Device "Friendly name": "Studio A" → "Studio B" (not pushed)
//   Monitoring outputs: 4 → 8 (not pushed)
// with the item's note after it in brackets when it has one ("the hub has no output 17").
QString CompareItemText(const TCompareItem& item);
// Whether the item's text holds every blank-separated word of filter (letter case ignored); an
// empty filter matches every item.
bool CompareItemMatches(const TCompareItem& item, const QString& filter);
// The state's word: "", "sending", "confirmed", "refused", "not confirmed", "not sent".
QString PushStateWord(TPushState state);
// The kind's word in JSON and the command line: "device", "count", "input-label", "label", "route".
QString CompareKindWord(TCompareKind kind);
// "2 differences: 1 on the device, video 3 labels and 2 routes, serial 1 route" ("No differences").
QString CompareSummary(const TCompareCounts& counts);

// The warning before pushing a snapshot to a hub that is another one (another "Unique ID", or one
// side has none and the names differ) or has other sizes, naming both: 'The snapshot is of "Studio A"
// (ID A1B2C3D4E5F6, 12 × 12) and the hub is "Studio B" (ID 0123456789AB, 16 × 16).' "" when it is the
// same hub with the same sizes.
QString OtherHubWarning(const THubSnapshot& hub, const THubSnapshot& snapshot);
