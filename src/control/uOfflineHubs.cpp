/*
 * Builds an empty offline hub snapshot from checked sizes and a name, and hands a snapshot to a
 * session's hub to run offline. NewOfflineSnapshot checks the sizes, sets the port count of each
 * level, then adds device entries; OpenOfflineHub passes the snapshot's bytes to the hub.
 */
#include "control/uOfflineHubs.h"

#include "common/uQuarvelError.h"
#include "control/uHubSession.h"

bool TOfflineHubSizes::Valid() const {
    // Both bounds are inclusive: video sizes start at 1, monitoring and serial at 0, and all go up
    // to Max.
    const auto within = [](int n, int low) { return n >= low && n <= Max; };
    return within(inputs, 1) && within(outputs, 1) && within(monitoring, 0) && within(serial, 0);
}

QString TOfflineHubSizes::LimitText() {
    return QStringLiteral("A hub has 1 to %1 video inputs and outputs, and 0 to %1 monitoring outputs and "
                          "serial ports")
        .arg(Max);
}

THubSnapshot NewOfflineSnapshot(const TOfflineHubSizes& sizes, const QString& name, const QDateTime& taken) {
    if (!sizes.Valid())
        throw EQuarvelError(TOfflineHubSizes::LimitText());
    // Levels not set here stay at zero ports; the input count is passed on its own.
    std::array<int, PortLevelCount> counts{};
    counts[size_t(TPortLevel::plVideo)] = sizes.outputs;
    counts[size_t(TPortLevel::plMonitoring)] = sizes.monitoring;
    counts[size_t(TPortLevel::plSerial)] = sizes.serial;
    THubSnapshot snapshot = EmptySnapshot(sizes.inputs, counts, taken);
    // Line breaks become blanks so the name stays on one line; a name made only of blanks adds no
    // Friendly name.
    const QString friendly = QString(name).replace(u'\r', u' ').replace(u'\n', u' ').trimmed();
    // Added only when EmptySnapshot gave no model name.
    if (snapshot.DeviceValue(QStringLiteral("Model name")).isEmpty())
        snapshot.device.append({QStringLiteral("Model name"), QStringLiteral("Offline hub")});
    if (!friendly.isEmpty())
        snapshot.device.append({QStringLiteral("Friendly name"), friendly});
    return snapshot;
}

void OpenOfflineHub(THubSession& session, const THubSnapshot& snapshot) {
    session.Hub().OpenOffline(SnapshotBytes(snapshot));
}

QString OfflineHubName(const QString& name) {
    return QStringLiteral("%1 (offline)").arg(name);
}
