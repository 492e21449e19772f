#pragma once
// The settings the operator logic keeps, read and written through a QSettings the caller gives (the
// application's own in the program; a temporary INI file in tests). The keys:
//
//   salvos/folder        text: the folder of salvo files last chosen (for a hub without one of its own)
//   salvos/hub/<name>    text: the folder of salvo files chosen for the hub of that name in the hub
//                        bar (the name escaped as the hub ID is below)
//   protected/<hub ID>   list of text: the protected ("on air") outputs of the hub with that Unique
//                        ID, as the hub's zero-based port numbers. In the key, every character of the
//                        ID other than letters, digits, "-", ".", "_" and "~" is written as %XX (UTF-8),
//                        so an ID can never make a settings group of its own. No key for a hub
//                        without an ID; an empty list removes the key.

#include <QSettings>
#include <QString>
#include <QStringList>

inline constexpr char SalvoFolderKey[] = "salvos/folder";
inline constexpr char ProtectedOutputsGroup[] = "protected";

QString SalvoFolderSetting(const QSettings& settings);
void SetSalvoFolderSetting(QSettings& settings, const QString& folder);
// The salvo folder of one hub (by its name in the hub bar): its own, else the one last chosen.
// Setting it sets both.
QString SalvoFolderSetting(const QSettings& settings, const QString& hubName);
void SetSalvoFolderSetting(QSettings& settings, const QString& hubName, const QString& folder);

// "protected/<escaped hub ID>"; "" for an empty ID.
QString ProtectedOutputsKey(const QString& hubID);
QStringList ProtectedOutputsSetting(const QSettings& settings, const QString& hubID);
// Stores the outputs in port number order; does nothing for an empty ID.
void SetProtectedOutputsSetting(QSettings& settings, const QString& hubID, const QStringList& outputs);
