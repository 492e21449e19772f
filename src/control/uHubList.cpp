/*
 * Turns --hub arguments into hub entries and keeps the hub list in the program's settings.
 * ParseHubArgument builds an entry marked for this run only. Add enforces a non-empty name that no
 * other entry has (letter case ignored) and the HubLimit, and SetHubs and Load both pass every
 * entry through Add, so those rules hold however the list is filled. Save rewrites the "hubs"
 * array from scratch and leaves out this-run-only entries.
 */
#include "control/uHubList.h"

#include <algorithm>

namespace {
// Taken when a saved port is missing or fails IsPortNumber.
const QString DefaultPort = QStringLiteral("9990");
} // namespace

QString THubEntry::Link() const {
    return HubLinkName(address, port);
}

std::optional<THubEntry> ParseHubArgument(const QString& text, QString& error) {
    THubEntry entry;
    QString link = text;
    // Only the first '=' splits: "A=b=c" gives the name "A" and the link "b=c", which
    // ParseHubAddress then judges.
    const qsizetype equals = text.indexOf(u'=');
    if (equals >= 0) {
        entry.name = text.left(equals).trimmed();
        link = text.mid(equals + 1);
        if (entry.name.isEmpty()) {
            error = QStringLiteral("The hub \"%1\" has an empty name before '='").arg(text);
            return std::nullopt;
        }
    }
    if (!ParseHubAddress(link.trimmed(), entry.address, entry.port, error))
        return std::nullopt;
    // Without a name, the entry is named by its own link as Link() writes it from the parsed
    // address and port.
    if (entry.name.isEmpty())
        entry.name = entry.Link();
    // Command-line hubs always connect at start and are skipped by Save.
    entry.connectAtStart = true;
    entry.thisRunOnly = true;
    return entry;
}

std::optional<THubEntry> THubList::Find(const QString& name) const {
    for (const THubEntry& hub : fHubs)
        if (hub.name.compare(name, Qt::CaseInsensitive) == 0)
            return hub;
    return std::nullopt;
}

bool THubList::Add(const THubEntry& entry, QString& error) {
    if (entry.name.trimmed().isEmpty()) {
        error = QStringLiteral("A hub needs a name");
        return false;
    }
    // Find ignores letter case, so "Studio" and "studio" clash.
    if (Find(entry.name)) {
        error = QStringLiteral("There is a hub named \"%1\" already").arg(entry.name);
        return false;
    }
    if (fHubs.size() >= HubLimit) {
        error = QStringLiteral("At most %1 hubs can be listed").arg(HubLimit);
        return false;
    }
    fHubs.append(entry);
    return true;
}

bool THubList::SetHubs(const QList<THubEntry>& hubs, QString& error) {
    // Filling a scratch list first means a failure leaves fHubs as it was; error then holds the
    // reason of the first entry that failed.
    THubList list;
    for (const THubEntry& hub : hubs)
        if (!list.Add(hub, error))
            return false;
    fHubs = list.fHubs;
    return true;
}

void THubList::Load(const QSettings& settings) {
    fHubs.clear();
    auto& s = const_cast<QSettings&>(settings); // beginReadArray is not const; nothing is written
    const int count = s.beginReadArray(QStringLiteral("hubs"));
    // Entries that Add refuses do not count towards HubLimit, so reading goes on until the list
    // itself is full.
    for (int i = 0; i < count && fHubs.size() < HubLimit; ++i) {
        s.setArrayIndex(i);
        THubEntry entry;
        entry.name = s.value(QStringLiteral("name")).toString().trimmed();
        entry.address = s.value(QStringLiteral("address")).toString().trimmed();
        const QString port = s.value(QStringLiteral("port"), DefaultPort).toString();
        entry.port = IsPortNumber(port) ? port : DefaultPort;
        entry.connectAtStart = s.value(QStringLiteral("connect"), true).toBool();
        entry.backups = s.value(QStringLiteral("backups"), true).toBool();
        bool keepIsNumber = false;
        const int keep = s.value(QStringLiteral("backupsKeep"), BackupsKeepDefault).toInt(&keepIsNumber);
        // A number is clamped (0 gives 1, 200000 gives 100000); a value that is not a number gives
        // the default.
        entry.backupsKeep = keepIsNumber ? std::clamp(keep, 1, BackupsKeepLimit) : BackupsKeepDefault;
        // Entries without an address never reach Add; entries Add refuses (empty or repeated name)
        // are dropped without a word.
        QString error;
        if (!entry.address.isEmpty())
            Add(entry, error);
    }
    s.endArray();
}

void THubList::Save(QSettings& settings) const {
    // Removing the array first clears the entries of a longer earlier list; i counts only saved
    // entries, so skipped hubs leave no gaps in the indexes.
    settings.remove(QStringLiteral("hubs"));
    settings.beginWriteArray(QStringLiteral("hubs"));
    int i = 0;
    for (const THubEntry& hub : fHubs) {
        if (hub.thisRunOnly)
            continue;
        settings.setArrayIndex(i++);
        settings.setValue(QStringLiteral("name"), hub.name);
        settings.setValue(QStringLiteral("address"), hub.address);
        settings.setValue(QStringLiteral("port"), hub.port);
        settings.setValue(QStringLiteral("connect"), hub.connectAtStart);
        settings.setValue(QStringLiteral("backups"), hub.backups);
        settings.setValue(QStringLiteral("backupsKeep"), hub.backupsKeep);
    }
    settings.endArray();
    settings.sync();
}
