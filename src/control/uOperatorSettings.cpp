/*
 * Reads and writes salvo folders and protected outputs in a QSettings the caller gives. Keys for
 * one hub are built by percent-encoding the hub name or ID. An empty name falls back to the shared
 * salvo folder, and an empty ID has no protected-outputs key at all.
 */
#include "control/uOperatorSettings.h"

#include "common/uProfileFiles.h"

#include <QUrl>
#include <algorithm>

QString SalvoFolderSetting(const QSettings& settings) {
    return settings.value(QLatin1String(SalvoFolderKey)).toString();
}

void SetSalvoFolderSetting(QSettings& settings, const QString& folder) {
    settings.setValue(QLatin1String(SalvoFolderKey), folder);
}

namespace {
QString HubSalvoFolderKey(const QString& hubName) {
    return QStringLiteral("salvos/hub/") + QString::fromLatin1(QUrl::toPercentEncoding(hubName));
}
} // namespace

QString SalvoFolderSetting(const QSettings& settings, const QString& hubName) {
    // A missing or empty entry for this hub falls back to the shared folder.
    const QString own = hubName.isEmpty() ? QString() : settings.value(HubSalvoFolderKey(hubName)).toString();
    return own.isEmpty() ? SalvoFolderSetting(settings) : own;
}

void SetSalvoFolderSetting(QSettings& settings, const QString& hubName, const QString& folder) {
    if (!hubName.isEmpty())
        settings.setValue(HubSalvoFolderKey(hubName), folder);
    // The shared folder is updated as well, so a hub without a folder of its own follows the
    // latest choice.
    SetSalvoFolderSetting(settings, folder);
}

QString ProtectedOutputsKey(const QString& hubID) {
    if (hubID.isEmpty())
        return QString();
    return QLatin1String(ProtectedOutputsGroup) + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(hubID));
}

QStringList ProtectedOutputsSetting(const QSettings& settings, const QString& hubID) {
    const QString key = ProtectedOutputsKey(hubID);
    if (key.isEmpty())
        return {};
    QStringList outputs = settings.value(key).toStringList();
    // Empty entries are dropped, so callers never see "" as a port.
    outputs.removeAll(QString());
    return outputs;
}

void SetProtectedOutputsSetting(QSettings& settings, const QString& hubID, const QStringList& outputs) {
    const QString key = ProtectedOutputsKey(hubID);
    if (key.isEmpty())
        return;
    if (outputs.isEmpty()) {
        // An empty list removes the key rather than storing an empty value.
        settings.remove(key);
        return;
    }
    QStringList sorted = outputs;
    // Sorted with PortNumberLess on a copy, so the caller's list keeps its order.
    std::sort(sorted.begin(), sorted.end(), PortNumberLess);
    settings.setValue(key, sorted);
}
