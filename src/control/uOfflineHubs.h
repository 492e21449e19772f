#pragma once
// Offline hubs for a session: a snapshot opened as a hub that exists only in this program, and a
// new empty one of chosen sizes. The session's hub object is fed the snapshot's blocks and answers
// its own commands (TVideoHub::OpenOffline, uOfflineHub.h), so every view works on it as on a live
// hub; saving takes SnapshotOfHub of it.

#include "control/uHubSnapshot.h"

#include <QDateTime>
#include <QString>

class THubSession;

// The sizes of a new offline hub.
struct TOfflineHubSizes {
    int inputs = 12;    // video inputs
    int outputs = 12;   // video outputs
    int monitoring = 0; // video monitoring outputs
    int serial = 0;     // serial ports

    static constexpr int Max = TVideoHub::PortCountLimit; // per level
    // Video sizes 1 .. Max; monitoring outputs and serial ports 0 (the hub has no such level) .. Max.
    bool Valid() const;
    // "A hub has 1 to 4096 video inputs and outputs, and 0 to 4096 monitoring outputs and serial ports"
    static QString LimitText();
};

// An empty hub of those sizes named name ("Friendly name"; model name "Offline hub"), default labels ("Input
// 1", "Output 1", "Monitor 1", "Serial 1"), no routes, nothing locked, serial ports not linked. Throws
// EQuarvelError with LimitText for sizes that are not Valid().
THubSnapshot NewOfflineSnapshot(const TOfflineHubSizes& sizes, const QString& name, const QDateTime& taken);

// Makes the session's hub, which must never have been connected, the offline hub of snapshot (its
// state is in after the session's next Maintain). Throws EQuarvelError when the hub has a link.
void OpenOfflineHub(THubSession& session, const THubSnapshot& snapshot);

// The name the hub bar shows for an offline hub: "NAME (offline)".
QString OfflineHubName(const QString& name);
