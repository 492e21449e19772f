#pragma once
// The hub list: the hubs a facility runs, each with a name, an address (and port) and whether the
// window connects to it at start. Kept in the program's settings (key "hubs", an array of name,
// address, port and connect); hubs given on the command line (--hub [NAME=]ADDRESS[:PORT]) join
// the list for one run only and are never saved.
//
// Names are unique (letter case ignored) and never empty; at most HubLimit hubs. Each hub also
// keeps whether automatic backups are taken of it (on by default) and how many are kept (keys
// "backups" and "backupsKeep"; BackupsKeepDefault, at least 1, at most BackupsKeepLimit).

#include "transport/uHubAddress.h"

#include <QList>
#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

struct THubEntry {
    QString name;
    QString address;
    QString port = QStringLiteral("9990");
    bool connectAtStart = true;
    bool thisRunOnly = false; // from the command line: not saved
    bool backups = true;      // automatic backups (THubBackups)
    int backupsKeep = 50;     // how many backups are kept (BackupsKeepDefault)

    // "ADDRESS:PORT" ("[ADDRESS]:PORT" for an IPv6 address).
    QString Link() const;
    bool operator==(const THubEntry&) const = default;
};

// "[NAME=]ADDRESS[:PORT]" as --hub takes it; without a name the link itself is the name. Nothing and
// a reason in error when the address is not sound.
std::optional<THubEntry> ParseHubArgument(const QString& text, QString& error);

Q_DECLARE_METATYPE(THubEntry)

class THubList {
public:
    static constexpr int HubLimit = 32;
    static constexpr int BackupsKeepDefault = 50;
    static constexpr int BackupsKeepLimit = 100000;

    const QList<THubEntry>& Hubs() const { return fHubs; }
    // The hub named name (letter case ignored), or nothing.
    std::optional<THubEntry> Find(const QString& name) const;
    // Adds a hub; false and a reason when the name is empty or taken, or the list is full.
    bool Add(const THubEntry& entry, QString& error);
    // Replaces the whole list (the Hubs dialog); false and a reason when names clash or it is too
    // long; nothing changes then.
    bool SetHubs(const QList<THubEntry>& hubs, QString& error);

    // Reads the saved hubs; ignores entries without a name or address and those beyond the limit.
    void Load(const QSettings& settings);
    // Saves the hubs that are not for this run only.
    void Save(QSettings& settings) const;

private:
    QList<THubEntry> fHubs;
};
